// The built-in font: Latin-1 coverage, the German letters, proportional widths, the cell.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "canvas/canvas.h"

namespace scanwerk {
namespace {

constexpr Rgb kInk{0, 0, 0};

// UTF-8 of one code point below U+0800.
std::string utf8(int code) {
  if (code < 0x80) return std::string(1, static_cast<char>(code));
  return {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
}

std::vector<Rgb> picture(const Font& font, const std::string& text) {
  Canvas canvas(40, 13);
  font.draw(canvas, 0, 0, text, kInk);
  return canvas.pixels();
}

TEST(BuiltinFont, EveryLatin1CharacterHasAGlyphOfItsOwn) {
  const std::unique_ptr<Font> font = make_builtin_font();
  const std::vector<Rgb> replacement = picture(*font, "\xFF");  // not UTF-8
  ASSERT_EQ(picture(*font, "\x01"), replacement);               // no glyph either
  for (int code = 0x20; code <= 0xFF; ++code) {
    if (code >= 0x7F && code < 0xA0) continue;
    SCOPED_TRACE(::testing::Message() << "U+" << std::hex << code);
    EXPECT_NE(picture(*font, utf8(code)), replacement);
    EXPECT_GT(font->text_width(utf8(code)), 1);
  }
}

TEST(BuiltinFont, GermanLettersDifferFromTheirBaseLetters) {
  const std::unique_ptr<Font> font = make_builtin_font();
  const struct {
    const char* letter;
    const char* base;
  } kPairs[] = {
      {"Ä", "A"}, {"Ö", "O"}, {"Ü", "U"}, {"ä", "a"}, {"ö", "o"},
      {"ü", "u"}, {"ß", "B"}, {"ß", "b"}, {"é", "e"}, {"€", "E"},
  };
  for (const auto& p : kPairs) {
    SCOPED_TRACE(p.letter);
    EXPECT_NE(picture(*font, p.letter), picture(*font, p.base));
  }
}

TEST(BuiltinFont, ProportionalWidthsThatAddUp) {
  const std::unique_ptr<Font> font = make_builtin_font();
  EXPECT_EQ(font->line_height(), 13);
  EXPECT_LT(font->text_width("i"), font->text_width("M"));
  EXPECT_LT(font->text_width("."), font->text_width("0"));
  EXPECT_EQ(font->text_width(""), 0);
  const std::string text = "Abbruch mit beliebiger Taste! Größe: 1.234";
  int sum = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    next_code_point(text, i);
    sum += font->text_width(text.substr(start, i - start));
  }
  EXPECT_EQ(font->text_width(text), sum);
  // Digits share one width, so that figures keep their places from step to step.
  for (char d = '0'; d <= '9'; ++d) EXPECT_EQ(font->text_width(std::string(1, d)), 6) << d;
}

// The ink of a text lies in its box: text width x line height from the top left corner.
TEST(BuiltinFont, InkStaysInTheTextBoxAndIsClipped) {
  const std::unique_ptr<Font> font = make_builtin_font();
  const std::string text = "ÄÖÜ gjpqy |_{} äöüß";
  Canvas canvas(300, 40);
  font->draw(canvas, 10, 10, text, kInk);
  const int width = font->text_width(text);
  int ink = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (!(canvas.pixel(x, y) == kInk)) continue;
      ++ink;
      EXPECT_TRUE(x >= 10 && x < 10 + width && y >= 10 && y < 10 + font->line_height())
          << x << "," << y;
    }
  }
  EXPECT_GT(ink, 50);
  Canvas small(5, 5);
  font->draw(small, -7, -4, text, kInk);
  font->draw(small, INT_MAX - 3, INT_MIN, text, kInk);
  font->draw(small, INT_MIN, 2, text, kInk);
}

}  // namespace
}  // namespace scanwerk
