// Costs of the asynchronous-call machinery: a call that is ready at its
// first poll (against the floor of one shared state plus one coroutine
// frame resumed once), uncontended lock round trips, and the latency of a
// wake from the runtime thread to the caller's continuation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

#include "bench/ready_call_floor.h"
#include "include/vorc/vorc.h"
#include "vorc/boundary/async_call.h"
#include "vorlin_hub_client/src/async/async_rw_lock.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace {

using vorc::Family;
using vorc::Task;

Task<uint16_t> ready_now() { co_return 7; }

void VORC_CALL ignore(uint64_t, int8_t) {}

void BM_ReadyCall(benchmark::State& state) {
  vorlin_hub_client::Runtime::get();
  for (auto _ : state) {
    uint64_t f = vorc::start_call<Family::kU16>([] { return ready_now(); });
    ffi_vorc_future_poll_u16(f, &ignore, 0);
    CallStatus s{0, {0, 0, nullptr}};
    benchmark::DoNotOptimize(ffi_vorc_future_complete_u16(f, &s));
    ffi_vorc_future_free_u16(f);
  }
}
BENCHMARK(BM_ReadyCall);

// The floor: one shared state and one coroutine frame, resumed once.
void BM_ReadyCallFloor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::ready_call_floor());
}
BENCHMARK(BM_ReadyCallFloor);

// Uncontended lock and unlock through the awaitable, inside one task.
Task<void> lock_loop(vorlin_hub_client::AsyncRwLock* lock, bool exclusive,
                     benchmark::State* state) {
  for (auto _ : *state) {
    if (exclusive) {
      auto guard = co_await lock->exclusive();
      benchmark::DoNotOptimize(guard);
    } else {
      auto guard = co_await lock->shared();
      benchmark::DoNotOptimize(guard);
    }
  }
}

void BM_LockUnlock(benchmark::State& state, bool exclusive) {
  vorlin_hub_client::AsyncRwLock lock;
  vorlin_hub_client::TaskDriver<void> driver(lock_loop(&lock, exclusive, &state));
  vorlin_hub_client::FixedStepWaker none{vorlin_hub_client::Waker()};
  driver.step(none);
  driver.take_result();
}
BENCHMARK_CAPTURE(BM_LockUnlock, rwlock_exclusive, true);
BENCHMARK_CAPTURE(BM_LockUnlock, rwlock_shared, false);

Task<void> mutex_loop(vorlin_hub_client::AsyncMutex* mutex,
                      benchmark::State* state) {
  for (auto _ : *state) {
    auto guard = co_await mutex->lock();
    benchmark::DoNotOptimize(guard);
  }
}

void BM_MutexLockUnlock(benchmark::State& state) {
  vorlin_hub_client::AsyncMutex mutex;
  vorlin_hub_client::TaskDriver<void> driver(mutex_loop(&mutex, &state));
  vorlin_hub_client::FixedStepWaker none{vorlin_hub_client::Waker()};
  driver.step(none);
  driver.take_result();
}
BENCHMARK(BM_MutexLockUnlock);

// Wake latency: the runtime thread stamps the time and wakes a waiting
// call; the continuation stamps the arrival.
struct WakeProbe {
  std::atomic<int64_t> arrived{0};
};

void VORC_CALL on_wake(uint64_t data, int8_t) {
  reinterpret_cast<WakeProbe*>(data)->arrived.store(
      std::chrono::steady_clock::now().time_since_epoch().count(),
      std::memory_order_release);
}

class WaitOnce : public vorlin_hub_client::Leaf<WaitOnce> {
 public:
  explicit WaitOnce(vorlin_hub_client::Waker* slot) : slot_(slot) {}
  bool await_ready() { return false; }
  bool try_register(vorlin_hub_client::StepWaker& w) {
    *slot_ = w.get();
    return true;
  }
  bool poll_ready(vorlin_hub_client::StepWaker&) override { return true; }
  void await_resume() {}

 private:
  vorlin_hub_client::Waker* slot_;
};

Task<void> wait_once(vorlin_hub_client::Waker* slot) {
  co_await WaitOnce(slot);
}

void BM_WakeLatency(benchmark::State& state) {
  auto& runtime = vorlin_hub_client::Runtime::get();
  std::vector<double> micros, observed;
  for (auto _ : state) {
    vorlin_hub_client::Waker waker;
    WakeProbe probe;
    uint64_t f = vorc::start_call<Family::kVoid>([&] { return wait_once(&waker); });
    ffi_vorc_future_poll_void(f, &on_wake, reinterpret_cast<uint64_t>(&probe));
    std::atomic<int64_t> sent{0};
    // The handler owns its copy of the waker: it may still be returning
    // from wake() when this iteration ends.
    runtime.post([&sent, waker] {
      sent.store(std::chrono::steady_clock::now().time_since_epoch().count());
      waker.wake();
    });
    while (probe.arrived.load(std::memory_order_acquire) == 0) {
    }
    int64_t seen = std::chrono::steady_clock::now().time_since_epoch().count();
    micros.push_back((probe.arrived.load() - sent.load()) / 1000.0);
    // As a scheduler on another thread sees it.
    observed.push_back((seen - sent.load()) / 1000.0);
    ffi_vorc_future_free_void(f);
  }
  std::sort(micros.begin(), micros.end());
  std::sort(observed.begin(), observed.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["seen_median_us"] = observed[observed.size() / 2];
    state.counters["seen_p99_us"] = observed[observed.size() * 99 / 100];
  }
}
BENCHMARK(BM_WakeLatency)->Iterations(20000);

}  // namespace
