/*
 * Hands the awaiting reader the call's next queued message; when that empties the queue while
 * `uncredited` is nonzero and the call is open, it asks the connection, if still alive, to credit
 * the call.
 */
#include "vorlin_hub_client/src/client/call_state.h"

#include "vorlin_hub_client/src/client/http2_connection.h"

namespace vorlin_hub_client {

std::optional<std::string> CallState::NextMessage::await_resume() {
  std::optional<std::string> message;
  bool credit_due = false;
  {
    std::lock_guard<std::mutex> lock(call_->mutex);
    if (!call_->messages.empty()) {
      message = std::move(call_->messages.front());
      call_->messages.pop_front();
      credit_due = call_->messages.empty() && call_->uncredited > 0 &&
                   !call_->closed;
    }
  }
  // Done after the lock is released, so the connection's credit call never runs under the call's
  // mutex.
  if (credit_due) {
    if (auto connection = call_->connection.lock())
      connection->credit(call_->shared_from_this());
  }
  return message;
}

}  // namespace vorlin_hub_client
