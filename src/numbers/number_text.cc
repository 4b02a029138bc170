#include "numbers/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "state/proc.h"

namespace scanwerk {

namespace {

constexpr int kSignificantDigits = 15;

// The first digits of |value| rounded to 15 significant digits, a 16th digit of 5 or more
// rounding up, with the exponent E of the form 0.d1d2... x 10^E. Trailing zeros are dropped.
struct Digits {
  char digits[kSignificantDigits + 1] = {};
  int count = 0;
  int exponent = 0;
};

// The texts are made with std::to_chars and read with std::from_chars, which know no locale:
// a process whose C locale writes decimal commas (a desktop library sets it from LANG) gets the
// same digits as any other.

// `value` in the form "d.ddd...e+XX" with `decimals` digits after the point, into `text`.
// Returns the length.
std::size_t e_form(char* text, std::size_t size, double value, int decimals) {
  const std::to_chars_result written =
      std::to_chars(text, text + size - 1, value, std::chars_format::scientific, decimals);
  *written.ptr = '\0';
  return static_cast<std::size_t>(written.ptr - text);
}

// Reads the digits and the exponent of a text in the form "d.ddd...e+XX"; `keep` digits.
Digits read_e_form(const char* text, int keep) {
  Digits out;
  for (int j = 0; out.count < keep; ++j) {
    if (text[j] == '.') continue;
    out.digits[out.count++] = text[j];
  }
  const char* e = std::strchr(text, 'e') + 1;
  if (*e == '+') ++e;
  int exponent = 0;
  std::from_chars(e, e + std::strlen(e), exponent);
  out.exponent = exponent + 1;
  return out;
}

Digits significant_digits(double magnitude) {
  // 14 decimals in the exponent form round the exact binary value correctly, which agrees with
  // the 16th-digit rule except on an exact tie (the exact value has 16 digits ending in 5), where
  // the rounding goes to the even neighbour. A tie shows as a 5 in the 16th place of the form
  // with 15 decimals; only then the exact expansion (at most 767 significant digits) decides.
  char text[32];
  e_form(text, sizeof text, magnitude, 15);
  Digits out;
  if (text[16] != '5') {
    e_form(text, sizeof text, magnitude, 14);
    out = read_e_form(text, kSignificantDigits);
  } else {
    char exact[800];
    e_form(exact, sizeof exact, magnitude, 780);
    out = read_e_form(exact, kSignificantDigits);
    if (exact[16] >= '5') {
      int i = kSignificantDigits - 1;
      for (; i >= 0 && out.digits[i] == '9'; --i) out.digits[i] = '0';
      if (i >= 0) {
        ++out.digits[i];
      } else {
        // 9.99...9 became 10.0...0: one digit more in front.
        out.digits[0] = '1';
        ++out.exponent;
      }
    }
  }
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  return out;
}

std::string pad_two(std::int64_t value) {
  std::string text = int_text(value);
  if (text.size() < 2) text.insert(0, 2 - text.size(), '0');
  return text;
}

// Whole numbers written out: "1234567" for 1,234,567; the sign in front.
std::string whole_digits(double value) {
  if (std::fabs(value) < 1e12) return number_text(std::trunc(value));
  char text[400];
  const std::to_chars_result written =
      std::to_chars(text, text + sizeof text, std::trunc(value), std::chars_format::fixed, 0);
  return std::string(text, written.ptr);
}

}  // namespace

std::string number_text(double value) {
  if (value == 0) return "0";
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";

  Digits d = significant_digits(std::fabs(value));
  std::string out;
  if (value < 0) out += '-';
  const int e = d.exponent;
  if (e >= -5 && e <= 12) {
    if (e > 0) {
      for (int i = 0; i < e; ++i) out += i < d.count ? d.digits[i] : '0';
      if (d.count > e) {
        out += '.';
        out.append(d.digits + e, d.count - e);
      }
    } else {
      out += "0.";
      out.append(-e, '0');
      out.append(d.digits, d.count);
    }
    return out;
  }
  out += d.digits[0];
  out += '.';
  if (d.count > 1) {
    out.append(d.digits + 1, d.count - 1);
  } else {
    out += '0';
  }
  out += 'E';
  const int shown = e - 1;
  out += shown < 0 ? '-' : '+';
  const std::string digits = int_text(shown < 0 ? -shown : shown);
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  out += digits;
  return out;
}

std::string int_text(std::int64_t value) {
  return std::to_string(value);
}

std::string punktzahl(RunState& state, double value) {
  ProcScope scope(state, Proc::punktzahl);
  const std::string digits = whole_digits(value);
  // The sign takes no part in the grouping.
  const std::size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
  const std::size_t n = digits.size() - first;
  std::string out;
  out.reserve(digits.size() + n / 3);
  if (first == 1) out += '-';
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += '.';
    out += digits[first + i];
  }
  return out;
}

std::string sec_2_time(RunState& state, std::int64_t seconds) {
  ProcScope scope(state, Proc::sec_2_time);
  // A negative duration gets one sign in front of the whole text.
  const bool negative = seconds < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
  const std::uint64_t hours = magnitude / 3600;
  const std::uint64_t rest = magnitude % 3600;
  std::string hours_text = std::to_string(hours);
  if (hours_text.size() < 2) hours_text.insert(0, 2 - hours_text.size(), '0');
  std::string out = negative ? "-" : "";
  out += hours_text;
  out += ':';
  out += pad_two(static_cast<std::int64_t>(rest / 60));
  out += ':';
  out += pad_two(static_cast<std::int64_t>(rest % 60));
  out += " h";
  return out;
}

std::int64_t clamped_int64(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9.2e18;
  return static_cast<std::int64_t>(std::clamp(value, -kLimit, kLimit));
}

double round_two_decimals(double value) {
  return std::nearbyint(value * 100) / 100;
}

double round_whole(double value) {
  return std::nearbyint(value);
}

}  // namespace scanwerk
