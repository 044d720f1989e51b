/*
 * Simulates the devices, screens and accessories that subscribers see, all built from one seeded
 * generator. A thread wakes every tick and emits each device's due impacts, packets and battery
 * steps as encoded events to every event sink. It also toggles the roaming device in and out and
 * prints per-second stream rates. Commands find a present device by uuid and answer with device
 * events or state-sink pushes. All shared state is under mutex_, and each *_locked method expects
 * that lock held. start() must run before anything is scheduled, and stop() ends the sinks and
 * joins the thread.
 */
#include "vhub_sim/world.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "vhub_sim/event_encoding.h"
#include "vhub_sim/packet_encoder.h"

namespace vhub_sim {
namespace {

using namespace std::chrono_literals;

// This is the longest wait between ticks. Events that fall due between ticks are caught up by the
// loops in tick_locked, each with its own scheduled time.
constexpr auto kTick = 5ms;
// Only this many ended streams keep their statistics. Older ones are discarded and only counted.
constexpr size_t kEndedStreamsKept = 64;
constexpr uint32_t kProductIds[] = {0x5A10, 0x5A21};
constexpr float kScreenWidth = 1920, kScreenHeight = 1080;
constexpr uint32_t kCapabilities = 0x07;
constexpr char kDongleId[] = "sim-dongle-1";

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(s));
}

// Far enough never to come.
constexpr Clock::time_point kNever = Clock::time_point::max();

// A non-positive interval turns the event off by scheduling it at kNever. So an option of 0 means
// that event never happens.
Clock::time_point after(Clock::time_point from, double interval) {
  return interval > 0 ? from + seconds(interval) : kNever;
}

void set(wire::Vector2& v, float x, float y) {
  v.set_x(x);
  v.set_y(y);
}

Vector2 corner(const wire::Vector2& v) { return {v.x(), v.y()}; }

// Rejects a zero request if any coordinate is NaN or infinite.
bool finite(std::initializer_list<float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// A uuid as accessories are keyed: little-endian in the low 48 bits.
uint64_t uuid_number(const std::string& uuid) {
  uint64_t n = 0;
  // Byte i lands in bits 8i to 8i+7, so bytes 01 02 give 0x0201. Bytes past kUuidSize are ignored,
  // and a shorter string leaves the high bits zero.
  for (size_t i = 0; i < uuid.size() && i < kUuidSize; ++i) {
    n |= static_cast<uint64_t>(static_cast<uint8_t>(uuid[i])) << (8 * i);
  }
  return n;
}

wire::AccessoryStatus accessory(const std::string& name,
                                wire::AccessoryType type, uint64_t assignment) {
  wire::AccessoryStatus status;
  wire::AccessoryInfo& info = *status.mutable_accessory();
  info.set_name(name);
  info.set_ty(type);
  info.set_assignment(assignment);
  info.add_features(wire::ACCESSORY_FEATURE_DEFAULT);
  status.set_connected(true);
  return status;
}

}  // namespace

// Screens are built before devices because make_device looks up its screen in screens_. Every rng_
// draw below happens in a fixed order, so reordering them changes what a given seed produces.
World::World(const Options& options)
    : options_(options), rng_(options.seed) {
  for (int id = 0; id < options_.screens; ++id) {
    // Screen 0 is a plain rectangle; the others have a projector's
    // keystone: each corner a little off.
    const float skew = id == 0 ? 0.0f : 24.0f;
    // Each call draws a fresh offset in [-skew, skew], so every corner of every screen moves
    // independently.
    auto off = [&] { return static_cast<float>(rng_.uniform(-skew, skew)); };
    wire::ScreenInfoReply screen;
    screen.set_id(static_cast<uint32_t>(id));
    wire::ScreenBounds& b = *screen.mutable_bounds();
    set(*b.mutable_tl(), off(), off());
    set(*b.mutable_tr(), kScreenWidth + off(), off());
    set(*b.mutable_br(), kScreenWidth + off(), kScreenHeight + off());
    set(*b.mutable_bl(), off(), kScreenHeight + off());
    screens_.emplace(id, std::move(screen));
  }
  for (int i = 0; i < options_.devices; ++i) {
    devices_.push_back(make_device(i, false));
  }
  // The schedules get their generators only after all devices exist. The roaming device, made
  // afterwards, has no schedule until it arrives.
  for (const auto& device : devices_) {
    schedules_.emplace(device.get(), Schedule{rng_.fork(), {}, {}, {}});
  }
  // The roaming device is kept outside devices_, so the first churn deadline brings it in.
  if (options_.churn > 0) roaming_ = make_device(options_.devices, true);

  uint64_t mag_key = rng_.next() & 0xFFFF'FFFF'FFFFULL;
  // XOR with a nonzero constant guarantees the two keys differ, so both emplace calls insert.
  uint64_t sensor_key = mag_key ^ 0x0101'0101'0101ULL;
  accessories_.emplace(
      mag_key,
      accessory("Sim Mag 1", wire::ACCESSORY_TYPE_DRY_FIRE_MAG,
                devices_.empty() ? 0 : uuid_number(devices_[0]->uuid())));
  accessories_.emplace(
      sensor_key, accessory("Sim Sensor 1", wire::ACCESSORY_TYPE_MANTIS_X, 0));
}

