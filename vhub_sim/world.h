// The simulated world behind the hub: its devices, screens and accessories,
// the discrete events the devices produce (impacts, packets, battery
// steps), the churn of one roaming device, and the subscribers that are
// told about all of it.
//
// The world thread ticks every few milliseconds: it emits the discrete
// events that are due (each device has its own seeded schedule), moves the
// roaming device, and prints per-second stream rates with --stats.
// Periodic samples (tracking, accelerometer) are not made here: each event
// stream computes them from the devices' motion models at its own pace.
//
// Requests name a device by the first 6 bytes of its uuid; only present
// devices are found. Subscribing hands the sink the current state at once,
// then every change; a sink is removed before it goes away.
//
// Thread-safety: every method may be called from any thread. One mutex
// guards the world; sinks are called with it held (lock order: world, then
// a sink's own lock, then a device's lock), and the world never calls a
// sink's owner in any other way.
#ifndef VHUB_SIM_WORLD_H_
#define VHUB_SIM_WORLD_H_

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vhub_sim/options.h"
#include "vhub_sim/rng.h"
#include "vhub_sim/sim_device.h"
#include "vhub_sim/sinks.h"
#include "vhub_sim_wire/hub.pb.h"

namespace vhub_sim {

class World {
 public:
  explicit World(const Options& options);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  const Options& options() const { return options_; }

  // Starts the world thread.
  void start();
  // Ends every stream (their sinks' stop), refuses new ones, and stops the
  // world thread. Idempotent.
  void stop();

  wire::DeviceListReply device_list() const;
  std::shared_ptr<SimDevice> find(const wire::Device& device) const;
  wire::AccessoryMapReply accessory_map() const;
  std::optional<wire::ScreenInfoReply> screen(uint32_t id) const;

  // Commands on a device; false (or nullopt) when it is not present.
  bool set_shot_delay(const wire::Device& device, uint32_t delay_ms);
  std::optional<uint32_t> reset_shot_delay(const wire::Device& device);
  bool save_shot_delay(const wire::Device& device);
  bool zero(const wire::ZeroRequest& request);
  bool reset_zero(const wire::Device& device);
  bool write_vendor(const wire::WriteVendorRequest& request);
  bool flash_settings(const wire::Device& device);
  // Adds or replaces accessories by key (keeping a known accessory's
  // connected state; a new one is connected).
  void update_accessories(const wire::UpdateAccessoryInfoMapRequest& request);

  void add_event_sink(EventSink* sink);
  void remove_event_sink(EventSink* sink);
  void add_device_list_sink(StateSink<wire::DeviceListReply>* sink);
  void remove_device_list_sink(StateSink<wire::DeviceListReply>* sink);
  void add_accessory_sink(StateSink<wire::AccessoryMapReply>* sink);
  void remove_accessory_sink(StateSink<wire::AccessoryMapReply>* sink);
  // False when the device is not present (the sink is not added).
  bool add_shot_delay_sink(const wire::Device& device,
                           StateSink<wire::GetShotDelayReply>* sink);
  void remove_shot_delay_sink(StateSink<wire::GetShotDelayReply>* sink);

  // The summaries of the event streams, ended ones (the last 64) and open
  // ones, in the order they opened; plus how many ended ones were dropped.
  std::string stats_report() const;
  uint64_t next_stream_id();

 private:
  struct Schedule {
    Rng rng;
    Clock::time_point next_impact, next_packet, next_battery;
  };

  std::shared_ptr<SimDevice> make_device(int index, bool roaming);
  void run();
  // A device's first impact, packet and battery times from `now`.
  void begin_schedule(Schedule& schedule, Clock::time_point now) const;
  // REQUIRES: mutex_ held, for all below.
  std::shared_ptr<SimDevice> find_locked(const wire::Device& device) const;
  void tick_locked(Clock::time_point now);
  void arrive_locked(const std::shared_ptr<SimDevice>& device,
                     Clock::time_point now);
  void leave_locked(const std::shared_ptr<SimDevice>& device);
  void broadcast_locked(const SimDevice* device,
                        std::shared_ptr<const std::string> bytes);
  // The event `kind` (DeviceEvent field `field`) of `device`, encoded.
  static std::shared_ptr<const std::string> device_event(
      const SimDevice& device, uint32_t field,
      const google::protobuf::MessageLite& kind);
  static std::shared_ptr<const std::string> battery_event(
      const SimDevice& device, Battery battery);
  void device_event_locked(const SimDevice& device, uint32_t field,
                           const google::protobuf::MessageLite& kind);
  void notify_device_list_locked();
  void notify_shot_delay_locked(const SimDevice& device);
  wire::DeviceListReply device_list_locked() const;
  wire::AccessoryMapReply accessory_map_locked() const;
  void print_interval_stats_locked(Clock::time_point now);

  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  std::thread thread_;

  Rng rng_;
  std::map<uint32_t, wire::ScreenInfoReply> screens_;
  std::vector<std::shared_ptr<SimDevice>> devices_;  // present, in order
  std::shared_ptr<SimDevice> roaming_;               // the churn device
  Clock::time_point next_churn_;
  std::map<const SimDevice*, Schedule> schedules_;
  std::map<uint64_t, wire::AccessoryStatus> accessories_;

  std::set<EventSink*> event_sinks_;
  std::set<StateSink<wire::DeviceListReply>*> device_list_sinks_;
  std::set<StateSink<wire::AccessoryMapReply>*> accessory_sinks_;
  std::multimap<std::string, StateSink<wire::GetShotDelayReply>*>
      shot_delay_sinks_;  // by uuid

  uint64_t last_stream_id_ = 0;
  std::deque<StreamStats> ended_streams_;
  uint64_t ended_streams_dropped_ = 0;
  Clock::time_point next_stats_;
  std::map<uint64_t, StreamStats> last_interval_stats_;
  // --stats said "no event stream open" since the last stream closed.
  bool said_no_stream_ = false;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_WORLD_H_
