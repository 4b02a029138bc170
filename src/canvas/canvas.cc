// The pixel surface and its drawing rules.
#include "canvas/canvas.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace scanwerk {

namespace {

// Wide enough for the products of two coordinate differences of 33 bits and more.
__extension__ using Wide = __int128;

}  // namespace

Canvas::Canvas(int width, int height, Rgb fill) {
  resize(width, height, fill);
}

Rgb Canvas::pixel(int x, int y) const {
  if (!contains(x, y)) return kBlack;
  return pixels_[at(x, y)];
}

const std::vector<Rgb>& Canvas::pixels() const {
  if (top_ != 0) {
    std::rotate(
        pixels_.begin(),
        pixels_.begin() + static_cast<std::ptrdiff_t>(top_) * static_cast<std::ptrdiff_t>(width_),
        pixels_.end());
    top_ = 0;
  }
  return pixels_;
}

void Canvas::resize(int width, int height, Rgb fill) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  top_ = 0;
  pixels_.assign(static_cast<std::size_t>(width_) * height_, fill);
  marks_.assign(pixels_.size(), 0);
}

void Canvas::fill(Rgb colour) {
  std::fill(pixels_.begin(), pixels_.end(), colour);
  top_ = 0;
}

void Canvas::set_pixel(int x, int y, Rgb colour) {
  if (contains(x, y)) pixels_[at(x, y)] = colour;
}

void Canvas::fill_rect(int x1, int y1, int x2, int y2, Rgb colour) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  const int left = std::max(x1, 0);
  const int right = std::min(x2, width_ - 1);
  const int top = std::max(y1, 0);
  const int bottom = std::min(y2, height_ - 1);
  if (left > right || top > bottom) return;
  for (int y = top; y <= bottom; ++y) {
    auto row = pixels_.begin() + static_cast<std::ptrdiff_t>(at(0, y));
    std::fill(row + left, row + right + 1, colour);
  }
}

void Canvas::outline_rect(int x1, int y1, int x2, int y2, Rgb colour) {
  fill_rect(x1, y1, x2, y1, colour);
  fill_rect(x1, y2, x2, y2, colour);
  fill_rect(x1, y1, x1, y2, colour);
  fill_rect(x2, y1, x2, y2, colour);
}

// The pixel of step i along the major axis lies at minor offset round(i * minor / major), halves
// rounded away from the start. Computing it per step (instead of carrying an error term from the
// start point) lets the loop begin where the line enters the surface, so a line of any length
// costs at most one step per pixel column or row of the surface.
void Canvas::draw_line(int x1, int y1, int x2, int y2, Rgb colour) {
  const std::int64_t dx = std::int64_t{x2} - x1;
  const std::int64_t dy = std::int64_t{y2} - y1;
  const std::int64_t adx = dx < 0 ? -dx : dx;
  const std::int64_t ady = dy < 0 ? -dy : dy;
  const bool x_major = adx >= ady;
  const std::int64_t major = x_major ? adx : ady;
  const std::int64_t minor = x_major ? ady : adx;
  if (major == 0) return;
  const std::int64_t major_start = x_major ? x1 : y1;
  const std::int64_t minor_start = x_major ? y1 : x1;
  const int major_step = (x_major ? dx : dy) < 0 ? -1 : 1;
  const int minor_step = (x_major ? dy : dx) < 0 ? -1 : 1;
  const std::int64_t major_size = x_major ? width_ : height_;
  const std::int64_t minor_size = x_major ? height_ : width_;
  if (major_size == 0 || minor_size == 0) return;

  // Steps whose major coordinate lies on the surface.
  std::int64_t first = 0;
  std::int64_t last = major - 1;
  if (major_step > 0) {
    first = std::max(first, -major_start);
    last = std::min(last, major_size - 1 - major_start);
  } else {
    first = std::max(first, major_start - (major_size - 1));
    last = std::min(last, major_start);
  }
  for (std::int64_t i = first; i <= last; ++i) {
    const Wide offset = (Wide{2} * i * minor + major) / (Wide{2} * major);
    const Wide m = Wide{minor_start} + minor_step * offset;
    if (m < 0 || m >= minor_size) continue;
    const std::int64_t a = major_start + major_step * i;
    const int px = static_cast<int>(x_major ? a : static_cast<std::int64_t>(m));
    const int py = static_cast<int>(x_major ? static_cast<std::int64_t>(m) : a);
    pixels_[at(px, py)] = colour;
  }
}

// Scan-line fill: each entry of the stack is one pixel from which a run of fillable pixels is
// taken; the rows above and below that run push one entry per run of theirs.
void Canvas::flood_fill(int x, int y, Rgb boundary, Rgb colour) {
  if (!contains(x, y) || pixel(x, y) == boundary) return;
  std::fill(marks_.begin(), marks_.end(), 0);
  const auto fillable = [&](int px, int py) {
    const std::size_t i = at(px, py);
    return marks_[i] == 0 && !(pixels_[i] == boundary);
  };
  struct Seed {
    int x, y;
  };
  std::vector<Seed> stack;
  stack.push_back({x, y});
  while (!stack.empty()) {
    const Seed seed = stack.back();
    stack.pop_back();
    if (!fillable(seed.x, seed.y)) continue;
    int left = seed.x;
    while (left > 0 && fillable(left - 1, seed.y)) --left;
    int right = seed.x;
    while (right < width_ - 1 && fillable(right + 1, seed.y)) ++right;
    for (int px = left; px <= right; ++px) {
      marks_[at(px, seed.y)] = 1;
      pixels_[at(px, seed.y)] = colour;
    }
    for (int ny : {seed.y - 1, seed.y + 1}) {
      if (ny < 0 || ny >= height_) continue;
      bool in_run = false;
      for (int px = left; px <= right; ++px) {
        const bool open = fillable(px, ny);
        if (open && !in_run) stack.push_back({px, ny});
        in_run = open;
      }
    }
  }
}

void Canvas::scroll_up(int rows, Rgb fill) {
  if (rows <= 0 || height_ == 0) return;
  if (rows >= height_) {
    this->fill(fill);
    return;
  }
  // The picture starts `rows` rows further on; the rows that come in at the bottom are those
  // that went out at the top.
  top_ = (top_ + rows) % height_;
  fill_rect(0, height_ - rows, width_ - 1, height_ - 1, fill);
}

namespace {

constexpr Rgb kPalette[kPaletteEntries] = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

}  // namespace

Rgb palette_colour(int entry) {
  if (entry < 0 || entry >= kPaletteEntries) return kPalette[0];
  return kPalette[entry];
}

int nearest_palette_entry(Rgb colour) {
  int best = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (int i = 0; i < kPaletteEntries; ++i) {
    const std::int64_t dr = std::int64_t{colour.r} - kPalette[i].r;
    const std::int64_t dg = std::int64_t{colour.g} - kPalette[i].g;
    const std::int64_t db = std::int64_t{colour.b} - kPalette[i].b;
    const std::int64_t distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

Rgb nearest_palette_colour(Rgb colour) {
  return kPalette[nearest_palette_entry(colour)];
}

}  // namespace scanwerk
