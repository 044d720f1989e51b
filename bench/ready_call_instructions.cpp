// Instruction-count driver for a call that is ready at its first poll,
// driven through poll, complete and free, against the floor (one shared
// state and one coroutine frame, resumed once). Under callgrind, collect
// only the loop and divide by the count:
//   valgrind --tool=callgrind --toggle-collect='*run_calls*'
//            ready_call_instructions calls 10000
//   (the same with `floor`)
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "include/vorc/vorc.h"
#include "vorc/boundary/async_call.h"

namespace {

vorc::Task<uint16_t> ready_now() { co_return 7; }
void VORC_CALL ignore(uint64_t, int8_t) {}

__attribute__((noinline)) uint64_t run_calls(int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    uint64_t f =
        vorc::start_call<vorc::Family::kU16>([] { return ready_now(); });
    ffi_vorc_future_poll_u16(f, &ignore, 0);
    CallStatus s{0, {0, 0, nullptr}};
    sum += ffi_vorc_future_complete_u16(f, &s);
    ffi_vorc_future_free_u16(f);
  }
  return sum;
}

struct Minimal {
  struct promise_type {
    uint16_t value = 0;
    Minimal get_return_object() {
      return Minimal{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(uint16_t v) { value = v; }
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> handle;
};
Minimal minimal_ready() { co_return 7; }
struct SharedState {
  uint16_t result = 0;
};

__attribute__((noinline)) uint64_t run_floor(int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    auto shared = std::make_shared<SharedState>();
    Minimal m = minimal_ready();
    m.handle.resume();
    shared->result = m.handle.promise().value;
    m.handle.destroy();
    sum += shared->result;
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s calls|floor COUNT\n", argv[0]);
    return 2;
  }
  int count = std::atoi(argv[2]);
  // Warm up: the runtime starts and the handle table grows outside the
  // measured loop.
  run_calls(100);
  uint64_t sum = std::strcmp(argv[1], "floor") == 0 ? run_floor(count)
                                                    : run_calls(count);
  std::printf("%llu\n", static_cast<unsigned long long>(sum));
  return 0;
}
