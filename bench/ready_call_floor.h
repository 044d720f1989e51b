// The floor a ready asynchronous call is measured against: one shared
// state and one coroutine frame, resumed once to completion.
#ifndef VORC_BENCH_READY_CALL_FLOOR_H_
#define VORC_BENCH_READY_CALL_FLOOR_H_

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>

namespace bench {

struct MinimalTask {
  struct promise_type {
    uint16_t value = 0;
    MinimalTask get_return_object() {
      return MinimalTask{
          std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(uint16_t v) { value = v; }
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> handle;
};

inline MinimalTask minimal_ready() { co_return 7; }

struct SharedState {
  std::atomic<int> slot{0};
  uint16_t result = 0;
};

// One floor "call"; returns its result.
inline uint16_t ready_call_floor() {
  auto shared = std::make_shared<SharedState>();
  MinimalTask m = minimal_ready();
  m.handle.resume();
  shared->result = m.handle.promise().value;
  m.handle.destroy();
  return shared->result;
}

}  // namespace bench

#endif  // VORC_BENCH_READY_CALL_FLOOR_H_
