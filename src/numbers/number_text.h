// Number and duration texts, and the rounding operations the display applies before converting.
// The conversions hold no state and cannot fail.
#pragma once

#include <cstdint>
#include <string>

#include "state/run_state.h"

namespace scanwerk {

// Decimal text of a double: 15 significant digits, plain form for exponents -5 to 12, else the
// exponent form ("1.2E-007"). No leading blank, no sign for zero.
std::string number_text(double value);
// Decimal text of an integer: "-" for a negative value, then the digits.
std::string int_text(std::int64_t value);
// Digits of a whole number grouped by three with "." ("1.234.567").
std::string punktzahl(RunState& state, double value);
// Seconds as "HH:MM:SS h"; hours grow beyond two digits. A negative count is written with one
// "-" in front of the whole duration.
std::string sec_2_time(RunState& state, std::int64_t seconds);

// A double as the 64-bit fields hold it: the fraction dropped toward zero, values beyond
// +-9.2e18 held at that bound (inside the 64-bit range), a value that is not a number gives 0.
std::int64_t clamped_int64(double value);

// value x 100 rounded to the nearest whole number, halves to even, divided by 100.
double round_two_decimals(double value);
// Nearest whole number, halves to even.
double round_whole(double value);

}  // namespace scanwerk
