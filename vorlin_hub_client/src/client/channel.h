// A gRPC channel to the hub: a cheap handle that any number of calls use at
// once, each on its own HTTP/2 stream of the channel's one connection.
//
// connect() opens the socket and the HTTP/2 connection at once and reports
// a failure. After a loss, the next call reconnects before sending and
// fails if that fails ("Service was not ready: " and the error); the call
// after it tries again. No deadlines, no retries. The connection closes
// when the last handle of the channel (and the last stream made through it)
// is gone.
//
// Thread-safety: every member may be used from any thread.
#ifndef VORLIN_HUB_CLIENT_CLIENT_CHANNEL_H_
#define VORLIN_HUB_CLIENT_CLIENT_CHANNEL_H_

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/client/grpc_call.h"
#include "vorlin_hub_client/src/client/pipe_connector.h"
#include "vorlin_hub_client/src/client/status.h"

namespace vorlin_hub_client {

class Channel {
 public:
  // Opens the socket `socket_name` and an HTTP/2 connection on it. Yields
  // the channel, or the text of the failure that stopped it (the operating
  // system's error as it reports it).
  static Task<std::variant<Channel, std::string>> connect(std::string socket_name);

  // `method` is the hub method's name ("GetShotDelay"); `framed_request`
  // the request message in its gRPC frame (frame_request in typed_calls.h).
  Task<StatusOr<std::string>> unary(std::string_view method,
                                    std::string framed_request) const;
  Task<StatusOr<std::shared_ptr<ReplyStream>>> server_stream(
      std::string_view method, std::string framed_request) const;

 private:
  struct State;
  explicit Channel(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The connection for a call: the current one, or a new one after a loss.
  Task<StatusOr<std::shared_ptr<Http2Connection>>> connection() const;

  std::shared_ptr<State> state_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_CHANNEL_H_
