// The asynchronous-call protocol, driven only through the exported future
// functions, around test operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/async/call_driver.h"
#include "vorc/boundary/async_call.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/failure.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc {
namespace {

using testing::fresh_status;
using testing::Gate;
using testing::Recorder;
using testing::take_text;

// Counts live operation frames: a frame holds one Alive.
std::atomic<int> g_alive{0};
// An operation whose frame is destroyed drops its Alive, so g_alive == 0 shows every frame is
// gone.
struct Alive {
  Alive() { ++g_alive; }
  ~Alive() { --g_alive; }
};

// `ran` is set before any suspension, so it shows whether the body started at all. With a null
// gate the operation finishes at its first step.
Task<uint16_t> value_after(Gate* gate, uint16_t value, bool* ran) {
  Alive alive;
  if (ran) *ran = true;
  if (gate) co_await gate->wait();
  co_return value;
}

Task<void> nothing_after(Gate* gate) {
  Alive alive;
  if (gate) co_await gate->wait();
  co_return;
}

Task<ByteBuffer> buffer_after(Gate* gate) {
  Alive alive;
  if (gate) co_await gate->wait();
  const char text[] = "payload";
  // Seven bytes copies "payload" without the terminating NUL.
  co_return copy_bytes(text, 7);
}

// A std::runtime_error's text becomes the error text. The non-standard `throw 42` reports "Unknown
// panic!" (see FailuresInsideAStep).
Task<uint16_t> throws_after(Gate* gate, bool with_text) {
  Alive alive;
  if (gate) co_await gate->wait();
  if (with_text) throw std::runtime_error("boom");
  throw 42;
}

class NotConnected : public DeclaredError {
 public:
  // Fills a declared failure with code 1 and a four-byte buffer; DeclaredErrorIsCodeOne checks its
  // last byte.
  void fill(Outcome& out) const override {
    const uint8_t bytes[] = {0, 0, 0, 1};
    out.kind = Outcome::Kind::kFailed;
    out.code = 1;
    out.buffer = copy_bytes(bytes, 4);
  }
};

// The unreachable co_return makes this a coroutine, so the throw happens inside its first step
// rather than at creation.
Task<uint16_t> declared_error() {
  throw NotConnected();
  co_return 0;
}

uint64_t start_u16(Gate* gate, uint16_t value, bool* ran = nullptr) {
  return start_call<Family::kU16>([&] { return value_after(gate, value, ran); });
}

TEST(Future, ReadyAtFirstPoll) {
  Recorder r;
  uint64_t f = start_u16(nullptr, 7);
  ASSERT_NE(f, 0u);
  // Ready at the first poll means the continuation was called before poll returned.
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 7);
  EXPECT_EQ(s.code, 0);
  // A success leaves the error buffer unset.
  EXPECT_EQ(s.error_buffer.data, nullptr);
  ffi_vorc_future_free_u16(f);
  EXPECT_EQ(g_alive, 0);
}

TEST(Future, PendingThenWokenFromAnotherThread) {
  Gate gate;
  Recorder r;
  uint64_t f = start_u16(&gate, 9);
  EXPECT_EQ(r.poll(f), -1);  // stored
  // Opening from another thread calls the stored continuation on that thread; the join makes it
  // finish before wait_for.
  std::thread([&] { gate.open(); }).join();
  EXPECT_EQ(r.wait_for(1), VORC_FUTURE_WAKE);
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  // The frame went the moment the operation finished.
  EXPECT_EQ(g_alive, 0);
  CallStatus s = fresh_status();
  EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 9);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, WakeFromTheRuntimeThread) {
  Gate gate;
  Recorder r;
  uint64_t f = start_u16(&gate, 3);
  EXPECT_EQ(r.poll(f), -1);
  // The gate opens inside a task run on the runtime thread, so the stored continuation is called
  // from that thread.
  vorlin_hub_client::Runtime::get().post([&] { gate.open(); });
  EXPECT_EQ(r.wait_for(1), VORC_FUTURE_WAKE);
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 3);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, SpuriousWakeDoesNotResumeEarly) {
  Gate gate;
  Recorder r;
  uint64_t f = start_u16(&gate, 5);
  EXPECT_EQ(r.poll(f), -1);
  // nudge wakes the stored continuation without opening the gate.
  gate.nudge();
  EXPECT_EQ(r.wait_for(1), VORC_FUTURE_WAKE);
  // This poll steps the operation again; the gate is still closed, so the continuation is stored
  // once more.
  EXPECT_EQ(r.poll(f), -1);  // still waiting
  gate.open();
  drive_to_ready(f, r);
  CallStatus s = fresh_status();
  EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 5);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, WakeBetweenStepAndStoreIsNotLost) {
  Gate gate;
  gate.wake_during_register = true;
  Recorder r;
  uint64_t f = start_u16(&gate, 1);
  // The slot was Woken by the step itself: storing calls Wake at once.
  EXPECT_EQ(r.poll(f), VORC_FUTURE_WAKE);
  gate.open();
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  ffi_vorc_future_free_u16(f);  // frees an uncollected value
}

