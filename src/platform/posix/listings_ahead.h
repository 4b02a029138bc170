// Listing ahead of the walk: while the walk handles a folder, helper threads open and list the
// folders it will enter next, so that the statx calls of many folders and the device's waits for
// their inodes overlap instead of following one another. The walk's order, its counts and its
// entries stay its own: it takes each listing at the moment it enters the folder, exactly as if
// it had listed it itself then, and an open or listing failure comes back to it there, in that
// folder's find-first.
//
// Which folders come next: the walk goes depth first, a folder's sub-folders in listing order.
// For every folder on the walk's current path that still has sub-folders not yet handed out (a
// "node"), the next of them are listed ahead, the deepest node's first. A node opens its
// sub-folders below its own descriptor with the same rules as the walk (open_beneath, a folder of
// the device and inode its listing saw); the helpers never see a path.
//
// Everything is bounded: kSlots folders listed ahead at once, each node at most a part of them,
// kNodes nodes (deeper ones list nothing ahead), kReadyEntries entries waiting in listings not
// yet taken; warm, nothing is allocated per folder.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/helper_pool.h"
#include "platform/posix/listing.h"
#include "platform/posix/path_open.h"
#include "platform/posix/spin_lock.h"

namespace scanwerk::posix {

class ListingsAhead final : private HelperPool::Work {
 public:
  static constexpr std::size_t kHelpers = 8;
  static constexpr std::size_t kSlots = 64;
  // Folders listed ahead for the deepest node, and for each node above it, at most.
  static constexpr std::size_t kPerDeepestNode = 40;
  static constexpr std::size_t kPerNode = 8;
  static constexpr std::size_t kNodes = 64;
  static constexpr std::size_t kReadyEntries = std::size_t{1} << 18;
  static constexpr std::size_t kWarmBytes = std::size_t{1} << 20;
  static constexpr std::size_t kWarmAtOnce = 16;  // names a helper takes at a time

  // Works on `pool` (which outlives it), with at most kHelpers of its helpers (and `slots`).
  // `bounds`: those of one folder's listing (listing.h).
  // `stop_asked`, when given, tells whether a stop of the run was asked for: the walk's waits
  // for a helper then end (it lists that folder itself, or meets the stop).
  // `slots` (at most kSlots) bounds the folders listed ahead at once, and so the descriptors held:
  // as many nodes and helpers at most; 0: nothing is listed ahead. On an in-line pool each folder
  // handed out is listed at once on the walk's thread, and nothing is warmed.
  ListingsAhead(HelperPool& pool, bool cross_mounts, BeneathRules rules, ListingBounds bounds = {},
                bool (*stop_asked)() = nullptr, std::size_t slots = kSlots);
  ~ListingsAhead();
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;

  // A listing in the walk's hands: give it back with give_back once the walk is done with it,
  // or pass it to the next fresh_listing or take as `finished` (nullptr: none).
  Listing* fresh_listing(Listing* finished = nullptr);
  void give_back(Listing* listing);

  // What a helper found of a folder listed ahead.
  struct Taken {
    Listing* listing = nullptr;  // the caller's now
    // The folder, opened for reading; the caller's now (-1: an error, or a folder that holds
    // nothing, let go already).
    int fd = -1;
    int error = 0;  // 0, or why it could not be opened or listed
    EntryId id;
    FolderKind kind;
    std::uint64_t serial = 0;  // a number no other listing has
    // A folder listed without error that holds no sub-folders: taking it did all that entered
    // does, and entered is not called for it.
    bool settled = false;
  };
  // A number for a listing the walk reads itself, which no other listing has; listings ahead
  // that the walk takes later have greater ones.
  std::uint64_t new_serial();
  // The walk enters `path` (a folder path ending in "/") with `mask`, the folder its parent's
  // listing saw as `listed_as`: true and its listing when it was listed ahead (waiting for the
  // helper at work on it), false when the walk has to list it itself.
  // `finished` (nullptr: none) is given back, whatever the answer.
  bool take(const std::string& path, std::uint8_t mask, const EntryId& listed_as, Taken& out,
            Listing* finished = nullptr);
  // The walk has the listing of `path` (taken and not settled, or read itself when `taken` is
  // false): the
  // folder `fd` (duplicated for the helpers) of identity `id`, whose sub-folders are then listed
  // ahead. `listing` stays the walk's; its sub-folders' names are read from it while the walk
  // lists further, so the walk gives it back only after it has called entered again or reset.
  void entered(const std::string& path, std::uint8_t mask, bool taken, int fd, const EntryId& id,
               FolderKind kind, Listing* listing);
  // While the walk lists a folder itself: the sub-folders named in a batch of its directory
  // records (`records`, `bytes`, as getdents64 gave them) are opened below `fd` (the folder)
  // with the walk's rules and read once by helpers that have nothing else to do, so that their
  // inodes and first directory blocks come from the medium while the walk still lists, many
  // requests at once, instead of one after the other later. Nothing is kept of them; at most
  // kWarmBytes of names wait, more are passed over.
  void warm(int fd, const char* records, std::size_t bytes);
  // The walk's own listing is over: the sub-folders not warmed yet are left cold.
  void warm_done();
  // Forgets every listing ahead and every node; waits for the helpers' work to end (not past a
  // stop: what they still hold they let go when they are done).
  void reset();

