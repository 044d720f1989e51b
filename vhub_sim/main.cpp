// vhub-sim: the substitute hub. Serves the hub's gRPC service with
// simulated devices on an abstract unix socket (or on 127.0.0.1 with --tcp)
// until SIGINT or SIGTERM (or --duration), then ends every stream, shuts
// the server down, prints each event stream's rates and exits with status 0
// (1 when it cannot listen, 2 for a bad command line). `vhub-sim --help`
// says everything else.
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "vhub_sim/hub_service.h"
#include "vhub_sim/options.h"
#include "vhub_sim/pacer.h"
#include "vhub_sim/world.h"

namespace vhub_sim {
namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(1);

// Waits for SIGINT or SIGTERM, or until `duration` seconds (0: forever)
// have passed. The signals are blocked in every thread.
void wait_for_stop(const sigset_t& signals, double duration) {
  if (duration <= 0) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    return;
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(duration));
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec timeout{static_cast<time_t>(ns / 1000000000),
                     static_cast<long>(ns % 1000000000)};
    if (sigtimedwait(&signals, nullptr, &timeout) >= 0) return;
    if (errno != EAGAIN && errno != EINTR) return;
  }
}

int run(const Options& options) {
  // Every thread, grpc's included, inherits this mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Destroyed in reverse: the server (and every call) before the service,
  // the world and the pacer that the calls use.
  Pacer pacer;
  World world(options);
  HubServiceImpl service(world, pacer);
  grpc::ServerBuilder builder;
  int tcp_port = 0;  // set by BuildAndStart
  builder.AddListeningPort(grpc_address(options),
                           grpc::InsecureServerCredentials(),
                           options.tcp_port ? &tcp_port : nullptr);
  // grpc sets SO_REUSEPORT on TCP listeners by default, so a second hub on
  // the same port would share it; it must fail instead, as on a socket.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  std::string where = options.tcp_port
                          ? "127.0.0.1:" + std::to_string(*options.tcp_port)
                          : "@" + options.socket;
  if (!server) {
    std::fprintf(stderr, "vhub-sim: cannot listen on %s\n", where.c_str());
    return 1;
  }
  // The port taken, which --tcp 0 leaves to the system.
  if (options.tcp_port) where = "127.0.0.1:" + std::to_string(tcp_port);
  world.start();
  std::printf("vhub-sim: serving %d devices on %s\n", options.devices,
              where.c_str());
  std::fflush(stdout);

  wait_for_stop(stop_signals, options.duration);

  // Streams end first, with status OK; then the server stops taking calls
  // and waits for its connections to close, for at most the grace period
  // (a subscriber that does not read keeps its stream's last write, and so
  // its connection, open until then).
  world.stop();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  server->Wait();
  std::fputs(world.stats_report().c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace
}  // namespace vhub_sim

int main(int argc, char** argv) {
  using namespace vhub_sim;
  auto parsed = parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<ShowHelp>(parsed)) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (auto* error = std::get_if<OptionError>(&parsed)) {
    std::fprintf(stderr, "vhub-sim: %s\nTry 'vhub-sim --help'.\n",
                 error->message.c_str());
    return 2;
  }
  // grpc's own teardown is never run: it joins grpc's threads, one of
  // which may be in a poll of up to 10 s, when the server's last grpc
  // object is destroyed (or about a second at exit). This reference keeps
  // it from running in run(); _Exit skips it at the end.
  grpc_init();
  const int status = run(std::get<Options>(parsed));
  std::fflush(stdout);
  std::_Exit(status);
}
