// client_bench: the exported C interface against grpc++ on the same hub.
//
// Measures what a binding pays: every call goes through include/vorc/vorc.h
// only (argument buffer, receiver clone, method, poll until Ready with a
// continuation that wakes the polling thread, complete, free), against a
// grpc++ client taking the code path of its generated synchronous stubs
// (BlockingUnaryCall, ClientReader) on one channel to the same test hub.
// Interleaved rounds alternate which side goes first:
//
//   unary   get_shot_delay / GetShotDelay, one call at a time: latency
//           median and p99, and the client's CPU time per call (getrusage
//           of this process: the hub is another process; our runtime
//           thread and grpc's own threads count). Each call builds its
//           request: ours encodes its Device argument into a buffer (as a
//           binding encodes its record), grpc++ builds its Device message.
//   stream  subscribe_events + EventStream.next / SubscribeEvents with
//           the hub streaming a tracking event as fast as flow control
//           allows: events per second and CPU per event. Ours gets each
//           event as its record buffer (decoded and converted by the
//           library), grpc++ parses it with libprotobuf; both check it.
//   latency the same stream paced by the hub at 1000 events per second,
//           each event stamped with the hub's CLOCK_MONOTONIC right
//           before its write: the time from that write to the caller
//           holding the event (ours: complete has returned the record;
//           grpc++: Read has returned the parsed message), median and p99
//           after the first 50 events of each subscription, and the CPU
//           per event. The hub serves this stream only while the latency
//           rounds run (the script changes through its standard input).
//
// Every benchmark also reports the calling thread's share of the CPU time
// and the client's sleeps (voluntary context switches) per call or event.
// Prints the medians over the rounds and the median of the per-round
// ratios (ours / grpc++). Before the rounds, one call of each side checks
// that both send the same request bytes (the hub's log).
//
// The exported Client always connects to "@vhub.sock", so the program
// first moves into a network namespace of its own (abstract socket names
// are private to one; needs root) and starts the hub there on that name.
//
// Usage:
//   client_bench [--rounds N] [--calls N] [--warmup N] [--events N]
//                [--latency-events N] [--only unary|stream|latency]
//                [--side both|ours|grpc] [--spin N] [--breakdown]
//                [--event-work-ns N]
//
// --events: events per round of `stream`; --latency-events: events
// measured per round of `latency` (default 2000: 2 s per side and round).
// --side ours (or grpc) runs one side only, for profiling it.
// --spin N: the polling thread checks for its continuation N times before
// it sleeps on a futex (default 0: sleep at once, as a parked scheduler
// thread would).
// --event-work-ns N: in `stream`, the caller spins N ns after each event,
// as an application handling it would; with enough work the hub runs ahead
// and events wait for the caller (default 0: take them as fast as they
// come).
// --breakdown: also prints where the time of our calls goes, per call:
// making the call (argument buffer, clone, method), the polls, the waits
// for a continuation, complete + free.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/grpc_side.h"
#include "bench/hub_bench_support.h"
#include "tests/client/device_record.h"
#include "tests/hub/hub_process.h"
#include "tests/status_helpers.h"
#include "vorc/vorc.h"

namespace {

using bench::Clock;
using bench::die;
using bench::micros;
using bench::Side;
using vorc::testing::fresh_status;
using vorc::testing::HubProcess;
using vorc::testing::take_text;

constexpr const char* kHubSocket = "@vhub.sock";
// The latency benchmark's pace, and the events of each subscription it
// does not measure (the connection warming up).
constexpr int kLatencyRate = 1000;
constexpr int kLatencySkip = 50;

struct Options : bench::RoundOptions {
  Options() {
    rounds = 9;
    events = 100000;
  }
  int latency_events = 2000;
  int spin = 0;
  int64_t event_work_ns = 0;
  bool breakdown = false;
};

// ---- The C interface, as a binding drives it --------------------------------

void check(CallStatus& status, const char* what) {
  if (status.code != 0)
    die(std::string("ours: ") + what + ": code " + std::to_string(status.code) +
        " " + take_text(status));
}

// How the polling thread waits for the continuation of its poll, as a
// binding's scheduler would: the continuation posts the poll code and
// wakes the thread through a futex only if it sleeps. One per polling
// thread, reused: the caller polls once per continuation, so at most one
// post is outstanding.
class Signal {
 public:
  static void VORC_CALL continuation(uint64_t data, int8_t poll) {
    reinterpret_cast<Signal*>(data)->post(poll);
  }