// Stopping here joins the thread before the members it uses are destroyed.
World::~World() { stop(); }

std::shared_ptr<SimDevice> World::make_device(int index, bool roaming) {
  auto taken = [&](const std::string& uuid) {
    // Draws again for the all-zero uuid or one already used by a device in devices_. Because the
    // roaming device is made after the fixed ones, it is distinct from all of them.
    if (uuid == std::string(kUuidSize, '\0')) return true;
    for (const auto& d : devices_) {
      if (d->uuid() == uuid) return true;
    }
    return false;
  };
  std::string uuid(kUuidSize, '\0');
  do {
    for (char& c : uuid) c = static_cast<char>(rng_.next());
  } while (taken(uuid));

  wire::Device info;
  info.set_uuid(uuid);
  // Attributes cycle with the index. Index 4 gets transport 1, firmware major 1 and minor 4 + 12 %
  // 7 = 9, events transport 0 and kProductIds[0].
  info.set_transport(static_cast<wire::Transport>(index % 3));
  wire::FirmwareVersion& firmware = *info.mutable_firmware_version();
  firmware.set_major(1 + index % 2);
  firmware.set_minor(4 + (3 * index) % 7);
  firmware.set_patch(rng_.below(20));
  info.set_capabilities(kCapabilities);
  info.set_events_transport(static_cast<wire::EventsTransport>(index % 2));
  info.set_events_connected(true);
  info.set_product_id(kProductIds[index % 2]);
  info.set_name(roaming ? std::string("Sim Tracker Roaming")
                        : "Sim Tracker " + std::to_string(index + 1));

  // Devices are spread over the screens in turn, and each gets its own motion generator forked
  // from rng_.
  const uint32_t screen_id = static_cast<uint32_t>(index % options_.screens);
  const wire::ScreenBounds& b = screens_.at(screen_id).bounds();
  Rng motion_rng = rng_.fork();
  MotionModel motion(motion_rng, ScreenCorners{corner(b.tl()), corner(b.tr()),
                                               corner(b.br()), corner(b.bl())});
  // Starting charge is 100 - (17·index) % 60, which stays between 41 and 100; index 4 gives 100 -
  // 8 = 92.
  Battery battery{static_cast<uint32_t>(100 - (17 * index) % 60), false};
  return std::make_shared<SimDevice>(std::move(info), motion, screen_id,
                                     50 + 10 * (index % 5), battery);
}

void World::begin_schedule(Schedule& schedule, Clock::time_point now) const {
  // Impact and packet gaps are exponential random draws from the schedule's own generator, while
  // battery steps come at a fixed period.
  schedule.next_impact =
      after(now, schedule.rng.exponential(options_.impact_interval));
  schedule.next_packet =
      after(now, schedule.rng.exponential(options_.packet_interval));
  schedule.next_battery = after(now, options_.battery_period);
}

