// The connector on Linux: a unix stream socket, abstract when the name
// starts with '@'.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "vorlin_hub_client/src/async/one_shot.h"
#include "vorlin_hub_client/src/client/pipe_connector.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorlin_hub_client {
namespace {

using Endpoint = asio::local::stream_protocol::endpoint;

ConnectError os_error(int code) {
  return ConnectError::os(code, std::system_category().message(code));
}

// A socket descriptor, closed unless released.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The address of `socket_name`; fails for a name too long for an address.
// Built from a std::string so that the abstract name keeps its exact size.
std::variant<Endpoint, ConnectError> endpoint_for(
    const std::string& socket_name) {
  std::string address = socket_name;
  if (!address.empty() && address[0] == '@') address[0] = '\0';
  try {
    return Endpoint(address);
  } catch (const std::system_error& e) {
    return os_error(e.code().value());
  }
}

// Hands the connected, non-blocking descriptor to the runtime's
// io_context.
ConnectResult adopt(OwnedFd& fd) {
  PipeStream stream(Runtime::get().io());
  asio::error_code ec;
  stream.assign(asio::local::stream_protocol(), fd.get(), ec);
  if (ec) return os_error(ec.value());
  fd.release();
  return stream;
}

// Connects `fd` in blocking mode, waiting at most kBusyWait for room in
// the listener's backlog, then makes it non-blocking again with no send
// time-out. Returns 0 or the errno of the failure; a time-out is EAGAIN.
int connect_waiting(int fd, const Endpoint& endpoint) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  timeval wait{};
  wait.tv_sec = kBusyWait.count();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0)
    return errno;
  // A signal interrupts the wait before the socket connects; wait again.
  int result;
  do {
    result = ::connect(fd, endpoint.data(), endpoint.size());
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errno;
  timeval none{};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0 ||
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
    return errno;
  return 0;
}

}  // namespace

Task<ConnectResult> connect_pipe(std::string socket_name) {
  if (socket_name.find('\0') != std::string::npos)
    co_return ConnectError::invalid_name(socket_name);
  std::variant<Endpoint, ConnectError> address = endpoint_for(socket_name);
  if (auto* error = std::get_if<ConnectError>(&address))
    co_return std::move(*error);
  const Endpoint endpoint = std::get<Endpoint>(address);

  Runtime& runtime = Runtime::get();
  // Shared with a worker that may still be waiting on it if this task is
  // dropped: the last owner closes it.
  auto fd = std::make_shared<OwnedFd>(
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd->get() < 0) co_return os_error(errno);
  if (::connect(fd->get(), endpoint.data(), endpoint.size()) == 0)
    co_return adopt(*fd);
  const int refused = errno;
  if (refused != EAGAIN) co_return os_error(refused);

  // The listener's backlog is full: wait for room on a worker.
  auto [tx, rx] = make_one_shot<int>();
  auto sender = std::make_shared<OneShotSender<int>>(std::move(tx));
  runtime.run_blocking([&runtime, sender, fd, endpoint] {
    const int result = connect_waiting(fd->get(), endpoint);
    // Woken from the runtime thread: a continuation may end the thread it
    // is called on, which the runtime thread survives and a worker not.
    runtime.post([sender, result] { sender->send(result); });
  });
  std::optional<int> waited = co_await rx;
  if (!waited)
    co_return ConnectError{ConnectError::Kind::kOther, 0,
                           "the wait for a busy socket was abandoned"};
  if (*waited != 0) co_return os_error(*waited);
  co_return adopt(*fd);
}

}  // namespace vorlin_hub_client
