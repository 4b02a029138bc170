// The work done ahead of the walk, as one engine: folders listed ahead (ListingsAhead), the
// sub-folders of the folder the walk lists warmed meanwhile (in ListingsAhead too), and the files
// the walk will open next opened ahead and their reads started (ReadAhead), all on one pool of
// helper threads (HelperPool). The engine owns what is handed on between them: which listings
// the walk has taken, which files of them (and of the listings after them) were handed on to be
// opened ahead, and what is forgotten when the walk goes elsewhere.
//
// The walk's order, counts, entries and errors stay its own: a listing taken is the one the walk
// would have read itself at that moment, an open or listing failure comes back in the folder or
// file it belongs to, and a file the engine did not open ahead is opened by the walk.
//
// The walk (the disk service, which holds the path of folders) calls it in this order:
//
//   AheadEngine engine(options);
//   // Entering a folder (`finished`: the listing the walk is done with, or nullptr):
//   AheadEngine::Taken taken;
//   const bool was_taken = engine.take(path, mask, listed_as, taken, finished);
//   if (was_taken) {
//     listing = taken.listing;  // listed ahead; taken.fd (the folder) is the walk's now
//   } else {
//     listing = engine.fresh_listing(finished);
//     // ... the walk opens and lists the folder itself, with engine.warm(fd, records, bytes)
//     // for each batch of records and engine.warm_done() after the last ...
//   }
//   engine.now_reading(was_taken ? &taken : nullptr);
//   if (!taken.settled) engine.entered(path, mask, was_taken, fd, id, kind, listing);
//   // For each file of the listing the walk opens (index: its entry):
//   int fd = engine.open_ahead(*listing, index, folder_fd, kind, info, &whole);
//   // -1: open it yourself; kReadWhole: read whole by its device's reader (whole: the outcome)
//   // Done with the listing: it goes back with the next take or fresh_listing, or
//   engine.give_back(listing);
//   // The walk ends or starts over elsewhere:
//   engine.forget_all();
//
// A file handed on that lies on another device than the one the walk reads now (whole_device) is
// not opened ahead but read whole by that device's reader (DeviceReaders), so that the devices of
// a tree are read at the same time; the walk then replays its outcome. Such files are bounded by
// DeviceReaders::kFiles apart from the read-ahead's bounds, which count only the walk's device.
//
// Everything is bounded by the constants of ListingsAhead, ReadAhead and DeviceReaders
// (descriptor_budget.h adds up their descriptors). On an in-line engine (no helper threads) every
// piece of work is done on the walk's thread at the moment it is handed out, so that tests see the
// same result each time.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/device_readers.h"
#include "platform/posix/helper_pool.h"
#include "platform/posix/listing.h"
#include "platform/posix/listings_ahead.h"
#include "platform/posix/page_cache.h"
#include "platform/posix/path_open.h"
#include "platform/posix/read_ahead.h"

namespace scanwerk::posix {

// The pool holds the helpers of both parts; they number its threads.
static_assert(ListingsAhead::kHelpers + ReadAhead::kHelpers <= HelperPool::kMostHelpers);

struct AheadOptions {
  CachePolicy policy;
  BeneathRules rules;
  ListingBounds bounds;  // of one folder's listing
  bool cross_mounts = false;
  bool list_ahead = true;  // false: folders are not listed ahead (files still are read ahead)
  bool read_ahead_on_fuse = false;
  // Tells whether a stop of the run was asked for: no wait for a helper outlasts it.
  bool (*stop_asked)() = nullptr;
  std::size_t listing_slots = ListingsAhead::kSlots;  // folders listed ahead at once (0: none)
  std::size_t ahead_files = ReadAhead::kAheadFiles;   // files opened ahead at once (0: none)
  // Folders whose files other devices' readers read at once (0: the walk reads every device).
  std::size_t device_folders = DeviceReaders::kFolders;
  bool in_line = false;  // no helper threads: each piece is done when it is handed out
};

class AheadEngine {
 public:
  using Taken = ListingsAhead::Taken;

  explicit AheadEngine(const AheadOptions& options);
  ~AheadEngine();
  AheadEngine(const AheadEngine&) = delete;
  AheadEngine& operator=(const AheadEngine&) = delete;

  // Whether folders are listed ahead (and warmed) now.
  bool lists_ahead() const { return list_ahead_ && !given_up_; }

