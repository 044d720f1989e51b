// The harness of the benchmarks that set our client against grpc++ on one
// test hub (channel_bench, client_bench): a Side is one client; rounds run
// the sides interleaved, the first side alternating; each round measures
// wall time or delivery delays and this process's CPU time and sleeps
// (getrusage); the tables
// print the medians over the rounds and the median of the per-round ratios
// (ours / grpc++); the options every such benchmark takes.
//
// Single-threaded apart from the calls a Side makes: a Side's own threads
// may share it (channel_bench's parallel callers), the rest runs on main.
// Failures are fatal: die() prints "<program>: why" and exits 1.
#ifndef VORC_BENCH_HUB_BENCH_SUPPORT_H_
#define VORC_BENCH_HUB_BENCH_SUPPORT_H_

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cerrno>  // program_invocation_short_name
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

[[noreturn]] inline void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// ---- Time and resources ----------------------------------------------------

// This process's CPU time (every thread), the calling thread's share, and
// the process's voluntary context switches (a thread going to sleep: waits,
// blocking calls).
struct Usage {
  double cpu_seconds;
  double caller_cpu_seconds;
  double sleeps;
};

inline Usage usage() {
  rusage u{}, t{};
  getrusage(RUSAGE_SELF, &u);
  getrusage(RUSAGE_THREAD, &t);
  auto s = [](const timeval& v) { return v.tv_sec + v.tv_usec * 1e-6; };
  return {s(u.ru_utime) + s(u.ru_stime), s(t.ru_utime) + s(t.ru_stime),
          static_cast<double>(u.ru_nvcsw)};
}

// Per-unit CPU microseconds (all threads, the calling thread) and sleeps
// since `before`.
struct Spent {
  double cpu_us, caller_cpu_us, sleeps;
};

inline Spent spent_since(const Usage& before, double units) {
  Usage now = usage();
  return {(now.cpu_seconds - before.cpu_seconds) * 1e6 / units,
          (now.caller_cpu_seconds - before.caller_cpu_seconds) * 1e6 / units,
          (now.sleeps - before.sleeps) / units};
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// CLOCK_MONOTONIC in microseconds, truncated to 32 bits: the clock the test
// hub stamps events with (`stream-forever ... stamp`), shared by every
// process on the machine.
inline uint32_t monotonic_micros32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000u);
}

// The microseconds from the hub's `stamp` to `held` (monotonic_micros32()
// when the caller had the event), across a wrap of the 32-bit clock. Dies
// on more than a minute: the stamp is not from that clock.
inline double delivery_micros(uint32_t stamp, uint32_t held) {
  uint32_t delay = held - stamp;
  if (delay > 60'000'000u)
    die("an event stamp " + std::to_string(stamp) + " that is not the hub's "
        "monotonic clock (now " + std::to_string(held) + ")");
  return delay;
}

// ---- Statistics ------------------------------------------------------------

// NAN for no values.
inline double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank percentile, `p` in (0, 1]; NAN for no values.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(p * v.size()));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// ---- Sides and rounds ------------------------------------------------------

// One client of the comparison: "ours" or the grpc++ one.
class Side {
 public:
  virtual ~Side() = default;
  virtual const char* name() const = 0;
  // One GetShotDelay call; dies on a failure.
  virtual void unary() = 0;
  // Subscribes to the events, takes the first event, then `count` more;
  // returns the seconds those `count` took.
  virtual double stream(int count) = 0;
  // Subscribes to the events of a hub that stamps them, takes `skip`
  // events, then `count` more; returns each one's delivery_micros, from
  // the hub's write to the caller holding the event, and sets `spent` to
  // what the client spent per event on those `count`. Sides that do not
  // measure it die.
  virtual std::vector<double> stamped_stream(int skip, int count, Spent& spent) {
    (void)skip, (void)count, (void)spent;
    die(std::string(name()) + ": no delivery latency here");
  }

  bool ours() const { return name() == std::string("ours"); }

  // Set while unary calls are measured (not in warm-up).
  bool measuring = false;
  // The caller's own work per streamed event, in nanoseconds of spinning:
  // with enough of it the hub runs ahead and events wait for the caller.
  int64_t event_work_ns = 0;

  // Spins for event_work_ns, as an application handling the event would.
  void work_on_event() const {
    if (event_work_ns <= 0) return;
    const auto until = Clock::now() + std::chrono::nanoseconds(event_work_ns);
    while (Clock::now() < until) {
    }
  }
};

