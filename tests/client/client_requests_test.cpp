// Every request method and subscription of the exported Client against the
// test hub, driven through the future functions: the request bytes the hub
// received, the result the caller gets, and how each kind of failure
// reaches the caller of each method (a failure status, an undecodable or
// missing reply, a refused Device record, a refused reply).
#include <set>
#include <string>
#include <vector>

#include "tests/client/c_calls.h"

namespace {

using namespace vorc::testing;

// ---- The device every request carries -----------------------------------

// A Device record with every field set: uuid 0a..0f, transport UsbMux,
// capabilities 0x81, firmware 1.2.300, events transport Bluetooth, events
// connected, product id 0x1234, name "dev".
const std::string kDevice = unhex(
    "00000006 0a0b0c0d0e0f"       // uuid
    "00000002"                    // transport: UsbMux
    "81"                          // capabilities
    "01 00000003 0001 0002 012c"  // firmware_version: present, 1.2.300
    "00000002"                    // events_transport: Bluetooth
    "01"                          // events_connected
    "01 1234"                     // product_id: present
    "00000003 646576");           // name

// The same device as the wire Device message (34 bytes).
const std::string kWireDevice =
    "0a06 0a0b0c0d0e0f"      // 1 uuid
    "1001"                   // 2 transport: 1 (UsbMux)
    "1a07 0801 1002 18ac02"  // 3 firmware_version {1, 2, 300}
    "208101"                 // 4 capabilities: 129
    "2801"                   // 5 events_transport: 1 (Bluetooth)
    "3001"                   // 6 events_connected
    "38b424"                 // 7 product_id: 0x1234
    "4203 646576";           // 8 name
// The device as field 1 of a request message.
const std::string kDeviceField = "0a22" + kWireDevice;

// ---- One table over the methods -----------------------------------------

// Which declared error a method's failures become.
enum class Declared {
  kClientError,   // NotConnected (subscriptions too)
  kAccessoryMap,  // GeneralError with the internal error
  kDeviceList,    // code 2 giving the status's code and message
};

struct MethodCase {
  const char* hub_method;
  Declared declared;
  bool takes_device;
  bool streaming;
  // Calls the method on `client` (a reference it takes over) with `device`
  // as its Device record, if it has one, and runs it to its end. A
  // subscription also takes the stream's first item, then frees the stream.
  std::function<Done(uint64_t client, const std::string& device)> run;
  std::string answer;       // the hub's script action
  std::string request_hex;  // the request message the hub must receive
  Done result;              // with the right device and answer
};

Done value(uint64_t v) {
  Done d;
  d.value = v;
  return d;
}
Done bytes(std::string_view hex_text) {
  Done d;
  d.bytes = unhex(hex_text);
  return d;
}
Done nothing() { return {}; }

Done first_item(const StreamKind& kind, Done opened) {
  if (opened.code != 0) return opened;
  StreamHandle stream(kind, opened.value);
  return stream.finish(stream.next());
}

std::string vendor_bytes(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i));
  return out;
}

