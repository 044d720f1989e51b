// The exported stream objects against the test hub: device packets reach
// the caller as Event records through a real event stream, and a stream's
// call at the hub lives exactly as long as the stream (its handles and the
// next calls pending on it).
#include <string>
#include <vector>

#include "tests/client/c_calls.h"
#include "tests/client/hub_events.h"

namespace {

using namespace vorc::testing;

// ---- Wire events for the hub's script -----------------------------------

// The Event record of such an event: DeviceEvent, the device, PacketEvent.
std::string packet_event_record(const std::string& packet_record_hex) {
  return "00000002"
         "00000006 010203040506 00000001 00 00 00000001 00 00 00000001 64"
         "00000006" +
         packet_record_hex;
}

std::string bytes_counting(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(i + 1));
  return out;
}

// ---- Tests --------------------------------------------------------------

// A packet's case index chooses the record's type code (cases 11 to 16 are
// not in code order); only the vendor packet carries its data, always all
// 98 bytes. A packet that does not decode fails its own next with code 2,
// and the stream goes on.
TEST(ClientStreams, DevicePacketsBecomePacketEventRecords) {
  const std::string vendor_data = bytes_counting(98);
  struct PacketCase {
    std::string packet_hex;
    std::string record_hex;  // the PacketEvent record; empty: refused
  };
  const std::vector<PacketCase> cases = {
      {"00 01 aabbcc 00", "00 00000001"},                   // case 0
      {"07 00 010203040506 00", "07 00000001"},             // case 7, six bytes
      {"08 00", "08 00000001"},                             // case 8
      {"0b" + std::string(64, '0') + "00", "10 00000001"},  // 11: 0x10
      {"0c 00" + std::string(48, '0') + "00", "0b 00000001"},  // 12: 0x0b
      {"0d ffffffff0f 00", "0c 00000001"},    // 13: a five-byte u32
      {"10 00", "0f 00000001"},               // 16: 0x0f
      {"15 00", ""},                          // no case 21
      {"11 01 00", "11 00000001"},            // 17
      {"13 000000000000 00", "13 00000001"},  // 19
      // The vendor packet: its tag is the type code; len 3, all 98 bytes.
      {"14 ab 03 62" + to_hex(vendor_data) + "07",
       "ab 00000002 03 00000062" + to_hex(vendor_data)},
      // len 0 still gives 98 bytes; bytes after the trailer are ignored.
      {"14 00 00 62" + std::string(196, '0') + "00 ffff",
       "00 00000002 00 00000062" + std::string(196, '0')},
      {"14 ab 03 61" + to_hex(vendor_data.substr(1)) + "07", ""},  // 97 bytes
  };
  std::string script = "SubscribeEvents stream " + std::to_string(cases.size());
  for (const PacketCase& c : cases)
    script += " " + packet_event(unhex(c.packet_hex));
  HubProcess hub(on_hub_socket(script + " then-hang"));
  ClientHandle client;
  connect(client);
  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);

  for (const PacketCase& c : cases) {
    SCOPED_TRACE("packet " + c.packet_hex);
    Done event = events->finish(events->next());
    if (c.record_hex.empty()) {
      EXPECT_EQ(event.code, 2) << ::testing::PrintToString(event);
      EXPECT_FALSE(event.error.empty());
    } else {
      EXPECT_EQ(event.code, 0) << event.error;
      EXPECT_EQ(to_hex(event.bytes),
                to_hex(unhex(packet_event_record(c.record_hex))));
    }
  }
}

// Freeing the last handle of a stream resets its call: the hub sees it
// cancelled, for each of the four streams.
TEST(ClientStreams, FreeingAStreamCancelsItsCall) {
  const std::vector<const StreamKind*> kinds = {
      &kEventStream, &kDeviceListStream, &kAccessoryMapStream,
      &kShotDelayStream};
  std::string script;
  for (const StreamKind* kind : kinds)
    script += std::string(kind->hub_method) + " hang\n";
  HubProcess hub(on_hub_socket(script));
  ClientHandle client;
  connect(client);

  for (const StreamKind* kind : kinds) {
    SCOPED_TRACE(kind->hub_method);
    auto stream = subscribe(*kind, client);
    ASSERT_TRUE(stream);
    // A next dropped while it waits gives its reference back.
    Call next = stream->next();
    EXPECT_EQ(next.poll(), -1);
    next.release();
    stream->release();
    std::vector<HubLogEntry> log = hub.wait_for_log(
        [&](const auto& l) { return cancels_of(l, kind->hub_method) == 1; });
    EXPECT_EQ(cancels_of(log, kind->hub_method), 1u);
  }
}

// A next pending on a stream holds the stream: freeing the caller's handle
// neither ends that next nor the call at the hub, which goes on until the
// next has its item.
TEST(ClientStreams, APendingNextKeepsItsStreamOpen) {
  HubProcess hub(on_hub_socket(
      "SubscribeEvents stream-forever {dongle_pairing_result {dongle_id: "
      "\"d\"}} 4\n"));
  ClientHandle client;
  connect(client);
  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);

  Done first = events->finish(events->next());
  ASSERT_EQ(first.code, 0) << first.error;
  Call pending = events->next();
  pending.poll();
  events->release();
  Done second = finish_buffer(std::move(pending));
  EXPECT_EQ(second.code, 0) << second.error;
  EXPECT_EQ(to_hex(second.bytes), to_hex(first.bytes));

  // The finished next was the last holder: the call is reset.
  std::vector<HubLogEntry> log = hub.wait_for_log(
      [](const auto& l) { return cancels_of(l, "SubscribeEvents") == 1; });
  ASSERT_EQ(cancels_of(log, "SubscribeEvents"), 1u);
  EXPECT_GE(log.back().sent, 2u);
}

// next calls freed while they wait give up their place: one that waits
// for the stream's lock leaves the queue, one that holds it releases it,
// and the call behind them gets the next item.
TEST(ClientStreams, FreedNextCallsPassTheStreamOn) {
  HubProcess hub(on_hub_socket(
      "SubscribeDeviceList stream-forever {device_list {name: \"a\"}} 5\n"));
  ClientHandle client;
  connect(client);
  auto devices = subscribe(kDeviceListStream, client);
  ASSERT_TRUE(devices);
  Done first = devices->finish(devices->next());
  ASSERT_EQ(first.code, 0) << first.error;

  Call holding = devices->next();
  Call waiting = devices->next();
  Call last = devices->next();
  holding.poll();
  waiting.poll();
  last.poll();
  waiting.release();
  holding.release();
  Done item = devices->finish(std::move(last));
  EXPECT_EQ(item.code, 0) << item.error;
  EXPECT_EQ(to_hex(item.bytes), to_hex(first.bytes));
}

}  // namespace