  // The poll code posted since the last wait; checks `spins` times before
  // it sleeps.
  int8_t wait(int spins) {
    uint32_t seen = word_.load(std::memory_order_acquire);
    for (int i = 0; i < spins && seen < kPosted; ++i) {
      pause();
      seen = word_.load(std::memory_order_acquire);
    }
    if (seen < kPosted && word_.compare_exchange_strong(
                              seen, kSleeping, std::memory_order_acquire)) {
      do {
        futex(FUTEX_WAIT_PRIVATE, kSleeping);
        seen = word_.load(std::memory_order_acquire);
      } while (seen == kSleeping);
    }
    word_.store(kIdle, std::memory_order_relaxed);
    return static_cast<int8_t>(seen - kPosted);
  }

 private:
  static constexpr uint32_t kIdle = 0, kSleeping = 1, kPosted = 2;

  void post(int8_t poll) {
    uint32_t was = word_.exchange(kPosted + static_cast<uint32_t>(poll),
                                  std::memory_order_release);
    if (was == kSleeping) futex(FUTEX_WAKE_PRIVATE, 1);
  }

  void futex(int op, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word_), op, value, nullptr,
            nullptr, 0);
  }

  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }

  std::atomic<uint32_t> word_{kIdle};
  static_assert(sizeof(word_) == sizeof(uint32_t));
};

// Where the time of our calls goes (--breakdown), summed over calls.
struct Breakdown {
  double make_us = 0;        // argument buffer, clone, method
  double first_poll_us = 0;  // the first poll (its step starts the call)
  double poll_us = 0;        // the later polls
  double wait_us = 0;        // waiting for continuations
  double complete_us = 0;    // complete, free, the result buffer's free
  double polls = 0;
  double calls = 0;

  void print(const char* what) const {
    if (calls == 0) return;
    std::printf(
        "  %-18s make %.2f  first poll %.2f  later polls %.2f (%.2f polls "
        "per call)  waits %.2f  complete+free %.2f  us per call\n",
        what, make_us / calls, first_poll_us / calls, poll_us / calls,
        polls / calls, wait_us / calls, complete_us / calls);
  }
};

using PollFn = void(VORC_CALL*)(uint64_t, FutureContinuation, uint64_t);

// Drives our calls from one thread, sleeping between polls on its Signal.
class Driver {
 public:
  explicit Driver(int spins) : spins_(spins) {}

  // Polls `future` until Ready. With `b`, adds the poll and wait times.
  void run(uint64_t future, PollFn poll, Breakdown* b) {
    for (bool first = true;; first = false) {
      if (b == nullptr) {
        poll(future, &Signal::continuation, reinterpret_cast<uint64_t>(&signal_));
        if (signal_.wait(spins_) == VORC_FUTURE_READY) return;
        continue;
      }
      auto t0 = Clock::now();
      poll(future, &Signal::continuation, reinterpret_cast<uint64_t>(&signal_));
      auto t1 = Clock::now();
      int8_t code = signal_.wait(spins_);
      auto t2 = Clock::now();
      (first ? b->first_poll_us : b->poll_us) += micros(t0, t1);
      b->wait_us += micros(t1, t2);
      b->polls += 1;
      if (code == VORC_FUTURE_READY) return;
    }
  }

 private:
  Signal signal_;
  int spins_;
};

// ---- The request and the streamed event --------------------------------------