std::vector<MethodCase> method_cases() {
  using D = const std::string&;
  const Declared kClient = Declared::kClientError;
  const std::string long_data = vendor_bytes(300);
  return {
      // Two devices in the hub's order: the first with every field
      // narrowed (uuid to 6 bytes, capabilities and the firmware and
      // product id parts to their width), the second all default.
      {"GetDeviceList", Declared::kDeviceList, false, false,
       [](uint64_t c, D) {
         return finish_buffer(Call(vorc_fn_method_client_get_device_list(c)));
       },
       R"(reply {device_list {uuid: "\001\002\003\004\005\006\007" )"
       R"(transport: TRANSPORT_UDP_MUX firmware_version {major: 1 )"
       R"(patch: 65539} capabilities: 511 events_transport: )"
       R"(EVENTS_TRANSPORT_BLUETOOTH events_connected: true )"
       R"(product_id: 74565 name: "a"} device_list {name: "b"}})",
       "",
       bytes("00000002"
             "00000006 010203040506 00000003 ff 01 00000003 0001 0000 0003"
             " 00000002 01 01 2345 00000001 61"
             "00000006 000000000000 00000001 00 00 00000001 00 00"
             " 00000001 62")},
      // The key cut to 48 bits.
      {"GetAccessoryMap", Declared::kAccessoryMap, false, false,
       [](uint64_t c, D) {
         return finish_buffer(Call(vorc_fn_method_client_get_accessory_map(c)));
       },
       "reply {accessory_map {key: 288093588619777 value {accessory {name: "
       "\"mag\" ty: ACCESSORY_TYPE_MANTIS_X assignment: 9 features: "
       "ACCESSORY_FEATURE_DEFAULT} connected: true}}}",
       "",
       bytes("00000001 0000060504030201 00000003 6d6167 00000002"
             " 01 0000000000000009 01")},
      // Assignment 0 is absent.
      {"GetAccessoryMap", Declared::kAccessoryMap, false, false,
       [](uint64_t c, D) {
         return finish_buffer(Call(vorc_fn_method_client_get_accessory_map(c)));
       },
       "reply {accessory_map {key: 1 value {accessory {}}}}", "",
       bytes("00000001 0000000000000001 00000000 00000001 00 00")},
      // The hub's id cut to 8 bits; wire field 3 is br, field 4 bl; the
      // record's order is tl, tr, bl, br.
      {"GetScreenInfoById", kClient, false, false,
       [](uint64_t c, D) {
         return finish_buffer(
             Call(vorc_fn_method_client_get_screen_info_by_id(c, 7)));
       },
       "reply {id: 258 bounds {tl {x: 1} tr {x: 2} br {x: 3 y: 4} bl {y: 5}}}",
       "0807",
       bytes("02 3f800000 00000000 40000000 00000000 00000000 40a00000"
             " 40400000 40800000")},
      {"GetScreenInfoById", kClient, false, false,
       [](uint64_t c, D) {
         return finish_buffer(
             Call(vorc_fn_method_client_get_screen_info_by_id(c, 0)));
       },
       "reply {bounds {tl {} tr {} br {} bl {}}}", "",
       bytes("00" + std::string(64, '0'))},
      // The bare Device; the low 16 bits of 2^16 + 5.
      {"GetShotDelay", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_u16(
             Call(vorc_fn_method_client_get_shot_delay(c, buffer(d))));
       },
       "reply {delay_ms: 65541}", kWireDevice, value(5)},
      {"SetShotDelay", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(
             Call(vorc_fn_method_client_set_shot_delay(c, buffer(d), 65535)));
       },
       "reply -", kDeviceField + "10ffff03", nothing()},
      {"SetShotDelay", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(
             Call(vorc_fn_method_client_set_shot_delay(c, buffer(d), 0)));
       },
       "reply -", kDeviceField, nothing()},
      {"ResetShotDelay", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_u16(
             Call(vorc_fn_method_client_reset_shot_delay(c, buffer(d))));
       },
       "reply {delay_ms: 65606}", kWireDevice, value(70)},
      {"SaveShotDelay", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(
             Call(vorc_fn_method_client_save_shot_delay(c, buffer(d))));
       },
       "reply -", kWireDevice, nothing()},
      {"ReadRegister", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_u8(
             Call(vorc_fn_method_client_read_register(c, buffer(d), 1, 2, 3)));
       },
       "reply {data: 511}", kDeviceField + "1001 1802 2003", value(0xFF)},
      // Zero coordinates are not written; no data field reads as 0.
      {"ReadRegister", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_u8(
             Call(vorc_fn_method_client_read_register(c, buffer(d), 0, 0, 0)));
       },
       "reply -", kDeviceField, value(0)},
      {"WriteRegister", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(Call(
             vorc_fn_method_client_write_register(c, buffer(d), 1, 0, 255, 4)));
       },
       "reply -", kDeviceField + "1001 20ff01 2804", nothing()},
      {"WriteVendor", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(Call(vorc_fn_method_client_write_vendor(
             c, buffer(d), 9, buffer(unhex("00000002 00ff")))));
       },
       "reply -", kDeviceField + "1009 1a02 00ff", nothing()},
      {"WriteVendor", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(Call(vorc_fn_method_client_write_vendor(
             c, buffer(d), 0, buffer(unhex("00000000")))));
       },
       "reply -", kDeviceField, nothing()},
      {"WriteVendor", kClient, true, false,
       [long_data](uint64_t c, D d) {
         return finish_void(Call(vorc_fn_method_client_write_vendor(
             c, buffer(d), 0xFF, buffer(unhex("0000012c") + long_data))));
       },
       "reply -", kDeviceField + "10ff01 1aac02" + to_hex(long_data), nothing()},
      // DeviceRequest, not the bare Device.
      {"FlashSettings", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(
             Call(vorc_fn_method_client_flash_settings(c, buffer(d))));
       },
       "reply -", kDeviceField, nothing()},
      {"ResetZero", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(
             Call(vorc_fn_method_client_reset_zero(c, buffer(d))));
       },
       "reply -", kWireDevice, nothing()},
      // translation (1, -2, 0), target (0.5, NaN): zero is not written,
      // NaN is.
      {"Zero", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(Call(vorc_fn_method_client_zero(
             c, buffer(d), buffer(unhex("3f800000 c0000000 00000000")),
             buffer(unhex("3f000000 7fc00000")))));
       },
       "reply -",
       kDeviceField + "120a 0d0000803f 15000000c0 1a0a 0d0000003f 150000c07f",
       nothing()},
      // Zero vectors (-0.0 counts as zero) are sent as empty messages.
      {"Zero", kClient, true, false,
       [](uint64_t c, D d) {
         return finish_void(Call(vorc_fn_method_client_zero(
             c, buffer(d), buffer(unhex("80000000 00000000 00000000")),
             buffer(unhex("00000000 00000000")))));
       },
       "reply -", kDeviceField + "1200 1a00", nothing()},
      // Two entries whose keys differ above bit 47: one map entry, key
      // 0x112233445566, holding the later info (MantisX, unassigned).
      {"UpdateAccessoryInfoMap", kClient, false, false,
       [](uint64_t c, D) {
         return finish_void(
             Call(vorc_fn_method_client_update_accessory_info_map(
                 c,
                 buffer(unhex("00000002"
                              "0000112233445566 00000001 78 00000001"
                              " 01 0000000000000007"
                              "ffff112233445566 00000001 6d 00000002 00")))));
       },
       "reply -", "0a12 08e6aa919aa3a404 1208 0a016d 1001 220100", nothing()},
      {"UpdateAccessoryInfoMap", kClient, false, false,
       [](uint64_t c, D) {
         return finish_void(
             Call(vorc_fn_method_client_update_accessory_info_map(
                 c,
                 buffer(unhex("00000001 0000000000000001 00000001 78 00000001"
                              " 01 0000000000000007")))));
       },
       "reply -", "0a0c 0801 1208 0a0178 1807 220100", nothing()},
      {"UpdateAccessoryInfoMap", kClient, false, false,
       [](uint64_t c, D) {
         return finish_void(
             Call(vorc_fn_method_client_update_accessory_info_map(
                 c, buffer(unhex("00000000")))));
       },
       "reply -", "", nothing()},
      {"SubscribeEvents", kClient, false, true,
       [](uint64_t c, D) {
         return first_item(
             kEventStream,
             finish_u64(Call(vorc_fn_method_client_subscribe_events(c))));
       },
       R"(stream 1 {dongle_pairing_result {dongle_id: "d" success: true )"
       R"(paired_address: "\001\002\003\004\005\006\007" error: "e" )"
       R"(paired_name: "n"}} then-hang)",
       "",
       bytes("00000003 00000001 64 01 00000006 010203040506 00000001 6e"
             " 00000001 65")},
      {"SubscribeDeviceList", kClient, false, true,
       [](uint64_t c, D) {
         return first_item(
             kDeviceListStream,
             finish_u64(Call(vorc_fn_method_client_subscribe_device_list(c))));
       },
       R"(stream 1 {device_list {uuid: "\001\002\003\004\005\006" )"
       R"(name: "a"}} then-hang)",
       "",
       bytes("00000001 00000006 010203040506 00000001 00 00 00000001 00 00"
             " 00000001 61")},
      {"SubscribeAccessoryMap", kClient, false, true,
       [](uint64_t c, D) {
         return first_item(
             kAccessoryMapStream,
             finish_u64(
                 Call(vorc_fn_method_client_subscribe_accessory_map(c))));
       },
       "stream 1 {accessory_map {key: 1 value {accessory {name: \"q\" ty: "
       "ACCESSORY_TYPE_MANTIS_X} connected: true}}} then-hang",
       "", bytes("00000001 0000000000000001 00000001 71 00000002 00 01")},
      // DeviceRequest, like FlashSettings.
      {"SubscribeShotDelay", kClient, true, true,
       [](uint64_t c, D d) {
         return first_item(
             kShotDelayStream,
             finish_u64(Call(
                 vorc_fn_method_client_subscribe_shot_delay(c, buffer(d)))));
       },
       "stream 1 {delay_ms: 65543} then-hang", kDeviceField, value(7)},
  };
}