// A continuation that polls another call whose step wakes the first call
// again: the nested wake runs on the thread that holds the first call's
// slot lock, and must be kept (the slot is Woken), not deadlock.
struct Nested {
  Gate gate;  // what the first call waits on
  uint64_t second = 0;
  Recorder first_codes, second_codes;
};
Nested* g_nested = nullptr;

Task<void> wake_first_call() {
  // The step reaches the first call's gate waker, which belongs to a call whose continuation is
  // still running on this thread.
  g_nested->gate.nudge();  // wakes the first call without opening
  co_return;
}

// Records the code, then on the first code only polls the second call. That call's step nudges the
// gate and so wakes the first call from inside this continuation.
void VORC_CALL first_continuation(uint64_t, int8_t code) {
  Recorder::on_poll(reinterpret_cast<uint64_t>(&g_nested->first_codes), code);
  if (g_nested->first_codes.size() == 1)
    g_nested->second_codes.poll(g_nested->second);
}

TEST(Future, WakeFromAStepStartedInsideTheContinuation) {
  Nested nested;
  g_nested = &nested;
  uint64_t first = start_call<Family::kVoid>([&] { return nothing_after(&nested.gate); });
  nested.second = start_call<Family::kVoid>([] { return wake_first_call(); });
  ffi_vorc_future_poll_void(first, &first_continuation, 0);
  // Stored: the gate is closed.
  EXPECT_EQ(nested.first_codes.size(), 0u);
  // The nudge calls first_continuation on this thread. The nested wake happens inside it and must
  // neither deadlock nor be lost.
  std::thread([&] { nested.gate.nudge(); }).join();
  ASSERT_EQ(nested.first_codes.size(), 1u);
  EXPECT_EQ(nested.first_codes.codes[0], VORC_FUTURE_WAKE);
  EXPECT_EQ(nested.second_codes.codes.back(), VORC_FUTURE_READY);
  // The nested wake left the slot Woken: the next poll is woken at once.
  ffi_vorc_future_poll_void(first, &first_continuation, 0);
  EXPECT_EQ(nested.first_codes.codes.back(), VORC_FUTURE_WAKE);
  nested.gate.open();
  ffi_vorc_future_poll_void(first, &first_continuation, 0);
  EXPECT_EQ(nested.first_codes.codes.back(), VORC_FUTURE_READY);
  ffi_vorc_future_free_void(first);
  ffi_vorc_future_free_void(nested.second);
  g_nested = nullptr;
}

// A step that wakes another call: that call's continuation runs only
// after the step's operation lock is released, so it may complete the
// first call (which has its outcome by then) instead of deadlocking.
struct Handoff {
  Gate gate;
  uint64_t first = 0;
  uint16_t seen = 0;
  int8_t seen_code = -1;
};
Handoff* g_handoff = nullptr;

Task<uint16_t> open_then_return() {
  g_handoff->gate.open();
  co_return 5;
}

// Completes the first call from inside the second call's wake. This works only if the first call's
// step has ended and released its lock.
void VORC_CALL second_continuation(uint64_t, int8_t) {
  CallStatus s = fresh_status();
  g_handoff->seen = ffi_vorc_future_complete_u16(g_handoff->first, &s);
  g_handoff->seen_code = s.code;
}

