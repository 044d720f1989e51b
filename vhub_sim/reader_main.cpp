// vhub-sim-reader: a plain grpc++ subscriber that reads one event stream as
// fast as it can for a while and prints, per device, how many events of
// each kind per second it received. It measures what a hub (vhub-sim or
// another) delivers.
//
// usage: vhub-sim-reader [--socket NAME] [--seconds S]
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "vhub_sim_wire/hub.grpc.pb.h"

namespace {

namespace wire = vhub_sim::wire;

struct Counts {
  std::string name;
  uint64_t tracking = 0, accel = 0, other = 0;
};

int usage() {
  std::fputs("usage: vhub-sim-reader [--socket NAME] [--seconds S]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket = "vhub.sock";
  double seconds = 10;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--socket") {
      socket = argv[++i];
      if (!socket.empty() && socket.front() == '@') socket.erase(0, 1);
    } else if (arg == "--seconds") {
      seconds = std::atof(argv[++i]);
    } else {
      return usage();
    }
  }
  auto channel = grpc::CreateChannel("unix-abstract:" + socket,
                                     grpc::InsecureChannelCredentials());
  auto stub = wire::HubService::NewStub(channel);
  grpc::ClientContext context;
  auto reader = stub->SubscribeEvents(&context, wire::EmptyMessage());

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::map<std::string, Counts> devices;
  uint64_t total = 0;
  wire::Event event;
  bool ended = false;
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
  const double elapsed =
      std::chrono::duration<double>(Clock::now() - start).count();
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
  return 0;
}
