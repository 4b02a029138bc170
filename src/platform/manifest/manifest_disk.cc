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

void ManifestDisk::open_read(const std::string& path) {
  hashing_ = false;
  disk_.open_read(path);
  if (!store_.usable() || start_.empty() || path.size() <= start_.size() ||
      path.compare(0, start_.size(), start_) != 0 || !disk_.opened_file(file_)) {
    return;
  }
  path_.assign(path, start_.size());
  XXH3_128bits_reset(state_);
  hashed_bytes_ = 0;
  failed_ = false;
  hashing_ = true;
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
    XXH3_128bits_update(state_, dest.data(), static_cast<std::size_t>(got));
    hashed_bytes_ += got;
  }
  return got;
}

void ManifestDisk::close() {
  disk_.close();
  if (!hashing_) return;
  hashing_ = false;
  // Whole: every byte the open found was delivered, none failed.
  if (failed_ || hashed_bytes_ != file_.size_bytes) {
    store_.seen(path_);
    return;
  }
  const XXH128_hash_t digest = XXH3_128bits_digest(state_);
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, digest);
  ContentHash hash;
  static_assert(sizeof canonical.digest == sizeof hash);
  for (std::size_t i = 0; i < hash.size(); ++i) hash[i] = canonical.digest[i];
  if (store_.read_whole(path_, file_, hash).kind == ManifestFinding::kChanged) {
    raise_failure(kContentChangedError);
  }
}

}  // namespace scanwerk
