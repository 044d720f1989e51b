// The connector: opens the hub's local socket and yields the connected byte
// stream on which a channel runs its HTTP/2 connection.
//
// Socket names:
// - Linux: a unix stream socket. A leading '@' stands for the NUL byte that
//   puts the name in the abstract namespace ("@vhub.sock" is the address
//   "\0vhub.sock", sized exactly); any other name is a filesystem path.
// - Windows: the named pipe "\\.\pipe\" followed by the name, opened for
//   overlapped I/O.
// A name that contains a NUL character is refused with an invalid-input
// error whose text begins "invalid named pipe path: ".
//
// Waiting: connect_pipe never blocks the thread that steps it, which may be
// any caller thread or the runtime thread itself, and never waits for the
// runtime thread. Opening is a non-blocking system call. When the listener is
// busy (Linux: its listen backlog is full; Windows: every pipe instance is
// in use) the wait runs on a runtime worker thread and wakes the task
// through a one-shot:
// - Linux: one blocking connect with a send time-out of kBusyWait; if the
//   time-out expires the connect fails with that error.
// - Windows: WaitNamedPipeW with the pipe's default wait, then a new open;
//   a failed wait fails the connect with its error.
// Every other failure of the operating system ends the connect at once with
// the error as the system reports it, never rewritten.
//
// Thread-safety: connect_pipe may be stepped on any thread. The stream it
// yields is bound to Runtime::get().io() and is used on the runtime thread.
#ifndef VORLIN_HUB_CLIENT_CLIENT_PIPE_CONNECTOR_H_
#define VORLIN_HUB_CLIENT_CLIENT_PIPE_CONNECTOR_H_

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#if defined(_WIN32)
#include <asio/windows/stream_handle.hpp>
#else
#include <asio/local/stream_protocol.hpp>
#endif

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_common/src/error.h"

namespace vorlin_hub_client {

#if defined(_WIN32)
using PipeStream = asio::windows::stream_handle;
#else
using PipeStream = asio::local::stream_protocol::socket;
#endif

// The name of the hub's socket.
inline constexpr std::string_view kHubSocketName = "@vhub.sock";

// Linux: how long one blocking connect waits for room in a full backlog.
inline constexpr std::chrono::seconds kBusyWait{1};

// Why a connect failed. Layer: the connector. Above it, Channel::connect
// gives its text, which HubClient::connect reports as the cause of a
// transport error (an Error).
struct ConnectError {
  enum class Kind {
    kInvalidInput,  // the socket name cannot name a socket
    kOs,            // the operating system refused; os_code says why
    kOther,         // the connect was abandoned inside the library
  };

  Kind kind = Kind::kOther;
  // errno on Linux, the GetLastError() value on Windows; 0 unless kOs.
  int os_code = 0;
  // For kOs: the system's message and " (os error N)", e.g.
  // "Connection refused (os error 111)".
  std::string text;

  // `message` is the system's text for `code`.
  static ConnectError os(int code, std::string_view message);
  // The refusal of a name that contains a NUL character: the text is
  // "invalid named pipe path: " and the name, quoted and escaped.
  static ConnectError invalid_name(std::string_view socket_name);

  vorlin_hub_common::Error to_error() const {
    return vorlin_hub_common::Error(text);
  }
};

using ConnectResult = std::variant<PipeStream, ConnectError>;

// Opens the socket named `socket_name` (see above). Throws only what
// Runtime::get() throws.
Task<ConnectResult> connect_pipe(std::string socket_name);

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_PIPE_CONNECTOR_H_
