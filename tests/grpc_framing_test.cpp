// gRPC's rules over HTTP/2, one table per rule: status and :status
// parsing, the HTTP and reset-code mappings, grpc-message decoding,
// content types, message frames cut anywhere, and the response reader's
// decisions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grpc_framing/message_deframer.h"
#include "grpc_framing/response_reader.h"
#include "grpc_framing/status_mapping.h"
#include "vorlin_hub_common/src/utf8.h"

namespace grpc_framing {
namespace {

TEST(GrpcFraming, GrpcStatusIsAPlainDecimalNumber) {
  // Only plain digits are accepted, and leading zeros are allowed, so "007" reads as 7. Signs,
  // spaces, hex, empty text, values above 16 and numbers past 64 bits all give kUnknown, including
  // both 2^64-1 and 2^64.
  const std::pair<const char*, StatusCode> cases[] = {
      {"0", StatusCode::kOk}, {"5", StatusCode::kNotFound},
      {"16", StatusCode::kUnauthenticated}, {"007", StatusCode::kPermissionDenied},
      {"17", StatusCode::kUnknown}, {"", StatusCode::kUnknown},
      {"abc", StatusCode::kUnknown}, {"-1", StatusCode::kUnknown},
      {"+1", StatusCode::kUnknown}, {" 1", StatusCode::kUnknown},
      {"1 ", StatusCode::kUnknown}, {"0x1", StatusCode::kUnknown},
      {"18446744073709551615", StatusCode::kUnknown},
      {"18446744073709551616", StatusCode::kUnknown},
      {"99999999999999999999999999", StatusCode::kUnknown},
  };
  for (const auto& [text, code] : cases)
    EXPECT_EQ(parse_grpc_status(text), code) << '"' << text << '"';
}

TEST(GrpcFraming, HttpStatusIsThreeDigits) {
  EXPECT_EQ(parse_http_status("200"), 200);
  EXPECT_EQ(parse_http_status("404"), 404);
  // The text must be exactly three digits; any other length or a non-digit yields no value.
  for (const char* bad : {"", "20", "2000", "20a", "-20", " 200"})
    EXPECT_FALSE(parse_http_status(bad)) << bad;
}

TEST(GrpcFraming, HttpStatusMapping) {
  // The listed codes map as follows: 400 and 431 give Internal, 401 gives Unauthenticated, 403
  // gives PermissionDenied, 404 gives Unimplemented, and 429 and 502 to 504 give Unavailable.
  // Every other code listed, even 200, gives Unknown. The message always carries the number.
  const std::pair<int, StatusCode> cases[] = {
      {400, StatusCode::kInternal},        {401, StatusCode::kUnauthenticated},
      {403, StatusCode::kPermissionDenied}, {404, StatusCode::kUnimplemented},
      {429, StatusCode::kUnavailable},     {431, StatusCode::kInternal},
      {502, StatusCode::kUnavailable},     {503, StatusCode::kUnavailable},
      {504, StatusCode::kUnavailable},     {500, StatusCode::kUnknown},
      {302, StatusCode::kUnknown},         {200, StatusCode::kUnknown},
  };
  for (const auto& [http, code] : cases) {
    Status s = status_from_http(http);
    EXPECT_EQ(s.code, code) << http;
    EXPECT_EQ(s.message,
              "Received http2 header with status: " + std::to_string(http));
  }
}

TEST(GrpcFraming, ResetCodeMapping) {
  // Every HTTP/2 reset code from 0 to 0xe gives Internal except the four singled out below.
  for (uint32_t code = 0; code <= 0xe; ++code) {
    StatusCode expected = StatusCode::kInternal;
    if (code == 0x7) expected = StatusCode::kUnavailable;
    if (code == 0x8) expected = StatusCode::kCancelled;
    if (code == 0xb) expected = StatusCode::kResourceExhausted;
    if (code == 0xc) expected = StatusCode::kPermissionDenied;
    EXPECT_EQ(status_from_reset(code).code, expected) << code;
  }
}

TEST(GrpcFraming, GrpcMessageIsPercentDecodedIntoValidUtf8) {
  // A '%' not followed by two hex digits is kept as it is. The decoded bytes are then made valid
  // UTF-8, with each invalid piece becoming one U+FFFD (EF BF BD). The surrogate gives three
  // replacements because ED cannot be followed by A0. Raw invalid bytes are replaced too.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"a%20b%25", "a b%"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"bad %", "bad %"},
      {"bad %4", "bad %4"},
      {"bad %zz", "bad %zz"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%C3(", "\xEF\xBF\xBD("},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"raw \xFE\xFF", "raw \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_grpc_message(in), out) << in;
    EXPECT_TRUE(vorlin_hub_common::is_utf8(decode_grpc_message(in)));
  }
}

TEST(GrpcFraming, GrpcContentTypes) {
  // The check accepts "application/grpc" alone or followed by '+' or ';'. It is case-sensitive,
  // and any other following character is refused.
  for (const char* yes : {"application/grpc", "application/grpc+proto",
                          "application/grpc;charset=x"})
    EXPECT_TRUE(is_grpc_content_type(yes)) << yes;
  for (const char* no : {"", "text/html", "application/grpcx",
                         "application/grpc-web", "Application/grpc"})
    EXPECT_FALSE(is_grpc_content_type(no)) << no;
}

TEST(GrpcFraming, DeframerCutsAnyPiecesIntoMessages) {
  // The body holds three framed messages, one of them empty. Piece sizes of 1, 2, 5 and 7 split
  // frame headers and payloads at varying points.
  std::string body;
  const std::vector<std::string> messages = {"ab", "", std::string(300, 'x')};
  for (const auto& m : messages) {
    uint8_t header[kFrameHeaderSize];
    write_frame_header(header, static_cast<uint32_t>(m.size()));
    body.append(reinterpret_cast<char*>(header), kFrameHeaderSize);
    body += m;
  }
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, body.size()}) {
    MessageDeframer d;
    std::vector<std::string> out;
    for (size_t at = 0; at < body.size(); at += piece) {
      const size_t n = std::min(piece, body.size() - at);
      ASSERT_TRUE(d.feed(reinterpret_cast<const uint8_t*>(body.data()) + at, n, out));
    }
    EXPECT_EQ(out, messages) << piece;
    // After the last complete frame, no partial message may remain buffered.
    EXPECT_FALSE(d.mid_message());
  }
}

TEST(GrpcFraming, DeframerRefusesCompressedAndLongFrames) {
  struct Case {
    std::string bytes;
    StatusCode code;
  } cases[] = {
      {std::string("\x01\0\0\0\x01x", 6), StatusCode::kInternal},
      {std::string("\0\0\0\0\x04", 5), StatusCode::kResourceExhausted},
  };
  for (const auto& c : cases) {
    MessageDeframer d(3);
    std::vector<std::string> out;
    EXPECT_FALSE(d.feed(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                        c.bytes.size(), out));
    ASSERT_TRUE(d.failure());
    EXPECT_EQ(d.failure()->code, c.code);
    EXPECT_TRUE(out.empty());
  }
  MessageDeframer at_limit(3);
  std::vector<std::string> out;
  // A length equal to the limit, 3, is accepted.
  const std::string ok("\0\0\0\0\x03xyz", 8);
  EXPECT_TRUE(at_limit.feed(reinterpret_cast<const uint8_t*>(ok.data()), ok.size(), out));
  EXPECT_EQ(out, std::vector<std::string>{"xyz"});
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Feeds header blocks (each ending the stream or not) to a reader.
ResponseReader read_blocks(const std::vector<std::pair<Fields, bool>>& blocks) {
  // Each block's fields go through on_header, and then end_headers marks the block's end and
  // whether it ended the stream.
  ResponseReader r;
  for (const auto& [fields, end] : blocks) {
    for (const auto& [n, v] : fields) r.on_header(n, v);
    r.end_headers(end);
  }
  return r;
}

TEST(GrpcFraming, ResponseReaderDecisions) {
  using State = ResponseReader::State;
  const Fields head = {{":status", "200"}, {"content-type", "application/grpc"}};
  struct Case {
    const char* what;
    std::vector<std::pair<Fields, bool>> blocks;
    State state;
    bool headers_ok;
    // Without a grpc-status, close(0) yields Internal. A block that carries grpc-status and ends
    // the stream is trailers-only, so headers_ok stays false. A 1xx block is skipped. Other
    // failures take their code from the HTTP mapping; for example, a 200 lacking a content type
    // gives Unknown.
    StatusCode code;  // at close(0)
  } cases[] = {
      {"error-free headers", {{head, false}}, State::kOpen, true, StatusCode::kInternal},
      {"headers and trailers", {{head, false}, {{{"grpc-status", "0"}}, true}},
       State::kEnded, true, StatusCode::kOk},
      {"trailers-only", {{{{":status", "200"}, {"grpc-status", "14"}}, true}},
       State::kEnded, false, StatusCode::kUnavailable},
      {"100 Continue first", {{{{":status", "100"}}, false}, {head, false}},
       State::kOpen, true, StatusCode::kInternal},
      {"404 without grpc-status", {{{{":status", "404"}}, false}}, State::kRefused,
       false, StatusCode::kUnimplemented},
      {"no content-type", {{{{":status", "200"}}, false}}, State::kRefused, false,
       StatusCode::kUnknown},
      {"missing :status", {{{{"content-type", "application/grpc"}}, false}},
       State::kRefused, false, StatusCode::kInternal},
      {"ended without grpc-status", {{head, false}, {{{"x", "y"}}, true}},
       State::kEnded, true, StatusCode::kInternal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResponseReader r = read_blocks(c.blocks);
    EXPECT_EQ(r.state(), c.state);
    EXPECT_EQ(r.headers_ok(), c.headers_ok);
    // close is called a second time only to print its text when the check fails.
    EXPECT_EQ(r.close(0).code, c.code) << r.close(0).text();
  }
}

TEST(GrpcFraming, ResponseReaderBoundsAHeaderBlockBySize) {
  // A header block is limited to 200 bytes. The second 100-byte value pushes the block past the
  // limit, which refuses the response, and close(2) then reports ResourceExhausted.
  ResponseReader r(kMaxReceiveMessage, 200);
  EXPECT_TRUE(r.on_header(":status", "200"));
  EXPECT_TRUE(r.on_header("x-a", std::string(100, 'a')));
  EXPECT_FALSE(r.on_header("x-b", std::string(100, 'b')));
  EXPECT_EQ(r.state(), ResponseReader::State::kRefused);
  EXPECT_EQ(r.close(2).code, StatusCode::kResourceExhausted);
  // The bound is per block: trailers start counting afresh.
  ResponseReader ok(kMaxReceiveMessage, 200);
  for (const auto& [n, v] : Fields{{":status", "200"}, {"content-type", "application/grpc"},
                                   {"x-a", std::string(50, 'a')}})
    EXPECT_TRUE(ok.on_header(n, v));
  ok.end_headers(false);
  // Together the two blocks pass 200 bytes but each alone stays under the limit, so a per-block
  // count lets the trailers through.
  EXPECT_TRUE(ok.on_header("grpc-status", "0"));
  EXPECT_TRUE(ok.on_header("x-b", std::string(100, 'b')));
  ok.end_headers(true);
  EXPECT_EQ(ok.close(0).code, StatusCode::kOk);
}

TEST(GrpcFraming, ToValidUtf8ReplacesEachMaximalSubpart) {
  // Each maximal ill-formed subpart becomes one U+FFFD. A truncated E2 82 or F0 9F 98 gives one
  // replacement, while C0 and F5 can never start a sequence, so each of their bytes is replaced
  // separately.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\x80", "\xEF\xBF\xBD"},
      {"a\xE2\x82" "b", "a\xEF\xBF\xBD" "b"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(vorlin_hub_common::to_valid_utf8(in), out);
}

}  // namespace
}  // namespace grpc_framing
