/*
 * Implements the deframer as a two-phase copy: feed fills the 5-byte header buffer, then appends
 * to the message body until the announced length is reached, hands the body out, and returns to
 * "between frames". start_message parses a whole header and either sets the body length or records
 * a refusal, after which every later feed returns false at once.
 */
#include "grpc_framing/message_deframer.h"

#include <algorithm>
#include <cstring>

namespace grpc_framing {

void write_frame_header(uint8_t* out, uint32_t length) {
  out[0] = 0;
  out[1] = static_cast<uint8_t>(length >> 24);
  out[2] = static_cast<uint8_t>(length >> 16);
  out[3] = static_cast<uint8_t>(length >> 8);
  out[4] = static_cast<uint8_t>(length);
}

bool MessageDeframer::feed(const uint8_t* data, size_t len,
                           std::vector<std::string>& out) {
  if (failure_) return false;
  const uint8_t* const end = data + len;
  // A zero-length message is pushed as soon as its header is whole, even when no byte follows it.
  while (data != end) {
    if (header_len_ < kFrameHeaderSize) {
      const size_t n =
          std::min<size_t>(kFrameHeaderSize - header_len_, end - data);
      std::memcpy(header_ + header_len_, data, n);
      header_len_ += n;
      data += n;
      // The header was cut between pieces; the next feed resumes it at header_len_.
      if (header_len_ < kFrameHeaderSize) break;
      if (!start_message()) return false;
    }
    // The header is whole here, so body_len_ is valid. Example: a 7-byte message fed as 3 then 9
    // bytes copies 3 header bytes and stops; the next call copies 2 header bytes, then 7 body
    // bytes.
    const size_t n = std::min<size_t>(body_len_ - body_.size(), end - data);
    body_.append(reinterpret_cast<const char*>(data), n);
    data += n;
    if (body_.size() == body_len_) {
      out.push_back(std::move(body_));
      body_.clear();
      // Back to between frames, so the next byte starts a new header.
      header_len_ = 0;
    }
  }
  return true;
}

bool MessageDeframer::start_message() {
  // Big-endian: header bytes 00 00 01 00 after the flag give 256.
  const uint32_t length = uint32_t{header_[1]} << 24 |
                          uint32_t{header_[2]} << 16 |
                          uint32_t{header_[3]} << 8 | header_[4];
  if (header_[0] != 0) {
    failure_ = Status(StatusCode::kInternal,
                      "protocol error: a compressed message arrived, but no "
                      "encoding was negotiated");
  } else if (length > max_message_) {
    failure_ = Status(StatusCode::kResourceExhausted,
                      "Error, message length too large: found " +
                          std::to_string(length) + " bytes, the limit is: " +
                          std::to_string(max_message_) + " bytes");
  }
  if (failure_) {
    // After a refusal mid_message() reports false.
    header_len_ = 0;
    return false;
  }
  body_len_ = length;
  // The length is within max_message_ here, so this reservation is bounded.
  body_.reserve(length);
  return true;
}

}  // namespace grpc_framing
