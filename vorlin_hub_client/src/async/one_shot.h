// A one-shot value passed from one thread to one waiting operation.
//
//   auto [tx, rx] = make_one_shot<int>();
//   tx.send(7);                         // any thread, once
//   std::optional<int> v = co_await rx; // nullopt if tx was dropped unsent
//
// Thread-safety: the sender and the receiver may live on different
// threads; each is used by one owner at a time.
#ifndef VORLIN_HUB_CLIENT_ASYNC_ONE_SHOT_H_
#define VORLIN_HUB_CLIENT_ASYNC_ONE_SHOT_H_

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorlin_hub_client {

template <typename T>
class OneShotSender;
template <typename T>
class OneShotReceiver;

namespace detail {
template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool closed = false;  // sent or sender dropped
  Waker waker;
};
}  // namespace detail

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s)
      : state_(std::move(s)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) = delete;
  ~OneShotSender() { finish(std::nullopt); }

  void send(T value) { finish(std::move(value)); }

 private:
  void finish(std::optional<T> value) {
    if (!state_) return;
    Waker waker;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->value = std::move(value);
      state_->closed = true;
      waker = std::move(state_->waker);
    }
    waker.wake();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
class OneShotReceiver : public Leaf<OneShotReceiver<T>> {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s)
      : state_(std::move(s)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;

  bool await_ready() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->closed;
  }
  bool try_register(StepWaker& waker) { return !ready_or_keep(waker); }
  bool poll_ready(StepWaker& waker) override { return ready_or_keep(waker); }
  std::optional<T> await_resume() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::move(state_->value);
  }

 private:
  bool ready_or_keep(StepWaker& waker) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->closed) return true;
    state_->waker = waker.get();
    return false;
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_ONE_SHOT_H_
