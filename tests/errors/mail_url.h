// The parts of a mailto: URL as a mail program reads them, for the tests of the report.
#pragma once

#include <cctype>
#include <string>

namespace scanwerk::testing {

// Decodes %HH escapes; anything else stays.
inline std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Mail {
  std::string address, subject, body;
  bool well_formed = false;
};

// Splits mailto:<address>?subject=<s>&body=<b>; well_formed tells whether the URL holds only
// unreserved characters and %HH escapes with upper-case digits in its two fields, and exactly
// one "?" and one "&".
inline Mail parse_mail(const std::string& url) {
  Mail mail;
  const std::string scheme = "mailto:";
  const std::size_t question = url.find('?');
  const std::size_t amp = url.find("&body=");
  if (url.rfind(scheme, 0) != 0 || question == std::string::npos || amp == std::string::npos) {
    return mail;
  }
  if (url.compare(question, 9, "?subject=") != 0) return mail;
  mail.address = url.substr(scheme.size(), question - scheme.size());
  const std::string subject = url.substr(question + 9, amp - question - 9);
  const std::string body = url.substr(amp + 6);
  mail.well_formed = url.find('?', question + 1) == std::string::npos &&
                     url.find('&', amp + 1) == std::string::npos;
  for (const std::string* field : {&subject, &body}) {
    for (std::size_t i = 0; i < field->size(); ++i) {
      const char c = (*field)[i];
      const bool unreserved = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                              c == '_' || c == '~';
      if (c == '%') {
        const std::string digits = "0123456789ABCDEF";
        const bool hex = i + 2 < field->size() &&
                         digits.find((*field)[i + 1]) != std::string::npos &&
                         digits.find((*field)[i + 2]) != std::string::npos;
        mail.well_formed = mail.well_formed && hex;
        i += 2;
      } else {
        mail.well_formed = mail.well_formed && unreserved;
      }
    }
  }
  mail.subject = percent_decode(subject);
  mail.body = percent_decode(body);
  return mail;
}

}  // namespace scanwerk::testing
