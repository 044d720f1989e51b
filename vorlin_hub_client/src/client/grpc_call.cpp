/*
 * Runs gRPC calls on one connection, each with its own CallState. A call starts at once through
 * try_start when the session lock is free and nothing is queued or being written; otherwise it is
 * queued through submit. The task then waits on the call's state: a unary call for its end, a
 * stream for its headers and then each message. A guard resets the stream if the task is dropped
 * first.
 */
#include "vorlin_hub_client/src/client/grpc_call.h"

namespace vorlin_hub_client {
namespace {

// Copies the status under the lock, since the connection writes it from the runtime thread.
Status final_status(CallState& call) {
  std::lock_guard<std::mutex> lock(call.mutex);
  return call.final_status;
}

}  // namespace

std::string method_path(std::string_view method) {
  return "/vorlin.service_interface.Service/" + std::string(method);
}

CallGuard::~CallGuard() {
  // A moved-from guard has null pointers and does nothing.
  if (!call_ || !connection_) return;
  bool open;
  {
    std::lock_guard<std::mutex> lock(call_->mutex);
    open = !call_->closed;
  }
  if (open) connection_->cancel(call_);
}

Task<StatusOr<std::string>> unary_call(std::shared_ptr<Http2Connection> c,
                                       std::string path,
                                       std::string framed_request) {
  auto call = std::make_shared<CallState>(std::move(path),
                                          std::move(framed_request), true);
  // Made before any await, so dropping the task while suspended cancels the stream.
  CallGuard guard(c, call);
  if (!c->try_start(call)) {
    auto submitting = c->submit(call);
    bool queued = co_await submitting;
    // Queuing fails once the connection refuses new calls; its error becomes the status.
    if (!queued) co_return Status(StatusCode::kUnavailable, c->error());
  }
  co_await call->closed_call();
  std::lock_guard<std::mutex> lock(call->mutex);
  if (call->final_status.code != StatusCode::kOk) co_return call->final_status;
  // An OK end with no message is still an error for a unary call.
  if (call->messages.empty())
    co_return Status(StatusCode::kInternal, std::string(kMissingResponse));
  co_return std::move(call->messages.front());
}

Task<StatusOr<std::shared_ptr<ReplyStream>>> open_stream(
    std::shared_ptr<Http2Connection> c, std::string path,
    std::string framed_request) {
  auto call = std::make_shared<CallState>(std::move(path),
                                          std::move(framed_request), false);
  // The stream's guard covers the call from here, even if the task is dropped while opening.
  auto stream = std::make_shared<ReplyStream>(c, call);
  if (!c->try_start(call)) {
    auto submitting = c->submit(call);
    bool queued = co_await submitting;
    if (!queued) co_return Status(StatusCode::kUnavailable, c->error());
  }
  co_await call->headers();
  {
    std::lock_guard<std::mutex> lock(call->mutex);
    // Error-free headers make the stream, whatever happened since (a loss
    // shows at the next message). Without them the call closed first: a
    // trailers-only response, or a failure before any response.
    if (!call->headers_seen && call->final_status.code != StatusCode::kOk)
      co_return call->final_status;
  }
  co_return stream;
}

bool ReplyStream::Next::take(StepWaker* w) {
  CallState& call = *stream_->call_;
  std::lock_guard<std::mutex> lock(call.mutex);
  if (!call.messages.empty()) {
    message_ = std::move(call.messages.front());
    call.messages.pop_front();
    // Credit is returned later, outside this lock, because credit() locks the call's mutex itself.
    credit_due_ = call.messages.empty() && call.uncredited > 0 && !call.closed;
    return true;
  }
  if (call.closed) return true;
  // await_ready passes no waker and only polls.
  if (w != nullptr) call.waker = w->get();
  return false;
}

std::optional<StatusOr<std::string>> ReplyStream::Next::await_resume() {
  if (message_) {
    if (credit_due_) {
      // The connection may already be gone; then no credit is due.
      if (auto connection = stream_->call_->connection.lock())
        connection->credit(stream_->call_);
    }
    return StatusOr<std::string>(std::move(*message_));
  }
  if (stream_->ended_) return std::nullopt;
  // Set before reading the status, so a failure is reported once and nullopt follows.
  stream_->ended_ = true;
  Status status = final_status(*stream_->call_);
  if (status.code == StatusCode::kOk) return std::nullopt;
  return StatusOr<std::string>(std::move(status));
}

}  // namespace vorlin_hub_client
