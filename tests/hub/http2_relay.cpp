/*
 * Relays each accepted connection byte for byte between the client socket and one end of a socket
 * pair whose other end is handed to the grpc server, using two detached threads per connection.
 * The client-to-grpc thread feeds every chunk it reads to a FrameReader, which cuts it into HTTP/2
 * frames. A RequestObserver collects header blocks and DATA per stream and writes a log line when
 * a request ends, is reset, or its connection closes, all before the chunk is forwarded. The
 * grpc-to-client thread watches the server's SETTINGS for the header table size and stores it in
 * the shared Link, where the observer picks it up before decoding each block. Link counts the two
 * threads so that whichever finishes last closes both sockets and frees it.
 */
#include "tests/hub/http2_relay.h"

#include <fcntl.h>
#include <grpcpp/server.h>
#include <grpcpp/server_posix.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/hub/hub_script.h"
#include "tests/hub/request_log.h"

namespace vorc::testing::hub {
namespace {

constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr size_t kFrameHeaderSize = 9;
constexpr size_t kLargestFrame = size_t{1} << 24;
// The HPACK table size a decoder starts with, used until the server's SETTINGS announce another.
constexpr uint32_t kDefaultHeaderTableSize = 4096;

enum FrameType : uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kContinuation = 9,
};
// kEndStream and kAck share bit 0x1; which one it means depends on the frame type (END_STREAM on
// DATA and HEADERS, ACK on SETTINGS).
enum FrameFlag : uint8_t {
  kEndStream = 0x1,
  kAck = 0x1,
  kEndHeaders = 0x4,
  kPadded = 0x8,
  kPriority = 0x20,
};
// The SETTINGS identifier whose value bounds the header table.
constexpr uint16_t kSettingsHeaderTableSize = 1;

// The payload views FrameReader's buffer, so it is valid only inside the on_frame callback; the
// buffer is erased or reallocated afterwards.
struct Frame {
  uint8_t type;
  uint8_t flags;
  uint32_t stream;
  std::string_view payload;
};

// Reads `size` (at most 4) bytes as a big-endian number, e.g. bytes 00 01 02 with size 3 give 258.
uint32_t read_be(std::string_view bytes, size_t offset, size_t size) {
  uint32_t value = 0;
  for (size_t i = 0; i < size; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

// The payload of a DATA or HEADERS frame without padding and priority
// fields; nothing if they do not fit.
std::optional<std::string_view> content(const Frame& frame) {
  std::string_view view = frame.payload;
  // Example: PADDED with a pad-length byte of 3 and a 10-byte payload drops that byte and the last
  // 3 bytes, leaving 6.
  if ((frame.flags & kPadded) != 0) {
    if (view.empty()) return std::nullopt;
    size_t padding = static_cast<unsigned char>(view[0]);
    view.remove_prefix(1);
    if (padding > view.size()) return std::nullopt;
    view.remove_suffix(padding);
  }
  // The PRIORITY fields are a 4-byte stream dependency and a 1-byte weight.
  if (frame.type == kHeaders && (frame.flags & kPriority) != 0) {
    if (view.size() < 5) return std::nullopt;
    view.remove_prefix(5);
  }
  return view;
}

// Cuts one direction of a connection into frames. Stops for good at
// anything that is not HTTP/2.
class FrameReader {
 public:
  explicit FrameReader(bool from_client) : preface_pending_(from_client) {}

  template <class OnFrame>
  void feed(const char* data, size_t size, OnFrame&& on_frame) {
    if (broken_) return;
    buffer_.append(data, size);
    size_t pos = 0;
    if (preface_pending_) {
      // The preface is checked only once it has fully arrived; until then the bytes simply wait in
      // the buffer.
      if (buffer_.size() < kClientPreface.size()) return;
      if (buffer_.compare(0, kClientPreface.size(), kClientPreface) != 0) {
        broken_ = true;
        return;
      }
      preface_pending_ = false;
      pos = kClientPreface.size();
    }
    // Taken after the append, so the view stays valid for the whole loop; buffer_ is not touched
    // until the erase.
    std::string_view bytes = buffer_;
    while (bytes.size() - pos >= kFrameHeaderSize) {
      // The first 3 header bytes are the 24-bit payload length.
      size_t length = read_be(bytes, pos, 3);
      if (length > kLargestFrame) {
        broken_ = true;
        return;
      }
      // An incomplete frame stays buffered and is completed by a later feed.
      if (bytes.size() - pos < kFrameHeaderSize + length) break;
      Frame frame{static_cast<uint8_t>(bytes[pos + 3]),
                  static_cast<uint8_t>(bytes[pos + 4]),
                  read_be(bytes, pos + 5, 4) & 0x7fffffffu,
                  bytes.substr(pos + kFrameHeaderSize, length)};
      on_frame(frame);
      pos += kFrameHeaderSize + length;
    }
    // Only the unconsumed tail (a partial frame, or nothing) is kept.
    buffer_.erase(0, pos);
  }

 private:
  bool preface_pending_;
  bool broken_ = false;
  std::string buffer_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Follows the client's requests on one connection and logs each.
class RequestObserver {
 public:
  RequestObserver(RequestLog& log, const std::atomic<uint32_t>& table_size)
      : log_(log), table_size_(table_size) {
    // Without an inflater every decode yields no headers, so requests are still logged but with
    // "-" values.
    if (nghttp2_hd_inflate_new(&inflater_) != 0) inflater_ = nullptr;
  }
  ~RequestObserver() {
    if (inflater_ != nullptr) nghttp2_hd_inflate_del(inflater_);
  }
  RequestObserver(const RequestObserver&) = delete;
  RequestObserver& operator=(const RequestObserver&) = delete;

  void on_frame(const Frame& frame) {
    switch (frame.type) {
      case kHeaders: {
        auto view = content(frame);
        // A HEADERS frame starts a new block, replacing any block still waiting for its
        // CONTINUATION frames.
        block_.assign(view ? *view : std::string_view());
        block_stream_ = frame.stream;
        // END_STREAM is carried only on HEADERS, so it is remembered until END_HEADERS completes
        // the block.
        block_ends_stream_ = (frame.flags & kEndStream) != 0;
        if ((frame.flags & kEndHeaders) != 0) end_headers();
        break;
      }
      case kContinuation:
        // CONTINUATION frames carry no padding or priority fields, so their raw payload is
        // appended.
        block_.append(frame.payload);
        if ((frame.flags & kEndHeaders) != 0) end_headers();
        break;
      case kData: {
        auto found = streams_.find(frame.stream);
        // DATA on a stream that never opened a request, or was already logged, is dropped.
        if (found == streams_.end()) break;
        if (auto view = content(frame)) found->second.data.append(*view);
        if ((frame.flags & kEndStream) != 0) log_request(found, true);
        break;
      }
      case kRstStream: {
        auto found = streams_.find(frame.stream);
        if (found != streams_.end()) log_request(found, false);
        break;
      }
      default:
        break;
    }
  }

  // The connection is over: log what never ended.
  void on_close() {
    while (!streams_.empty()) log_request(streams_.begin(), false);
  }

 private:
  // headers is empty (nullopt) when the block could not be decoded.
  struct Request {
    std::optional<Headers> headers;
    std::string data;
  };
  using Requests = std::map<uint32_t, Request>;

  void end_headers() {
    // Every block goes through the decoder, trailers too, to keep its
    // dynamic table in step with the client's encoder.
    std::optional<Headers> headers = decode(block_);
    block_.clear();
    // Only a stream id above every earlier one opens a request; a later block on the same stream
    // (trailers) leaves the stored headers alone. Example: blocks on streams 1 and 3 set
    // last_stream_ to 3, and trailers on stream 1 are then not stored.
    if (block_stream_ > last_stream_) {
      last_stream_ = block_stream_;
      streams_[block_stream_].headers = std::move(headers);
    }
    // Trailers with END_STREAM end a request whose DATA frames did not.
    if (block_ends_stream_) {
      auto found = streams_.find(block_stream_);
      if (found != streams_.end()) log_request(found, true);
    }
  }

  std::optional<Headers> decode(std::string_view block) {
    if (inflater_ == nullptr || hpack_broken_) return std::nullopt;
    // Written by the response thread; loaded once per block.
    uint32_t table_size = table_size_.load();
    if (table_size != applied_table_size_) {
      // Raises or lowers the decoder's limit to what the server announced, so table size updates
      // from the client's encoder within that limit are accepted.
      nghttp2_hd_inflate_change_table_size(inflater_, table_size);
      applied_table_size_ = table_size;
    }
    Headers headers;
    auto* in = reinterpret_cast<const uint8_t*>(block.data());
    size_t left = block.size();
    for (;;) {
      nghttp2_nv field;
      int flags = 0;
      // The whole block is passed at once, hence in_final.
      ssize_t used = nghttp2_hd_inflate_hd2(inflater_, &field, &flags, in, left,
                                            /*in_final=*/1);
      if (used < 0) {
        fprintf(stderr, "test_hub: cannot decode request headers: %s\n",
                nghttp2_strerror(static_cast<int>(used)));
        // A failed block leaves the dynamic table out of step with the client's encoder, so
        // decoding stops for the rest of the connection and later requests are logged without
        // headers.
        hpack_broken_ = true;
        return std::nullopt;
      }
      in += used;
      left -= static_cast<size_t>(used);
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
        headers.emplace_back(
            std::string(reinterpret_cast<const char*>(field.name),
                        field.namelen),
            std::string(reinterpret_cast<const char*>(field.value),
                        field.valuelen));
      }
      if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
        // Resets the inflater's per-block state for the next block.
        nghttp2_hd_inflate_end_headers(inflater_);
        return headers;
      }
      // Stops once all input is consumed without a field, so the loop cannot spin.
      if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) {
        return headers;
      }
    }
  }

  // Writes the request's one line and then erases its stream, so each request is logged at most
  // once; `found` is invalid afterwards.
  void log_request(Requests::iterator found, bool ended) {
    const Request& request = found->second;
    const Headers none;
    const Headers& headers = request.headers ? *request.headers : none;
    // Looks up the first header with that name, escaped, or "-" when it is absent.
    auto value = [&](std::string_view name) -> std::string {
      for (const auto& [key, text] : headers) {
        if (key == name) return escape_value(text);
      }
      return "-";
    };
    std::string names;
    // Every name in the order received, duplicates kept, joined by commas.
    for (const auto& header : headers) {
      if (!names.empty()) names += ',';
      names += escape_value(header.first);
    }
    log_.write(
        "call path=" + value(":path") + " http-method=" + value(":method") +
        " scheme=" + value(":scheme") + " authority=" + value(":authority") +
        " content-type=" + value("content-type") + " te=" + value("te") +
        " user-agent=" + (value("user-agent") != "-" ? "yes" : "no") +
        " headers=" + names + " end-stream=" + (ended ? "yes" : "no") +
        " data=" + to_hex(request.data));
    streams_.erase(found);
  }

  RequestLog& log_;
  const std::atomic<uint32_t>& table_size_;
  nghttp2_hd_inflater* inflater_ = nullptr;
  uint32_t applied_table_size_ = kDefaultHeaderTableSize;
  bool hpack_broken_ = false;
  Requests streams_;
  uint32_t last_stream_ = 0;
  std::string block_;
  uint32_t block_stream_ = 0;
  bool block_ends_stream_ = false;
};

// One accepted connection and its socket-pair end towards grpc. The last
// of its two threads to finish closes both and frees it.
struct Link {
  int client;
  int grpc;
  // Counts the copying threads still running; done() decrements it.
  std::atomic<int> running{2};
  // The server's SETTINGS_HEADER_TABLE_SIZE: bounds the client's encoder.
  std::atomic<uint32_t> header_table_size{kDefaultHeaderTableSize};

