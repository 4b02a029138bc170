/*
 * Turns a line-based text into a tree of folders, files and generated entries, each with the
 * faults it is to show, and answers lookups by path and questions about content. parse_description
 * feeds the text line by line to a Parser, which splits a line into words, undoes the escapes and
 * adds to the tree under the description's root. A bad line ends the parse with a
 * std::runtime_error that names its number, so no half-built tree is returned. Afterwards
 * Description::find resolves a path to an Entry, and fill_content computes the bytes of a file
 * from its FileShape instead of storing them.
 */
#include "faultfs/description.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <stdexcept>

namespace scanwerk::faultfs {

namespace {

// The longest name the kernel passes to a FUSE filesystem.
constexpr std::size_t kNameMaxBytes = 1024;

struct ErrnoName {
  const char* name;
  int number;
};
// One table serves both directions, errno_from_name and errno_name, so a new entry becomes usable
// in descriptions and printable at once. No number in it may be 0, because errno_from_name returns
// 0 for an unknown name.
constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},       {"EACCES", EACCES}, {"EMFILE", EMFILE},
    {"ENFILE", ENFILE}, {"ENOENT", ENOENT}, {"EPERM", EPERM},
    {"EBUSY", EBUSY},   {"ENOMEM", ENOMEM}, {"ENAMETOOLONG", ENAMETOOLONG},
};

[[noreturn]] void fail(int line, const std::string& what) {
  throw std::runtime_error("description line " + std::to_string(line) + ": " + what);
}

// Returns -1 for anything that is not a hex digit, so callers test for >= 0 before they combine
// two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a line at blanks and tabs; a "#" at the start of a word starts a comment.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    // A carriage return separates words too, so a line ending in CR LF leaves no stray CR on its
    // last word. Splitting comes before unescaping: a blank inside a name has to be written as
    // \x20.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (c == '#' && word.empty()) {
      break;
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::int64_t parse_number(const std::string& text, int line, const std::string& what) {
  // At most 18 digits always fit into 64 bits, so std::stoll cannot throw out of range. A sign is
  // refused as well, so the result is never negative.
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    fail(line, "not a number for " + what + ": '" + text + "'");
  }
  return std::stoll(text);
}

// A sum of terms such as 4G+12345.
std::int64_t parse_size(const std::string& text, int line) {
  if (text.empty()) fail(line, "empty size");
  std::int64_t total = 0;
  std::size_t start = 0;
  // With <= a trailing plus still gets its turn: "4G+" yields an empty last term, which
  // parse_number rejects. With < it would pass as 4G.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    std::string term = text.substr(start, plus == std::string::npos ? plus : plus - start);
    std::int64_t unit = 1;
    if (!term.empty()) {
      switch (term.back()) {
        case 'K':
          unit = std::int64_t{1} << 10;
          break;
        case 'M':
          unit = std::int64_t{1} << 20;
          break;
        case 'G':
          unit = std::int64_t{1} << 30;
          break;
        case 'T':
          unit = std::int64_t{1} << 40;
          break;
        default:
          break;
      }
      if (unit != 1) term.pop_back();
    }
    std::int64_t value = parse_number(term, line, "size");
    // The limit is divided by the unit before anything is multiplied, so the check itself cannot
    // overflow. For 4G+12345 the first term adds 4 * 2^30 = 4294967296 and the second brings the
    // total to 4294979641.
    if (value > (std::numeric_limits<std::int64_t>::max() - total) / unit) {
      fail(line, "size too large: " + text);
    }
    total += value * unit;
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return total;
}

int parse_errno(const std::string& text, int line) {
  int number = errno_from_name(text);
  if (number == 0) fail(line, "unknown error name '" + text + "'");
  return number;
}

