// Writes a canvas as an 8-bit RGB PNG file (libpng).
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "canvas/canvas.h"

namespace scanwerk::testing {

// True when the file was written completely.
inline bool write_png(const Canvas& canvas, const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // Allocated before setjmp: a libpng error jumps back over everything made after it.
  std::vector<png_byte> row(static_cast<std::size_t>(canvas.width()) * 3);
  bool ok = false;
  if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()),
                 static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        const Rgb p = canvas.pixel(x, y);
        row[static_cast<std::size_t>(x) * 3] = p.r;
        row[static_cast<std::size_t>(x) * 3 + 1] = p.g;
        row[static_cast<std::size_t>(x) * 3 + 2] = p.b;
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0 && ok;
}

}  // namespace scanwerk::testing
