// A block device's busy time and queue time so far, from /sys/class/block/DEVICE/stat: the
// difference over a run gives the device's busy share and its mean queue depth.
#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace scanwerk::bench {

struct DeviceTicks {
  bool known = false;
  double busy_ms = 0;
  double queue_ms = 0;
};

inline DeviceTicks device_ticks(const std::string& device) {
  DeviceTicks ticks;
  if (device.empty()) return ticks;
  std::ifstream in("/sys/class/block/" + device + "/stat");
  std::vector<double> fields;
  double value = 0;
  while (in >> value) fields.push_back(value);
  // Field 10 is io_ticks, field 11 time_in_queue (milliseconds).
  if (fields.size() < 11) return ticks;
  ticks.known = true;
  ticks.busy_ms = fields[9];
  ticks.queue_ms = fields[10];
  return ticks;
}

}  // namespace scanwerk::bench
