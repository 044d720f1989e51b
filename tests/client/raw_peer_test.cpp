// A raw peer on the hub's socket that misbehaves at the byte level: the
// channel must fail the connect or the call with a status, never crash or
// hang.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "tests/client/run_task.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_client/src/client/typed_calls.h"

namespace vorlin_hub_client {
namespace {

namespace si = vorlin::service_interface;
using vorc::testing::run_task;

// Serves one connection on a fresh abstract socket with `script`.
class RawPeer {
 public:
  explicit RawPeer(std::function<void(int fd)> script) {
    static std::atomic<int> counter{0};
    name_ = "@vorc-raw-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen");
    thread_ = std::thread([this, script] {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  ~RawPeer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  int listener_ = -1;
  std::thread thread_;
};

void send_bytes(int fd, const std::string& bytes) {
  (void)!write(fd, bytes.data(), bytes.size());
}

// Reads what the client sends until it pauses briefly.
void read_some(int fd) {
  char buf[4096];
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

std::string frame_header(uint32_t length, uint8_t type, uint8_t flags,
                         uint32_t stream) {
  std::string h(9, '\0');
  h[0] = static_cast<char>(length >> 16);
  h[1] = static_cast<char>(length >> 8);
  h[2] = static_cast<char>(length);
  h[3] = static_cast<char>(type);
  h[4] = static_cast<char>(flags);
  h[5] = static_cast<char>(stream >> 24);
  h[6] = static_cast<char>(stream >> 16);
  h[7] = static_cast<char>(stream >> 8);
  h[8] = static_cast<char>(stream);
  return h;
}

const std::string kSettings = frame_header(0, 0x4, 0, 0);
// HEADERS for stream 1 with ":status: 200" (static table index 8).
const std::string kResponseHeaders = frame_header(1, 0x1, 0x4, 1) + "\x88";

Task<StatusOr<si::GetShotDelayReply>> one_call(std::string name) {
  auto connecting = Channel::connect(std::move(name));
  auto made = co_await connecting;
  if (auto* error = std::get_if<std::string>(&made))
    co_return Status(StatusCode::kUnavailable, "connect: " + *error);
  auto calling = call_unary<si::GetShotDelayReply>(std::get<Channel>(made),
                                                   "GetShotDelay", si::Device{});
  auto reply = co_await calling;
  co_return reply;
}

TEST(RawPeer, MisbehavingPeersFailTheCallWithAStatus) {
  struct Case {
    const char* what;
    std::function<void(int)> script;
  } cases[] = {
      {"garbage instead of HTTP/2",
       [](int fd) {
         read_some(fd);
         send_bytes(fd, "HTTP/1.1 400 Bad Request\r\n\r\nnot a hub");
       }},
      {"closed before its settings", [](int fd) { read_some(fd); }},
      {"closed in the middle of a reply frame",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         send_bytes(fd, kResponseHeaders + frame_header(100, 0x0, 0, 1) +
                            std::string(10, '\0'));
       }},
      {"a frame longer than the peer may send",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         send_bytes(fd, frame_header(0xFFFFFF, 0x0, 0, 1) + std::string(64, 'x'));
         read_some(fd);
       }},
      {"garbage after a good start",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         send_bytes(fd, std::string(64, '\xFF'));
         read_some(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(c.script);
    auto result = run_task(one_call(peer.name()), std::chrono::seconds(10));
    ASSERT_TRUE(std::holds_alternative<Status>(result));
    EXPECT_NE(std::get<Status>(result).code, StatusCode::kOk);
    EXPECT_FALSE(std::get<Status>(result).message.empty());
  }
}

}  // namespace
}  // namespace vorlin_hub_client
