// The fair asynchronous locks, the one-shot value and the bounded queue,
// each waited on by test operations driven through the future functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/async/call_driver.h"
#include "vorc/boundary/async_call.h"
#include "vorlin_hub_client/src/async/async_rw_lock.h"
#include "vorlin_hub_client/src/async/bounded_queue.h"
#include "vorlin_hub_client/src/async/one_shot.h"

namespace vorc {
namespace {

using testing::fresh_status;
using testing::Gate;
using testing::Recorder;
using vorlin_hub_client::AsyncMutex;
using vorlin_hub_client::AsyncRwLock;
using vorlin_hub_client::BoundedQueue;
using vorlin_hub_client::RwLockGuard;

// Takes the lock, notes the grant in `log`, holds it until `release`
// opens.
Task<void> hold(AsyncRwLock* lock, bool exclusive, std::string name,
                std::vector<std::string>* log, Gate* release) {
  // Each branch keeps its guard in scope across the gate wait, so the lock stays held from the
  // grant until `release` opens and the operation runs to its end.
  if (exclusive) {
    RwLockGuard guard = co_await lock->exclusive();
    log->push_back(name);
    co_await release->wait();
  } else {
    RwLockGuard guard = co_await lock->shared();
    log->push_back(name);
    co_await release->wait();
  }
}

// State for one lock holder. `future` is the handle that start_call returns, and `recorder`
// collects the codes its continuation receives.
struct Holder {
  Gate release;
  Recorder recorder;
  uint64_t future = 0;
};

// Starts a holder and polls it once.
void start(Holder& h, AsyncRwLock& lock, bool exclusive, const char* name,
           std::vector<std::string>& log) {
  // `hold` keeps pointers to `lock`, `log` and `h.release`, so all three must outlive the future.
  h.future = start_call<Family::kVoid>(
      [&] { return hold(&lock, exclusive, name, &log, &h.release); });
  // This first poll either grants the lock at once, which logs the name and then stores the
  // continuation at the gate, or queues the holder. Either way a later grant or opening arrives as
  // VORC_FUTURE_WAKE in `recorder.codes`.
  h.recorder.poll(h.future);
}

// Polls a holder that was woken.
void repoll(Holder& h) {
  // Valid only after a wake was recorded. On failure, ASSERT_EQ returns from repoll alone, not
  // from the calling test.
  ASSERT_EQ(h.recorder.codes.back(), VORC_FUTURE_WAKE);
  h.recorder.poll(h.future);
}

// Opens the gate. If the operation was already parked on the gate and got woken, one more poll
// runs it to the end so its guard is dropped. A holder still queued for the lock has no wake
// recorded, so free removes it from the queue instead.
void finish(Holder& h) {
  h.release.open();
  if (!h.recorder.codes.empty() &&
      h.recorder.codes.back() == VORC_FUTURE_WAKE)
    h.recorder.poll(h.future);
  ffi_vorc_future_free_void(h.future);
}

TEST(AsyncRwLock, GrantsInArrivalOrderAndWritersBlockLaterReaders) {
  AsyncRwLock lock;
  std::vector<std::string> log;
  Holder r1, w1, r2, r3, w2;
  start(r1, lock, false, "r1", log);
  // r1 holds a shared lock, but w1 is exclusive and must wait.
  start(w1, lock, true, "w1", log);   // waits for r1
  // The lock is shared-held, yet r2 still queues behind w1 because grants follow arrival order.
  start(r2, lock, false, "r2", log);  // behind the waiting writer
  start(r3, lock, false, "r3", log);
  start(w2, lock, true, "w2", log);
  EXPECT_EQ(log, (std::vector<std::string>{"r1"}));

  finish(r1);  // hands the lock to w1 directly
  repoll(w1);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "w1"}));
  // r2 and r3 wake together because both readers sit at the head of the queue ahead of w2.
  finish(w1);  // both readers at the head, not the writer behind them
  repoll(r2);
  repoll(r3);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "w1", "r2", "r3"}));
  // A size of 0 means w2's continuation was never called.
  EXPECT_EQ(w2.recorder.size(), 0u);
  finish(r2);
  // w2 still waits, because r3 holds a shared lock.
  EXPECT_EQ(w2.recorder.size(), 0u);
  finish(r3);
  repoll(w2);
  EXPECT_EQ(log.back(), "w2");
  finish(w2);
  // With every holder finished, nothing is left holding or waiting.
  EXPECT_TRUE(lock.try_lock_exclusive());
  lock.unlock_exclusive();
}