  // The ready listings of the folders the walk enters after the one it lists, in that order, as
  // far as they are known without waiting, and up to the first one with sub-folders (whose own
  // come next): visit(serial, listing, folder fd, kind) for each until it answers false (fd -1
  // for a folder that holds nothing). The serials grow along them. Used to read files ahead
  // across the end of a folder.
  // With the pool's lock held by `lock` (visit may let it go and take it again on an in-line
  // pool, where nothing else runs).
  void visit_next_ready(std::unique_lock<SpinLock>& lock,
                        const std::function<bool(std::uint64_t serial, const Listing& listing,
                                                 int fd, const FolderKind& kind)>& visit);

 private:
  enum class SlotState { kFree, kWaiting, kWorking, kReady };
  struct Slot {
    SlotState state = SlotState::kFree;
    bool cancelled = false;    // its node is gone: freed once the helper is done with it
    std::uint64_t node = 0;    // serial of the node that handed it out
    std::size_t child = 0;     // the entry of the node's listing it is
    std::uint64_t serial = 0;  // of this listing ahead, never the same twice
    std::string path;
    std::string name;
    std::uint8_t mask = 0;
    EntryId expected;
    int parent = -1;  // handle of the node's folder
    FolderKind parent_kind;
    EntryId parent_id;
    // The result.
    Listing* listing = nullptr;
    int fd = -1;
    int error = 0;
    EntryId id;
    FolderKind kind;
    bool has_folders = false;
    bool empty = false;  // nothing but "." and "..": its descriptor already let go
    // Not listed: there was no memory for its listing, or no descriptor for its folder. The walk
    // lists it itself.
    bool not_done = false;
  };
  struct Node {
    std::uint64_t serial = 0;
    std::string path;
    std::uint8_t mask = 0;
    Listing* listing = nullptr;  // shared with the walk while it is the walk's listing
    std::size_t next = 0;        // the next entry to look at
    int handle = -1;
    EntryId id;
    FolderKind kind;
    std::size_t out = 0;  // slots handed out and not yet taken
  };
  // A node's folder descriptor, shared by the node and the helpers at work below it.
  struct Handle {
    int fd = -1;
    int users = 0;
  };

