// The connector on Linux against plain listening sockets made here: a
// stream that carries bytes, prompt failures with the system's own text,
// refused names, and a full listen backlog that frees up or times out.
#include "vorlin_hub_client/src/client/pipe_connector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/async/waker.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorlin_hub_client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Past this a test gives up instead of hanging.
constexpr auto kGiveUp = 20s;

std::string unique_name() {
  static std::atomic<int> counter{0};
  return "@vorc-connector-test-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

// A listening abstract unix socket; accepts only when told to.
class Listener {
 public:
  explicit Listener(int backlog) : name_(unique_name()) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays NUL: the rest of the name follows it.
    std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
    auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size), 0)
        << std::strerror(errno);
    EXPECT_EQ(::listen(fd_, backlog), 0) << std::strerror(errno);
  }
  ~Listener() {
    for (int fd : fds_) ::close(fd);
    ::close(fd_);
  }

  const std::string& name() const { return name_; }

  // Blocks until a connection is queued; the listener closes it.
  int accept_one() {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    keep(fd);
    return fd;
  }

  // Connects clients that nobody accepts until the backlog refuses one.
  void fill_backlog() {
    for (int i = 0; i < 64; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
      auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                         name_.size());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), size) == 0) {
        keep(fd);
        continue;
      }
      int error = errno;
      ::close(fd);
      ASSERT_EQ(error, EAGAIN) << std::strerror(error);
      ASSERT_GT(i, 0) << "the backlog refused the first client";
      return;
    }
    FAIL() << "the backlog never filled";
  }

 private:
  void keep(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
  }

  std::string name_;
  int fd_ = -1;
  std::mutex mutex_;
  std::vector<int> fds_;
};

// Wakes the test thread that steps a task.
class Signal final : public WakeTarget {
 public:
  void wake() noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  bool wait_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool woken = changed_.wait_until(lock, deadline, [&] { return woken_; });
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
};

// Steps the connect on this thread until it finishes, sleeping between
// wakes; counts in `waits` the times it had to wait for one.
std::optional<ConnectResult> connect_here(std::string name,
                                          int* waits = nullptr) {
  auto signal = std::make_shared<Signal>();
  FixedStepWaker waker{Waker(signal)};
  TaskDriver<ConnectResult> driver(connect_pipe(std::move(name)));
  const auto deadline = Clock::now() + kGiveUp;
  while (!driver.step(waker)) {
    if (waits) ++*waits;
    if (!signal->wait_until(deadline)) return std::nullopt;
  }
  return driver.take_result();
}

// Steps the connect on the runtime thread, as a continuation that polls
// from there would.
class RuntimeStepper : public std::enable_shared_from_this<RuntimeStepper> {
 public:
  // The caller keeps the stepper until the result is ready.
  static std::shared_ptr<RuntimeStepper> start(std::string name) {
    auto stepper = std::make_shared<RuntimeStepper>(std::move(name));
    stepper->waker_.emplace(Waker(std::make_shared<Repost>(stepper)));
    Runtime::get().post([stepper] { stepper->step(); });
    return stepper;
  }

  std::future<ConnectResult> result() { return result_.get_future(); }

  explicit RuntimeStepper(std::string name)
      : driver_(connect_pipe(std::move(name))) {}

 private:
  // Holds the stepper weakly: the driver keeps this waker alive.
  struct Repost final : WakeTarget {
    explicit Repost(const std::shared_ptr<RuntimeStepper>& s) : stepper(s) {}
    void wake() noexcept override {
      if (auto s = stepper.lock()) Runtime::get().post([s] { s->step(); });
    }
    std::weak_ptr<RuntimeStepper> stepper;
  };

  void step() {
    EXPECT_TRUE(Runtime::get().on_runtime_thread());
    if (done_ || !driver_.step(*waker_)) return;
    done_ = true;
    result_.set_value(driver_.take_result());
  }

  TaskDriver<ConnectResult> driver_;
  std::optional<FixedStepWaker> waker_;
  std::promise<ConnectResult> result_;
  bool done_ = false;
};

// Reads `size` bytes with async_read on the runtime thread.
std::string read_on_runtime(std::shared_ptr<PipeStream> stream, size_t size) {
  auto done = std::make_shared<std::promise<std::string>>();
  auto buffer = std::make_shared<std::string>(size, '\0');
  asio::post(Runtime::get().io(), [stream, done, buffer] {
    asio::async_read(
        *stream, asio::buffer(*buffer),
        [stream, done, buffer](asio::error_code ec, size_t) {
          done->set_value(ec ? "read failed: " + ec.message() : *buffer);
        });
  });
  std::future<std::string> got = done->get_future();
  if (got.wait_for(kGiveUp) != std::future_status::ready) return "timed out";
  return got.get();
}

