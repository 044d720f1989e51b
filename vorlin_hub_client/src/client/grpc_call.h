// gRPC calls over one HTTP/2 connection: a unary call, and a server stream
// that yields its reply messages one at a time.
//
// Messages here are raw Protocol Buffers bytes; typed wrappers encode the
// request and decode replies. A task dropped before its call ended resets
// the call's stream (RST_STREAM CANCEL) at once.
//
// Thread-safety: a ReplyStream is used by one task at a time; the rest is
// per call.
#ifndef VORLIN_HUB_CLIENT_CLIENT_GRPC_CALL_H_
#define VORLIN_HUB_CLIENT_CLIENT_GRPC_CALL_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/client/call_state.h"
#include "vorlin_hub_client/src/client/http2_connection.h"
#include "vorlin_hub_client/src/client/status.h"

namespace vorlin_hub_client {

// The method path of the hub service: "/vorlin.service_interface.Service/"
// followed by the method name.
std::string method_path(std::string_view method);

// Resets the call's stream if it has not ended when the guard goes.
class CallGuard {
 public:
  CallGuard(std::shared_ptr<Http2Connection> connection,
            std::shared_ptr<CallState> call)
      : connection_(std::move(connection)), call_(std::move(call)) {}
  CallGuard(CallGuard&&) = default;
  CallGuard& operator=(CallGuard&&) = default;
  ~CallGuard();

 private:
  std::shared_ptr<Http2Connection> connection_;
  std::shared_ptr<CallState> call_;
};

// One request, one reply: the first message, once the call ended OK.
Task<StatusOr<std::string>> unary_call(std::shared_ptr<Http2Connection> c,
                                       std::string path,
                                       std::string framed_request);

class ReplyStream {
 public:
  ReplyStream(std::shared_ptr<Http2Connection> c, std::shared_ptr<CallState> call)
      : call_(call), guard_(std::move(c), std::move(call)) {}

  // Awaitable: the next message; a failure status once; then nullopt
  // forever. A message is taken in the step that finds it.
  class Next;
  Next next();

  // Whatever must live as long as the stream (its channel).
  std::shared_ptr<void> owner;

 private:
  std::shared_ptr<CallState> call_;
  CallGuard guard_;
  bool ended_ = false;
};

class ReplyStream::Next : public Leaf<Next> {
 public:
  explicit Next(ReplyStream* stream) : stream_(stream) {}
  bool await_ready() { return stream_->ended_ || take(nullptr); }
  bool try_register(StepWaker& w) { return !take(&w); }
  bool poll_ready(StepWaker& w) override { return take(&w); }
  std::optional<StatusOr<std::string>> await_resume();

 private:
  // Under the call's lock: takes the next message, or sees the end (true);
  // else registers `w`, if given (false).
  bool take(StepWaker* w);

  ReplyStream* stream_;
  std::optional<std::string> message_;
  bool credit_due_ = false;  // the last waiting message was taken
};

inline ReplyStream::Next ReplyStream::next() { return Next(this); }

// Opens a server stream; yields it once the response headers arrived
// without an error.
Task<StatusOr<std::shared_ptr<ReplyStream>>> open_stream(
    std::shared_ptr<Http2Connection> c, std::string path,
    std::string framed_request);

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_GRPC_CALL_H_
