/*
 * Keeps one shared HTTP/2 connection per channel and replaces it after it fails. Calls first read
 * the current connection under a plain mutex without suspending. Only when it is missing or failed
 * do they take the asynchronous reconnect lock, check again, establish a new connection and store
 * it. A server stream holds the channel's state, so the connection outlives every handle that
 * could still read from it.
 */
#include "vorlin_hub_client/src/client/channel.h"

#include <mutex>

#include "vorlin_hub_client/src/async/async_rw_lock.h"
#include "vorlin_hub_client/src/client/pipe_byte_stream.h"

namespace vorlin_hub_client {

struct Channel::State {
  explicit State(std::string name) : socket_name(std::move(name)) {}
  // Runs when the last channel handle and the last stream owning this state are gone, and closes
  // the connection then.
  ~State() {
    if (current) current->close();
  }

  const std::string socket_name;
  AsyncMutex reconnecting;  // one reconnect at a time
  std::mutex mutex;
  std::shared_ptr<Http2Connection> current;  // (mutex)

  // Null both when there is no connection and when it has failed, so callers treat either case as
  // "reconnect".
  std::shared_ptr<Http2Connection> usable() {
    std::lock_guard<std::mutex> lock(mutex);
    return current && !current->failed() ? current : nullptr;
  }
};

namespace {

// A connected, ready HTTP/2 connection, or why there is none.
Task<std::variant<std::shared_ptr<Http2Connection>, std::string>> establish(
    std::string socket_name) {
  // Each awaited task is made in a statement of its own (see task.h).
  auto connecting = connect_pipe(std::move(socket_name));
  ConnectResult opened = co_await connecting;
  // The pipe's own error text is passed on unchanged; connection() adds the not-ready prefix.
  if (auto* error = std::get_if<ConnectError>(&opened)) co_return error->text;
  auto connection = Http2Connection::start(
      std::make_unique<PipeByteStream>(std::move(std::get<PipeStream>(opened))));
  // Yields false when the HTTP/2 connection fails before the hub's first SETTINGS, with the reason
  // in error().
  bool ready = co_await connection->ready();
  if (!ready) co_return connection->error();
  co_return connection;
}

}  // namespace

Task<std::variant<Channel, std::string>> Channel::connect(std::string socket_name) {
  auto state = std::make_shared<State>(socket_name);
  auto establishing = establish(std::move(socket_name));
  auto made = co_await establishing;
  if (auto* error = std::get_if<std::string>(&made)) co_return *error;
  state->current = std::move(std::get<0>(made));
  co_return Channel(std::move(state));
}

Task<StatusOr<std::shared_ptr<Http2Connection>>> Channel::connection() const {
  if (auto c = state_->usable()) co_return c;
  auto guard = co_await state_->reconnecting.lock();
  // Checked again after the lock: a task that waited behind another's reconnect uses that
  // connection instead of opening a second one.
  if (auto c = state_->usable()) co_return c;
  auto establishing = establish(state_->socket_name);
  auto made = co_await establishing;
  if (auto* error = std::get_if<std::string>(&made))
    co_return Status(StatusCode::kUnknown, std::string(kServiceNotReady) + *error);
  auto c = std::get<0>(made);
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces the failed connection; the old one is not closed here.
    state_->current = c;
  }
  co_return c;
}

Task<StatusOr<std::string>> Channel::unary(std::string_view method,
                                           std::string framed) const {
  std::string path = method_path(method);
  // The usual case, a usable connection, needs no task of its own.
  std::shared_ptr<Http2Connection> c = state_->usable();
  // Suspends only when there is no usable connection.
  if (!c) {
    auto connecting = connection();
    auto made = co_await connecting;
    if (auto* status = std::get_if<Status>(&made)) co_return *status;
    c = std::get<0>(std::move(made));
  }
  auto calling = unary_call(std::move(c), std::move(path), std::move(framed));
  auto reply = co_await calling;
  co_return reply;
}

Task<StatusOr<std::shared_ptr<ReplyStream>>> Channel::server_stream(
    std::string_view method, std::string framed) const {
  std::string path = method_path(method);
  auto connecting = connection();
  auto c = co_await connecting;
  if (auto* status = std::get_if<Status>(&c)) co_return *status;
  auto opening = open_stream(std::get<0>(c), std::move(path), std::move(framed));
  auto opened = co_await opening;
  if (auto* stream = std::get_if<std::shared_ptr<ReplyStream>>(&opened))
    (*stream)->owner = state_;
  co_return opened;
}

}  // namespace vorlin_hub_client
