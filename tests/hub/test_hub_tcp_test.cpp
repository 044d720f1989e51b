// test_hub on loopback TCP (--tcp): its "ready" line names the port it
// took, an HTTP/2 client on that port reaches grpc through the relay in both
// directions, the port stays its own while it runs, and command lines that
// name no address, both addresses or a bad port are refused. Plain POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef VORC_TEST_HUB_PATH
#error "VORC_TEST_HUB_PATH must name the test_hub binary"
#endif

namespace vorc::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Appends what `fd` has within `timeout`; false at its end or time-out.
bool read_more(int fd, std::chrono::milliseconds timeout, std::string& into) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
    return false;
  }
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<size_t>(got));
  return true;
}

// test_hub with `args`: standard input at its end (a hub that reads it
// exits after "ready"), standard output on a pipe. Killed when the test's
// thread dies, and by the destructor if it still runs.
class Hub {
 public:
  explicit Hub(const std::vector<std::string>& args) {
    std::vector<std::string> all = {VORC_TEST_HUB_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      int nothing = ::open("/dev/null", O_RDONLY);
      ::dup2(nothing, STDIN_FILENO);
      ::dup2(output[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(output[1]);
    output_ = output[0];
  }
  ~Hub() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // The first line of its output; empty if none comes within 10 s.
  std::string first_line() {
    std::string text;
    auto deadline = Clock::now() + 10s;
    while (text.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0 || !read_more(output_, left, text)) return {};
    }
    return text.substr(0, text.find('\n'));
  }

  void signal(int signal) { ::kill(pid_, signal); }

  // Its exit status once it has exited (within 10 s), or -1.
  int exit_status() {
    if (pid_ <= 0) return -1;
    auto deadline = Clock::now() + 10s;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
};

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) !=
      0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct FrameHeader {
  uint32_t length;
  uint8_t type;
  uint8_t flags;
  uint32_t stream;
};

// Reads frames from `fd` until `done` accepts one (true), the connection
// ends or 10 s pass (false).
template <class Done>
bool read_frames_until(int fd, Done&& done) {
  std::string bytes;
  auto deadline = Clock::now() + 10s;
  for (;;) {
    while (bytes.size() >= 9) {
      auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
      FrameHeader header{
          static_cast<uint32_t>(byte(0) << 16 | byte(1) << 8 | byte(2)),
          byte(3), byte(4),
          static_cast<uint32_t>((byte(5) & 0x7f) << 24 | byte(6) << 16 |
                                byte(7) << 8 | byte(8))};
      if (bytes.size() < 9 + header.length) break;
      if (done(header)) return true;
      bytes.erase(0, 9 + header.length);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0 || !read_more(fd, left, bytes)) return false;
  }
}

constexpr uint8_t kSettings = 4;
constexpr uint8_t kAck = 1;

TEST(TestHubTcpTest, ServesHttp2OnTheLoopbackPortItNames) {
  Hub hub({"--tcp", "0", "--no-stdin"});
  std::string line = hub.first_line();
  const std::string prefix = "ready 127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  std::string port_text = line.substr(prefix.size());
  ASSERT_FALSE(port_text.empty()) << line;
  ASSERT_EQ(port_text.find_first_not_of("0123456789"), std::string::npos)
      << line;
  unsigned long port = std::stoul(port_text);
  ASSERT_GT(port, 0u) << line;
  ASSERT_LE(port, 65535u) << line;

  int fd = connect_loopback(static_cast<uint16_t>(port));
  ASSERT_GE(fd, 0) << std::strerror(errno);
  // The client preface and an empty SETTINGS frame.
  std::string hello = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  hello.append("\0\0\0\x04\0\0\0\0\0", 9);
  ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(hello.size()));
  // grpc's first frame is its own SETTINGS; its ACK of ours shows that our
  // bytes reached it too.
  bool first = true;
  EXPECT_TRUE(read_frames_until(fd, [&](const FrameHeader& frame) {
    if (first) {
      first = false;
      EXPECT_EQ(frame.type, kSettings);
      EXPECT_EQ(frame.flags & kAck, 0);
      EXPECT_EQ(frame.stream, 0u);
      EXPECT_EQ(frame.length % 6, 0u);
      return false;
    }
    return frame.type == kSettings && (frame.flags & kAck) != 0;
  }));
  ::close(fd);

  // The port is its own while it runs: a second hub cannot listen there
  // (and one that wrongly could ends with its input instead of hanging).
  Hub second({"--tcp", port_text});
  EXPECT_EQ(second.exit_status(), 1);

  hub.signal(SIGTERM);
  EXPECT_EQ(hub.exit_status(), 0);
}

TEST(TestHubTcpTest, RefusesCommandLinesWithoutExactlyOneGoodAddress) {
  const std::vector<std::vector<std::string>> bad = {
      {"--tcp"},
      {"--tcp", "port"},
      {"--tcp", "-1"},
      {"--tcp", "+80"},
      {"--tcp", "65536"},
      {"--tcp", "0", "--socket", "@vorc-tcp-test-both"},
      {"--socket", "@vorc-tcp-test-both", "--tcp", "0"},
      {"--script", "/dev/null"},
  };
  for (const auto& args : bad) {
    Hub hub(args);
    EXPECT_EQ(hub.exit_status(), 2) << ::testing::PrintToString(args);
  }
}

}  // namespace
}  // namespace vorc::testing
