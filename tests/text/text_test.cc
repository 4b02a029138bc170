// The text room: decoding, the visible form, line ends and cuts, each as one table.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/cut.h"
#include "text/escape.h"
#include "text/line_ends.h"
#include "text/utf8.h"

namespace scanwerk {
namespace {

TEST(Utf8, DecodesWellFormedSequencesOnly) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<std::int32_t> codes;  // -1: a byte that starts no sequence
  };
  const Row rows[] = {
      {"ASCII and NUL", std::string("a\0", 2), {'a', 0}},
      {"two, three and four bytes",
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
       {0xE4, 0x20AC, 0x1F600}},
      {"the largest code point", "\xF4\x8F\xBF\xBF", {0x10FFFF}},
      {"past U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
      {"stray continuation byte", "\x80z", {-1, 'z'}},
      {"lead byte without its continuation", "\xC3z", {-1, 'z'}},
      {"overlong two bytes (C0, C1 never start one)", "\xC0\xAF\xC1\xBF", {-1, -1, -1, -1}},
      {"overlong three bytes", "\xE0\x80\xAF", {-1, -1, -1}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", {-1, -1, -1, -1}},
      {"surrogate half", "\xED\xA0\x80", {-1, -1, -1}},
      {"just below the surrogates", "\xED\x9F\xBF", {0xD7FF}},
      {"sequence cut off at the end", "a\xE2\x82", {'a', -1, -1}},
      {"F5 and above start nothing", "\xF5\xFF", {-1, -1}},
      {"overlong NUL", "\xC0\x80", {-1, -1}},
      {"a Latin-1 byte before letters steps over one byte", "\xE4rg", {-1, 'r', 'g'}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::int32_t> codes;
    for (std::size_t i = 0; i < row.text.size();) codes.push_back(next_code_point(row.text, i));
    EXPECT_EQ(codes, row.codes);
  }
}

// Every code point the encoder writes decodes back to itself, in the fewest bytes.
TEST(Utf8, EncodesEveryCodePointSoThatItDecodesBack) {
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    if (code >= 0xD800 && code <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, code);
    const std::size_t shortest = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    std::uint32_t decoded = 0;
    ASSERT_EQ(utf8_sequence_at(bytes, 0, decoded), shortest) << code;
    ASSERT_EQ(bytes.size(), shortest) << code;
    ASSERT_EQ(decoded, code);
  }
}

TEST(VisibleText, ShowsEveryNameUnmistakably) {
  struct Row {
    const char* what;
    std::string raw;
    std::string shown;
  };
  const Row rows[] = {
      {"plain path", "plain/name.txt", "plain/name.txt"},
      {"umlauts, euro sign, emoji", "Grüße € \xF0\x9F\x98\x80", "Grüße € \xF0\x9F\x98\x80"},
      {"line feed", "a\nb", "a\\x0Ab"},
      {"CR LF", "a\r\nb", "a\\x0D\\x0Ab"},
      {"ESC of a colour sequence", "\x1B[31mred", "\\x1B[31mred"},
      {"tab", "tab\there", "tab\\x09here"},
      {"DEL", "del\x7F", "del\\x7F"},
      {"NUL", std::string("nul\0x", 5), "nul\\x00x"},
      {"a lone Latin-1 byte", "latin1 \xE4", "latin1 \\xE4"},
      {"two bytes that start nothing", "\xFF\xFE", "\\xFF\\xFE"},
      {"overlong '/'", "\xC0\xAF", "\\xC0\\xAF"},
      {"overlong, three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
      {"sequence cut off at the end", "cut \xE2\x82", "cut \\xE2\\x82"},
      {"cut-off sequence before a letter",
       "\xE2\x82"
       "A",
       "\\xE2\\x82A"},
      {"C1 control U+009B (the one-byte CSI)",
       "csi \xC2\x9B"
       "2J",
       "csi \\xC2\\x9B2J"},
      {"U+00A0 just above the C1 range stays", "a\xC2\xA0z", "a\xC2\xA0z"},
      {"both ends of the C1 range, U+0080 and U+009F", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
      {"U+007E just below DEL stays", "a~", "a~"},
      // The line and paragraph separators forge a report line for a Unicode-aware reader.
      {"line separator U+2028",
       "a\xE2\x80\xA8"
       "b",
       "a\\xE2\\x80\\xA8b"},
      {"paragraph separator U+2029",
       "a\xE2\x80\xA9"
       "b",
       "a\\xE2\\x80\\xA9b"},
      // The bidirectional controls reorder how a path is shown: "gpj.exe" shown as "exe.jpg".
      {"right-to-left override U+202E", "x\xE2\x80\xAEgpj.exe", "x\\xE2\\x80\\xAEgpj.exe"},
      {"marks U+200E, U+200F and U+061C", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C",
       "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},
      {"embeddings U+202A and U+202D", "\xE2\x80\xAA\xE2\x80\xAD",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAD"},
      {"isolates U+2066 and U+2069", "\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"neighbours of the escaped ranges stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      // A backslash before "x" or another backslash is doubled, so a name that holds the four
      // characters "\x0A" is not taken for one that holds a line feed. Any other backslash, a
      // separator of a Windows path among them, shows as it is.
      {"backslash", "back\\slash", "back\\slash"},
      {"a Windows path", "C:\\Daten\\", "C:\\Daten\\"},
      {"a literal \\x0A", "a\\x0Ab", "a\\\\x0Ab"},
      {"a literal \\x before no digits", "\\xyz", "\\\\xyz"},
      {"two backslashes", "a\\\\b", "a\\\\\\b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(visible_text(row.raw), row.shown);
  }
}

// Reads the visible form back: "\\" is a backslash, "\xHH" a byte, any other backslash itself;
// nullopt for anything the visible form never holds.
std::optional<std::string> read_back(const std::string& shown) {
  std::string raw;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      raw += shown[i];
    } else if (i + 1 < shown.size() && shown[i + 1] == '\\') {
      raw += '\\';
      ++i;
    } else if (i + 3 < shown.size() && shown[i + 1] == 'x' && hex_value(shown[i + 2]) >= 0 &&
               hex_value(shown[i + 3]) >= 0) {
      raw += static_cast<char>(hex_value(shown[i + 2]) * 16 + hex_value(shown[i + 3]));
      i += 3;
    } else if (i + 1 < shown.size() && shown[i + 1] == 'x') {
      return std::nullopt;  // "\x" starts an escape and nothing else
    } else {
      raw += '\\';  // a backslash that starts no escape stands for itself
    }
  }
  return raw;
}

// The characters that act instead of showing, written out from the contract in escape.h and not
// taken from the predicate under test, so that a range cut short there shows here.
bool acts_by_the_contract(std::uint32_t code) {
  struct Range {
    std::uint32_t first, last;
  };
  static constexpr Range kActing[] = {
      {0x00, 0x1F},     {0x7F, 0x7F},     {0x80, 0x9F},     {0x061C, 0x061C},
      {0x200E, 0x200F}, {0x2028, 0x2029}, {0x202A, 0x202E}, {0x2066, 0x2069},
  };
  for (const Range& range : kActing) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

// Every name of one or two bytes, and three-byte names around the escaped characters: the shown
// text holds nothing that acts, and it reads back as exactly the name (so two names never look
// alike). The predicate itself agrees with the contract on every code point.
TEST(VisibleText, ReadsBackAsTheNameAndHoldsNothingThatActs) {
  std::vector<std::string> names;
  for (int a = 0; a < 256; ++a) {
    names.push_back(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) names.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  for (int c = 0x80; c < 0xC0; ++c) {
    names.push_back({'\xE2', '\x80', static_cast<char>(c)});
    names.push_back({'\xE2', '\x81', static_cast<char>(c)});
  }
  for (const std::string& name : names) {
    const std::string shown = visible_text(name);
    ASSERT_EQ(read_back(shown), name) << shown;
    for (std::size_t i = 0; i < shown.size();) {
      const std::int32_t code = next_code_point(shown, i);
      ASSERT_GE(code, 0) << shown;
      ASSERT_FALSE(acts_by_the_contract(static_cast<std::uint32_t>(code))) << shown;
    }
  }
  for (std::uint32_t code = 0; code <= 0x10FFFF; ++code) {
    ASSERT_EQ(acts_instead_of_showing(code), acts_by_the_contract(code)) << code;
  }
}

TEST(VisibleLines, LeavesNothingThatSteersTheTerminal) {
  struct Row {
    const char* what;
    std::string raw;
    std::string shown;
  };
  const Row rows[] = {
      {"plain text and umlauts stay", "Prüfung äöüß €", "Prüfung äöüß €"},
      {"CR LF, lone CR and lone LF each give one LF", "a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"tab stays", "a\tb", "a\tb"},
      {"a backslash stays: the names are escaped already", "a\\x0Ab \\\\", "a\\x0Ab \\\\"},
      {"ESC of a colour sequence", "x\x1b[31mrot", "x\\x1B[31mrot"},
      {"OSC retitling the terminal", "\x1b]0;pwned\x07", "\\x1B]0;pwned\\x07"},
      {"backspace, bell and DEL", "a\bb\x07\x7f", "a\\x08b\\x07\\x7F"},
      {"C1 control U+009B, both bytes",
       "a\xc2\x9b"
       "2J",
       "a\\xC2\\x9B2J"},
      {"a lone 0x9B byte (not UTF-8)",
       "a\x9b"
       "2J",
       "a\\x9B2J"},
      {"C1 controls U+0080 and U+009F (PAD and APC)", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"overlong encoding of ESC", "\xc0\x9b", "\\xC0\\x9B"},
      {"sequence cut off at the end", "ok\xe2\x82", "ok\\xE2\\x82"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"line separator and right-to-left override",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xAE",
       "a\\xE2\\x80\\xA8b\\xE2\\x80\\xAE"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(visible_lines(row.raw), row.shown);
  }
}

TEST(LineEnds, ConvertEveryKindOfBreak) {
  struct Row {
    std::string text, lf, crlf, without_lf;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"", "", "", "", {}},
      {"a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n", "a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", "a\n\nb", "a\r\n\r\nb", "a\r\rb", {"a", "", "b"}},
      {"a\rb\nc", "a\nb\nc", "a\r\nb\r\nc", "a\rbc", {"a", "b", "c"}},
      {"\n\r", "\n\n", "\r\n\r\n", "\r", {"", ""}},
      {"a\r", "a\n", "a\r\n", "a\r", {"a"}},
      {"no break", "no break", "no break", "no break", {"no break"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_lf(row.text), row.lf);
    EXPECT_EQ(to_crlf(row.text), row.crlf);
    EXPECT_EQ(without_lf(row.text), row.without_lf);
    EXPECT_EQ(split_lines(row.text), row.lines);
  }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FirstCharacters, CutsWholeCharactersOnly) {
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
      // 240 umlauts are 480 bytes: a box cut by bytes would show only half of them.
      // 250 umlauts are 500 bytes: a box cut at 240 bytes would show only 120 of them.
      {"umlauts of a message box", repeated("ä", 250), kMessageBoxCharacters, repeated("ä", 240)},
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

// Cuts of a name's visible form, made on the raw name: never inside a character, never inside
// an escape, and a cut visible form stays within its room.
TEST(VisibleCuts, CutTheNameNotItsEscapes) {
  struct StartRow {
    const char* what;
    std::string raw;
    std::size_t characters;
    std::string shown;
  };
  const StartRow starts[] = {
      {"fits", "/daten/", 10, "/daten/"},
      {"plain", "/daten/fotos/", 6, "/daten"},
      {"an escape that does not fit whole is left out", "ab\xFF\xFE", 7, "ab\\xFF"},
      {"the escape just fits", "ab\xFF\xFE", 10, "ab\\xFF\\xFE"},
      {"an escaped control", "a\x1b[31m", 4, "a"},
      {"umlauts count as one character", "äöü\xFF", 4, "äöü"},
      // Alone at the end a backslash is shown single: nothing follows that it could be read with.
      {"a backslash before x", "a\\x", 2, "a\\"},
      {"a title cut of 127", "/" + repeated("\xFF", 200), 108, "/" + repeated("\\xFF", 26)},
  };
  for (const StartRow& row : starts) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(visible_start(row.raw, row.characters), row.shown);
  }

  struct CutRow {
    const char* what;
    std::string raw;
    std::size_t bytes;
    std::string shown;
  };
  const CutRow cuts[] = {
      {"fits", "/daten/", 7, "/daten/"},
      {"start and end around the mark", "/abcdefghij/", 9, "/ab...ij/"},
      {"escapes whole on both sides", "\xFF\xFF\xFF\xFF\xFF\xFF", 19, "\\xFF\\xFF...\\xFF\\xFF"},
      // The end takes the room that the start left.
      {"an escape that does not fit is left out", "\xFF\xFF\xFF\xFF\xFF\xFF", 18,
       "\\xFF...\\xFF\\xFF"},
      {"a character is not split", "äääääää", 11, "ää...ää"},
      {"room for the mark only", "abcdef", 3, "..."},
  };
  for (const CutRow& row : cuts) {
    SCOPED_TRACE(row.what);
    const std::string shown = visible_cut(row.raw, row.bytes);
    EXPECT_EQ(shown, row.shown);
    EXPECT_LE(shown.size(), row.bytes);
  }
  // A path that fits the text limit but grows past it when shown: cut to its room.
  const std::string path = "/" + repeated("\xFF", 8550);
  const std::string shown = visible_cut(path, 32000);
  EXPECT_EQ(shown.size(), 32000u);
  EXPECT_EQ(shown.find("..."), 15997u);
}

TEST(WithoutLastCharacter, TakesOneWholeCharacter) {
  struct Row {
    const char* what;
    std::string text, rest;
  };
  const Row rows[] = {
      {"empty", "", ""},
      {"ASCII", "ab", "a"},
      {"umlaut", "aä", "a"},
      {"euro sign", "a€", "a"},
      {"four bytes", "a😀", "a"},
      {"only a four-byte character", "😀", ""},
      {"a stray continuation byte is a character of its own", "ä\x80", "ä"},
      {"a sequence cut off at the end loses its last byte", "a\xE2\x82", "a\xE2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(without_last_character(row.text), row.rest);
  }
}

TEST(Width, CountsColumnsNotBytes) {
  struct Row {
    std::string text;
    std::size_t width;
    std::size_t columns;
    std::string cut;
  };
  const Row rows[] = {
      {"äöüß", 4, 2, "äö"},
      {"日本", 4, 3, "日"},
      {"a日本", 5, 2, "a"},
      {"▁▂▃", 3, 5, "▁▂▃"},
      {"\xE2\x82"
       "a",
       3, 1, "\xE2"},  // each stray byte one column
      {"", 0, 4, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(display_width(row.text), row.width);
    EXPECT_EQ(cut_to_width(row.text, row.columns), row.cut);
  }
}

TEST(Hex, AppendsUpperCaseAndReadsEitherCase) {
  for (int byte = 0; byte < 256; ++byte) {
    std::string digits;
    append_hex(digits, static_cast<unsigned char>(byte));
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(hex_value(digits[0]) * 16 + hex_value(digits[1]), byte);
  }
  EXPECT_EQ(hex_value('f'), 15);
  for (const char c : {'g', 'G', '/', ':', '@', '`', ' '}) EXPECT_EQ(hex_value(c), -1) << c;
}

}  // namespace
}  // namespace scanwerk
