// The fault filesystem's description: a small text that names the folders and files of the tree
// and the faults each of them shows. One entry per line, blanks between the words, "#" starts a
// comment. Paths are relative to the root, "/" between the names, "." for the root itself.
// Inside a word "\xHH" stands for any byte and "\\" for a backslash, so names may hold blanks,
// newlines, escape sequences and bytes that are not UTF-8.
//
//   dir  PATH [opendir=ERR] [readdir=ERR]
//   file PATH [FILE-ATTRIBUTES]
//   gen  PATH count=N [prefix=TEXT] [suffix=TEXT] [width=N] [kind=file|dir] [FILE-ATTRIBUTES]
//        (generated folders are empty and take opendir= and readdir= instead)
//        count=endless: the folder lists these entries without end, one request of the system
//        after the other (a hostile medium), each line of the trace flushed at once
//
// FILE-ATTRIBUTES:
//   size=S          the size reported (st_size); default 0, or the length of content=
//   sizes=S,S,...   the size reported while the folder holding the file has been listed
//                   once, twice, ... (opendir calls); the last one holds from then on
//   deliver=S       bytes delivered before the end of the file, whatever the size says
//   fill=zero|offset|byte:HH   the content, computed from the offset (default offset)
//   content=TEXT    the content itself (fill and size follow from it unless given)
//   eio=A-B         read requests that touch bytes A to B-1 fail with EIO (may repeat)
//   open=ERR        open fails with this error
//   stat=ERR        the attributes (lstat) fail with this error
//   delay_ms=N      every read request waits N ms before it is answered
//
// S is a sum of terms joined by "+", each a decimal number with an optional binary unit K, M,
// G or T ("4G+12345"). ERR is an error name: EIO, EACCES, EMFILE, ENFILE, ENOENT, EPERM, EBUSY,
// ENOMEM, ENAMETOOLONG. `gen` makes a folder (created when missing) hold `count` generated
// entries named prefix + index (zero-padded to `width` digits) + suffix, all alike; they take
// no memory. Parent folders of every path are created as needed. Names are at most 1,024 bytes, as
// FUSE allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace scanwerk::faultfs {

enum class Fill { kZero, kOffset, kByte, kContent };

struct ByteRange {
  std::int64_t begin = 0;  // first byte
  std::int64_t end = 0;    // one past the last byte
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct FileShape {
  std::vector<std::int64_t> sizes{0};  // reported size per listing of the folder; last holds
  std::int64_t deliver = -1;           // -1: deliver as much as the size reports
  Fill fill = Fill::kOffset;
  std::uint8_t fill_byte = 0;
  std::string content;
  std::vector<ByteRange> eio;
  int open_errno = 0;
  int stat_errno = 0;
  int delay_ms = 0;

  // The size reported after the folder holding the file was listed `listings` times.
  std::int64_t size_after(std::int64_t listings) const;
};

struct Generator {
  std::string prefix;
  std::string suffix;
  int width = 0;
  std::int64_t count = 0;
  bool endless = false;  // count=endless: count is the largest number
  bool folders = false;
  FileShape file;         // generated files
  int opendir_errno = 0;  // generated folders
  int readdir_errno = 0;

  std::string name(std::int64_t index) const;
  // The index of a generated name, or nothing when the name is none of this generator's.
  std::optional<std::int64_t> index_of(const std::string& name) const;
};

struct Node {
  std::string name;
  bool folder = false;
  FileShape file;         // files only
  int opendir_errno = 0;  // folders only
  int readdir_errno = 0;
  std::vector<std::unique_ptr<Node>> children;  // in the order of the description
  std::map<std::string, Node*> by_name;
  std::vector<Generator> generators;
  // Opendir calls so far: the state of a mounted filesystem, not of the description.
  std::int64_t listings = 0;

  Node* child(const std::string& child_name) const;
};

// What a path names: an explicit node, or a generated entry of `parent`.
struct Entry {
  Node* node = nullptr;  // the explicit node, or null for a generated entry
  const Generator* generator = nullptr;
  Node* parent = nullptr;  // the folder that holds the entry (null for the root)

  bool folder() const { return node != nullptr ? node->folder : generator->folders; }
  // The file attributes; null for folders.
  const FileShape* file() const;
};

struct Description {
  std::unique_ptr<Node> root;
  // Resolves a path of the mounted tree ("/" for the root, "/a/b" below it).
  std::optional<Entry> find(const std::string& path) const;
};

// Parses a description; throws std::runtime_error naming the line on any fault in it.
Description parse_description(const std::string& text);

// One word of the description with its escapes resolved; throws std::runtime_error on a broken
// escape.
std::string unescape(const std::string& word);
// A text in the visible form of the trace: printable ASCII stays, every other byte (and blank,
// backslash) becomes \xHH.
std::string escape(const std::string& bytes);

// The byte at `offset` of the fill=offset pattern; tests compute the expected content with it.
std::uint8_t offset_pattern(std::int64_t offset);
// Writes `length` bytes of the file's content from `offset` into `dest`.
void fill_content(const FileShape& shape, std::int64_t offset, std::size_t length, char* dest);

// The error number for an error name ("EIO"), or 0 when the name is unknown.
int errno_from_name(const std::string& name);
std::string errno_name(int number);

}  // namespace scanwerk::faultfs