// The first case of each hub method: one call per method.
std::vector<MethodCase> one_per_method() {
  std::vector<MethodCase> out;
  std::set<std::string> seen;
  for (MethodCase& c : method_cases())
    if (seen.insert(c.hub_method).second) out.push_back(std::move(c));
  return out;
}

void expect_done(const Done& got, const Done& want) {
  EXPECT_EQ(got.code, want.code) << "error: " << got.error;
  EXPECT_EQ(to_hex(got.error), to_hex(want.error));
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(to_hex(got.bytes), to_hex(want.bytes));
}

std::vector<HubLogEntry> calls_in(const std::vector<HubLogEntry>& log) {
  std::vector<HubLogEntry> calls;
  for (const HubLogEntry& entry : log)
    if (entry.kind == HubLogEntry::Kind::kCall) calls.push_back(entry);
  return calls;
}

// ---- Tests --------------------------------------------------------------

TEST(ClientRequests, EachMethodSendsItsRequestAndConvertsTheReply) {
  std::vector<MethodCase> cases = method_cases();
  ASSERT_EQ(one_per_method().size(), 18u);  // every method but connect
  HubProcess hub(on_hub_socket(""));
  ClientHandle client;
  connect(client);

  size_t logged = 0;
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.hub_method) + " " + c.answer);
    hub.set_script(std::string(c.hub_method) + " " + c.answer);
    expect_done(c.run(*client, kDevice), c.result);

    std::vector<HubLogEntry> calls = calls_in(hub.wait_for_log(
        [&](const auto& log) { return calls_in(log).size() > logged; }));
    ASSERT_EQ(calls.size(), ++logged);
    EXPECT_EQ(calls.back().method, c.hub_method);
    EXPECT_EQ(calls.back().message_hex, to_hex(unhex(c.request_hex)));
  }
}

