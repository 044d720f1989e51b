// A hub that misbehaves at the HTTP/2 and gRPC level, scripted byte by
// byte over a connection in memory: every call ends with the status the
// gRPC rules give, texts are valid UTF-8, and a fault of one stream ends
// only that stream.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/client/run_task.h"
#include "tests/support/h2_frames.h"
#include "tests/support/memory_peer.h"
#include "vorlin_hub_client/src/client/grpc_call.h"
#include "vorlin_hub_client/src/client/http2_connection.h"
#include "vorlin_hub_common/src/utf8.h"

namespace vorlin_hub_client {
namespace {

namespace h2 = vorc::testing::h2;
using vorc::testing::MemoryPeer;
using vorc::testing::run_task;

const std::string kRequest("\0\0\0\0\0", 5);  // an empty message, framed

// A connection in memory whose hub has sent its SETTINGS.
struct Exchange {
  MemoryPeer peer;
  std::shared_ptr<Http2Connection> connection;
  size_t calls = 0;

  // The hub's SETTINGS is queued as soon as the connection starts, so calls made on this exchange
  // find the handshake done.
  Exchange() {
    connection = Http2Connection::start(peer.client_end());
    peer.send(h2::settings());
  }
  ~Exchange() {
    connection->close();
    peer.end();
  }

