// The connector on Windows: the named pipe "\\.\pipe\" + name, opened for
// overlapped I/O and wrapped in an asio stream handle.
#include "vorlin_hub_client/src/client/pipe_connector.h"

// After the asio headers: they include winsock2.h before windows.h.
#include <windows.h>

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "vorlin_hub_client/src/async/one_shot.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorlin_hub_client {
namespace {

constexpr wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";

std::string to_utf8(const wchar_t* text, int length) {
  if (length == 0) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                   nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr,
                        nullptr);
  return out;
}

// The system's text for `code` (without its line break) and the code.
ConnectError os_error(DWORD code) {
  wchar_t buffer[2048];
  DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (length > 0 &&
         (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
          buffer[length - 1] == L' '))
    --length;
  std::string message = length == 0 ? "Unknown error " + std::to_string(code)
                                    : to_utf8(buffer, static_cast<int>(length));
  return ConnectError::os(static_cast<int>(code), message);
}

// "\\.\pipe\" + the UTF-8 name as UTF-16; c_str() is NUL-terminated.
std::wstring pipe_path(const std::string& socket_name) {
  std::wstring path = kPipePrefix;
  if (socket_name.empty()) return path;
  int length = static_cast<int>(socket_name.size());
  int size =
      ::MultiByteToWideChar(CP_UTF8, 0, socket_name.data(), length, nullptr, 0);
  std::wstring name(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, socket_name.data(), length, name.data(),
                        size);
  return path + name;
}

}  // namespace

Task<ConnectResult> connect_pipe(std::string socket_name) {
  if (socket_name.find('\0') != std::string::npos)
    co_return ConnectError::invalid_name(socket_name);
  const std::wstring path = pipe_path(socket_name);
  Runtime& runtime = Runtime::get();
  for (;;) {
    // Never blocks: a pipe with no free instance fails with ERROR_PIPE_BUSY.
    HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
      PipeStream stream(runtime.io());
      asio::error_code ec;
      stream.assign(pipe, ec);
      if (ec) {
        ::CloseHandle(pipe);
        co_return os_error(static_cast<DWORD>(ec.value()));
      }
      co_return std::move(stream);
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY) co_return os_error(error);

    // Every instance is in use: wait for one on a worker, then open again.
    auto [tx, rx] = make_one_shot<DWORD>();
    auto sender = std::make_shared<OneShotSender<DWORD>>(std::move(tx));
    runtime.run_blocking([sender, path] {
      sender->send(::WaitNamedPipeW(path.c_str(), NMPWAIT_USE_DEFAULT_WAIT)
                       ? ERROR_SUCCESS
                       : ::GetLastError());
    });
    std::optional<DWORD> waited = co_await rx;
    if (!waited)
      co_return ConnectError{ConnectError::Kind::kOther, 0,
                             "the wait for a busy pipe was abandoned"};
    if (*waited != ERROR_SUCCESS) co_return os_error(*waited);
  }
}

}  // namespace vorlin_hub_client