void World::start() {
  std::lock_guard lock(mutex_);
  // This is a no-op when already started or after stop(), so the world cannot restart.
  if (started_ || stopping_) return;
  started_ = true;
  const Clock::time_point now = Clock::now();
  for (auto& [device, schedule] : schedules_) begin_schedule(schedule, now);
  next_churn_ = after(now, options_.churn);
  next_stats_ = now + 1s;
  // The thread starts while the lock is held, so run() waits until start() has finished setting
  // the deadlines.
  thread_ = std::thread([this] { run(); });
}

void World::stop() {
  {
    std::lock_guard lock(mutex_);
    // Sinks are stopped only once, but the wake below is always sent.
    if (!stopping_) {
      stopping_ = true;
      for (EventSink* sink : event_sinks_) sink->stop();
      for (auto* sink : device_list_sinks_) sink->stop();
      for (auto* sink : accessory_sinks_) sink->stop();
      for (auto& [uuid, sink] : shot_delay_sinks_) sink->stop();
    }
    wake_.notify_all();
  }
  // The join happens outside the lock because run() must reacquire mutex_ to leave wait_for.
  if (thread_.joinable()) thread_.join();
}

void World::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // Wakes on timeout or on notify. An early wake just ticks sooner, and stopping_ is checked
    // before the tick.
    wake_.wait_for(lock, kTick);
    if (stopping_) break;
    tick_locked(Clock::now());
  }
}

void World::tick_locked(Clock::time_point now) {
  for (const auto& device : devices_) {
    Schedule& s = schedules_.at(device.get());
    // Each deadline advances from its own scheduled time, not from now, so late ticks emit every
    // missed event and the rate does not drift.
    while (s.next_impact <= now) {
      wire::ImpactEvent impact;
      impact.set_timestamp(
          SimDevice::timestamp(device->seconds_at(s.next_impact)));
      device_event_locked(*device, wire::DeviceEvent::kImpactEventFieldNumber,
                          impact);
      s.next_impact =
          after(s.next_impact, s.rng.exponential(options_.impact_interval));
    }
    while (s.next_packet <= now) {
      // A third are vendor packets, the rest spread over the other cases.
      const uint32_t case_index =
          s.rng.below(3) == 0 ? kVendorPacketCase : s.rng.below(kVendorPacketCase);
      wire::PacketEvent packet;
      packet.set_bytes(encode_random_packet(case_index, s.rng));
      device_event_locked(*device, wire::DeviceEvent::kPacketEventFieldNumber,
                          packet);
      s.next_packet =
          after(s.next_packet, s.rng.exponential(options_.packet_interval));
    }
    while (s.next_battery <= now) {
      broadcast_locked(device.get(),
                       battery_event(*device, device->step_battery()));
      s.next_battery = after(s.next_battery, options_.battery_period);
    }
  }
  if (roaming_ && now >= next_churn_) {
    bool present = false;
    // The roaming device leaves if it is present and arrives if it is absent.
    for (const auto& d : devices_) present = present || d == roaming_;
    if (present) {
      leave_locked(roaming_);
    } else {
      arrive_locked(roaming_, now);
    }
    next_churn_ = after(next_churn_, options_.churn);
  }
  if (options_.stats && now >= next_stats_) {
    print_interval_stats_locked(now);
    // Adding to the deadline instead of resetting it from now makes a tick that fell several
    // seconds behind print once per tick until caught up.
    next_stats_ += 1s;
  }
}

void World::arrive_locked(const std::shared_ptr<SimDevice>& device,
                          Clock::time_point now) {
  // The device is listed and announced to the event sinks before any of its events are broadcast.
  // It gets a fresh schedule from a new fork.
  devices_.push_back(device);
  Schedule schedule{rng_.fork(), {}, {}, {}};
  begin_schedule(schedule, now);
  schedules_.insert_or_assign(device.get(), std::move(schedule));
  for (EventSink* sink : event_sinks_) sink->device_added(device);

  // It was paired through a dongle: the hub and the device report it.
  wire::Event dongle;
  wire::DonglePairingResultEvent& result =
      *dongle.mutable_dongle_pairing_result();
  result.set_dongle_id(kDongleId);
  result.set_success(true);
  result.set_paired_address(device->uuid());
  result.set_paired_name(device->name());
  // A null device marks this as a hub event rather than one from a device.
  broadcast_locked(
      nullptr, std::make_shared<const std::string>(dongle.SerializeAsString()));
  wire::PairingResultEvent pairing;
  pairing.set_success(true);
  pairing.set_paired_address(device->uuid());
  pairing.set_paired_name(device->name());
  device_event_locked(*device, wire::DeviceEvent::kPairingResultFieldNumber,
                      pairing);
  device_event_locked(*device,
                      wire::DeviceEvent::kCapabilitiesChangedFieldNumber,
                      wire::CapabilitiesChangedEvent());
  broadcast_locked(device.get(), battery_event(*device, device->battery()));
  notify_device_list_locked();
}

