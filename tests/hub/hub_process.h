// Test support: runs the scriptable test hub (tests/hub/test_hub.cpp) as a
// child process on an abstract unix socket, and reads what it logged. Plain
// POSIX; nothing of grpc enters the test binary.
//
// Every HubProcess has its own socket name ("@vorc-test-<pid>-<n>" unless
// the options name one), script file and request log in a fresh temporary
// directory. The hub is started by the constructor, survives restart() on
// the same name with the same script and log, and is killed by the
// destructor. The hub also exits by itself when this process dies (its
// standard input closes).
//
// Failures (the hub cannot be started, does not get ready in time, refuses a
// script line) throw std::runtime_error with the reason.
//
// Thread-safety: none; use one HubProcess from one thread at a time.
#ifndef VORC_TESTS_HUB_HUB_PROCESS_H_
#define VORC_TESTS_HUB_HUB_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/hub/hex.h"

namespace vorc::testing {

// One line of the hub's request log.
struct HubLogEntry {
  enum class Kind { kCall, kCancel };
  Kind kind = Kind::kCall;
  std::string path;    // "/vorlin.service_interface.Service/GetShotDelay"
  std::string method;  // "GetShotDelay": the path after its last '/'

  // Call lines: the request as the client sent it. Header values as
  // received, "-" when absent.
  std::string http_method;  // ":method"
  std::string scheme;
  std::string authority;
  std::string content_type;
  std::string te;
  bool user_agent = false;
  std::vector<std::string> header_names;  // in the order sent
  bool end_stream = false;  // false: reset or cut off before its end
  std::string data_hex;     // the whole body, gRPC framing included
  // The request message, when the body is exactly one uncompressed gRPC
  // message frame.
  std::optional<std::string> message_hex;

  // Cancel lines: messages the hub had fully written.
  uint64_t sent = 0;
};

class HubProcess {
 public:
  struct Options {
    // Script lines (format at the top of tests/hub/test_hub.cpp).
    std::string script{};
    // "@name" to listen on; empty: a fresh unique name.
    std::string socket_name{};
  };

  enum class StopHow {
    kTerminate,   // SIGTERM: the hub closes its calls and exits
    kCloseInput,  // close its standard input, as when the test dies
    kKill,        // SIGKILL: an abrupt end, connections simply break
  };

  HubProcess();
  explicit HubProcess(Options options);
  ~HubProcess();
  HubProcess(const HubProcess&) = delete;
  HubProcess& operator=(const HubProcess&) = delete;

  // "@vorc-test-1234-1".
  const std::string& socket_name() const { return socket_name_; }
  // The socket address itself: a NUL byte, then the name without '@'.
  std::string abstract_address() const;

  // Replaces the script of the running hub (and of later restarts); the
  // call counts start again. Returns when the hub has taken it.
  void set_script(std::string_view script);

  // The request log so far (complete lines only). A request's line is
  // written before grpc sees the request's end, so it is there once its
  // call has an answer if the client sent the end with the message (ours
  // does; grpc++ sends it later, so use wait_for_log); cancel lines come
  // when the hub notices the cancel (use wait_for_log).
  std::vector<HubLogEntry> log() const;
  // Re-reads the log until `done` accepts it or `timeout` passes; returns
  // the last log read either way.
  std::vector<HubLogEntry> wait_for_log(
      const std::function<bool(const std::vector<HubLogEntry>&)>& done,
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Stops the hub and reaps it; returns its waitpid status, or -1 if it was
  // not running. A hub that has not exited after 10 seconds is killed.
  int stop(StopHow how = StopHow::kTerminate);
  // Stops the hub if it runs, then starts it again on the same name.
  void restart();

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void start();
  void write_script_file(std::string_view script) const;
  std::string read_line(std::chrono::milliseconds timeout);

  std::string socket_name_;
  std::string directory_;
  std::string script_path_;
  std::string log_path_;
  pid_t pid_ = -1;
  int input_fd_ = -1;   // the hub's standard input
  int output_fd_ = -1;  // the hub's standard output
  std::string output_;  // read but not yet taken
};


}  // namespace vorc::testing

#endif  // VORC_TESTS_HUB_HUB_PROCESS_H_
