// A process that uses the runtime and exits while calls are still pending
// (one waiting, one woken by a timer on the runtime thread at about the
// moment of exit) must exit cleanly with its own status.
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>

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

}  // namespace

int main() {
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
  std::puts("exiting with calls pending");
  return 0;
}
