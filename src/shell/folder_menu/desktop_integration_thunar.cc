// Merging our action into Thunar's uca.xml. The user's file is not rebuilt: it is checked to be
// a well-formed XML document with the root <actions>, the byte ranges of the root's <action>
// children and their unique ids are noted, and only our action's range is replaced (or our
// action inserted before </actions>). Everything else stays byte for byte as it was.
#include <cstdint>
#include <vector>

#include "shell/folder_menu/desktop_integration.h"
#include "text/escape.h"
#include "text/utf8.h"

namespace scanwerk {
namespace {

struct ActionRange {
  std::size_t start = 0;  // at "<action"
  std::size_t end = 0;    // after "</action>" or "/>"
  std::string unique_id;
};

struct ActionsDocument {
  std::size_t root_start = 0;  // at "<actions"
  std::size_t root_end = 0;    // after the root element
  std::size_t root_close = 0;  // at "</actions>"; 0 when the root is "<actions/>"
  std::vector<ActionRange> actions;
};

bool name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The character a reference names, as UTF-8; nothing for an unknown or invalid one.
std::optional<std::string> reference_text(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "amp") return "&";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::uint32_t code = 0;
  bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  for (char c : digits) {
    int digit = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  bool allowed = code == 0x9 || code == 0xa || code == 0xd || (code >= 0x20 && code <= 0xd7ff) ||
                 (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
  if (!allowed) return std::nullopt;
  std::string out;
  append_utf8(out, code);
  return out;
}

class Scanner {
 public:
  Scanner(std::string_view text, std::string& problem) : text_(text), problem_(problem) {}

  std::optional<ActionsDocument> scan() {
    if (!plain_document()) return fail("not UTF-8 text");
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (!misc(true)) return std::nullopt;
    if (pos_ >= text_.size() || text_[pos_] != '<') return fail("no root element");
    doc_.root_start = pos_;
    if (!element(0)) return std::nullopt;
    doc_.root_end = pos_;
    if (!misc(false)) return std::nullopt;
    if (pos_ != text_.size()) return fail("text after the root element");
    return doc_;
  }

 private:
  std::nullopt_t fail(const std::string& what) {
    if (problem_.empty()) problem_ = what + " (at byte " + std::to_string(pos_) + ")";
    return std::nullopt;
  }
  bool failed(const std::string& what) {
    fail(what);
    return false;
  }

  // UTF-8 throughout, no control character other than tab, line feed and carriage return.
  bool plain_document() const {
    for (char c : text_) {
      auto byte = static_cast<unsigned char>(c);
      if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7f) return false;
    }
    std::string lines(text_);
    for (char& c : lines) {
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return plain_utf8(lines);
  }

  bool at(std::string_view what) const { return text_.substr(pos_).starts_with(what); }
  void skip_space() {
    while (pos_ < text_.size() && space(text_[pos_])) ++pos_;
  }
  // Moves past the next `end`; false when there is none.
  bool past(std::string_view end) {
    std::size_t found = text_.find(end, pos_);
    if (found == std::string_view::npos) return false;
    pos_ = found + end.size();
    return true;
  }

  // Comments, processing instructions and blanks around the root; before it also the XML
  // declaration and a document type without an internal subset.
  bool misc(bool prolog) {
    for (;;) {
      skip_space();
      if (at("<?xml") && pos_ + 5 < text_.size() && space(text_[pos_ + 5])) {
        if (!prolog || pos_ != (text_.starts_with("\xEF\xBB\xBF") ? 3u : 0u)) {
          return failed("a misplaced XML declaration");
        }
        std::size_t start = pos_;
        if (!past("?>")) return failed("an unclosed XML declaration");
        std::string_view declaration = text_.substr(start, pos_ - start);
        if (!utf8_declared(declaration)) return failed("an encoding other than UTF-8");
      } else if (at("<?")) {
        if (!past("?>")) return failed("an unclosed processing instruction");
      } else if (at("<!--")) {
        pos_ += 4;
        if (!past("-->")) return failed("an unclosed comment");
      } else if (prolog && at("<!DOCTYPE")) {
        std::size_t close = text_.find('>', pos_);
        std::size_t subset = text_.find('[', pos_);
        if (close == std::string_view::npos) return failed("an unclosed document type");
        if (subset < close) return failed("a document type with declarations of its own");
        pos_ = close + 1;
      } else {
        return true;
      }
    }
  }

  // True when the declaration names no encoding or UTF-8.
  static bool utf8_declared(std::string_view declaration) {
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    at += 8;
    while (at < declaration.size() && space(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return false;
    ++at;
    while (at < declaration.size() && space(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) {
      return false;
    }
    std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos) return false;
    std::string value(declaration.substr(at + 1, close - at - 1));
    for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return value == "utf-8" || value == "utf8";
  }

  bool name(std::string_view& out) {
    std::size_t start = pos_;
    if (pos_ >= text_.size() || !name_start(static_cast<unsigned char>(text_[pos_]))) {
      return failed("a malformed name");
    }
    while (pos_ < text_.size() && name_char(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    out = text_.substr(start, pos_ - start);
    return true;
  }

  // Character data up to `end` (exclusive) with its references resolved into `out`.
  bool character_data(std::size_t end, std::string* out) {
    while (pos_ < end) {
      char c = text_[pos_];
      if (c == '<') return failed("a \"<\" in text");
      if (c != '&') {
        if (out) *out += c;
        ++pos_;
        continue;
      }
      std::size_t semicolon = text_.find(';', pos_);
      if (semicolon == std::string_view::npos || semicolon >= end) {
        return failed("an unclosed reference");
      }
      auto resolved = reference_text(text_.substr(pos_ + 1, semicolon - pos_ - 1));
      if (!resolved) return failed("an unknown reference");
      if (out) *out += *resolved;
      pos_ = semicolon + 1;
    }
    return true;
  }

  bool attributes(std::string_view element_name) {
    std::vector<std::string_view> seen;
    for (;;) {
      std::size_t before = pos_;
      skip_space();
      if (at("/>") || at(">")) return true;
      if (pos_ == before) return failed("attributes without blanks between them");
      std::string_view attribute;
      if (!name(attribute)) return false;
      for (std::string_view other : seen) {
        if (other == attribute)
          return failed("a repeated attribute in <" + std::string(element_name) + ">");
      }
      seen.push_back(attribute);
      skip_space();
      if (!at("=")) return failed("an attribute without a value");
      ++pos_;
      skip_space();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        return failed("an unquoted attribute value");
      }
      char quote = text_[pos_++];
      std::size_t close = text_.find(quote, pos_);
      if (close == std::string_view::npos) return failed("an unclosed attribute value");
      if (!character_data(close, nullptr)) return false;
      pos_ = close + 1;
    }
  }

  // One element at `depth` (0 for the root), from "<" to past its end.
  bool element(int depth) {
    std::size_t start = pos_;
    ++pos_;
    std::string_view element_name;
    if (!name(element_name)) return false;
    if (depth == 0 && element_name != "actions") return failed("a root other than <actions>");
    if (!attributes(element_name)) return false;
    bool is_action = depth == 1 && element_name == "action";
    if (is_action) doc_.actions.push_back(ActionRange{.start = start, .end = 0, .unique_id = {}});
    const std::size_t action_index = is_action ? doc_.actions.size() - 1 : 0;
    bool is_unique_id = depth == 2 && element_name == "unique-id";
    std::string id;
    if (at("/>")) {
      pos_ += 2;
    } else {
      ++pos_;  // ">"
      for (;;) {
        if (pos_ >= text_.size()) return failed("an unclosed <" + std::string(element_name) + ">");
        if (at("</")) {
          std::size_t close_start = pos_;
          pos_ += 2;
          std::string_view close_name;
          if (!name(close_name)) return false;
          skip_space();
          if (close_name != element_name || !at(">")) {
            return failed("</" + std::string(close_name) + "> does not close <" +
                          std::string(element_name) + ">");
          }
          ++pos_;
          if (depth == 0) doc_.root_close = close_start;
          break;
        }
        if (at("<!--")) {
          pos_ += 4;
          if (!past("-->")) return failed("an unclosed comment");
        } else if (at("<![CDATA[")) {
          std::size_t data = pos_ + 9;
          if (!past("]]>")) return failed("an unclosed CDATA section");
          if (is_unique_id) id.append(text_.substr(data, pos_ - 3 - data));
        } else if (at("<?")) {
          if (!past("?>")) return failed("an unclosed processing instruction");
        } else if (at("<!")) {
          return failed("a declaration inside an element");
        } else if (at("<")) {
          if (!element(depth + 1)) return false;
        } else {
          std::size_t next = text_.find('<', pos_);
          if (next == std::string_view::npos) next = text_.size();
          if (!character_data(next, is_unique_id ? &id : nullptr)) return false;
        }
      }
    }
    if (is_action) doc_.actions[action_index].end = pos_;
    if (is_unique_id && !doc_.actions.empty() && doc_.actions.back().end == 0) {
      doc_.actions.back().unique_id = id;
    }
    return true;
  }

  std::string_view text_;
  std::string& problem_;
  std::size_t pos_ = 0;
  ActionsDocument doc_;
};

}  // namespace

std::optional<std::string> merge_thunar_actions(std::string_view existing,
                                                std::string_view unique_id, std::string_view action,
                                                std::string& problem) {
  if (existing.empty()) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + std::string(action) +
           "\n</actions>\n";
  }
  problem.clear();
  std::optional<ActionsDocument> doc = Scanner(existing, problem).scan();
  if (!doc) return std::nullopt;

  std::vector<const ActionRange*> ours;
  for (const ActionRange& range : doc->actions) {
    if (range.unique_id == unique_id) ours.push_back(&range);
  }
  std::string merged(existing);
  if (!ours.empty()) {
    // The first of ours is replaced; further copies (a hand-made duplicate) go, back to front.
    for (std::size_t i = ours.size(); i-- > 1;) {
      merged.erase(ours[i]->start, ours[i]->end - ours[i]->start);
    }
    merged.replace(ours[0]->start, ours[0]->end - ours[0]->start, action);
    return merged;
  }
  if (doc->root_close == 0) {  // <actions/>
    merged.replace(doc->root_start, doc->root_end - doc->root_start,
                   "<actions>\n" + std::string(action) + "\n</actions>");
    return merged;
  }
  std::string insert(action);
  insert += '\n';
  if (doc->root_close > 0 && existing[doc->root_close - 1] != '\n') insert.insert(0, "\n");
  merged.insert(doc->root_close, insert);
  return merged;
}

std::optional<std::string> remove_thunar_actions(std::string_view existing,
                                                 std::string_view unique_id, int& removed,
                                                 std::string& problem) {
  removed = 0;
  problem.clear();
  std::optional<ActionsDocument> doc = Scanner(existing, problem).scan();
  if (!doc) return std::nullopt;
  std::string kept(existing);
  // Back to front, so the earlier ranges stay where they are; each with the blanks in front of
  // it on its line and the line end after it.
  for (std::size_t i = doc->actions.size(); i-- > 0;) {
    const ActionRange& range = doc->actions[i];
    if (range.unique_id != unique_id) continue;
    std::size_t start = range.start;
    while (start > 0 && (kept[start - 1] == ' ' || kept[start - 1] == '\t')) --start;
    std::size_t end = range.end;
    if (end < kept.size() && kept[end] == '\n') ++end;
    kept.erase(start, end - start);
    ++removed;
  }
  return kept;
}

}  // namespace scanwerk
