// A process that uses the runtime and exits while calls are still pending
// (one waiting, one woken by a timer on the runtime thread at about the
// moment of exit) and while the runtime thread keeps handling I/O errors
// must exit cleanly with its own status: the runtime thread must not touch
// static objects (asio's error categories) once they are being destroyed.
//
// On Windows the library is a DLL, whose static objects are destroyed after
// the system has ended the process's other threads: there this file is
// built into a DLL of its own together with the library, and
// tests/windows/exit_with_pending_calls_main.cpp is the program that calls
// start_pending_calls() and exits.
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/async/call_driver.h"
#include "vorc/boundary/async_call.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace {

// The test's own objects outlive static destruction, as a binding's would.
auto* never = new vorc::testing::Gate();
auto* soon = new vorc::testing::Gate();
vorc::testing::Recorder* first = nullptr;
vorc::testing::Recorder* second = nullptr;
asio::steady_timer* timer = nullptr;

vorc::Task<void> wait_on(vorc::testing::Gate* gate) { co_await gate->wait(); }

// Stands for a static object that the runtime thread uses, created
// before the runtime starts: unusable once destroyed. Its destructor holds
// the process open for a while, so that a runtime thread still running
// would find it destroyed.
struct StaticInUse {
  std::atomic<bool> destroyed{false};
  ~StaticInUse() {
    destroyed = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  void use() const {
    if (!destroyed) return;
    std::fputs("the runtime thread used a destroyed static object\n", stderr);
    std::_Exit(3);
  }
};
StaticInUse static_in_use;

// What a connection does with a failed read, over and over.
void handle_errors(asio::io_context& io) {
  static_in_use.use();
  std::error_code ec(ECONNRESET, asio::system_category());
  if (ec != asio::error::eof && ec.message().empty()) std::abort();
  asio::post(io, [&io] { handle_errors(io); });
}


}  // namespace

#if defined(VORC_PENDING_CALLS_DLL)
#define VORC_PENDING_CALLS_API __declspec(dllexport)
#else
#define VORC_PENDING_CALLS_API
#endif

VORC_PENDING_CALLS_API void start_pending_calls() {
  using namespace vorc;
  first = new testing::Recorder();
  second = new testing::Recorder();
  uint64_t a = start_call<Family::kVoid>([] { return wait_on(never); });
  uint64_t b = start_call<Family::kVoid>([] { return wait_on(soon); });
  first->poll(a);
  second->poll(b);
  auto& io = vorlin_hub_client::Runtime::get().io();
  // Leaked on purpose, like everything the runtime thread may still touch.
  timer = new asio::steady_timer(io, std::chrono::milliseconds(1));
  timer->async_wait([](const std::error_code&) { soon->open(); });
  asio::post(io, [&io] { handle_errors(io); });
}

#if !defined(VORC_PENDING_CALLS_DLL)
int main() {
  start_pending_calls();
  std::puts("exiting with calls pending");
  return 0;
}
#endif
