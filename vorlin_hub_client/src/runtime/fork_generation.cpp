#include "vorlin_hub_client/src/runtime/fork_generation.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace vorlin_hub_client {

constinit std::atomic<uint32_t> detail::fork_generation{0};

#if !defined(_WIN32)
namespace {

void enter_child() noexcept {
  detail::fork_generation.fetch_add(1, std::memory_order_relaxed);
}

// Registered at load, before any object can exist: a handler registered
// later (say, with the first object) could itself race with a fork.
[[maybe_unused]] const bool registered = [] {
  return ::pthread_atfork(nullptr, nullptr, enter_child) == 0;
}();

}  // namespace
#endif

}  // namespace vorlin_hub_client
