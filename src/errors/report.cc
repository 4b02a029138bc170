// The unexpected-error report and the mail to the maintainer.
#include "errors/report.h"

#include <string>
#include <string_view>
#include <utility>

#include "errors/error_log.h"
#include "numbers/number_text.h"
#include "text/escape.h"

namespace scanwerk {

// Works on the copy in part, so the failing part's name survives the reset of proc_index and the
// calls to err and punktzahl, which open procedure scopes of their own.
void unexpected_error_report(RunState& state, std::int32_t error_number, std::int16_t part) {
  state.run.failure_reported = true;
  state.services.disk.close();
  state.services.desk.tone(220, 9);

  ErrorState& errors = state.errors;
  // part counts from 1 in the procedure-name list, so 4 gives "testread". Zero, negative or too
  // large values give an empty name between the quotes.
  errors.failure_text = part > 0 ? procedure_name(part) : std::string();
  // The name has been looked up: no program part runs any more.
  state.proc_index = 0;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + a temporary string.
  std::string quoted = "'";
  quoted += err(state, error_number);
  quoted += "' in Programmteil '";
  quoted += errors.failure_text;
  quoted += "'";
  // Until here failure_text holds the bare name, which the lines above still read. With error 2 in
  // part 4 it becomes "'Überlauf' in Programmteil 'testread'".
  errors.failure_text = std::move(quoted);
  state.run.message_text = "Unerwarteter Programmfehler " + errors.failure_text + " passiert!" +
                           kCrLf + "Darf dazu eine EMail an den Programmierer vorbereitet werden?";
  // Any answer but OK ends here, and failure_text keeps the short sentence without folder, status
  // or file details.
  if (state.services.desk.message_box(state.run.message_text, "Scanwerk", kMbOkCancelQuestion) !=
      kIdOk) {
    return;
  }
  errors.failure_text += kCrLf + std::string("Verzeichnis: ") + state.run.start_path;
  errors.failure_text += kCrLf + state.display.status_text;
  errors.failure_text +=
      kCrLf + state.walk.current_file +
      ", Dateilänge: " + punktzahl(state, static_cast<double>(state.walk.file_size_bytes)) +
      ", noch zu lesen: " + punktzahl(state, static_cast<double>(state.read.bytes_left));
  mail_fehler(state, errors.failure_text);
}

void mail_fehler(RunState& state, const std::string& body) {
  const std::string subject = "Fehlermeldung in Scanwerk " + state.run.version_text;
  const std::string& address = state.run.maintainer_address;
  std::string url = "mailto:";
  // A refused address leaves "mailto:?subject=...", so subject and body still reach the desk,
  // without a recipient.
  if (maintainer_address_usable(address)) url += address_part(address);
  // Encoding turns "&" in the body into %26 and CR LF into %0D%0A, so only the literal "&body="
  // separates the fields.
  url += "?subject=" + percent_encode(subject) + "&body=" + percent_encode(body);
  state.services.desk.shell_execute(url);
}

std::string percent_encode(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    // Plain char may be signed. Unsigned, the UTF-8 bytes of "ä" are 0xC3 and 0xA4 and not
    // negative numbers.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                            byte == '_' || byte == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      append_hex(out, byte);
    }
  }
  return out;
}

std::string address_part(const std::string& address) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // What a URI cannot hold, and the delimiters RFC 6068 names for the address: "%", "/", "?",
  // "#", "[" and "]".
  static constexpr std::string_view kEncoded = "\"<>\\^`{|}%/?#[]";
  std::string out;
  out.reserve(address.size() * 3);
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // "%" is encoded too, so an address already holding "%41" comes out as "%2541" and is taken
    // literally.
    if (byte <= 0x20 || byte >= 0x7F || kEncoded.find(c) != std::string_view::npos) {
      out += '%';
      // High half first: "#" is 0x23 and becomes "%23".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

bool maintainer_address_usable(const std::string& address) {
  if (address.empty()) return false;
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // address_part passes "&" and "," through unchanged, so this check must come before it. Blanks
    // and bytes from 0x80 are accepted here and encoded there.
    if (byte < 0x20 || byte == 0x7F || c == '?' || c == '&' || c == ',') return false;
  }
  return true;
}

}  // namespace scanwerk
