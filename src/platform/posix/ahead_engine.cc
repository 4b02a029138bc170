#include "platform/posix/ahead_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>

namespace scanwerk::posix {

AheadEngine::AheadEngine(const AheadOptions& options)
    : list_ahead_(options.list_ahead),
      read_ahead_on_fuse_(options.read_ahead_on_fuse),
      ahead_files_(options.ahead_files),
      pool_(options.in_line),
      listings_(pool_, options.cross_mounts, options.rules, options.bounds, options.stop_asked,
                options.listing_slots),
      files_(pool_, options.policy, options.rules, options.stop_asked, options.ahead_files),
      devices_(options.policy, options.rules, options.stop_asked, options.device_folders,
               options.in_line, options.bounds) {}

AheadEngine::~AheadEngine() {
  forget_device_roots();
}

bool AheadEngine::take(const std::string& path, std::uint8_t mask, const EntryId& listed_as,
                       Taken& out, Listing* finished) {
  if (!lists_ahead()) {
    give_back(finished);
    return false;
  }
  return listings_.take(path, mask, listed_as, out, finished);
}

Listing* AheadEngine::fresh_listing(Listing* finished) {
  return listings_.fresh_listing(finished);
}

void AheadEngine::give_back(Listing* listing) {
  if (listing != nullptr) listings_.give_back(listing);
}

void AheadEngine::warm(int fd, const char* records, std::size_t bytes) {
  if (lists_ahead()) listings_.warm(fd, records, bytes);
}

void AheadEngine::warm_done() {
  listings_.warm_done();
}

void AheadEngine::entered(const std::string& path, std::uint8_t mask, bool taken, int fd,
                          const EntryId& id, FolderKind kind, Listing* listing) {
  if (devices_.enabled() && listing != nullptr && fd >= 0)
    note_device_roots(path, fd, id, *listing);
  if (lists_ahead()) listings_.entered(path, mask, taken, fd, id, kind, listing);
}

void AheadEngine::now_reading(const Taken* taken) {
  const std::uint64_t serial = taken != nullptr ? taken->serial : listings_.new_serial();
  listing_serial_ = serial;
  if (std::find(visited_.begin(), visited_.end(), serial) == visited_.end()) {
    // A listing the hand-on has not come to: everything handed on is behind the walk.
    forget_handed_on();
    hand_serial_ = serial;
    visited_.push_back(serial);
    files_.new_listing(serial, false);
    devices_.new_listing(serial, false);
    return;
  }
  visited_.erase(visited_.begin(), std::find(visited_.begin(), visited_.end(), serial));
  drop_handed_on([&](const Handed& h) { return h.serial < serial; });
  files_.new_listing(serial, true);
  devices_.new_listing(serial, true);
}

int AheadEngine::open_ahead(const Listing& listing, std::size_t index, int folder_fd,
                            const FolderKind& kind, struct stat& info,
                            DeviceReaders::Outcome* read_whole) {
  // On FUSE the walk's own device is not read ahead (unless told to); other devices still are.
  const bool not_ahead_here = kind.fuse && !read_ahead_on_fuse_;
  const bool other_devices = read_whole != nullptr && devices_.enabled();
  if (given_up_ || (not_ahead_here && !other_devices)) return -1;
  walk_device_ = device_of(listing.entries[index].id.volume);
  // Before the hand-on, which passes over the devices walked whole.
  if (other_devices) {
    if (!device_roots_.empty()) start_device_walks();
    // The walk is on this device now: its subtree's walk ahead has nothing more to do.
    if (walks_started_) devices_.walk_arrived(walk_device_);
  }
  try {
    hand_on_after(listing, index, folder_fd, kind);
  } catch (const std::bad_alloc&) {
    // No memory to hand more on: what was handed on stays, the rest the walk opens itself.
  }
  if (other_devices && handed_on_other_ > 0 &&
      devices_.claim(listing_serial_, index, *read_whole)) {
    return kReadWhole;
  }
  if (not_ahead_here) return -1;
  return files_.claim(listing_serial_, index, &info);
}

bool AheadEngine::claim_walked(const EntryId& id, DeviceReaders::Outcome& outcome) {
  return walks_started_ && devices_.claim_walked(id.volume, id.file, outcome);
}

void AheadEngine::note_device_roots(const std::string& path, int fd, const EntryId& id,
                                    const Listing& listing) {
  std::uint64_t own = 0;
  bool own_known = false;
  for (const ListedEntry& entry : listing.entries) {
    if ((entry.attribute & kAttrDirectory) == 0 || entry.id.volume == id.volume) continue;
    const std::string_view name = listing.name(entry);
    if (name == "." || name == ".." || device_roots_.size() >= DeviceReaders::kDevices) continue;
    if (!own_known) {
      own = device_of(id.volume);
      own_known = true;
    }
    const std::uint64_t device = device_of(entry.id.volume);
    if (device == own) continue;
    try {
      const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (copy < 0) return;
      device_roots_.push_back(
          DeviceRoot{path + std::string(name) + "/", std::string(name), copy, device});
    } catch (const std::bad_alloc&) {
      return;
    }
  }
}

void AheadEngine::start_device_walks() {
  for (const DeviceRoot& root : device_roots_) {
    if (root.device != walk_device_ &&
        devices_.start_walk(root.device, root.parent_fd, root.name, root.path)) {
      walks_started_ = true;
    }
  }
  forget_device_roots();
}

void AheadEngine::forget_device_roots() {
  for (const DeviceRoot& root : device_roots_) ::close(root.parent_fd);
  device_roots_.clear();
}

std::uint64_t AheadEngine::device_of(std::uint64_t st_dev) {
  for (const auto& [met, device] : devices_met_) {
    if (met == st_dev) return device;
  }
  const std::uint64_t device = whole_device(st_dev);
  // A handful in any real tree; bounded all the same.
  if (devices_met_.size() >= 64) devices_met_.clear();
  devices_met_.emplace_back(st_dev, device);
  return device;
}

void AheadEngine::forget_all() {
  forget_device_roots();
  walks_started_ = false;
  files_.new_listing();
  devices_.new_listing(0, false);
  listings_.reset();
  forget_handed_on();
}

bool AheadEngine::give_up() {
  if (given_up_) return false;
  given_up_ = true;
  forget_all();
  return true;
}

void AheadEngine::forget_handed_on() {
  handed_on_.clear();
  handed_on_bytes_ = 0;
  handed_on_other_ = 0;
  visited_.clear();
  hand_serial_ = 0;
  hand_index_ = 0;
}

template <typename Pred>
void AheadEngine::drop_handed_on(Pred behind) {
  auto end = handed_on_.begin();
  for (; end != handed_on_.end() && behind(*end); ++end) {
    handed_on_bytes_ -= end->bytes;
    if (end->other_device) --handed_on_other_;
  }
  handed_on_.erase(handed_on_.begin(), end);
}

bool AheadEngine::room_ahead() const {
  return handed_on_.size() - handed_on_other_ < ahead_files_ &&
         handed_on_bytes_ < ReadAhead::kAheadBytes;
}

bool AheadEngine::room_on_devices() const {
  return devices_.enabled() && handed_on_other_ < DeviceReaders::kFiles;
}

void AheadEngine::hand_on_after(const Listing& listing, std::size_t index, int folder_fd,
                                const FolderKind& kind) {
  drop_handed_on([&](const Handed& h) { return h.serial == listing_serial_ && h.index <= index; });
  files_.start_helpers();
  // What the visit below needs, behind one pointer: a lambda of two pointers is held by
  // std::function without an allocation.
  struct Pass {
    std::unique_lock<SpinLock> lock;
    bool wake = false;
  } pass{std::unique_lock(pool_.lock())};
  if (hand_serial_ == listing_serial_) {
    hand_index_ = std::max(hand_index_, index + 1);
    pass.wake = hand_on_from(pass.lock, listing, folder_fd, kind);
  }
  // Across the end of the listing: the files of the listings ahead the walk reads next.
  // (How far it goes is the read-ahead's to say: every folder with another device mounted is
  // walked whole by that device's reader, so the files of other devices met here are few.)
  if ((hand_serial_ != listing_serial_ ||
       (room_ahead() && hand_index_ >= listing.entries.size())) &&
      lists_ahead()) {
    listings_.visit_next_ready(pass.lock, [this, &pass](std::uint64_t serial, const Listing& next,
                                                        int fd, const FolderKind& next_kind) {
      // A FUSE folder's files are not read ahead (unless told to): the hand-on stops there,
      // or, with other devices' readers, passes over the files of the walk's device.
      if (next_kind.fuse && !read_ahead_on_fuse_ && !devices_.enabled()) return false;
      if (serial < hand_serial_) return true;
      if (serial > hand_serial_) {
        hand_serial_ = serial;
        hand_index_ = 0;
        visited_.push_back(serial);
      }
      pass.wake = hand_on_from(pass.lock, next, fd, next_kind) || pass.wake;
      // Stopped inside it (no room for a file of the one device or the other): the listings
      // after it wait, so that the hand-on keeps the walk's order.
      return hand_index_ >= next.entries.size() && room_ahead();
    });
  }
  pass.lock.unlock();
  if (pass.wake) pool_.wake_one();
}

bool AheadEngine::hand_on_from(std::unique_lock<SpinLock>& lock, const Listing& listing, int fd,
                               const FolderKind& kind) {
  const bool stable_inodes = kind.stable_inodes;
  const bool not_ahead_here = kind.fuse && !read_ahead_on_fuse_;
  bool wake = false;
  while (hand_index_ < listing.entries.size()) {
    const std::size_t at = hand_index_;
    const ListedEntry& entry = listing.entries[at];
    if ((entry.attribute & kAttrArchive) == 0 || entry.size_bytes <= 0 || entry.damaged) {
      ++hand_index_;
      continue;
    }
    // A file of another device goes to its device's reader, within the readers' own bound.
    const std::uint64_t device = devices_.enabled() ? device_of(entry.id.volume) : walk_device_;
    // Read, or to be read, by the walk of its device's subtree: nothing to hand on.
    if (walks_started_ && (devices_.walked(entry.id.volume, entry.id.file) ||
                           (device != walk_device_ && devices_.walking(device)))) {
      ++hand_index_;
      continue;
    }
    if (device != walk_device_) {
      if (!room_on_devices()) break;
      ++hand_index_;
      name_.assign(listing.name(entry));
      if (devices_.hand_on(device, hand_serial_, at, name_, entry.size_bytes, entry.id.volume,
                           stable_inodes ? entry.id.file : 0, fd)) {
        handed_on_.push_back(Handed{hand_serial_, at, 0, true});
        ++handed_on_other_;
      }
      continue;
    }
    if (not_ahead_here) {
      ++hand_index_;
      continue;
    }
    if (!room_ahead()) break;
    ++hand_index_;
    const std::int64_t bytes = std::min(entry.size_bytes, ReadAhead::kAheadFileBytes);
    handed_on_.push_back(Handed{hand_serial_, at, bytes, false});
    handed_on_bytes_ += bytes;
    name_.assign(listing.name(entry));
    wake = files_.hand_on(lock, hand_serial_, at, name_, entry.size_bytes, entry.id.volume,
                          stable_inodes ? entry.id.file : 0, fd) ||
           wake;
  }
  return wake;
}

}  // namespace scanwerk::posix