void World::leave_locked(const std::shared_ptr<SimDevice>& device) {
  // Erasing the schedule stops its events. roaming_ still holds the object for its next arrival.
  std::erase(devices_, device);
  schedules_.erase(device.get());
  for (EventSink* sink : event_sinks_) sink->device_removed(device.get());
  notify_device_list_locked();
}

void World::broadcast_locked(const SimDevice* device,
                             std::shared_ptr<const std::string> bytes) {
  // The bytes are encoded once and the same buffer is shared by all sinks.
  for (EventSink* sink : event_sinks_) sink->event(device, bytes);
}

std::shared_ptr<const std::string> World::device_event(
    const SimDevice& device, uint32_t field,
    const google::protobuf::MessageLite& kind) {
  std::string bytes;
  encode_device_event(bytes, device.info_bytes(), field, kind);
  return std::make_shared<const std::string>(std::move(bytes));
}

std::shared_ptr<const std::string> World::battery_event(const SimDevice& device,
                                                        Battery battery) {
  wire::BatteryEvent event;
  event.set_percent(battery.percent);
  event.set_charging(battery.charging);
  return device_event(device, wire::DeviceEvent::kBatteryEventFieldNumber,
                      event);
}

void World::device_event_locked(const SimDevice& device, uint32_t field,
                                const google::protobuf::MessageLite& kind) {
  broadcast_locked(&device, device_event(device, field, kind));
}

wire::AccessoryMapReply World::accessory_map_locked() const {
  wire::AccessoryMapReply reply;
  for (const auto& [key, status] : accessories_)
    (*reply.mutable_accessory_map())[key] = status;
  return reply;
}

wire::DeviceListReply World::device_list_locked() const {
  wire::DeviceListReply reply;
  for (const auto& device : devices_) *reply.add_device_list() = device->info();
  return reply;
}

void World::notify_device_list_locked() {
  const wire::DeviceListReply list = device_list_locked();
  for (auto* sink : device_list_sinks_) sink->push(list);
}

void World::notify_shot_delay_locked(const SimDevice& device) {
  wire::GetShotDelayReply reply;
  reply.set_delay_ms(device.shot_delay());
  auto [first, last] = shot_delay_sinks_.equal_range(device.uuid());
  // Only sinks that subscribed to this device's uuid receive the update.
  for (auto it = first; it != last; ++it) it->second->push(reply);
}

wire::DeviceListReply World::device_list() const {
  std::lock_guard lock(mutex_);
  return device_list_locked();
}

std::shared_ptr<SimDevice> World::find_locked(
    const wire::Device& device) const {
  // The request's uuid is passed through uuid_key before matching. Only devices in devices_ can be
  // found, so an absent roaming device is not.
  const std::string key = uuid_key(device.uuid());
  for (const auto& d : devices_) {
    if (d->uuid() == key) return d;
  }
  return nullptr;
}

std::shared_ptr<SimDevice> World::find(const wire::Device& device) const {
  std::lock_guard lock(mutex_);
  return find_locked(device);
}

wire::AccessoryMapReply World::accessory_map() const {
  std::lock_guard lock(mutex_);
  return accessory_map_locked();
}

std::optional<wire::ScreenInfoReply> World::screen(uint32_t id) const {
  std::lock_guard lock(mutex_);
  auto found = screens_.find(id);
  if (found == screens_.end()) return std::nullopt;
  return found->second;
}

