// The throughput curve of the progress window as lines of text characters.
//
// The graph step paints the area under the curve cyan up to the blue curve in the band
// y = kCurveTop .. kCurveBottom of the progress canvas (platform/progress_window.h); above the
// curve the band keeps the grey background. For every text column the curve's height is read
// from the canvas: the run of cyan and blue pixels that starts at the bottom row and goes up
// without a break. The heights are drawn with the eighth blocks U+2581 to U+2588.
#pragma once

#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "platform/progress_window.h"

namespace scanwerk::terminal {

// `rows` lines of `columns` characters each (blanks where the curve does not reach), top row
// first. Each column stands for an equal share of the canvas width and shows the highest
// point within it. A canvas too small for the band gives blank lines.
std::vector<std::string> curve_rows(const Canvas& canvas, int columns, int rows);

}  // namespace scanwerk::terminal
