// The progress window as the display draws it and the front ends show it: the layout of its
// client area in pixels and the texts every front end knows.
#pragma once

#include <string_view>

namespace scanwerk {

// Six lines of status text above a graph of six lines' height, 400 pixels wide.
inline constexpr int kProgressLineHeight = 13;
inline constexpr int kProgressGraphHeight = 6 * kProgressLineHeight;  // 78
inline constexpr int kProgressWidth = 400;
inline constexpr int kProgressHeight = 6 * kProgressLineHeight + kProgressGraphHeight;  // 156

// The band the throughput curve moves in: the highest rate lies at y = kCurveTop (76), the
// lowest two rows above the bottom edge (154), the fill below the curve reaches the bottom row
// kCurveBottom (155).
inline constexpr int kCurveTop = kProgressHeight - 2 - kProgressGraphHeight;
inline constexpr int kCurveBottom = kProgressHeight - 1;

// The hint the graph step prints in red behind the status text.
inline constexpr std::string_view kAbortHint = "   (Abbruch mit beliebiger Taste!)";

}  // namespace scanwerk
