// Merging our action into Thunar's uca.xml. The user's file is not rebuilt: libxml2 reads it as
// a stream of events (SAX) and checks that it is a well-formed XML document; the byte ranges of
// the root <actions>' <action> children and their unique ids are noted, and only our action's
// range is replaced (or our action inserted before </actions>). Everything else stays byte for
// byte as it was. The nesting is bounded: a file deeper than any uca.xml (kDepthLimit; libxml2's
// own bound is 256 levels) is refused, not followed down.
#include <dlfcn.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <vector>

#include "shell/folder_menu/desktop_integration.h"

namespace scanwerk {
namespace {

// Thunar's actions lie three levels deep; a deeper file is refused here, before libxml2's own
// bound of 256 levels.
constexpr int kDepthLimit = 100;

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

bool space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when the document declares no encoding or UTF-8: the ranges are byte ranges of the text
// as it stands, and our action is UTF-8.
bool utf8_declared(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return true;
  std::string_view declaration = text.substr(0, text.find("?>"));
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

// UTF-8 throughout, no control character other than tab, line feed and carriage return.
bool plain_document(std::string_view text) {
  std::string lines(text);
  for (char& c : lines) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return plain_utf8(lines);
}

// libxml2, loaded when a uca.xml is read rather than when the program starts: it brings the ICU
// libraries with it (some 30 MB of address space), which a test-read has no use for and which a
// run under a tight limit of address space (ulimit -v) could not even map.
class XmlLibrary {
 public:
  XmlLibrary() : handle_(dlopen("libxml2.so.2", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) return;
    loaded_ = take(init_parser, "xmlInitParser") &&
              take(create_memory_context, "xmlCreateMemoryParserCtxt") &&
              take(use_options, "xmlCtxtUseOptions") && take(parse_document, "xmlParseDocument") &&
              take(free_context, "xmlFreeParserCtxt") && take(stop_parser, "xmlStopParser") &&
              take(byte_consumed, "xmlByteConsumed");
  }
  ~XmlLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  XmlLibrary(const XmlLibrary&) = delete;
  XmlLibrary& operator=(const XmlLibrary&) = delete;
  bool loaded() const { return loaded_; }

  decltype(&xmlInitParser) init_parser = nullptr;
  decltype(&xmlCreateMemoryParserCtxt) create_memory_context = nullptr;
  decltype(&xmlCtxtUseOptions) use_options = nullptr;
  decltype(&xmlParseDocument) parse_document = nullptr;
  decltype(&xmlFreeParserCtxt) free_context = nullptr;
  decltype(&xmlStopParser) stop_parser = nullptr;
  decltype(&xmlByteConsumed) byte_consumed = nullptr;

 private:
  template <class Function>
  bool take(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    return function != nullptr;
  }

  void* handle_;
  bool loaded_ = false;
};

// Collects the ranges while libxml2 reads the document.
class Collector {
 public:
  Collector(std::string_view text, std::string& problem) : text_(text), problem_(problem) {}

  std::optional<ActionsDocument> scan() {
    if (!plain_document(text_)) return fail("kein UTF-8-Text");
    if (!utf8_declared(text_)) return fail("eine andere Kodierung als UTF-8");
    if (text_.size() > static_cast<std::size_t>(INT32_MAX)) return fail("zu groß");
    if (!xml_.loaded()) return fail("nicht lesbar: libxml2 (libxml2.so.2) fehlt");
    xml_.init_parser();
    xmlSAXHandler handler;
    std::memset(&handler, 0, sizeof handler);
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = &Collector::on_start;
    handler.endElementNs = &Collector::on_end;
    handler.characters = &Collector::on_text;
    handler.cdataBlock = &Collector::on_text;
    handler.reference = &Collector::on_reference;
    handler.entityDecl = &Collector::on_entity;
    handler.internalSubset = &Collector::on_document_type;
    handler.serror = &Collector::on_error;
    xmlParserCtxtPtr context =
        xml_.create_memory_context(text_.data(), static_cast<int>(text_.size()));
    if (context == nullptr) return fail("kein Speicher zum Lesen");
    xmlSAXHandlerPtr own_handler = context->sax;
    context->sax = &handler;
    context->userData = this;
    xml_.use_options(context, XML_PARSE_NONET);
    context->sax = &handler;  // xmlCtxtUseOptions may set the handler's fields; ours stay ours
    context_ = context;
    xml_.parse_document(context);
    const bool well_formed = context->wellFormed != 0;
    context->sax = own_handler;
    context->userData = context;
    xml_.free_context(context);
    context_ = nullptr;
    if (!problem_.empty()) return std::nullopt;
    if (!well_formed) return fail("kein wohlgeformtes XML");
    if (!root_seen_) return fail("kein Wurzelelement");
    return doc_;
  }

 private:
  static Collector& of(void* user) { return *static_cast<Collector*>(user); }

  std::nullopt_t fail(const std::string& what) {
    if (problem_.empty()) problem_ = what;
    if (context_ != nullptr) xml_.stop_parser(context_);
    return std::nullopt;
  }

  std::size_t position() const {
    const long consumed = xml_.byte_consumed(context_);
    return consumed < 0 ? 0 : std::min(static_cast<std::size_t>(consumed), text_.size());
  }

  // The parser stands at the ">" or "/>" of the start tag; a "<" cannot occur inside the tag
  // (not even in an attribute value), so the last one before is where the element starts.
  static void on_start(void* user, const xmlChar* local_name, const xmlChar* prefix,
                       const xmlChar* /*uri*/, int /*namespaces*/, const xmlChar** /*ns*/,
                       int /*attributes*/, int /*defaulted*/, const xmlChar** /*attribute*/) {
    Collector& self = of(user);
    const std::string_view name = reinterpret_cast<const char*>(local_name);
    const bool plain = prefix == nullptr;
    const std::size_t at = self.position();
    const std::size_t start = self.text_.rfind('<', at);
    if (++self.depth_ > kDepthLimit) {
      self.fail("mehr als " + std::to_string(kDepthLimit) + " Ebenen ineinander");
      return;
    }
    if (self.depth_ == 1) {
      if (!plain || name != "actions") {
        self.fail("ein anderes Wurzelelement als <actions>");
        return;
      }
      self.root_seen_ = true;
      self.doc_.root_start = start;
    } else if (self.depth_ == 2 && plain && name == "action") {
      self.doc_.actions.push_back(ActionRange{.start = start, .end = 0, .unique_id = {}});
      self.in_action_ = true;
    } else if (self.depth_ == 3 && self.in_action_ && plain && name == "unique-id") {
      self.in_unique_id_ = true;
      self.id_.clear();
    }
  }

  // The parser stands after the element's end.
  static void on_end(void* user, const xmlChar* /*local_name*/, const xmlChar* /*prefix*/,
                     const xmlChar* /*uri*/) {
    Collector& self = of(user);
    const std::size_t at = self.position();
    if (self.depth_ == 1) {
      self.doc_.root_end = at;
      // "</actions>" ends here unless the root was empty ("<actions/>").
      if (at >= 2 && self.text_.substr(at - 2, 2) != "/>") {
        self.doc_.root_close = self.text_.rfind("</", at);
      }
    } else if (self.depth_ == 2 && self.in_action_) {
      self.doc_.actions.back().end = at;
      self.in_action_ = false;
    } else if (self.depth_ == 3 && self.in_unique_id_) {
      self.doc_.actions.back().unique_id = self.id_;
      self.in_unique_id_ = false;
    }
    --self.depth_;
  }

  static void on_text(void* user, const xmlChar* text, int length) {
    Collector& self = of(user);
    if (self.in_unique_id_ && self.depth_ == 3) {
      self.id_.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
    }
  }

  // A reference to an entity no declaration gives (there may be one in an external document
  // type, which is never read): what it stands for is unknown.
  static void on_reference(void* user, const xmlChar* /*name*/) {
    of(user).fail("ein unbekannter Verweis (Entity)");
  }
  static void on_entity(void* user, const xmlChar* /*name*/, int /*type*/,
                        const xmlChar* /*public_id*/, const xmlChar* /*system_id*/,
                        xmlChar* /*content*/) {
    of(user).fail("eine Dokumenttypdeklaration mit eigenen Entities");
  }
  static void on_document_type(void* user, const xmlChar* /*name*/, const xmlChar* /*public_id*/,
                               const xmlChar* /*system_id*/) {
    Collector& self = of(user);
    // "<!DOCTYPE actions [" : declarations of its own, which could change what the text means.
    const std::size_t at = self.position();
    const std::size_t close = self.text_.find('>', at);
    const std::size_t subset = self.text_.find('[', at);
    if (subset < close) self.fail("eine Dokumenttypdeklaration mit eigenen Deklarationen");
  }

  static void on_error(void* user, xmlErrorPtr error) {
    Collector& self = of(user);
    if (error == nullptr || error->level < XML_ERR_ERROR || !self.problem_.empty()) return;
    // libxml2's own texts are English: the place and the error number say it in any language.
    self.problem_ = "kein wohlgeformtes XML in Zeile " + std::to_string(error->line) + ", Spalte " +
                    std::to_string(error->int2) + " (libxml2-Fehler " +
                    std::to_string(error->code) + ")";
  }

  std::string_view text_;
  std::string& problem_;
  xmlParserCtxtPtr context_ = nullptr;
  XmlLibrary xml_;
  int depth_ = 0;
  bool root_seen_ = false;
  bool in_action_ = false;
  bool in_unique_id_ = false;
  std::string id_;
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
  std::optional<ActionsDocument> doc = Collector(existing, problem).scan();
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
  if (doc->root_close > 0 && existing[doc->root_close - 1] != '\n') {
    insert.insert(insert.begin(), '\n');  // not insert(0, "\n"): GCC 12 warns falsely (-Wrestrict)
  }
  merged.insert(doc->root_close, insert);
  return merged;
}

std::optional<std::string> remove_thunar_actions(std::string_view existing,
                                                 std::string_view unique_id, int& removed,
                                                 std::string& problem) {
  removed = 0;
  problem.clear();
  std::optional<ActionsDocument> doc = Collector(existing, problem).scan();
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