// The stream works end to end: bound to the runtime's context, in
// non-blocking mode, and carries what the listener's side writes.
void expect_carries_bytes(ConnectResult& result, Listener& listener) {
  auto* stream = std::get_if<PipeStream>(&result);
  ASSERT_NE(stream, nullptr) << std::get<ConnectError>(result).text;
  EXPECT_EQ(&stream->get_executor().context(), &Runtime::get().io());
  int flags = ::fcntl(stream->native_handle(), F_GETFL);
  EXPECT_TRUE(flags & O_NONBLOCK);

  int peer = listener.accept_one();
  const std::string hello = "hello from the hub";
  ASSERT_EQ(::write(peer, hello.data(), hello.size()),
            static_cast<ssize_t>(hello.size()));
  auto shared = std::make_shared<PipeStream>(std::move(*stream));
  EXPECT_EQ(read_on_runtime(shared, hello.size()), hello);
}

TEST(PipeConnector, ConnectsToAListeningAbstractSocket) {
  Listener listener(16);
  std::optional<ConnectResult> result = connect_here(listener.name());
  ASSERT_TRUE(result.has_value()) << "connect never finished";
  expect_carries_bytes(*result, listener);
}

// Nothing to wait for: each fails in its first step, without a wait, with
// the system's text and code.
TEST(PipeConnector, FailsPromptlyWithTheSystemError) {
  struct Case {
    std::string name;
    int code;
    std::string text;
  };
  const Case cases[] = {
      {unique_name(), ECONNREFUSED, "Connection refused (os error 111)"},
      {"/nonexistent-dir/vhub.sock", ENOENT,
       "No such file or directory (os error 2)"},
      {"@" + std::string(200, 'x'), ENAMETOOLONG,
       "File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int waits = 0;
    std::optional<ConnectResult> result = connect_here(c.name, &waits);
    ASSERT_TRUE(result.has_value()) << "connect never finished";
    EXPECT_EQ(waits, 0) << "the connect waited";
    auto* error = std::get_if<ConnectError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ConnectError::Kind::kOs);
    EXPECT_EQ(error->os_code, c.code);
    EXPECT_EQ(error->text, c.text);
  }
}

TEST(PipeConnector, RefusesANameWithANulCharacter) {
  struct Case {
    std::string name;
    std::string text;
  };
  using std::string_literals::operator""s;
  const Case cases[] = {
      {"@vhub\0.sock"s, R"(invalid named pipe path: "@vhub\0.sock")"},
      {"\0"s, R"(invalid named pipe path: "\0")"},
      {"a\"b\\\x01\0"s, R"(invalid named pipe path: "a\"b\\\x01\0")"},
  };
  for (const Case& c : cases) {
    std::optional<ConnectResult> result = connect_here(c.name);
    ASSERT_TRUE(result.has_value());
    auto* error = std::get_if<ConnectError>(&*result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, ConnectError::Kind::kInvalidInput);
    EXPECT_EQ(error->text, c.text);
  }
}

// A full backlog: the connect waits on a worker, not on the thread that
// steps it (here the runtime thread, which must stay free meanwhile), and
// succeeds once the listener accepts. The listener makes room only after
// the runtime thread ran a task posted behind the connect's first step: a
// wait on the runtime thread would see no room for all of kBusyWait and
// fail the connect.
TEST(PipeConnector, WaitsForRoomInAFullBacklog) {
  Listener listener(0);
  listener.fill_backlog();
  auto stepper = RuntimeStepper::start(listener.name());
  std::future<ConnectResult> result = stepper->result();

  auto probe = std::make_shared<std::promise<void>>();
  Runtime::get().post([probe] { probe->set_value(); });
  ASSERT_EQ(probe->get_future().wait_for(kGiveUp), std::future_status::ready)
      << "the runtime thread never ran the task posted after the connect";
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout)
      << "the connect ended although the backlog was full";

  listener.accept_one();  // room for one more
  ASSERT_EQ(result.wait_for(kGiveUp), std::future_status::ready);
  ConnectResult connected = result.get();
  expect_carries_bytes(connected, listener);
}

TEST(PipeConnector, FailsWhenTheBacklogStaysFull) {
  Listener listener(0);
  listener.fill_backlog();
  const auto start = Clock::now();
  std::optional<ConnectResult> result = connect_here(listener.name());
  const auto waited = Clock::now() - start;
  ASSERT_TRUE(result.has_value()) << "connect never finished";
  EXPECT_GE(waited, kBusyWait - 50ms);
  EXPECT_LT(waited, kBusyWait + 5s);
  auto* error = std::get_if<ConnectError>(&*result);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->os_code, EAGAIN);
  EXPECT_EQ(error->text, "Resource temporarily unavailable (os error 11)");
}

}  // namespace
}  // namespace vorlin_hub_client
