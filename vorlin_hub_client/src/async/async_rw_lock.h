// A fair asynchronous reader-writer lock.
//
// Waiting suspends the operation (never blocks a thread). Requests are
// granted in the order in which they began to wait; once a writer waits,
// later readers queue behind it. Release hands ownership directly to the
// next waiter(s) and wakes them after the lock's mutex is released. A
// waiter that is dropped leaves the queue; one that was granted the lock
// but dropped before it ran releases it, passing it on.
//
// Usage, inside a Task:
//   RwLockGuard guard = co_await lock.exclusive();   // or lock.shared()
// The guard releases on destruction (also when the frame is dropped).
//
// Thread-safety: all members may be used from any thread.
#ifndef VORLIN_HUB_CLIENT_ASYNC_ASYNC_RW_LOCK_H_
#define VORLIN_HUB_CLIENT_ASYNC_ASYNC_RW_LOCK_H_

#include <cstddef>
#include <mutex>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorlin_hub_client {

class AsyncRwLock;

class RwLockGuard {
 public:
  RwLockGuard() = default;
  RwLockGuard(AsyncRwLock* lock, bool exclusive)
      : lock_(lock), exclusive_(exclusive) {}
  RwLockGuard(RwLockGuard&& o) noexcept
      : lock_(std::exchange(o.lock_, nullptr)), exclusive_(o.exclusive_) {}
  RwLockGuard& operator=(RwLockGuard&& o) noexcept;
  RwLockGuard(const RwLockGuard&) = delete;
  ~RwLockGuard() { unlock(); }
  void unlock() noexcept;
  bool owns() const { return lock_ != nullptr; }

 private:
  AsyncRwLock* lock_ = nullptr;
  bool exclusive_ = false;
};

class AsyncRwLock {
 public:
  class Acquire;

  AsyncRwLock() = default;
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  // REQUIRES: no holder and no waiter.
  ~AsyncRwLock() = default;

  Acquire exclusive();
  Acquire shared();

  // Immediate attempts, for callers that must not wait.
  bool try_lock_exclusive();
  bool try_lock_shared();

  void unlock_exclusive() noexcept;
  void unlock_shared() noexcept;

  // A request in the wait queue; lives inside an Acquire awaitable.
  struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool exclusive = false;
    bool queued = false;
    bool granted = false;
    Waker waker;
  };

  class Acquire : public Leaf<Acquire> {
   public:
    Acquire(AsyncRwLock* lock, bool exclusive) : lock_(lock) {
      waiter_.exclusive = exclusive;
    }
    Acquire(const Acquire&) = delete;
    ~Acquire();

    bool await_ready();
    bool try_register(StepWaker& waker);
    bool poll_ready(StepWaker& waker) override;
    RwLockGuard await_resume();

   private:
    void release() noexcept;

    AsyncRwLock* lock_;
    Waiter waiter_;
    bool owned_ = false;     // granted and not yet handed to a guard
    bool enqueued_ = false;  // was ever in the wait queue
  };

 private:
  friend class Acquire;
  bool can_take_now(bool exclusive) const;  // REQUIRES: mutex_ held
  void take(bool exclusive);                // REQUIRES: mutex_ held
  void enqueue(Waiter* w);                  // REQUIRES: mutex_ held
  void unlink(Waiter* w);                   // REQUIRES: mutex_ held
  // Grants the lock to the waiters at the head that can have it now;
  // their wakers go to `wake`. REQUIRES: mutex_ held.
  void grant_waiting(WakeList& wake);

  std::mutex mutex_;
  size_t readers_ = 0;  // holders in shared mode
  bool writer_ = false;  // a holder in exclusive mode
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// A fair asynchronous mutex: the exclusive half of the lock above.
class AsyncMutex {
 public:
  AsyncRwLock::Acquire lock() { return lock_.exclusive(); }
  bool try_lock() { return lock_.try_lock_exclusive(); }
  void unlock() noexcept { lock_.unlock_exclusive(); }

 private:
  AsyncRwLock lock_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_ASYNC_RW_LOCK_H_