  // The walk enters `path` (a folder path ending in "/") with `mask`, the folder its parent's
  // listing saw as `listed_as`: true and its listing when it was listed ahead, false when the
  // walk lists it itself (into fresh_listing). `finished` (nullptr: none) is given back either
  // way. See ListingsAhead::take.
  bool take(const std::string& path, std::uint8_t mask, const EntryId& listed_as, Taken& out,
            Listing* finished = nullptr);
  // A listing for a folder the walk lists itself; `finished` is given back.
  Listing* fresh_listing(Listing* finished = nullptr);
  void give_back(Listing* listing);
  // While the walk lists a folder itself: see ListingsAhead::warm and warm_done.
  void warm(int fd, const char* records, std::size_t bytes);
  void warm_done();
  // The walk reads the listing it took (`taken`) or listed itself (nullptr) now: what was handed
  // on from the listings before it is behind it and forgotten; what was handed on from it and
  // from listings after it stays.
  void now_reading(const Taken* taken);
  // The walk has the listing of `path` and stays in it (not for a settled take): its
  // sub-folders are listed ahead. See ListingsAhead::entered.
  void entered(const std::string& path, std::uint8_t mask, bool taken, int fd, const EntryId& id,
               FolderKind kind, Listing* listing);
  // The walk opens entry `index` of the listing it reads now (`listing`, of the folder `folder_fd`
  // of `kind`): the files after it are handed on to be opened ahead, and the file itself is
  // returned when it was opened ahead (the caller's descriptor now, its cached pages dropped and
  // its read started; `info` its fstat at that open), or -1: the walk opens it itself.
  // kReadWhole: its device's reader read it whole (only when `read_whole` is given, which gets
  // the outcome); nothing is open.
  static constexpr int kReadWhole = -2;
  int open_ahead(const Listing& listing, std::size_t index, int folder_fd, const FolderKind& kind,
                 struct stat& info, DeviceReaders::Outcome* read_whole = nullptr);
  // The file the walk's listing saw as `id` was read whole by the walk of another device's
  // subtree (DeviceReaders::start_walk): true and its outcome (after open_ahead gave -1).
  bool claim_walked(const EntryId& id, DeviceReaders::Outcome& outcome);
  // Every listing ahead, every file opened ahead and what was handed on is forgotten; the
  // helpers' work below the tree ends (not past a stop).
  void forget_all();
  // For want of descriptors: forgets all and works no more for the rest of the run, so that the
  // walk's own opens find descriptors. False when it had given up already.
  bool give_up();

 private:
  // An entry handed on to be opened ahead and not yet opened by the walk, in the walk's order.
  struct Handed {
    std::uint64_t serial;  // of its listing
    std::size_t index;
    std::int64_t bytes;
    bool other_device;  // handed on to its device's reader, not to the read-ahead
  };

  void forget_handed_on();
  // Hands on the files after entry `index` of the walk's listing, and then of the listings ahead
  // that the walk reads next, as far as the bounds allow.
  void hand_on_after(const Listing& listing, std::size_t index, int folder_fd,
                     const FolderKind& kind);
  // With the lock held: the files of `listing` (of the folder `fd`) from hand_index_ on; true
  // when a helper is to be woken.
  bool hand_on_from(std::unique_lock<SpinLock>& lock, const Listing& listing, int fd,
                    const FolderKind& kind);
  // Room for one more file of the walk's device, of another device.
  bool room_ahead() const;
  bool room_on_devices() const;
  // whole_device, remembered for the filesystems met.
  std::uint64_t device_of(std::uint64_t st_dev);
  // Takes the entries from the front of handed_on_ while `behind` says so.
  template <typename Pred>
  void drop_handed_on(Pred behind);

  const bool list_ahead_;
  const bool read_ahead_on_fuse_;
  const std::size_t ahead_files_;
  bool given_up_ = false;
  // Declared first: the parts below stop it before their own state goes.
  HelperPool pool_;
  ListingsAhead listings_;
  ReadAhead files_;
  DeviceReaders devices_;
  // A few hundred at most: taken from the front.
  std::vector<Handed> handed_on_;
  std::int64_t handed_on_bytes_ = 0;
  std::size_t handed_on_other_ = 0;  // of them, to other devices' readers
  // The device of the file the walk opens now, and the devices met (st_dev, whole device).
  std::uint64_t walk_device_ = 0;
  // Folders on which another device is mounted, met in listings the walk entered, whose
  // subtrees go to their devices' readers as a whole once the walk reads files (not in a pass
  // that only lists): the walk's path of each, its name, a copy of its parent's descriptor.
  struct DeviceRoot {
    std::string path;
    std::string name;
    int parent_fd;
    std::uint64_t device;
  };
  void note_device_roots(const std::string& path, int fd, const EntryId& id,
                         const Listing& listing);
  void start_device_walks();
  void forget_device_roots();
  std::vector<DeviceRoot> device_roots_;
  bool walks_started_ = false;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> devices_met_;
  // The listings the hand-on has come to, from the walk's on; the next entry to hand on.
  std::vector<std::uint64_t> visited_;
  std::uint64_t hand_serial_ = 0;
  std::size_t hand_index_ = 0;
  std::uint64_t listing_serial_ = 0;  // of the listing the walk reads
  std::string name_;
};

}  // namespace scanwerk::posix
