// The services the program takes from the system: disk, clock, window, desk and registry.
//
// Contract for every implementation:
// - Texts are UTF-8 byte strings; a line break inside a text is CR LF.
// - An operation that fails with an error number throws scanwerk::Failure{number}
//   (platform/failure.h). The find operations, the registry calls and the URL hand-over report
//   by their results and throw nothing.
// - Every call comes from the program's one logic thread. An implementation may work on
//   threads of its own (read-ahead, a GUI thread), but hands results back on that thread.
// - Units are in the names: _ms milliseconds, _bytes bytes, _ticks clock ticks of 1/18.2 s,
//   _hz hertz, pixels for coordinates.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace scanwerk {

// ---------------------------------------------------------------------------------------------
// Disk: directory search over one search record, one open file at a time, the path test.

inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;
inline constexpr std::uint8_t kSearchMask = 0x17;  // read-only, hidden, system, directory

// What a listing saw of an entry, compared with what is opened later (on POSIX its device and
// inode); zero when not known.
struct EntryId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const EntryId&, const EntryId&) = default;
};

// The result of find_first when a stop request ended the listing (no error of the folder's).
inline constexpr int kSearchStopped = -1;

// The one search record that find-first and find-next fill.
struct SearchRecord {
  std::uint8_t attribute = 0;   // kAttrDirectory set for folders
  std::int64_t size_bytes = 0;  // size from the directory entry; 0 for folders, links, devices
  std::string name;             // entry name, raw bytes as the system has them, any length
  EntryId id;                   // the entry as the listing saw it
  // The folder listed the entry, but its type and size could not be read (a damaged inode):
  // reported as a file of size 0 with the number of the failure (-13).
  std::int32_t damaged_error = 0;
};

// What hold_tree found at the start folder.
struct TreeStart {
  enum Kind {
    kHeld,              // opened, and held until release_tree
    kNotOpened,         // not to be opened: its listing will fail and say so
    kKernelFilesystem,  // on a kernel's own filesystem (proc, sysfs, ...): no medium to test
  };
  Kind kind = kNotOpened;
  std::string filesystem;  // the filesystem's type name ("proc") where known
};

class DiskService {
 public:
  virtual ~DiskService() = default;

  // The tree of a run: the start folder (a path ending in "/") is opened once and held, so that
  // both walks list and open everything below it relative to it, whatever its path names
  // meanwhile. Below it no link is followed in any part of a path, nothing outside it is opened,
  // and folders on another filesystem are not listed (unless the platform is told to cross).
  // A listing outside a held tree holds its folder as a tree of its own until walk_ended.
  virtual TreeStart hold_tree(const std::string& folder) = 0;
  // Lets go of the tree and of every descriptor held for it.
  virtual void release_tree() = 0;
  // A walk begins: the counting pass (false), which lists every folder and opens no file, or
  // the reading pass (true). A disk service over another one passes it on.
  virtual void walk_begins(bool reading_pass) { (void)reading_pass; }
  // A walk has ended: the folders below the tree's start folder are let go.
  virtual void walk_ended() = 0;

  // Starts a listing. `pattern` is a folder path ending in "/" followed by "*.*", which
  // matches every entry. Returns 0 and the first entry in the search record, or another value
  // when the folder cannot be listed. A listable folder always delivers "." and ".." first
  // (as folders), then its entries in the order the system lists them. An entry whose type and
  // size cannot be read comes as a damaged entry (SearchRecord::damaged_error). A new find_first
  // replaces the listing that was running. Symbolic links are reported as files of size 0 and
  // never followed; FIFOs, sockets and devices likewise as files of size 0.
  // `listed_as` is what the listing of the folder above gave for this folder (zero for the start
  // folder): a folder that is no longer that one is not listed.
  // kSearchStopped: a stop request (a stopping signal) ended the listing before its end; the
  // walk stops as after the abort key.
  virtual int find_first(const std::string& pattern, std::uint8_t attribute_mask,
                         const EntryId& listed_as) = 0;
  int find_first(const std::string& pattern, std::uint8_t attribute_mask) {
    return find_first(pattern, attribute_mask, EntryId{});
  }
  // The next entry of the running listing: 0 and the entry, or another value at its end.
  virtual int find_next() = 0;
  virtual const SearchRecord& search_record() const = 0;

