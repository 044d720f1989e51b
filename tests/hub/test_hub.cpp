// test_hub: a scriptable hub for the channel and client tests, run as a
// separate process (grpc++ is not sanitizer-clean and never enters a test
// binary). It serves every call of the hub service generically, so each
// call arrives with its method path and raw request bytes, answers as its
// script says, and logs what it received.
//
// Usage:
//   test_hub (--socket NAME | --tcp PORT) [--script FILE] [--log FILE]
//            [--no-stdin]
//
//   --socket NAME  abstract unix socket to listen on ("@vorc-test-1" and
//                  "vorc-test-1" both mean the address NUL + "vorc-test-1").
//   --tcp PORT     listen on 127.0.0.1:PORT instead, for clients that
//                  cannot reach a unix socket; 0 takes a free port.
//   --script FILE  script lines, read before listening.
//   --log FILE     appends one line per request and per cancelled call.
//   --no-stdin     do not read standard input (see below).
//
// Prints "ready" on stdout once listening on the socket, or "ready
// 127.0.0.1:PORT" (the port it listens on) once listening on TCP. Exits with
// status 0 on SIGTERM or SIGINT, and when standard input reaches its end, so
// a hub whose test died does not linger. Standard input carries more script
// lines while the hub runs: each line is appended to the script, and the line
// "reset" forgets the whole script and every call count. Each input line is
// answered on stdout with "ok" or "error <text>" once it has taken effect.
//
// Script lines (blank lines and lines starting with '#' are ignored):
//
//   METHOD ACTION [ARGUMENTS]
//
// METHOD is a method name of the service (GetShotDelay) or '*' for every
// method without lines of its own. Successive calls of a method take its
// lines in order; the last one repeats. A MSG is hex bytes, '-' for a
// zero-length message, or the protobuf text form of the method's reply type
// in braces: {delay_ms: 70}. CODE is a number or a name (UNAVAILABLE).
//
//   reply MSG             one message, then status OK
//   reply-size N [MSG]    one message of exactly N bytes: MSG (default none)
//                         padded with unknown length-delimited fields
//                         (number 1000), so it is still a valid reply
//   empty                 status OK without a message
//   status CODE [TEXT]    trailers-only response with that status and text
//                         (the rest of the line)
//   stream N MSG... [then-status CODE [TEXT] | then-hang]
//                         headers, N messages (taking the MSGs in turn),
//                         then status OK, the given status, or nothing more
//   stream-forever MSG [RATE] [stamp]
//                         headers, then MSG over and over until the client
//                         cancels, RATE messages per second or as fast as
//                         flow control allows. With `stamp`, MSG must be an
//                         Event with a device_event.tracking_event, and each
//                         one sent carries in its timestamp the hub's
//                         CLOCK_MONOTONIC in microseconds, truncated to 32
//                         bits, read right before its write starts (for
//                         delivery latency: a client on the same machine
//                         reads the same clock)
//   hang                  never answer (a streaming method sends headers)
//   hang-silent           never answer, not even headers
//   default               the built-in answer below
//
// A server-streaming method sends its headers at once for every action but
// `status` and `hang-silent` (a subscription completes on the headers).
//
// Built-in answers of methods without a script: GetDeviceList and
// SubscribeDeviceList one device (uuid 010203040506, "test-device"),
// GetAccessoryMap and SubscribeAccessoryMap one accessory (key
// 0x060504030201, "test-mag"), GetScreenInfoById the requested id with
// corners (0,0) (1,0) (1,1) (0,1), GetShotDelay, ResetShotDelay and
// SubscribeShotDelay delay_ms 50, ReadRegister data 42, SubscribeEvents no
// events, every other method a zero-length message. Streams stay open after
// their one message. An unknown path gets UNIMPLEMENTED.
//
// The hub listens itself and hands each connection to grpc, reading the
// client's HTTP/2 frames on the way (http2_relay.h), so the log shows each
// request as the client sent it, also headers that grpc hides or requests
// that grpc refuses. Log lines (fields separated by one space; bytes
// outside '!'..'~', and '%', are written %XX; '-' marks an absent header):
//
//   call path=/vorlin.service_interface.Service/GetShotDelay
//        http-method=POST scheme=http authority=[::]:50051
//        content-type=application/grpc te=trailers user-agent=yes
//        headers=:method,:scheme,:path,:authority,content-type,te,user-agent
//        end-stream=yes data=00000000080a06010203040506
//   cancel path=/vorlin.service_interface.Service/SubscribeEvents sent=17
//
// (each on one line). `headers` lists the header names in the order sent;
// `data` is the whole request body (gRPC framing included) in hex. A call
// line is written when the request stream ends (end-stream=yes), or when
// the client resets it or closes the connection first (end-stream=no). A
// cancel line is written when a call that the client cancelled, or whose
// stream it reset, is over: `sent` counts the messages fully written. Calls
// cut short by the hub's own exit are not logged.

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/hub/http2_relay.h"
#include "tests/hub/hub_script.h"
#include "tests/hub/request_log.h"

