// The channel against the scriptable test hub (a separate process): calls,
// statuses, limits, concurrency, reconnects and flow control.
#include "vorlin_hub_client/src/client/channel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/run_task.h"
#include "tests/hub/hub_process.h"
#include "vorlin_hub_client/src/client/typed_calls.h"

namespace vorlin_hub_client {
namespace {

namespace si = vorlin::service_interface;
using vorc::testing::HubProcess;
using vorc::testing::run_task;

// Runs Channel::connect on the hub's socket to completion. A string alternative is the connect
// error and is thrown, so a test stops at setup instead of going on with no channel.
Channel connect(const HubProcess& hub) {
  auto made = run_task(Channel::connect(hub.socket_name()));
  if (auto* error = std::get_if<std::string>(&made))
    throw std::runtime_error("connect failed: " + *error);
  return std::get<Channel>(made);
}

// The six-byte uuid and the name "dev" encode as the 13 bytes checked at the end of the first
// test: field 1 with length 6, then field 8 with length 3.
si::Device test_device() {
  si::Device d;
  d.uuid = std::string("\x01\x02\x03\x04\x05\x06", 6);
  d.name = "dev";
  return d;
}

// Takes the Channel by value and sends the bare Device as the whole request message.
Task<StatusOr<si::GetShotDelayReply>> get_shot_delay(Channel c) {
  return call_unary<si::GetShotDelayReply>(c, "GetShotDelay", test_device());
}

// Gives the Status alternative of any reply variant, or an OK status with an empty message on
// success, so successes and failures are checked the same way.
Status status_of(const auto& result) {
  if (auto* s = std::get_if<Status>(&result)) return *s;
  return Status(StatusCode::kOk, "");
}

TEST(Channel, UnaryCallSendsTheRequestAsTheHubExpects) {
  HubProcess hub({.script = "GetShotDelay reply {delay_ms: 70}\n"});
  Channel channel = connect(hub);
  auto reply = run_task(get_shot_delay(channel));
  ASSERT_TRUE(std::holds_alternative<si::GetShotDelayReply>(reply))
      << status_of(reply).text();
  EXPECT_EQ(std::get<si::GetShotDelayReply>(reply).delay_ms, 70u);

  // The unary call has already finished here, so waiting for a first log entry should leave
  // exactly one.
  auto log = hub.wait_for_log([](auto& l) { return !l.empty(); });
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/vorlin.service_interface.Service/GetShotDelay");
  EXPECT_EQ(log[0].http_method, "POST");
  EXPECT_EQ(log[0].scheme, "http");
  EXPECT_EQ(log[0].authority, "[::]:50051");
  EXPECT_EQ(log[0].content_type, "application/grpc");
  EXPECT_EQ(log[0].te, "trailers");
  EXPECT_TRUE(log[0].end_stream);
  // The bare device, in one uncompressed frame.
  EXPECT_EQ(log[0].message_hex, "0a060102030405064203646576");
}

TEST(Channel, UnaryOutcomes) {
  struct Case {
    const char* script;
    StatusCode code;
    const char* message_prefix;
  } cases[] = {
      {"GetShotDelay reply {delay_ms: 1}", StatusCode::kOk, ""},
      {"GetShotDelay reply -", StatusCode::kOk, ""},  // zero-length message
      {"GetShotDelay status NOT_FOUND no such device", StatusCode::kNotFound,
       "no such device"},
      {"GetShotDelay empty", StatusCode::kInternal, "Missing response message."},
      {"GetShotDelay reply 0a03ffffff", StatusCode::kInternal,
       "failed to decode Protobuf message: "},
      {"GetShotDelay reply-size 1048576", StatusCode::kOk, ""},
      {"GetShotDelay reply-size 4194305", StatusCode::kResourceExhausted,
       "Error, message length too large: found 4194305 bytes"},
  };
  // A hub with no script; each case below sets its own script on this one running hub and reuses
  // one channel, so every failure is also checked for not breaking the channel.
  HubProcess hub;
  Channel channel = connect(hub);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Only the hub's answer changes between cases; the channel's connection is kept.
    hub.set_script(c.script);
    Status s = status_of(run_task(get_shot_delay(channel)));
    EXPECT_EQ(s.code, c.code) << s.text();
    // rfind(prefix, 0) == 0 means the message starts with the prefix, so an empty prefix accepts
    // any message. The size cases sit either side of the limit: 1048576 passes, and 4194305 (4 ×
    // 1048576 + 1) is refused.
    EXPECT_EQ(s.message.rfind(c.message_prefix, 0), 0u) << s.message;
  }
  // The channel is still usable after every failure.
  hub.set_script("GetShotDelay reply {delay_ms: 9}");
  EXPECT_EQ(status_of(run_task(get_shot_delay(channel))).code, StatusCode::kOk);
}

// If opening the stream fails, its status is the only failure and `delays` is left untouched.
// Otherwise items are read until next() yields an empty optional. Each item is a Status, which is
// collected, or a reply, whose delay is appended.
Task<std::vector<Status>> drain(Channel c, std::vector<uint32_t>* delays) {
  std::vector<Status> failures;
  auto opening = call_server_stream<si::GetShotDelayReply>(
      c, "SubscribeShotDelay", si::DeviceRequest{test_device()});
  auto opened = co_await opening;
  if (auto* s = std::get_if<Status>(&opened)) {
    failures.push_back(*s);
    co_return failures;
  }
  auto stream = std::get<0>(opened);
  for (;;) {
    auto item = co_await stream->next();
    if (!item) break;
    if (auto* s = std::get_if<Status>(&*item))
      failures.push_back(*s);
    else
      delays->push_back(std::get<si::GetShotDelayReply>(*item).delay_ms);
  }
  co_return failures;
}

TEST(Channel, StreamsYieldMessagesThenTheirStatusOnce) {
  HubProcess hub({.script =
                      "SubscribeShotDelay stream 3 {delay_ms: 1} {delay_ms: 2} "
                      "then-status UNAVAILABLE going away\n"});
  Channel channel = connect(hub);
  std::vector<uint32_t> delays;
  auto failures = run_task(drain(channel, &delays));
  // Three messages from two given ones: the third repeats the first.
  EXPECT_EQ(delays, (std::vector<uint32_t>{1, 2, 1}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code, StatusCode::kUnavailable);
  EXPECT_EQ(failures[0].message, "going away");

  hub.set_script("SubscribeShotDelay status PERMISSION_DENIED no");
  delays.clear();
  failures = run_task(drain(channel, &delays));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].code, StatusCode::kPermissionDenied);

