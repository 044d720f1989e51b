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
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/sync_stream.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hub_reference/hub.pb.h"
#include "tests/client/run_task.h"
#include "tests/hub/hub_process.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_client/src/client/typed_calls.h"

namespace {

namespace si = vorlin::service_interface;
namespace hc = vorlin_hub_client;
namespace ref = hub_reference;
using Clock = std::chrono::steady_clock;
using vorc::testing::HubProcess;
using vorc::testing::run_task;

constexpr const char* kUuid = "\x01\x02\x03\x04\x05\x06";
constexpr uint32_t kDelay = 50;
constexpr auto kSettle = std::chrono::milliseconds(100);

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

struct Options {
  int rounds = 7;
  int calls = 5000;
  int warmup = 500;
  int events = 200000;
  double seconds = 1.0;
  int threads = 4;
  std::string only;          // empty: every benchmark
  std::string side = "both";  // both, ours, grpc
  std::string driver = "lean";  // lean, test
};

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "channel_bench: %s\n", why.c_str());
  std::exit(1);
}

// This process's CPU time (every thread) and voluntary context switches
// (a thread going to sleep: waits, blocking calls).
struct Usage {
  double cpu_seconds;
  double sleeps;
};

Usage usage() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return {s(u.ru_utime) + s(u.ru_stime), static_cast<double>(u.ru_nvcsw)};
}

// Per-unit CPU microseconds and sleeps since `before`.
struct Spent {
  double cpu_us, sleeps;
};

Spent spent_since(const Usage& before, double units) {
  Usage now = usage();
  return {(now.cpu_seconds - before.cpu_seconds) * 1e6 / units,
          (now.sleeps - before.sleeps) / units};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * v.size()));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// The request and the streamed event, in both representations.

si::Device our_device() {
  si::Device d;
  d.uuid = std::string(kUuid, 6);
  d.name = "dev";
  return d;
}

ref::Device reference_device() {
  ref::Device d;
  d.set_uuid(std::string(kUuid, 6));
  d.set_name("dev");
  return d;
}

// A tracking sample: device, aimpoint, full pose, distance, screen id.
std::string tracking_event_bytes() {
  ref::Event event;
  ref::DeviceEvent* de = event.mutable_device_event();
  *de->mutable_device() = reference_device();
  ref::TrackingEvent* t = de->mutable_tracking_event();
  t->set_timestamp(123456789);
  t->mutable_aimpoint()->set_x(0.125f);
  t->mutable_aimpoint()->set_y(-0.375f);
  ref::Matrix3x3* r = t->mutable_pose()->mutable_rotation();
  r->set_m11(0.99f);
  r->set_m12(0.01f);
  r->set_m13(-0.02f);
  r->set_m21(-0.01f);
  r->set_m22(0.98f);
  r->set_m23(0.03f);
  r->set_m31(0.02f);
  r->set_m32(-0.03f);
  r->set_m33(0.97f);
  ref::Matrix3x1* tr = t->mutable_pose()->mutable_translation();
  tr->set_m11(0.1f);
  tr->set_m21(-0.2f);
  tr->set_m31(2.5f);
  t->set_distance(2.75f);
  t->set_screen_id(1);
  return event.SerializeAsString();
}

