// The hub's socket takes what a caller's thread writes whole, in part, not
// at all (as a pipe on Windows always does) or fails: requests and the
// stream credit a reader returns reach the hub whole and in order, and
// every call ends.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/client/run_task.h"
#include "tests/support/h2_frames.h"
#include "tests/support/memory_peer.h"
#include "vorlin_hub_client/src/client/grpc_call.h"
#include "vorlin_hub_client/src/client/http2_connection.h"

namespace vorlin_hub_client {
namespace {

namespace h2 = vorc::testing::h2;
using vorc::testing::MemoryPeer;
using vorc::testing::run_task;
using Writes = MemoryPeer::Writes;

const std::string kRequest("\0\0\0\0\0", 5);  // an empty message, framed

Task<bool> ready(std::shared_ptr<Http2Connection> c) {
  bool ok = co_await c->ready();
  co_return ok;
}

// A connection in memory whose hub's SETTINGS arrived, so that calls start
// on the caller's thread.
std::shared_ptr<Http2Connection> connect(MemoryPeer& peer) {
  auto c = Http2Connection::start(peer.client_end());
  peer.send(h2::settings());
  EXPECT_TRUE(run_task(ready(c)));
  return c;
}

// Up to `count` messages from a stream, then its end.
Task<std::vector<std::string>> read_messages(std::shared_ptr<Http2Connection> c,
                                             size_t count) {
  std::vector<std::string> out;
  auto opening = open_stream(c, method_path("SubscribeEvents"), kRequest);
  auto opened = co_await opening;
  if (std::holds_alternative<Status>(opened)) co_return out;
  auto stream = std::get<0>(std::move(opened));
  for (size_t i = 0; i <= count; ++i) {
    auto reading = stream->next();
    auto item = co_await reading;
    if (!item) break;
    if (std::holds_alternative<Status>(*item)) {
      out.push_back("status: " + std::get<Status>(*item).text());
      break;
    }
    out.push_back(std::get<std::string>(*item));
  }
  co_return out;
}

// The payload of the client's DATA frames on `stream`.
std::string request_body(MemoryPeer& peer, uint32_t stream) {
  std::string body;
  for (const auto& f : peer.frames())
    if (f.type == h2::kData && f.stream == stream) body += f.payload;
  return body;
}

// The client sent a WINDOW_UPDATE for `stream`.
bool stream_credited(MemoryPeer& peer, uint32_t stream) {
  for (size_t count = 1; peer.wait_for(h2::kWindowUpdate, count); ++count) {
    for (const auto& f : peer.frames())
      if (f.type == h2::kWindowUpdate && f.stream == stream) return true;
  }
  return false;
}

TEST(SocketWrites, RequestsAndCreditReachTheHubWhateverTheSocketTakes) {
  for (Writes writes : {Writes::kAll, Writes::kPart, Writes::kNone}) {
    SCOPED_TRACE(static_cast<int>(writes));
    MemoryPeer peer;
    auto c = connect(peer);
    peer.set_writes(writes);

    auto unary = std::async(std::launch::async, [c] {
      return run_task(unary_call(c, method_path("GetShotDelay"), kRequest));
    });
    ASSERT_TRUE(peer.wait_for(h2::kData, 1));
    EXPECT_EQ(request_body(peer, 1), kRequest);
    peer.send(h2::ok_reply(1, "\x08\x07"));
    auto reply = unary.get();
    ASSERT_TRUE(std::holds_alternative<std::string>(reply))
        << std::get<Status>(reply).text();
    EXPECT_EQ(std::get<std::string>(reply), "\x08\x07");

    // More than the stream's window (65 535 bytes) of messages: 50 of 1005
    // bytes fit in it; 40 more fit once the reader's credit came back (the
    // client returns it by at least half a window at a time).
    constexpr size_t kFirst = 50, kMessages = 90;
    const std::string message(1000, 'e');
    auto stream = std::async(std::launch::async,
                             [c] { return run_task(read_messages(c, kMessages)); });
    ASSERT_TRUE(peer.wait_for(h2::kData, 2));
    EXPECT_EQ(request_body(peer, 3), kRequest);
    std::string first = h2::headers(3, h2::grpc_head(), false);
    for (size_t i = 0; i < kFirst; ++i)
      first += h2::data(3, h2::grpc_frame(message));
    peer.send(first);
    ASSERT_TRUE(stream_credited(peer, 3));
    std::string rest;
    for (size_t i = kFirst; i < kMessages; ++i)
      rest += h2::data(3, h2::grpc_frame(message));
    peer.send(rest + h2::headers(3, h2::grpc_trailers("0"), true));
    auto got = stream.get();
    ASSERT_EQ(got.size(), kMessages);
    for (const auto& m : got) EXPECT_EQ(m, message);

    c->close();
    peer.end();
  }
}

TEST(SocketWrites, AFailedWriteEndsTheCallAndTheConnection) {
  MemoryPeer peer;
  auto c = connect(peer);
  peer.set_writes(Writes::kFail);
  auto reply = run_task(unary_call(c, method_path("GetShotDelay"), kRequest));
  ASSERT_TRUE(std::holds_alternative<Status>(reply));
  EXPECT_EQ(std::get<Status>(reply).code, StatusCode::kUnavailable);
  EXPECT_NE(std::get<Status>(reply).text().find("connection lost"),
            std::string::npos)
      << std::get<Status>(reply).text();
  EXPECT_TRUE(c->failed());
  peer.end();
}

}  // namespace
}  // namespace vorlin_hub_client
