// The pixels of a canvas that have one colour, as a set that tests compare with what they expect.
#pragma once

#include <set>
#include <utility>

#include "canvas/canvas.h"

namespace scanwerk::testing {

using Pixels = std::set<std::pair<int, int>>;

// Every pixel of `canvas` that has `colour`.
inline Pixels pixels_of(const Canvas& canvas, Rgb colour) {
  Pixels found;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (canvas.pixel(x, y) == colour) found.insert({x, y});
    }
  }
  return found;
}

}  // namespace scanwerk::testing
