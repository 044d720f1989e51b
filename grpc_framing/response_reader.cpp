/*
 * Implements the reader as a state machine driven by header fields, header-block ends, body bytes
 * and a DATA end; close() turns what was gathered into the call's Status. :status and content-type
 * count only in the first final block, grpc-status and grpc-message in any block, and other
 * ordinary fields become one metadata text. end_headers moves kAwaitingHeaders to kOpen, kEnded or
 * kRefused; on_data feeds the deframer only while kOpen.
 */
#include "grpc_framing/response_reader.h"

#include "grpc_framing/status_mapping.h"
#include "vorlin_hub_common/src/utf8.h"

namespace grpc_framing {
namespace {

// What HTTP/2 counts for one header field besides its bytes.
constexpr size_t kFieldOverhead = 32;

// True only for a present :status from 100 to 199.
bool is_informational(const std::optional<int>& http_status) {
  return http_status && *http_status >= 100 && *http_status < 200;
}

}  // namespace

bool ResponseReader::on_header(std::string_view name, std::string_view value) {
  // After a refusal or an end, fields are neither read nor counted, and true says this field
  // refused nothing.
  if (state_ == State::kRefused || state_ == State::kEnded) return true;
  // Example: "grpc-status" with value "0" counts 11 + 1 + 32 = 44 bytes.
  block_bytes_ += name.size() + value.size() + kFieldOverhead;
  if (block_bytes_ > max_header_block_) {
    refuse(Status(StatusCode::kResourceExhausted,
                  "protocol error: a header block larger than " +
                      std::to_string(max_header_block_) + " bytes arrived"));
    return false;
  }
  const bool first_block = state_ == State::kAwaitingHeaders;
  if (name == ":status") {
    if (first_block) http_status_ = parse_http_status(value);
  } else if (name == "content-type") {
    if (first_block) {
      grpc_content_type_ = is_grpc_content_type(value);
      // Kept only for the text of a refusal.
      if (grpc_content_type_)
        content_type_.clear();
      else
        content_type_ = vorlin_hub_common::to_valid_utf8(value);
    }
  } else if (name == "grpc-status") {
    // Taken from any block, so trailers set it; a later field overwrites an earlier one.
    grpc_status_ = parse_grpc_status(value);
  } else if (name == "grpc-message") {
    grpc_message_ = decode_grpc_message(value);
  } else if (name != "grpc-encoding" && name != "grpc-accept-encoding" &&
             !name.empty() && name[0] != ':') {
    // Pseudo-headers, empty names and the two encoding fields are kept out of metadata.
    add_metadata(name, value);
  }
  return true;
}

void ResponseReader::add_metadata(std::string_view name,
                                  std::string_view value) {
  // Metadata reads "a: 1, b: 2".
  if (!metadata_.empty()) metadata_ += ", ";
  metadata_ += vorlin_hub_common::to_valid_utf8(name);
  metadata_ += ": ";
  metadata_ += vorlin_hub_common::to_valid_utf8(value);
}

void ResponseReader::end_headers(bool end_stream) {
  // Reset on every block end, even a refused one, so each block starts its own count.
  block_bytes_ = 0;
  if (state_ == State::kRefused || state_ == State::kEnded) return;
  if (state_ == State::kAwaitingHeaders) {
    // A 1xx that does not end the stream is forgotten, so the next block is judged as the first
    // final one.
    if (is_informational(http_status_) && !end_stream) {
      http_status_.reset();
      return;
    }
    // With grpc-status present, neither :status nor content-type is checked.
    if (!grpc_status_) {
      if (http_status_ != 200) {
        // A missing or malformed :status is no HTTP status to map.
        refuse(http_status_ ? status_from_http(*http_status_)
                            : Status(StatusCode::kInternal,
                                     "protocol error: a response without a "
                                     "valid :status arrived"));
        return;
      }
      if (!grpc_content_type_) {
        refuse(Status(StatusCode::kUnknown,
                      "Received http2 header with status: 200 and "
                      "content-type \"" + content_type_ +
                          "\", which is not gRPC"));
        return;
      }
    }
    // A trailers-only block falls through and ends the response below.
    if (!end_stream) {
      state_ = State::kOpen;
      headers_ok_ = true;
      return;
    }
  }
  // In kOpen, a block that ends the stream is the trailers.
  if (end_stream) state_ = State::kEnded;
}

void ResponseReader::on_data(const uint8_t* data, size_t len,
                             std::vector<std::string>& out) {
  if (state_ != State::kOpen) return;  // a refused or foreign body: ignored
  // A refused frame refuses the whole call; the deframer ignores the rest.
  if (!deframer_.feed(data, len, out)) refuse(*deframer_.failure());
}

void ResponseReader::end_data() {
  // Only an open response ends by DATA; otherwise the state stays, and close() maps it as a reset.
  if (state_ == State::kOpen) state_ = State::kEnded;
}

void ResponseReader::refuse(Status status) {
  state_ = State::kRefused;
  refusal_ = std::move(status);
}

Status ResponseReader::close(uint32_t http2_error_code) const {
  Status s;
  if (refusal_) {
    s = *refusal_;
  } else if (state_ != State::kEnded) {
    s = status_from_reset(http2_error_code);
  } else if (grpc_status_) {
    s = Status(*grpc_status_, grpc_message_);
    // An OK status with half a message buffered becomes INTERNAL; a non-OK status is kept.
    if (s.code == StatusCode::kOk && deframer_.mid_message())
      s = Status(StatusCode::kInternal,
                 "protocol error: the response ended inside a message");
  } else {
    s = Status(StatusCode::kInternal,
               "protocol error: the response ended without grpc-status");
  }
  // Metadata goes with every outcome, refusals included.
  s.metadata = metadata_;
  return s;
}

}  // namespace grpc_framing
