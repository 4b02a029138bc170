// The tone: a square wave through the sound server.
#pragma once

namespace scanwerk {

// Plays a square wave of `frequency_hz` for (duration_ticks + 1) clock ticks (kClockTick,
// services.h) and returns when that time has passed. Below 20 Hz, or for a length of no tick, it
// returns at once. Without a sound server the call still takes its time, silently.
void play_tone(int frequency_hz, int duration_ticks);

}  // namespace scanwerk