struct LatencyRound {
  double p50_us, p99_us;
  Spent spent;  // per call or per event
};

// `warmup` calls, then `calls` timed one by one.
inline LatencyRound run_unary(Side& side, int warmup, int calls) {
  for (int i = 0; i < warmup; ++i) side.unary();
  std::vector<double> latencies(static_cast<size_t>(calls));
  side.measuring = true;
  Usage before = usage();
  for (auto& latency : latencies) {
    auto start = Clock::now();
    side.unary();
    latency = micros(start, Clock::now());
  }
  Spent spent = spent_since(before, calls);
  side.measuring = false;
  return {median(latencies), percentile(latencies, 0.99), spent};
}

struct RateRound {
  double per_second;
  Spent spent;  // per call or per event
};

inline RateRound run_stream(Side& side, int events) {
  Usage before = usage();
  double elapsed = side.stream(events);
  Spent spent = spent_since(before, events);
  // Let the hub wind the stream down.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {events / elapsed, spent};
}

// The delivery latency of `events` stamped events after `skip` more.
inline LatencyRound run_delivery(Side& side, int skip, int events) {
  Spent spent{};
  std::vector<double> delays = side.stamped_stream(skip, events, spent);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return {median(delays), percentile(delays, 0.99), spent};
}

// ---- Options ---------------------------------------------------------------

// What every side-by-side benchmark takes: --rounds, --calls, --warmup,
// --events, --only <benchmark>, --side both|ours|grpc.
struct RoundOptions {
  int rounds = 7;
  int calls = 5000;
  int warmup = 500;
  int events = 200000;
  std::string only;           // empty: every benchmark
  std::string side = "both";  // both, ours, grpc

  bool wants(const char* benchmark) const {
    return only.empty() || only == benchmark;
  }
  // The first round warms up fully, the later ones a fifth as long.
  int warmup_in(int round) const { return round == 0 ? warmup : warmup / 5; }
};

// Hands a benchmark's own option to it: `arg` and a function that takes the
// value after it; returns false for an unknown option.
using ExtraOption =
    std::function<bool(const std::string& arg, const std::function<std::string()>& value)>;

// Parses the command line into `o` (whose fields hold the defaults), every
// option not above through `extra`, and checks the shared ones; `benchmarks`
// are the names --only takes. Dies on a bad command line.
inline void parse_options(int argc, char** argv, RoundOptions& o,
                          std::initializer_list<const char*> benchmarks,
                          const ExtraOption& extra) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::function<std::string()> value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + arg);
      return argv[++i];
    };
    if (arg == "--rounds") o.rounds = std::stoi(value());
    else if (arg == "--calls") o.calls = std::stoi(value());
    else if (arg == "--warmup") o.warmup = std::stoi(value());
    else if (arg == "--events") o.events = std::stoi(value());
    else if (arg == "--only") o.only = value();
    else if (arg == "--side") o.side = value();
    else if (!extra(arg, value)) die("unknown option " + arg);
  }
  if (o.side != "both" && o.side != "ours" && o.side != "grpc")
    die("--side must be both, ours or grpc");
  std::string names;
  bool known = o.only.empty();
  size_t left = benchmarks.size();
  for (const char* b : benchmarks) {
    names += b;
    --left;
    names += left > 1 ? ", " : left == 1 ? " or " : "";
    known = known || o.only == b;
  }
  if (!known) die("--only must be " + names);
  if (o.rounds < 1 || o.calls < 1 || o.events < 1 || o.warmup < 0)
    die("counts must be positive");
}

// Runs `each_round(round, sides)` o.rounds times, `sides` being ours then
// grpc, the other way round in odd rounds, or the one --side names.
template <typename EachRound>
void run_rounds(const RoundOptions& o, Side& ours, Side& grpc, EachRound each_round) {
  std::vector<Side*> order = {&ours, &grpc};
  if (o.side == "ours") order = {&ours};
  if (o.side == "grpc") order = {&grpc};
  for (int round = 0; round < o.rounds; ++round) {
    std::fprintf(stderr, "round %d/%d\n", round + 1, o.rounds);
    std::vector<Side*> sides = order;
    if (round % 2 == 1) std::reverse(sides.begin(), sides.end());
    each_round(round, sides);
  }
}

// ---- Tables ----------------------------------------------------------------