std::vector<std::string> split_path(const std::string& path, int line) {
  std::vector<std::string> names;
  // An empty list of names stands for the root. Apart from this case a path has no slash at its
  // start or end, since that would give an empty name, which fails below.
  if (path == "." || path == "/") return names;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == "..") fail(line, "bad name in path: " + path);
    if (name.size() > kNameMaxBytes) {
      fail(line, "name longer than 1024 bytes (" + std::to_string(name.size()) + ")");
    }
    // The path arrives already unescaped, so a zero byte written as \x00 is caught here, and a
    // \x2F has already acted as a separator.
    if (name.find('\0') != std::string::npos) fail(line, "zero byte in a name");
    names.push_back(name);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return names;
}

// Builds the tree of one Description, one line at a time. next_entry must be called before each
// line, as it clears what the previous line's attributes left behind. Nodes are owned by their
// parent's children, while by_name and declared_ hold plain pointers to them, so a node must stay
// in place once added.
class Parser {
 public:
  explicit Parser(Description& d) : d_(d) {}

  void line(int number, const std::string& text) {
    line_ = number;
    std::vector<std::string> words = words_of(text);
    if (words.empty()) return;
    if (words.size() < 2) fail(line_, "entry without a path");
    const std::string& kind = words[0];
    std::vector<std::string> names = split_path(unescape_here(words[1]), line_);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (std::size_t i = 2; i < words.size(); ++i) {
      std::size_t eq = words[i].find('=');
      // The word is split at its first equals sign, so a value may hold further ones or be empty,
      // but the key may not be empty.
      if (eq == std::string::npos || eq == 0) fail(line_, "not key=value: " + words[i]);
      attributes.emplace_back(words[i].substr(0, eq), words[i].substr(eq + 1));
    }
    if (kind == "dir") {
      Node* folder = make_folder(names, true);
      for (const auto& [key, value] : attributes) {
        if (key == "opendir") {
          folder->opendir_errno = parse_errno(value, line_);
        } else if (key == "readdir") {
          folder->readdir_errno = parse_errno(value, line_);
        } else {
          fail(line_, "unknown folder attribute '" + key + "'");
        }
      }
    } else if (kind == "file") {
      // This check also protects the next line, where names.end() - 1 needs at least one name.
      if (names.empty()) fail(line_, "the root is a folder");
      std::vector<std::string> parent_names(names.begin(), names.end() - 1);
      Node* parent = make_folder(parent_names, false);
      // A folder of the same name counts as well, including one that was made implicitly as the
      // parent of an earlier path.
      if (parent->child(names.back()) != nullptr) fail(line_, "defined twice: " + words[1]);
      auto node = std::make_unique<Node>();
      node->name = names.back();
      for (const auto& [key, value] : attributes) {
        // file_attribute returns false just for a key it does not know; a known key with a bad
        // value throws from inside it with its own message.
        if (!file_attribute(node->file, key, value)) {
          fail(line_, "unknown file attribute '" + key + "'");
        }
      }
      check_generated_clash(*parent, node->name);
      // The plain pointer has to be taken before the move in the next line, which leaves node
      // empty.
      parent->by_name[node->name] = node.get();
      parent->children.push_back(std::move(node));
    } else if (kind == "gen") {
      Node* folder = make_folder(names, false);
      Generator g;
      bool counted = false;
      for (const auto& [key, value] : attributes) {
        if (key == "count" && value == "endless") {
          // An endless generator is one with the largest possible count, so code that compares an
          // index with count needs no special case.
          g.count = std::numeric_limits<std::int64_t>::max();
          g.endless = true;
          counted = true;
        } else if (key == "count") {
          g.count = parse_number(value, line_, "count");
          counted = true;
        } else if (key == "prefix") {
          g.prefix = unescape_here(value);
        } else if (key == "suffix") {
          g.suffix = unescape_here(value);
        } else if (key == "width") {
          g.width = static_cast<int>(parse_number(value, line_, "width"));
        } else if (key == "kind") {
          if (value != "file" && value != "dir") fail(line_, "kind is file or dir");
          g.folders = value == "dir";
        } else if (key == "opendir") {
          g.opendir_errno = parse_errno(value, line_);
        } else if (key == "readdir") {
          g.readdir_errno = parse_errno(value, line_);
        } else if (!file_attribute(g.file, key, value)) {
          fail(line_, "unknown generator attribute '" + key + "'");
        }
      }
      if (!counted) fail(line_, "gen needs count=");
      if (!g.folders && (g.opendir_errno != 0 || g.readdir_errno != 0)) {
        fail(line_, "opendir= and readdir= are for kind=dir");
      }
      // The highest index has the most digits, so checking its name covers the whole series. A
      // count of 0 is allowed and is measured by the name of index 0.
      std::string longest = g.name(g.count > 0 ? g.count - 1 : 0);
      if (longest.size() > kNameMaxBytes) fail(line_, "generated names longer than 1024 bytes");
      if ((g.prefix + g.suffix).find('/') != std::string::npos ||
          (g.prefix + g.suffix).find('\0') != std::string::npos) {
        fail(line_, "generated names may not hold '/' or a zero byte");
      }
      // Clashes are looked for from both sides: here against names defined earlier, and in
      // check_generated_clash when a later line adds a name to a folder that already has
      // generators. The order of the lines therefore does not matter.
      for (const auto& [name, child] : folder->by_name) {
        if (g.index_of(name)) fail(line_, "generated name clashes with " + name);
      }
      folder->generators.push_back(std::move(g));
    } else {
      fail(line_, "unknown entry '" + kind + "' (dir, file or gen)");
    }
  }