  void done() {
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(grpc, SHUT_RDWR);
    if (--running == 0) {
      ::close(client);
      ::close(grpc);
      // The second caller frees the Link; nothing may touch it after its own done().
      delete this;
    }
  }
};

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE.
    ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // An error or a zero-byte send gives false, and the caller stops copying.
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

void copy_requests(Link* link, RequestLog* log) {
  {
    RequestObserver observer(*log, link->header_table_size);
    FrameReader reader(/*from_client=*/true);
    char buffer[65536];
    for (;;) {
      ssize_t got = ::read(link->client, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      // Log first: the request's line exists before grpc sees its end.
      reader.feed(buffer, static_cast<size_t>(got),
                  [&](const Frame& frame) { observer.on_frame(frame); });
      // Forwards the same bytes unchanged, after the observer has seen them.
      if (!send_all(link->grpc, buffer, static_cast<size_t>(got))) break;
    }
    // Logs streams still open when the client closed or forwarding failed.
    observer.on_close();
  }
  link->done();
}

void copy_responses(Link* link) {
  // Server output has no preface to check.
  FrameReader reader(/*from_client=*/false);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(link->grpc, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.feed(buffer, static_cast<size_t>(got), [&](const Frame& frame) {
      // Only non-ACK SETTINGS frames matter; an ACK carries no settings.
      if (frame.type != kSettings || (frame.flags & kAck) != 0) return;
      // Each setting is 6 bytes, a 2-byte identifier and a 4-byte value; e.g. 00 01 00 00 10 00
      // sets the table size to 4096. A later entry overrides an earlier one.
      for (size_t at = 0; at + 6 <= frame.payload.size(); at += 6) {
        if (read_be(frame.payload, at, 2) == kSettingsHeaderTableSize) {
          link->header_table_size = read_be(frame.payload, at + 2, 4);
        }
      }
    });
    if (!send_all(link->client, buffer, static_cast<size_t>(got))) break;
  }
  link->done();
}

}  // namespace

int listen_abstract(const std::string& name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The name and its leading NUL must fit in sun_path.
  if (name.size() + 1 > sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // sun_path[0] stays NUL: an abstract name.
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  // The length counts only the bytes used: an abstract name has no terminating NUL, so the length
  // alone marks its end.
  auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    // errno is saved across close so the caller sees the bind or listen error.
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int listen_loopback_tcp(uint16_t& port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose.
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A restarted hub gets its port back while the last one's connections
  // linger in TIME_WAIT; a port that another listener holds stays taken.
  int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

void start_relay(int listener, grpc::Server& server, RequestLog& log) {
  // Stays AF_UNIX if getsockopt fails.
  int domain = AF_UNIX;
  socklen_t domain_size = sizeof domain;
  ::getsockopt(listener, SOL_SOCKET, SO_DOMAIN, &domain, &domain_size);
  std::thread([listener, domain, &server, &log] {
    for (;;) {
      int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // EINTR and ECONNABORTED just retry; other errors are printed, then a 10 ms pause keeps a
        // persistent error from spinning the loop.
        if (errno != EINTR && errno != ECONNABORTED) {
          perror("test_hub: accept");
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        continue;
      }
      if (domain == AF_INET) {
        // The relay passes on grpc's writes as they come, often a small
        // frame at a time: none of them may wait for the client's ACK.
        int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        perror("test_hub: socketpair");
        ::close(client);
        continue;
      }
      // grpc owns pair[1] from here and expects it non-blocking.
      ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
      grpc::AddInsecureChannelFromFd(&server, pair[1]);
      // The Link pairs the client socket with the relay's end of the pair; both copying threads
      // share it.
      auto* link = new Link{client, pair[0]};
      std::thread(copy_requests, link, &log).detach();
      std::thread(copy_responses, link).detach();
    }
  }).detach();
}

}  // namespace vorc::testing::hub
