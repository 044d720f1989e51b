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

#include <cstddef>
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
  ~WakeDeferral();

 private:
  friend class Waker;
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
  ~WakeList() { fire(); }

  void add(Waker w) {
    if (inline_count_ < kInline)
      inline_[inline_count_++] = std::move(w);
    else
      more_.push_back(std::move(w));
  }
  void fire() noexcept {
    for (size_t i = 0; i < inline_count_; ++i) {
      inline_[i].wake();
      inline_[i] = Waker();
    }
    inline_count_ = 0;
    for (const Waker& w : more_) w.wake();
    more_.clear();
  }
  // Takes all of `other`'s wakers, leaving it empty. REQUIRES: this list
  // is empty.
  void take(WakeList& other) noexcept {
    for (size_t i = 0; i < kInline; ++i) inline_[i].swap(other.inline_[i]);
    std::swap(inline_count_, other.inline_count_);
    more_.swap(other.more_);
  }

 private:
  static constexpr size_t kInline = 4;
  Waker inline_[kInline];
  size_t inline_count_ = 0;
  std::vector<Waker> more_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_WAKER_H_