 private:
  // unescape knows no line numbers, so its error is thrown again through fail, which adds the
  // current one.
  std::string unescape_here(const std::string& word) {
    try {
      return unescape(word);
    } catch (const std::runtime_error& e) {
      fail(line_, e.what());
    }
  }

  void check_generated_clash(const Node& folder, const std::string& name) {
    for (const Generator& g : folder.generators) {
      if (g.index_of(name)) fail(line_, "name clashes with generated entries: " + name);
    }
  }

  // The folder at `names`, made with its parents when missing. `explicit_dir` marks a dir
  // line, which may name each folder once.
  Node* make_folder(const std::vector<std::string>& names, bool explicit_dir) {
    Node* at = d_.root.get();
    for (const std::string& name : names) {
      Node* next = at->child(name);
      if (next == nullptr) {
        check_generated_clash(*at, name);
        auto node = std::make_unique<Node>();
        node->name = name;
        node->folder = true;
        next = node.get();
        at->by_name[name] = next;
        at->children.push_back(std::move(node));
      } else if (!next->folder) {
        fail(line_, "'" + escape(name) + "' is a file, not a folder");
      }
      at = next;
    }
    // Folders made on the way to a file or gen line are not recorded here, so a later dir line may
    // still give them their opendir= or readdir= error.
    if (explicit_dir) {
      if (declared_.count(at) != 0) fail(line_, "folder described twice");
      declared_.insert(at);
    }
    return at;
  }

