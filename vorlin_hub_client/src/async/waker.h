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
//
// A wake may not return: a continuation may end its thread (pthread_exit
// unwinds the stack) or throw. Nothing on the way from a wake back to the
// thread's start is noexcept, so the unwind passes; the wakes a list or a
// deferral had not made yet go to the runtime thread.
#ifndef VORLIN_HUB_CLIENT_ASYNC_WAKER_H_
#define VORLIN_HUB_CLIENT_ASYNC_WAKER_H_

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vorlin_hub_client {

class WakeTarget {
 public:
  virtual ~WakeTarget() = default;
  // Must return promptly; may be called on any thread. May end the
  // calling thread (see above): not noexcept.
  virtual void wake() = 0;
};

class Waker {
 public:
  Waker() = default;
  explicit Waker(std::shared_ptr<WakeTarget> target)
      : target_(std::move(target)) {}

  // Wakes the target now, or when the current deferral ends.
  void wake() const;
  explicit operator bool() const { return target_ != nullptr; }
  bool same_target(const Waker& other) const {
    return target_ == other.target_;
  }
  void swap(Waker& other) noexcept { target_.swap(other.target_); }

 private:
  std::shared_ptr<WakeTarget> target_;
};

// While alive, wakes made on this thread are queued and fired when it is
// destroyed (deferrals nest; each fires its own queue).
class WakeDeferral {
 public:
  WakeDeferral() noexcept;
  WakeDeferral(const WakeDeferral&) = delete;
  // Fires the queue; a wake that does not return passes through.
  ~WakeDeferral() noexcept(false);

 private:
  friend class Waker;
  // Queues a wake; false if that cannot be allocated.
  bool queue(const std::shared_ptr<WakeTarget>& target) noexcept;
  WakeDeferral* outer_;
  std::vector<std::shared_ptr<WakeTarget>> queued_;
};

// Wakers collected under a lock, fired after it is released. The first few
// are kept in place: a list that holds at most that many never allocates.
class WakeList {
 public:
  WakeList() = default;
  WakeList(const WakeList&) = delete;
  WakeList& operator=(const WakeList&) = delete;
  // A safety net only: a wake from here cannot unwind (destructors are
  // noexcept). Call fire() before the list goes.
  ~WakeList() { fire(); }

  void add(Waker w) {
    if (inline_count_ < kInline)
      inline_[inline_count_++] = std::move(w);
    else
      more_.push_back(std::move(w));
  }
  // Wakes all, in order. If a wake does not return, the list is emptied
  // and the wakes not yet made go to the runtime thread.
  void fire() {
    if (inline_count_ != 0) fire_all();  // more_ is used once inline_ is full
  }
  // Takes all of `other`'s wakers, leaving it empty. REQUIRES: this list
  // is empty.
  void take(WakeList& other) noexcept {
    for (size_t i = 0; i < kInline; ++i) inline_[i].swap(other.inline_[i]);
    std::swap(inline_count_, other.inline_count_);
    more_.swap(other.more_);
  }

 private:
  void fire_all();
  // Empties the list; the wakers from `first` on (counted among the
  // inline ones while any are left, else in more_) are fired on the
  // runtime thread. Only from fire_all()'s handler.
  void hand_off_rest(size_t first) noexcept;

  static constexpr size_t kInline = 4;
  Waker inline_[kInline];
  size_t inline_count_ = 0;
  std::vector<Waker> more_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_WAKER_H_
