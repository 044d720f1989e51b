// The byte stream under an HTTP/2 connection: the hub's socket or pipe in
// the library, a stream in memory in tests and fuzz targets.
//
// Contract: every member but write_some is called on the runtime thread;
// write_some may also be called on another thread, at the same time as
// async_read_some or while a read is in flight, never at the same time as
// the other members. At most one read and one write (write_some or
// async_write) are in flight at a time.
// Completions run later on the runtime thread, never inside the call that
// started them; the handler passed along is kept alive until then. After
// close(), pending operations complete with an error (or not at all) and
// nothing more is started.
#ifndef VORLIN_HUB_CLIENT_CLIENT_BYTE_STREAM_H_
#define VORLIN_HUB_CLIENT_CLIENT_BYTE_STREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

namespace vorlin_hub_client {

class ByteStream {
 public:
  // Receives the completions of the stream's operations.
  class Handler {
   public:
    virtual ~Handler() = default;
    // A read ended: `n` bytes arrived, or `ec` says why none will
    // (asio::error::eof when the peer closed).
    virtual void on_read(const std::error_code& ec, size_t n) = 0;
    // An async_write ended: all bytes written, or `ec`.
    virtual void on_written(const std::error_code& ec) = 0;
  };

  virtual ~ByteStream() = default;

  // Reads at most `size` bytes into `data`, which stays valid until the
  // completion.
  virtual void async_read_some(uint8_t* data, size_t size,
                               std::shared_ptr<Handler> handler) = 0;
  // Writes what the stream takes without waiting; the count written, or
  // 0 with asio::error::would_block when it takes nothing now.
  virtual size_t write_some(const uint8_t* data, size_t size,
                            std::error_code& ec) = 0;
  // Writes all `size` bytes of `data`, which stays valid until the
  // completion.
  virtual void async_write(const uint8_t* data, size_t size,
                           std::shared_ptr<Handler> handler) = 0;
  virtual void close() = 0;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_BYTE_STREAM_H_
