// The state one gRPC call shares between the task that made it (on a
// caller thread) and the HTTP/2 connection (on the runtime thread).
//
// The connection writes the response into it under `mutex` and wakes the
// waiting task; the task reads it through the awaitables below. Received
// messages wait in `messages` until the task takes them; the stream's
// flow-control credit for them is returned only then (see credit rules in
// http2_connection.h).
//
// Thread-safety: fields marked (mutex) are guarded by `mutex`; fields
// marked (session) by the connection's session lock.
#ifndef VORLIN_HUB_CLIENT_CLIENT_CALL_STATE_H_
#define VORLIN_HUB_CLIENT_CLIENT_CALL_STATE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grpc_framing/response_reader.h"
#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"
#include "vorlin_hub_client/src/client/status.h"

namespace vorlin_hub_client {

class Http2Connection;

// Complete messages in arrival order. Allocates nothing until the first
// message, and reuses its storage: it starts over whenever it runs empty
// (which the stream's credit rule makes happen between windows).
class MessageQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  std::string& front() { return items_[head_]; }
  void push_back(std::string message) { items_.push_back(std::move(message)); }
  void pop_front() {
    if (++head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    }
  }

 private:
  std::vector<std::string> items_;
  size_t head_ = 0;  // items_[0, head_) were taken
};

class CallState : public std::enable_shared_from_this<CallState> {
 public:
  CallState(std::string path, std::string framed_request, bool unary)
      : path(std::move(path)), request(std::move(framed_request)), unary(unary) {}

  const std::string path;
  const std::string request;  // one gRPC frame: flag, length, message
  // A unary call's task waits only for the end (one wake per call); its
  // stream credit is returned as bytes arrive.
  const bool unary;

  std::mutex mutex;
  bool headers_seen = false;        // (mutex) error-free headers arrived
  bool closed = false;              // (mutex) no more data will arrive
  Status final_status;              // (mutex) valid once closed
  MessageQueue messages;            // (mutex) complete, not yet taken
  size_t uncredited = 0;            // (mutex) bytes received, not credited
  Waker waker;                      // (mutex) the waiting task

  // Set when the task gives the call up; a queued call is then skipped.
  std::atomic<bool> abandoned{false};

  // (session: the connection's session lock)
  int32_t stream_id = -1;
  size_t request_sent = 0;
  grpc_framing::ResponseReader response;
  std::weak_ptr<Http2Connection> connection;

  // Awaitable: the response headers arrived, or the call closed.
  class Headers;
  // Awaitable: the call's end.
  class Closed;

  Headers headers();
  Closed closed_call();

};

// Waits until `Condition` holds for the call, checked under its mutex.
template <bool (*Condition)(const CallState&)>
class CallWait : public Leaf<CallWait<Condition>> {
 public:
  explicit CallWait(CallState* c) : call_(c) {}
  bool await_ready() {
    std::lock_guard<std::mutex> lock(call_->mutex);
    return Condition(*call_);
  }
  bool try_register(StepWaker& w) { return !ready_or_register(w); }
  bool poll_ready(StepWaker& w) override { return ready_or_register(w); }
  void await_resume() {}

 protected:
  CallState* call_;

 private:
  bool ready_or_register(StepWaker& w) {
    std::lock_guard<std::mutex> lock(call_->mutex);
    if (Condition(*call_)) return true;
    call_->waker = w.get();
    return false;
  }
};

inline bool headers_or_end(const CallState& c) { return c.headers_seen || c.closed; }
inline bool ended(const CallState& c) { return c.closed; }

class CallState::Headers : public CallWait<&headers_or_end> {
 public:
  using CallWait::CallWait;
};

class CallState::Closed : public CallWait<&ended> {
 public:
  using CallWait::CallWait;
};

inline CallState::Headers CallState::headers() { return Headers(this); }
inline CallState::Closed CallState::closed_call() { return Closed(this); }

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_CALL_STATE_H_