namespace vorc::testing::hub {
namespace {

using Clock = std::chrono::steady_clock;

// Runs callbacks at their time on one thread.
class Timer {
 public:
  Timer() : thread_([this] { run(); }) { thread_.detach(); }

  uint64_t schedule(Clock::time_point when, std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    uint64_t id = ++last_id_;
    entries_.emplace(id, Entry{when, std::move(callback)});
    changed_.notify_one();
    return id;
  }

  // Runs the callback of `id` as soon as possible, if it has not run yet.
  void run_now(uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return;
    found->second.when = Clock::time_point::min();
    changed_.notify_one();
  }

 private:
  struct Entry {
    Clock::time_point when;
    std::function<void()> callback;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto first = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.when < first->second.when) first = it;
      }
      if (first->second.when > Clock::now()) {
        changed_.wait_until(lock, first->second.when);
        continue;
      }
      std::function<void()> callback = std::move(first->second.callback);
      entries_.erase(first);
      lock.unlock();
      callback();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> entries_;
  uint64_t last_id_ = 0;
  std::thread thread_;
};

struct Hub {
  Script script;
  RequestLog log;
  Timer timer;
  std::atomic<bool> stopping{false};
};

std::string flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

// One call: reads the request, then plays its action. Headers sent on
// their own are waited for before anything else goes out, so a stream
// whose script ends it at once still has its own header block. Every path
// ends in exactly one Finish, also when the client cancels (grpc calls
// OnDone only after Finish), and never while headers, a write or a timer
// are pending, so OnDone is the last thing that touches the call.
class HubCall final : public grpc::ServerGenericBidiReactor {
 public:
  HubCall(Hub& hub, grpc::GenericCallbackServerContext* context)
      : hub_(hub), context_(context) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    begin(ok ? flatten(request_) : std::string());
  }

