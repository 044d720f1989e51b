// Test support: runs a Task to its end on the calling thread, sleeping
// between steps until its waker fires (as a caller's scheduler would).
#ifndef VORC_TESTS_CLIENT_RUN_TASK_H_
#define VORC_TESTS_CLIENT_RUN_TASK_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc::testing {

class Wakeup : public vorlin_hub_client::WakeTarget {
 public:
  void wake() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
  }
  // False on a time-out.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ok = cv_.wait_for(lock, timeout, [&] { return woken_; });
    woken_ = false;
    return ok;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
};

template <typename T>
T run_task(vorlin_hub_client::Task<T> task,
           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  vorlin_hub_client::Runtime::get();
  auto wakeup = std::make_shared<Wakeup>();
  vorlin_hub_client::TaskDriver<T> driver(std::move(task));
  vorlin_hub_client::FixedStepWaker waker{vorlin_hub_client::Waker(wakeup)};
  while (!driver.step(waker)) {
    if (!wakeup->wait(timeout)) throw std::runtime_error("task timed out");
  }
  return driver.take_result();
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_CLIENT_RUN_TASK_H_
