// Character cuts of titles and message boxes, and the clipboard's line ends.
#include "platform/qt/desk_text.h"

#include <gtest/gtest.h>

#include <string>

namespace scanwerk {
namespace {

TEST(FirstCharactersTest, CutsWholeCharactersOnly) {
  struct Row {
    const char* what;
    std::string text;
    std::size_t characters;
    std::string cut;
  };
  const Row rows[] = {
      {"shorter than the limit", "abc", 5, "abc"},
      {"ASCII", "abcdef", 3, "abc"},
      {"limit 0", "abc", 0, ""},
      {"two-byte umlauts count once", "äöüß", 2, "äö"},
      {"three-byte euro sign", "a€b", 2, "a€"},
      {"four-byte character", "😀x", 1, "😀"},
      // A byte that starts no valid sequence is one character of its own, never glued to the
      // next one.
      {"stray continuation byte",
       "\x80"
       "ab",
       2,
       "\x80"
       "a"},
      {"lead byte without its continuation",
       "\xC3"
       "ab",
       2,
       "\xC3"
       "a"},
      {"sequence cut off at the end", "ab\xE2\x82", 3, "ab\xE2"},
      {"overlong form",
       "\xC0\xAF"
       "x",
       2, "\xC0\xAF"},
      {"CR LF count as two", "a\r\nb", 3, "a\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(first_characters(row.text, row.characters), row.cut);
  }
}

TEST(ToLfTest, MakesLinuxLineEnds) {
  struct Row {
    std::string text, lf;
  };
  const Row rows[] = {
      {"a\r\nb\r\n", "a\nb\n"}, {"a\nb", "a\nb"}, {"a\rb", "a\nb"},
      {"\r\n\r\n", "\n\n"},     {"a\r", "a\n"},   {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_lf(row.text), row.lf);
  }
}

}  // namespace
}  // namespace scanwerk