  // The sent device is wrapped as field 1 (GetShotDelay sends it bare).
  auto log = hub.wait_for_log([](auto& l) { return !l.empty(); });
  ASSERT_FALSE(log.empty());
  ASSERT_TRUE(log[0].message_hex.has_value());
  // 0a0d is field 1 with length 13, which is the 13-byte test device wrapped in a DeviceRequest.
  // For GetShotDelay the first byte 0a is the device's own uuid field instead.
  EXPECT_EQ(log[0].message_hex->substr(0, 4), "0a0d");
}

// Opens the event stream and then makes 20 unary calls one after another. Any failed open or call
// returns false.
Task<bool> unary_beside_an_unread_stream(Channel c) {
  auto opening = call_server_stream<si::Event>(c, "SubscribeEvents",
                                              si::EmptyMessage{});
  auto opened = co_await opening;
  if (std::holds_alternative<Status>(opened)) co_return false;
  // The stream is kept open and never read while calls go on beside it.
  for (int i = 0; i < 20; ++i) {
    auto calling = get_shot_delay(c);
    auto reply = co_await calling;
    if (std::holds_alternative<Status>(reply)) co_return false;
  }
  co_return true;
}

TEST(Channel, AnUnreadStreamStallsNothingAndStaysBounded) {
  // A tracking event of about 100 bytes, sent as fast as credit allows.
  HubProcess hub({.script =
                      "SubscribeEvents stream-forever {device_event {device "
                      "{uuid: \"\\001\\002\\003\\004\\005\\006\" name: "
                      "\"device-one\"} tracking_event {timestamp: 1 aimpoint "
                      "{x: 1 y: 2} pose {rotation {m11: 1 m22: 1 m33: 1} "
                      "translation {m11: 3}} distance: 2 screen_id: 1}}}\n"});
  Channel channel = connect(hub);
  EXPECT_TRUE(run_task(unary_beside_an_unread_stream(channel)));
  auto log = hub.wait_for_log([](auto& l) {
    for (auto& e : l)
      if (e.kind == vorc::testing::HubLogEntry::Kind::kCancel) return true;
    return false;
  });
  // If several cancel entries are logged, the last one's count is the one kept.
  uint64_t sent = 0;
  for (auto& e : log)
    if (e.kind == vorc::testing::HubLogEntry::Kind::kCancel) sent = e.sent;
  // One stream window (65 535 bytes) of ~100-byte messages, plus one:
  // never thousands.
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 1500u) << "the unread stream was not held back";
  std::printf("unread stream: the hub got %llu messages out\n",
              static_cast<unsigned long long>(sent));
}

