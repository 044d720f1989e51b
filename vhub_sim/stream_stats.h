// What one event stream delivered, per device, and how it is printed.
//
// Counts are of messages the transport took (a write that completed), so
// the achieved rates are what the subscriber was sent. A device's rates are
// over the time it was present while the stream was open.
//
// Plain values and pure functions: thread-safe.
#ifndef VHUB_SIM_STREAM_STATS_H_
#define VHUB_SIM_STREAM_STATS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vhub_sim {

struct DeviceStreamStats {
  std::string name;
  double tracking_rate = 0;  // requested, per second
  double accel_rate = 0;     // requested, per second
  uint64_t tracking = 0;
  uint64_t accel = 0;
  uint64_t other = 0;    // impacts, battery, packets, results...
  uint64_t skipped = 0;  // samples skipped by a stream too far behind
  uint64_t behind = 0;   // samples due but not yet written
  double seconds = 0;    // time present while the stream was open
};

struct StreamStats {
  uint64_t id = 0;
  double seconds = 0;
  uint64_t hub_events = 0;  // events of no device (dongle pairing)
  uint64_t dropped = 0;     // discrete events lost to a full queue
  std::vector<DeviceStreamStats> devices;
};

// The lines printed for a stream at its end (or at exit): lifetime rates.
std::string format_summary(const StreamStats& stats);

// One line per device with the rates between two snapshots of one stream
// (`before` null: since the stream opened).
std::string format_interval(const StreamStats& now, const StreamStats* before);

}  // namespace vhub_sim

#endif  // VHUB_SIM_STREAM_STATS_H_
