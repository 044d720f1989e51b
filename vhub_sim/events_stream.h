// One SubscribeEvents call: the writer that multiplexes the events of every
// device onto one stream.
//
// Two kinds of events: periodic samples (tracking at --rate, accelerometer
// at --accel-rate), which the stream computes itself from each device's
// motion model, and discrete events from the world (impacts, packets,
// battery, results), which wait in a queue of at most 4096 (the oldest is
// dropped beyond that; the world never waits for a stream).
//
// One write is in flight at a time, so a reader that does not take its
// messages holds the writer back through HTTP/2 flow control and nothing
// accumulates. Queued events go first; then the sample that is due
// earliest. Sample k of a device is due k / rate seconds after the
// device's clock started, whatever the stream did before, so all streams
// see the same samples. Ahead of the clock the writer sleeps on the pacer
// until the next sample is due (at least 1 ms, so that at high rates it
// wakes once per batch); behind it, it writes without waiting until it has
// caught up. A stream more than 0.5 s behind skips to the present and
// counts the samples it skipped.
//
// Lifetime: made by the service for one call, registered with the world
// at construction, deleted in OnDone after leaving the world. It finishes
// (OK when the hub stops, CANCELLED when the call is cancelled or broken)
// only with no write in flight and no pacer callback pending, so nothing
// refers to it after OnDone. A call cancelled while its one write waits
// on a reader that stopped reading keeps that write (and so this object)
// until the connection closes: grpc completes such a write no earlier.
//
// Thread-safety: one mutex guards the stream; it is taken under the
// world's lock (sink calls) and by grpc and pacer callbacks, and the stream
// never calls the world while holding it.
#ifndef VHUB_SIM_EVENTS_STREAM_H_
#define VHUB_SIM_EVENTS_STREAM_H_

#include <grpcpp/grpcpp.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vhub_sim/pacer.h"
#include "vhub_sim/sinks.h"
#include "vhub_sim/world.h"
#include "vhub_sim_wire/hub.pb.h"

namespace vhub_sim {

class EventsStream final : public grpc::ServerWriteReactor<grpc::ByteBuffer>,
                           public EventSink {
 public:
  EventsStream(World& world, Pacer& pacer);

  // EventSink
  void device_added(std::shared_ptr<SimDevice> device) override;
  void device_removed(const SimDevice* device) override;
  void event(const SimDevice* device,
             std::shared_ptr<const std::string> bytes) override;
  void stop() override;
  StreamStats stats(Clock::time_point now) const override;

  // grpc::ServerWriteReactor
  void OnWriteDone(bool ok) override;
  void OnCancel() override;
  void OnDone() override;

 private:
  // One periodic sample series of one device.
  struct Series {
    double rate = 0;  // per second; 0: none
    uint64_t next = 0;
    uint64_t written = 0;
    uint64_t skipped = 0;
    Clock::time_point due(const SimDevice& device) const;
    void skip_to(const SimDevice& device, Clock::time_point now);
  };
  struct Feed {
    std::shared_ptr<SimDevice> device;
    bool present = false;
    Clock::time_point since;
    double seconds = 0;  // present time before `since`
    Series tracking, accel;
    uint64_t other = 0;
  };
  struct Queued {
    int feed;  // -1: an event of no device
    std::shared_ptr<const std::string> bytes;
  };
  enum class Kind { kTracking, kAccel, kOther };

  // REQUIRES: mutex_ held, for all below.
  // Pumps now, or when a pending pacer callback has been run early.
  void wake();
  // Starts the next write, arms the pacer, or finishes, as due.
  void pump();
  Feed* feed_of(const SimDevice* device, int* index);
  void write(const std::string& bytes, int feed, Kind kind);
  void arm(Clock::time_point when);

  World& world_;
  Pacer& pacer_;
  const uint64_t id_;
  const Clock::time_point opened_;

  mutable std::mutex mutex_;
  std::vector<Feed> feeds_;
  std::deque<Queued> queue_;
  uint64_t dropped_ = 0;
  uint64_t hub_events_ = 0;
  bool writing_ = false;
  int writing_feed_ = -1;
  Kind writing_kind_ = Kind::kOther;
  bool timer_armed_ = false;
  Pacer::Id timer_id_ = 0;
  bool cancelled_ = false;
  bool stopping_ = false;
  bool finished_ = false;

  grpc::ByteBuffer buffer_;
  std::string scratch_;
  wire::TrackingEvent tracking_;
  wire::AccelerometerEvent accel_;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_EVENTS_STREAM_H_