  // True when `path` names an existing folder.
  virtual bool folder_exists(const std::string& path) = 0;
  // True when `path` names a regular file that can be run (a link is followed): only such a
  // file counts as the program's own executable. Where files carry no execute permission, any
  // path that is not a folder.
  virtual bool program_file(const std::string& path) { return !folder_exists(path); }

  // Opens `path` for reading. Any failure throws Failure{-2}; no memory throws Failure{-12}.
  virtual void open_read(const std::string& path) = 0;
  // Reads dest.size() bytes into dest, the next ones after the previous read. Returns the bytes
  // delivered: fewer only at the end of the file, which is no failure here; the read test
  // decides what a file that ends before its listed size means. A failed request throws
  // Failure{-13}. The system may write straight into dest: a page-aligned dest is copied into
  // fastest, and no bytes beyond dest are asked for. A file read whole ahead (see
  // read_ahead_whole) delivers its counts without filling dest.
  virtual std::int64_t read(std::span<std::byte> dest) = 0;
  // True when the open file was read whole ahead of the walk, from its first byte on, by a
  // reader of its own (one on another device than the walk's), so that read delivers the counts
  // at once and dest holds nothing of the file: `bytes` is how many were read, `digest` their
  // XXH3-128 in canonical byte order. False where read delivers the bytes into dest.
  virtual bool read_ahead_whole(std::array<std::uint8_t, 16>& digest, std::int64_t& bytes) const {
    (void)digest;
    (void)bytes;
    return false;
  }
  // Closes the open file; nothing happens when none is open.
  virtual void close() = 0;

  // The open file's size and times as the system has them now (nanoseconds since 1970), for the
  // checksum manifest. False where nothing is open or the system cannot say.
  struct OpenedFile {
    std::int64_t size_bytes = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
  };
  virtual bool opened_file(OpenedFile& file) const {
    (void)file;
    return false;
  }
  // Moves the open file's read position to `offset_bytes`, so that a re-test can read on past a
  // failure; false where the system cannot (the re-test then stops at the failure).
  virtual bool seek(std::int64_t offset_bytes) {
    (void)offset_bytes;
    return false;
  }
};

// ---------------------------------------------------------------------------------------------
// Clock.

// One clock tick, the unit of the _ticks counts: 65,536 / 1,193,180 s of the PC timer, about
// 1/18.2 s.
inline constexpr std::chrono::microseconds kClockTick{54925};

class ClockService {
 public:
  virtual ~ClockService() = default;
  // Milliseconds of a monotonic clock; only differences are used.
  virtual std::int64_t timer_ms() = 0;
  // The current local date as DD.MM.YYYY and time as HH:MM:SS.
  virtual std::string date_text() = 0;
  virtual std::string time_text() = 0;
};

// ---------------------------------------------------------------------------------------------
// Window: the program's one window (window number 1), client coordinates in pixels, origin top
// left, y downward. Drawing follows the rules of the canvas (canvas/canvas.h).

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colours the program draws with.
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kLightGrey{192, 192, 192};  // palette entry 7
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kCyan{0, 255, 255};

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowEvent {
  kNone,          // no event was pending
  kKeyPress,      // a key went down or a character was typed
  kCloseRequest,  // the user asked to close the window; it stays open
  kOther,         // mouse, repaint and the like
};

class WindowService {
 public:
  virtual ~WindowService() = default;

  // The progress window: title bar, system menu, minimize box; not resizable; visible.
  virtual void open_window(int left, int top, int outer_width, int outer_height) = 0;
  virtual bool window_open() const = 0;
  virtual void set_title(const std::string& title) = 0;  // at most 127 characters shown
  virtual void set_client_size(int width, int height) = 0;
  virtual Rect outer_rect() = 0;
  virtual void move_window(int left, int top) = 0;
  virtual void close_window() = 0;  // nothing when none is open

  virtual void clear_white() = 0;
  virtual void clear(int palette_entry) = 0;           // 0 to 15; 7 is RGB 192,192,192
  virtual void select_font() = 0;                      // the proportional system font
  virtual void set_transparent(bool transparent) = 0;  // text background mode
  virtual void set_colour(Rgb colour) = 0;
  virtual Rgb nearest_colour(Rgb colour) = 0;