// A failed call, for each method family: a failure status from the hub, a
// reply that does not decode, and a reply stream with no message. Streams
// open on the headers, so only their first item sees the last two.
TEST(ClientRequests, FailedCallsBecomeEachMethodsDeclaredError) {
  struct Answer {
    const char* script;
    std::string code2;    // get_device_list's code-2 text (a prefix)
    std::string general;  // the GeneralError's text (a prefix)
    bool stream_opens;
  };
  const std::vector<Answer> answers = {
      {"* status NOT_FOUND lost", "status: NotFound, message: \"lost\"",
       "status: NotFound, message: \"lost\"", false},
      {"* reply ff",
       "status: Internal, message: \"failed to decode Protobuf message: ",
       "status: Internal, message: \"failed to decode Protobuf message: ",
       true},
      {"* empty", "status: Internal, message: \"Missing response message.\"",
       "status: Internal, message: \"Missing response message.\"", true},
  };
  HubProcess hub(on_hub_socket(""));
  ClientHandle client;
  connect(client);

  for (const Answer& answer : answers) {
    hub.set_script(answer.script);
    for (const MethodCase& c : one_per_method()) {
      SCOPED_TRACE(std::string(c.hub_method) + " on " + answer.script);
      Done done = c.run(*client, kDevice);
      if (c.streaming) {
        EXPECT_EQ(done.code, 1);
        EXPECT_EQ(done.error, answer.stream_opens ? kStreamEnd : kNotConnected);
        continue;
      }
      switch (c.declared) {
        case Declared::kClientError:
          EXPECT_EQ(done.code, 1);
          EXPECT_EQ(done.error, kNotConnected);
          break;
        case Declared::kAccessoryMap: {
          std::string text = general_error(done);
          EXPECT_TRUE(starts_with(text, answer.general)) << text;
          EXPECT_EQ(text.find("Caused by:"), std::string::npos) << text;
          break;
        }
        case Declared::kDeviceList:
          EXPECT_EQ(done.code, 2);
          EXPECT_TRUE(starts_with(done.error, answer.code2)) << done.error;
          break;
      }
    }
  }
  // The exact code-2 text of get_device_list: the code and the message,
  // as the hub wrote it (the message travels percent-encoded).
  hub.set_script("GetDeviceList status NOT_FOUND 100% gone \xc3\xa9 \"q\"");
  Done failed =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.error,
            "status: NotFound, message: \"100% gone \xc3\xa9 \"q\"\"");

  // None of it changed the Client.
  hub.set_script("");
  EXPECT_EQ(finish_u16(Call(vorc_fn_method_client_get_shot_delay(
                           *client, buffer(kDevice))))
                .value,
            50u);
}