// The Device argument, encoded anew on each call: on the wire
// bench::reference_device() (main checks that the requests are equal).
std::string device_argument() {
  return vorc::testing::device_record(std::string(bench::kUuid, 6));
}

// The timestamp of an Event record that holds a TrackingEvent, found by
// walking the record: case DeviceEvent (2); the Device: uuid (count,
// bytes), transport, capabilities, firmware (tag [, count, u16s]), events
// transport, events connected, product id (tag [, u16]), name (count,
// bytes); case TrackingEvent (2); then the TrackingEvent to the record's
// end, timestamp first. Nothing for any other record.
std::optional<uint32_t> tracking_timestamp(const ByteBuffer& record) {
  // TrackingEvent: timestamp, aimpoint (2 f32), pose (9 + 3 f32), distance,
  // screen id.
  constexpr uint64_t kTrackingEventBytes = 4 + 2 * 4 + 12 * 4 + 4 + 4;
  uint64_t pos = 0;
  bool ok = true;
  auto take = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++pos) {
      ok = ok && pos < record.len;
      v = v << 8 | (ok ? record.data[pos] : 0);
    }
    return v;
  };
  auto skip = [&](uint64_t n) {
    ok = ok && n <= record.len - std::min(pos, record.len);
    pos += n;
  };
  if (take(4) != 2) return std::nullopt;
  skip(take(4));  // uuid
  skip(4 + 1);    // transport, capabilities
  if (take(1)) skip(2 * uint64_t{take(4)});
  skip(4 + 1);  // events transport, events connected
  if (take(1)) skip(2);
  skip(take(4));  // name
  if (take(4) != 2 || !ok || record.len - pos != kTrackingEventBytes)
    return std::nullopt;
  return take(4);
}

// ---- Our side ------------------------------------------------------------

class Ours final : public Side {
 public:
  Ours(int spins, bool breakdown)
      : driver_(spins), breakdown_(breakdown) {
    CallStatus s = fresh_status();
    client_ = vorc_fn_constructor_client_new(&s);
    check(s, "client_new");
    uint64_t future = vorc_fn_method_client_connect(clone());
    driver_.run(future, ffi_vorc_future_poll_void, nullptr);
    ffi_vorc_future_complete_void(future, &s);
    ffi_vorc_future_free_void(future);
    check(s, "connect");
  }
  ~Ours() override { vorc_fn_free_client(client_, nullptr); }
  const char* name() const override { return "ours"; }

  void unary() override {
    Breakdown* b = breakdown_ && measuring ? &unary_breakdown : nullptr;
    Clock::time_point t0;
    if (b) t0 = Clock::now();
    CallStatus s = fresh_status();
    const std::string encoded = device_argument();
    ByteBuffer device = ffi_vorc_buffer_from_bytes(
        {static_cast<int32_t>(encoded.size()),
         reinterpret_cast<const uint8_t*>(encoded.data())},
        &s);
    check(s, "buffer_from_bytes");
    uint64_t future = vorc_fn_method_client_get_shot_delay(clone(), device);
    if (b) b->make_us += micros(t0, Clock::now());
    driver_.run(future, ffi_vorc_future_poll_u16, b);
    if (b) t0 = Clock::now();
    uint16_t delay = ffi_vorc_future_complete_u16(future, &s);
    ffi_vorc_future_free_u16(future);
    if (b) {
      b->complete_us += micros(t0, Clock::now());
      b->calls += 1;
    }
    check(s, "get_shot_delay");
    if (delay != bench::kDelay) die("ours: get_shot_delay: wrong reply");
  }

