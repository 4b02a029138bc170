#include "platform/qt/tone.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/services.h"

namespace scanwerk {

namespace {

constexpr std::uint32_t kSampleRate = 44100;
constexpr std::int16_t kAmplitude = 6000;  // about -15 dB: a signal, not a fright

// The stream's buffer is kept short so that the tone ends close to its time.
pa_simple* open_stream() {
  pa_sample_spec sample_format{};
  sample_format.format = PA_SAMPLE_S16LE;
  sample_format.rate = kSampleRate;
  sample_format.channels = 1;
  pa_buffer_attr attr{};
  const std::uint32_t bytes_per_20ms = kSampleRate / 50 * sizeof(std::int16_t);
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = bytes_per_20ms * 2;
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  return pa_simple_new(nullptr, "Scanwerk", PA_STREAM_PLAYBACK, nullptr, "Ton", &sample_format,
                       nullptr, &attr, &error);
}

}  // namespace

void play_tone(int frequency_hz, int duration_ticks) {
  if (frequency_hz < 20 || duration_ticks + 1 <= 0) return;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + kClockTick * (static_cast<std::int64_t>(duration_ticks) + 1);

  if (pa_simple* stream = open_stream()) {
    // What is left of the tone's time after connecting goes into samples.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        end - std::chrono::steady_clock::now());
    const auto samples =
        static_cast<std::size_t>(std::max<std::int64_t>(0, left.count()) * kSampleRate / 1000000);
    // A square wave: the level flips every half period, counted in samples at the exact rate.
    std::vector<std::int16_t> wave(samples);
    const double half_period = std::max(1.0, kSampleRate / (2.0 * frequency_hz));
    for (std::size_t i = 0; i < samples; ++i) {
      const auto half = static_cast<std::uint64_t>(static_cast<double>(i) / half_period);
      wave[i] = (half % 2 == 0) ? kAmplitude : static_cast<std::int16_t>(-kAmplitude);
    }
    int error = 0;
    if (!wave.empty() &&
        pa_simple_write(stream, wave.data(), wave.size() * sizeof(std::int16_t), &error) == 0) {
      pa_simple_drain(stream, &error);
    }
    pa_simple_free(stream);
  }
  // Without a sound server, or when the server played faster, the call still takes its time.
  std::this_thread::sleep_until(end);
}

}  // namespace scanwerk
