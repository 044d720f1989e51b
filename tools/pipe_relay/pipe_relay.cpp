// pipe_relay: test and demo tooling for Windows builds run under wine. It serves the hub's
// named pipe and forwards every pipe connection, byte for byte, to a hub listening on TCP
// 127.0.0.1:PORT (a Linux test hub or vhub-sim: wine programs cannot reach Linux unix sockets,
// and Linux programs cannot open wine's pipes).
//
//   pipe_relay --tcp PORT [--pipe NAME] [--instances N] [--wait-ms MS] [--exit-on-stdin-eof]
//
//   --pipe NAME        serve \\.\pipe\NAME (default @vhub.sock)
//   --instances N      pipe instances, 1..255, all created up front (default 4); more
//                      clients at once get ERROR_PIPE_BUSY
//   --wait-ms MS       the pipe's default time-out: what WaitNamedPipeW(NMPWAIT_USE_DEFAULT_WAIT)
//                      waits for a free instance (default 5000)
//   --exit-on-stdin-eof  exit with status 0 when standard input ends, so a parent holding a
//                      pipe to it takes it down when it dies; off by default because a program
//                      started without stdin (or with /dev/null) would exit at once
//
// Prints "ready" once every instance exists, then runs until killed. At start, bad arguments
// exit with status 2 and a pipe that cannot be created (name in use) with status 1, each after
// one line on stderr.
//
// Each instance handle lives for the whole run: when a connection ends it is disconnected and
// listens again. Closing and recreating it would make clients waiting in WaitNamedPipeW fail
// (under wine, when it was the last instance) instead of waking them. The handles are
// overlapped: on Windows a synchronous handle serializes the read of one direction against the
// write of the other.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <windows.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using asio::awaitable;
using asio::redirect_error;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// Overlapped ConnectNamedPipe as an Asio operation.
template <class Token>
auto async_connect_pipe(asio::windows::stream_handle& pipe, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code)>(
      [&pipe](auto handler) {
        asio::windows::overlapped_ptr ov(
            pipe.get_executor(),
            [h = std::move(handler)](std::error_code ec, std::size_t) mutable { std::move(h)(ec); });
        BOOL ok = ConnectNamedPipe(pipe.native_handle(), ov.get());
        DWORD err = ok ? ERROR_SUCCESS : GetLastError();
        if (err == ERROR_PIPE_CONNECTED)  // the client came before this call
          ov.complete(std::error_code(), 0);
        else if (err != ERROR_SUCCESS && err != ERROR_IO_PENDING)
          ov.complete(std::error_code(static_cast<int>(err), asio::system_category()), 0);
        else
          ov.release();  // completes through the io_context
      },
      token);
}

// One relayed connection. Whichever direction ends first ends both: closing the socket shows
// the hub the loss, and cancelling the pipe's pending I/O lets the caller disconnect the client.
struct Pair {
  asio::windows::stream_handle& pipe;
  tcp::socket sock;
  bool ended = false;

  void end() {
    if (ended) return;
    ended = true;
    std::error_code ec;
    sock.close(ec);
    pipe.cancel(ec);
  }
};

template <class From, class To>
awaitable<void> pump(From& from, To& to, Pair& pair) {
  std::vector<char> buf(65536);
  std::error_code ec;
  while (!pair.ended) {
    std::size_t n = co_await from.async_read_some(asio::buffer(buf), redirect_error(use_awaitable, ec));
    if (ec || pair.ended) break;
    co_await asio::async_write(to, asio::buffer(buf.data(), n), redirect_error(use_awaitable, ec));
    if (ec) break;
  }
  pair.end();
}

// DisconnectNamedPipe discards what the client has not read yet, so when the hub ended first
// its last bytes would be lost. FlushFileBuffers waits until the client has read them (and
// returns at once when the client has gone), but it blocks: run it on a thread of its own and
// give up after a second; the disconnect that follows then ends it.
awaitable<void> drain(asio::windows::stream_handle& pipe) {
  auto flushed = std::make_shared<asio::steady_timer>(pipe.get_executor(), 1s);
  std::thread([h = pipe.native_handle(), flushed]() mutable {
    FlushFileBuffers(h);
    auto ex = flushed->get_executor();
    asio::post(ex, [t = std::move(flushed)] { t->cancel(); });
  }).detach();
  std::error_code ec;
  co_await flushed->async_wait(redirect_error(use_awaitable, ec));
}