TEST(AsyncRwLock, DroppedWaitersLeaveOrPassTheLockOn) {
  AsyncRwLock lock;
  std::vector<std::string> log;
  Holder a, b, c, d;
  start(a, lock, true, "a", log);
  start(b, lock, true, "b", log);
  start(c, lock, true, "c", log);
  start(d, lock, true, "d", log);

  // b leaves the queue while waiting.
  ffi_vorc_future_free_void(b.future);
  // Freeing a call whose continuation is stored calls that continuation with READY before free
  // returns.
  EXPECT_EQ(b.recorder.codes.back(), VORC_FUTURE_READY);
  // a releases: c is granted and woken, but dropped before it runs, which
  // passes the lock on to d.
  finish(a);
  // a's release granted c, so c holds the lock without having run. Freeing c must release that
  // grant and pass it on to d.
  EXPECT_EQ(c.recorder.codes.back(), VORC_FUTURE_WAKE);
  ffi_vorc_future_free_void(c.future);
  repoll(d);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "d"}));
  finish(d);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
}

TEST(AsyncRwLock, ALeavingWriterUnblocksTheReadersBehindIt) {
  AsyncRwLock lock;
  std::vector<std::string> log;
  Holder r1, w, r2;
  start(r1, lock, false, "r1", log);
  start(w, lock, true, "w", log);
  start(r2, lock, false, "r2", log);
  // With the writer gone, r2 is at the head and compatible with r1's shared hold, so it is woken.
  ffi_vorc_future_free_void(w.future);
  repoll(r2);
  EXPECT_EQ(log, (std::vector<std::string>{"r1", "r2"}));
  finish(r1);
  finish(r2);
}

Task<void> count_under_mutex(AsyncMutex* mutex, int* counter, Gate* gate) {
  auto guard = co_await mutex->lock();
  ++*counter;
  co_await gate->wait();
}

// Both operations try the mutex; only the first polled gets it.
TEST(AsyncMutex, OneHolderAtATime) {
  AsyncMutex mutex;
  int counter = 0;
  Gate g1, g2;
  Recorder r1, r2;
  uint64_t f1 = start_call<Family::kVoid>(
      [&] { return count_under_mutex(&mutex, &counter, &g1); });
  uint64_t f2 = start_call<Family::kVoid>(
      [&] { return count_under_mutex(&mutex, &counter, &g2); });
  r1.poll(f1);
  r2.poll(f2);
  // Only f1 got past the lock; f2's continuation is stored.
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(mutex.try_lock());
  g1.open();
  EXPECT_EQ(r1.poll(f1), VORC_FUTURE_READY);
  // f1 finishing released the guard, which handed the mutex to f2 and woke it.
  EXPECT_EQ(r2.codes.back(), VORC_FUTURE_WAKE);
  r2.poll(f2);
  EXPECT_EQ(counter, 2);
  g2.open();
  EXPECT_EQ(r2.poll(f2), VORC_FUTURE_READY);
  ffi_vorc_future_free_void(f1);
  ffi_vorc_future_free_void(f2);
}

// An empty optional (the sender dropped without sending) maps to 0xFFFFFFFF, so both outcomes show
// in the u32 result.
Task<uint32_t> receive(vorlin_hub_client::OneShotReceiver<uint32_t> rx) {
  std::optional<uint32_t> v = co_await rx;
  co_return v.value_or(0xFFFFFFFF);
}

TEST(OneShot, DeliversOnceOrReportsTheDroppedSender) {
  for (bool send : {true, false}) {
    auto [tx, rx] = vorlin_hub_client::make_one_shot<uint32_t>();
    Recorder r;
    uint64_t f = start_call<Family::kU32>(
        [&rx = rx] { return receive(std::move(rx)); });
    // -1 means the continuation was stored: nothing has been sent yet.
    EXPECT_EQ(r.poll(f), -1);
    if (send) {
      tx.send(42);
    } else {
      // Moving the sender into a local that ends with this block drops it without sending, which
      // must wake the receiver with no value.
      auto dropped = std::move(tx);
    }
    EXPECT_EQ(r.codes.back(), VORC_FUTURE_WAKE);
    EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
    CallStatus s = fresh_status();
    EXPECT_EQ(ffi_vorc_future_complete_u32(f, &s), send ? 42u : 0xFFFFFFFFu);
    ffi_vorc_future_free_u32(f);
  }
}