TEST(Future, WakesFromAStepWaitForItsLockToBeReleased) {
  Handoff handoff;
  g_handoff = &handoff;
  uint64_t second =
      start_call<Family::kVoid>([&] { return nothing_after(&handoff.gate); });
  // Stores second_continuation so the gate's opening will call it.
  ffi_vorc_future_poll_void(second, &second_continuation, 0);
  handoff.first = start_call<Family::kU16>([] { return open_then_return(); });
  Recorder r;
  // The step opens the gate, queuing second's wake. That wake runs only after the step's lock is
  // released, and by then complete can return 5 with code 0.
  EXPECT_EQ(r.poll(handoff.first), VORC_FUTURE_READY);
  EXPECT_EQ(handoff.seen_code, 0);
  EXPECT_EQ(handoff.seen, 5);
  ffi_vorc_future_free_u16(handoff.first);
  ffi_vorc_future_free_void(second);
  g_handoff = nullptr;
}

TEST(Future, CancelBeforeFirstPoll) {
  bool ran = false;
  Recorder r;
  uint64_t f = start_u16(nullptr, 7, &ran);
  // Cancelling before any poll means the body never starts.
  ffi_vorc_future_cancel_u16(f);
  // A cancelled call is Ready at once.
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 0);
  // Code 3 reports cancellation; the placeholder value is 0.
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(s.error_buffer.len, 0u);
  EXPECT_EQ(s.error_buffer.capacity, 0u);
  // The error buffer is empty but still allocated, so it must be released with
  // ffi_vorc_buffer_free.
  EXPECT_NE(s.error_buffer.data, nullptr);
  ffi_vorc_buffer_free(s.error_buffer, nullptr);
  EXPECT_FALSE(ran);
  ffi_vorc_future_free_u16(f);
  EXPECT_EQ(g_alive, 0);
}

TEST(Future, CancelAfterFinishKeepsTheOutcome) {
  Recorder r;
  uint64_t f = start_call<Family::kBuffer>([] { return buffer_after(nullptr); });
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  // The call had already finished, so cancel leaves the outcome intact.
  ffi_vorc_future_cancel_buffer(f);
  CallStatus s = fresh_status();
  ByteBuffer b = ffi_vorc_future_complete_buffer(f, &s);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), b.len), "payload");
  ffi_vorc_buffer_free(b, nullptr);
  ffi_vorc_future_free_buffer(f);
}

TEST(Future, CancelAndFreeCallTheStoredContinuationBeforeReturning) {
  for (bool use_free : {false, true}) {
    Gate gate;
    Recorder r;
    uint64_t f = start_u16(&gate, 1);
    EXPECT_EQ(r.poll(f), -1);
    if (use_free) {
      ffi_vorc_future_free_u16(f);
      // The stored continuation was called once before free returned; 1051 shows it got READY.
      EXPECT_EQ(r.size(), 1u);
      EXPECT_EQ(g_alive, 0);  // free dropped the operation
    } else {
      ffi_vorc_future_cancel_u16(f);
      EXPECT_EQ(r.size(), 1u);
      EXPECT_EQ(g_alive, 1);  // cancel leaves it in place
      // Opening after cancel does not resume the frame, yet the frame stays alive until free.
      gate.open();            // and it is never stepped again
      EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
      CallStatus s = fresh_status();
      ffi_vorc_future_complete_u16(f, &s);
      EXPECT_EQ(s.code, 3);
      ffi_vorc_buffer_free(s.error_buffer, nullptr);
      ffi_vorc_future_free_u16(f);
    }
    EXPECT_EQ(r.codes[0], VORC_FUTURE_READY);
  }
}

// A wake on another thread has taken the stored continuation and is still
// inside it when the caller frees the call: free must wait for it, since a
// binding releases the continuation's data once free returns.
struct SlowContinuation {
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
};

// Ignores non-wake codes. The 200 ms sleep keeps the continuation running long enough for free to
// overlap it.
void VORC_CALL slow_continuation(uint64_t data, int8_t code) {
  auto* slow = reinterpret_cast<SlowContinuation*>(data);
  if (code != VORC_FUTURE_WAKE) return;
  slow->entered = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  slow->left = true;
}