bool World::set_shot_delay(const wire::Device& device, uint32_t delay_ms) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return false;
  // Subscribers are pushed the delay only when the device's setter returns true. The result is
  // true whenever the device is present.
  if (d->set_shot_delay(delay_ms)) notify_shot_delay_locked(*d);
  return true;
}

std::optional<uint32_t> World::reset_shot_delay(const wire::Device& device) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return std::nullopt;
  if (d->reset_shot_delay()) notify_shot_delay_locked(*d);
  return d->shot_delay();
}

bool World::save_shot_delay(const wire::Device& device) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return false;
  d->save_shot_delay();
  return true;
}

bool World::zero(const wire::ZeroRequest& request) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(request.device());
  if (!d) return false;
  const wire::Vector3& t = request.translation();
  const wire::Vector2& target = request.target();
  // The zero result event is sent whether or not the values are finite. The method returns false
  // only when the device is absent.
  const bool success = finite({t.x(), t.y(), t.z(), target.x(), target.y()});
  if (success) {
    // From now on the device reports `target` where it aims at this moment.
    const TrackingSample now =
        d->motion().tracking(d->seconds_at(Clock::now()));
    // The offset moves the current aim onto the target: target (100, 200) with the device aiming
    // at (90, 210) gives an offset of (10, -10).
    d->set_zero(
        Zero{{target.x() - now.aimpoint[0], target.y() - now.aimpoint[1]},
             {t.x(), t.y(), t.z()}});
  }
  wire::ZeroResultEvent result;
  result.set_success(success);
  device_event_locked(*d, wire::DeviceEvent::kZeroResultFieldNumber, result);
  return true;
}

bool World::reset_zero(const wire::Device& device) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return false;
  d->set_zero(Zero{});
  wire::ZeroResultEvent result;
  result.set_success(true);
  device_event_locked(*d, wire::DeviceEvent::kZeroResultFieldNumber, result);
  return true;
}

bool World::write_vendor(const wire::WriteVendorRequest& request) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(request.device());
  if (!d) return false;
  // The device answers with a vendor packet of the same tag and data.
  wire::PacketEvent packet;
  packet.set_bytes(encode_vendor_packet(static_cast<uint8_t>(request.tag()),
                                        request.data()));
  device_event_locked(*d, wire::DeviceEvent::kPacketEventFieldNumber, packet);
  return true;
}

bool World::flash_settings(const wire::Device& device) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return false;
  wire::SaveZeroResultEvent result;
  result.set_success(true);
  device_event_locked(*d, wire::DeviceEvent::kSaveZeroResultFieldNumber,
                      result);
  return true;
}

void World::update_accessories(
    const wire::UpdateAccessoryInfoMapRequest& request) {
  std::lock_guard lock(mutex_);
  bool changed = false;
  for (const auto& [key, info] : request.accessory_info_map()) {
    // A new key starts connected, while an existing key keeps its connected state. Keys missing
    // from the request are left as they are.
    auto [entry, added] = accessories_.try_emplace(key);
    if (added) entry->second.set_connected(true);
    // Change is detected by comparing serialized bytes, and sinks are pushed only when at least
    // one entry changed.
    if (added || entry->second.accessory().SerializeAsString() !=
                     info.SerializeAsString()) {
      *entry->second.mutable_accessory() = info;
      changed = true;
    }
  }
  if (!changed) return;
  const wire::AccessoryMapReply reply = accessory_map_locked();
  for (auto* sink : accessory_sinks_) sink->push(reply);
}

void World::add_event_sink(EventSink* sink) {
  std::lock_guard lock(mutex_);
  // Once stopping, a new sink is stopped at once and never registered.
  if (stopping_) {
    sink->stop();
    return;
  }
  event_sinks_.insert(sink);
  // A new sink is told of every present device, each followed by its current battery event.
  for (const auto& device : devices_) {
    sink->device_added(device);
    // A new stream learns each device's battery state at once.
    sink->event(device.get(), battery_event(*device, device->battery()));
  }
}

void World::remove_event_sink(EventSink* sink) {
  std::lock_guard lock(mutex_);
  // Statistics are kept only for a sink that was registered. The deque stays bounded, and the
  // count of evicted entries goes into the report.
  if (event_sinks_.erase(sink) == 0) return;
  ended_streams_.push_back(sink->stats(Clock::now()));
  if (ended_streams_.size() > kEndedStreamsKept) {
    ended_streams_.pop_front();
    ++ended_streams_dropped_;
  }
}