// `send` yields false when the queue refuses the value; the u8 result reports that as 0.
Task<uint8_t> send_to(BoundedQueue<int>* q, int value) {
  bool sent = co_await q->send(value);
  co_return sent ? 1 : 0;
}

TEST(BoundedQueue, FullQueueMakesSendersWaitInOrder) {
  // Capacity 2: sends 0 and 1 fit at their first poll, while 2 and 3 must wait.
  BoundedQueue<int> q(2);
  Recorder rs[4];
  uint64_t fs[4];
  for (int i = 0; i < 4; ++i) {
    fs[i] = start_call<Family::kU8>([&q, i] { return send_to(&q, i); });
    rs[i].poll(fs[i]);
  }
  EXPECT_EQ(rs[0].codes.back(), VORC_FUTURE_READY);
  EXPECT_EQ(rs[1].codes.back(), VORC_FUTURE_READY);
  // A size of 0 means sender 2's continuation is stored and has not been called.
  EXPECT_EQ(rs[2].size(), 0u);  // waiting for room
  EXPECT_EQ(q.size(), 2u);

  // The test never waits on the receiving side, so try_receive gets an empty waker.
  vorlin_hub_client::Waker none;
  EXPECT_EQ(q.try_receive(none), 0);
  // Taking 0 frees one slot, and only the oldest waiting sender (2) is woken. Sender 3 stays
  // stored.
  EXPECT_EQ(rs[2].codes.back(), VORC_FUTURE_WAKE);  // admitted
  EXPECT_EQ(rs[3].size(), 0u);
  // Sender 2's poll puts its value in, so the queue now holds 1 and 2.
  EXPECT_EQ(rs[2].poll(fs[2]), VORC_FUTURE_READY);
  EXPECT_EQ(q.try_receive(none), 1);
  EXPECT_EQ(q.try_receive(none), 2);
  // Receiving 1 and 2 made room, so sender 3 completes at this poll.
  EXPECT_EQ(rs[3].poll(fs[3]), VORC_FUTURE_READY);
  EXPECT_EQ(q.try_receive(none), 3);
  EXPECT_EQ(q.try_receive(none), std::nullopt);
  for (int i = 0; i < 4; ++i) {
    CallStatus s = fresh_status();
    // Every send, including the ones that waited, reports acceptance as 1.
    EXPECT_EQ(ffi_vorc_future_complete_u8(fs[i], &s), 1);
    ffi_vorc_future_free_u8(fs[i]);
  }
}

TEST(BoundedQueue, CloseRefusesWaitingAndLaterSenders) {
  // Capacity 1: f1's value fits, and f2 waits for room.
  BoundedQueue<int> q(1);
  Recorder r1, r2, r3;
  uint64_t f1 = start_call<Family::kU8>([&] { return send_to(&q, 1); });
  uint64_t f2 = start_call<Family::kU8>([&] { return send_to(&q, 2); });
  r1.poll(f1);
  r2.poll(f2);
  q.close();
  // Closing wakes the waiting sender; its next poll completes it as refused.
  EXPECT_EQ(r2.codes.back(), VORC_FUTURE_WAKE);
  EXPECT_EQ(r2.poll(f2), VORC_FUTURE_READY);
  uint64_t f3 = start_call<Family::kU8>([&] { return send_to(&q, 3); });
  // A send started after close is refused at its first poll without waiting.
  EXPECT_EQ(r3.poll(f3), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  // f1's value was queued before close, so it stays accepted.
  EXPECT_EQ(ffi_vorc_future_complete_u8(f1, &s), 1);
  EXPECT_EQ(ffi_vorc_future_complete_u8(f2, &s), 0);
  EXPECT_EQ(ffi_vorc_future_complete_u8(f3, &s), 0);
  for (uint64_t f : {f1, f2, f3}) ffi_vorc_future_free_u8(f);
}

}  // namespace
}  // namespace vorc
