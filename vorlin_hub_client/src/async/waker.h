// Wakers: the tokens through which whoever completes an awaited thing tells
// the waiting operation that it may progress.
//
// A Waker holds a shared reference to its target; it may be copied, kept
// and used any number of times from any thread. Waking an operation that
// has already finished, or has been dropped, does nothing harmful.
//
// Rule for users: never wake while holding a lock of your own. Collect the
// wakers in a WakeList under the lock and fire them after releasing it.
// While a call's step runs (its operation lock held), wakes made on that
// thread are deferred by a WakeDeferral and fired when the step's lock is
// released: a woken call's continuation never runs under another call's
// lock.
#ifndef VORLIN_HUB_CLIENT_ASYNC_WAKER_H_
#define VORLIN_HUB_CLIENT_ASYNC_WAKER_H_

#include <memory>
#include <utility>
#include <vector>

namespace vorlin_hub_client {

class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  // Must return promptly; may be called on any thread.
  virtual void wake() noexcept = 0;
};

class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<WakeTarget> target)
      : target_(std::move(target)) {}

  // Wakes the target now, or when the current deferral ends.
  void wake() const noexcept;
  explicit operator bool() const { return target_ != nullptr; }
  bool same_target(const Waker& other) const {
    return target_ == other.target_;
  }

 private:
  std::shared_ptr<WakeTarget> target_;
};

// While alive, wakes made on this thread are queued and fired when it is
// destroyed (deferrals nest; each fires its own queue).
class WakeDeferral {
 public:
  WakeDeferral() noexcept;
  WakeDeferral(const WakeDeferral&) = delete;
  ~WakeDeferral();

 private:
  friend class Waker;
  WakeDeferral* outer_;
  std::vector<std::shared_ptr<WakeTarget>> queued_;
};

// Wakers collected under a lock, fired after it is released.
class WakeList {
 public:
  void add(Waker w) { wakers_.push_back(std::move(w)); }
  void fire() noexcept {
    for (const Waker& w : wakers_) w.wake();
    wakers_.clear();
  }
  // Moves `other`'s wakers to the end of this list.
  void take(WakeList& other) {
    if (wakers_.empty()) {
      wakers_.swap(other.wakers_);
      return;
    }
    for (Waker& w : other.wakers_) wakers_.push_back(std::move(w));
    other.wakers_.clear();
  }
  ~WakeList() { fire(); }

 private:
  std::vector<Waker> wakers_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_WAKER_H_