void World::add_device_list_sink(StateSink<wire::DeviceListReply>* sink) {
  std::lock_guard lock(mutex_);
  // The current state is pushed even when stopping, just before the sink is stopped.
  sink->push(device_list_locked());
  if (stopping_) {
    sink->stop();
    return;
  }
  device_list_sinks_.insert(sink);
}

void World::remove_device_list_sink(StateSink<wire::DeviceListReply>* sink) {
  std::lock_guard lock(mutex_);
  device_list_sinks_.erase(sink);
}

void World::add_accessory_sink(StateSink<wire::AccessoryMapReply>* sink) {
  std::lock_guard lock(mutex_);
  sink->push(accessory_map_locked());
  if (stopping_) {
    sink->stop();
    return;
  }
  accessory_sinks_.insert(sink);
}

void World::remove_accessory_sink(StateSink<wire::AccessoryMapReply>* sink) {
  std::lock_guard lock(mutex_);
  accessory_sinks_.erase(sink);
}

bool World::add_shot_delay_sink(const wire::Device& device,
                                StateSink<wire::GetShotDelayReply>* sink) {
  std::lock_guard lock(mutex_);
  auto d = find_locked(device);
  if (!d) return false;
  wire::GetShotDelayReply reply;
  reply.set_delay_ms(d->shot_delay());
  sink->push(reply);
  if (stopping_) {
    sink->stop();
    return true;
  }
  // The sink is filed by the device's uuid, which notify_shot_delay_locked looks up.
  shot_delay_sinks_.emplace(d->uuid(), sink);
  return true;
}

void World::remove_shot_delay_sink(StateSink<wire::GetShotDelayReply>* sink) {
  std::lock_guard lock(mutex_);
  // Every entry for this sink is removed, whatever device it watched.
  std::erase_if(shot_delay_sinks_,
                [sink](const auto& entry) { return entry.second == sink; });
}

uint64_t World::next_stream_id() {
  std::lock_guard lock(mutex_);
  // The pre-increment means ids start at 1.
  return ++last_stream_id_;
}

std::string World::stats_report() const {
  std::lock_guard lock(mutex_);
  // Ended and open streams are merged and sorted by id, which matches opening order since ids only
  // grow.
  std::vector<StreamStats> all(ended_streams_.begin(), ended_streams_.end());
  const Clock::time_point now = Clock::now();
  for (EventSink* sink : event_sinks_) all.push_back(sink->stats(now));
  std::sort(
      all.begin(), all.end(),
      [](const StreamStats& a, const StreamStats& b) { return a.id < b.id; });
  std::string text;
  if (ended_streams_dropped_ > 0) {
    text += "vhub-sim: (" + std::to_string(ended_streams_dropped_) +
            " earlier event streams not shown)\n";
  }
  for (const StreamStats& stats : all) text += format_summary(stats);
  if (all.empty()) text += "vhub-sim: no event stream was opened\n";
  return text;
}

void World::print_interval_stats_locked(Clock::time_point now) {
  std::map<uint64_t, StreamStats> current;
  std::string text;
  // Said once, not every second: the rates are those of event streams,
  // so a client that opens none would otherwise see nothing at all.
  if (event_sinks_.empty() && !said_no_stream_) {
    text = "vhub-sim: no event stream open\n";
  }
  // The notice is printed only on the first second with no streams. The flag clears as soon as one
  // is open.
  said_no_stream_ = event_sinks_.empty();
  for (EventSink* sink : event_sinks_) {
    StreamStats stats = sink->stats(now);
    auto before = last_interval_stats_.find(stats.id);
    // A stream with no snapshot from the last print is reported since it opened.
    text += format_interval(stats, before == last_interval_stats_.end()
                                       ? nullptr
                                       : &before->second);
    current.emplace(stats.id, std::move(stats));
  }
  // Replacing the map discards snapshots of streams that have since closed.
  last_interval_stats_ = std::move(current);
  if (!text.empty()) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace vhub_sim