awaitable<void> serve(asio::windows::stream_handle& pipe, unsigned short port) {
  auto ex = co_await asio::this_coro::executor;
  for (;;) {
    std::error_code ec;
    co_await async_connect_pipe(pipe, redirect_error(use_awaitable, ec));
    if (!ec) {
      Pair pair{pipe, tcp::socket(ex)};
      co_await pair.sock.async_connect({asio::ip::address_v4::loopback(), port},
                                       redirect_error(use_awaitable, ec));
      if (ec) {
        std::fprintf(stderr, "pipe_relay: cannot connect to 127.0.0.1:%u: %s\n", port, ec.message().c_str());
      } else {
        pair.sock.set_option(tcp::no_delay(true), ec);
        co_await (pump(pair.pipe, pair.sock, pair) && pump(pair.sock, pair.pipe, pair));
        co_await drain(pipe);
      }
    } else if (ec.value() != ERROR_NO_DATA) {  // ERROR_NO_DATA: the client already left
      asio::steady_timer pause(ex, 100ms);      // anything else: do not spin on it
      co_await pause.async_wait(redirect_error(use_awaitable, ec));
    }
    DisconnectNamedPipe(pipe.native_handle());
  }
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "pipe_relay: %s; usage: pipe_relay --tcp PORT [--pipe NAME] [--instances N] "
               "[--wait-ms MS] [--exit-on-stdin-eof]\n",
               problem.c_str());
  std::exit(2);
}

unsigned long number(std::string_view option, const char* text, unsigned long lo, unsigned long hi) {
  std::string_view s = text;
  unsigned long v = 0;
  auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (err != std::errc() || end != s.data() + s.size() || v < lo || v > hi)
    usage(std::string(option) + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi) +
          ", not '" + text + "'");
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long port = 0, instances = 4, wait_ms = 5000;
  std::string name = "@vhub.sock";
  bool exit_on_stdin_eof = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--exit-on-stdin-eof") {
      exit_on_stdin_eof = true;
      continue;
    }
    if (arg != "--tcp" && arg != "--pipe" && arg != "--instances" && arg != "--wait-ms")
      usage("unknown argument '" + std::string(arg) + "'");
    if (i + 1 == argc) usage(std::string(arg) + " wants a value");
    const char* value = argv[++i];
    if (arg == "--tcp") port = number(arg, value, 1, 65535);
    if (arg == "--instances") instances = number(arg, value, 1, PIPE_UNLIMITED_INSTANCES);
    if (arg == "--wait-ms") wait_ms = number(arg, value, 1, 0x7fffffff);
    if (arg == "--pipe") name = value;
  }
  if (port == 0) usage("--tcp is required");
  if (name.empty() || name.size() > 200 || name.find('\\') != std::string::npos)
    usage("--pipe wants a name of 1 to 200 characters without '\\'");

  // argv is in the ANSI code page.
  std::wstring path = L"\\\\.\\pipe\\";
  int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  path.resize(path.size() + wide);
  MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), path.data() + path.size() - wide, wide);

  asio::io_context io(1);
  std::vector<asio::windows::stream_handle> pipes;
  for (unsigned long i = 0; i < instances; ++i) {
    // The first instance must be a new pipe: a second relay on the same name fails here.
    DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    HANDLE h = CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                instances, 65536, 65536, wait_ms, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      std::fprintf(stderr, "pipe_relay: cannot create \\\\.\\pipe\\%s: %s (error %lu)%s\n", name.c_str(),
                   std::error_code(static_cast<int>(err), asio::system_category()).message().c_str(), err,
                   err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY ? "; another server has this name" : "");
      return 1;
    }
    pipes.emplace_back(io, h);
  }
  std::printf("ready\n");
  std::fflush(stdout);

  if (exit_on_stdin_eof) {
    std::thread([] {
      HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
      char buf[256];
      DWORD n = 0;
      while (in && in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
      // Leave at once: tearing down the io_context would wait for the pending ConnectNamedPipe
      // calls. Closing the process closes the pipes and sockets.
      std::_Exit(0);
    }).detach();
  }

  for (auto& pipe : pipes)
    asio::co_spawn(io, serve(pipe, static_cast<unsigned short>(port)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  try {
    io.run();  // serve() never ends: returning is a failure
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pipe_relay: %s\n", e.what());
  }
  return 1;
}