  bool file_attribute(FileShape& shape, const std::string& key, const std::string& value) {
    if (key == "size") {
      shape.sizes = {parse_size(value, line_)};
      sized_ = true;
    } else if (key == "sizes") {
      shape.sizes.clear();
      std::size_t start = 0;
      while (true) {
        std::size_t comma = value.find(',', start);
        shape.sizes.push_back(parse_size(
            value.substr(start, comma == std::string::npos ? comma : comma - start), line_));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      sized_ = true;
    } else if (key == "deliver") {
      shape.deliver = parse_size(value, line_);
    } else if (key == "fill") {
      if (value == "zero") {
        shape.fill = Fill::kZero;
      } else if (value == "offset") {
        shape.fill = Fill::kOffset;
      } else if (value.rfind("byte:", 0) == 0 && value.size() == 7 && hex_digit(value[5]) >= 0 &&
                 hex_digit(value[6]) >= 0) {
        shape.fill = Fill::kByte;
        shape.fill_byte = static_cast<std::uint8_t>(hex_digit(value[5]) * 16 + hex_digit(value[6]));
      } else {
        fail(line_, "fill is zero, offset or byte:HH");
      }
    } else if (key == "content") {
      shape.fill = Fill::kContent;
      shape.content = unescape_here(value);
      // A given size wins over the length of the content whichever comes first: if it came earlier
      // sized_ is set, if it comes later it overwrites this one.
      if (!sized_) shape.sizes = {static_cast<std::int64_t>(shape.content.size())};
    } else if (key == "eio") {
      std::size_t dash = value.find('-');
      if (dash == std::string::npos) fail(line_, "eio is A-B");
      ByteRange r{parse_size(value.substr(0, dash), line_),
                  parse_size(value.substr(dash + 1), line_)};
      // The end is exclusive: 300000-300001 covers the single byte at 300000, and equal bounds
      // would cover none. Repeated eio= attributes add up.
      if (r.end <= r.begin) fail(line_, "eio range is empty: " + value);
      shape.eio.push_back(r);
    } else if (key == "open") {
      shape.open_errno = parse_errno(value, line_);
    } else if (key == "stat") {
      shape.stat_errno = parse_errno(value, line_);
    } else if (key == "delay_ms") {
      shape.delay_ms = static_cast<int>(parse_number(value, line_, "delay_ms"));
    } else {
      return false;
    }
    return true;
  }

  Description& d_;
  int line_ = 0;
  bool sized_ = false;
  std::set<const Node*> declared_;

 public:
  void next_entry() { sized_ = false; }
};

}  // namespace

// The first listing sees the first size, and once the list is used up the last size stays. With
// sizes 1000,5000 a count of 0 or 1 gives 1000, and 2 or more gives 5000. The list must not be
// empty, or the upper bound would be -1.
std::int64_t FileShape::size_after(std::int64_t listings) const {
  std::int64_t i =
      std::clamp<std::int64_t>(listings - 1, 0, static_cast<std::int64_t>(sizes.size()) - 1);
  return sizes[static_cast<std::size_t>(i)];
}

std::string Generator::name(std::int64_t index) const {
  std::string digits = std::to_string(index);
  // Width is a minimum: with width 4, index 7 becomes 0007, while 12345 keeps its five digits.
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return prefix + digits + suffix;
}