std::string hex(const std::string& bytes) {
  return vorc::testing::to_hex(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// One side of the comparison.
class Side {
 public:
  virtual ~Side() = default;
  virtual const char* name() const = 0;
  // One GetShotDelay call; dies on a failure.
  virtual void unary() = 0;
  // Opens SubscribeEvents, takes its first event, then `count` more;
  // returns the seconds those `count` took.
  virtual double stream(int count) = 0;
};

class Ours final : public Side {
 public:
  explicit Ours(const HubProcess& hub) : channel_(connect(hub)) {}
  const char* name() const override { return "ours"; }

  void unary() override {
    auto reply = run(
        hc::call_unary<si::GetShotDelayReply>(channel_, "GetShotDelay", device_));
    auto* r = std::get_if<si::GetShotDelayReply>(&reply);
    if (r == nullptr) die("ours: GetShotDelay: " + std::get<hc::Status>(reply).text());
    if (r->delay_ms != kDelay) die("ours: GetShotDelay: wrong reply");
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

// grpc++ the way its generated synchronous stub calls: registered methods
// on one channel, BlockingUnaryCall and ClientReader, libprotobuf messages.
class Grpc final : public Side {
 public:
  explicit Grpc(const HubProcess& hub)
      : channel_(grpc::CreateChannel("unix-abstract:" + hub.socket_name().substr(1),
                                     grpc::InsecureChannelCredentials())),
        get_shot_delay_("/vorlin.service_interface.Service/GetShotDelay",
                        grpc::internal::RpcMethod::NORMAL_RPC, channel_),
        subscribe_events_("/vorlin.service_interface.Service/SubscribeEvents",
                          grpc::internal::RpcMethod::SERVER_STREAMING, channel_) {
    if (!channel_->WaitForConnected(std::chrono::system_clock::now() +
                                   std::chrono::seconds(10)))
      die("grpc++: the channel did not connect");
  }
  const char* name() const override { return "grpc++"; }

  void unary() override {
    grpc::ClientContext context;
    ref::GetShotDelayReply reply;
    grpc::Status status = grpc::internal::BlockingUnaryCall<
        ref::Device, ref::GetShotDelayReply, grpc::protobuf::MessageLite,
        grpc::protobuf::MessageLite>(channel_.get(), get_shot_delay_, &context,
                                     device_, &reply);
    if (!status.ok()) die("grpc++: GetShotDelay: " + status.error_message());
    if (reply.delay_ms() != kDelay) die("grpc++: GetShotDelay: wrong reply");
  }

  double stream(int count) override {
    grpc::ClientContext context;
    ref::EmptyMessage request;
    std::unique_ptr<grpc::ClientReader<ref::Event>> reader(
        grpc::internal::ClientReaderFactory<ref::Event>::Create(
            channel_.get(), subscribe_events_, &context, request));
    ref::Event event;
    take(*reader, event);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) take(*reader, event);
    double elapsed = seconds_since(start);
    context.TryCancel();
    while (reader->Read(&event)) {
    }
    reader->Finish();
    return elapsed;
  }

 private:
  static void take(grpc::ClientReader<ref::Event>& reader, ref::Event& event) {
    if (!reader.Read(&event)) die("grpc++: the event stream ended");
    if (!event.has_device_event() || !event.device_event().has_tracking_event() ||
        event.device_event().tracking_event().screen_id() != 1)
      die("grpc++: unexpected event");
  }

  std::shared_ptr<grpc::Channel> channel_;
  grpc::internal::RpcMethod get_shot_delay_;
  grpc::internal::RpcMethod subscribe_events_;
  ref::Device device_ = reference_device();
};

// Per-round results of one side.
struct UnaryRound {
  double p50_us, p99_us;
  Spent spent;  // per call
};

UnaryRound run_unary(Side& side, int warmup, int calls) {
  for (int i = 0; i < warmup; ++i) side.unary();
  std::vector<double> latencies(static_cast<size_t>(calls));
  Usage before = usage();
  for (auto& latency : latencies) {
    auto start = Clock::now();
    side.unary();
    latency = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  }
  Spent spent = spent_since(before, calls);
  return {median(latencies), percentile(latencies, 0.99), spent};
}

struct RateRound {
  double per_second;
  Spent spent;  // per call or per event
};

RateRound run_stream(Side& side, int events) {
  Usage before = usage();
  double elapsed = side.stream(events);
  Spent spent = spent_since(before, events);
  std::this_thread::sleep_for(kSettle);  // let the hub wind the stream down
  return {events / elapsed, spent};
}

RateRound run_parallel(Side& side, int threads, double seconds) {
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
  Usage before = usage();
  auto start = Clock::now();
  end = start + duration;
  go.arrive_and_wait();
  for (auto& w : workers) w.join();
  double elapsed = seconds_since(start);
  uint64_t total = 0;
  for (uint64_t n : counts) total += n;
  return {total / elapsed, spent_since(before, static_cast<double>(total))};
}

// Table printing.

struct Column {
  std::vector<double> ours, grpc;
};

void print_row(const char* what, const Column& c, const char* unit,
               bool lower_is_better) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(c.ours.size(), c.grpc.size()); ++i)
    ratios.push_back(c.ours[i] / c.grpc[i]);
  std::printf("  %-30s %12.2f %12.2f %10.3f   %s%s\n", what, median(c.ours),
              median(c.grpc), median(ratios), unit,
              lower_is_better ? " (lower is better)" : " (higher is better)");
}

void print_rounds(const char* what, const Column& c) {
  std::printf("  %-30s", what);
  for (size_t i = 0; i < std::max(c.ours.size(), c.grpc.size()); ++i) {
    std::printf(" %.1f/%.1f", i < c.ours.size() ? c.ours[i] : NAN,
                i < c.grpc.size() ? c.grpc[i] : NAN);
  }
  std::printf("\n");
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--rounds") o.rounds = std::stoi(value());
    else if (arg == "--calls") o.calls = std::stoi(value());
    else if (arg == "--warmup") o.warmup = std::stoi(value());
    else if (arg == "--events") o.events = std::stoi(value());
    else if (arg == "--seconds") o.seconds = std::stod(value());
    else if (arg == "--threads") o.threads = std::stoi(value());
    else if (arg == "--only") o.only = value();
    else if (arg == "--side") o.side = value();
    else if (arg == "--driver") o.driver = value();
    else die("unknown option " + arg);
  }
  if (o.side != "both" && o.side != "ours" && o.side != "grpc")
    die("--side must be both, ours or grpc");
  if (o.driver != "lean" && o.driver != "test") die("--driver must be lean or test");
  if (o.rounds < 1 || o.calls < 1 || o.events < 1 || o.threads < 1 ||
      !(o.seconds > 0))
    die("counts and times must be positive");
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  use_test_driver = o.driver == "test";
  auto wants = [&](const char* what) { return o.only.empty() || o.only == what; };

  HubProcess hub({.script = "GetShotDelay reply {delay_ms: 50}\n"
                            "SubscribeEvents stream-forever " +
                            hex(tracking_event_bytes()) + "\n"});
  std::printf("hub pid %d on %s; event %zu bytes; %d rounds; %s driver\n",
              static_cast<int>(hub.pid()), hub.socket_name().c_str(),
              tracking_event_bytes().size(), o.rounds, o.driver.c_str());

  Ours ours(hub);
  Grpc grpc(hub);
  std::vector<Side*> order = {&ours, &grpc};
  if (o.side == "ours") order = {&ours};
  if (o.side == "grpc") order = {&grpc};

  Column lat50, lat99, unary_cpu, unary_sleeps, stream_rate, stream_cpu,
      stream_sleeps, par_rate, par_cpu, par_sleeps;
  auto record = [](Column& c, Side* s, double v) {
    (s->name() == std::string("ours") ? c.ours : c.grpc).push_back(v);
  };

  for (int round = 0; round < o.rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, o.rounds);
    // Alternate which side goes first.
    std::vector<Side*> sides = order;
    if (round % 2 == 1) std::reverse(sides.begin(), sides.end());
    if (wants("unary")) {
      for (Side* s : sides) {
        UnaryRound r = run_unary(*s, round == 0 ? o.warmup : o.warmup / 5, o.calls);
        record(lat50, s, r.p50_us);
        record(lat99, s, r.p99_us);
        record(unary_cpu, s, r.spent.cpu_us);
        record(unary_sleeps, s, r.spent.sleeps);
      }
    }
    if (wants("stream")) {
      for (Side* s : sides) {
        RateRound r = run_stream(*s, o.events);
        record(stream_rate, s, r.per_second);
        record(stream_cpu, s, r.spent.cpu_us);
        record(stream_sleeps, s, r.spent.sleeps);
      }
    }
    if (wants("parallel")) {
      for (Side* s : sides) {
        RateRound r = run_parallel(*s, o.threads, o.seconds);
        record(par_rate, s, r.per_second);
        record(par_cpu, s, r.spent.cpu_us);
        record(par_sleeps, s, r.spent.sleeps);
      }
    }
  }

  std::printf("\n  %-30s %12s %12s %10s\n", "median over rounds", "ours", "grpc++",
              "ours/grpc");
  if (wants("unary")) {
    std::printf("unary GetShotDelay, one at a time (%d calls per round)\n", o.calls);
    print_row("latency p50", lat50, "us", true);
    print_row("latency p99", lat99, "us", true);
    print_row("client CPU per call", unary_cpu, "us", true);
    print_row("client sleeps per call", unary_sleeps, "", true);
  }
  if (wants("stream")) {
    std::printf("SubscribeEvents, %d tracking events per round\n", o.events);
    print_row("events per second", stream_rate, "1/s", false);
    print_row("client CPU per event", stream_cpu, "us", true);
    print_row("client sleeps per event", stream_sleeps, "", true);
  }
  if (wants("parallel")) {
    std::printf("%d callers on one channel, unary, %.1f s per round\n", o.threads,
                o.seconds);
    print_row("calls per second", par_rate, "1/s", false);
    print_row("client CPU per call", par_cpu, "us", true);
    print_row("client sleeps per call", par_sleeps, "", true);
  }
  std::printf("\nper round (ours/grpc++):\n");
  if (wants("unary")) {
    print_rounds("latency p50 us", lat50);
    print_rounds("client CPU per call us", unary_cpu);
  }
  if (wants("stream")) {
    print_rounds("events per second", stream_rate);
    print_rounds("CPU per event us", stream_cpu);
  }
  if (wants("parallel")) {
    print_rounds("parallel calls per second", par_rate);
    print_rounds("parallel CPU per call us", par_cpu);
  }

  hub.stop();
  return 0;
}
