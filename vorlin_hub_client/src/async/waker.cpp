#include "vorlin_hub_client/src/async/waker.h"

namespace vorlin_hub_client {
namespace {

__attribute__((tls_model("initial-exec"))) thread_local WakeDeferral*
    current_deferral = nullptr;

}  // namespace

void Waker::wake() const noexcept {
  if (!target_) return;
  if (WakeDeferral* deferral = current_deferral) {
    try {
      deferral->queued_.push_back(target_);
      return;
    } catch (...) {
      // Out of memory: wake now rather than lose the wake.
    }
  }
  target_->wake();
}

WakeDeferral::WakeDeferral() noexcept : outer_(current_deferral) {
  current_deferral = this;
}

WakeDeferral::~WakeDeferral() {
  current_deferral = outer_;
  // Fired with this deferral gone: continuations that run now, and the
  // steps they may start, queue into their own deferrals.
  for (const auto& target : queued_) target->wake();
}

}  // namespace vorlin_hub_client
