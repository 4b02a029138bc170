#include "platform/posix/listings_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <utility>

#include "platform/failure.h"

namespace scanwerk::posix {

namespace {

// A listing given back with more entries than this lets its memory go, so that one huge folder
// does not keep its size in every listing of the pool.
constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
constexpr std::size_t kUsualEntries = 256;
// Listings there can be at once: one per slot and per node, the walk's own and the one it just
// finished.
constexpr std::size_t kMostListings = ListingsAhead::kSlots + ListingsAhead::kNodes + 2;

bool is_dot_name(std::string_view name) {
  return name == "." || name == "..";
}

// `to` = `text`, or false (and `to` as it was) when there is no memory for it.
bool assign_without_throwing(std::string& to, std::string_view text) {
  try {
    to.assign(text);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool append_without_throwing(std::string& to, const char* text, std::size_t length) {
  try {
    to.append(text, length);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

ListingsAhead::ListingsAhead(HelperPool& pool, bool cross_mounts, BeneathRules rules,
                             ListingBounds bounds, bool (*stop_asked)(), std::size_t slots)
    : cross_mounts_(cross_mounts),
      rules_(rules),
      bounds_(std::move(bounds)),
      stop_asked_(stop_asked),
      slot_limit_(std::min(slots, kSlots)),
      node_limit_(std::min(slot_limit_, kNodes)),
      pool_(pool),
      mutex_(pool.lock()) {
  for (std::size_t at = kNodes; at-- > 0;) free_nodes_.push_back(at);
  for (std::size_t at = kSlots; at-- > 0;) free_slots_.push_back(at);
  // Room for every node and every listing there can be, so that keeping them allocates nothing.
  nodes_.reserve(kNodes);
  listings_.reserve(kMostListings);
  free_listings_.reserve(kMostListings);
  pool_.add(*this, std::min(slot_limit_, kHelpers));
}

ListingsAhead::~ListingsAhead() {
  reset();
  // Nothing of this work is done past here.
  pool_.stop();
}

Listing* ListingsAhead::fresh_listing(Listing* finished) {
  std::lock_guard lock(mutex_);
  release_listing(finished);
  // The walk lists the folders that nobody listed ahead, the start folder among them: the
  // roomiest listing, so that a huge folder listed again finds its room.
  Listing* listing = take_free_listing(true);
  listing->holders = 1;
  return listing;
}

Listing* ListingsAhead::make_listing() {
  listings_.push_back(std::make_unique<Listing>());
  Listing* listing = listings_.back().get();
  // Room for a usual folder, whichever listing it lands in.
  listing->entries.reserve(kUsualEntries);
  listing->names.reserve(kUsualEntries * 16);
  return listing;
}

Listing* ListingsAhead::take_free_listing(bool roomiest) {
  if (free_listings_.empty()) return make_listing();
  auto pick = std::min_element(free_listings_.begin(), free_listings_.end(),
                               [&](const Listing* a, const Listing* b) {
                                 return roomiest ? a->entries.capacity() > b->entries.capacity()
                                                 : a->entries.capacity() < b->entries.capacity();
                               });
  Listing* listing = *pick;
  *pick = free_listings_.back();
  free_listings_.pop_back();
  return listing;
}

void ListingsAhead::give_back(Listing* listing) {
  std::lock_guard lock(mutex_);
  release_listing(listing);
}

void ListingsAhead::release_listing(Listing* listing) {
  if (listing == nullptr || --listing->holders > 0) return;
  listing->clear();
  // One huge listing is kept for the next huge folder (the same folder in the next pass); a
  // second one lets its memory go.
  if (listing->entries.capacity() > kKeptEntries) {
    const bool one_kept = std::any_of(free_listings_.begin(), free_listings_.end(), [](Listing* l) {
      return l->entries.capacity() > kKeptEntries;
    });
    if (one_kept) {
      listing->entries = std::vector<ListedEntry>();
      listing->names = std::string();
    }
  }
  try {
    free_listings_.push_back(listing);
  } catch (const std::bad_alloc&) {
    // Past the room kept for them: this one stays unused (listings_ still owns it).
  }
}

void ListingsAhead::start_helpers() {
  if (started_) return;
  started_ = true;
  if (!pool_.in_line()) {
    try {
      const std::size_t helpers = std::min(slot_limit_, kHelpers);
      scratch_.reserve(helpers);
      free_scratch_.reserve(helpers);
      while (scratch_.size() < helpers) {
        auto made = std::make_unique<Scratch>();
        made->buffer.resize(kDirentBufferBytes);
        // Room for a batch of the longest names most filesystems allow, so that warming
        // allocates nothing.
        made->warm_batch.reserve(kWarmAtOnce * 256);
        scratch_.push_back(std::move(made));
        free_scratch_.push_back(scratch_.back().get());
      }
    } catch (const std::bad_alloc&) {
      // Fewer helpers can work here: one without buffers ends (do_one).
    }
  }
  // Without a helper (no descriptors to spare, no thread) the walk lists everything itself.
  failed_to_start_ = !pool_.start(*this);
}

bool ListingsAhead::take(const std::string& path, std::uint8_t mask, const EntryId& listed_as,
                         Taken& out, Listing* finished) {
  std::unique_lock lock(mutex_);
  release_listing(finished);
  // The slot of that path, mask and identity; with the identity known, only the slots whose
  // key is its file number are looked at.
  const bool known = listed_as != EntryId{};
  const auto matches = [&](const Slot& slot) {
    return slot.state != SlotState::kFree && !slot.cancelled &&
           (!known || slot.expected == listed_as) && slot.mask == mask && slot.path == path;
  };
  // Of two slots for the same folder (a listing that named it twice while the folder changed),
  // the one handed out first: the walk's listings then come in the order of their serials.
  auto found = slots_.end();
  for (std::size_t at = 0; at < kSlots; ++at) {
    if ((!known || slot_keys_[at] == listed_as.file) && matches(slots_[at]) &&
        (found == slots_.end() || slots_[at].serial < found->serial)) {
      found = slots_.begin() + static_cast<std::ptrdiff_t>(at);
    }
  }
  if (found == slots_.end()) return false;
  Slot& slot = *found;
  if (slot.state == SlotState::kWaiting) {
    // No helper has begun it: the walk lists it now itself rather than wait.
    start_working(slot);
    const int parent_fd = handles_[static_cast<std::size_t>(slot.parent)].fd;
    lock.unlock();
    list_ahead(slot, buffer_, parent_fd);
    lock.lock();
    --working_;
    release_handle(slot.parent);
    slot.parent = -1;
    slot.state = SlotState::kReady;
    ready_entries_ += slot.listing->entries.size();
  }
  if (slot.state != SlotState::kReady &&
      !wait_for_helpers(lock, [&] { return slot.state == SlotState::kReady; })) {
    // A stop while a helper lists it: the walk lists it itself, the helper frees the slot.
    slot.cancelled = true;
    return false;
  }
  if (slot.not_done) {
    // No memory for it ahead: the walk lists it itself.
    free_slot(slot);
    return false;
  }
  out = Taken{slot.listing, slot.fd, slot.error, slot.id, slot.kind, slot.serial};
  out.settled = slot.error == 0 && !slot.has_folders;
  taken_node_ = slot.node;
  taken_child_ = slot.child;
  const bool was_full = ready_entries_ >= kReadyEntries;
  ready_entries_ -= slot.listing->entries.size();
  slot.listing = nullptr;
  slot.fd = -1;
  for (std::size_t at : nodes_) {
    if (node_pool_[at].serial == slot.node) --node_pool_[at].out;
  }
  slot.state = SlotState::kFree;
  free_slots_.push_back(static_cast<std::size_t>(found - slots_.begin()));
  bool wake = false;
  if (out.settled) {
    // A folder without sub-folders: what entered would do for it is done here, under this one
    // lock (where the walk is, and the slot it frees handed out again).
    drop_nodes_outside(path);
    current_parent_ = taken_node_;
    current_child_ = taken_child_;
    current_node_ = 0;
    issue();
    wake = pool_.handed_out(lock, *this);
  }
  const bool opened_up = was_full && ready_entries_ < kReadyEntries;
  lock.unlock();
  if (opened_up) {
    pool_.wake_all();
  } else if (wake) {
    pool_.wake_one();
  }
  return true;
}

void ListingsAhead::entered(const std::string& path, std::uint8_t mask, bool taken, int fd,
                            const EntryId& id, FolderKind kind, Listing* listing) {
  start_helpers();
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    drop_nodes_outside(path);
    // Where the walk is now, among the listings ahead: the node that handed it out and its
    // place there, and its own node.
    current_parent_ = taken ? taken_node_ : 0;
    current_child_ = taken ? taken_child_ : 0;
    current_node_ = 0;
    if (!taken) {
      // A folder the walk lists itself: the next sub-folder of its parent's node that was not
      // handed out yet, or a walk that went elsewhere, after which nothing ahead is of use.
      bool expected = false;
      if (!nodes_.empty()) {
        Node& parent = node_pool_[nodes_.back()];
        const std::vector<ListedEntry>& entries = parent.listing->entries;
        while (parent.next < entries.size() &&
               ((entries[parent.next].attribute & kAttrDirectory) == 0 ||
                is_dot_name(parent.listing->name(entries[parent.next])))) {
          ++parent.next;
        }
        if (parent.next < entries.size()) {
          const std::string_view name = parent.listing->name(entries[parent.next]);
          if (path.size() == parent.path.size() + name.size() + 1 &&
              path.compare(parent.path.size(), name.size(), name) == 0 && path.back() == '/') {
            current_parent_ = parent.serial;
            current_child_ = parent.next;
            ++parent.next;
            expected = true;
          }
        }
      }
      if (!expected) forget_all();
    }
    const std::vector<ListedEntry>& entries = listing->entries;
    const bool has_folders = std::any_of(entries.begin(), entries.end(), [&](const ListedEntry& e) {
      return (e.attribute & kAttrDirectory) != 0 && !is_dot_name(listing->name(e));
    });
    if (has_folders && nodes_.size() < node_limit_ && !failed_to_start_ &&
        assign_without_throwing(node_pool_[free_nodes_.back()].path, path)) {
      const int handle = new_handle(fd);
      if (handle >= 0) {
        const std::size_t at = free_nodes_.back();
        free_nodes_.pop_back();
        Node& node = node_pool_[at];
        node.serial = next_serial_++;
        node.mask = mask;
        node.listing = listing;
        ++listing->holders;
        node.next = 0;
        node.handle = handle;
        node.id = id;
        node.kind = kind;
        node.out = 0;
        nodes_.push_back(at);
        current_node_ = node.serial;
      }
    }
    issue();
    wake = pool_.handed_out(lock, *this);
  }
  if (wake) pool_.wake_one();
}

void ListingsAhead::finish_listing(Slot& slot) {
  --working_;
  release_handle(slot.parent);
  slot.parent = -1;
  if (slot.cancelled) {
    free_slot(slot);
  } else {
    slot.state = SlotState::kReady;
    ready_entries_ += slot.listing->entries.size();
  }
}

std::uint64_t ListingsAhead::new_serial() {
  std::lock_guard lock(mutex_);
  return next_serial_++;
}

void ListingsAhead::warm(int fd, const char* records, std::size_t bytes) {
  if (slot_limit_ == 0 || pool_.in_line()) return;
  start_helpers();
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (failed_to_start_) return;
    if (warm_handle_ < 0) warm_handle_ = new_handle(fd);
    if (warm_handle_ < 0) return;
    if (warm_next_ == warm_names_.size()) {
      warm_names_.clear();
      warm_next_ = 0;
    }
    for (std::size_t at = 0; at < bytes;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_DIR || is_dot_name(entry->d_name)) continue;
      const std::size_t length = std::strlen(entry->d_name);
      if (warm_names_.size() - warm_next_ + length + 1 > kWarmBytes) break;
      if (!append_without_throwing(warm_names_, entry->d_name, length + 1)) break;
      wake = true;
    }
    wake = wake && pool_.idle() > 0;
  }
  if (wake) pool_.wake_all();
}

void ListingsAhead::warm_done() {
  std::lock_guard lock(mutex_);
  forget_warm();
}

void ListingsAhead::forget_warm() {
  warm_names_.clear();
  warm_next_ = 0;
  if (warm_handle_ >= 0) release_handle(warm_handle_);
  warm_handle_ = -1;
}

void ListingsAhead::warm_folders(int parent_fd, const std::string& names,
                                 std::vector<char>& buffer) {
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    int fd = -1;
    try {
      fd = open_beneath(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOCTTY, rules_);
    } catch (const std::bad_alloc&) {
      return;  // the rest stays cold
    }
    if (fd < 0) continue;
    // The first records: the folder's inode and its first directory blocks are in memory now.
    (void)getdents64(fd, buffer.data(), buffer.size());
    ::close(fd);
  }
}

void ListingsAhead::reset() {
  std::unique_lock lock(mutex_);
  forget_warm();
  forget_all();
  // No descriptor of the walk's tree outlives it.
  wait_for_helpers(lock, [&] { return working_ == 0; });
}

template <typename Done>
bool ListingsAhead::wait_for_helpers(std::unique_lock<SpinLock>& lock, Done done) {
  ++waiting_;
  // The stop is looked at whenever a helper is done, and at least every 100 ms: a helper held up
  // in the kernel must not hold up the program's stop too.
  bool stopped = false;
  while (!done()) {
    if (stop_asked_ != nullptr && stop_asked_()) {
      stopped = true;
      break;
    }
    slot_done_.wait_for(lock, std::chrono::milliseconds(100));
  }
  --waiting_;
  return !stopped;
}

void ListingsAhead::visit_next_ready(
    std::unique_lock<SpinLock>& /*lock*/,
    const std::function<bool(std::uint64_t, const Listing&, int, const FolderKind&)>& visit) {
  // The walk's own sub-folders come next when it has any, else the folders after it below its
  // parent, each in their order; nothing is waited for.
  const std::uint64_t node = current_node_ != 0 ? current_node_ : current_parent_;
  if (node == 0) return;
  std::size_t after = current_node_ != 0 ? 0 : current_child_ + 1;
  for (;;) {
    const Slot* next = nullptr;
    for (const Slot& slot : slots_) {
      if (slot.state == SlotState::kFree || slot.cancelled || slot.node != node ||
          slot.child < after || (next != nullptr && slot.child >= next->child)) {
        continue;
      }
      next = &slot;
    }
    if (next == nullptr || next->state != SlotState::kReady) return;
    // An empty folder is visited too (its descriptor let go already: nothing is opened in it),
    // so that the walk meets it as one of the listings the read-ahead has come to.
    if (next->fd < 0 && !next->empty) return;
    if (!visit(next->serial, *next->listing, next->fd, next->kind) || next->has_folders) return;
    after = next->child + 1;
  }
}

// --- with the lock held

void ListingsAhead::forget_all() {
  for (Slot& slot : slots_) {
    if (slot.state == SlotState::kWorking) {
      slot.cancelled = true;
    } else if (slot.state != SlotState::kFree) {
      free_slot(slot);
    }
  }
  while (!nodes_.empty()) drop_node(nodes_.size() - 1, true);
}

std::size_t ListingsAhead::issue() noexcept {
  std::size_t issued = 0;
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    Node& node = node_pool_[nodes_[i]];
    const std::size_t bound = i + 1 == nodes_.size() ? kPerDeepestNode : kPerNode;
    const std::vector<ListedEntry>& entries = node.listing->entries;
    while (node.out < bound) {
      if (kSlots - free_slots_.size() >= slot_limit_) return issued;
      // The next sub-folder that the walk enters (one whose path is longer than a text may be
      // is not entered).
      while (node.next < entries.size() &&
             ((entries[node.next].attribute & kAttrDirectory) == 0 ||
              is_dot_name(node.listing->name(entries[node.next])) ||
              node.path.size() + entries[node.next].name_length + 1 > kTextLimitBytes)) {
        ++node.next;
      }
      if (node.next >= entries.size()) break;
      const ListedEntry& entry = entries[node.next];
      const std::size_t at = free_slots_.back();
      Slot* slot = &slots_[at];
      // What needs memory first, in the free slot: without it nothing more is handed out (the
      // walk lists those folders itself).
      Listing* listing = nullptr;
      try {
        slot->name.assign(node.listing->name(entry));
        slot->path.assign(node.path).append(slot->name).push_back('/');
        make_queue_room();
        listing = take_free_listing(false);
      } catch (const std::bad_alloc&) {
        return issued;
      }
      free_slots_.pop_back();
      slot->node = node.serial;
      slot->child = node.next;
      slot->serial = next_serial_++;
      slot->mask = node.mask;
      slot->expected = entry.id;
      slot_keys_[at] = entry.id.file;
      slot->parent = node.handle;
      ++handles_[static_cast<std::size_t>(node.handle)].users;
      slot->parent_kind = node.kind;
      slot->parent_id = node.id;
      slot->fd = -1;
      slot->error = 0;
      slot->empty = false;
      slot->has_folders = false;
      slot->cancelled = false;
      slot->not_done = false;
      slot->listing = listing;
      slot->listing->holders = 1;
      slot->state = SlotState::kWaiting;
      ++waiting_slots_;
      enqueue(at, slot->serial);
      ++node.next;
      ++node.out;
      ++issued;
    }
    // Every sub-folder handed out: the node is of no further use.
    if (node.next >= entries.size()) drop_node(i, false);
  }
  return issued;
}

void ListingsAhead::free_slot(Slot& slot) {
  if (slot.fd >= 0) ::close(slot.fd);
  slot.fd = -1;
  if (slot.state == SlotState::kReady && slot.listing != nullptr) {
    ready_entries_ -= slot.listing->entries.size();
  }
  release_listing(slot.listing);
  slot.listing = nullptr;
  if (slot.parent >= 0) release_handle(slot.parent);
  slot.parent = -1;
  for (std::size_t at : nodes_) {
    if (node_pool_[at].serial == slot.node) --node_pool_[at].out;
  }
  slot.cancelled = false;
  if (slot.state == SlotState::kWaiting) --waiting_slots_;
  slot.state = SlotState::kFree;
  free_slots_.push_back(static_cast<std::size_t>(&slot - slots_.data()));
}

ListingsAhead::Slot* ListingsAhead::first_waiting() {
  while (queue_size_ > 0) {
    const Queued& first = queue_[queue_head_];
    Slot& slot = slots_[first.slot];
    if (slot.state == SlotState::kWaiting && slot.serial == first.serial) return &slot;
    queue_head_ = (queue_head_ + 1) % queue_.size();
    --queue_size_;
  }
  return nullptr;
}

void ListingsAhead::enqueue(std::size_t slot, std::uint64_t serial) {
  make_queue_room();
  queue_[(queue_head_ + queue_size_) % queue_.size()] = Queued{slot, serial};
  ++queue_size_;
}

void ListingsAhead::make_queue_room() {
  if (queue_size_ == queue_.size()) {
    // Full of entries passed over later: twice the room, in order from the start.
    std::vector<Queued> larger(2 * queue_.size());
    for (std::size_t i = 0; i < queue_size_; ++i) {
      larger[i] = queue_[(queue_head_ + i) % queue_.size()];
    }
    queue_ = std::move(larger);
    queue_head_ = 0;
  }
}

void ListingsAhead::start_working(Slot& slot) {
  slot.state = SlotState::kWorking;
  --waiting_slots_;
  ++working_;
}

int ListingsAhead::new_handle(int fd) {
  auto handle = std::find_if(handles_.begin(), handles_.end(),
                             [](const Handle& h) { return h.fd < 0 && h.users == 0; });
  if (handle == handles_.end()) return -1;
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  handle->fd = copy;
  handle->users = 1;
  return static_cast<int>(handle - handles_.begin());
}

void ListingsAhead::release_handle(int handle) {
  Handle& h = handles_[static_cast<std::size_t>(handle)];
  if (--h.users > 0) return;
  ::close(h.fd);
  h.fd = -1;
}

void ListingsAhead::drop_node(std::size_t at, bool cancel_its_slots) {
  const std::size_t index = nodes_[at];
  Node& node = node_pool_[index];
  if (cancel_its_slots) {
    for (Slot& slot : slots_) {
      if (slot.state == SlotState::kFree || slot.node != node.serial) continue;
      if (slot.state == SlotState::kWorking) {
        slot.cancelled = true;
      } else {
        free_slot(slot);
      }
    }
  }
  release_handle(node.handle);
  node.handle = -1;
  release_listing(node.listing);
  node.listing = nullptr;
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(at));
  free_nodes_.push_back(index);
}

