// The response of one gRPC call, read from the events of its HTTP/2
// stream: header blocks, body bytes, the stream's end or reset.
//
// Rules (the gRPC-over-HTTP/2 ones):
//  1. The first final header block decides what the response is. With
//     grpc-status in it and the stream ending, it is trailers-only: the
//     status is known at once. Without grpc-status, a :status other than
//     200 or a content-type that is not gRPC makes it no gRPC response: the
//     call is refused with the HTTP-to-gRPC mapping and its body ignored.
//     Otherwise the headers are error-free and messages may follow.
//     Informational (1xx) blocks are skipped.
//  2. Body bytes are gRPC message frames (MessageDeframer); a refused frame
//     refuses the call.
//  3. A header block larger than its byte bound (names and values plus 32
//     bytes per field, as HTTP/2 counts them) refuses the call; any number
//     of CONTINUATION frames is fine below it.
//  4. When the stream closes: a refusal gives its status; a response that
//     ended gives its trailers' status (none: INTERNAL); one that did not
//     end was reset, and gives the reset-code mapping (NO_ERROR included:
//     a reset is never a clean end).
// A refused call should have its stream reset; that is the caller's part.
// All texts that reach a Status are valid UTF-8.
//
// Thread-safety: one reader per call, used by one thread at a time.
#ifndef GRPC_FRAMING_RESPONSE_READER_H_
#define GRPC_FRAMING_RESPONSE_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grpc_framing/message_deframer.h"
#include "grpc_framing/status.h"

namespace grpc_framing {

// The default bound of one header block, in bytes.
inline constexpr size_t kMaxHeaderBlock = 64 * 1024;

class ResponseReader {
 public:
  enum class State {
    kAwaitingHeaders,  // no final header block yet
    kOpen,             // error-free headers; messages may follow
    kEnded,            // the peer ended the response (END_STREAM)
    kRefused,          // not acceptable: see refusal()
  };

  explicit ResponseReader(size_t max_message = kMaxReceiveMessage,
                          size_t max_header_block = kMaxHeaderBlock)
      : deframer_(max_message), max_header_block_(max_header_block) {}

  // One field of the header block being received. False when this field
  // refused the call (the block outgrew its bound).
  bool on_header(std::string_view name, std::string_view value);
  // The header block is complete; `end_stream`: it ended the response.
  void end_headers(bool end_stream);
  // Body bytes; each message they complete is appended to `out`.
  void on_data(const uint8_t* data, size_t len, std::vector<std::string>& out);
  // A DATA frame ended the response.
  void end_data();

  State state() const { return state_; }
  // Error-free response headers arrived that did not end the response.
  bool headers_ok() const { return headers_ok_; }
  const std::optional<Status>& refusal() const { return refusal_; }

  // The status the call ends with once its stream closed with
  // `http2_error_code` (0 for a normal close).
  Status close(uint32_t http2_error_code) const;

 private:
  void refuse(Status status);
  void add_metadata(std::string_view name, std::string_view value);

  MessageDeframer deframer_;
  const size_t max_header_block_;
  State state_ = State::kAwaitingHeaders;
  bool headers_ok_ = false;
  size_t block_bytes_ = 0;
  std::optional<int> http_status_;  // of the block being received
  bool grpc_content_type_ = false;
  std::string content_type_;
  std::optional<StatusCode> grpc_status_;
  std::string grpc_message_;
  std::string metadata_;
  std::optional<Status> refusal_;
};

}  // namespace grpc_framing

#endif  // GRPC_FRAMING_RESPONSE_READER_H_
