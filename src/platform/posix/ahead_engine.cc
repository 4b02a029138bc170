#include "platform/posix/ahead_engine.h"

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
      files_(pool_, options.policy, options.rules, options.stop_asked, options.ahead_files) {}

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
    return;
  }
  visited_.erase(visited_.begin(), std::find(visited_.begin(), visited_.end(), serial));
  drop_handed_on([&](const Handed& h) { return h.serial < serial; });
  files_.new_listing(serial, true);
}

int AheadEngine::open_ahead(const Listing& listing, std::size_t index, int folder_fd,
                            const FolderKind& kind, struct stat& info) {
  if (given_up_ || (kind.fuse && !read_ahead_on_fuse_)) return -1;
  try {
    hand_on_after(listing, index, folder_fd, kind.stable_inodes);
  } catch (const std::bad_alloc&) {
    // No memory to hand more on: what was handed on stays, the rest the walk opens itself.
  }
  return files_.claim(listing_serial_, index, &info);
}

void AheadEngine::forget_all() {
  files_.new_listing();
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
  visited_.clear();
  hand_serial_ = 0;
  hand_index_ = 0;
}

template <typename Pred>
void AheadEngine::drop_handed_on(Pred behind) {
  auto end = handed_on_.begin();
  while (end != handed_on_.end() && behind(*end)) handed_on_bytes_ -= (end++)->bytes;
  handed_on_.erase(handed_on_.begin(), end);
}

bool AheadEngine::room_ahead() const {
  return handed_on_.size() < ahead_files_ && handed_on_bytes_ < ReadAhead::kAheadBytes;
}

void AheadEngine::hand_on_after(const Listing& listing, std::size_t index, int folder_fd,
                                bool stable_inodes) {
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
    pass.wake = hand_on_from(pass.lock, listing, folder_fd, stable_inodes);
  }
  // Across the end of the listing: the files of the listings ahead the walk reads next.
  if ((hand_serial_ != listing_serial_ ||
       (room_ahead() && hand_index_ >= listing.entries.size())) &&
      lists_ahead()) {
    listings_.visit_next_ready(pass.lock, [this, &pass](std::uint64_t serial, const Listing& next,
                                                        int fd, const FolderKind& kind) {
      if (kind.fuse && !read_ahead_on_fuse_) return false;
      if (serial < hand_serial_) return true;
      if (serial > hand_serial_) {
        hand_serial_ = serial;
        hand_index_ = 0;
        visited_.push_back(serial);
      }
      pass.wake = hand_on_from(pass.lock, next, fd, kind.stable_inodes) || pass.wake;
      return room_ahead();
    });
  }
  pass.lock.unlock();
  if (pass.wake) pool_.wake_one();
}

bool AheadEngine::hand_on_from(std::unique_lock<SpinLock>& lock, const Listing& listing, int fd,
                               bool stable_inodes) {
  bool wake = false;
  while (hand_index_ < listing.entries.size() && room_ahead()) {
    const std::size_t at = hand_index_++;
    const ListedEntry& entry = listing.entries[at];
    if ((entry.attribute & kAttrArchive) == 0 || entry.size_bytes <= 0 || entry.damaged) continue;
    const std::int64_t bytes = std::min(entry.size_bytes, ReadAhead::kAheadFileBytes);
    handed_on_.push_back(Handed{hand_serial_, at, bytes});
    handed_on_bytes_ += bytes;
    name_.assign(listing.name(entry));
    wake = files_.hand_on(lock, hand_serial_, at, name_, entry.size_bytes, entry.id.volume,
                          stable_inodes ? entry.id.file : 0, fd) ||
           wake;
  }
  return wake;
}

}  // namespace scanwerk::posix
