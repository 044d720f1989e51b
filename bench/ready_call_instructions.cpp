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

#include "bench/ready_call_floor.h"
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

__attribute__((noinline)) uint64_t run_floor(int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += bench::ready_call_floor();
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
