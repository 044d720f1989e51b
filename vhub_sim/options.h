// The command line of vhub-sim: what it simulates and where it listens.
//
// parse_options reads argv (without the program name) into Options, or
// says why it cannot; help_text() is what --help prints and describes every
// option. Pure functions: thread-safe.
#ifndef VHUB_SIM_OPTIONS_H_
#define VHUB_SIM_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vhub_sim {

struct Options {
  // Abstract unix socket name without its leading '@': the address is a
  // NUL byte followed by these bytes.
  std::string socket = "vhub.sock";
  // Listen on 127.0.0.1:PORT instead of the socket; 0: a free port.
  std::optional<uint16_t> tcp_port;
  int devices = 2;
  double rate = 100;           // tracking samples per second per device
  double accel_rate = 100;     // accelerometer samples per second per device
  double impact_interval = 3;  // mean seconds between impacts; 0: none
  double packet_interval = 1;  // mean seconds between packets; 0: none
  double battery_period = 10;  // seconds per 1% of battery change; 0: none
  double churn = 0;            // seconds between arrivals and departures
  int screens = 2;
  uint64_t seed = 1;
  bool stats = false;   // per-second rates while running
  double duration = 0;  // stop after this many seconds; 0: never
};

struct ShowHelp {};
struct OptionError {
  std::string message;
};

std::variant<Options, ShowHelp, OptionError> parse_options(
    const std::vector<std::string>& args);

std::string help_text();

// The address grpc listens on and connects to: "unix-abstract:NAME", or
// "127.0.0.1:PORT" with a TCP port.
std::string grpc_address(const Options& options);

}  // namespace vhub_sim

#endif  // VHUB_SIM_OPTIONS_H_
