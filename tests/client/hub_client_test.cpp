// HubClient and its subscription streams against the scriptable test hub:
// requests as sent, replies as converted, and the three kinds of failure.
#include "vorlin_hub_client/src/client/hub_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/client/run_task.h"
#include "tests/hub/hub_process.h"
#include "vorlin_hub_client/src/client/hub_streams.h"

namespace vorlin_hub_client {
namespace {

namespace domain = vorlin_hub_common;
using domain::device::Device;
using vorc::testing::HubLogEntry;
using vorc::testing::HubProcess;
using vorc::testing::run_task;

// uuid 01..06, name "dev"; everything else zero, so not written.
constexpr const char* kDeviceHex = "0a060102030405064203646576";
// The same device as field 1 of a request message.
std::string in_request(std::string rest = "") {
  // The 0d after the field-1 tag is the byte count of kDeviceHex (26 hex digits, so 13 bytes), so
  // any change to the device's bytes must change this prefix too; `rest` appends the request's
  // later fields after the device.
  return std::string("0a0d") + kDeviceHex + rest;
}

// Builds the Device that kDeviceHex encodes; the unary cases and the shot-delay subscription send
// it, and their logged requests are compared with kDeviceHex or in_request().
Device test_device() {
  Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  domain::device::set_name(d, "dev");
  return d;
}

using vorc::testing::to_hex;

// ASSERT_FALSE inside a helper only returns from the helper, so a failed connect records a fatal
// failure with the error's report while the calling test carries on.
void connect(HubClient& client, const HubProcess& hub) {
  auto error = run_task(client.connect(hub.socket_name()));
  ASSERT_FALSE(error.has_value()) << domain::report(*error);
}

// Returns the failure a result holds; a value instead is recorded as a non-fatal failure and a
// default HubFailure is returned, so a loop over cases keeps running.
template <typename T>
HubFailure failure_of(const HubResult<T>& result) {
  if (auto* failure = std::get_if<HubFailure>(&result)) return *failure;
  ADD_FAILURE() << "expected a failure, got a value";
  return {};
}

// Takes the result by value so the value can be moved out; on failure it records the error text
// and yields a value-initialised T, such as 0, which then trips the caller's own comparison.
template <typename T>
T value_of(HubResult<T> result) {
  if (auto* failure = std::get_if<HubFailure>(&result)) {
    ADD_FAILURE() << "failed: " << failure->error.text;
    return T{};
  }
  return std::get<T>(std::move(result));
}

// A result as text, so that one table holds operations of every type.
using Shown = HubResult<std::string>;

// A failure passes through unchanged and a value goes through `show`, so every operation, whatever
// its type, is compared as one string.
template <typename T, typename Show>
Shown shown(HubResult<T> result, Show show) {
  if (auto* failure = std::get_if<HubFailure>(&result)) return *failure;
  return show(std::get<T>(result));
}

// The client's results arrive already cut to their width, so this only prints them in decimal.
std::string show_number(unsigned value) { return std::to_string(value); }
// Operations returning std::monostate carry no data; "done" only marks that they succeeded.
std::string show_done(std::monostate) { return "done"; }

// Each device shows as uuid hex, transport number and name, ended by ';'. The GetDeviceList case
// expects the 8-byte uuid to show as 010203040506 and the 1-byte uuid \011 as 090000000000, so a
// uuid holds six bytes, cut or padded with zeros.
std::string show_devices(const std::vector<Device>& devices) {
  std::string out;
  for (const Device& d : devices) {
    out += to_hex(d.uuid) + "/" + std::to_string(static_cast<int>(d.transport)) +
           "/" + std::string(domain::device::name_bytes(d)) + ";";
  }
  return out;
}

// One entry per key, in map order: key hex, then name, type number, assignment, feature count and
// connection state. The GetAccessoryMap case expects key 6618611909121 to show as 010203040506,
// with type 1, assignment 9 and one feature.
std::string show_accessories(const domain::AccessoryMap& map) {
  std::string out;
  for (const auto& [key, status] : map) {
    out += to_hex(key) + "=" + status.info.name + "/" +
           std::to_string(static_cast<int>(status.info.ty)) + "/" +
           std::to_string(status.info.assignment) + "/" +
           std::to_string(status.info.features.size()) + "/" +
           (status.connected ? "connected" : "not connected") + ";";
  }
  return out;
}

// Prints the id, then each corner as x,y in the order tl, tr, bl, br, each coordinate cast to int.
// With tl{x:1} tr{x:2} br{x:3 y:4} bl{y:5} this yields "1,0 2,0 0,5 3,4": bl comes before br here,
// although br is written first in the script.
std::string show_screen(const domain::ScreenInfo& screen) {
  std::string out = std::to_string(screen.id);
  for (const domain::Vector2& corner :
       {screen.tl, screen.tr, screen.bl, screen.br}) {
    out += " " + std::to_string(static_cast<int>(corner[0])) + "," +
           std::to_string(static_cast<int>(corner[1]));
  }
  return out;
}

// One row of the table: `method` and `answer` form the hub's script line, `run` calls the client
// and shows its result, `result` is the expected text, and `request_hex` is the expected logged
// request, empty when the request has no fields.
struct UnaryCase {
  const char* method;
  const char* answer;  // the script's action for the method
  std::function<Shown(const HubClient&)> run;
  const char* result;  // as shown
  std::string request_hex;
};

// Rebuilt by each test, so one table serves both: a connected client must produce `result`, and an
// unconnected one must fail before sending anything.
std::vector<UnaryCase> unary_cases() {
  const Device dev = test_device();
  domain::AccessoryInfoMap infos;
  // Keyed by the test device's uuid; UpdateAccessoryInfoMap must send this map as the case's
  // request_hex.
  infos[{1, 2, 3, 4, 5, 6}] = {"m",
                               domain::AccessoryType::MantisX,
                               0,
                               {domain::AccessoryFeature::Default}};
  return {
      {"GetDeviceList",
       R"(reply {device_list {uuid: "\001\002\003\004\005\006\007\010" name: "a"} device_list {uuid: "\011" transport: TRANSPORT_UDP_MUX name: "b"}})",
       [](const HubClient& c) {
         return shown(run_task(c.get_device_list()), show_devices);
       },
       "010203040506/0/a;090000000000/2/b;", ""},
      {"GetAccessoryMap",
       "reply {accessory_map {key: 6618611909121 value {accessory {name: "
       "\"mag\" ty: ACCESSORY_TYPE_MANTIS_X assignment: 9 features: "
       "ACCESSORY_FEATURE_DEFAULT} connected: true}}}",
       [](const HubClient& c) {
         return shown(run_task(c.get_accessory_map()), show_accessories);
       },
       "010203040506=mag/1/9/1/connected;", ""},
      // The hub's id, cut to 8 bits; wire field 3 is br, field 4 bl.
      {"GetScreenInfoById",
       "reply {id: 258 bounds {tl {x: 1} tr {x: 2} br {x: 3 y: 4} bl {y: 5}}}",
       [](const HubClient& c) {
         // Asks for id 7, yet the shown id comes from the reply: 258 cut to 8 bits is 2.
         return shown(run_task(c.get_screen_info_by_id(7)), show_screen);
       },
       "2 1,0 2,0 0,5 3,4", "0807"},
      {"GetShotDelay", "reply {delay_ms: 65541}",
       [dev](const HubClient& c) {
         // delay_ms 65541 is 65536 + 5, so the 16-bit delay shows as 5.
         return shown(run_task(c.get_shot_delay(dev)), show_number);
       },
       "5", kDeviceHex},
      {"ReadRegister", "reply {data: 511}",
       [dev](const HubClient& c) {
         // data 511 cut to 8 bits is 255.
         return shown(run_task(c.read_register(dev, 1, 2, 3)), show_number);
       },
       "255", in_request("100118022003")},
      {"ReadRegister", "reply -",  // no data field: 0
       [dev](const HubClient& c) {
         // "reply -" sends an empty reply, so the absent field reads as 0; all-zero arguments are
         // not written, so the request holds only the device.
         return shown(run_task(c.read_register(dev, 0, 0, 0)), show_number);
       },
       "0", in_request()},
      {"SetShotDelay", "reply -",
       [dev](const HubClient& c) {
         // Uses the largest 16-bit delay, so the request must carry it whole.
         return shown(run_task(c.set_shot_delay(dev, 65535)), show_done);
       },
       "done", in_request("10ffff03")},
      {"ResetShotDelay", "reply {delay_ms: 70}",
       [dev](const HubClient& c) {
         return shown(run_task(c.reset_shot_delay(dev)), show_number);
       },
       "70", kDeviceHex},
      {"SaveShotDelay", "reply -",
       [dev](const HubClient& c) {
         return shown(run_task(c.save_shot_delay(dev)), show_done);
       },
       "done", kDeviceHex},
      // port, bank, address, data as fields 2 to 5.
      {"WriteRegister", "reply -",
       [dev](const HubClient& c) {
         return shown(run_task(c.write_register(dev, 1, 2, 3, 4)), show_done);
       },
       "done", in_request("1001180220032804")},
      {"WriteVendor", "reply -",
       [dev](const HubClient& c) {
         // The vendor bytes contain a NUL, so the string is built with an explicit length of 2; a
         // plain literal would stop at the NUL.
         return shown(
             run_task(c.write_vendor(dev, 9, std::string("\0\xff", 2))),
             show_done);
       },
       "done", in_request("10091a0200ff")},
      {"FlashSettings", "reply -",
       [dev](const HubClient& c) {
         return shown(run_task(c.flash_settings(dev)), show_done);
       },
       "done", in_request()},
      {"ResetZero", "reply -",
       [dev](const HubClient& c) {
         return shown(run_task(c.reset_zero(dev)), show_done);
       },
       "done", kDeviceHex},
      // Zero vectors are still sent, as empty sub-messages.
      {"Zero", "reply -",
       [dev](const HubClient& c) {
         return shown(run_task(c.zero(dev, {0, 0, 0}, {0, 0})), show_done);
       },
       "done", in_request("12001a00")},
      {"UpdateAccessoryInfoMap", "reply -",
       [infos](const HubClient& c) {
         // Captures the map by value, so the lambda keeps its own copy after unary_cases returns.
         return shown(run_task(c.update_accessory_info_map(infos)), show_done);
       },
       "done", "0a120881848ca0d0c00112080a016d1001220100"},
  };
}

// Each case replaces the hub's script just before its call, so only that method's answer is
// scripted; the logged method and request bytes are checked after the result.
TEST(HubClient, UnaryOperationsSendTheirRequestAndConvertTheReply) {
  HubProcess hub;
  HubClient client;
  connect(client, hub);
  size_t logged = 0;  // the hub may log a call just after answering it
  for (const UnaryCase& c : unary_cases()) {
    SCOPED_TRACE(std::string(c.method) + " " + c.answer);
    hub.set_script(std::string(c.method) + " " + c.answer);
    Shown result = c.run(client);
    ASSERT_TRUE(std::holds_alternative<std::string>(result))
        << std::get<HubFailure>(result).error.text;
    EXPECT_EQ(std::get<std::string>(result), c.result);

    // Waits until the log grows past the calls made so far, then requires exactly one more entry,
    // so a call that sent two requests, or none, fails here.
    std::vector<HubLogEntry> log =
        hub.wait_for_log([&](auto& l) { return l.size() > logged; });
    ASSERT_EQ(log.size(), ++logged);
    EXPECT_EQ(log.back().method, c.method);
    EXPECT_EQ(log.back().message_hex, c.request_hex);
  }
}

// A default-constructed client has no handle, so no hub is needed: every operation must fail as
// kNoServiceClient with no status.
TEST(HubClient, EveryOperationNeedsAServiceHandle) {
  HubClient client;
  EXPECT_FALSE(client.service_handle().has_value());
  for (const UnaryCase& c : unary_cases()) {
    SCOPED_TRACE(c.method);
    HubFailure failure = failure_of(c.run(client));
    EXPECT_EQ(failure.kind, HubFailure::Kind::kNoServiceClient);
    EXPECT_EQ(failure.error, domain::Error("No service client"));
    EXPECT_FALSE(failure.status.has_value());
  }
}

TEST(HubClient, ConnectReplacesTheHandleOnlyWhenItSucceeds) {
  HubClient client;
  // A unique name built from the process id, which nothing in this test listens on, so the connect
  // is refused.
  std::string absent = "@vorc-hub-client-absent-" + std::to_string(getpid());
  auto error = run_task(client.connect(absent));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, domain::Error("transport error",
                                  {"Connection refused (os error 111)"}));
  EXPECT_FALSE(client.service_handle().has_value());

