#include "platform/manifest/manifest_disk.h"

#include <new>

#include "platform/failure.h"

namespace scanwerk {

ManifestDisk::ManifestDisk(DiskService& disk, ManifestStore& store)
    : disk_(disk), store_(store), state_(XXH3_createState()) {
  if (state_ == nullptr) throw std::bad_alloc();
}

ManifestDisk::~ManifestDisk() {
  XXH3_freeState(state_);
}

TreeStart ManifestDisk::hold_tree(const std::string& folder) {
  start_ = folder;
  return disk_.hold_tree(folder);
}

int ManifestDisk::find_first(const std::string& pattern, std::uint8_t attribute_mask,
                             const EntryId& listed_as) {
  // A listing that begins replaces the one before; that one ends without its folder's end.
  listing_ = false;
  const int result = disk_.find_first(pattern, attribute_mask, listed_as);
  const std::size_t slash = pattern.rfind('/');
  if (result != 0 || !reading_pass_ || !store_.usable() || start_.empty() ||
      slash == std::string::npos || slash + 1 < start_.size() ||
      pattern.compare(0, start_.size(), start_) != 0) {
    return result;
  }
  folder_.assign(pattern, 0, slash + 1);
  store_.begin_folder(folder_.substr(start_.size()));
  listing_ = true;
  listed();
  return result;
}

int ManifestDisk::find_next() {
  const int result = disk_.find_next();
  if (!listing_) return result;
  if (result == 0) {
    listed();
  } else {
    listing_ = false;
    store_.end_folder();
  }
  return result;
}

void ManifestDisk::listed() {
  // Only a file keeps a record of its name: a file that became a folder of the same name is gone.
  const SearchRecord& entry = disk_.search_record();
  if ((entry.attribute & kAttrDirectory) != 0) return;
  store_.listed(entry.name);
}

void ManifestDisk::open_read(const std::string& path) {
  hashing_ = false;
  disk_.open_read(path);
  if (!listing_ || !store_.usable() || path.size() <= folder_.size() ||
      path.compare(0, folder_.size(), folder_) != 0 ||
      path.find('/', folder_.size()) != std::string::npos || !disk_.opened_file(file_)) {
    return;
  }
  name_.assign(path, folder_.size());
  XXH3_128bits_reset(state_);
  hashed_bytes_ = 0;
  failed_ = false;
  hashing_ = true;
  read_ahead_ = disk_.read_ahead_whole(read_ahead_digest_, read_ahead_bytes_);
}

std::int64_t ManifestDisk::read(std::span<std::byte> dest) {
  std::int64_t got = 0;
  try {
    got = disk_.read(dest);
  } catch (...) {
    failed_ = true;
    throw;
  }
  if (hashing_ && got > 0) {
    if (!read_ahead_) XXH3_128bits_update(state_, dest.data(), static_cast<std::size_t>(got));
    hashed_bytes_ += got;
  }
  return got;
}

void ManifestDisk::close() {
  disk_.close();
  if (!hashing_) return;
  hashing_ = false;
  // Whole: every byte the open found was delivered, none failed.
  // A file not read whole keeps its record as it is.
  if (failed_ || hashed_bytes_ != file_.size_bytes) return;
  ContentHash hash;
  if (read_ahead_) {
    // Hashed by the disk as it read the file ahead: its bytes are the ones delivered.
    if (read_ahead_bytes_ != hashed_bytes_) return;
    hash = read_ahead_digest_;
  } else {
    const XXH128_hash_t digest = XXH3_128bits_digest(state_);
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, digest);
    static_assert(sizeof canonical.digest == sizeof hash);
    for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = canonical.digest[i];
  }
  if (store_.read_whole(name_, file_, hash).kind == ManifestFinding::kChanged) {
    raise_failure(kContentChangedError);
  }
}

}  // namespace scanwerk
