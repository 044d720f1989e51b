/*
 * Runs one events stream as a state machine guarded by mutex_. World sink calls, grpc completions
 * and pacer callbacks change flags or the queue and then call wake(). wake() leads to pump(),
 * which finishes the call, writes the oldest queued event, writes the earliest due sample, or arms
 * the pacer. pump() does nothing while a write or timer is outstanding, so only one of these is in
 * progress at a time. feeds_ only grows, so the feed indices kept in the queue and in
 * writing_feed_ stay valid.
 */
#include "vhub_sim/events_stream.h"

#include <cmath>

#include "vhub_sim/event_encoding.h"

namespace vhub_sim {
namespace {

using namespace std::chrono_literals;

constexpr auto kMaxLag = 500ms;
constexpr auto kMinSleep = 1ms;
constexpr size_t kMaxQueued = 4096;

// duration_cast truncates toward zero to whole clock ticks.
Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(s));
}

}  // namespace

// Measured from the device's start, not the stream's: next 250 at 100/s is due start + 2.5 s.
Clock::time_point EventsStream::Series::due(const SimDevice& device) const {
  return device.start() + seconds(static_cast<double>(next) / rate);
}

// `latest` is the newest sample already due. At 3.217 s and 100/s it is 321; with next at 250,
// this adds 71 to skipped and sets next to 321. next never moves backwards.
void EventsStream::Series::skip_to(const SimDevice& device,
                                   Clock::time_point now) {
  const auto latest =
      static_cast<uint64_t>(std::floor(device.seconds_at(now) * rate));
  if (latest > next) {
    skipped += latest - next;
    next = latest;
  }
}

EventsStream::EventsStream(World& world, Pacer& pacer)
    : world_(world),
      pacer_(pacer),
      id_(world.next_stream_id()),
      opened_(Clock::now()) {
  // Sends the response headers at once, so the client sees the stream open before any event is
  // written.
  StartSendInitialMetadata();
  world_.add_event_sink(this);
}

// Linear search. `*index` is written only on a match, so callers preset it; event() presets -1.
EventsStream::Feed* EventsStream::feed_of(const SimDevice* device, int* index) {
  for (size_t i = 0; i < feeds_.size(); ++i) {
    if (feeds_[i].device.get() == device) {
      if (index != nullptr) *index = static_cast<int>(i);
      return &feeds_[i];
    }
  }
  return nullptr;
}

// A returning device reuses its feed, so its counters keep accumulating. next restarts at ceil(t *
// rate), so samples from its absence are neither written nor counted as skipped. For example, t =
// 2.005 at 100/s gives next 201.
void EventsStream::device_added(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(mutex_);
  Feed* feed = feed_of(device.get(), nullptr);
  if (feed == nullptr) {
    feed = &feeds_.emplace_back();
    feed->device = std::move(device);
    feed->tracking.rate = world_.options().rate;
    feed->accel.rate = world_.options().accel_rate;
  }
  const Clock::time_point now = Clock::now();
  feed->present = true;
  feed->since = now;
  // The first sample not yet due.
  const double t = feed->device->seconds_at(now);
  for (Series* series : {&feed->tracking, &feed->accel}) {
    series->next = static_cast<uint64_t>(std::ceil(t * series->rate));
  }
  wake();
}

void EventsStream::device_removed(const SimDevice* device) {
  std::lock_guard lock(mutex_);
  Feed* feed = feed_of(device, nullptr);
  // Ignoring unknown or already-absent devices keeps present time from being added twice.
  if (feed == nullptr || !feed->present) return;
  feed->present = false;
  feed->seconds +=
      std::chrono::duration<double>(Clock::now() - feed->since).count();
}

void EventsStream::event(const SimDevice* device,
                         std::shared_ptr<const std::string> bytes) {
  std::lock_guard lock(mutex_);
  // Once Finish has been called nothing more is written, so the event is not queued.
  if (finished_) return;
  int index = -1;
  // An event whose device has no feed keeps -1 and is counted as a hub event when written.
  if (device != nullptr) feed_of(device, &index);
  queue_.push_back(Queued{index, std::move(bytes)});
  if (queue_.size() > kMaxQueued) {
    queue_.pop_front();
    ++dropped_;
  }
  wake();
}

void EventsStream::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake();
}

void EventsStream::OnCancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  wake();
}

// Counts a completed write by the kind and feed recorded in write(), then pumps the next one.
void EventsStream::OnWriteDone(bool ok) {
  std::lock_guard lock(mutex_);
  writing_ = false;
  if (!ok) {
    // Marking the call cancelled makes the following pump finish it with CANCELLED.
    cancelled_ = true;  // the call is broken or cancelled
  } else if (writing_kind_ == Kind::kOther) {
    if (writing_feed_ >= 0) {
      ++feeds_[writing_feed_].other;
    } else {
      ++hub_events_;
    }
  } else {
    Feed& feed = feeds_[writing_feed_];
    ++(writing_kind_ == Kind::kTracking ? feed.tracking : feed.accel).written;
  }
  pump();
}

void EventsStream::OnDone() {
  // Leaving the world before deletion stops sink calls into a freed object.
  world_.remove_event_sink(this);
  delete this;
}

