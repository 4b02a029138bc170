#include "numbers/number_text.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "state/proc.h"
#include "support/scripted.h"
#if !defined(_WIN32)
#include "support/german_locale.h"
#endif

namespace scanwerk {
namespace {

struct NumberRow {
  double value;
  const char* text;
};

// The texts in the C locale and with the process's C locale German, as a desktop library sets
// it from LANG at start-up (decimal comma, "." between thousands): the same digits either way.
class InLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string name = GetParam();
    if (name != "C") {
#if defined(_WIN32)
      GTEST_SKIP() << "the German locale is built for the POSIX tests";
#else
      const testing::GermanLocale german = testing::german_locale();
      if (!german.ok) GTEST_SKIP() << german.why;
#endif
    }
    ASSERT_NE(::setlocale(LC_ALL, name.c_str()), nullptr) << name;
    // The locale does what a German desktop's does to the C library's own conversions.
    if (name != "C") {
      ASSERT_STREQ(::localeconv()->decimal_point, ",");
    }
  }
  void TearDown() override {
    ::setlocale(LC_ALL, "C");
  }

  testing::ScriptedFrontend frontend;
  RunState state{frontend.services()};
};

INSTANTIATE_TEST_SUITE_P(Locales, InLocale, ::testing::Values("C", "de_DE.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "C" ? "C" : "German";
                         });

TEST_P(InLocale, DecimalTexts) {
  const NumberRow rows[] = {
      {0, "0"},
      {-0.0, "0"},  // no sign for zero
      {3, "3"},
      {-3, "-3"},
      {1234, "1234"},
      {120.56, "120.56"},
      {0.5, "0.5"},
      {0.05, "0.05"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012.5, "123456789012.5"},
      {0.00001, "0.00001"},
      {0.000001, "0.000001"},  // lowest exponent of the plain form
      {0.00000012, "1.2E-007"},
      {-0.00000012, "-1.2E-007"},
      {1e-7, "1.0E-007"},
      {1e12, "1.0E+012"},
      {1.5e12, "1.5E+012"},
      {-1.5e12, "-1.5E+012"},
      {999999999999.0, "999999999999"},  // the largest whole number of the plain form
      {999999999999.9999, "1.0E+012"},   // 16 digits round into a new digit
      {0.9999999999999999, "1"},         // carry through nines raises the exponent
      {1234567890123456.0, "1.23456789012346E+015"},
      {1e100, "1.0E+100"},
      {1e-100, "1.0E-100"},
      {1048576, "1048576"},
      // An exact 16-digit value ending in 5 rounds up (the C library would go to even).
      {1000000000000005.0, "1.00000000000001E+015"},
      {1000000000000004.0, "1.0E+015"},
      {1000000000000015.0, "1.00000000000002E+015"},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(number_text(row.value), row.text);
  }
}

// The sizes of the status line: value / unit rounded to two decimals, then written.
TEST_P(InLocale, SizeTextsOfTheStatusLine) {
  const struct {
    double bytes;
    double unit;
    const char* text;
  } rows[] = {
      {1, 1024, "0"},
      {5, 1024, "0"},
      {6, 1024, "0.01"},
      {123456, 1024, "120.56"},
      {1048575, 1024, "1024"},
      {1048576, 1048576, "1"},
      {3145728, 1048576, "3"},
      {1073741823, 1048576, "1024"},
      {1073741824, 1073741824, "1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(number_text(round_two_decimals(row.bytes / row.unit)), row.text);
  }
}

TEST(NumberText, RoundingHalvesGoToEven) {
  const struct {
    double value, whole, two_decimals;
  } rows[] = {
      {2.5, 2, 2.5}, {3.5, 4, 3.5},    {-2.5, -2, -2.5},   {0.125, 0, 0.12}, {0.135, 0, 0.14},
      {1.005, 1, 1}, {2.4999, 2, 2.5}, {-0.5, -0.0, -0.5}, {69.5, 70, 69.5}, {70.5, 70, 70.5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(round_whole(row.value), row.whole);
    EXPECT_DOUBLE_EQ(round_two_decimals(row.value), row.two_decimals);
  }
}

// The rates and positions the display derives from doubles: a medium's figures far beyond any
// real one, and a division by zero's NaN, must not turn into undefined conversions.
TEST(NumberText, ClampedInt64DropsTheFractionAndStaysInRange) {
  constexpr std::int64_t kBound = 9'200'000'000'000'000'000;
  const struct {
    double value;
    std::int64_t whole;
  } rows[] = {
      {2.9, 2},
      {-2.9, -2},
      {0.0, 0},
      {9.0e18, 9'000'000'000'000'000'000},
      {1e19, kBound},
      {-1e19, -kBound},
      {std::numeric_limits<double>::infinity(), kBound},
      {-std::numeric_limits<double>::infinity(), -kBound},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(clamped_int64(row.value), row.whole);
  }
}

TEST(NumberText, IntegerTexts) {
  const struct {
    std::int64_t value;
    const char* text;
  } rows[] = {
      {0, "0"},
      {7, "7"},
      {-5, "-5"},
      {32768, "32768"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(int_text(row.value), row.text);
  }
}

TEST_P(InLocale, PunktzahlGroupsDigitsByThree) {
  const NumberRow rows[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1.000"},
      {123456, "123.456"},  // no dot before the first digit
      {1234567, "1.234.567"},
      {4294967295.0, "4.294.967.295"},
      {-1234, "-1.234"},
      {-123, "-123"},
      {-123456, "-123.456"},
      {999999999999.0, "999.999.999.999"},
      // From 10^12 on every digit of the whole number is written out.
      {1e12, "1.000.000.000.000"},
      {5368709120.0, "5.368.709.120"},
      {1234567890123456.0, "1.234.567.890.123.456"},
      {9007199254740993.0, "9.007.199.254.740.992"},  // nearest double of 2^53 + 1
      {-1e15, "-1.000.000.000.000.000"},
      {1e20, "100.000.000.000.000.000.000"},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(punktzahl(state, row.value), row.text);
  }
}

TEST_P(InLocale, Sec2TimeDurationTexts) {
  const struct {
    std::int64_t seconds;
    const char* text;
  } rows[] = {
      {0, "00:00:00 h"},
      {5, "00:00:05 h"},
      {59, "00:00:59 h"},
      {60, "00:01:00 h"},
      {75, "00:01:15 h"},
      {3599, "00:59:59 h"},
      {3600, "01:00:00 h"},
      {3661, "01:01:01 h"},
      {86400, "24:00:00 h"},
      {359999, "99:59:59 h"},
      {360000, "100:00:00 h"},
      // A negative duration has one sign in front of the whole text.
      {-75, "-00:01:15 h"},
      {-1, "-00:00:01 h"},
      {-3661, "-01:01:01 h"},
      {std::numeric_limits<std::int64_t>::max(), "2562047788015215:30:07 h"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015215:30:08 h"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(sec_2_time(state, row.seconds), row.text);
  }
}

}  // namespace
}  // namespace scanwerk
