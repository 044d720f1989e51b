// What the world pushes to its subscribers: event streams (EventSink) and
// streams of one piece of state (StateSink: the device list, the accessory
// map, a device's shot delay).
//
// Thread-safety: the world calls every method with its own lock held, so a
// sink must not call back into the world from them; a sink is called from
// any thread, one call at a time.
#ifndef VHUB_SIM_SINKS_H_
#define VHUB_SIM_SINKS_H_

#include <memory>
#include <string>

#include "vhub_sim/sim_device.h"
#include "vhub_sim/stream_stats.h"

namespace vhub_sim {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // A device is present from device_added until device_removed; a device
  // may come back. Periodic samples are the sink's own business.
  virtual void device_added(std::shared_ptr<SimDevice> device) = 0;
  virtual void device_removed(const SimDevice* device) = 0;
  // A serialised Event; `device` is null for events of no device.
  virtual void event(const SimDevice* device,
                     std::shared_ptr<const std::string> bytes) = 0;
  // The hub is stopping: end the stream.
  virtual void stop() = 0;
  virtual StreamStats stats(Clock::time_point now) const = 0;
};

template <class Reply>
class StateSink {
 public:
  virtual ~StateSink() = default;
  virtual void push(const Reply& value) = 0;
  virtual void stop() = 0;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_SINKS_H_