  // Starts a call and waits until its request is out; yields its stream id.
  template <typename T>
  uint32_t start(std::future<T>& out, std::function<Task<T>()> make) {
    // run_task blocks until its task ends, so the call runs on its own thread while this thread
    // scripts the hub.
    out = std::async(std::launch::async, [make] { return run_task(make()); });
    // Waiting for the calls-th HEADERS frame makes sure the request is out before any reply is
    // sent.
    EXPECT_TRUE(peer.wait_for(h2::kHeaders, ++calls));
    // Client streams take odd ids in order, so the n-th call made through start gets 2n − 1: 1, 3,
    // 5. Tests that open a stream outside start set calls by hand to keep this count in step.
    return static_cast<uint32_t>(2 * calls - 1);
  }
  uint32_t unary(std::future<StatusOr<std::string>>& out) {
    // The shared_ptr is captured by value, so the task on the other thread holds the connection
    // for as long as it runs.
    auto c = connection;
    return start<StatusOr<std::string>>(out, [c] {
      return unary_call(c, method_path("GetShotDelay"), kRequest);
    });
  }
};

// A stream read to its end: whether it opened, its messages, its status.
struct StreamRead {
  bool opened = false;
  std::vector<std::string> messages;
  Status status;
};

// If opening fails, the open's Status is kept and opened stays false. A stream that then ends with
// no item reports kOk. after_open, when given, runs once between the open and the first read.
Task<StreamRead> read_stream(std::shared_ptr<Http2Connection> c,
                             std::function<void()> after_open) {
  StreamRead out;
  auto opening = open_stream(c, method_path("SubscribeEvents"), kRequest);
  auto opened = co_await opening;
  if (auto* status = std::get_if<Status>(&opened)) {
    out.status = *status;
    co_return out;
  }
  out.opened = true;
  if (after_open) after_open();
  auto stream = std::get<0>(std::move(opened));
  for (;;) {
    auto reading = stream->next();
    auto item = co_await reading;
    if (!item) {
      out.status = Status(StatusCode::kOk, "");
      break;
    }
    if (auto* status = std::get_if<Status>(&*item)) {
      out.status = *status;
      break;
    }
    out.messages.push_back(std::get<std::string>(*item));
  }
  co_return out;
}

void expect_valid_text(const Status& s) {
  // text() is checked, not only message, so whatever it adds to the message must be valid UTF-8
  // too.
  EXPECT_TRUE(vorlin_hub_common::is_utf8(s.text())) << s.text();
}

// After a stream-level fault the connection still serves a call.
void expect_connection_serves(Exchange& x) {
  // The next unary call takes the next odd stream id. An exact match of its reply shows the
  // connection still parses and routes frames after the earlier fault.
  std::future<StatusOr<std::string>> next;
  const uint32_t id = x.unary(next);
  x.peer.send(h2::ok_reply(id, "\x08\x07"));
  auto result = next.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(result))
      << std::get<Status>(result).text();
  EXPECT_EQ(std::get<std::string>(result), "\x08\x07");
}

// The client reset `stream` (it may still be on its way out).
bool client_reset(Exchange& x, uint32_t stream) {
  // Waits for one, two, three… RST_STREAM frames and scans every frame seen after each. It returns
  // false only once wait_for reports no further reset, so a reset still on its way out is found.
  for (size_t count = 1; x.peer.wait_for(h2::kRstStream, count); ++count) {
    for (const auto& f : x.peer.frames())
      if (f.type == h2::kRstStream && f.stream == stream) return true;
  }
  return false;
}

// grpc-message travels percent-encoded; these escapes decode to byte sequences that are not valid
// UTF-8.
const std::string kBadUtf8Message = "%FF%FEbad %C3";
// Each of the three invalid sequences becomes U+FFFD (bytes EF BF BD), while "bad " is kept as it
// was.
const std::string kRepaired = "\xEF\xBF\xBD\xEF\xBF\xBD" "bad \xEF\xBF\xBD";

struct Case {
  const char* what;
  std::function<std::string(uint32_t stream)> reply;
  // For kOk the call must succeed, and message is compared with the reply's payload instead of a
  // status text.
  StatusCode code;
  std::string message;  // exact; "*" checks only the code
  bool client_resets = false;  // the stream must be reset by the client
};

// Makes a value of n bytes of 'm', used to push header blocks past their limits.
std::string big(size_t n) { return std::string(n, 'm'); }

const std::vector<Case>& unary_cases() {
  using F = h2::Fields;
  // Built once and shared. Each reply is a function of the stream id because the id depends on how
  // many calls came first; on a fresh exchange it is 1.
  static const std::vector<Case> cases = {
      // Header blocks in any framing.
      {"head and trailers in 1-byte CONTINUATION frames",
       [](uint32_t s) {
         // The block of head and trailers is split into one-byte fragments, so the client must
         // join them all before decoding.
         return h2::headers(s, h2::grpc_head(), false, 1) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, h2::grpc_trailers("0"), true, 1);
       },
       StatusCode::kOk, "\x08\x05"},
      {"40 KiB of metadata over 40 CONTINUATION frames",
       [](uint32_t s) {
         // The 40 000-byte value, cut into 1000-byte fragments, spans the 40 frames the name
         // counts, yet stays under 64 KiB, so the call succeeds.
         F head = h2::grpc_head();
         head.emplace_back("x-big", big(40000));
         return h2::headers(s, head, false, 1000) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, h2::grpc_trailers("0"), true);
       },
       StatusCode::kOk, "\x08\x05"},
      {"a header block over 64 KiB",
       [](uint32_t s) {
         // Three values of 30 000 bytes make 90 000, past 65 536. No trailers follow, so the
         // client must end the call and reset the stream itself.
         F head = h2::grpc_head();
         for (int i = 0; i < 3; ++i)
           head.emplace_back("x-big-" + std::to_string(i), big(30000));
         return h2::headers(s, head, false, 4000);
       },
       StatusCode::kResourceExhausted, "*", true},
      {"trailers over 64 KiB",
       [](uint32_t s) {
         // The same overflow in trailers that already carry END_STREAM: the call fails with
         // kResourceExhausted, but no reset is required.
         F trailers = h2::grpc_trailers("0");
         for (int i = 0; i < 3; ++i)
           trailers.emplace_back("x-big-" + std::to_string(i), big(30000));
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, trailers, true, 16384);
       },
       StatusCode::kResourceExhausted, "*"},
      // grpc-status in every form.
      {"grpc-status 5", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, h2::grpc_trailers("5", "gone"), true);
       }, StatusCode::kNotFound, "gone"},
      {"grpc-status 007, trailers-only", [](uint32_t s) {
         F f = h2::grpc_head();
         // "007" is read as 7, kPermissionDenied, so leading zeros are accepted; trailers-only
         // means the status rides in the one header block.
         f.emplace_back("grpc-status", "007");
         return h2::headers(s, f, true);
       }, StatusCode::kPermissionDenied, ""},
      {"grpc-status abc", [](uint32_t s) {
         // Values that are not a number from 0 to 16 give kUnknown: abc here, and in the next
         // cases empty, -1, 17 and 2^64. Any grpc-message is still kept.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, h2::grpc_trailers("abc", "x"), true);
       }, StatusCode::kUnknown, "x"},
      {"grpc-status empty", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, h2::grpc_trailers("", "x"), true);
       }, StatusCode::kUnknown, "x"},
      {"grpc-status -1", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, h2::grpc_trailers("-1"), true);
       }, StatusCode::kUnknown, ""},
      {"grpc-status 17", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, h2::grpc_trailers("17"), true);
       }, StatusCode::kUnknown, ""},
      {"grpc-status above 64 bits", [](uint32_t s) {
         // 18446744073709551616 is one past the largest 64-bit unsigned value, so parsing it must
         // not wrap around to 0 and pass as OK.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, h2::grpc_trailers("18446744073709551616"), true);
       }, StatusCode::kUnknown, ""},
      {"grpc-status with a space (HTTP/2 refuses the field)", [](uint32_t s) {
         // HTTP/2 forbids field values with leading or trailing whitespace, so these trailers are
         // malformed. The call fails with kInternal and a reset, not with status 0.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, h2::grpc_trailers("0 "), true);
       }, StatusCode::kInternal, "*", true},
      {"no grpc-status in the trailers", [](uint32_t s) {
         // A message arrived and the stream ended, but without grpc-status the call still cannot
         // succeed.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05")) +
                h2::headers(s, {{"x-other", "1"}}, true);
       }, StatusCode::kInternal,
       "protocol error: the response ended without grpc-status"},
      {"grpc-message that is not UTF-8", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, h2::grpc_trailers("3", kBadUtf8Message), true);
       }, StatusCode::kInvalidArgument, kRepaired},
      {"metadata value that is not UTF-8", [](uint32_t s) {
         F trailers = h2::grpc_trailers("3", "m");
         // Invalid bytes in another metadata field leave the code and the message as sent; the
         // next test checks how the field itself is rendered.
         trailers.emplace_back("x-raw", "\xFF\xC3(");
         return h2::headers(s, h2::grpc_head(), false) +
                h2::headers(s, trailers, true);
       }, StatusCode::kInvalidArgument, "m"},
      // HTTP errors, with bodies that are not gRPC.
      {"404 with an HTML body", [](uint32_t s) {
         // The HTTP status maps to a gRPC code (404 gives kUnimplemented) and the text names it.
         // The client is expected to reset the stream even though the body then ends it.
         return h2::headers(s, {{":status", "404"}, {"content-type", "text/html"}},
                            false) +
                h2::data(s, "<html>not here</html>", true);
       }, StatusCode::kUnimplemented, "Received http2 header with status: 404",
       true},
      {"503 trailers-only", [](uint32_t s) {
         return h2::headers(s, {{":status", "503"}}, true);
       }, StatusCode::kUnavailable, "Received http2 header with status: 503"},
      {"400", [](uint32_t s) { return h2::headers(s, {{":status", "400"}}, true); },
       StatusCode::kInternal, "Received http2 header with status: 400"},
      {"401", [](uint32_t s) { return h2::headers(s, {{":status", "401"}}, true); },
       StatusCode::kUnauthenticated, "Received http2 header with status: 401"},
      {"403", [](uint32_t s) { return h2::headers(s, {{":status", "403"}}, true); },
       StatusCode::kPermissionDenied, "Received http2 header with status: 403"},
      {"429", [](uint32_t s) { return h2::headers(s, {{":status", "429"}}, true); },
       StatusCode::kUnavailable, "Received http2 header with status: 429"},
      {"431", [](uint32_t s) { return h2::headers(s, {{":status", "431"}}, true); },
       StatusCode::kInternal, "Received http2 header with status: 431"},
      {"502", [](uint32_t s) { return h2::headers(s, {{":status", "502"}}, true); },
       StatusCode::kUnavailable, "Received http2 header with status: 502"},
      {"500 with a body still coming", [](uint32_t s) {
         // The body is not gRPC framing. The call ends on the 500 header, and the stream, still
         // open, must be reset.
         return h2::headers(s, {{":status", "500"}}, false) +
                h2::data(s, "\x01\x02\x03\x04\x05\x06 not frames");
       }, StatusCode::kUnknown, "Received http2 header with status: 500", true},
      {"200 with an HTML body", [](uint32_t s) {
         // Status 200 alone is not enough: a content-type other than gRPC's makes the call
         // kUnknown.
         return h2::headers(s, {{":status", "200"}, {"content-type", "text/html"}},
                            false) +
                h2::data(s, "<html></html>", true);
       }, StatusCode::kUnknown, "*", true},
      {"404 that carries grpc-status", [](uint32_t s) {
         // A grpc-status field takes precedence over the HTTP status: 5 gives kNotFound, not 404's
         // kUnimplemented.
         return h2::headers(s, {{":status", "404"}, {"grpc-status", "5"}}, true);
       }, StatusCode::kNotFound, ""},
      // Resets before any response, and after the headers.
      {"RST_STREAM NO_ERROR before a response",
       [](uint32_t s) { return h2::rst_stream(s, 0x0); }, StatusCode::kInternal,
       "h2 protocol error: stream reset with error code 0"},
      {"RST_STREAM PROTOCOL_ERROR", [](uint32_t s) { return h2::rst_stream(s, 0x1); },
       StatusCode::kInternal, "*"},
      {"RST_STREAM REFUSED_STREAM", [](uint32_t s) { return h2::rst_stream(s, 0x7); },
       StatusCode::kUnavailable, "*"},
      {"RST_STREAM CANCEL", [](uint32_t s) { return h2::rst_stream(s, 0x8); },
       StatusCode::kCancelled, "*"},
      {"RST_STREAM ENHANCE_YOUR_CALM", [](uint32_t s) { return h2::rst_stream(s, 0xb); },
       StatusCode::kResourceExhausted, "*"},
      {"RST_STREAM INADEQUATE_SECURITY", [](uint32_t s) { return h2::rst_stream(s, 0xc); },
       StatusCode::kPermissionDenied, "*"},
      {"RST_STREAM unknown code", [](uint32_t s) { return h2::rst_stream(s, 0x77); },
       StatusCode::kInternal, "*"},
      {"RST_STREAM NO_ERROR after the headers", [](uint32_t s) {
         return h2::headers(s, h2::grpc_head(), false) + h2::rst_stream(s, 0x0);
       }, StatusCode::kInternal, "*"},
      {"RST_STREAM CANCEL inside a message", [](uint32_t s) {
         // The reset arrives with only 4 bytes of the message received, so the partial message is
         // dropped and CANCEL gives kCancelled.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, h2::grpc_frame("\x08\x05").substr(0, 4)) +
                h2::rst_stream(s, 0x8);
       }, StatusCode::kCancelled, "*"},
      {"RST_STREAM NO_ERROR after the whole response", [](uint32_t s) {
         // Once the trailers have ended the stream, a later reset changes nothing: the call
         // succeeds.
         return h2::ok_reply(s, "\x08\x05") + h2::rst_stream(s, 0x0);
       }, StatusCode::kOk, "\x08\x05"},
      // Messages the call refuses.
      {"a compressed message", [](uint32_t s) {
         // A first byte of 1 is gRPC's compressed flag. With no encoding negotiated, the message
         // cannot be read and the stream is reset.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, std::string("\x01\0\0\0\x02\x08\x05", 7));
       }, StatusCode::kInternal,
       "protocol error: a compressed message arrived, but no encoding was "
       "negotiated", true},
      {"a message over 4 MiB", [](uint32_t s) {
         // Only the 5-byte prefix is sent. Its declared length, 4194305 bytes as the expected text
         // states, is one over 4194304, so the call fails on the prefix before any body arrives.
         return h2::headers(s, h2::grpc_head(), false) +
                h2::data(s, std::string("\0\x00\x40\x00\x01", 5));
       }, StatusCode::kResourceExhausted,
       "Error, message length too large: found 4194305 bytes, the limit is: "
       "4194304 bytes", true},
      {"an invalid header name (upper case)", [](uint32_t s) {
         // HTTP/2 requires lower-case field names, so X-Upper makes the header block malformed.
         F head = h2::grpc_head();
         head.emplace_back("X-Upper", "1");
         return h2::headers(s, head, false);
       }, StatusCode::kInternal, "*", true},
  };
  return cases;
}