void ListingsAhead::drop_nodes_outside(const std::string& path) {
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    const std::string& folder = node_pool_[nodes_[i]].path;
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) {
      drop_node(i, true);
    }
  }
}

// --- the helpers

std::size_t ListingsAhead::waiting() {
  if (ready_entries_ >= kReadyEntries) return 0;
  const bool warming = warm_handle_ >= 0 && warm_next_ < warm_names_.size();
  // Every waiting slot is in the queue, so the count needs no look at it.
  return waiting_slots_ + (warming ? 1 : 0);
}

bool ListingsAhead::do_one(std::unique_lock<SpinLock>& lock, std::size_t helper) {
  std::vector<char>* buffer = &buffer_;
  std::string* warm_batch = nullptr;
  Scratch* scratch = nullptr;
  if (helper != HelperPool::kInLine) {
    // A helper without memory for its buffers does nothing; the others work.
    if (free_scratch_.empty()) return false;
    scratch = free_scratch_.back();
    free_scratch_.pop_back();
    buffer = &scratch->buffer;
    warm_batch = &scratch->warm_batch;
  }
  // The buffers go back with the lock held, whichever way the piece ends.
  struct GiveBack {
    std::vector<Scratch*>& free;
    Scratch* scratch;
    ~GiveBack() {
      if (scratch != nullptr) free.push_back(scratch);
    }
  } give_back{free_scratch_, scratch};
  Slot* job = first_waiting();
  if (job == nullptr) {
    if (warm_batch == nullptr || warm_handle_ < 0 || warm_next_ >= warm_names_.size()) return true;
    // Nothing to list ahead: a few sub-folders of the walk's own listing are warmed.
    std::size_t end = warm_next_;
    for (std::size_t taken = 0; taken < kWarmAtOnce && end < warm_names_.size(); ++taken) {
      end = warm_names_.find('\0', end) + 1;
    }
    const std::string_view batch =
        std::string_view(warm_names_).substr(warm_next_, end - warm_next_);
    warm_next_ = end;
    // Without memory for the batch it stays cold.
    if (!assign_without_throwing(*warm_batch, batch)) return true;
    const int handle = warm_handle_;
    ++handles_[static_cast<std::size_t>(handle)].users;
    ++working_;
    const int parent_fd = handles_[static_cast<std::size_t>(handle)].fd;
    lock.unlock();
    warm_folders(parent_fd, *warm_batch, *buffer);
    lock.lock();
    --working_;
    release_handle(handle);
    if (waiting_ > 0) slot_done_.notify_all();
    return true;
  }
  start_working(*job);
  const int parent_fd = handles_[static_cast<std::size_t>(job->parent)].fd;
  lock.unlock();
  list_ahead(*job, *buffer, parent_fd);
  lock.lock();
  finish_listing(*job);
  if (waiting_ > 0) slot_done_.notify_all();
  return true;
}

