// Which copy of the process this is, as far as fork() goes.
//
// The generation is 0 in the process that loaded the library and one more
// in each child of fork() than in its parent: a pthread_atfork child
// handler, registered when the library is loaded, bumps it. Something made
// in an earlier generation than the current one was inherited from a
// parent: its threads do not exist here, its locks may have been held at
// the fork and its sockets are shared with the parent, so the child must
// neither use it nor destroy it.
//
// Windows has no fork(): there the generation stays 0.
//
// Thread-safety: fork_generation() may be called from any thread; it is
// one relaxed load. The bump runs in the child, where only the forking
// thread exists.
#ifndef VORLIN_HUB_CLIENT_RUNTIME_FORK_GENERATION_H_
#define VORLIN_HUB_CLIENT_RUNTIME_FORK_GENERATION_H_

#include <atomic>
#include <cstdint>

namespace vorlin_hub_client {

namespace detail {
extern std::atomic<uint32_t> fork_generation;
}  // namespace detail

inline uint32_t fork_generation() noexcept {
  return detail::fork_generation.load(std::memory_order_relaxed);
}

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_RUNTIME_FORK_GENERATION_H_
