// A continuation that never returns normally: it ends its thread with
// pthread_exit (an interpreter does that to threads that call in while it
// shuts down) or throws. Neither may abort the process; the call it
// belongs to can still be cancelled and freed from another thread, the
// wakes queued behind it still arrive, and the runtime keeps working with
// a thread that replaces the one that ended.
#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/async/call_driver.h"
#include "vorc/boundary/async_call.h"
#include "vorlin_hub_client/src/async/waker.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc {
namespace {

using testing::fresh_status;
using testing::Gate;
using testing::Recorder;
using vorlin_hub_client::Runtime;
using vorlin_hub_client::Waker;
using vorlin_hub_client::WakeList;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;

enum class Leave { kExitThread, kThrow };

// The continuation under test: leaves without returning on the first code
// it gets (with `on_runtime_thread_only`, only on the runtime thread).
struct Leaver {
  Leave how;
  bool on_runtime_thread_only = false;
  std::atomic<int> left{0};
};

void VORC_CALL leave(uint64_t data, int8_t) {
  auto* leaver = reinterpret_cast<Leaver*>(data);
  if (leaver->on_runtime_thread_only && !Runtime::get().on_runtime_thread())
    return;
  leaver->left.fetch_add(1);
  if (leaver->how == Leave::kExitThread) pthread_exit(nullptr);
  throw std::runtime_error("continuation failed");
}

uint64_t data_of(Leaver& leaver) { return reinterpret_cast<uint64_t>(&leaver); }

// Waits for `count` codes, or gives up after kPatience.
bool wait_for_codes(Recorder& r, size_t count) {
  std::unique_lock<std::mutex> lock(r.mutex);
  return r.changed.wait_for(lock, kPatience,
                            [&] { return r.codes.size() >= count; });
}

// An event a test operation waits for; set() hands the waiter's waker
// back, for the test to fire in a WakeList of its own.
class Latch {
 public:
  class Wait : public vorlin_hub_client::Leaf<Wait> {
   public:
    explicit Wait(Latch* l) : latch_(l) {}
    bool await_ready() { return ready_or_keep(nullptr); }
    bool try_register(vorlin_hub_client::StepWaker& w) {
      return !ready_or_keep(&w);
    }
    bool poll_ready(vorlin_hub_client::StepWaker& w) override {
      return ready_or_keep(&w);
    }
    void await_resume() {}

   private:
    bool ready_or_keep(vorlin_hub_client::StepWaker* w) {
      std::lock_guard<std::mutex> lock(latch_->mutex_);
      if (latch_->set_) return true;
      if (w != nullptr) latch_->waker_ = w->get();
      return false;
    }
    Latch* latch_;
  };

  Wait wait() { return Wait(this); }
  Waker set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    return std::move(waker_);
  }

 private:
  std::mutex mutex_;
  bool set_ = false;
  Waker waker_;
};

Task<void> wait_latch(Latch* latch) { co_await latch->wait(); }
Task<void> wait_gate(Gate* gate) { co_await gate->wait(); }
Task<uint16_t> value_now() { co_return 7; }
Task<void> open_gate(Gate* gate) {
  gate->open();
  co_return;
}

uint64_t waiting_on(Gate* gate) {
  return start_call<Family::kVoid>([&] { return wait_gate(gate); });
}

// A call woken from the runtime thread completes, and that thread knows
// itself as the runtime thread.
void expect_runtime_works() {
  Gate gate;
  Recorder r;
  uint64_t f = waiting_on(&gate);
  ASSERT_EQ(r.poll(f), -1);
  std::atomic<bool> knows_itself{false};
  Runtime::get().post([&] {
    knows_itself = Runtime::get().on_runtime_thread();
    gate.open();
  });
  ASSERT_TRUE(wait_for_codes(r, 1)) << "the runtime thread is gone";
  EXPECT_TRUE(knows_itself);
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  ffi_vorc_future_free_void(f);
}

const char* name_of(Leave how) {
  return how == Leave::kExitThread ? "pthread_exit" : "throw";
}

