// The built-in font: a small proportional bitmap font drawn by hand, 13 pixels a line.
//
// A glyph cell has rows 0 to 12. Capitals and digits stand on rows 2 to 9, small letters on
// rows 4 to 9 with ascenders from row 2 and descenders down to row 11; accents sit on rows 0
// and 1 above capitals and on rows 2 and 3 above small letters. Row 12 is the line's leading.
// Each glyph advances by its width plus one blank column.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "canvas/canvas.h"

namespace scanwerk {

namespace {

// Also the number of rows a Glyph stores; ink that falls outside them is left out by paint_art.
constexpr int kLineHeight = 13;
// An art of eight rows thus ends on row 9, the baseline. Small letters without an ascender begin
// with two blank rows to start on row 4. The accent marks do not use this value; compose gives
// them their own top row.
constexpr int kArtTopRow = 2;  // cell row of an art's first row

// Glyph pictures, rows from cell row 2 downward, separated by "|"; "#" is ink.
struct Art {
  // Compared with the code point that next_code_point reads from the text.
  std::int32_t code;
  // Blank rows at the end may be left out. Blank columns count towards the width, so the space,
  // drawn as two dots, is 2 pixels wide without any ink.
  const char* rows;
};

// One entry for each code. A row may have at most 16 columns, the bits of a Glyph row; the widest
// picture here has 8. The letters that kComposites names as bases must be in this table.
constexpr Art kArt[] = {
    {' ', ".."},
    {'!', "#|#|#|#|#|#|.|#"},
    {'"', "#.#|#.#|#.#"},
    {'#', ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#."},
    {'$', "..#..|.####|#.#..|.###.|..#.#|####.|..#.."},
    {'%', "##..#|##..#|...#.|..#..|.#...|#..##|#..##"},
    {'&', ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#"},
    {'\'', "#|#|#"},
    {'(', ".#|#.|#.|#.|#.|#.|#.|#.|.#"},
    {')', "#.|.#|.#|.#|.#|.#|.#|.#|#."},
    {'*', ".....|..#..|#.#.#|.###.|#.#.#|..#.."},
    {'+', ".....|.....|..#..|..#..|#####|..#..|..#.."},
    {',', "..|..|..|..|..|..|.#|.#|#."},
    {'-', "...|...|...|...|###"},
    {'.', ".|.|.|.|.|.|.|#"},
    {'/', "....#|...#.|...#.|..#..|..#..|.#...|.#...|#...."},
    {'0', ".###.|#...#|#...#|#...#|#...#|#...#|#...#|.###."},
    {'1', "..#..|.##..|#.#..|..#..|..#..|..#..|..#..|#####"},
    {'2', ".###.|#...#|....#|...#.|..#..|.#...|#....|#####"},
    {'3', ".###.|#...#|....#|..##.|....#|....#|#...#|.###."},
    {'4', "...#.|..##.|.#.#.|#..#.|#..#.|#####|...#.|...#."},
    {'5', "#####|#....|#....|####.|....#|....#|#...#|.###."},
    {'6', ".###.|#....|#....|####.|#...#|#...#|#...#|.###."},
    {'7', "#####|....#|...#.|...#.|..#..|..#..|.#...|.#..."},
    {'8', ".###.|#...#|#...#|.###.|#...#|#...#|#...#|.###."},
    {'9', ".###.|#...#|#...#|#...#|.####|....#|....#|.###."},
    {':', ".|.|#|.|.|.|.|#"},
    {';', "..|..|.#|..|..|..|.#|.#|#."},
    {'<', "....|...#|..#.|.#..|#...|.#..|..#.|...#"},
    {'=', ".....|.....|.....|#####|.....|#####"},
    {'>', "....|#...|.#..|..#.|...#|..#.|.#..|#..."},
    {'?', ".###.|#...#|....#|...#.|..#..|..#..|.....|..#.."},
    {'@', ".####.|#....#|#..###|#.#..#|#.#..#|#..###|#.....|.####."},
    {'A', "..#..|.#.#.|#...#|#...#|#####|#...#|#...#|#...#"},
    {'B', "####.|#...#|#...#|####.|#...#|#...#|#...#|####."},
    {'C', ".###.|#...#|#....|#....|#....|#....|#...#|.###."},
    {'D', "###..|#..#.|#...#|#...#|#...#|#...#|#..#.|###.."},
    {'E', "####|#...|#...|###.|#...|#...|#...|####"},
    {'F', "####|#...|#...|###.|#...|#...|#...|#..."},
    {'G', ".###.|#...#|#....|#....|#.###|#...#|#...#|.###."},
    {'H', "#...#|#...#|#...#|#####|#...#|#...#|#...#|#...#"},
    {'I', "#|#|#|#|#|#|#|#"},
    {'J', "...#|...#|...#|...#|...#|...#|#..#|.##."},
    {'K', "#...#|#..#.|#.#..|##...|##...|#.#..|#..#.|#...#"},
    {'L', "#...|#...|#...|#...|#...|#...|#...|####"},
    {'M', "#.....#|##...##|#.#.#.#|#..#..#|#.....#|#.....#|#.....#|#.....#"},
    {'N', "#...#|##..#|##..#|#.#.#|#.#.#|#..##|#..##|#...#"},
    {'O', ".####.|#....#|#....#|#....#|#....#|#....#|#....#|.####."},
    {'P', "####.|#...#|#...#|####.|#....|#....|#....|#...."},
    {'Q', ".####.|#....#|#....#|#....#|#....#|#..#.#|#...#.|.###.#"},
    {'R', "####.|#...#|#...#|####.|#.#..|#..#.|#...#|#...#"},
    {'S', ".###.|#...#|#....|.###.|....#|....#|#...#|.###."},
    {'T', "#####|..#..|..#..|..#..|..#..|..#..|..#..|..#.."},
    {'U', "#...#|#...#|#...#|#...#|#...#|#...#|#...#|.###."},
    {'V', "#...#|#...#|#...#|#...#|.#.#.|.#.#.|..#..|..#.."},
    {'W', "#.....#|#.....#|#.....#|#..#..#|#..#..#|#.#.#.#|##...##|#.....#"},
    {'X', "#...#|#...#|.#.#.|..#..|..#..|.#.#.|#...#|#...#"},
    {'Y', "#...#|#...#|.#.#.|..#..|..#..|..#..|..#..|..#.."},
    {'Z', "#####|....#|...#.|..#..|.#...|#....|#....|#####"},
    {'[', "##|#.|#.|#.|#.|#.|#.|#.|##"},
    {'\\', "#....|.#...|.#...|..#..|..#..|...#.|...#.|....#"},
    {']', "##|.#|.#|.#|.#|.#|.#|.#|##"},
    {'^', "..#..|.#.#.|#...#"},
    {'_', ".....|.....|.....|.....|.....|.....|.....|.....|.....|#####"},
    {'`', "#.|.#"},
    {'a', "....|....|.##.|...#|.###|#..#|#..#|.###"},
    {'b', "#...|#...|###.|#..#|#..#|#..#|#..#|###."},
    {'c', "...|...|.##|#..|#..|#..|#..|.##"},
    {'d', "...#|...#|.###|#..#|#..#|#..#|#..#|.###"},
    {'e', "....|....|.##.|#..#|####|#...|#..#|.##."},
    {'f', ".##|#..|###|#..|#..|#..|#..|#.."},
    {'g', "....|....|.###|#..#|#..#|#..#|#..#|.###|...#|.##."},
    {'h', "#...|#...|###.|#..#|#..#|#..#|#..#|#..#"},
    {'i', "#|.|#|#|#|#|#|#"},
    {'j', ".#|..|.#|.#|.#|.#|.#|.#|.#|#."},
    {'k', "#...|#...|#..#|#.#.|##..|##..|#.#.|#..#"},
    {'l', "#|#|#|#|#|#|#|#"},
    {'m', ".....|.....|####.|#.#.#|#.#.#|#.#.#|#.#.#|#.#.#"},
    {'n', "....|....|###.|#..#|#..#|#..#|#..#|#..#"},
    {'o', "....|....|.##.|#..#|#..#|#..#|#..#|.##."},
    {'p', "....|....|###.|#..#|#..#|#..#|#..#|###.|#...|#..."},
    {'q', "....|....|.###|#..#|#..#|#..#|#..#|.###|...#|...#"},
    {'r', "...|...|#.#|##.|#..|#..|#..|#.."},
    {'s', "....|....|.###|#...|.##.|...#|...#|###."},
    {'t', ".#.|.#.|###|.#.|.#.|.#.|.#.|..#"},
    {'u', "....|....|#..#|#..#|#..#|#..#|#..#|.###"},
    {'v', ".....|.....|#...#|#...#|.#.#.|.#.#.|..#..|..#.."},
    {'w', ".....|.....|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#."},
    {'x', "....|....|#..#|#..#|.##.|.##.|#..#|#..#"},
    {'y', "....|....|#..#|#..#|#..#|#..#|#..#|.###|...#|.##."},
    {'z', "....|....|####|...#|..#.|.#..|#...|####"},
    {'{', "..#|.#.|.#.|.#.|#..|.#.|.#.|.#.|..#"},
    {'|', "#|#|#|#|#|#|#|#|#|#"},
    {'}', "#..|.#.|.#.|.#.|..#|.#.|.#.|.#.|#.."},
    {'~', ".....|.....|.....|.##.#|#.##."},
    {0xA0, ".."},  // no-break space
    {0xA1, ".|.|#|.|#|#|#|#|#|#"},
    {0xA2, "....|..#.|.###|#.#.|#.#.|#.#.|.###|..#."},
    {0xA3, "..##.|.#..#|.#...|####.|.#...|.#...|.#..#|#####"},
    {0xA4, ".....|#...#|.###.|.#.#.|.###.|#...#"},
    {0xA5, "#...#|#...#|.#.#.|#####|..#..|#####|..#..|..#.."},
    {0xA6, "#|#|#|#|.|.|#|#|#|#"},
    {0xA7, ".##.|#..#|#...|.##.|#..#|.##.|...#|#..#|.##."},
    {0xA8, "#.#"},
    {0xA9, ".#####.|#.....#|#..##.#|#.#...#|#.#...#|#..##.#|#.....#|.#####."},
    {0xAA, ".##|#.#|.##|...|###"},
    {0xAB, ".....|.....|..#.#|.#.#.|#.#..|.#.#.|..#.#"},
    {0xAC, ".....|.....|.....|#####|....#|....#"},
    {0xAD, "...|...|...|...|###"},  // soft hyphen, shown as a hyphen
    {0xAE, ".#####.|#.....#|#.###.#|#.#.#.#|#.##..#|#.#.#.#|#.....#|.#####."},
    {0xAF, "####"},
    {0xB0, ".#.|#.#|.#."},
    {0xB1, ".....|..#..|..#..|#####|..#..|..#..|.....|#####"},
    {0xB2, "##.|..#|.#.|###"},
    {0xB3, "###|..#|.##|..#|###"},
    {0xB4, ".#|#."},
    {0xB5, "....|....|#..#|#..#|#..#|#..#|#..#|####|#...|#..."},
    {0xB6, ".####|###.#|###.#|.##.#|..#.#|..#.#|..#.#|..#.#"},
    {0xB7, ".|.|.|.|#"},
    {0xB8, "..|..|..|..|..|..|..|..|.#|##"},
    {0xB9, ".#.|##.|.#.|###"},
    {0xBA, ".#.|#.#|.#.|...|###"},
    {0xBB, ".....|.....|#.#..|.#.#.|..#.#|.#.#.|#.#.."},
    {0xBC, "#...#..|#..#...|#.#....|..#..#.|.#..##.|#..#.#.|...####|.....#."},
    {0xBD, "#...#..|#..#...|#.#....|..#.##.|.#....#|#....#.|....#..|....###"},
    {0xBE, "##..#..|.#.#...|##.#...|.##..#.|##..##.|...#.#.|..#####|.....#."},
    {0xBF, "..#..|.....|..#..|..#..|.#...|#....|#...#|.###."},
    {0xC6, ".######|#..#...|#..#...|#######|#..#...|#..#...|#..#...|#..####"},
    {0xD0, ".###..|.#..#.|.#...#|####.#|.#...#|.#...#|.#..#.|.###.."},
    {0xD7, ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#"},
    {0xD8, ".####.|#...##|#..#.#|#..#.#|#.#..#|#.#..#|##...#|.####."},
    {0xDE, "#....|####.|#...#|#...#|####.|#....|#....|#...."},
    {0xDF, ".##.|#..#|#..#|#.#.|#..#|#..#|#..#|#.#."},
    {0xE6, ".......|.......|.##.##.|...#..#|.######|#..#...|#..#..#|.##.##."},
    {0xF0, ".#.#|..#.|.#.#|.###|#..#|#..#|#..#|.##."},
    {0xF7, ".....|.....|..#..|.....|#####|.....|..#.."},
    {0xF8, ".....|....#|.###.|#..##|#.#.#|##..#|.###.|#...."},
    {0xFE, "#...|#...|###.|#..#|#..#|#..#|#..#|###.|#...|#..."},
    {0x131, ".|.|#|#|#|#|#|#"},  // dotless i, the base of the accented i
    {0x2013, ".....|.....|.....|.....|#####"},
    {0x2014, "........|........|........|........|########"},
    {0x2018, ".#|#.|#."},
    {0x2019, ".#|.#|#."},
    {0x201A, "..|..|..|..|..|..|.#|.#|#."},
    {0x201C, ".#.#|#.#.|#.#."},
    {0x201D, ".#.#|.#.#|#.#."},
    {0x201E, "....|....|....|....|....|....|.#.#|.#.#|#.#."},
    {0x2022, "...|...|...|.#.|###|.#."},
    {0x2026, ".....|.....|.....|.....|.....|.....|.....|#.#.#"},
    {0x20AC, "..###|.#...|#....|####.|#....|####.|.#...|..###"},
};

// compose holds the picture and the place of each mark. A new mark needs a case there, otherwise
// the letter comes out without it.
enum class Mark { kGrave, kAcute, kCircumflex, kTilde, kDiaeresis, kRing, kCedilla, kCaron };

// A letter that is not drawn by hand but built from the picture of `base`. The base must be in
// kArt, because the constructor uses the result of its lookup without a null check.
struct Composite {
  std::int32_t code;
  std::int32_t base;
  Mark mark;
};

constexpr Composite kComposites[] = {
    {0xC0, 'A', Mark::kGrave},       {0xC1, 'A', Mark::kAcute},
    {0xC2, 'A', Mark::kCircumflex},  {0xC3, 'A', Mark::kTilde},
    {0xC4, 'A', Mark::kDiaeresis},   {0xC5, 'A', Mark::kRing},
    {0xC7, 'C', Mark::kCedilla},     {0xC8, 'E', Mark::kGrave},
    {0xC9, 'E', Mark::kAcute},       {0xCA, 'E', Mark::kCircumflex},
    {0xCB, 'E', Mark::kDiaeresis},   {0xCC, 'I', Mark::kGrave},
    {0xCD, 'I', Mark::kAcute},       {0xCE, 'I', Mark::kCircumflex},
    {0xCF, 'I', Mark::kDiaeresis},   {0xD1, 'N', Mark::kTilde},
    {0xD2, 'O', Mark::kGrave},       {0xD3, 'O', Mark::kAcute},
    {0xD4, 'O', Mark::kCircumflex},  {0xD5, 'O', Mark::kTilde},
    {0xD6, 'O', Mark::kDiaeresis},   {0xD9, 'U', Mark::kGrave},
    {0xDA, 'U', Mark::kAcute},       {0xDB, 'U', Mark::kCircumflex},
    {0xDC, 'U', Mark::kDiaeresis},   {0xDD, 'Y', Mark::kAcute},
    {0xE0, 'a', Mark::kGrave},       {0xE1, 'a', Mark::kAcute},
    {0xE2, 'a', Mark::kCircumflex},  {0xE3, 'a', Mark::kTilde},
    {0xE4, 'a', Mark::kDiaeresis},   {0xE5, 'a', Mark::kRing},
    {0xE7, 'c', Mark::kCedilla},     {0xE8, 'e', Mark::kGrave},
    {0xE9, 'e', Mark::kAcute},       {0xEA, 'e', Mark::kCircumflex},
    {0xEB, 'e', Mark::kDiaeresis},   {0xEC, 0x131, Mark::kGrave},
    {0xED, 0x131, Mark::kAcute},     {0xEE, 0x131, Mark::kCircumflex},
    {0xEF, 0x131, Mark::kDiaeresis}, {0xF1, 'n', Mark::kTilde},
    {0xF2, 'o', Mark::kGrave},       {0xF3, 'o', Mark::kAcute},
    {0xF4, 'o', Mark::kCircumflex},  {0xF5, 'o', Mark::kTilde},
    {0xF6, 'o', Mark::kDiaeresis},   {0xF9, 'u', Mark::kGrave},
    {0xFA, 'u', Mark::kAcute},       {0xFB, 'u', Mark::kCircumflex},
    {0xFC, 'u', Mark::kDiaeresis},   {0xFD, 'y', Mark::kAcute},
    {0xFF, 'y', Mark::kDiaeresis},   {0x160, 'S', Mark::kCaron},
    {0x161, 's', Mark::kCaron},      {0x17D, 'Z', Mark::kCaron},
    {0x17E, 'z', Mark::kCaron},      {0x178, 'Y', Mark::kDiaeresis},
};

// The width leaves out the blank column between letters, which text_width and draw add. Column 0
// is the lowest bit, so the row "#..#" is stored as 1 + 8 = 9.
struct Glyph {
  int width = 0;
  std::array<std::uint16_t, kLineHeight> rows{};  // bit x set: ink in column x
};

// Puts `art` into `glyph` from cell row `top`, shifted right by `left` columns.
void paint_art(Glyph& glyph, std::string_view art, int top, int left) {
  // Ink is added with OR and blank cells change nothing, so a mark can be painted into a glyph
  // that already holds its letter. For example ".#|#." with top 2 and left 0 sets bit 1 of row 2
  // and bit 0 of row 3.
  int row = top;
  int column = 0;
  for (char c : art) {
    if (c == '|') {
      ++row;
      column = 0;
      continue;
    }
    // Rows outside the cell are skipped, but columns are not checked: left + column has to stay
    // below 16 for the bit to fit in the row.
    if (c == '#' && row >= 0 && row < kLineHeight) {
      glyph.rows[static_cast<std::size_t>(row)] |=
          static_cast<std::uint16_t>(1u << (left + column));
    }
    ++column;
  }
}

// The width is that of the longest row, so rows may differ in length. For "#.|.#" the column count
// runs 1, 2, 0, 1, 2 and the result is 2; an empty art gives 0.
int art_width(std::string_view art) {
  int width = 0;
  int column = 0;
  for (char c : art) {
    column = c == '|' ? 0 : column + 1;
    width = std::max(width, column);
  }
  return width;
}

Glyph glyph_of_art(std::string_view art) {
  Glyph glyph;
  glyph.width = art_width(art);
  paint_art(glyph, art, kArtTopRow, 0);
  return glyph;
}

// An accented letter: the base letter with its mark centred above it (below it, the cedilla).
Glyph compose(const Glyph& base, Mark mark, bool capital) {
  std::string_view art;
  // Two-row marks fill rows 0 and 1 over a capital, which starts on row 2, and rows 2 and 3 over a
  // small letter, which starts on row 4. The cases below change the row where a mark has another
  // height or place.
  int top = capital ? 0 : 2;
  switch (mark) {
    case Mark::kGrave:
      art = "#.|.#";
      break;
    case Mark::kAcute:
      art = ".#|#.";
      break;
    case Mark::kCircumflex:
      art = ".#.|#.#";
      break;
    case Mark::kTilde:
      art = ".#.#|#.#.";
      break;
    case Mark::kCaron:
      art = "#.#|.#.";
      break;
    case Mark::kRing:
      // A capital's ring closes on the letter's top row.
      art = capital ? ".#.|#.#" : ".#.|#.#|.#.";
      // The small ring has three rows and starts one row higher, on rows 1 to 3, to end just above
      // the letter.
      top = capital ? 0 : 1;
      break;
    case Mark::kCedilla:
      art = ".#|##";
      // Directly under the baseline on row 9, for capitals and small letters alike; the mark takes
      // rows 10 and 11.
      top = 10;
      break;
    case Mark::kDiaeresis:
      art = base.width >= 5 ? ".#.#." : base.width == 4 ? "#..#" : "#.#";
      // The dots take a single row, so over a small letter they go on row 3, next to the letter.
      top = capital ? 0 : 3;
      break;
  }
  Glyph glyph;
  const int mark_width = art_width(art);
  // The glyph is as wide as the wider of the two parts, and the narrower one is centred in it. The
  // dotless i (1) under a circumflex (3) moves to column 1. A grave (2) over A (5) starts at (5 -
  // 2) / 2 = 1; an odd remainder leans to the left.
  glyph.width = std::max(base.width, mark_width);
  const int base_shift = (glyph.width - base.width) / 2;
  for (std::size_t row = 0; row < glyph.rows.size(); ++row) {
    // A left shift of the bits moves the letter right on the screen. This assignment has to come
    // before the mark is painted, as it would overwrite the mark's ink.
    glyph.rows[row] = static_cast<std::uint16_t>(base.rows[row] << base_shift);
  }
  paint_art(glyph, art, top, (glyph.width - mark_width) / 2);
  return glyph;
}

// Builds all glyphs once in the constructor and only reads them afterwards. text_width and draw
// look characters up through the same glyph() and advance by the same amount, so a measured text
// matches the drawn one.
class BuiltinFont : public Font {
 public:
  BuiltinFont() {
    // A hollow box, 5 by 8 pixels, shown for characters that have no glyph.
    replacement_ = glyph_of_art("#####|#...#|#...#|#...#|#...#|#...#|#...#|#####");
    // The drawn glyphs go in first, because the composites below look up their base letters among
    // them.
    for (const Art& art : kArt) put(art.code, glyph_of_art(art.rows));
    for (const Composite& c : kComposites) {
      // Decided by the base letter, not by the code of the result; the dotless i counts as small.
      const bool capital = (c.base >= 'A' && c.base <= 'Z');
      // compose returns a finished glyph before put runs, so the pointer from find is no longer in
      // use when others_ may grow and move its entries.
      put(c.code, compose(*find(c.base), c.mark, capital));
    }
    std::sort(others_.begin(), others_.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  int line_height() const override { return kLineHeight; }

  // The blank column after the last character is included: "Il" measures 1 + 1 + 1 + 1 = 4. The
  // width of a text is the sum of the widths of its characters, which lets print_wrapped measure
  // them one at a time. An empty text gives 0.
  int text_width(std::string_view utf8) const override {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) width += glyph(next_code_point(utf8, i)).width + 1;
    return width;
  }

  // Here y is the top of the glyph cell, not the baseline. Only ink pixels are written; the box
  // behind opaque text is the caller's work. Parts outside the canvas are cut off on all four
  // sides.
  void draw(Canvas& canvas, int x, int y, std::string_view utf8, Rgb colour) const override {
    // The pen moves in 64 bits: a text may start near the end of the int range.
    std::int64_t pen = x;
    // The rest of the text is not decoded once the pen has passed the right edge.
    for (std::size_t i = 0; i < utf8.size() && pen < canvas.width();) {
      const Glyph& g = glyph(next_code_point(utf8, i));
      // A glyph wholly to the left of the canvas is skipped, but the pen still moves past it. With
      // a width of 5, a pen at -5 draws nothing and a pen at -4 shows the last column at x = 0.
      if (pen + g.width > 0) {
        for (int row = 0; row < kLineHeight; ++row) {
          const std::int64_t py = std::int64_t{y} + row;
          const std::uint16_t bits = g.rows[static_cast<std::size_t>(row)];
          // A y near the end of the int range is handled here as well, since py is computed in 64
          // bits.
          if (bits == 0 || py < 0 || py >= canvas.height()) continue;
          for (int column = 0; column < g.width; ++column) {
            const std::int64_t px = pen + column;
            if ((bits & (1u << column)) && px >= 0 && px < canvas.width()) {
              // The casts lose nothing, because both coordinates were just checked against the
              // canvas size.
              canvas.set_pixel(static_cast<int>(px), static_cast<int>(py), colour);
            }
          }
        }
      }
      pen += g.width + 1;
    }
  }

 private:
  // A code below 256 that is put twice keeps the later glyph; for higher codes find returns the
  // first match.
  void put(std::int32_t code, Glyph glyph) {
    if (code >= 0 && code < 256) {
      latin1_[static_cast<std::size_t>(code)] = glyph;
      present_[static_cast<std::size_t>(code)] = true;
    } else {
      others_.emplace_back(code, glyph);
    }
  }

  // Null when the font has no glyph for the code. The result points into the font's own tables, so
  // one from others_ holds only until another entry is added there.
  const Glyph* find(std::int32_t code) const {
    if (code >= 0 && code < 256) {
      // An unfilled slot holds a glyph of width 0, so the flag is needed to tell a missing
      // character from a stored one.
      return present_[static_cast<std::size_t>(code)] ? &latin1_[static_cast<std::size_t>(code)]
                                                      : nullptr;
    }
    // A plain walk is enough for the few entries kept here: twelve drawn glyphs and five
    // composites.
    for (const auto& [c, g] : others_) {
      if (c == code) return &g;
    }
    return nullptr;
  }

  // Gives a glyph for any code, negative ones included, so the callers need no null check and a
  // missing character still takes up space in the text.
  const Glyph& glyph(std::int32_t code) const {
    const Glyph* g = find(code);
    return g ? *g : replacement_;
  }

  // Indexed directly by code point, which spares the common characters a search.
  std::array<Glyph, 256> latin1_{};
  std::array<bool, 256> present_{};
  // Glyphs of the codes from 256 up, such as the dotless i, the dashes and the curved quotation
  // marks.
  std::vector<std::pair<std::int32_t, Glyph>> others_;
  Glyph replacement_;
};

}  // namespace

// Each call builds a complete new font, which the caller owns. CanvasWindow calls it at
// construction, when set_font is given null, and when print_text opens the standard window.
std::unique_ptr<Font> make_builtin_font() {
  return std::make_unique<BuiltinFont>();
}

}  // namespace scanwerk
