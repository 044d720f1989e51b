// vhub-sim: the substitute hub. Serves the hub's gRPC service with
// simulated devices on an abstract unix socket (or on 127.0.0.1 with --tcp)
// until SIGINT or SIGTERM (or --duration), then ends every stream, shuts
// the server down, prints each event stream's rates and exits with status 0
// (1 when it cannot listen, 2 for a bad command line). `vhub-sim --help`
// says everything else.
#include <arpa/inet.h>
#include <grpc/grpc.h>
#include <grpcpp/grpcpp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Why the address cannot be listened on ("address already in use"), or
// "" when a socket bound to it now succeeds. Asked before grpc listens:
// grpc reports a taken address with a multi-line log of its own. The
// socket is closed at once (an abstract name is free again then; a TCP
// port is bound with SO_REUSEADDR, as grpc binds it).
std::string listen_problem(const Options& options) {
  const bool tcp = options.tcp_port.has_value();
  if (tcp && *options.tcp_port == 0) return "";  // any free port
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (tcp) {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(*options.tcp_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_un&>(storage);
    address.sun_family = AF_UNIX;
    if (options.socket.size() + 1 > sizeof address.sun_path) {
      return "the name is longer than " +
             std::to_string(sizeof address.sun_path - 1) + " bytes";
    }
    // An abstract address: a NUL byte, then the name, sized exactly.
    std::memcpy(address.sun_path + 1, options.socket.data(),
                options.socket.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                    options.socket.size());
  }
  const int fd = socket(tcp ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";  // grpc will say
  const int on = 1;
  if (tcp) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  std::string problem;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    problem = std::strerror(errno);
    if (!problem.empty()) {
      problem[0] = static_cast<char>(
          std::tolower(static_cast<unsigned char>(problem[0])));
    }
  }
  close(fd);
  return problem;
}

// SIGINT and SIGTERM, which run() waits for.
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int run(const Options& options) {
  const sigset_t stop_signals = stop_signal_set();
  std::string where = options.tcp_port
                          ? "127.0.0.1:" + std::to_string(*options.tcp_port)
                          : "@" + options.socket;
  if (const std::string problem = listen_problem(options); !problem.empty()) {
    std::fprintf(stderr, "vhub-sim: cannot listen on %s: %s\n", where.c_str(),
                 problem.c_str());
    return 1;
  }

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
  //
  // The stop signals are blocked first, so that every thread, grpc's
  // included (grpc_init starts some), inherits the mask and only run()'s
  // wait takes them.
  const sigset_t stop = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  grpc_init();
  const int status = run(std::get<Options>(parsed));
  std::fflush(stdout);
  std::_Exit(status);
}
