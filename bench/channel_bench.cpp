// channel_bench: our gRPC channel against grpc++ on the same hub.
//
// Starts one scriptable test hub (tests/hub) and runs, in interleaved
// rounds that alternate which side goes first, the same work through our
// Channel (each call a Task run to its end from the calling thread, as a
// binding polls an exported future) and through grpc++ with the code path its
// generated synchronous stubs take (BlockingUnaryCall, ClientReader) on one
// channel to the same abstract socket:
//
//   unary     GetShotDelay with a bare Device, one call at a time: latency
//             median and p99, and the client's CPU time per call (getrusage
//             of this process: the hub is another process; our runtime
//             thread and grpc's own threads count)
//   stream    SubscribeEvents streaming a tracking event as fast as flow
//             control allows: events per second over N events
//   parallel  4 threads sharing one channel, unary calls for a fixed time:
//             calls per second in total
//
// Each side decodes what it receives (our codec, libprotobuf). Every
// benchmark also reports the client's CPU time and its sleeps (voluntary
// context switches, from getrusage) per call or event; sleeps hardly move
// with the load of a shared machine, so they show a change in the number
// of thread hand-offs even when times are noisy. Prints the medians over
// the rounds and the median of the per-round ratios (ours / grpc++).
//
// Usage:
//   channel_bench [--rounds N] [--calls N] [--warmup N] [--events N]
//                 [--seconds S] [--threads N] [--only unary|stream|parallel]
//                 [--side both|ours|grpc] [--driver lean|test]
//
// --side ours (or grpc) runs one side only, for profiling it.
// --driver test steps our tasks with tests/client/run_task.h (which wakes
// under its lock) instead of the lean driver below.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "bench/grpc_side.h"
#include "bench/hub_bench_support.h"
#include "tests/client/run_task.h"
#include "tests/hub/hub_process.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_client/src/client/typed_calls.h"

namespace {

namespace si = vorlin::service_interface;
namespace hc = vorlin_hub_client;
using bench::Clock;
using bench::die;
using bench::seconds_since;
using bench::Side;
using vorc::testing::HubProcess;
using vorc::testing::run_task;

// How our tasks are stepped: as a caller's scheduler would, sleeping on a
// condition variable between steps. One wake target per thread, reused;
// a stale wake only costs a spurious step (leaves re-check on each step).
class Wakeup final : public hc::WakeTarget {
 public:
  void wake() noexcept override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

bool use_test_driver = false;

template <typename T>
T run(hc::Task<T> task) {
  if (use_test_driver) return run_task(std::move(task));
  thread_local auto wakeup = std::make_shared<Wakeup>();
  thread_local hc::Waker waker{wakeup};
  hc::TaskDriver<T> driver(std::move(task));
  hc::FixedStepWaker step_waker{waker};
  while (!driver.step(step_waker)) wakeup->wait();
  return driver.take_result();
}

struct Options : bench::RoundOptions {
  double seconds = 1.0;
  int threads = 4;
  std::string driver = "lean";  // lean, test
};

// The request of bench::reference_device() in our representation.
si::Device our_device() {
  si::Device d;
  d.uuid = std::string(bench::kUuid, 6);
  d.name = "dev";
  return d;
}

class Ours final : public Side {
 public:
  explicit Ours(const HubProcess& hub) : channel_(connect(hub)) {}
  const char* name() const override { return "ours"; }

  void unary() override {
    auto reply = run(
        hc::call_unary<si::GetShotDelayReply>(channel_, "GetShotDelay", device_));
    auto* r = std::get_if<si::GetShotDelayReply>(&reply);
    if (r == nullptr) die("ours: GetShotDelay: " + std::get<hc::Status>(reply).text());
    if (r->delay_ms != bench::kDelay) die("ours: GetShotDelay: wrong reply");
  }

  double stream(int count) override {
    auto opened = run(hc::call_server_stream<si::Event>(
        channel_, "SubscribeEvents", si::EmptyMessage{}));
    if (auto* s = std::get_if<hc::Status>(&opened))
      die("ours: SubscribeEvents: " + s->text());
    auto stream = std::get<0>(std::move(opened));
    take(*stream);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) take(*stream);
    double elapsed = seconds_since(start);
    stream.reset();  // cancels the call
    return elapsed;
  }

