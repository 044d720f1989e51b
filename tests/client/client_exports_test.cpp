// The exported Client and stream methods, driven through the future
// functions the way a binding does, against the test hub (in a network
// namespace of the test's own, see c_calls.h): errors before connect,
// requests and their failures, the lock's order, and streams.
#include <string>
#include <utility>
#include <vector>

#include "tests/client/c_calls.h"

namespace {

using namespace vorc::testing;

TEST(ClientExports, BeforeConnectEachMethodReportsItsOwnError) {
  ClientHandle client;

  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_client_get_shot_delay(*client, device())))
          .error,
      kNotConnected);
  EXPECT_EQ(finish_void(Call(vorc_fn_method_client_update_accessory_info_map(
                            *client, buffer(std::string(4, '\0')))))
                .error,
            kNotConnected);
  EXPECT_EQ(
      finish_u64(Call(vorc_fn_method_client_subscribe_events(*client))).error,
      kNotConnected);
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_device_list(*client)))),
            "No service client");
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_accessory_map(*client)))),
            "No service client");

  // A refused Device record is an unexpected error, ahead of the
  // service-handle test.
  Done refused = finish_u8(Call(vorc_fn_method_client_read_register(
      *client, buffer(device_record("\1\2\3\4\5")), 0, 0, 0)));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.error.find("uuid"), std::string::npos) << refused.error;
  refused = finish_u64(Call(vorc_fn_method_client_subscribe_shot_delay(
      *client, buffer(device_record("\1\2\3\4\5")))));
  EXPECT_EQ(refused.code, 2);

  // An argument that does not decode: the later argument buffers are
  // released all the same.
  Done undecodable = finish_void(Call(vorc_fn_method_client_zero(
      *client, buffer(std::string(2, '\0')), buffer(std::string(12, '\0')),
      buffer(std::string(8, '\0')))));
  EXPECT_EQ(undecodable.code, 2);
  EXPECT_TRUE(
      starts_with(undecodable.error, "Failed to convert arg 'device':\n"))
      << undecodable.error;

  // No hub in this namespace: connect fails and changes nothing.
  std::string text =
      general_error(finish_void(Call(vorc_fn_method_client_connect(*client))));
  EXPECT_TRUE(starts_with(text, "transport error\n\nCaused by:\n    ")) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_device_list(*client)))),
            "No service client");
}

TEST(ClientExports, RequestsAndTheirFailures) {
  HubProcess hub(
      on_hub_socket("GetShotDelay reply {delay_ms: 65541}\n"
                    "ReadRegister reply {data: 511}\n"
                    "GetDeviceList default\n"
                    "GetDeviceList status NOT_FOUND no such list\n"
                    "GetAccessoryMap status UNAVAILABLE down\n"
                    "SetShotDelay status INTERNAL broken\n"
                    "GetScreenInfoById reply {id: 258}\n"));
  ClientHandle client;
  connect(client);
  connect(client);  // a second connect replaces the handle

  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_client_get_shot_delay(*client, device())))
          .value,
      5u);
  EXPECT_EQ(finish_u8(Call(vorc_fn_method_client_read_register(
                          *client, device(), 1, 2, 3)))
                .value,
            0xFFu);

  // One device (uuid 01..06, "test-device"): a count, then the record.
  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  ASSERT_EQ(list.code, 0);
  EXPECT_TRUE(
      starts_with(list.bytes, std::string("\0\0\0\1\0\0\0\6\1\2\3\4\5\6", 14)));
  EXPECT_TRUE(list.bytes.ends_with(std::string("\0\0\0\13test-device", 15)));

  // A failed call: code 2 for get_device_list, a GeneralError holding the
  // status for get_accessory_map, NotConnected for the others.
  Done failed =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.error, "status: NotFound, message: \"no such list\"");
  std::string text = general_error(
      finish_buffer(Call(vorc_fn_method_client_get_accessory_map(*client))));
  EXPECT_TRUE(starts_with(text, "status: Unavailable, message: \"down\""))
      << text;
  EXPECT_EQ(text.find("Caused by:"), std::string::npos) << text;
  EXPECT_EQ(finish_void(Call(vorc_fn_method_client_set_shot_delay(*client,
                                                                  device(), 9)))
                .error,
            kNotConnected);

  // A reply the wire conversion refuses (a screen without bounds).
  Done screen = finish_buffer(
      Call(vorc_fn_method_client_get_screen_info_by_id(*client, 2)));
  EXPECT_EQ(screen.code, 2);
}

