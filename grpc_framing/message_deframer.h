// gRPC message frames on an HTTP/2 body: a flag byte, the message length
// as 4 bytes big-endian, then the message.
//
// The deframer cuts a body that arrives in arbitrary pieces back into
// messages. Each byte is copied once: into the 5-byte frame header, or into
// the message, which then moves on whole. A frame flagged compressed (we
// never announce an encoding) or longer than the limit is refused; after a
// refusal nothing more is read.
//
// Thread-safety: one deframer per call, used by one thread at a time.
#ifndef GRPC_FRAMING_MESSAGE_DEFRAMER_H_
#define GRPC_FRAMING_MESSAGE_DEFRAMER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grpc_framing/status.h"

namespace grpc_framing {

inline constexpr size_t kFrameHeaderSize = 5;
// The largest message a call accepts.
inline constexpr size_t kMaxReceiveMessage = 4194304;

// Writes the header of an uncompressed frame of `length` bytes to out[0..5).
void write_frame_header(uint8_t* out, uint32_t length);

class MessageDeframer {
 public:
  explicit MessageDeframer(size_t max_message = kMaxReceiveMessage)
      : max_message_(max_message) {}

  // Appends each message that `data` completes to `out`. False once a
  // frame was refused (see failure()); the rest of the body is ignored.
  bool feed(const uint8_t* data, size_t len, std::vector<std::string>& out);

  // Why a frame was refused: INTERNAL for a compressed frame,
  // RESOURCE_EXHAUSTED "Error, message length too large: found N bytes, the
  // limit is: M bytes" for a long one.
  const std::optional<Status>& failure() const { return failure_; }
  // Inside a frame: the body ended here, it would be cut short.
  bool mid_message() const { return header_len_ != 0; }

 private:
  bool start_message();

  const size_t max_message_;
  uint8_t header_[kFrameHeaderSize] = {};
  size_t header_len_ = 0;  // 0: between frames
  size_t body_len_ = 0;    // valid once the header is whole
  std::string body_;
  std::optional<Status> failure_;
};

}  // namespace grpc_framing

#endif  // GRPC_FRAMING_MESSAGE_DEFRAMER_H_