TEST(ResponseFaults, EachUnaryCallEndsWithItsStatusAndTheConnectionGoesOn) {
  // Each case runs on a fresh exchange, so its call gets stream id 1. expect_connection_serves
  // then shows that a fault on one stream leaves the connection working.
  for (const Case& c : unary_cases()) {
    SCOPED_TRACE(c.what);
    Exchange x;
    std::future<StatusOr<std::string>> call;
    const uint32_t id = x.unary(call);
    x.peer.send(c.reply(id));
    // get blocks until the call's thread returns. If run_task throws on its 20-second default
    // time-out, the exception surfaces here.
    auto result = call.get();
    if (c.code == StatusCode::kOk) {
      ASSERT_TRUE(std::holds_alternative<std::string>(result))
          << std::get<Status>(result).text();
      EXPECT_EQ(std::get<std::string>(result), c.message);
    } else {
      ASSERT_TRUE(std::holds_alternative<Status>(result));
      const Status& s = std::get<Status>(result);
      EXPECT_EQ(s.code, c.code) << s.text();
      if (c.message != "*") {
        EXPECT_EQ(s.message, c.message);
      }
      // The text is checked even when message is "*", since any message from the peer may have to
      // be repaired.
      expect_valid_text(s);
    }
    if (c.client_resets) {
      EXPECT_TRUE(client_reset(x, id));
    }
    expect_connection_serves(x);
  }
}