  // A second successful connect moves the calls to the new channel.
  HubProcess first, second;
  connect(client, first);
  // Connecting again replaces the handle; the first hub's empty log shows that no later call went
  // to it.
  connect(client, second);
  // The hubs start without a script, and the test expects a delay of 50 from them.
  EXPECT_EQ(value_of(run_task(client.get_shot_delay(test_device()))), 50);
  EXPECT_EQ(second.log().size(), 1u);
  EXPECT_TRUE(first.log().empty());

  // A failed connect keeps that handle: calls still go to its channel.
  second.stop();
  error = run_task(client.connect(second.socket_name()));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text, "transport error");
  ASSERT_TRUE(client.service_handle().has_value());
  // The kept channel's hub is stopped, so the call fails as a status whose text starts with
  // "status: ".
  HubFailure failure = failure_of(run_task(client.get_accessory_map()));
  EXPECT_EQ(failure.kind, HubFailure::Kind::kStatus);
  EXPECT_EQ(failure.error.text.rfind("status: ", 0), 0u) << failure.error.text;

  // After the restart, the same kept handle reaches the hub again without a new connect.
  second.restart();
  EXPECT_EQ(value_of(run_task(client.get_shot_delay(test_device()))), 50);
}

TEST(HubClient, AFailureStatusKeepsItsCodeAndMessage) {
  // One script line per method: the status word, a code name, then the rest of the line as the
  // message.
  HubProcess hub({.script = "GetShotDelay status NOT_FOUND no such device\n"
                            "GetDeviceList status UNAVAILABLE later\n"});
  HubClient client;
  connect(client, hub);

  HubFailure failure =
      failure_of(run_task(client.get_shot_delay(test_device())));
  EXPECT_EQ(failure.kind, HubFailure::Kind::kStatus);
  ASSERT_TRUE(failure.status.has_value());
  EXPECT_EQ(failure.status->code, StatusCode::kNotFound);
  EXPECT_EQ(failure.status->message, "no such device");
  EXPECT_EQ(failure.error.text, failure.status->text());
  // rfind(prefix, 0) == 0 tests only for this leading code and quoted message, so whatever follows
  // in the text is left free.
  EXPECT_EQ(failure.error.text.rfind(
                "status: NotFound, message: \"no such device\"", 0),
            0u)
      << failure.error.text;
  // A status failure carries no causes, unlike the transport error with its OS text.
  EXPECT_TRUE(failure.error.causes.empty());

  failure = failure_of(run_task(client.get_device_list()));
  ASSERT_TRUE(failure.status.has_value());
  EXPECT_EQ(failure.status->code, StatusCode::kUnavailable);
  EXPECT_EQ(failure.status->message, "later");
}

