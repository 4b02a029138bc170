// Texts on their way to the terminal: escaping, cuts, lines, widths, base64.
#include "platform/terminal/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanwerk::terminal {
namespace {

// Tab and LF pass through; other control characters, and bytes that do not form valid UTF-8, come
// out byte by byte as \xHH with upper-case digits. Valid characters beyond ASCII stay as they are.
TEST(TerminalSafe, LeavesNothingThatSteersTheTerminal) {
  struct Row {
    const char* name;
    std::string raw;
    std::string shown;
  };
  // Two literals are split before "2J" because a hex escape takes every hex digit that follows, so
  // "\x9b2" would be read as one number. The NUL row passes its length, as a plain literal would
  // end at the NUL.
  const Row rows[] = {
      {"plain text and umlauts stay", "Prüfung äöüß €", "Prüfung äöüß €"},
      {"CR LF, lone CR and lone LF each give one LF", "a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"tab stays", "a\tb", "a\tb"},
      {"ESC of a colour sequence", "x\x1b[31mrot", "x\\x1B[31mrot"},
      {"OSC retitling the terminal", "\x1b]0;pwned\x07", "\\x1B]0;pwned\\x07"},
      {"backspace, bell and DEL", "a\bb\x07\x7f", "a\\x08b\\x07\\x7F"},
      // U+009B is the one-character CSI of 8-bit terminals.
      {"C1 control U+009B, both bytes",
       "a\xc2\x9b"
       "2J",
       "a\\xC2\\x9B2J"},
      {"U+00A0 just above the C1 range stays", "a\xc2\xa0z", "a\xc2\xa0z"},
      {"a lone 0x9B byte (not UTF-8)",
       "a\x9b"
       "2J",
       "a\\x9B2J"},
      {"overlong encoding of ESC", "\xc0\x9b", "\\xC0\\x9B"},
      {"surrogate half", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"sequence cut off at the end", "ok\xe2\x82", "ok\\xE2\\x82"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(terminal_safe(row.raw), row.shown);
  }
}

// A lone CR survives here, whereas terminal_safe turns it into LF.
TEST(LfLineEnds, TurnsOnlyCrLfIntoLf) {
  EXPECT_EQ(lf_line_ends("a\r\nb\r\n\r\n"), "a\nb\n\n");
  EXPECT_EQ(lf_line_ends("a\rb\nc"), "a\rb\nc");
}

TEST(CutText, NeverSplitsACharacter) {
  struct Row {
    const char* name;
    std::string text;
    // Counted in bytes. With 238 letters and a three-byte euro sign, two of its bytes would fit
    // into 240, but the cut falls back to 238. Stray continuation bytes belong to no character, so
    // there the cut stays at 240.
    std::size_t limit;
    std::string cut;
  };
  const std::string a240(240, 'a');
  const Row rows[] = {
      {"shorter than the limit", "abc", 240, "abc"},
      {"exactly the limit", a240, 240, a240},
      {"one byte over", a240 + "b", 240, a240},
      // "ä" is two bytes; the limit falls between them.
      {"umlaut across the limit", std::string(239, 'a') + "äz", 240, std::string(239, 'a')},
      {"umlaut ending at the limit", std::string(238, 'a') + "äz", 240,
       std::string(238, 'a') + "ä"},
      {"euro sign (three bytes) across the limit", std::string(238, 'a') + "€", 240,
       std::string(238, 'a')},
      {"invalid bytes are cut where the limit is", std::string(239, 'a') + "\x80\x80", 240,
       std::string(239, 'a') + "\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cut_text(row.text, row.limit), row.cut);
  }
}

TEST(SplitLines, TakesEveryKindOfBreak) {
  using Lines = std::vector<std::string>;
  // Empty text has no lines at all, not one empty line.
  EXPECT_EQ(split_lines(""), Lines{});
  // A break at the end closes the last line and opens no empty one after it.
  EXPECT_EQ(split_lines("a\r\nb\r\n"), (Lines{"a", "b"}));
  EXPECT_EQ(split_lines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_lines("a\rb\nc"), (Lines{"a", "b", "c"}));
}

TEST(Width, CountsCharactersNotBytes) {
  EXPECT_EQ(display_width("äöü"), 3u);
  // Each of these characters fills two columns.
  EXPECT_EQ(display_width("日本"), 4u);
  EXPECT_EQ(cut_to_width("äöüß", 2), "äö");
  // The "a" takes one column and the next character needs two, which makes three, so the result
  // stays one column short of the limit.
  EXPECT_EQ(cut_to_width("a日本", 2), "a");
  EXPECT_EQ(cut_to_width("▁▂▃", 5), "▁▂▃");
}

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
  // Bytes above 0x7F must count as unsigned: the bits of FF FE, padded with two zeros, split into
  // 63, 63 and 56, which are "/", "/" and "4".
  EXPECT_EQ(base64("\xff\xfe"), "//4=");
}

}  // namespace
}  // namespace scanwerk::terminal