 private:
  static hc::Channel connect(const HubProcess& hub) {
    auto made = run(hc::Channel::connect(hub.socket_name()));
    if (auto* error = std::get_if<std::string>(&made)) die("ours: connect: " + *error);
    return std::get<hc::Channel>(std::move(made));
  }

  static void take(hc::TypedStream<si::Event>& stream) {
    auto item = run(stream.next());
    if (!item) die("ours: the event stream ended");
    auto* event = std::get_if<si::Event>(&*item);
    if (event == nullptr) die("ours: event stream: " + std::get<hc::Status>(*item).text());
    auto* de = std::get_if<si::DeviceEvent>(&event->event);
    if (de == nullptr || !std::holds_alternative<si::TrackingEvent>(de->kind) ||
        std::get<si::TrackingEvent>(de->kind).screen_id != 1)
      die("ours: unexpected event");
  }

  hc::Channel channel_;
  si::Device device_ = our_device();
};

bench::RateRound run_parallel(Side& side, int threads, double seconds) {
  for (int i = 0; i < 100; ++i) side.unary();
  std::vector<uint64_t> counts(static_cast<size_t>(threads));
  std::latch go(threads + 1);
  std::vector<std::thread> workers;
  auto duration = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
  Clock::time_point end;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      go.arrive_and_wait();
      uint64_t n = 0;
      while (Clock::now() < end) {
        side.unary();
        ++n;
      }
      counts[static_cast<size_t>(t)] = n;
    });
  }
  bench::Usage before = bench::usage();
  auto start = Clock::now();
  end = start + duration;
  go.arrive_and_wait();
  for (auto& w : workers) w.join();
  double elapsed = seconds_since(start);
  uint64_t total = 0;
  for (uint64_t n : counts) total += n;
  return {total / elapsed, bench::spent_since(before, static_cast<double>(total))};
}

Options parse(int argc, char** argv) {
  Options o;
  bench::parse_options(
      argc, argv, o, {"unary", "stream", "parallel"},
      [&](const std::string& arg, const std::function<std::string()>& value) {
        if (arg == "--seconds") o.seconds = std::stod(value());
        else if (arg == "--threads") o.threads = std::stoi(value());
        else if (arg == "--driver") o.driver = value();
        else return false;
        return true;
      });
  if (o.driver != "lean" && o.driver != "test") die("--driver must be lean or test");
  if (o.threads < 1 || !(o.seconds > 0)) die("counts and times must be positive");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  use_test_driver = o.driver == "test";

  HubProcess hub({.script = bench::hub_script()});
  std::printf("hub pid %d on %s; event %zu bytes; %d rounds; %s driver\n",
              static_cast<int>(hub.pid()), hub.socket_name().c_str(),
              bench::tracking_event_bytes().size(), o.rounds, o.driver.c_str());

  Ours ours(hub);
  bench::GrpcSide grpc(hub.socket_name(), bench::GrpcSide::Request::kBuiltOnce);

  bench::UnaryColumns unary;
  bench::RateColumns stream("event");
  bench::RateColumns parallel("call", "parallel ");
  bench::run_rounds(o, ours, grpc, [&](int round, const std::vector<Side*>& sides) {
    if (o.wants("unary"))
      for (Side* s : sides) unary.add(*s, bench::run_unary(*s, o.warmup_in(round), o.calls));
    if (o.wants("stream"))
      for (Side* s : sides) stream.add(*s, bench::run_stream(*s, o.events));
    if (o.wants("parallel"))
      for (Side* s : sides) parallel.add(*s, run_parallel(*s, o.threads, o.seconds));
  });

  bench::print_table_head();
  if (o.wants("unary")) {
    std::printf("unary GetShotDelay, one at a time (%d calls per round)\n", o.calls);
    unary.print(false);
  }
  if (o.wants("stream")) {
    std::printf("SubscribeEvents, %d tracking events per round\n", o.events);
    stream.print(false);
  }
  if (o.wants("parallel")) {
    std::printf("%d callers on one channel, unary, %.1f s per round\n", o.threads,
                o.seconds);
    parallel.print(false);
  }
  std::printf("\nper round (ours/grpc++):\n");
  if (o.wants("unary")) unary.print_rounds();
  if (o.wants("stream")) stream.print_rounds();
  if (o.wants("parallel")) parallel.print_rounds();

  hub.stop();
  return 0;
}
