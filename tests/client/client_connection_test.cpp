// The exported Client's connection against the test hub: requests while
// the hub is down and after it is back, and how long the Client and its
// connection live (a pending call holds its Client; the socket closes when
// the Client, its streams and every pending call are gone).
#include <dirent.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/client/c_calls.h"

namespace {

using namespace vorc::testing;

// The sockets this process has open: each hub connection is one.
size_t open_sockets() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    ssize_t len = readlink(path.c_str(), target, sizeof target);
    if (len > 0 && std::string_view(target, len).starts_with("socket:")) ++n;
  }
  closedir(dir);
  return n;
}

size_t calls_of(const std::vector<HubLogEntry>& log, std::string_view method) {
  size_t n = 0;
  for (const HubLogEntry& entry : log)
    if (entry.kind == HubLogEntry::Kind::kCall && entry.method == method) ++n;
  return n;
}

Done get_shot_delay(const ClientHandle& client) {
  return finish_u16(
      Call(vorc_fn_method_client_get_shot_delay(*client, device())));
}

TEST(ClientConnection, RequestsFailWhileTheHubIsDownAndWorkOnceItIsBack) {
  HubProcess hub(on_hub_socket("GetShotDelay hang-silent\n"));
  ClientHandle client;
  connect(client);
  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);
  Call in_flight(vorc_fn_method_client_get_shot_delay(*client, device()));
  EXPECT_EQ(in_flight.poll(), -1);
  hub.wait_for_log(
      [](const auto& l) { return calls_of(l, "GetShotDelay") > 0; });

  // The hub goes away abruptly.
  hub.stop(HubProcess::StopHow::kKill);
  EXPECT_EQ(finish_u16(std::move(in_flight)).error, kNotConnected);
  EXPECT_EQ(events->finish(events->next()).error, kStreamEnd);

  // Each request fails as its method declares; the service handle stays.
  EXPECT_EQ(get_shot_delay(client).error, kNotConnected);
  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(list.code, 2);
  EXPECT_TRUE(starts_with(list.error, "status: ")) << list.error;
  std::string text = general_error(
      finish_buffer(Call(vorc_fn_method_client_get_accessory_map(*client))));
  EXPECT_TRUE(starts_with(text, "status: ")) << text;
  EXPECT_EQ(
      finish_u64(Call(vorc_fn_method_client_subscribe_events(*client))).error,
      kNotConnected);
  text =
      general_error(finish_void(Call(vorc_fn_method_client_connect(*client))));
  EXPECT_TRUE(starts_with(text, "transport error\n\nCaused by:\n")) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;

  // Back, answering by default: the next call reconnects the channel it
  // has.
  hub.restart();
  hub.set_script("");
  Done delay = get_shot_delay(client);
  EXPECT_EQ(delay.code, 0) << ::testing::PrintToString(delay);
  EXPECT_EQ(delay.value, 50u);

  // And connect makes a new channel that works.
  connect(client);
  EXPECT_EQ(
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client))).code,
      0);
  events.reset();
  EXPECT_TRUE(subscribe(kEventStream, client));
}

// The caller frees its Client handle while one call holds the Client's
// lock on a hub that never answers and another waits for the lock. The
// calls keep the Client: freeing the first resets its request, and the
// second then runs and gets its answer. Once the second has finished
// nothing holds the Client, and its connection closes even before the
// caller frees that call.
TEST(ClientConnection, PendingCallsKeepTheirClient) {
  HubProcess hub(
      on_hub_socket("GetShotDelay hang-silent\n"
                    "ReadRegister reply {data: 7}\n"));
  const size_t sockets = open_sockets();
  ClientHandle client;
  connect(client);
  connect(client);  // the first connection has no other holder
  EXPECT_TRUE(eventually([&] { return open_sockets() == sockets + 1; }));

  Call hanging(vorc_fn_method_client_get_shot_delay(*client, device()));
  EXPECT_EQ(hanging.poll(), -1);
  hub.wait_for_log(
      [](const auto& l) { return calls_of(l, "GetShotDelay") > 0; });
  Call queued(vorc_fn_method_client_read_register(*client, device(), 1, 2, 3));
  EXPECT_EQ(queued.poll(), -1);

  client.release();
  EXPECT_EQ(queued.wait_for_last(100ms), -1);
  hanging.release();
  Done value = finish_u8(std::move(queued));
  EXPECT_EQ(value.code, 0) << ::testing::PrintToString(value);
  EXPECT_EQ(value.value, 7u);
  std::vector<HubLogEntry> log = hub.wait_for_log(
      [](const auto& l) { return cancels_of(l, "GetShotDelay") == 1; });
  EXPECT_EQ(cancels_of(log, "GetShotDelay"), 1u);
  EXPECT_EQ(calls_of(log, "ReadRegister"), 1u);

  EXPECT_TRUE(eventually([&] { return open_sockets() == sockets; }))
      << open_sockets() - sockets << " connection(s) still open";
}

// A stream keeps the connection it was opened on, also after its Client
// has made a new one or is gone; a connection closes with the last of its
// holders.
TEST(ClientConnection, StreamsKeepTheirConnection) {
  HubProcess hub(on_hub_socket(
      "SubscribeEvents stream 1 {dongle_pairing_result {dongle_id: \"d\"}} "
      "then-hang\n"
      "SubscribeDeviceList hang\n"));
  const size_t sockets = open_sockets();
  ClientHandle client;
  connect(client);
  auto devices = subscribe(kDeviceListStream, client);
  ASSERT_TRUE(devices);
  connect(client);
  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);
  EXPECT_EQ(open_sockets(), sockets + 2);

  client.release();
  Done event = events->finish(events->next());
  EXPECT_EQ(event.code, 0) << event.error;
  EXPECT_TRUE(starts_with(event.bytes, std::string("\0\0\0\3", 4)));
  EXPECT_EQ(open_sockets(), sockets + 2);

  devices->release();
  EXPECT_TRUE(eventually([&] { return open_sockets() == sockets + 1; }))
      << open_sockets() - sockets << " connection(s) open";
  events->release();
  EXPECT_TRUE(eventually([&] { return open_sockets() == sockets; }))
      << open_sockets() - sockets << " connection(s) still open";
  std::vector<HubLogEntry> log = hub.wait_for_log([](const auto& l) {
    return cancels_of(l, "SubscribeEvents") == 1 &&
           cancels_of(l, "SubscribeDeviceList") == 1;
  });
  EXPECT_EQ(cancels_of(log, "SubscribeEvents"), 1u);
  EXPECT_EQ(cancels_of(log, "SubscribeDeviceList"), 1u);
}

}  // namespace