  Listing* make_listing();
  // A listing of the pool, the roomiest or the least roomy one.
  Listing* take_free_listing(bool roomiest);
  // Starts the pool's helpers for this work the first time (the lock not held).
  void start_helpers();
  // For the pool, with the lock held: the waiting slots, and the warming as one piece.
  std::size_t waiting() override;
  // Lists the first waiting slot, or else warms a batch of sub-folders.
  bool do_one(std::unique_lock<SpinLock>& lock, std::size_t helper) override;
  // A slot listed (with the lock held): ready, or freed when it was cancelled meanwhile.
  void finish_listing(Slot& slot);
  // Lists the slot's folder; never throws: without memory for the listing, the slot is given
  // back as not done.
  void list_ahead(Slot& slot, std::vector<char>& buffer, int parent_fd) noexcept;
  void list_ahead_of(Slot& slot, std::vector<char>& buffer, int parent_fd);
  // Opens and reads once each sub-folder named in `names` (each name followed by a 0 byte).
  void warm_folders(int parent_fd, const std::string& names, std::vector<char>& buffer);
  // The following with the lock held.
  // Hands out listings ahead as far as the bounds and the memory allow; returns how many.
  std::size_t issue() noexcept;
  // Every listing ahead and every node: a slot at work is freed by its helper.
  void forget_all();
  void free_slot(Slot& slot);
  // The sub-folders waiting to be warmed are left; the walk's hold on their folder let go.
  void forget_warm();
  // The waiting slot handed out first, or nullptr; passes over what no longer waits.
  Slot* first_waiting();
  void enqueue(std::size_t slot, std::uint64_t serial);
  // Room in queue_ for one more; may throw std::bad_alloc.
  void make_queue_room();
  // A waiting slot starts being listed (by a helper or by the walk itself).
  void start_working(Slot& slot);
  // A handle of its own for a copy of `fd`, with one user; -1 when none is free or the copy
  // fails.
  int new_handle(int fd);
  void release_handle(int handle);
  // Takes node `at` (of nodes_) off the path; its listings ahead are forgotten when
  // `cancel_its_slots`.
  void drop_node(std::size_t at, bool cancel_its_slots);
  void drop_nodes_outside(const std::string& path);
  void release_listing(Listing* listing);
  // Waits on slot_done_ until `done` holds or a stop was asked for; false after a stop.
  template <typename Done>
  bool wait_for_helpers(std::unique_lock<SpinLock>& lock, Done done);

  const bool cross_mounts_;
  const BeneathRules rules_;
  const ListingBounds bounds_;
  bool (*const stop_asked_)();
  const std::size_t slot_limit_;
  const std::size_t node_limit_;
  HelperPool& pool_;
  SpinLock& mutex_;  // the pool's
  std::condition_variable_any slot_done_;
  std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
  std::vector<std::size_t> free_slots_;  // the free slots' indexes
  // Each slot's expected file number, kept apart from the slots (which the helpers write) so
  // that the walk finds the slot it takes without touching the others.
  std::array<std::uint64_t, kSlots> slot_keys_{};
  // The waiting slots in the order they were handed out (index and serial); an entry whose slot
  // no longer waits with that serial is passed over. A ring that grows, never shrinks.
  struct Queued {
    std::size_t slot = 0;
    std::uint64_t serial = 0;
  };
  std::vector<Queued> queue_ = std::vector<Queued>(2 * kSlots);
  std::size_t queue_head_ = 0;
  std::size_t queue_size_ = 0;
  std::size_t waiting_slots_ = 0;  // slots in the kWaiting state
  std::vector<Node> node_pool_ = std::vector<Node>(kNodes);
  std::vector<std::size_t> nodes_;  // the nodes on the path, deepest last (indexes into the pool)
  std::vector<std::size_t> free_nodes_;
  std::vector<Handle> handles_ = std::vector<Handle>(kNodes + kSlots);
  std::vector<std::unique_ptr<Listing>> listings_;  // every listing there is
  std::vector<Listing*> free_listings_;
  std::uint64_t next_serial_ = 1;
  // The slot taken last: its node and place there.
  std::uint64_t taken_node_ = 0;
  std::size_t taken_child_ = 0;
  // The folder the walk lists: the node it came from (0: none) and its place there, its own
  // node (0: none).
  std::uint64_t current_parent_ = 0;
  std::size_t current_child_ = 0;
  std::uint64_t current_node_ = 0;
  // Sub-folders to warm: their names (each followed by a 0 byte) from warm_next_ on, below the
  // folder of handle warm_handle_ (-1: none).
  std::string warm_names_;
  std::size_t warm_next_ = 0;
  int warm_handle_ = -1;
  std::size_t ready_entries_ = 0;
  std::size_t working_ = 0;
  std::size_t waiting_ = 0;  // the walk's thread waits for a helper
  bool started_ = false;
  bool failed_to_start_ = false;
  std::vector<char> buffer_;  // the walk's own, for a listing no helper had begun
  // The buffers of a helper at work here (in line: buffer_), one for each helper that may be,
  // made when the helpers start, so that no piece of work allocates them.
  struct Scratch {
    std::vector<char> buffer;
    std::string warm_batch;
  };
  std::vector<std::unique_ptr<Scratch>> scratch_;
  std::vector<Scratch*> free_scratch_;
};

}  // namespace scanwerk::posix