// While a timer is armed, pump would return at once, so the pacer is asked to run that callback
// now; the callback clears the flag and pumps.
void EventsStream::wake() {
  if (timer_armed_) {
    pacer_.run_now(timer_id_);  // its callback pumps
  } else {
    pump();
  }
}

void EventsStream::pump() {
  // Finishing waits behind this guard too, so Finish runs only with no write in flight and no
  // timer pending.
  if (finished_ || writing_ || timer_armed_) return;
  if (cancelled_ || stopping_) {
    finished_ = true;
    Finish(cancelled_ ? grpc::Status::CANCELLED : grpc::Status::OK);
    return;
  }
  if (!queue_.empty()) {
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    write(*item.bytes, item.feed, Kind::kOther);
    return;
  }
  // The periodic sample that is due first.
  const Clock::time_point now = Clock::now();
  int best_feed = -1;
  Kind best_kind = Kind::kTracking;
  Clock::time_point best_due = Clock::time_point::max();
  // Lagging series are skipped forward before they are compared. Because the comparison is strict,
  // ties go to the earlier feed, and to tracking over accelerometer.
  for (size_t i = 0; i < feeds_.size(); ++i) {
    Feed& feed = feeds_[i];
    if (!feed.present) continue;
    for (Kind kind : {Kind::kTracking, Kind::kAccel}) {
      Series& series = kind == Kind::kTracking ? feed.tracking : feed.accel;
      if (series.rate <= 0) continue;
      Clock::time_point due = series.due(*feed.device);
      if (now - due > kMaxLag) {
        series.skip_to(*feed.device, now);
        due = series.due(*feed.device);
      }
      if (due < best_due) {
        best_due = due;
        best_feed = static_cast<int>(i);
        best_kind = kind;
      }
    }
  }
  if (best_feed < 0) return;  // nothing periodic: wait for events
  if (best_due > now) {
    // A sample due in 0.2 ms still sleeps 1 ms; by then several samples are due and are written
    // back to back.
    arm(std::max(best_due, now + kMinSleep));
    return;
  }
  Feed& feed = feeds_[best_feed];
  const SimDevice& device = *feed.device;
  if (best_kind == Kind::kTracking) {
    // The index is consumed here. `t` is the sample's nominal time, not `now`, so every stream
    // computes identical samples.
    const double t =
        static_cast<double>(feed.tracking.next++) / feed.tracking.rate;
    fill_tracking(tracking_, SimDevice::timestamp(t), device.tracking(t),
                  device.screen_id());
    encode_device_event(scratch_, device.info_bytes(),
                        wire::DeviceEvent::kTrackingEventFieldNumber,
                        tracking_);
  } else {
    const double t = static_cast<double>(feed.accel.next++) / feed.accel.rate;
    fill_inertial(accel_, SimDevice::timestamp(t), device.motion().inertial(t));
    encode_device_event(scratch_, device.info_bytes(),
                        wire::DeviceEvent::kAccelerometerEventFieldNumber,
                        accel_);
  }
  write(scratch_, best_feed, best_kind);
}

void EventsStream::write(const std::string& bytes, int feed, Kind kind) {
  // grpc::Slice copies the bytes, so scratch_ can be overwritten and the queued string released
  // once this returns.
  grpc::Slice slice(bytes.data(), bytes.size());
  buffer_ = grpc::ByteBuffer(&slice, 1);
  writing_ = true;
  writing_feed_ = feed;
  writing_kind_ = kind;
  StartWrite(&buffer_);
}

// The callback takes mutex_ itself and clears the flag before pumping; otherwise pump would return
// at once.
void EventsStream::arm(Clock::time_point when) {
  timer_armed_ = true;
  timer_id_ = pacer_.schedule(when, [this] {
    std::lock_guard lock(mutex_);
    timer_armed_ = false;
    pump();
  });
}

StreamStats EventsStream::stats(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  StreamStats stats;
  stats.id = id_;
  stats.seconds = std::chrono::duration<double>(now - opened_).count();
  stats.hub_events = hub_events_;
  stats.dropped = dropped_;
  for (const Feed& feed : feeds_) {
    DeviceStreamStats d;
    d.name = feed.device->name();
    d.tracking_rate = feed.tracking.rate;
    d.accel_rate = feed.accel.rate;
    d.tracking = feed.tracking.written;
    d.accel = feed.accel.written;
    d.other = feed.other;
    d.skipped = feed.tracking.skipped + feed.accel.skipped;
    d.seconds = feed.seconds;
    if (feed.present) {
      d.seconds += std::chrono::duration<double>(now - feed.since).count();
      for (const Series* series : {&feed.tracking, &feed.accel}) {
        if (series->rate <= 0) continue;
        // Counts sample 0 as well, hence +1. At 3.217 s and 100/s, 322 samples are due; with next
        // at 300, behind grows by 22.
        const auto due = static_cast<uint64_t>(std::floor(
                             feed.device->seconds_at(now) * series->rate)) +
                         1;
        if (due > series->next) d.behind += due - series->next;
      }
    }
    stats.devices.push_back(std::move(d));
  }
  return stats;
}

}  // namespace vhub_sim
