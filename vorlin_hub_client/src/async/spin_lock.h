// Small locks for very short critical sections: one atomic exchange to
// take, one store to release. A waiter spins, then yields its thread. Both
// meet the BasicLockable requirements (std::lock_guard).
//
// Use only where sections are short and contention is rare: the two locks
// of an asynchronous call.
#ifndef VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_
#define VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_

#include <atomic>
#include <cstdint>
#include <thread>

namespace vorlin_hub_client {

inline constexpr int kSpinsBeforeYield = 4096;

// Tells the processor this is a spin-wait loop.
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// One step of waiting for a lock: spin, then yield.
inline void spin_wait(int spins) noexcept {
  if (spins >= kSpinsBeforeYield)
    std::this_thread::yield();
  else
    cpu_relax();
}

class SpinLock {
 public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        spin_wait(spins);
      }
    }
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// The same, but the holding thread may take it again (nested sections must
// finish their changes before calling out, as the outer one does).
class ReentrantSpinLock {
 public:
  void lock() noexcept {
    uintptr_t me = self();
    if (owner_.load(std::memory_order_relaxed) == me) {
      ++depth_;
      return;
    }
    uintptr_t none = 0;
    while (!owner_.compare_exchange_weak(none, me, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
      none = 0;
      for (int spins = 0; owner_.load(std::memory_order_relaxed) != 0;
           ++spins) {
        spin_wait(spins);
      }
    }
  }
  void unlock() noexcept {
    if (depth_ > 0) {
      --depth_;
      return;
    }
    owner_.store(0, std::memory_order_release);
  }

 private:
  // A per-thread address: never 0, distinct for every live thread.
  static uintptr_t self() noexcept {
    static thread_local char marker;
    return reinterpret_cast<uintptr_t>(&marker);
  }
  std::atomic<uintptr_t> owner_{0};
  uint32_t depth_ = 0;  // touched by the owner only
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_
