/*
 * Turns stream statistics into the text lines printed on stdout: a lifetime summary per stream
 * with one line per device, or per-device rates between two snapshots of one stream. Each line is
 * formatted into a 512-byte buffer, so any line longer than 511 characters is cut short.
 */
#include "vhub_sim/stream_stats.h"

#include <cstdio>

namespace vhub_sim {
namespace {

std::string printf_string(const char* format, auto... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// A zero or negative duration gives 0 rather than dividing by it; 300 messages over 2.5 s gives
// 120.
double per_second(uint64_t count, double seconds) {
  return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

}  // namespace

std::string format_summary(const StreamStats& stats) {
  std::string text = printf_string(
      "vhub-sim: event stream %llu: %.2f s, dropped %llu, hub events %llu\n",
      static_cast<unsigned long long>(stats.id), stats.seconds,
      static_cast<unsigned long long>(stats.dropped),
      static_cast<unsigned long long>(stats.hub_events));
  for (const DeviceStreamStats& d : stats.devices) {
    text += printf_string(
        "vhub-sim:   %s: tracking %.1f Hz requested, %.1f Hz achieved; "
        "accelerometer %.1f Hz requested, %.1f Hz achieved; other %.2f/s; "
        "skipped %llu; behind %llu; present %.2f s\n",
        d.name.c_str(), d.tracking_rate, per_second(d.tracking, d.seconds),
        d.accel_rate, per_second(d.accel, d.seconds),
        per_second(d.other, d.seconds),
        static_cast<unsigned long long>(d.skipped),
        static_cast<unsigned long long>(d.behind), d.seconds);
  }
  return text;
}

std::string format_interval(const StreamStats& now, const StreamStats* before) {
  std::string text;
  // Devices are matched with the earlier snapshot by position. A device with no earlier entry is
  // diffed against zeros, which gives its rates since the stream opened.
  for (size_t i = 0; i < now.devices.size(); ++i) {
    const DeviceStreamStats& d = now.devices[i];
    DeviceStreamStats zero;
    const DeviceStreamStats& b = before != nullptr && i < before->devices.size()
                                     ? before->devices[i]
                                     : zero;
    // Worked case: tracking 1000 at 10 s before and 1120 at 11 s now gives 120 over 1 s, so 120
    // Hz. No line is printed when the device gained no present time.
    const double seconds = d.seconds - b.seconds;
    if (seconds <= 0) continue;
    text += printf_string(
        "vhub-sim: stream %llu %s: tracking %.1f/%.1f Hz, accelerometer "
        "%.1f/%.1f Hz, other %llu, skipped %llu\n",
        static_cast<unsigned long long>(now.id), d.name.c_str(),
        per_second(d.tracking - b.tracking, seconds), d.tracking_rate,
        per_second(d.accel - b.accel, seconds), d.accel_rate,
        static_cast<unsigned long long>(d.other - b.other),
        static_cast<unsigned long long>(d.skipped - b.skipped));
  }
  return text;
}

}  // namespace vhub_sim