TEST(Future, FreeWaitsForAContinuationAWakeIsCalling) {
  Gate gate;
  SlowContinuation slow;
  uint64_t f = start_u16(&gate, 1);
  ffi_vorc_future_poll_u16(f, &slow_continuation,
                           reinterpret_cast<uint64_t>(&slow));
  std::thread waker([&] { gate.nudge(); });
  const auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
  // Spins until the waker thread is inside the continuation, giving up after kPatience.
  while (!slow.entered && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  EXPECT_TRUE(slow.entered) << "the wake never called the continuation";
  ffi_vorc_future_free_u16(f);
  // `left` being true proves free waited for the running continuation.
  EXPECT_TRUE(slow.left);
  waker.join();
  EXPECT_EQ(g_alive, 0);
}

// The interface asks continuations not to touch their own call, but one
// that does (polls again, completes and frees inside the wake that calls
// it) must not hang: free does not wait for the continuation it is called
// from.
struct FinishInside {
  uint64_t future = 0;
  uint16_t value = 0;
  std::atomic<bool> freed{false};
};

// On a wake it polls again with itself as continuation. On Ready it completes and frees its own
// call, all inside the wake that called it.
void VORC_CALL finish_inside(uint64_t data, int8_t code) {
  auto* inside = reinterpret_cast<FinishInside*>(data);
  if (code == VORC_FUTURE_WAKE) {
    ffi_vorc_future_poll_u16(inside->future, &finish_inside, data);
    return;
  }
  CallStatus s = fresh_status();
  inside->value = ffi_vorc_future_complete_u16(inside->future, &s);
  ffi_vorc_future_free_u16(inside->future);
  inside->freed = true;
}

TEST(Future, AContinuationMayFinishAndFreeItsCallInsideAWake) {
  Gate gate;
  FinishInside inside;
  inside.future = start_u16(&gate, 7);
  ffi_vorc_future_poll_u16(inside.future, &finish_inside,
                           reinterpret_cast<uint64_t>(&inside));
  std::thread waker([&] { gate.open(); });
  // The join makes the whole chain (wake, poll, complete, free) finish on the waker thread before
  // the checks.
  waker.join();
  EXPECT_TRUE(inside.freed);
  EXPECT_EQ(inside.value, 7);
  EXPECT_EQ(g_alive, 0);
}

TEST(Future, SecondPollWhileStoredReadiesTheFirst) {
  Gate gate;
  Recorder first, second;
  uint64_t f = start_u16(&gate, 1);
  EXPECT_EQ(first.poll(f), -1);
  // A second poll while a continuation is stored replaces it; the displaced one gets READY.
  EXPECT_EQ(second.poll(f), -1);
  EXPECT_EQ(first.wait_for(1), VORC_FUTURE_READY);
  gate.open();
  // The later wake reaches only the newer continuation.
  EXPECT_EQ(second.wait_for(1), VORC_FUTURE_WAKE);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, CompleteBeforeReadyAbandonsAndTwiceReportsCancelled) {
  Gate gate;
  Recorder r;
  uint64_t f = start_u16(&gate, 1);
  EXPECT_EQ(r.poll(f), -1);
  EXPECT_EQ(g_alive, 1);
  for (int i = 0; i < 2; ++i) {
    CallStatus s = fresh_status();
    // Completing before Ready abandons the operation, destroying its frame, and reports code 3. A
    // repeat reports 3 again with value 0.
    EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 0);
    EXPECT_EQ(s.code, 3);
    ffi_vorc_buffer_free(s.error_buffer, nullptr);
    EXPECT_EQ(g_alive, 0);
  }
  ffi_vorc_future_free_u16(f);
}

TEST(Future, FailuresInsideAStep) {
  struct Case {
    bool with_text;
    const char* text;
  } cases[] = {{true, "boom"}, {false, "Unknown panic!"}};
  for (const Case& c : cases) {
    Gate gate;
    Recorder r;
    uint64_t f =
        start_call<Family::kU16>([&] { return throws_after(&gate, c.with_text); });
    EXPECT_EQ(r.poll(f), -1);
    gate.open();
    drive_to_ready(f, r);
    EXPECT_EQ(g_alive, 0);
    CallStatus s = fresh_status();
    EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 0);
    // Code 2 covers exceptions thrown inside a step, and the error text comes from the exception.
    ASSERT_EQ(s.code, 2);
    EXPECT_EQ(take_text(s), c.text);
    ffi_vorc_future_free_u16(f);
  }
}