TEST(HubClient, RefusedRepliesAreTheirOwnKindOfFailure) {
  HubProcess hub;
  HubClient client;
  connect(client, hub);
  // Replies that decode but break a domain rule, such as a screen reply with an id and no bounds,
  // must fail as kRefusedReply with no status; bytes that do not decode must fail as a kInternal
  // status.
  struct Case {
    const char* script;
    std::function<HubFailure()> run;
    HubFailure::Kind kind;
  } cases[] = {
      // A device with transport 7.
      {"GetDeviceList reply 0a0a0a060102030405061007",
       [&] { return failure_of(run_task(client.get_device_list())); },
       HubFailure::Kind::kRefusedReply},
      // An accessory status without its accessory.
      {"GetAccessoryMap reply 0a06080112021001",
       [&] { return failure_of(run_task(client.get_accessory_map())); },
       HubFailure::Kind::kRefusedReply},
      {"GetScreenInfoById reply {id: 1}",
       [&] { return failure_of(run_task(client.get_screen_info_by_id(1))); },
       HubFailure::Kind::kRefusedReply},
      // A reply that does not decode is the call's failure, not a refusal.
      {"GetDeviceList reply 0a03ffffff",
       [&] { return failure_of(run_task(client.get_device_list())); },
       HubFailure::Kind::kStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    hub.set_script(c.script);
    HubFailure failure = c.run();
    EXPECT_EQ(failure.kind, c.kind) << failure.error.text;
    if (c.kind == HubFailure::Kind::kRefusedReply) {
      EXPECT_EQ(failure.error.text.rfind("invalid hub message: ", 0), 0u)
          << failure.error.text;
      EXPECT_FALSE(failure.status.has_value());
    } else {
      ASSERT_TRUE(failure.status.has_value());
      EXPECT_EQ(failure.status->code, StatusCode::kInternal);
    }
  }
  // An empty script brings back the hub's default answers; one device in the list shows that the
  // client still works after the refusals.
  hub.set_script("");
  EXPECT_EQ(value_of(run_task(client.get_device_list())).size(), 1u);
}

// Throws on a failed subscribe; gtest counts an exception escaping the test body as a failure of
// that test, which stops it at once.
template <typename Stream>
Stream open(Task<HubResult<Stream>> subscribing) {
  HubResult<Stream> opened = run_task(std::move(subscribing));
  if (auto* failure = std::get_if<HubFailure>(&opened))
    throw std::runtime_error("subscribe failed: " + failure->error.text);
  return std::get<Stream>(std::move(opened));
}

// True once the stream has no more items to give.
template <typename Item>
bool ended(const StreamNext<Item>& next) {
  return std::holds_alternative<StreamEnd>(next);
}

TEST(HubStreams, EventsSkipKindlessMessagesAndSurviveARefusedOne) {
  const std::string device = R"(device {uuid: "\001\002\003\004\005\006"})";
  // Five messages, then an UNAVAILABLE status: an empty one, a device_event with no kind, a
  // battery event, raw bytes with transport 7, and a dongle pairing result.
  HubProcess hub({.script = "SubscribeEvents stream 5 {} {device_event {" +
                            device + "}} {device_event {" + device +
                            " battery_event {percent: 300 charging: true}}} "
                            // transport 7, with an impact event
                            "0a0e0a0a0a0601020304050610072200 "
                            "{dongle_pairing_result {dongle_id: \"d1\"}} "
                            "then-status UNAVAILABLE gone\n"});
  HubClient client;
  connect(client, hub);
  // Subscriptions are free functions on the client's channel, so they need the handle that connect
  // set above.
  EventStream stream = open(subscribe_events(*client.service_handle()));

  // The first two messages hold no event.
  auto next = run_task(stream.next());
  ASSERT_TRUE(std::holds_alternative<domain::Event>(next));
  auto& device_event = std::get<domain::DeviceEvent>(std::get<0>(next));
  EXPECT_EQ(device_event.device.uuid, (domain::device::Uuid{1, 2, 3, 4, 5, 6}));
  // percent 300 cut to 8 bits is 44.
  EXPECT_EQ(std::get<domain::BatteryEvent>(device_event.kind),
            (domain::BatteryEvent{44, true}));

  // A refused message is yielded as a failure item, yet the stream goes on to the next message.
  next = run_task(stream.next());
  ASSERT_TRUE(std::holds_alternative<HubFailure>(next));
  EXPECT_EQ(std::get<HubFailure>(next).kind, HubFailure::Kind::kRefusedReply);

  next = run_task(stream.next());
  ASSERT_TRUE(std::holds_alternative<domain::Event>(next));
  EXPECT_EQ(std::get<domain::DonglePairingResult>(std::get<0>(next)).dongle_id,
            "d1");

  // The failure status ends the stream, for good.
  EXPECT_TRUE(ended(run_task(stream.next())));
  EXPECT_TRUE(ended(run_task(stream.next())));

  hub.set_script("SubscribeEvents status PERMISSION_DENIED no");
  // A status in place of a stream fails the subscribe itself, before any item.
  auto refused = run_task(subscribe_events(*client.service_handle()));
  HubFailure failure = failure_of(refused);
  EXPECT_EQ(failure.kind, HubFailure::Kind::kStatus);
  ASSERT_TRUE(failure.status.has_value());
  EXPECT_EQ(failure.status->code, StatusCode::kPermissionDenied);
}

TEST(HubStreams, EachStreamYieldsItsItems) {
  HubProcess hub({.script =
                      "SubscribeDeviceList stream 2 {device_list {name: \"a\"} "
                      "device_list {name: \"b\"}} -\n"
                      "SubscribeShotDelay stream 2 {delay_ms: 65541} "
                      "{delay_ms: 7}\n"
                      // An empty map; an accessory status without its
                      // accessory; a message that does not decode.
                      "SubscribeAccessoryMap stream 3 - 0a06080112021001 "
                      "0a03ffffff then-hang\n"});
  HubClient client;
  connect(client, hub);
  const Channel& channel = *client.service_handle();

  // Devices given only a name show a zero uuid and transport 0; the "-" message is then an empty
  // list, which is a real item, and only after it does the stream end.
  DeviceListStream devices = open(subscribe_device_list(channel));
  auto list = run_task(devices.next());
  ASSERT_TRUE(std::holds_alternative<std::vector<Device>>(list));
  EXPECT_EQ(show_devices(std::get<0>(list)),
            "000000000000/0/a;000000000000/0/b;");
  list = run_task(devices.next());
  ASSERT_TRUE(std::holds_alternative<std::vector<Device>>(list));
  EXPECT_TRUE(std::get<0>(list).empty());
  EXPECT_TRUE(ended(run_task(devices.next())));

  ShotDelayStream delays = open(subscribe_shot_delay(channel, test_device()));
  auto delay = run_task(delays.next());
  ASSERT_TRUE(std::holds_alternative<uint16_t>(delay));
  // 65541 cut to 16 bits, as in the unary case.
  EXPECT_EQ(std::get<uint16_t>(delay), 5);
  delay = run_task(delays.next());
  ASSERT_TRUE(std::holds_alternative<uint16_t>(delay));
  EXPECT_EQ(std::get<uint16_t>(delay), 7);
  EXPECT_TRUE(ended(run_task(delays.next())));

  // A message that does not decode ends the stream (the hub would go on).
  AccessoryMapStream accessories = open(subscribe_accessory_map(channel));
  auto map = run_task(accessories.next());
  ASSERT_TRUE(std::holds_alternative<domain::AccessoryMap>(map));
  EXPECT_TRUE(std::get<0>(map).empty());
  // The status without its accessory is refused but still yielded; the undecodable third message
  // is not yielded at all, since the stream just ends.
  map = run_task(accessories.next());
  ASSERT_TRUE(std::holds_alternative<HubFailure>(map));
  EXPECT_EQ(std::get<HubFailure>(map).kind, HubFailure::Kind::kRefusedReply);
  EXPECT_TRUE(ended(run_task(accessories.next())));
  EXPECT_TRUE(ended(run_task(accessories.next())));

  // The shot-delay subscription wraps the device in a DeviceRequest.
  int subscriptions = 0;
  // Waits for the subscription request to show up in the log, which may lag behind the streamed
  // replies.
  auto log = hub.wait_for_log([](auto& l) {
    for (auto& e : l)
      if (e.method == "SubscribeShotDelay") return true;
    return false;
  });
  for (const HubLogEntry& entry : log) {
    if (entry.method != "SubscribeShotDelay") continue;
    ++subscriptions;
    EXPECT_EQ(entry.message_hex, in_request());
  }
  // Only the one shot-delay subscription above was sent.
  EXPECT_EQ(subscriptions, 1);
}

}  // namespace
}  // namespace vorlin_hub_client
