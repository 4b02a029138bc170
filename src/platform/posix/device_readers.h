// Reading the files of other devices whole, ahead of the walk. A tree that spans several devices
// (one filesystem per disk below one folder, walked with SCANWERK_MOUNTS=cross) would otherwise
// be read one device after the other, each waiting for the walk. Here each device has a reader
// thread of its own: a file handed on that lies on a device other than the walk's is read whole
// by that device's reader, in the walk's blocks and under its cache policy (dropped before, and
// behind the read), into a buffer of the reader's that is thrown away. What is kept is only the
// file's outcome: its fstat at the open, the bytes read and their XXH3-128, so that memory stays
// bounded however far ahead a device is read. A file that could not be opened or read whole
// keeps no outcome at all: the walk reads it itself, so every error is met at its place, in its
// own open or read, exactly as it would be without the readers.
//
// The walk claims an outcome when it comes to the file. A file still being read is waited for
// (not past a stop); one whose reader has not begun it is taken back, and the walk reads it.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/posix/listing.h"
#include "platform/posix/page_cache.h"
#include "platform/posix/path_open.h"

namespace scanwerk::posix {

// The device whose data a file of the filesystem `st_dev` lies on, for telling devices apart:
// the whole disk where the system names one for it (/sys/dev/block/MAJ:MIN is a partition of
// it), else `st_dev` itself (a whole disk; FUSE, tmpfs, a share: a device of its own).
// `sysfs` is the folder that holds dev/block (tests give another).
std::uint64_t whole_device(std::uint64_t st_dev, const std::string& sysfs = "/sys");

// XXH3-128 in its canonical (big-endian) bytes.
using ContentDigest = std::array<std::uint8_t, 16>;

class DeviceReaders {
 public:
  // Files handed on and not yet claimed by the walk, at most: an outcome is a few dozen bytes.
  static constexpr std::size_t kFiles = 256;
  // Copies of the folders of those files held at once (one a listing), at most.
  static constexpr std::size_t kFolders = 64;
  // Devices read at once, one reader thread each (and its one open file).
  static constexpr std::size_t kDevices = 16;
  // The walk's block; each block is one request of the reader's.
  static constexpr std::int64_t kBlockBytes = 64'512;

  // A file read whole.
  struct Outcome {
    struct stat info {};  // its fstat at the reader's open
    std::int64_t bytes = 0;
    ContentDigest digest{};
  };

  // `stop_asked`, when given, ends the walk's wait for a reader at once. `folders` (at most
  // kFolders) bounds the folder copies; 0: nothing is handed on. In line: each file handed on is
  // read at once on the caller's thread (for tests: what happens depends on no timing).
  // `bounds` bound the listings of a subtree's walk (and end them at a stop).
  DeviceReaders(CachePolicy policy, BeneathRules rules, bool (*stop_asked)() = nullptr,
                std::size_t folders = kFolders, bool in_line = false, ListingBounds bounds = {});
  ~DeviceReaders();
  DeviceReaders(const DeviceReaders&) = delete;
  DeviceReaders& operator=(const DeviceReaders&) = delete;

  bool enabled() const { return folders_ > 0; }

  // Hands entry `index` of listing `listing` on: the regular file `name` of `size_bytes` in the
  // folder `folder_fd` (which the caller keeps), on device `device` (whole_device), which the
  // listing saw as `st_dev` and `inode` (0: not compared). It is opened as the walk opens it.
  // False when it is not taken (no room, no thread): the walk reads it itself.
  bool hand_on(std::uint64_t device, std::uint64_t listing, std::size_t index,
               std::string_view name, std::int64_t size_bytes, std::uint64_t st_dev,
               std::uint64_t inode, int folder_fd);
  // The walk comes to entry `index` of listing `listing`: true and its outcome when it was read
  // whole; false when it was not handed on, is not read whole, or its reader had not begun it
  // (taken back: it never will). Waits while its reader reads it (not after a stop was asked).
  bool claim(std::uint64_t listing, std::size_t index, Outcome& outcome);
  // The walk reads listing `listing` now: the files of the listings before it are forgotten
  // (and those after it too, unless `keep_later`). 0: everything is forgotten.
  void new_listing(std::uint64_t listing, bool keep_later);
  // Files read whole and not claimed yet (handed on, or met by a walk).
  std::size_t outcomes_ready();

  // --- walks of whole subtrees of other devices
  //
  // Handed on file by file, another device is read only as far as the walk's window reaches. A
  // folder on which another device is mounted can be given to that device's reader as a whole:
  // it walks the subtree in the walk's order (a folder's files in listing order, then its
  // sub-folders, each with its subtree), reading each file whole as above and keeping the
  // outcomes by path, at most kWalkFiles of them waiting for the walk. Folders mounted from yet
  // another filesystem below it are left out (they are another device's).

