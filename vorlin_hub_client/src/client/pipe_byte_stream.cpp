/*
 * Adapts the connector's pipe to the ByteStream interface. Reads and whole writes run through
 * asio's async operations, and each completion lambda keeps the handler alive until it reports.
 * write_some tries an immediate write on Linux; on Windows it reports would_block, so callers fall
 * back to async_write.
 */
#include "vorlin_hub_client/src/client/pipe_byte_stream.h"

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/write.hpp>

namespace vorlin_hub_client {

PipeByteStream::PipeByteStream(PipeStream pipe) : pipe_(std::move(pipe)) {
#if !defined(_WIN32)
  std::error_code ignored;
  // Non-blocking mode lets write_some return would_block instead of stalling the thread that calls
  // it; a failure to set it is ignored.
  pipe_.non_blocking(true, ignored);
#endif
}

void PipeByteStream::async_read_some(uint8_t* data, size_t size,
                                     std::shared_ptr<Handler> handler) {
  pipe_.async_read_some(
      asio::buffer(data, size),
      [handler = std::move(handler)](const std::error_code& ec, size_t n) {
        handler->on_read(ec, n);
      });
}

size_t PipeByteStream::write_some(const uint8_t* data, size_t size,
                                  std::error_code& ec) {
#if defined(_WIN32)
  (void)data;
  (void)size;
  ec = asio::error::would_block;
  return 0;
#else
  return pipe_.write_some(asio::buffer(data, size), ec);
#endif
}

void PipeByteStream::async_write(const uint8_t* data, size_t size,
                                 std::shared_ptr<Handler> handler) {
  asio::async_write(
      pipe_, asio::buffer(data, size),
      [handler = std::move(handler)](const std::error_code& ec, size_t) {
        handler->on_written(ec);
      });
}

void PipeByteStream::close() {
  std::error_code ignored;
  pipe_.close(ignored);
}

}  // namespace vorlin_hub_client
