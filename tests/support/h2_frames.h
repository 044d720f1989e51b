// Test support: HTTP/2 frames as a hub would send them, byte by byte, so
// that tests and fuzz targets can script any framing (header blocks over
// CONTINUATION frames, resets, GOAWAY) without an HTTP/2 library.
#ifndef VORC_TESTS_SUPPORT_H2_FRAMES_H_
#define VORC_TESTS_SUPPORT_H2_FRAMES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorc::testing::h2 {

enum FrameType : uint8_t {
  kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4,
  kPing = 0x6, kGoaway = 0x7, kWindowUpdate = 0x8, kContinuation = 0x9,
};
enum Flag : uint8_t { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4 };

inline std::string frame(uint8_t type, uint8_t flags, uint32_t stream,
                         const std::string& payload) {
  const auto n = static_cast<uint32_t>(payload.size());
  std::string f{static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n), static_cast<char>(type),
                static_cast<char>(flags), static_cast<char>(stream >> 24),
                static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
                static_cast<char>(stream)};
  return f + payload;
}

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
          static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string settings() { return frame(kSettings, 0, 0, ""); }

// HPACK integer with a 7-bit prefix (string lengths, no Huffman).
inline std::string hpack_length(size_t n) {
  std::string out;
  if (n < 127) return std::string(1, static_cast<char>(n));
  out.push_back(static_cast<char>(127));
  n -= 127;
  while (n >= 128) {
    out.push_back(static_cast<char>(n % 128 + 128));
    n /= 128;
  }
  out.push_back(static_cast<char>(n));
  return out;
}

// A field as a literal without indexing, with a new name.
inline std::string field(const std::string& name, const std::string& value) {
  return std::string(1, '\0') + hpack_length(name.size()) + name +
         hpack_length(value.size()) + value;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::string block(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) out += field(name, value);
  return out;
}

// A header block as one HEADERS frame, or cut into pieces of `piece`
// bytes: HEADERS, then CONTINUATION frames.
inline std::string headers(uint32_t stream, const Fields& fields,
                           bool end_stream, size_t piece = 0) {
  const std::string b = block(fields);
  const uint8_t end = end_stream ? kEndStream : 0;
  if (piece == 0 || b.size() <= piece)
    return frame(kHeaders, end | kEndHeaders, stream, b);
  std::string out = frame(kHeaders, end, stream, b.substr(0, piece));
  for (size_t at = piece; at < b.size(); at += piece) {
    const bool last = at + piece >= b.size();
    out += frame(kContinuation, last ? kEndHeaders : 0, stream,
                 b.substr(at, piece));
  }
  return out;
}

inline Fields grpc_head() {
  return {{":status", "200"}, {"content-type", "application/grpc"}};
}

inline Fields grpc_trailers(const std::string& status,
                            const std::string& message = "") {
  Fields f{{"grpc-status", status}};
  if (!message.empty()) f.emplace_back("grpc-message", message);
  return f;
}

// One gRPC message frame: flag 0, length, the message.
inline std::string grpc_frame(const std::string& message) {
  return std::string(1, '\0') + be32(static_cast<uint32_t>(message.size())) +
         message;
}

inline std::string data(uint32_t stream, const std::string& payload,
                        bool end_stream = false) {
  return frame(kData, end_stream ? kEndStream : 0, stream, payload);
}

inline std::string rst_stream(uint32_t stream, uint32_t code) {
  return frame(kRstStream, 0, stream, be32(code));
}

inline std::string goaway(uint32_t last_stream, uint32_t code,
                          const std::string& debug = "") {
  return frame(kGoaway, 0, 0, be32(last_stream) + be32(code) + debug);
}

// A whole OK reply: headers, `message` framed, trailers with status 0.
inline std::string ok_reply(uint32_t stream, const std::string& message) {
  return headers(stream, grpc_head(), false) +
         data(stream, grpc_frame(message)) +
         headers(stream, grpc_trailers("0"), true);
}

}  // namespace vorc::testing::h2

#endif  // VORC_TESTS_SUPPORT_H2_FRAMES_H_