TEST(ContinuationLeaves, OnTheRuntimeThread) {
  expect_runtime_works();
  for (Leave how : {Leave::kExitThread, Leave::kThrow}) {
    for (bool from_timer : {false, true}) {
      SCOPED_TRACE(std::string(name_of(how)) +
                   (from_timer ? ", woken by a timer" : ", woken by a post"));
      // Two calls woken by one list: the first call's continuation leaves.
      Latch first_latch, second_latch;
      Leaver first{how, true};
      Recorder second;
      uint64_t a = start_call<Family::kVoid>([&] { return wait_latch(&first_latch); });
      uint64_t b = start_call<Family::kVoid>([&] { return wait_latch(&second_latch); });
      ffi_vorc_future_poll_void(a, &leave, data_of(first));
      ASSERT_EQ(second.poll(b), -1);
      auto wake_both = [&] {
        WakeList wakes;
        wakes.add(first_latch.set());
        wakes.add(second_latch.set());
        wakes.fire();
      };
      asio::steady_timer timer(Runtime::get().io());
      if (from_timer) {
        timer.expires_after(1ms);
        timer.async_wait([&](const std::error_code&) { wake_both(); });
      } else {
        Runtime::get().post(wake_both);
      }
      // The wake behind the one that left still arrives.
      ASSERT_TRUE(wait_for_codes(second, 1));
      EXPECT_EQ(second.codes[0], VORC_FUTURE_WAKE);
      EXPECT_EQ(first.left, 1);
      // The call whose continuation left is cancelled and freed.
      ffi_vorc_future_cancel_void(a);
      ffi_vorc_future_free_void(a);
      EXPECT_EQ(second.poll(b), VORC_FUTURE_READY);
      ffi_vorc_future_free_void(b);
      expect_runtime_works();
    }
  }
}

// Runs `act` on a thread of its own, which the continuation ends (or whose
// call throws), and waits for that thread.
void on_a_caller_thread(const std::function<void()>& act) {
  std::thread([&] {
    try {
      act();
    } catch (const std::runtime_error&) {
    }
  }).join();
}

TEST(ContinuationLeaves, OnACallersThread) {
  for (Leave how : {Leave::kExitThread, Leave::kThrow}) {
    SCOPED_TRACE(name_of(how));
    {
      SCOPED_TRACE("Ready at the first poll");
      Leaver leaver{how};
      uint64_t f = start_call<Family::kU16>([] { return value_now(); });
      on_a_caller_thread(
          [&] { ffi_vorc_future_poll_u16(f, &leave, data_of(leaver)); });
      EXPECT_EQ(leaver.left, 1);
      CallStatus s = fresh_status();
      EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 7);
      EXPECT_EQ(s.code, 0);
      ffi_vorc_future_free_u16(f);
    }
    {
      SCOPED_TRACE("Wake while storing, under the slot lock");
      Gate gate;
      gate.wake_during_register = true;
      Leaver leaver{how};
      uint64_t f = waiting_on(&gate);
      on_a_caller_thread(
          [&] { ffi_vorc_future_poll_void(f, &leave, data_of(leaver)); });
      EXPECT_EQ(leaver.left, 1);
      ffi_vorc_future_cancel_void(f);  // takes the slot lock
      Recorder r;
      EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
      ffi_vorc_future_free_void(f);
    }
    {
      SCOPED_TRACE("Cancel calls the stored continuation");
      Gate gate;
      Leaver leaver{how};
      uint64_t f = waiting_on(&gate);
      ffi_vorc_future_poll_void(f, &leave, data_of(leaver));
      on_a_caller_thread([&] { ffi_vorc_future_cancel_void(f); });
      EXPECT_EQ(leaver.left, 1);
      ffi_vorc_future_free_void(f);
    }
    {
      SCOPED_TRACE("A wake the step made, fired after it");
      // The polled call's step opens the gate of a waiting call, whose
      // continuation leaves once the step's lock is released.
      Gate gate;
      Leaver leaver{how};
      uint64_t waiting = waiting_on(&gate);
      ffi_vorc_future_poll_void(waiting, &leave, data_of(leaver));
      uint64_t opener =
          start_call<Family::kVoid>([&] { return open_gate(&gate); });
      Recorder opener_codes;
      on_a_caller_thread([&] { opener_codes.poll(opener); });
      EXPECT_EQ(leaver.left, 1);
      EXPECT_EQ(opener_codes.poll(opener), VORC_FUTURE_READY);
      Recorder r;
      EXPECT_EQ(r.poll(waiting), VORC_FUTURE_READY);
      ffi_vorc_future_free_void(opener);
      ffi_vorc_future_free_void(waiting);
    }
  }
  expect_runtime_works();
}

}  // namespace
}  // namespace vorc