void ListingsAhead::list_ahead(Slot& slot, std::vector<char>& buffer, int parent_fd) noexcept {
  try {
    list_ahead_of(slot, buffer, parent_fd);
  } catch (const std::bad_alloc&) {
    // Given back as not done; what its listing held is let go, its folder closed.
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    slot.listing->entries = std::vector<ListedEntry>();
    slot.listing->names = std::string();
    slot.not_done = true;
  }
}

void ListingsAhead::list_ahead_of(Slot& slot, std::vector<char>& buffer, int parent_fd) {
  slot.listing->clear();
  slot.fd = open_beneath(parent_fd, slot.name, O_RDONLY | O_DIRECTORY | O_NOCTTY, rules_);
  if (slot.fd < 0) {
    // Out of descriptors (the program's own limit or the system's) says nothing of the folder:
    // given back as not done, the walk opens it itself.
    if (errno == EMFILE || errno == ENFILE) {
      slot.not_done = true;
      return;
    }
    slot.error = errno != 0 ? errno : ENOENT;
    return;
  }
  struct stat info;
  if (fstat(slot.fd, &info) != 0 || !S_ISDIR(info.st_mode) ||
      (slot.expected != EntryId{} && !same_entry(EntryId{static_cast<std::uint64_t>(info.st_dev),
                                                         static_cast<std::uint64_t>(info.st_ino)},
                                                 slot.expected, slot.parent_kind.stable_inodes))) {
    ::close(slot.fd);
    slot.fd = -1;
    slot.error = ESTALE;
    return;
  }
  slot.id =
      EntryId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  // A sub-folder on the same device is on the same filesystem.
  slot.kind = slot.parent_kind.known && slot.parent_id.volume == slot.id.volume
                  ? slot.parent_kind
                  : kind_of_folder(slot.fd);
  slot.error =
      read_listing(slot.fd, slot.id, slot.mask, cross_mounts_, bounds_, buffer, *slot.listing);
  const std::vector<ListedEntry>& entries = slot.listing->entries;
  slot.has_folders = std::any_of(entries.begin(), entries.end(), [&](const ListedEntry& e) {
    return (e.attribute & kAttrDirectory) != 0 && !is_dot_name(slot.listing->name(e));
  });
  // Nothing will be opened in a folder that holds nothing: it is let go here, off the walk's
  // way (the walk opens it again by name should it ever need it).
  slot.empty =
      slot.error == 0 && std::all_of(entries.begin(), entries.end(), [&](const ListedEntry& e) {
        return is_dot_name(slot.listing->name(e));
      });
  if (slot.empty) {
    ::close(slot.fd);
    slot.fd = -1;
  }
}

}  // namespace scanwerk::posix