  // The headers are out: only now may messages or the status follow, or
  // grpc could still fold the headers into a trailers-only response.
  void OnSendInitialMetadataDone(bool ok) override {
    std::lock_guard lock(mutex_);
    headers_in_flight_ = false;
    if (!ok) cancelled_ = true;  // the stream is gone
    advance();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mutex_);
    write_in_flight_ = false;
    if (ok) {
      ++sent_;
    } else {
      cancelled_ = true;  // the stream is gone
    }
    advance();
  }

  void OnCancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    if (timer_pending_) {
      hub_.timer.run_now(timer_id_);
    } else {
      advance();
    }
  }

  void OnDone() override {
    if (context_->IsCancelled() && !hub_.stopping) {
      hub_.log.write("cancel path=" + escape_value(context_->method()) +
                     " sent=" + std::to_string(sent_));
    }
    delete this;
  }

 private:
  void begin(const std::string& request) {
    const std::string& path = context_->method();
    const MethodInfo* method = nullptr;
    if (path.compare(0, kPathPrefix.size(), kPathPrefix) == 0) {
      method = find_method(std::string_view(path).substr(kPathPrefix.size()));
    }
    Action action;
    if (method == nullptr) {
      action.kind = Action::Kind::kStatus;
      action.status_code = grpc::StatusCode::UNIMPLEMENTED;
      action.status_message = "unknown method " + path;
    } else {
      action = hub_.script.next(method->name);
      if (action.kind == Action::Kind::kDefault) {
        action = default_action(*method, request);
      }
    }
    std::lock_guard lock(mutex_);
    method_ = method;
    action_ = std::move(action);
    begun_ = true;
    const bool quiet = action_.kind == Action::Kind::kStatus ||
                       action_.kind == Action::Kind::kSilent;
    if (action_.headers_first ||
        (method_ != nullptr && method_->server_streaming && !quiet)) {
      headers_in_flight_ = true;
      StartSendInitialMetadata();
    }
    advance();
  }

  // REQUIRES: mutex_ held.
  void advance() {
    if (!begun_ || finished_ || headers_in_flight_) return;
    if (cancelled_) {
      if (!write_in_flight_ && !timer_pending_) {
        finish(grpc::Status::CANCELLED);
      }
      return;
    }
    switch (action_.kind) {
      case Action::Kind::kStatus:
        finish(status(action_));
        return;
      case Action::Kind::kHang:
      case Action::Kind::kSilent:
      case Action::Kind::kDefault:
        return;
      case Action::Kind::kSend:
        break;
    }
    if (write_in_flight_ || timer_pending_) return;
    if (action_.forever || started_ < action_.count) {
      write_next();
    } else if (action_.end == Action::End::kFinish) {
      finish(status(action_));
    }
  }

  // REQUIRES: mutex_ held, no write in flight, no timer pending.
  void write_next() {
    if (action_.rate > 0) {
      if (started_ == 0) first_write_ = Clock::now();
      auto due =
          first_write_ + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(
                                 static_cast<double>(started_) / action_.rate));
      if (due > Clock::now()) {
        timer_pending_ = true;
        timer_id_ = hub_.timer.schedule(due, [this] {
          std::lock_guard lock(mutex_);
          timer_pending_ = false;
          advance();
        });
        return;
      }
    }
    std::string error;
    std::optional<std::string> bytes;
    if (action_.stamp) {
      if (!stamper_) stamper_ = Stamper::make(action_, *method_, error);
      if (stamper_) bytes = stamper_->stamped(monotonic_micros32());
    } else {
      bytes = message_bytes(action_, started_, *method_, error);
    }
    if (!bytes) {
      fprintf(stderr, "test_hub: %s\n", error.c_str());
      finish(grpc::Status(grpc::StatusCode::INTERNAL, "test_hub: " + error));
      return;
    }
    grpc::Slice slice(bytes->data(), bytes->size());
    reply_ = grpc::ByteBuffer(&slice, 1);
    ++started_;
    write_in_flight_ = true;
    StartWrite(&reply_);
  }

  static grpc::Status status(const Action& action) {
    return grpc::Status(static_cast<grpc::StatusCode>(action.status_code),
                        action.status_message);
  }

  // REQUIRES: mutex_ held.
  void finish(const grpc::Status& status) {
    finished_ = true;
    Finish(status);
  }

  Hub& hub_;
  grpc::GenericCallbackServerContext* context_;
  grpc::ByteBuffer request_;

  std::mutex mutex_;
  const MethodInfo* method_ = nullptr;
  Action action_;
  grpc::ByteBuffer reply_;
  std::optional<Stamper> stamper_;  // a stamp action's, from its first write
  bool begun_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  bool headers_in_flight_ = false;  // sent on their own, not yet out
  bool write_in_flight_ = false;
  bool timer_pending_ = false;
  uint64_t timer_id_ = 0;
  uint64_t started_ = 0;
  Clock::time_point first_write_;
  std::atomic<uint64_t> sent_{0};
};

class HubService final : public grpc::CallbackGenericService {
 public:
  explicit HubService(Hub& hub) : hub_(hub) {}

  grpc::ServerGenericBidiReactor* CreateReactor(
      grpc::GenericCallbackServerContext* context) override {
    return new HubCall(hub_, context);
  }

 private:
  Hub& hub_;
};

// Set once by whichever of the signal and input threads sees the end.
class StopSignal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

