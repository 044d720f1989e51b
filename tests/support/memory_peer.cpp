#include "tests/support/memory_peer.h"

#include <asio/error.hpp>
#include <algorithm>
#include <cstring>

#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc::testing {

using vorlin_hub_client::ByteStream;
using vorlin_hub_client::Runtime;

namespace {
// parse skips this many bytes unchecked, so it relies on the client having written its preface
// first.
constexpr size_t kPrefaceSize = 24;  // "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
}

struct MemoryPeer::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::string to_client;
  bool ended = false;
  std::string from_client;
  bool closed = false;
  Writes writes = Writes::kAll;
  // A read waiting for bytes.
  uint8_t* read_data = nullptr;
  size_t read_size = 0;
  // Only one read can wait: a new async_read_some overwrites the stored buffer and handler.
  std::shared_ptr<ByteStream::Handler> reader;

  // Completes the waiting read if it can. REQUIRES: mutex held.
  void serve_read_locked() {
    if (!reader) return;
    std::error_code ec;
    size_t n = 0;
    // Closed is checked first, so after close() a read is aborted even if hub bytes are still
    // buffered.
    if (closed) {
      ec = asio::error::operation_aborted;
    } else if (!to_client.empty()) {
      n = std::min(read_size, to_client.size());
      std::memcpy(read_data, to_client.data(), n);
      to_client.erase(0, n);
    } else if (ended) {
      ec = asio::error::eof;
    } else {
      return;
    }
    // The handler is cleared before it is posted, so the completion can store a new read. It then
    // runs later on the runtime thread, outside this lock.
    auto handler = std::move(reader);
    reader.reset();
    Runtime::get().post([handler, ec, n] { handler->on_read(ec, n); });
  }
};

class MemoryPeer::Stream final : public ByteStream {
 public:
  explicit Stream(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  ~Stream() override { close(); }

  void async_read_some(uint8_t* data, size_t size,
                       std::shared_ptr<Handler> handler) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->read_data = data;
    shared_->read_size = size;
    shared_->reader = std::move(handler);
    shared_->serve_read_locked();
  }
  size_t write_some(const uint8_t* data, size_t size,
                    std::error_code& ec) override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    switch (shared_->writes) {
      case Writes::kAll: break;
      // Size 10 takes 5; size 1 gives 0, raised to 1, so a partial write always takes at least a
      // byte.
      case Writes::kPart: size = std::max<size_t>(1, size / 2); break;
      case Writes::kNone: ec = asio::error::would_block; return 0;
      case Writes::kFail: ec = asio::error::broken_pipe; return 0;
    }
    return write_locked(data, size, ec);
  }
  void async_write(const uint8_t* data, size_t size,
                   std::shared_ptr<Handler> handler) override {
    std::error_code ec;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      // Only kFail affects async_write; kPart and kNone still take everything.
      if (shared_->writes == Writes::kFail)
        ec = asio::error::broken_pipe;
      else
        write_locked(data, size, ec);
    }
    // The completion is posted even on failure, carrying the error.
    Runtime::get().post([handler, ec] { handler->on_written(ec); });
  }
  void close() override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // Repeated closes, including the one from the destructor, do nothing.
    if (shared_->closed) return;
    shared_->closed = true;
    shared_->serve_read_locked();
    shared_->changed.notify_all();
  }

 private:
  size_t write_locked(const uint8_t* data, size_t size, std::error_code& ec) {
    if (shared_->closed) {
      ec = asio::error::broken_pipe;
      return 0;
    }
    shared_->from_client.append(reinterpret_cast<const char*>(data), size);
    shared_->changed.notify_all();
    return size;
  }

  std::shared_ptr<Shared> shared_;
};

void MemoryPeer::set_writes(Writes writes) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->writes = writes;
}

MemoryPeer::MemoryPeer() : shared_(std::make_shared<Shared>()) {}
MemoryPeer::~MemoryPeer() = default;

std::unique_ptr<ByteStream> MemoryPeer::client_end() {
  return std::make_unique<Stream>(shared_);
}

void MemoryPeer::send(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->to_client += bytes;
  shared_->serve_read_locked();
}

void MemoryPeer::end() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->ended = true;
  shared_->serve_read_locked();
}

namespace {

std::vector<SentFrame> parse(const std::string& bytes) {
  std::vector<SentFrame> out;
  size_t at = kPrefaceSize;
  while (at + 9 <= bytes.size()) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[at + i]); };
    // 24-bit big-endian length; bytes 00 01 02 give 258.
    const size_t len = size_t{b(0)} << 16 | size_t{b(1)} << 8 | b(2);
    // A partly written trailing frame ends parsing and is left out.
    if (at + 9 + len > bytes.size()) break;
    out.push_back(SentFrame{b(3), b(4),
                            (uint32_t{b(5)} << 24 | uint32_t{b(6)} << 16 |
                             uint32_t{b(7)} << 8 | b(8)) & 0x7FFFFFFFu,
                            bytes.substr(at + 9, len)});
    at += 9 + len;
  }
  return out;
}

size_t count_of(const std::vector<SentFrame>& frames, uint8_t type) {
  return static_cast<size_t>(std::count_if(
      frames.begin(), frames.end(),
      [type](const SentFrame& f) { return f.type == type; }));
}

}  // namespace

std::vector<SentFrame> MemoryPeer::frames() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return parse(shared_->from_client);
}

bool MemoryPeer::wait_for(uint8_t type, size_t count,
                          std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, timeout, [&] {
    // Each wake-up re-parses the whole buffer. write_locked and close notify, so a close also
    // triggers a re-check.
    return count_of(parse(shared_->from_client), type) >= count;
  });
}

bool MemoryPeer::closed() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->closed;
}

}  // namespace vorc::testing
