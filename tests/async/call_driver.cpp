/*
 * Drives futures through the exported poll function, the way a binding's scheduler would.
 * Recorder::on_poll is the continuation: it appends each code under the recorder's mutex and
 * notifies waiters. poll passes the recorder's own address as the callback data and reports
 * whether a code arrived before it returned. wait_for blocks until enough codes have come, and
 * drive_to_ready alternates these until Ready. Gate keeps the waker its waiter last registered and
 * fires it outside its mutex, either on open or on a spurious nudge.
 */
#include "tests/async/call_driver.h"

#include <gtest/gtest.h>

namespace vorc::testing {

void VORC_CALL Recorder::on_poll(uint64_t data, int8_t code) {
  auto* r = reinterpret_cast<Recorder*>(data);
  // Counts continuation calls that arrive after `freed` was set.
  if (r->freed.load()) r->after_free.fetch_add(1);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->codes.push_back(code);
  r->changed.notify_all();
}

int8_t Recorder::poll(uint64_t future) {
  size_t before = size();
  ffi_vorc_future_poll_void(future, &Recorder::on_poll,
                            reinterpret_cast<uint64_t>(this));
  std::lock_guard<std::mutex> lock(mutex);
  // If the continuation ran during the poll, its code is the last one recorded; otherwise it was
  // stored, and -1 says so.
  return codes.size() > before ? codes.back() : int8_t{-1};
}

int8_t Recorder::wait_for(size_t count) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!changed.wait_for(lock, kPatience,
                        [&] { return codes.size() >= count; })) {
    ADD_FAILURE() << "waited " << kPatience.count()
                  << " s for continuation call " << count << " ("
                  << codes.size() << " came): a lost wake?";
    return -1;
  }
  return codes.back();
}

size_t Recorder::size() {
  std::lock_guard<std::mutex> lock(mutex);
  return codes.size();
}

void drive_to_ready(uint64_t future, Recorder& recorder) {
  for (;;) {
    size_t before = recorder.size();
    recorder.poll(future);
    const int8_t code = recorder.wait_for(before + 1);
    // A negative code means wait_for gave up and already failed the test, so the loop stops
    // instead of polling forever.
    if (code == VORC_FUTURE_READY || code < 0) return;
  }
}


bool Gate::Wait::await_ready() {
  std::lock_guard<std::mutex> lock(gate_->mutex_);
  return gate_->open_;
}

bool Gate::Wait::try_register(vorlin_hub_client::StepWaker& w) {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex_);
    if (gate_->open_) return false;
    gate_->waker_ = w.get();
  }
  // The wake fires after the waker is stored and the mutex released. This models a wake that lands
  // between the step and the storing of the continuation.
  if (gate_->wake_during_register) w.get().wake();
  return true;
}

bool Gate::Wait::poll_ready(vorlin_hub_client::StepWaker& w) {
  std::lock_guard<std::mutex> lock(gate_->mutex_);
  if (gate_->open_) return true;
  gate_->waker_ = w.get();
  return false;
}

void Gate::open() {
  vorlin_hub_client::Waker w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    // Moving the waker out fires it once, outside the lock. A later nudge then finds nothing to
    // wake.
    w = std::move(waker_);
  }
  w.wake();
}

void Gate::nudge() {
  vorlin_hub_client::Waker w;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying keeps the waker stored, so a later open or nudge can still wake the same waiter.
    w = waker_;
  }
  w.wake();
}

}  // namespace vorc::testing