// A Device record that the conversion refuses fails the call with code 2
// before anything is sent, connected or not.
TEST(ClientRequests, RefusedDeviceRecordsSendNothing) {
  const std::vector<std::string> refused = {
      device_record("\1\2\3\4\5"),      // 5-byte uuid
      device_record("\1\2\3\4\5\6\7"),  // 7-byte uuid
      unhex("00000006 010203040506 00000001 00 01 00000002 0001 0002"
            " 00000001 00 00 00000000"),  // firmware of two numbers
      unhex("00000006 010203040506 00000001 00 01 00000004 0001 0002 0003"
            " 0004 00000001 00 00 00000000"),  // and of four
  };
  HubProcess hub(on_hub_socket(""));
  ClientHandle unconnected;
  ClientHandle client;
  connect(client);

  size_t methods = 0;
  for (const MethodCase& c : one_per_method()) {
    if (!c.takes_device) continue;
    ++methods;
    for (size_t i = 0; i < refused.size(); ++i) {
      SCOPED_TRACE(std::string(c.hub_method) + " with record " +
                   std::to_string(i));
      for (const ClientHandle* on : {&unconnected, &client}) {
        Done done = c.run(**on, refused[i]);
        EXPECT_EQ(done.code, 2) << ::testing::PrintToString(done);
        EXPECT_FALSE(done.error.empty());
      }
    }
  }
  EXPECT_EQ(methods, 11u);

  // The hub saw nothing but the request that follows, and the lock was
  // released each time.
  EXPECT_EQ(finish_u16(Call(vorc_fn_method_client_get_shot_delay(
                           *client, buffer(kDevice))))
                .value,
            50u);
  std::vector<HubLogEntry> log = hub.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GetShotDelay");
}

// A reply that decodes but that the wire conversion refuses is code 2 for
// every family, and leaves the Client usable.
TEST(ClientRequests, RefusedRepliesAreUnexpectedErrors) {
  struct Refusal {
    const char* hub_method;
    const char* reply;  // text form in braces, or hex
  };
  const std::vector<Refusal> refusals = {
      {"GetDeviceList", "0a02 1007"},  // transport 7
      {"GetDeviceList", "0a02 2802"},  // events transport 2
      {"GetAccessoryMap",              // no accessory
       "{accessory_map {key: 1 value {connected: true}}}"},
      {"GetAccessoryMap", "0a08 0801 1204 0a02 1005"},  // accessory type 5
      {"GetAccessoryMap", "0a08 0801 1204 0a02 2001"},  // feature 1
      {"GetScreenInfoById", "{id: 1}"},                 // no bounds
      {"GetScreenInfoById", "{id: 1 bounds {tl {} tr {} br {}}}"},  // no bl
  };
  HubProcess hub(on_hub_socket(""));
  ClientHandle client;
  connect(client);
  const std::vector<MethodCase> cases = one_per_method();

  for (const Refusal& r : refusals) {
    SCOPED_TRACE(std::string(r.hub_method) + " " + r.reply);
    std::string reply = r.reply;
    if (reply.front() != '{') reply = to_hex(unhex(reply));
    hub.set_script(std::string(r.hub_method) + " reply " + reply);
    for (const MethodCase& c : cases) {
      if (c.hub_method != std::string(r.hub_method)) continue;
      Done done = c.run(*client, kDevice);
      EXPECT_EQ(done.code, 2) << ::testing::PrintToString(done);
      EXPECT_FALSE(done.error.empty());
    }
  }
  hub.set_script("");
  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(list.code, 0) << list.error;
}

}  // namespace
