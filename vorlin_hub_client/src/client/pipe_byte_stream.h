// The hub's connected socket (Linux) or pipe handle (Windows) as the byte
// stream of an HTTP/2 connection. Overlapped pipe handles have no
// non-blocking write: write_some takes nothing there, and every write goes
// through async_write.
//
// Thread-safety: as ByteStream.
#ifndef VORLIN_HUB_CLIENT_CLIENT_PIPE_BYTE_STREAM_H_
#define VORLIN_HUB_CLIENT_CLIENT_PIPE_BYTE_STREAM_H_

#include "vorlin_hub_client/src/client/byte_stream.h"
#include "vorlin_hub_client/src/client/pipe_connector.h"

namespace vorlin_hub_client {

class PipeByteStream final : public ByteStream {
 public:
  explicit PipeByteStream(PipeStream pipe);

  void async_read_some(uint8_t* data, size_t size,
                       std::shared_ptr<Handler> handler) override;
  size_t write_some(const uint8_t* data, size_t size,
                    std::error_code& ec) override;
  void async_write(const uint8_t* data, size_t size,
                   std::shared_ptr<Handler> handler) override;
  void close() override;

 private:
  PipeStream pipe_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_PIPE_BYTE_STREAM_H_
