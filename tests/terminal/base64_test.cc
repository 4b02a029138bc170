// Base64 for the terminal's clipboard sequence.
#include "platform/terminal/base64.h"

#include <gtest/gtest.h>

#include <utility>

namespace scanwerk::terminal {
namespace {

TEST(Base64, MatchesTheStandardVectors) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> rows[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : rows) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64(plain), encoded);
  }
  // Both bytes have their top bit set, so sign extension of a char would show here: 16 bits split
  // into the values 63, 63 and 56, giving "//4" and one "=".
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace scanwerk::terminal