  double stream(int count) override {
    uint64_t events = subscribe();
    take(events, nullptr);
    Breakdown* b = breakdown_ ? &stream_breakdown : nullptr;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      take(events, b);
      work_on_event();
    }
    double elapsed = bench::seconds_since(start);
    end(events);
    return elapsed;
  }

  // The delay of an event ends when complete returns its record.
  std::vector<double> stamped_stream(int skip, int count, bench::Spent& spent) override {
    uint64_t events = subscribe();
    for (int i = 0; i < skip; ++i) take(events, nullptr);
    std::vector<double> delays(static_cast<size_t>(count));
    bench::Usage before = bench::usage();
    for (double& delay : delays) {
      Stamp stamp;
      take(events, nullptr, &stamp);
      delay = bench::delivery_micros(stamp.stamp, stamp.held);
    }
    spent = bench::spent_since(before, count);
    end(events);
    return delays;
  }

  Breakdown unary_breakdown, stream_breakdown;

 private:
  uint64_t clone() {
    CallStatus s = fresh_status();
    uint64_t handle = vorc_fn_clone_client(client_, &s);
    check(s, "clone_client");
    return handle;
  }

  uint64_t subscribe() {
    CallStatus s = fresh_status();
    uint64_t future = vorc_fn_method_client_subscribe_events(clone());
    driver_.run(future, ffi_vorc_future_poll_u64, nullptr);
    uint64_t events = ffi_vorc_future_complete_u64(future, &s);
    ffi_vorc_future_free_u64(future);
    check(s, "subscribe_events");
    return events;
  }

  void end(uint64_t events) {
    CallStatus s = fresh_status();
    vorc_fn_free_eventstream(events, &s);  // the last reference: cancels
    check(s, "free_eventstream");
  }

  // The tracking sample's timestamp, and the clock when its record was in
  // hand.
  struct Stamp {
    uint32_t stamp = 0, held = 0;
  };

  // One EventStream.next; checks the Event record: case DeviceEvent (2)
  // first, the tracking sample's screen id (1) last. With `stamp`, also
  // reads the clock once complete has returned the record, and the
  // timestamp out of the record.
  void take(uint64_t events, Breakdown* b, Stamp* stamp = nullptr) {
    Clock::time_point t0;
    if (b) t0 = Clock::now();
    CallStatus s = fresh_status();
    uint64_t self = vorc_fn_clone_eventstream(events, &s);
    check(s, "clone_eventstream");
    uint64_t future = vorc_fn_method_eventstream_next(self);
    if (b) b->make_us += micros(t0, Clock::now());
    driver_.run(future, ffi_vorc_future_poll_buffer, b);
    if (b) t0 = Clock::now();
    ByteBuffer record = ffi_vorc_future_complete_buffer(future, &s);
    if (stamp) stamp->held = bench::monotonic_micros32();
    ffi_vorc_future_free_buffer(future);
    check(s, "EventStream.next");
    static const uint8_t kDeviceEvent[4] = {0, 0, 0, 2};
    static const uint8_t kScreen[4] = {0, 0, 0, 1};
    bool good = record.len >= 8 && std::memcmp(record.data, kDeviceEvent, 4) == 0 &&
                std::memcmp(record.data + record.len - 4, kScreen, 4) == 0;
    if (stamp && good) {
      std::optional<uint32_t> timestamp = tracking_timestamp(record);
      good = timestamp.has_value();
      if (good) stamp->stamp = *timestamp;
    }
    ffi_vorc_buffer_free(record, &s);
    if (b) {
      b->complete_us += micros(t0, Clock::now());
      b->calls += 1;
    }
    check(s, "buffer_free");
    if (!good) die("ours: unexpected event record");
  }

  Driver driver_;
  bool breakdown_;
  uint64_t client_ = 0;
};

Options parse(int argc, char** argv) {
  Options o;
  bench::parse_options(
      argc, argv, o, {"unary", "stream", "latency"},
      [&](const std::string& arg, const std::function<std::string()>& value) {
        if (arg == "--latency-events") o.latency_events = std::stoi(value());
        else if (arg == "--event-work-ns") o.event_work_ns = std::stoll(value());
        else if (arg == "--spin") o.spin = std::stoi(value());
        else if (arg == "--breakdown") o.breakdown = true;
        else return false;
        return true;
      });
  if (o.spin < 0 || o.latency_events < 1 || o.event_work_ns < 0)
    die("counts must be positive");
  return o;
}