// One measure of every round, per side.
struct Column {
  std::vector<double> ours, grpc;

  void add(const Side& side, double value) {
    (side.ours() ? ours : grpc).push_back(value);
  }
};

inline void print_table_head() {
  std::printf("\n  %-30s %12s %12s %10s\n", "median over rounds", "ours", "grpc++",
              "ours/grpc");
}

// The medians of the sides and of the per-round ratios.
inline void print_row(const std::string& what, const Column& c, const char* unit,
                      bool lower_is_better) {
  std::vector<double> ratios;
  for (size_t i = 0; i < std::min(c.ours.size(), c.grpc.size()); ++i)
    ratios.push_back(c.ours[i] / c.grpc[i]);
  std::printf("  %-30s %12.2f %12.2f %10.3f   %s%s\n", what.c_str(), median(c.ours),
              median(c.grpc), median(ratios), unit,
              lower_is_better ? " (lower is better)" : " (higher is better)");
}

// Every round's values, ours/grpc++.
inline void print_rounds(const std::string& what, const Column& c) {
  std::printf("  %-30s", what.c_str());
  for (size_t i = 0; i < std::max(c.ours.size(), c.grpc.size()); ++i) {
    std::printf(" %.1f/%.1f", i < c.ours.size() ? c.ours[i] : NAN,
                i < c.grpc.size() ? c.grpc[i] : NAN);
  }
  std::printf("\n");
}

// The rows of a latency benchmark counting `unit`s: one-at-a-time calls
// ("call") or delivered events ("event"); its per-round lines start with
// `rounds_prefix`. print's `caller_share` adds the calling thread's CPU
// time, print_rounds' `with_p99` the p99 of every round.
struct LatencyColumns {
  explicit LatencyColumns(std::string unit = "call", std::string rounds_prefix = "")
      : unit(std::move(unit)), rounds_prefix(std::move(rounds_prefix)) {}

  std::string unit, rounds_prefix;
  Column p50, p99, cpu, caller_cpu, sleeps;

  void add(const Side& s, const LatencyRound& r) {
    p50.add(s, r.p50_us);
    p99.add(s, r.p99_us);
    cpu.add(s, r.spent.cpu_us);
    caller_cpu.add(s, r.spent.caller_cpu_us);
    sleeps.add(s, r.spent.sleeps);
  }
  void print(bool caller_share) const {
    print_row("latency p50", p50, "us", true);
    print_row("latency p99", p99, "us", true);
    print_row("client CPU per " + unit, cpu, "us", true);
    if (caller_share) print_row("  of it the calling thread", caller_cpu, "us", true);
    print_row("client sleeps per " + unit, sleeps, "", true);
  }
  void print_rounds(bool with_p99 = false) const {
    bench::print_rounds(rounds_prefix + "latency p50 us", p50);
    if (with_p99) bench::print_rounds(rounds_prefix + "latency p99 us", p99);
    bench::print_rounds(rounds_prefix + "client CPU per " + unit + " us", cpu);
  }
};

// The one-at-a-time unary benchmark's rows.
using UnaryColumns = LatencyColumns;

// The rows of a throughput benchmark counting `unit`s ("event", "call");
// its per-round lines start with `rounds_prefix`.
struct RateColumns {
  explicit RateColumns(std::string unit, std::string rounds_prefix = "")
      : unit(std::move(unit)), rounds_prefix(std::move(rounds_prefix)) {}

  std::string unit, rounds_prefix;
  Column rate, cpu, caller_cpu, sleeps;

  void add(const Side& s, const RateRound& r) {
    rate.add(s, r.per_second);
    cpu.add(s, r.spent.cpu_us);
    caller_cpu.add(s, r.spent.caller_cpu_us);
    sleeps.add(s, r.spent.sleeps);
  }
  void print(bool caller_share) const {
    print_row(unit + "s per second", rate, "1/s", false);
    print_row("client CPU per " + unit, cpu, "us", true);
    if (caller_share) print_row("  of it the calling thread", caller_cpu, "us", true);
    print_row("client sleeps per " + unit, sleeps, "", true);
  }
  void print_rounds() const {
    bench::print_rounds(rounds_prefix + unit + "s per second", rate);
    bench::print_rounds(rounds_prefix + "CPU per " + unit + " us", cpu);
  }
};

}  // namespace bench

#endif  // VORC_BENCH_HUB_BENCH_SUPPORT_H_
