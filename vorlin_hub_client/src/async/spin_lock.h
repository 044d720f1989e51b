// A small lock for very short critical sections: one atomic exchange to
// take, one store to release. A waiter spins briefly, then yields its
// thread. Meets the BasicLockable requirements (std::lock_guard works).
//
// Use only where sections are short and contention is rare: the two locks
// of an asynchronous call.
#ifndef VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_
#define VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_

#include <atomic>
#include <thread>

namespace vorlin_hub_client {

class SpinLock {
 public:
  void lock() noexcept {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; locked_.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 64) std::this_thread::yield();
      }
    }
  }
  bool try_lock() noexcept {
    return !locked_.load(std::memory_order_relaxed) &&
           !locked_.exchange(true, std::memory_order_acquire);
  }
  void unlock() noexcept { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_SPIN_LOCK_H_
