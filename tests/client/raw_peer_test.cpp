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
#include <vector>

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
  // The counter keeps names unique among peers in this process, and the pid keeps them unique
  // between test processes running at once. The thread accepts one connection, runs the script on
  // it and closes it.
  explicit RawPeer(std::function<void(int fd)> script) {
    static std::atomic<int> counter{0};
    // The leading '@' is not copied: sun_path[0] stays the zero that addr's value-initialization
    // gave it, which makes this an abstract socket name.
    name_ = "@vorc-raw-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name_.data() + 1, name_.size() - 1);
    // Abstract names carry no terminator, so the length covers the zero first byte plus the rest
    // of the name and nothing more; a 20-character name gives offsetof(sun_path) + 20.
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen");
    // The script is captured by value, so it stays alive for the thread after the constructor's
    // argument is gone.
    thread_ = std::thread([this, script] {
      int fd = accept(listener_, nullptr, nullptr);
      // accept fails when the destructor shuts the listener down before any client connected; the
      // thread then ends without running the script.
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  ~RawPeer() {
    // Shutting the listener down before join lets an accept that is still waiting return, so a
    // case whose client never connected cannot block the destructor.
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

// The result is discarded: a short or failed write is neither retried nor reported.
void send_bytes(int fd, const std::string& bytes) {
  (void)!write(fd, bytes.data(), bytes.size());
}

// Reads what the client sends until it pauses briefly.
void read_some(int fd) {
  char buf[4096];
  // The 200 ms receive time-out makes read return -1 once the client goes quiet, which ends the
  // loop just as the 0 of a closed connection does.
  timeval tv{0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

// Lays out the 9-byte HTTP/2 frame header: a 24-bit length, the type, the flags and a 32-bit
// stream id, each big-endian. For example, length 20 gives bytes 0, 0, 20.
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

// An empty SETTINGS frame (type 0x4) on stream 0, the peer's half of the HTTP/2 handshake.
const std::string kSettings = frame_header(0, 0x4, 0, 0);
// HEADERS for stream 1 with ":status: 200" (static table index 8) and
// "content-type: application/grpc" (a literal with the name of index 31).
const std::string kResponseHeaders =
    frame_header(20, 0x1, 0x4, 1) + "\x88\x0f\x10\x10" + "application/grpc";

// A connect failure becomes kUnavailable prefixed "connect: ", so the task always ends with either
// a reply or a Status the test can check.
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
         // Reading first lets the client's preface arrive, so the HTTP/1.1 text lands as its
         // answer.
         read_some(fd);
         send_bytes(fd, "HTTP/1.1 400 Bad Request\r\n\r\nnot a hub");
       }},
      {"closed before its settings", [](int fd) { read_some(fd); }},
      {"closed in the middle of a reply frame",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         // The DATA header announces 100 bytes, but only 10 follow before the script returns and
         // the thread closes the socket.
         send_bytes(fd, kResponseHeaders + frame_header(100, 0x0, 0, 1) +
                            std::string(10, '\0'));
       }},
      {"a frame longer than the peer may send",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         // 0xFFFFFF is the largest 24-bit length, far above the 16 384 bytes HTTP/2 allows by
         // default. The read afterwards keeps the socket open, so the client has to refuse the
         // frame itself and cannot rely on seeing a close.
         send_bytes(fd, frame_header(0xFFFFFF, 0x0, 0, 1) + std::string(64, 'x'));
         read_some(fd);
       }},
      {"garbage after a good start",
       [](int fd) {
         send_bytes(fd, kSettings);
         read_some(fd);
         // These bytes come after a valid SETTINGS and fit no frame the client can accept.
         send_bytes(fd, std::string(64, '\xFF'));
         read_some(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own peer. Its destructor runs at the end of the iteration and joins the
    // thread before the next case starts.
    RawPeer peer(c.script);
    // With the 10-second limit, run_task throws if the channel hangs, so a hang fails the case
    // instead of stalling the test.
    auto result = run_task(one_call(peer.name()), std::chrono::seconds(10));
    ASSERT_TRUE(std::holds_alternative<Status>(result));
    EXPECT_NE(std::get<Status>(result).code, StatusCode::kOk);
    EXPECT_FALSE(std::get<Status>(result).message.empty());
  }
}

// A DATA frame (type 0x0) on stream 1 with no flags; stream 1 ends only with the END_STREAM that
// trailers_ok sets.
std::string data_frame(const std::string& payload) {
  return frame_header(static_cast<uint32_t>(payload.size()), 0x0, 0, 1) +
         payload;
}

// Trailers for stream 1: "grpc-status: 0" as a literal without indexing.
std::string trailers_ok() {
  // The explicit length of 15 is needed because the block begins with a zero byte, where the
  // pointer-only constructor would stop.
  const std::string block("\x00\x0bgrpc-status\x01"
                          "0",
                          15);
  // Flags 0x5 set END_STREAM and END_HEADERS, so this one block both completes the trailers and
  // closes stream 1.
  return frame_header(static_cast<uint32_t>(block.size()), 0x1, 0x5, 1) +
         block;
}

// delays holds every reply the stream yielded, in order. failure holds the Status from the
// connect, the open or a stream item, whichever failed first.
struct StreamRead {
  std::vector<uint32_t> delays;
  std::optional<Status> failure;
};

Task<StreamRead> read_stream(std::string name) {
  StreamRead out;
  auto connecting = Channel::connect(std::move(name));
  auto made = co_await connecting;
  if (auto* error = std::get_if<std::string>(&made)) {
    out.failure = Status(StatusCode::kUnavailable, "connect: " + *error);
    co_return out;
  }
  auto opening = call_server_stream<si::GetShotDelayReply>(
      std::get<Channel>(made), "SubscribeShotDelay", si::Device{});
  auto opened = co_await opening;
  if (auto* status = std::get_if<Status>(&opened)) {
    out.failure = *status;
    co_return out;
  }
  auto stream = std::get<0>(std::move(opened));
  for (;;) {
    auto reading = stream->next();
    auto item = co_await reading;
    // An empty item means the stream ended without a Status, which leaves failure unset.
    if (!item) break;
    if (auto* status = std::get_if<Status>(&*item)) {
      out.failure = *status;
      break;
    }
    out.delays.push_back(std::get<si::GetShotDelayReply>(*item).delay_ms);
  }
  co_return out;
}

// The peer sends headers, `data` as DATA frames cut at `cuts`, then OK.
std::function<void(int)> stream_reply(std::string data,
                                      std::vector<size_t> cuts) {
  // cuts must be ascending and no larger than data.size(). With 20 bytes and cuts {2, 6, 15}, the
  // DATA payloads are bytes 0–2, 2–6, 6–15 and 15–20; with no cuts, all 20 bytes go in one frame.
  return [data, cuts](int fd) {
    send_bytes(fd, kSettings);
    read_some(fd);
    std::string out = kResponseHeaders;
    size_t from = 0;
    for (size_t to : cuts) {
      out += data_frame(data.substr(from, to - from));
      from = to;
    }
    out += data_frame(data.substr(from)) + trailers_ok();
    // One write carries the headers, every DATA frame and the trailers, so where messages split
    // depends only on the client's reassembly.
    send_bytes(fd, out);
    read_some(fd);
  };
}

TEST(RawPeer, MessagesAreReassembledWhereverTheDataFramesCutThem) {
  // delay 7; an empty message (delay 0); delay 300.
  const std::string messages("\0\0\0\0\2\x08\x07"
                             "\0\0\0\0\0"
                             "\0\0\0\0\3\x08\xac\x02",
                             20);
  // Inside a header, header and body together, a body's last byte with a
  // whole message and part of the next header, the rest; and one byte each.
  std::vector<size_t> every_byte;
  // Cuts at 1 through 19 give 20 DATA frames of one byte each.
  for (size_t i = 1; i < messages.size(); ++i) every_byte.push_back(i);
  for (const auto& cuts : {std::vector<size_t>{2, 6, 15}, every_byte,
                           std::vector<size_t>{}}) {
    RawPeer peer(stream_reply(messages, cuts));
    StreamRead read = run_task(read_stream(peer.name()), std::chrono::seconds(10));
    // The streamed message is evaluated only when the expectation fails, that is, only when
    // failure holds a value.
    EXPECT_FALSE(read.failure) << read.failure->message;
    EXPECT_EQ(read.delays, (std::vector<uint32_t>{7, 0, 300}));
  }
}

TEST(RawPeer, BadMessageFramesFailTheStream) {
  struct Case {
    const char* what;
    std::string data;
    const char* message;
  } cases[] = {
      {"ended inside a frame header", std::string("\0\0\0", 3),
       "protocol error: the response ended inside a message"},
      {"ended inside a message", std::string("\0\0\0\0\3\x08", 6),
       "protocol error: the response ended inside a message"},
      {"a compressed message", std::string("\1\0\0\0\2\x08\x07", 7),
       "protocol error: a compressed message arrived, but no encoding was "
       "negotiated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A cut at 1 splits each bad payload after its first byte, so the fault has to be found across
    // two DATA frames.
    RawPeer peer(stream_reply(c.data, {1}));
    StreamRead read = run_task(read_stream(peer.name()), std::chrono::seconds(10));
    EXPECT_TRUE(read.delays.empty());
    ASSERT_TRUE(read.failure);
    // Each malformed payload must fail the stream with kInternal and the exact text, with no delay
    // yielded before it.
    EXPECT_EQ(read.failure->code, StatusCode::kInternal);
    EXPECT_EQ(read.failure->message, c.message);
  }
}

}  // namespace
}  // namespace vorlin_hub_client
