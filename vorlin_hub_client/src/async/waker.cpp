#include "vorlin_hub_client/src/async/waker.h"

#include <iterator>

#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorlin_hub_client {
namespace {

__attribute__((tls_model("initial-exec"))) thread_local WakeDeferral*
    current_deferral = nullptr;

void fire_on_runtime(std::vector<Waker> wakers) noexcept;

// Wakes each in order; if one does not return, the rest go to the runtime
// thread and the unwind goes on.
void fire_all(std::vector<Waker>& wakers) {
  size_t next = 0;
  try {
    for (; next < wakers.size(); ++next) wakers[next].wake();
  } catch (...) {
    std::vector<Waker> rest;
    try {
      rest.assign(std::make_move_iterator(wakers.begin() + next + 1),
                  std::make_move_iterator(wakers.end()));
    } catch (...) {
      // Out of memory: the rest are lost, the unwind must go on.
    }
    fire_on_runtime(std::move(rest));
    throw;
  }
}

// Wakes that a wake which did not return left unmade. Posted, never made
// here: this thread is unwinding.
void fire_on_runtime(std::vector<Waker> wakers) noexcept {
  if (wakers.empty()) return;
  try {
    Runtime::get().post(
        [wakers = std::move(wakers)]() mutable { fire_all(wakers); });
  } catch (...) {
    // Out of memory, or no runtime: these wakes are lost.
  }
}

}  // namespace

void Waker::wake() const {
  if (!target_) return;
  if (WakeDeferral* deferral = current_deferral) {
    if (deferral->queue(target_)) return;
    // Out of memory: wake now rather than lose the wake.
  }
  target_->wake();
}

// Out of line: the common wake (no deferral) stays a check and a jump.
__attribute__((noinline)) bool WakeDeferral::queue(
    const std::shared_ptr<WakeTarget>& target) noexcept {
  try {
    queued_.push_back(target);
    return true;
  } catch (...) {
    return false;
  }
}

WakeDeferral::WakeDeferral() noexcept : outer_(current_deferral) {
  current_deferral = this;
}

WakeDeferral::~WakeDeferral() noexcept(false) {
  current_deferral = outer_;
  // Fired with this deferral gone: continuations that run now, and the
  // steps they may start, queue into their own deferrals.
  size_t next = 0;
  try {
    for (; next < queued_.size(); ++next) queued_[next]->wake();
  } catch (...) {
    std::vector<Waker> rest;
    try {
      for (size_t i = next + 1; i < queued_.size(); ++i)
        rest.emplace_back(std::move(queued_[i]));
    } catch (...) {
      // Out of memory: the rest are lost, the unwind must go on.
    }
    fire_on_runtime(std::move(rest));
    throw;
  }
}

void WakeList::fire_all() {
  size_t next = 0;
  try {
    for (; next < inline_count_; ++next) {
      inline_[next].wake();
      inline_[next] = Waker();
    }
    inline_count_ = 0;
    next = 0;
    for (; next < more_.size(); ++next) more_[next].wake();
    more_.clear();
  } catch (...) {
    hand_off_rest(next + 1);
    throw;
  }
}

void WakeList::hand_off_rest(size_t first) noexcept {
  std::vector<Waker> rest;
  try {
    if (inline_count_ > 0) {
      for (size_t i = first; i < inline_count_; ++i)
        rest.push_back(std::move(inline_[i]));
      first = 0;
    }
    for (size_t i = first; i < more_.size(); ++i)
      rest.push_back(std::move(more_[i]));
  } catch (...) {
    // Out of memory: the rest are lost, the unwind must go on.
  }
  for (size_t i = 0; i < inline_count_; ++i) inline_[i] = Waker();
  inline_count_ = 0;
  more_.clear();
  fire_on_runtime(std::move(rest));
}

}  // namespace vorlin_hub_client