  // Outcomes of one walk waiting for the walk, at most; the walk's claims make room.
  static constexpr std::size_t kWalkFiles = 4096;
  // Starts the walk of `name` below the folder `parent_fd` (the caller keeps it), which the walk
  // names `path` (ending in "/"), on device `device`. False when it is not started (one exists
  // for that path or device, no room, no thread, it cannot be opened). In line: walked at once,
  // up to kWalkFiles outcomes.
  bool start_walk(std::uint64_t device, int parent_fd, const std::string& name,
                  const std::string& path);
  // Whether a walk was started for `device` (it is then read that way, not file by file).
  bool walking(std::uint64_t device);
  // The walk reads a file of `device` now: its walk stops (what it read stays to be claimed).
  void walk_arrived(std::uint64_t device);
  // The file the walk's listing saw as device `st_dev`, inode `inode`: true and its outcome when
  // a walk read it whole; taken once.
  bool claim_walked(std::uint64_t st_dev, std::uint64_t inode, Outcome& outcome);
  // Whether a walk read that file whole, and its outcome waits.
  bool walked(std::uint64_t st_dev, std::uint64_t inode);

 private:
  enum class State { kWaiting, kWorking, kRead, kFailed };
  struct Folder {
    Folder(int copy, std::atomic<std::size_t>& held) : fd(copy), held_count(held) { ++held; }
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    int fd;
    std::atomic<std::size_t>& held_count;
  };
  struct Job {
    std::uint64_t device;
    std::uint64_t listing;
    std::size_t index;
    std::string name;
    std::int64_t size_bytes;
    std::uint64_t st_dev;
    std::uint64_t inode;
    std::shared_ptr<Folder> folder;  // let go once the file is read
    State state = State::kWaiting;
    Outcome outcome{};
    // Left behind while its reader was at it: the reader stops at the next block and drops it.
    std::atomic<bool> forgotten{false};
  };
  struct Reader {
    std::uint64_t device;
    std::thread thread;
  };
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;
  struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
      return std::hash<std::uint64_t>()(key.first * 0x9E3779B97F4A7C15ULL ^ key.second);
    }
  };
  // One device's subtree walked by its reader. Only that reader touches the folder it is in
  // (`folder_fd`, `listing`, `position`, `pending`); the rest under the lock.
  struct Walk {
    Walk(std::uint64_t walked, int fd, std::string at)
        : device(walked), root_fd(fd), root_path(std::move(at)) {}
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
    std::uint64_t device;
    int root_fd;
    std::string root_path;  // the walk's path of the subtree's folder, ending in "/"
    // Folders still to list below the root (relative, ending in "/"; "" the root itself), the
    // next one last.
    std::vector<std::string> pending{std::string()};
    std::string folder;  // the folder whose files are read now, relative
    int folder_fd = -1;
    bool stable_inodes = true;
    std::unique_ptr<Listing> listing;
    std::size_t position = 0;
    FileKey reading{};                 // the file its reader reads now, as the listing saw it
    bool active = true;                // false once the walk arrived on its device, or at the end
    std::atomic<bool> stopped{false};  // no longer active: a file being read is given up
    bool busy = false;                 // its reader is at a step of it, the lock let go
    bool erased = false;               // forgotten while busy: its reader lets it go after the step
    // By the file's device and inode at the reader's open.
    std::unordered_map<FileKey, Outcome, FileKeyHash> outcomes;
  };

  // One step of `walk` by its reader, the lock not held: the next folder listed, or the next
  // file read. False when nothing is left to do.
  bool walk_step(Walk& walk, std::byte* buffer, std::vector<char>& records);
  // The walk of this device that its reader may step now, or null.
  Walk* walk_to_step(std::uint64_t device);

  // Reads the file `name` of `size_bytes` below the folder `folder_fd`, which its listing saw as
  // `listed`, whole; false when it could not be, or `given_up` came true meanwhile.
  bool read_whole(int folder_fd, std::string_view name, std::int64_t size_bytes,
                  const ListedFile& listed, const std::atomic<bool>& given_up, std::byte* buffer,
                  Outcome& outcome);
  void run(std::uint64_t device);
  bool start_reader(std::uint64_t device);
  // With the lock held: erases the jobs `drop` selects; one being read is marked forgotten.
  template <typename Pred>
  void erase_jobs(Pred drop);
  std::vector<std::unique_ptr<Job>>::iterator job_of(std::uint64_t listing, std::size_t index);

  const CachePolicy policy_;
  const BeneathRules rules_;
  bool (*const stop_asked_)();
  const std::size_t folders_;
  const bool in_line_;
  const ListingBounds bounds_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::vector<std::unique_ptr<Job>> jobs_;  // in the order they were handed on
  std::vector<Reader> readers_;
  std::vector<std::unique_ptr<Walk>> walks_;
  std::vector<char> walk_records_;  // directory records of an in-line walk's listing
  // The folder copy of the listing handed on last, while a job of it holds it.
  std::weak_ptr<Folder> last_folder_;
  std::uint64_t last_listing_ = 0;
  std::atomic<std::size_t> folders_held_{0};
  std::atomic<bool> stop_{false};
  bool failed_to_start_ = false;
  struct FreeBuffer {
    void operator()(std::byte* buffer) const;
  };
  using Buffer = std::unique_ptr<std::byte, FreeBuffer>;
  // A page-aligned block buffer, or null without memory.
  static Buffer new_buffer();
  Buffer in_line_buffer_;
};

}  // namespace scanwerk::posix
