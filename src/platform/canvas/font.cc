// The built-in font.
#include <memory>
#include <string_view>

#include "platform/canvas/canvas.h"

namespace scanwerk {

namespace {

// Draws and measures text as placeholder boxes, not letter shapes. Both methods advance 3 pixels
// for a blank and 6 for another code point, and must stay in step so that measured widths fit what
// is drawn: "A b" takes 6 + 3 + 6 = 15.
class BuiltinFont : public Font {
 public:
  int line_height() const override { return 13; }
  int text_width(std::string_view utf8) const override {
    int width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
      const std::int32_t cp = next_code_point(utf8, i);
      width += cp == ' ' ? 3 : 6;
    }
    return width;
  }
  void draw(Canvas& canvas, int x, int y, std::string_view utf8, Rgb colour) const override {
    for (std::size_t i = 0; i < utf8.size();) {
      const std::int32_t cp = next_code_point(utf8, i);
      if (cp == ' ') {
        x += 3;
        continue;
      }
      canvas.outline_rect(x, y + 2, x + 4, y + 9, colour);
      x += 6;
    }
  }
};

}  // namespace

std::unique_ptr<Font> make_builtin_font() {
  return std::make_unique<BuiltinFont>();
}

}  // namespace scanwerk