// The inverse of name, worked out by arithmetic so that a huge or endless series needs no stored
// names.
std::optional<std::int64_t> Generator::index_of(const std::string& entry_name) const {
  if (entry_name.size() <= prefix.size() + suffix.size()) return std::nullopt;
  if (entry_name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  if (entry_name.compare(entry_name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return std::nullopt;
  }
  std::string digits =
      entry_name.substr(prefix.size(), entry_name.size() - prefix.size() - suffix.size());
  if (digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t index = std::stoll(digits);
  // Building the name again rejects digits with the wrong padding: with prefix f and width 4, "f7"
  // parses to 7, but name(7) is "f0007".
  if (index >= count || name(index) != entry_name) return std::nullopt;
  return index;
}

Node* Node::child(const std::string& child_name) const {
  auto it = by_name.find(child_name);
  return it == by_name.end() ? nullptr : it->second;
}

const FileShape* Entry::file() const {
  if (folder()) return nullptr;
  // find sets exactly one of node and generator on the entries it returns, so the other pointer is
  // the valid one when node is null.
  return node != nullptr ? &node->file : &generator->file;
}

// Walks down from the root, skipping repeated slashes; an empty path or "/" gives the root itself.
// The result points into this description, which must outlive it.
std::optional<Entry> Description::find(const std::string& path) const {
  Entry e;
  e.node = root.get();
  std::size_t start = 0;
  while (start < path.size()) {
    if (path[start] == '/') {
      ++start;
      continue;
    }
    std::size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    start = slash == std::string::npos ? path.size() : slash;
    // A generated entry has no node of its own, so nothing can be found below it, even if it is a
    // folder.
    if (e.node == nullptr || !e.node->folder) return std::nullopt;  // below a file or generated
    Node* parent = e.node;
    if (Node* child = parent->child(name)) {
      e = Entry{child, nullptr, parent};
      continue;
    }
    const Generator* found = nullptr;
    for (const Generator& g : parent->generators) {
      if (g.index_of(name)) {
        found = &g;
        break;
      }
    }
    if (found == nullptr) return std::nullopt;
    e = Entry{nullptr, found, parent};
  }
  return e;
}

Description parse_description(const std::string& text) {
  Description d;
  d.root = std::make_unique<Node>();
  d.root->folder = true;
  Parser parser(d);
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    parser.next_entry();
    // Blank and comment lines are counted too, so the number in an error matches the line in the
    // text.
    parser.line(++number, line);
  }
  return d;
}

std::string unescape(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '\\') {
      out += word[i];
      continue;
    }
    if (i + 1 < word.size() && word[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < word.size() && word[i + 1] == 'x' && hex_digit(word[i + 2]) >= 0 &&
               hex_digit(word[i + 3]) >= 0) {
      out += static_cast<char>(hex_digit(word[i + 2]) * 16 + hex_digit(word[i + 3]));
      i += 3;
    } else {
      throw std::runtime_error("broken escape in '" + word + "' (\\xHH or \\\\)");
    }
  }
  return out;
}

std::string escape(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and the shift
    // below would index outside kHex.
    auto b = static_cast<unsigned char>(c);
    // A blank falls outside the plain range and becomes \x20, and a backslash becomes \x5C, so
    // unescape gives back the same bytes.
    if (b > 0x20 && b < 0x7f && b != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

std::uint8_t offset_pattern(std::int64_t offset) {
  // Period 251 (prime, so no block size lines up with it), shifted every 64 KiB, so that bytes
  // delivered from a wrong offset show.
  return static_cast<std::uint8_t>(offset % 251 + (offset >> 16));
}

// Writes exactly length bytes to dest, which must have room for them. Sizes, deliver and eio
// ranges are not looked at here; they are the caller's concern.
void fill_content(const FileShape& shape, std::int64_t offset, std::size_t length, char* dest) {
  switch (shape.fill) {
    case Fill::kZero:
      std::memset(dest, 0, length);
      break;
    case Fill::kByte:
      std::memset(dest, shape.fill_byte, length);
      break;
    case Fill::kContent:
      for (std::size_t i = 0; i < length; ++i) {
        std::int64_t at = offset + static_cast<std::int64_t>(i);
        // Past the end of the content the bytes are zero, so a size larger than the content is
        // padded.
        dest[i] = at < static_cast<std::int64_t>(shape.content.size())
                      ? shape.content[static_cast<std::size_t>(at)]
                      : '\0';
      }
      break;
    case Fill::kOffset: {
      // Must give the same bytes as offset_pattern. The remainder is counted along instead of
      // divided for each byte: from offset 250 the bytes are 250 and then 0, as 251 % 251 is 0.
      std::int64_t mod = offset % 251;
      std::int64_t at = offset;
      for (std::size_t i = 0; i < length; ++i, ++at) {
        dest[i] = static_cast<char>(static_cast<std::uint8_t>(mod + (at >> 16)));
        if (++mod == 251) mod = 0;
      }
      break;
    }
  }
}

int errno_from_name(const std::string& name) {
  for (const ErrnoName& e : kErrnoNames) {
    if (name == e.name) return e.number;
  }
  return 0;
}

std::string errno_name(int number) {
  for (const ErrnoName& e : kErrnoNames) {
    if (number == e.number) return e.name;
  }
  // A number that is not in the table still gets a readable form, such as E999 for 999.
  return "E" + std::to_string(number);
}

}  // namespace scanwerk::faultfs