  virtual void rectangle(int x1, int y1, int x2, int y2) = 0;         // corners inclusive
  virtual void filled_rectangle(int x1, int y1, int x2, int y2) = 0;  // corners inclusive
  virtual void line(int x1, int y1, int x2, int y2) = 0;  // start drawn, end point excluded
  virtual void line_to(int x, int y) = 0;                 // from the last point
  virtual void point(int x, int y) = 0;
  virtual void flood_fill(int x, int y, Rgb boundary) = 0;
  virtual void text_at(int x, int y, const std::string& text) = 0;
  // Writes at the text position; CR starts the next line, LF alone does nothing; wraps the part
  // after the last CR, scrolls by one line at the bottom. With no window open it first opens
  // the standard window (default position and size, resizable, scroll bars, white, last title).
  virtual void print_text(const std::string& text) = 0;

  virtual void flash_caption() = 0;  // nothing without a window
  // Takes one pending event of the window, or kNone at once when none is pending.
  virtual WindowEvent next_event() = 0;
};

// ---------------------------------------------------------------------------------------------
// Desk: dialogs, clipboard, tone, URL hand-over, desktop size.

inline constexpr int kMbOk = 0x00;
inline constexpr int kMbOkCancelQuestion = 0x21;
inline constexpr int kMbOkInformation = 0x40;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct Size {
  int width = 0, height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

class DeskService {
 public:
  virtual ~DeskService() = default;
  virtual Size desktop_size() = 0;
  // Text and caption are cut to their first 240 characters. Owner: the window while one is
  // open. Returns kIdOk or kIdCancel.
  virtual int message_box(const std::string& text, const std::string& caption, int flags) = 0;
  // A file-open dialog; returns the full path of the confirmed name (which need not exist), or
  // an empty text when the user cancels.
  virtual std::string file_open_dialog(const std::string& title, const std::string& filter,
                                       const std::string& preset_name,
                                       const std::string& start_folder) = 0;
  virtual void clipboard_clear() = 0;
  // Stores plain text; throws Failure{67} when the clipboard cannot be opened, Failure{-12}
  // when no memory is left.
  virtual void clipboard_set_text(const std::string& text) = 0;
  // A tone held until the 18.2-per-second tick count changed duration + 1 times; returns when it
  // has ended; below 20 Hz no tone and an immediate return.
  virtual void tone(int frequency_hz, int duration_ticks) = 0;
  // Every error-log entry as it is counted ("<number>. <text>", no line break), also one that the
  // full log no longer keeps: a front end that has no window to show it in (an unattended
  // terminal) passes it on at once, so that a run ended by force still leaves its list. The
  // others show the log when the run prints it and do nothing here.
  virtual void entry_logged(const std::string& entry) { (void)entry; }
  // Hands a URL to the program registered for its scheme; the result is not used.
  virtual void shell_execute(const std::string& url) = 0;
  // True once a stopping signal (Ctrl-C, SIGTERM, SIGHUP) has come, whether or not the window's
  // next_event has reported it yet: the run asks before the reading pass, where no graph step
  // takes it. A box or dialog that waits when one comes ends as if cancelled.
  virtual bool stop_signalled() { return false; }
};

// ---------------------------------------------------------------------------------------------
// Registry: the registration database.

inline constexpr std::int32_t kHkeyClassesRoot = 1;
inline constexpr std::int32_t kRegSz = 1;
inline constexpr std::int32_t kErrorSuccess = 0;

class RegistryService {
 public:
  virtual ~RegistryService() = default;
  // Creates or opens `key_path` below `parent_key`: 0 and a handle, or another value.
  virtual std::int32_t create_key(std::int32_t parent_key, const std::string& key_path,
                                  std::uint64_t& handle) = 0;
  // Sets the default value of the key (sub_key empty): 0 on success.
  virtual std::int32_t set_value(std::uint64_t handle, const std::string& sub_key,
                                 std::int32_t type, const std::string& value,
                                 std::int32_t length) = 0;
  virtual std::int32_t close_key(std::uint64_t handle) = 0;
};

// ---------------------------------------------------------------------------------------------

// The services one run uses; the front end and main supply them.
struct Services {
  DiskService& disk;
  ClockService& clock;
  WindowService& window;
  DeskService& desk;
  RegistryService& registry;
};

}  // namespace scanwerk
