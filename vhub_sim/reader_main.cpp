// vhub-sim-reader: a plain grpc++ subscriber that reads one event stream as
// fast as it can for a while and prints, per device, how many events of
// each kind per second it received. It measures what a hub (vhub-sim or
// another) delivers. `vhub-sim-reader --help` says how to run it.
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "vhub_sim_wire/hub.grpc.pb.h"

namespace {

namespace wire = vhub_sim::wire;

// Per-device tallies are keyed by uuid in main; the name comes from the first event seen for that
// device.
struct Counts {
  std::string name;
  uint64_t tracking = 0, accel = 0, other = 0;
};

constexpr const char* kHelp =
    R"(usage: vhub-sim-reader [--socket NAME] [--seconds S]

Subscribes to a hub's event stream (SubscribeEvents) on an abstract unix
socket, reads every event as fast as it can for S seconds, and prints how
many events per second it received: in all, and per device for tracking
samples, accelerometer samples and the other events together. It measures
what a hub (vhub-sim or another) delivers to a reader that keeps up: run
vhub-sim with the rates to try, then this, and compare.

Options:
  --socket NAME   the hub's abstract unix socket (default @vhub.sock;
                  "@NAME" and "NAME" both mean the address NUL + NAME)
  --seconds S     how long to read (default 10)
  --help          print this text and exit

Output:
  vhub-sim-reader: 10084 events in 5.00 s (2016.8/s)
  vhub-sim-reader:   Sim Tracker 1: tracking 100.0/s, accelerometer 100.0/s,
    other 1.4/s
If the hub ends the stream first, a line before these says so with the
stream's gRPC status ("the stream ended: status 14 failed to connect..."
when nothing listens on the name). Exit status 0 when it read until the
end or the hub ended the stream with status OK, 1 when the stream failed,
2 for a bad command line.
)";

// Prints the problem and a pointer to --help on stderr, then returns 2, the exit status for a bad
// command line.
int usage(const std::string& problem) {
  std::fprintf(stderr, "vhub-sim-reader: %s\nTry 'vhub-sim-reader --help'.\n",
               problem.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket = "vhub.sock";
  double seconds = 10;
  // Arguments are scanned left to right: a repeated option keeps its last value, and --help exits
  // at once unless an earlier argument was already rejected.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg != "--socket" && arg != "--seconds") {
      return usage("unknown option " + arg);
    }
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--socket") {
      socket = value;
      // One leading '@' is dropped, so '@NAME' and 'NAME' give the same address; '@' alone leaves
      // an empty name, which is rejected.
      if (!socket.empty() && socket.front() == '@') socket.erase(0, 1);
      if (socket.empty()) return usage("--socket needs a name");
    } else {
      char* end = nullptr;
      seconds = std::strtod(value.c_str(), &end);
      // Rejects an empty value, trailing characters (for '5s', end points at 's') and anything not
      // strictly between 0 and 1e9. The negated comparison also rejects NaN.
      if (value.empty() || *end != '\0' || !(seconds > 0 && seconds < 1e9)) {
        return usage("--seconds needs a number of seconds above 0");
      }
    }
  }
  auto channel = grpc::CreateChannel("unix-abstract:" + socket,
                                     grpc::InsecureChannelCredentials());
  auto stub = wire::HubService::NewStub(channel);
  grpc::ClientContext context;
  // A failure to connect shows up only later, when Read returns false, as the stream's status.
  auto reader = stub->SubscribeEvents(&context, wire::EmptyMessage());

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // Converts the double seconds to the clock's own tick type; e.g. 2.5 becomes 2.5 seconds' worth
  // of ticks.
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::map<std::string, Counts> devices;
  uint64_t total = 0;
  wire::Event event;
  bool ended = false;
  // The deadline is checked only between reads, so a Read that blocks on a quiet hub can run past
  // it.
  while (Clock::now() < end) {
    if (!reader->Read(&event)) {
      ended = true;
      break;
    }
    ++total;
    if (!event.has_device_event()) continue;
    const wire::DeviceEvent& e = event.device_event();
    Counts& counts = devices[e.device().uuid()];
    if (counts.name.empty()) counts.name = e.device().name();
    if (e.has_tracking_event()) {
      ++counts.tracking;
    } else if (e.has_accelerometer_event()) {
      ++counts.accel;
    } else {
      ++counts.other;
    }
  }
  // Elapsed time is measured after the loop, so the rates use the real reading time rather than S;
  // e.g. 10084 events in 5.00 s print 2016.8/s.
  const double elapsed =
      std::chrono::duration<double>(Clock::now() - start).count();
  // A stream that is still open is cancelled first; otherwise Finish would wait for the hub to end
  // it.
  if (!ended) context.TryCancel();
  const grpc::Status status = reader->Finish();
  if (ended) {
    std::printf("vhub-sim-reader: the stream ended: status %d %s\n",
                static_cast<int>(status.error_code()),
                status.error_message().c_str());
  }
  std::printf("vhub-sim-reader: %llu events in %.2f s (%.1f/s)\n",
              static_cast<unsigned long long>(total), elapsed,
              static_cast<double>(total) / elapsed);
  for (const auto& [uuid, c] : devices) {
    std::printf(
        "vhub-sim-reader:   %s: tracking %.1f/s, accelerometer %.1f/s, "
        "other %.1f/s\n",
        c.name.c_str(), static_cast<double>(c.tracking) / elapsed,
        static_cast<double>(c.accel) / elapsed,
        static_cast<double>(c.other) / elapsed);
  }
  // Exits 1 only when the hub ended the stream with a non-OK status. The cancellation sent after
  // the timer is never counted as a failure.
  return ended && !status.ok() ? 1 : 0;
}