// The four threads use one Channel by reference, and each drives its own calls with run_task. `ok`
// is atomic because the threads increment it at the same time.
TEST(Channel, ManyConcurrentCallsShareTheConnection) {
  HubProcess hub({.script = "GetShotDelay reply {delay_ms: 5}\n"});
  Channel channel = connect(hub);
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i)
        if (status_of(run_task(get_shot_delay(channel))).code == StatusCode::kOk)
          ++ok;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, kThreads * kPerThread);
}

// Steps 200 calls by hand on one thread. step() returns true once a call has finished. `done`
// stops a finished driver from being stepped again or having its result taken twice.
TEST(Channel, TwoHundredCallsInFlightAtOnce) {
  HubProcess hub({.script = "GetShotDelay reply {delay_ms: 6}\n"});
  Channel channel = connect(hub);
  auto wakeup = std::make_shared<vorc::testing::Wakeup>();
  // Every driver gets the same waker, so a wake from any call starts a new pass over all of them.
  FixedStepWaker waker{Waker(wakeup)};
  std::vector<TaskDriver<StatusOr<si::GetShotDelayReply>>> calls;
  for (int i = 0; i < 200; ++i) calls.emplace_back(get_shot_delay(channel));
  std::vector<bool> done(calls.size(), false);
  size_t finished = 0, ok = 0;
  while (finished < calls.size()) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (done[i] || !calls[i].step(waker)) continue;
      done[i] = true;
      ++finished;
      if (status_of(calls[i].take_result()).code == StatusCode::kOk) ++ok;
    }
    if (finished < calls.size()) {
      // Blocks until some call has woken the shared Wakeup. The assert ends the test if nothing
      // happens within 20 seconds.
      ASSERT_TRUE(wakeup->wait(std::chrono::seconds(20)));
    }
  }
  EXPECT_EQ(ok, calls.size());
}

TEST(Channel, ConnectWithoutAHubFailsPromptly) {
  // No hub listens on this name in the test's network, so the OS refuses the connection (errno
  // 111).
  auto made = run_task(Channel::connect("@vorc-test-nobody-listens"));
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), "Connection refused (os error 111)");
}

TEST(Channel, ALostHubIsReconnectedByTheNextCall) {
  HubProcess hub({.script = "GetShotDelay reply {delay_ms: 3}\n"});
  Channel channel = connect(hub);
  EXPECT_EQ(status_of(run_task(get_shot_delay(channel))).code, StatusCode::kOk);
  hub.stop();
  for (int i = 0; i < 2; ++i) {
    // Only the second failure is checked for its exact code and text; the first call is only
    // required to fail.
    Status down = status_of(run_task(get_shot_delay(channel)));
    EXPECT_NE(down.code, StatusCode::kOk);
    if (i == 1) {
      EXPECT_EQ(down.code, StatusCode::kUnknown);
      EXPECT_EQ(down.message,
                "Service was not ready: Connection refused (os error 111)");
    }
  }
  // The same Channel object is used after the restart: the next call reconnects it without a new
  // connect.
  hub.restart();
  EXPECT_EQ(status_of(run_task(get_shot_delay(channel))).code, StatusCode::kOk);
}

}  // namespace
}  // namespace vorlin_hub_client