TEST(ClientExports, RequestsWaitForTheOneInProgressEvenWhenCancelled) {
  HubProcess hub(on_hub_socket("GetShotDelay hang-silent\n"));
  ClientHandle client;
  connect(client);

  Call first(vorc_fn_method_client_get_shot_delay(*client, device()));
  EXPECT_EQ(first.poll(), -1);
  hub.wait_for_log([](const auto& log) { return !log.empty(); });

  Call second(vorc_fn_method_client_read_register(*client, device(), 0, 0, 0));
  Call subscription(vorc_fn_method_client_subscribe_events(*client));
  EXPECT_EQ(second.poll(), -1);
  EXPECT_EQ(subscription.poll(), -1);

  // Cancel leaves the first call holding the lock.
  first.cancel();
  EXPECT_EQ(second.wait_for_last(300ms), -1);
  EXPECT_EQ(subscription.wait_for_last(0ms), -1);

  // Freeing it releases the lock: the others go on, in order.
  first.release();
  Done value = finish_u8(std::move(second));
  EXPECT_EQ(value.code, 0);
  EXPECT_EQ(value.value, 42u);
  Done stream = finish_u64(std::move(subscription));
  ASSERT_EQ(stream.code, 0);
  vorc_fn_free_eventstream(stream.value, nullptr);

  std::vector<std::string> calls;
  for (const auto& entry : hub.log())
    if (entry.kind == vorc::testing::HubLogEntry::Kind::kCall)
      calls.push_back(entry.method);
  EXPECT_EQ(calls, (std::vector<std::string>{"GetShotDelay", "ReadRegister",
                                             "SubscribeEvents"}));
}

TEST(ClientExports, StreamsDeliverInArrivalOrderAndEndForGood) {
  HubProcess hub(on_hub_socket(
      // The middle reply holds a device with an undefined transport.
      "SubscribeDeviceList stream 3 {device_list {name: \"a\"}} 0a021007 "
      "{device_list {name: \"c\"}}\n"
      "SubscribeEvents stream 2 {} {dongle_pairing_result {dongle_id: \"d\"}} "
      "then-status UNAVAILABLE gone\n"
      "SubscribeShotDelay stream 1 {delay_ms: 65543}\n"
      "SubscribeAccessoryMap stream 1 -\n"));
  ClientHandle client;
  connect(client);

  Done opened =
      finish_u64(Call(vorc_fn_method_client_subscribe_device_list(*client)));
  ASSERT_EQ(opened.code, 0);
  const uint64_t devices = opened.value;
  auto next = [&] {
    return Call(vorc_fn_method_deviceliststream_next(
        vorc_fn_clone_deviceliststream(devices, nullptr)));
  };
  // Two calls waiting at once are served in the order they began to wait.
  Call one = next();
  Call two = next();
  one.poll();
  two.poll();
  Done a = finish_buffer(std::move(one));
  Done refused = finish_buffer(std::move(two));
  ASSERT_EQ(a.code, 0);
  EXPECT_TRUE(a.bytes.ends_with(std::string("\0\0\0\1a", 5)));
  EXPECT_EQ(refused.code, 2);  // the stream stays open
  Done c = finish_buffer(next());
  ASSERT_EQ(c.code, 0);
  EXPECT_TRUE(c.bytes.ends_with(std::string("\0\0\0\1c", 5)));
  EXPECT_EQ(finish_buffer(next()).error, kStreamEnd);
  EXPECT_EQ(finish_buffer(next()).error, kStreamEnd);
  vorc_fn_free_deviceliststream(devices, nullptr);

  // Events: the kind-less message is skipped; a failure status ends it.
  opened = finish_u64(Call(vorc_fn_method_client_subscribe_events(*client)));
  ASSERT_EQ(opened.code, 0);
  Done event = finish_buffer(Call(vorc_fn_method_eventstream_next(
      vorc_fn_clone_eventstream(opened.value, nullptr))));
  ASSERT_EQ(event.code, 0);
  EXPECT_TRUE(starts_with(event.bytes, std::string("\0\0\0\3", 4)));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        finish_buffer(Call(vorc_fn_method_eventstream_next(
                          vorc_fn_clone_eventstream(opened.value, nullptr))))
            .error,
        kStreamEnd);
  vorc_fn_free_eventstream(opened.value, nullptr);

  opened = finish_u64(
      Call(vorc_fn_method_client_subscribe_shot_delay(*client, device())));
  ASSERT_EQ(opened.code, 0);
  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_shotdelaystream_next(
                     vorc_fn_clone_shotdelaystream(opened.value, nullptr))))
          .value,
      7u);
  vorc_fn_free_shotdelaystream(opened.value, nullptr);

  opened =
      finish_u64(Call(vorc_fn_method_client_subscribe_accessory_map(*client)));
  ASSERT_EQ(opened.code, 0);
  Done empty = finish_buffer(Call(vorc_fn_method_accessorymapstream_next(
      vorc_fn_clone_accessorymapstream(opened.value, nullptr))));
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.bytes, std::string(4, '\0'));
  vorc_fn_free_accessorymapstream(opened.value, nullptr);

  // A refused subscription is NotConnected.
  hub.set_script("SubscribeEvents status PERMISSION_DENIED no");
  EXPECT_EQ(
      finish_u64(Call(vorc_fn_method_client_subscribe_events(*client))).error,
      kNotConnected);
}

}  // namespace
