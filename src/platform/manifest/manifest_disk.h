// The checksum manifest on the way of the walk: a disk service that passes every call on to the
// disk it wraps, tells the manifest each folder the reading pass lists below the tree's start
// folder and its entries, and hashes the bytes each read delivers, so that no byte is read twice.
// When a file of the folder being listed was read whole, its hash goes to the manifest; a file
// whose content changed while its size and modification time stayed fails its close with
// kContentChangedError, which the read test logs at the file's place in the walk.
#pragma once

#include <xxhash.h>
#if defined(__x86_64__)
// The hash with the widest vector instructions the processor has (AVX2, AVX-512), chosen when
// the program runs.
#include <xxh_x86dispatch.h>
#endif

#include <cstdint>
#include <memory>
#include <string>

#include "platform/failure.h"
#include "platform/manifest/manifest_store.h"
#include "platform/services.h"

namespace scanwerk {

class ManifestDisk : public DiskService {
 public:
  ManifestDisk(DiskService& disk, ManifestStore& store);
  ~ManifestDisk() override;

  TreeStart hold_tree(const std::string& folder) override;
  void release_tree() override { disk_.release_tree(); }
  // The counting pass is none of the manifest's business: its folders are looked up when the
  // reading pass lists them.
  void walk_begins(bool reading_pass) override {
    reading_pass_ = reading_pass;
    disk_.walk_begins(reading_pass);
  }
  void walk_ended() override { disk_.walk_ended(); }
  int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                 const EntryId& listed_as) override;
  int find_next() override;
  const SearchRecord& search_record() const override { return disk_.search_record(); }
  bool folder_exists(const std::string& path) override { return disk_.folder_exists(path); }
  bool program_file(const std::string& path) override { return disk_.program_file(path); }
  void open_read(const std::string& path) override;
  std::int64_t read(std::span<std::byte> dest) override;
  void close() override;
  bool opened_file(OpenedFile& file) const override { return disk_.opened_file(file); }
  bool read_ahead_whole(std::array<std::uint8_t, 16>& digest, std::int64_t& bytes) const override {
    return disk_.read_ahead_whole(digest, bytes);
  }
  // A read position moved: the bytes no longer come in order, so the file is not recorded.
  bool seek(std::int64_t offset_bytes) override {
    failed_ = true;
    return disk_.seek(offset_bytes);
  }

 private:
  DiskService& disk_;
  ManifestStore& store_;
  void listed();

  std::string start_;         // the tree's start folder, ending in "/"
  bool reading_pass_ = true;  // false in a walk that counts: no folder goes to the manifest
  bool listing_ = false;      // a folder below the start folder is being listed
  std::string folder_;        // its path, whole
  bool hashing_ = false;      // a file of that folder is open
  bool failed_ = false;       // one of its reads failed
  std::string name_;          // its name
  OpenedFile file_;           // its size and times at the open
  std::int64_t hashed_bytes_ = 0;
  // The disk read the file whole ahead and hashed it (read_ahead_whole): its hash and bytes.
  bool read_ahead_ = false;
  std::array<std::uint8_t, 16> read_ahead_digest_{};
  std::int64_t read_ahead_bytes_ = 0;
  XXH3_state_t* state_;
};

}  // namespace scanwerk