// Our request and grpc++'s must be the same bytes on the wire: one call
// each, compared in the hub's log.
void check_same_request(const HubProcess& hub, Ours& ours, bench::GrpcSide& grpc) {
  auto last_request = [&] {
    auto log = hub.log();
    if (log.empty() || !log.back().message_hex) die("the hub logged no request");
    return *log.back().message_hex;
  };
  ours.unary();
  std::string ours_hex = last_request();
  grpc.unary();
  std::string grpc_hex = last_request();
  if (ours_hex != grpc_hex)
    die("the requests differ: ours " + ours_hex + ", grpc++ " + grpc_hex);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);

  if (unshare(CLONE_NEWNET) != 0)
    die(std::string("needs a network namespace of its own (run as root): ") +
        std::strerror(errno));
  HubProcess hub({.script = bench::hub_script(), .socket_name = kHubSocket});
  std::printf("hub pid %d on %s; event %zu bytes; %d rounds; spin %d\n",
              static_cast<int>(hub.pid()), hub.socket_name().c_str(),
              bench::tracking_event_bytes().size(), o.rounds, o.spin);

  Ours ours(o.spin, o.breakdown);
  bench::GrpcSide grpc(hub.socket_name(), bench::GrpcSide::Request::kBuiltPerCall);
  ours.event_work_ns = grpc.event_work_ns = o.event_work_ns;
  check_same_request(hub, ours, grpc);

  // Both scripts answer GetShotDelay alike; set_script only when the
  // stream changes.
  const std::string stream_script = bench::hub_script();
  const std::string latency_script = bench::hub_script(kLatencyRate);
  std::string serving = stream_script;
  auto serve = [&](const std::string& script) {
    if (script != serving) hub.set_script(script);
    serving = script;
  };

  bench::LatencyColumns unary;
  bench::RateColumns stream("event");
  bench::LatencyColumns latency("event", "event ");
  bench::run_rounds(o, ours, grpc, [&](int round, const std::vector<Side*>& sides) {
    if (o.wants("unary"))
      for (Side* s : sides) unary.add(*s, bench::run_unary(*s, o.warmup_in(round), o.calls));
    if (o.wants("stream")) {
      serve(stream_script);
      for (Side* s : sides) stream.add(*s, bench::run_stream(*s, o.events));
    }
    if (o.wants("latency")) {
      serve(latency_script);
      for (Side* s : sides)
        latency.add(*s, bench::run_delivery(*s, kLatencySkip, o.latency_events));
    }
  });

  bench::print_table_head();
  if (o.wants("unary")) {
    std::printf("get_shot_delay / GetShotDelay, one at a time (%d calls per round)\n",
                o.calls);
    unary.print(true);
  }
  if (o.wants("stream")) {
    std::printf("EventStream.next / SubscribeEvents, %d tracking events per round\n",
                o.events);
    stream.print(true);
  }
  if (o.wants("latency")) {
    std::printf(
        "EventStream.next / SubscribeEvents at %d events per second, hub's write to "
        "event in hand (%d events per round)\n",
        kLatencyRate, o.latency_events);
    latency.print(true);
  }
  std::printf("\nper round (ours/grpc++):\n");
  if (o.wants("unary")) unary.print_rounds();
  if (o.wants("stream")) stream.print_rounds();
  if (o.wants("latency")) latency.print_rounds(true);
  if (o.breakdown && o.side != "grpc") {
    std::printf("\nour calls, wall time by phase (all rounds):\n");
    if (o.wants("unary")) ours.unary_breakdown.print("get_shot_delay");
    if (o.wants("stream")) ours.stream_breakdown.print("EventStream.next");
  }

  hub.stop();
  return 0;
}