TEST(Future, DeclaredErrorIsCodeOne) {
  Recorder r;
  uint64_t f = start_call<Family::kU16>([] { return declared_error(); });
  // The throw happens in the first step, so the call is Ready at the first poll.
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  ffi_vorc_future_complete_u16(f, &s);
  ASSERT_EQ(s.code, 1);
  ASSERT_EQ(s.error_buffer.len, 4u);
  EXPECT_EQ(s.error_buffer.data[3], 1);
  ffi_vorc_buffer_free(s.error_buffer, nullptr);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, ArgumentFailureCompletesWithoutRunning) {
  bool ran = false;
  Recorder r;
  // The lambda throws before it builds any Task.
  uint64_t f = start_call<Family::kU16>([&]() -> Task<uint16_t> {
    throw InternalFailure(
        "Failed to convert arg 'device':\nunexpected byte for Boolean");
    return value_after(nullptr, 1, &ran);
  });
  // The call still gets a handle; the failure becomes its outcome with code 2 and the exception's
  // text. The `return` line never runs, so `ran` stays false.
  ASSERT_NE(f, 0u);
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  ffi_vorc_future_complete_u16(f, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_EQ(take_text(s),
            "Failed to convert arg 'device':\nunexpected byte for Boolean");
  EXPECT_FALSE(ran);
  ffi_vorc_future_free_u16(f);
}

TEST(Future, PlaceholdersPerFamily) {
  Recorder r;
  CallStatus s = fresh_status();

  uint64_t b = start_call<Family::kBuffer>([] { return buffer_after(nullptr); });
  ffi_vorc_future_cancel_buffer(b);
  // A cancelled buffer-family call yields an empty placeholder with no data pointer.
  ByteBuffer placeholder = ffi_vorc_future_complete_buffer(b, &s);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(placeholder.capacity, 0u);
  EXPECT_EQ(placeholder.len, 0u);
  EXPECT_EQ(placeholder.data, nullptr);
  ffi_vorc_buffer_free(s.error_buffer, nullptr);
  ffi_vorc_future_free_buffer(b);

  s = fresh_status();
  uint64_t v = start_call<Family::kVoid>([] { return nothing_after(nullptr); });
  EXPECT_EQ(r.poll(v), VORC_FUTURE_READY);
  // The vorlin_hub_common-prefixed functions act on the same handles as the vorc ones.
  ffi_vorlin_hub_common_future_complete_void(v, &s);  // either namespace
  EXPECT_EQ(s.code, 0);
  ffi_vorlin_hub_common_future_free_void(v);

  // The wrong family's complete is refused and keeps the outcome.
  uint64_t u = start_u16(nullptr, 11);
  EXPECT_EQ(r.poll(u), VORC_FUTURE_READY);
  // Completing as f32 yields 0.0f and code 2 with a message naming both families. The stored
  // outcome is kept, so the u16 complete still returns 11.
  EXPECT_EQ(ffi_vorc_future_complete_f32(u, &s), 0.0f);
  ASSERT_EQ(s.code, 2);
  EXPECT_EQ(take_text(s), "future of result family u16 completed as f32");
  EXPECT_EQ(ffi_vorc_future_complete_u16(u, &s), 11);
  ffi_vorc_future_free_u16(u);
}

TEST(Future, UnknownHandlesAreNeverDereferenced) {
  uint64_t freed = start_u16(nullptr, 1);
  ffi_vorc_future_free_u16(freed);
  // 0, a freed handle and an arbitrary value: poll reports READY, complete reports code 2 with a
  // placeholder, and cancel and free do nothing.
  for (uint64_t h : {uint64_t{0}, freed, uint64_t{0xDEADBEEF00000001}}) {
    Recorder r;
    EXPECT_EQ(r.poll(h), VORC_FUTURE_READY);
    ffi_vorc_future_cancel_u8(h);
    CallStatus s = fresh_status();
    EXPECT_EQ(ffi_vorc_future_complete_u64(h, &s), 0u);
    EXPECT_EQ(s.code, 2);
    take_text(s);
    ffi_vorc_future_free_i64(h);
    // A null status pointer is accepted for an unknown handle.
    ffi_vorc_future_complete_u64(h, nullptr);
  }
}

TEST(Future, FreeReleasesAnUncollectedOutcome) {
  // LeakSanitizer fails the run if the buffer or the error text stays.
  Recorder r;
  uint64_t b = start_call<Family::kBuffer>([] { return buffer_after(nullptr); });
  EXPECT_EQ(r.poll(b), VORC_FUTURE_READY);
  // The buffer outcome was never collected, so free must release it; the same holds for the error
  // text of `e` below.
  ffi_vorc_future_free_buffer(b);
  uint64_t e = start_call<Family::kU16>([] { return throws_after(nullptr, true); });
  EXPECT_EQ(r.poll(e), VORC_FUTURE_READY);
  ffi_vorc_future_free_u16(e);
  EXPECT_EQ(g_alive, 0);
}

}  // namespace
}  // namespace vorc
