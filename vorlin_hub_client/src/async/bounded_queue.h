// A bounded multi-producer, single-consumer queue between operations and
// the runtime thread.
//
// Producers are operations: `co_await queue.send(v)` waits (suspends) while
// the queue is full, in the order producers began to wait, and yields false
// if the queue was closed. The consumer polls with try_receive(waker),
// which registers the waker when the queue is empty. When the consumer
// takes an item and a producer waits, that producer's value moves into the
// queue and the producer is woken.
//
// Invariant: items.size() <= capacity; waiting producers exist only while
// the queue is full.
//
// Thread-safety: all members may be called from any thread.
#ifndef VORLIN_HUB_CLIENT_ASYNC_BOUNDED_QUEUE_H_
#define VORLIN_HUB_CLIENT_ASYNC_BOUNDED_QUEUE_H_

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorlin_hub_client {

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;

  class Send;

  // Awaitable; yields true once `value` is in the queue, false if closed.
  Send send(T value) { return Send(this, std::move(value)); }

  // An item, or nullopt with `waker` registered to fire on the next send.
  std::optional<T> try_receive(const Waker& waker) {
    WakeList wake;
    return try_receive(waker, wake);
  }
  // The same; the producers it lets in are woken through `wake`, for a
  // consumer that fires it once its own lock is released.
  std::optional<T> try_receive(const Waker& waker, WakeList& wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (items_.empty()) {
      consumer_ = waker;
      return std::nullopt;
    }
    T item = std::move(items_.front());
    items_.pop_front();
    admit_waiting(wake);
    return item;
  }

  // Refuses further sends and fails waiting producers. Items already
  // queued are returned, for the consumer to settle.
  std::deque<T> close() {
    WakeList wake;
    return close(wake);
  }
  // The same; the refused producers are woken through `wake`.
  std::deque<T> close(WakeList& wake) {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      for (Send* s = head_; s != nullptr; s = s->next_) {
        s->state_ = Send::kRefused;
        wake.add(std::move(s->waker_));
      }
      head_ = tail_ = nullptr;
    }
    return dropped;
  }

  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }

  class Send : public Leaf<Send> {
   public:
    Send(BoundedQueue* q, T value) : queue_(q), value_(std::move(value)) {}
    Send(const Send&) = delete;
    ~Send() {
      std::lock_guard<std::mutex> lock(queue_->mutex_);
      if (state_ == kWaiting) queue_->unlink(this);
    }

    bool await_ready() { return false; }
    bool try_register(StepWaker& waker) {
      Waker consumer;
      {
        std::lock_guard<std::mutex> lock(queue_->mutex_);
        if (queue_->closed_) {
          state_ = kRefused;
          return false;
        }
        if (queue_->items_.size() < queue_->capacity_ &&
            queue_->head_ == nullptr) {
          queue_->items_.push_back(std::move(value_));
          state_ = kQueued;
          consumer = std::move(queue_->consumer_);
        } else {
          state_ = kWaiting;
          waker_ = waker.get();
          queue_->link(this);
          return true;
        }
      }
      consumer.wake();
      return false;
    }
    bool poll_ready(StepWaker& waker) override {
      std::lock_guard<std::mutex> lock(queue_->mutex_);
      if (state_ != kWaiting) return true;
      waker_ = waker.get();
      return false;
    }
    bool await_resume() { return state_ == kQueued; }

   private:
    friend class BoundedQueue;
    enum State { kNew, kWaiting, kQueued, kRefused };
    BoundedQueue* queue_;
    T value_;
    State state_ = kNew;
    Waker waker_;
    Send* next_ = nullptr;
    Send* prev_ = nullptr;
  };

 private:
  void link(Send* s) {
    s->prev_ = tail_;
    s->next_ = nullptr;
    if (tail_) tail_->next_ = s;
    else head_ = s;
    tail_ = s;
  }
  void unlink(Send* s) {
    if (s->prev_) s->prev_->next_ = s->next_;
    else head_ = s->next_;
    if (s->next_) s->next_->prev_ = s->prev_;
    else tail_ = s->prev_;
    s->prev_ = s->next_ = nullptr;
  }
  // Moves waiting producers' values in while there is room.
  void admit_waiting(WakeList& wake) {
    while (head_ != nullptr && items_.size() < capacity_) {
      Send* s = head_;
      unlink(s);
      items_.push_back(std::move(s->value_));
      s->state_ = Send::kQueued;
      wake.add(std::move(s->waker_));
    }
  }

  std::mutex mutex_;
  const size_t capacity_;
  std::deque<T> items_;
  bool closed_ = false;
  Waker consumer_;
  Send* head_ = nullptr;  // producers waiting for room, oldest first
  Send* tail_ = nullptr;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_BOUNDED_QUEUE_H_
