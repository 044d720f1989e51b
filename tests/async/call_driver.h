// Test support: drives futures through the exported functions the way a
// binding's scheduler does, and a gate that test operations wait on.
#ifndef VORC_TESTS_ASYNC_CALL_DRIVER_H_
#define VORC_TESTS_ASYNC_CALL_DRIVER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "include/vorc/vorc.h"
#include "tests/status_helpers.h"
#include "vorlin_hub_client/src/async/task.h"

namespace vorc::testing {

// How long a test waits for a continuation before it fails: far beyond any
// wake on a busy machine, well inside the test's time limit.
inline constexpr std::chrono::seconds kPatience{20};

// Records the codes a continuation receives. Pass its address as the
// callback data.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int8_t> codes;
  std::atomic<bool> freed{false};
  std::atomic<int> after_free{0};

  static void VORC_CALL on_poll(uint64_t data, int8_t code);

  // Polls and returns the code if the continuation ran before poll
  // returned, or -1 if it was stored.
  int8_t poll(uint64_t future);
  // Waits until at least `count` codes arrived; returns the last. After
  // kPatience without them it fails the test and returns -1.
  int8_t wait_for(size_t count);
  size_t size();
};

// Polls until Ready, waiting for wakes in between (blocks this thread);
// gives up when a wake does not come (wait_for fails the test).
void drive_to_ready(uint64_t future, Recorder& recorder);


// An awaitable condition for test operations: `co_await gate.wait()`
// suspends until open() (from any thread).
class Gate {
 public:
  class Wait : public vorlin_hub_client::Leaf<Wait> {
   public:
    explicit Wait(Gate* g) : gate_(g) {}
    bool await_ready();
    bool try_register(vorlin_hub_client::StepWaker& w);
    bool poll_ready(vorlin_hub_client::StepWaker& w) override;
    void await_resume() {}

   private:
    Gate* gate_;
  };

  Wait wait() { return Wait(this); }
  void open();
  // Wakes the waiter without opening: a spurious wake.
  void nudge();
  // When set, a waiter wakes itself while it registers (a wake that
  // arrives between the step and the storing of the continuation).
  bool wake_during_register = false;

 private:
  std::mutex mutex_;
  bool open_ = false;
  vorlin_hub_client::Waker waker_;
};

}  // namespace vorc::testing

#endif  // VORC_TESTS_ASYNC_CALL_DRIVER_H_
