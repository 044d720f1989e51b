/*
 * Turns the command line into Options and holds the texts around it. parse_options maps each
 * option that takes a value to a setter that checks the text and writes one field of a local
 * Options; it walks the arguments in order, stops at the first --help or error, and only after the
 * walk rejects --socket with --tcp. Repeated options overwrite, so the last one wins. grpc_address
 * turns the result into the address string the server listens on.
 */
#include "vhub_sim/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>

namespace vhub_sim {
namespace {

// Bound of --devices; the help text states the same 0 to 64.
constexpr int kMaxDevices = 64;
// Upper bound of --rate and --accel-rate, in samples per second.
constexpr double kMaxRate = 1e6;

// Accepts only a complete finite number: "12x" leaves end on 'x', an out-of-range value sets
// errno, and "inf" or "nan" parse but fail isfinite, so each gives nullopt.
std::optional<double> to_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// %g keeps bounds short in messages: 1e6 prints as 1e+06 and 0.001 as 0.001.
std::string show(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// A leading '-' is refused because strtoull would wrap -1 to the largest value. Base 0 takes a 0x
// prefix as hex and a leading 0 as octal, so "0x10" is 16 and "010" is 8.
std::optional<uint64_t> to_unsigned(const std::string& text) {
  if (text.empty() || text.front() == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

// Printed verbatim for --help or -h; the ranges it states are the same as the bounds in
// parse_options.
std::string help_text() {
  return R"(usage: vhub-sim [OPTION]...

A substitute hub: serves the hub's gRPC service on an abstract unix socket
(or loopback TCP) with simulated devices, so that applications run without
hardware.

Options:
  --socket NAME          abstract unix socket to listen on (default
                         @vhub.sock; "@NAME" and "NAME" both mean the address
                         NUL + NAME)
  --tcp PORT             listen on 127.0.0.1:PORT instead of a socket, for
                         clients that cannot reach a unix socket (0: a free
                         port; the "serving" line names the port)
  --devices N            simulated devices, 0 to 64 (default 2)
  --rate HZ              tracking samples per second per device (default 100)
  --accel-rate HZ        accelerometer samples per second per device
                         (default 100; 0: none)
  --impact-interval S    mean seconds between impacts per device, at random
                         intervals (default 3; 0: none)
  --packet-interval S    mean seconds between device packets per device, a
                         third of them vendor packets (default 1; 0: none)
  --battery-period S     seconds per 1% of battery drain or charge (default
                         10; 0: the battery stays as it is)
  --churn S              every S seconds one extra device arrives or leaves
                         (default 0: no churn)
  --screens N            screens, ids 0 to N-1, 1 to 255 (default 2)
  --seed N               seed of every random choice (default 1): the same
                         seed gives the same devices, motion and schedules
  --stats                print each event stream's rates every second
  --duration S           stop after S seconds, as on SIGTERM (default 0:
                         run until stopped)
  --help                 print this text and exit

What it simulates:
  Devices have names, firmware versions, transports, product ids and
  distinct uuids. Each event stream (SubscribeEvents) carries the events of
  every device: tracking samples (aim point on the device's screen, pose,
  distance) and accelerometer samples at their rates, with smooth motion;
  impacts; battery state, which drains to 5% and then charges to 100%;
  device packets, vendor packets among them; zero results for Zero and
  ResetZero, a save-zero result for FlashSettings, a vendor packet echoing
  each WriteVendor. A stream starts with each device's battery state. An
  arriving churn device also brings a dongle pairing result, a pairing
  result and a capabilities change. Timestamps are microseconds of the
  device's clock, wrapping at 2^32.

  Samples are paced by the clock: a stream that falls behind catches up as
  fast as its reader takes them, and a stream more than 0.5 s behind skips
  to the present (the skipped samples are counted). Nothing is buffered
  for a slow reader beyond 4096 pending discrete events per stream.

  Shot delays (per device; Set, Reset to the saved value, Save), registers
  (ReadRegister returns what WriteRegister stored, 0 before), the accessory
  map (two accessories, one of each kind; UpdateAccessoryInfoMap adds or
  replaces entries by key) and the device list are served and streamed:
  each subscription sends the current value first, then every change.
  Requests for an unknown device or screen fail with NOT_FOUND.

  Stops on SIGINT or SIGTERM: streams end with status OK, the server shuts
  down (waiting at most 1 s for its clients to take their last messages),
  the closing statistics are printed, and the exit status is 0. Exit
  status 2 for a bad command line, 1 when it cannot listen
  ("vhub-sim: cannot listen on @vhub.sock: address already in use").

What it prints:
  "vhub-sim: serving 2 devices on @vhub.sock" once it listens.

  The statistics are those of event streams (SubscribeEvents calls), one
  per subscriber, numbered from 1; the other calls and streams are not
  measured. A client that opens no event stream (one that only calls
  methods or watches the device list, for example) adds nothing to them.

  --stats prints, every second, one line per device of each open event
  stream, for that second:
    vhub-sim: stream 1 Sim Tracker 1: tracking 99.0/100.0 Hz,
      accelerometer 100.0/100.0 Hz, other 1, skipped 0
  tracking and accelerometer: samples sent per second / requested rate;
  other: other events sent (impacts, battery, packets, results); skipped:
  samples skipped because the stream was more than 0.5 s behind. While no
  event stream is open it says "vhub-sim: no event stream open" once.

  When it stops, the closing statistics: for each event stream (open or
  ended; the last 64 ended ones), over its whole life,
    vhub-sim: event stream 1: 5.02 s, dropped 0, hub events 1
  how long it was open; dropped: discrete events lost because 4096 were
  pending for a reader that did not read; hub events: events of no device
  (dongle pairing). Then one line per device the stream carried:
    vhub-sim:   Sim Tracker 1: tracking 100.0 Hz requested, 99.8 Hz
      achieved; accelerometer 100.0 Hz requested, 99.8 Hz achieved; other
      1.40/s; skipped 0; behind 2; present 5.00 s
  achieved: samples sent per second of presence; other: other events per
  second; skipped: samples skipped while more than 0.5 s behind; behind:
  samples due but not yet sent when the stream ended or the hub stopped (a
  few are normal: each goes out as the reader takes the previous one);
  present: the seconds the device was present while the stream was open
  (less than the stream's time for a device that arrived or left on the
  way, with --churn). Without any event stream, the closing statistics are
  "vhub-sim: no event stream was opened".
)";
}

// The address for grpc's ServerBuilder: loopback TCP when --tcp was given, port 0 included,
// otherwise grpc's unix-abstract scheme with the name stored without '@'.
std::string grpc_address(const Options& options) {
  if (options.tcp_port) {
    return "127.0.0.1:" + std::to_string(*options.tcp_port);
  }
  return "unix-abstract:" + options.socket;
}

std::variant<Options, ShowHelp, OptionError> parse_options(
    const std::vector<std::string>& args) {
  Options options;
  using Setter = std::function<std::optional<std::string>(const std::string&)>;
  // Builds a setter for a real-valued field; the closure keeps a reference to a field of the local
  // options, so it is called only within parse_options. A value outside [low, high] leaves the
  // field as it was.
  auto number = [](double& target, double low, double high) -> Setter {
    return [&target, low,
            high](const std::string& text) -> std::optional<std::string> {
      auto value = to_number(text);
      if (!value || *value < low || *value > high) {
        return "needs a number from " + show(low) + " to " + show(high);
      }
      target = *value;
      return std::nullopt;
    };
  };
  // Compared as uint64_t before the cast, so "99999999999" is refused rather than truncated to an
  // int that might fall in range.
  auto count = [](int& target, int low, int high) -> Setter {
    return [&target, low,
            high](const std::string& text) -> std::optional<std::string> {
      auto value = to_unsigned(text);
      if (!value || *value < static_cast<uint64_t>(low) ||
          *value > static_cast<uint64_t>(high)) {
        return "needs a whole number from " + std::to_string(low) + " to " +
               std::to_string(high);
      }
      target = static_cast<int>(*value);
      return std::nullopt;
    };
  };
  // options.socket has a default, so this flag, not the field, tells the check after the loop
  // whether --socket was given.
  bool socket_given = false;
  const std::map<std::string, Setter> with_value = {
      {"--socket",
       [&](const std::string& text) -> std::optional<std::string> {
         std::string name = text;
         // One leading '@' is dropped, so "@vhub.sock" and "vhub.sock" store the same name; "@"
         // alone leaves nothing and is refused.
         if (!name.empty() && name.front() == '@') name.erase(0, 1);
         if (name.empty()) return "needs a name";
         options.socket = name;
         socket_given = true;
         return std::nullopt;
       }},
      {"--tcp",
       [&](const std::string& text) -> std::optional<std::string> {
         auto value = to_unsigned(text);
         // The range is checked before narrowing to uint16_t, so 65536 fails instead of wrapping
         // to 0.
         if (!value || *value > 65535) {
           return "needs a port number from 0 to 65535";
         }
         options.tcp_port = static_cast<uint16_t>(*value);
         return std::nullopt;
       }},
      {"--devices", count(options.devices, 0, kMaxDevices)},
      {"--rate", number(options.rate, 0.001, kMaxRate)},
      {"--accel-rate", number(options.accel_rate, 0, kMaxRate)},
      {"--impact-interval", number(options.impact_interval, 0, 1e6)},
      {"--packet-interval", number(options.packet_interval, 0, 1e6)},
      {"--battery-period", number(options.battery_period, 0, 1e6)},
      {"--churn", number(options.churn, 0, 1e6)},
      {"--screens", count(options.screens, 1, 255)},
      {"--seed",
       [&](const std::string& text) -> std::optional<std::string> {
         // Any value strtoull reads fully is a seed, 0 included.
         auto value = to_unsigned(text);
         if (!value) return "needs a whole number";
         options.seed = *value;
         return std::nullopt;
       }},
      {"--duration", number(options.duration, 0, 1e9)},
  };
  // Arguments are read in order and the first error ends the walk, so "--devices 99 --help"
  // reports the error while "--help --devices 99" shows help.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") return ShowHelp{};
    if (arg == "--stats") {
      options.stats = true;
      continue;
    }
    auto setter = with_value.find(arg);
    if (setter == with_value.end()) {
      return OptionError{"unknown option " + arg};
    }
    // The value is the next argument whatever it looks like: "--socket --stats" names the socket
    // "--stats".
    if (i + 1 >= args.size()) return OptionError{arg + " needs a value"};
    // ++i consumes the value so the loop does not read it again as an option; an error is prefixed
    // with the option, e.g. "--screens needs a whole number from 1 to 255".
    if (auto error = setter->second(args[++i])) {
      return OptionError{arg + " " + *error};
    }
  }
  // Checked after the loop so the order of the two options does not matter.
  if (socket_given && options.tcp_port) {
    return OptionError{"--socket and --tcp exclude each other"};
  }
  return options;
}

}  // namespace vhub_sim
