// The tone: a square wave through the sound server.
#pragma once

#include <chrono>

namespace scanwerk {

// One clock tick of the old PC timer: 65,536 / 1,193,180 s.
inline constexpr std::chrono::microseconds kClockTick{54925};

// Plays a square wave of `frequency_hz` for (duration_ticks + 1) clock ticks and returns when
// that time has passed. Below 20 Hz, or for a length of no tick, it returns at once. Without a
// sound server the call still takes its time, silently.
void play_tone(int frequency_hz, int duration_ticks);

}  // namespace scanwerk