TEST(ResponseFaults, MetadataThatIsNotUtf8IsRepairedInTheText) {
  Exchange x;
  std::future<StatusOr<std::string>> call;
  const uint32_t id = x.unary(call);
  h2::Fields trailers = h2::grpc_trailers("3", "m");
  trailers.emplace_back("x-raw", "a\xFF");
  x.peer.send(h2::headers(id, h2::grpc_head(), false) +
              h2::headers(id, trailers, true));
  auto result = call.get();
  ASSERT_TRUE(std::holds_alternative<Status>(result));
  // A metadata field is rendered as "name: value", with the invalid byte replaced by EF BF BD.
  EXPECT_EQ(std::get<Status>(result).metadata, "x-raw: a\xEF\xBF\xBD");
}

TEST(ResponseFaults, GoawayVariants) {
  struct GoawayCase {
    const char* what;
    // The highest stream id the hub will still handle: 1 lets stream 1 finish, 0 means the call
    // was never taken up and must fail with kUnavailable.
    uint32_t last_stream;
    uint32_t code;
    bool reply_after;  // the hub still answers stream 1
    StatusCode expected;
  } cases[] = {
      {"NO_ERROR, stream 1 served", 1, 0x0, true, StatusCode::kOk},
      {"NO_ERROR, stream 1 not served", 0, 0x0, false, StatusCode::kUnavailable},
      {"PROTOCOL_ERROR, nothing served", 0, 0x1, false, StatusCode::kUnavailable},
      {"ENHANCE_YOUR_CALM with debug data", 0, 0xb, false, StatusCode::kUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange x;
    std::future<StatusOr<std::string>> call;
    const uint32_t id = x.unary(call);
    // "bye" is sent as the GOAWAY's debug data.
    x.peer.send(h2::goaway(c.last_stream, c.code, "bye"));
    if (c.reply_after) x.peer.send(h2::ok_reply(id, "\x08\x01"));
    auto result = call.get();
    if (c.expected == StatusCode::kOk) {
      EXPECT_TRUE(std::holds_alternative<std::string>(result));
    } else {
      ASSERT_TRUE(std::holds_alternative<Status>(result));
      EXPECT_EQ(std::get<Status>(result).code, c.expected)
          << std::get<Status>(result).text();
    }
    // New calls go to a new connection.
    EXPECT_TRUE(x.connection->failed());
  }
}

// An error-free head opens the stream even when the connection ends right behind it.
TEST(ResponseFaults, StreamWithErrorFreeHeadersOpensThoughTheConnectionThenEnds) {
  // Headers and the connection's end arrive in one read: the stream is
  // made, and the loss shows at its next message.
  Exchange x;
  auto c = x.connection;
  auto read = std::async(std::launch::async,
                         [c] { return run_task(read_stream(c, nullptr)); });
  ASSERT_TRUE(x.peer.wait_for(h2::kHeaders, 1));
  x.peer.send(h2::headers(1, h2::grpc_head(), false));
  x.peer.end();
  StreamRead r = read.get();
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(r.status.code, StatusCode::kUnavailable) << r.status.text();
}

// Checks when opening a stream succeeds, and the status and message count that reading it to its
// end then gives.
TEST(ResponseFaults, StreamOpensOnlyOnErrorFreeHeaders) {
  struct StreamCase {
    const char* what;
    std::string reply;
    // A trailers-only OK opens an empty stream, while a trailers-only failure or an HTTP error
    // fails the open itself.
    bool opens;
    StatusCode code;
    size_t messages;
  } cases[] = {
      {"trailers-only failure",
       h2::headers(1, {{":status", "200"}, {"content-type", "application/grpc"},
                       {"grpc-status", "14"}, {"grpc-message", "down"}}, true),
       false, StatusCode::kUnavailable, 0},
      {"trailers-only OK: an empty stream",
       h2::headers(1, {{":status", "200"}, {"content-type", "application/grpc"},
                       {"grpc-status", "0"}}, true),
       true, StatusCode::kOk, 0},
      {"404", h2::headers(1, {{":status", "404"}}, true), false,
       StatusCode::kUnimplemented, 0},
      {"two messages then status 14",
       h2::headers(1, h2::grpc_head(), false) +
           h2::data(1, h2::grpc_frame("a") + h2::grpc_frame("b")) +
           h2::headers(1, h2::grpc_trailers("14"), true),
       true, StatusCode::kUnavailable, 2},
      {"a message over the limit after one good one",
       h2::headers(1, h2::grpc_head(), false, 1) +
           h2::data(1, h2::grpc_frame("a") + std::string("\0\x7f\0\0\0", 5)),
       true, StatusCode::kResourceExhausted, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exchange x;
    auto conn = x.connection;
    auto read = std::async(std::launch::async,
                           [conn] { return run_task(read_stream(conn, nullptr)); });
    ASSERT_TRUE(x.peer.wait_for(h2::kHeaders, 1));
    x.peer.send(c.reply);
    StreamRead r = read.get();
    EXPECT_EQ(r.opened, c.opens);
    EXPECT_EQ(r.status.code, c.code) << r.status.text();
    EXPECT_EQ(r.messages.size(), c.messages);
    // The stream took id 1 without going through start, so calls is set to 1 and the next unary
    // call gets id 3.
    x.calls = 1;
    expect_connection_serves(x);
  }
}

TEST(ResponseFaults, AStreamFaultLeavesTheOtherCallsInFlight) {
  Exchange x;
  auto conn = x.connection;
  auto stream = std::async(std::launch::async,
                           [conn] { return run_task(read_stream(conn, nullptr)); });
  ASSERT_TRUE(x.peer.wait_for(h2::kHeaders, 1));
  // Same reason: the stream opened with id 1, so the unary call started next must get 3.
  x.calls = 1;
  std::future<StatusOr<std::string>> call;
  const uint32_t id = x.unary(call);
  ASSERT_EQ(id, 3u);
  // The stream gets an oversized header block; the call, its reply after.
  h2::Fields head = h2::grpc_head();
  for (int i = 0; i < 3; ++i) head.emplace_back("x-" + std::to_string(i), big(30000));
  // One send carries stream 1's oversized block in 2000-byte fragments followed by stream 3's
  // whole reply. The client must fail stream 1 and still read stream 3's frames from the same
  // input.
  x.peer.send(h2::headers(1, head, false, 2000) + h2::ok_reply(3, "\x08\x09"));
  StreamRead r = stream.get();
  EXPECT_EQ(r.status.code, StatusCode::kResourceExhausted) << r.status.text();
  auto result = call.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(result))
      << std::get<Status>(result).text();
  EXPECT_EQ(std::get<std::string>(result), "\x08\x09");
}

}  // namespace
}  // namespace vorlin_hub_client