std::mutex stdout_mutex;

void say(const std::string& line) {
  std::lock_guard lock(stdout_mutex);
  fputs((line + "\n").c_str(), stdout);
  fflush(stdout);
}

int usage() {
  fputs(
      "usage: test_hub (--socket NAME | --tcp PORT) [--script FILE] "
      "[--log FILE] [--no-stdin]\n",
      stderr);
  return 2;
}

// "0" to "65535", decimal digits only.
std::optional<uint16_t> parse_port(const std::string& text) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  unsigned long value = std::stoul(text);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

int run(int argc, char** argv) {
  std::string socket_name, tcp_port_text, script_path, log_path;
  bool read_stdin = true, socket_given = false, tcp_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--no-stdin") {
      read_stdin = false;
    } else if (i + 1 < argc && (arg == "--socket" || arg == "--tcp" ||
                                arg == "--script" || arg == "--log")) {
      std::string& target = arg == "--socket"   ? socket_name
                            : arg == "--tcp"    ? tcp_port_text
                            : arg == "--script" ? script_path
                                                : log_path;
      target = argv[++i];
      socket_given = socket_given || arg == "--socket";
      tcp_given = tcp_given || arg == "--tcp";
    } else {
      return usage();
    }
  }
  if (!socket_name.empty() && socket_name.front() == '@') {
    socket_name.erase(0, 1);
  }
  if (socket_given == tcp_given) return usage();  // exactly one of the two
  if (socket_given && socket_name.empty()) return usage();
  std::optional<uint16_t> tcp_port;
  if (tcp_given) {
    tcp_port = parse_port(tcp_port_text);
    if (!tcp_port) return usage();
  }

  // Every thread, grpc's included, inherits this mask; the signal thread
  // takes the signals with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Leaked on purpose: grpc's threads may still touch it while exiting.
  auto* hub = new Hub;
  if (!script_path.empty()) {
    if (auto error = hub->script.add_file(script_path)) {
      fprintf(stderr, "test_hub: %s\n", error->c_str());
      return 2;
    }
  }
  if (!log_path.empty() && !hub->log.open(log_path)) {
    perror(("test_hub: " + log_path).c_str());
    return 2;
  }

  // grpc serves connections that the relay hands it; it listens on
  // nothing itself.
  auto* service = new HubService(*hub);
  grpc::ServerBuilder builder;
  builder.RegisterCallbackGenericService(service);
  builder.SetMaxReceiveMessageSize(-1);
  builder.SetMaxSendMessageSize(INT_MAX);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    fprintf(stderr, "test_hub: cannot start the grpc server\n");
    return 1;
  }
  std::string ready = "ready";
  int listener;
  if (tcp_port) {
    listener = listen_loopback_tcp(*tcp_port);
    if (listener < 0) {
      fprintf(stderr, "test_hub: cannot listen on 127.0.0.1:%s: %s\n",
              tcp_port_text.c_str(), strerror(errno));
      return 1;
    }
    ready += " 127.0.0.1:" + std::to_string(*tcp_port);
  } else {
    listener = listen_abstract(socket_name);
    if (listener < 0) {
      fprintf(stderr, "test_hub: cannot listen on @%s: %s\n",
              socket_name.c_str(), strerror(errno));
      return 1;
    }
  }
  start_relay(listener, *server, hub->log);
  say(ready);

  StopSignal stop;
  std::thread([&stop, stop_signals] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    stop.raise();
  }).detach();
  if (read_stdin) {
    std::thread([&stop, hub] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line == "reset") {
          hub->script.reset();
          say("ok");
        } else if (auto error = hub->script.add_line(line)) {
          say("error " + *error);
        } else {
          say("ok");
        }
      }
      stop.raise();
    }).detach();
  }

  stop.wait();
  hub->stopping = true;
  server->Shutdown(std::chrono::system_clock::now());
  // Skip static destructors: grpc's own threads outlive main.
  fflush(stdout);
  std::_Exit(0);
}

}  // namespace
}  // namespace vorc::testing::hub

int main(int argc, char** argv) { return vorc::testing::hub::run(argc, argv); }
