// Conversions between boundary records and domain values.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "vorc/boundary/arguments.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/failure.h"
#include "vorc/src/client/client_results.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/event_conversion.h"
#include "vorc/src/ffi_common/linalg_conversion.h"
#include "vorc/src/ffi_common/screen_conversion.h"
#include "vorc/src/ffi_common/tracking_conversion.h"

namespace vorc::ffi_common {
namespace {

namespace domain = vorlin_hub_common;

// A record whose fields all hold different values, so a conversion that drops or swaps a field
// shows up. The uuid has six bytes and the firmware has three numbers, which are the lengths
// to_domain accepts.
Device sample_device() {
  Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  d.transport = Transport::UsbMux;
  d.capabilities = 0xA5;
  d.firmware_version = std::vector<uint16_t>{1, 2, 3};
  d.events_transport = EventsTransport::Bluetooth;
  d.events_connected = true;
  d.product_id = 0x1234;
  d.name = "Trainer";
  return d;
}

// --- Device -----------------------------------------------------------------

TEST(DeviceConversion, RecordToDomainFillsFixedFields) {
  Device r = sample_device();
  // With both optional fields cleared, the domain value must hold zeros in their place, as the
  // checks below show.
  r.firmware_version.reset();
  r.product_id.reset();
  domain::device::Device d = to_domain(r);
  EXPECT_EQ(d.uuid, (domain::device::Uuid{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(d.transport, Transport::UsbMux);
  EXPECT_EQ(d.capabilities, 0xA5);
  EXPECT_EQ(d.firmware_version, (std::array<uint16_t, 3>{0, 0, 0}));
  EXPECT_EQ(d.events_transport, EventsTransport::Bluetooth);
  EXPECT_TRUE(d.events_connected);
  EXPECT_EQ(d.product_id, 0);
  // The domain name is a fixed 33-char array. Only the seven letters are copied and the rest stays
  // zero, so the comparison also checks that the tail is zero-filled.
  std::array<char, 33> name{};
  std::copy_n("Trainer", 7, name.begin());
  EXPECT_EQ(d.name, name);
}

// The domain form cannot tell zero from absent, so each case edits the input and the expected
// record separately. For example, firmware 0.0.0 and product id 0 both come back absent.
TEST(DeviceConversion, RoundTrip) {
  struct Case {
    const char* what;
    void (*edit_in)(Device&);
    void (*edit_out)(Device&);  // how the record comes back
  };
  // Names keep at most 32 bytes. A cut that would split a UTF-8 sequence gives an empty name
  // instead of a partial one. For example, 31 'a' plus the two-byte é is 33 bytes; cutting at 32
  // splits é, so the result is "". A zero byte ends the name early.
  const Case cases[] = {
      {"all fields kept", [](Device&) {}, [](Device&) {}},
      {"firmware 0.0.0 becomes absent",
       [](Device& d) {
         d.firmware_version = std::vector<uint16_t>{0, 0, 0};
       },
       [](Device& d) { d.firmware_version.reset(); }},
      {"firmware 0.0.1 stays",
       [](Device& d) {
         // Only the all-zero version counts as absent; a single nonzero number keeps all three.
         d.firmware_version = std::vector<uint16_t>{0, 0, 1};
       },
       [](Device& d) {
         d.firmware_version = std::vector<uint16_t>{0, 0, 1};
       }},
      {"firmware and product id absent stay absent",
       [](Device& d) {
         d.firmware_version.reset();
         d.product_id.reset();
       },
       [](Device& d) {
         d.firmware_version.reset();
         d.product_id.reset();
       }},
      {"product id 0 becomes absent", [](Device& d) { d.product_id = 0; },
       [](Device& d) { d.product_id.reset(); }},
      {"40 ASCII characters keep the first 32",
       [](Device& d) { d.name = std::string(32, 'a') + std::string(8, 'b'); },
       [](Device& d) { d.name = std::string(32, 'a'); }},
      {"two-byte character ending at byte 32 is kept",
       [](Device& d) { d.name = std::string(30, 'a') + "\xC3\xA9"; },
       [](Device& d) { d.name = std::string(30, 'a') + "\xC3\xA9"; }},
      {"cut inside a two-byte character gives empty text",
       [](Device& d) { d.name = std::string(31, 'a') + "\xC3\xA9"; },
       [](Device& d) { d.name = ""; }},
      {"zero character ends the name",
       [](Device& d) { d.name = std::string("ab\0cd", 5); },
       [](Device& d) { d.name = "ab"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device in = sample_device();
    c.edit_in(in);
    Device expected = sample_device();
    c.edit_out(expected);
    // The whole record is compared, so a field changed by either direction fails the case.
    EXPECT_EQ(to_record(to_domain(in)), expected);
  }
}

// The uuid must be exactly six bytes, and a present firmware version exactly three numbers. A
// wrong length throws InternalFailure, and its message must contain the field's name.
TEST(DeviceConversion, RefusesBadLengthsNamingTheField) {
  struct Case {
    const char* what;
    void (*edit)(Device&);
    const char* field;
  };
  const Case cases[] = {
      {"5-byte uuid",
       [](Device& d) {
         d.uuid = {1, 2, 3, 4, 5};
       },
       "uuid"},
      {"7-byte uuid", [](Device& d) { d.uuid = {1, 2, 3, 4, 5, 6, 7}; },
       "uuid"},
      {"empty uuid", [](Device& d) { d.uuid.clear(); }, "uuid"},
      {"2 firmware numbers",
       [](Device& d) {
         d.firmware_version = std::vector<uint16_t>{1, 2};
       },
       "firmware_version"},
      {"4 firmware numbers",
       [](Device& d) {
         d.firmware_version = std::vector<uint16_t>{1, 2, 3, 4};
       },
       "firmware_version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Device d = sample_device();
    c.edit(d);
    try {
      to_domain(d);
      // Reached only if to_domain returned instead of throwing.
      ADD_FAILURE() << "accepted";
    } catch (const InternalFailure& e) {
      // Only checks that the field name appears somewhere in the message, not the exact wording.
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos)
          << e.what();
    }
  }
}

// --- Events -----------------------------------------------------------------

PacketEvent packet_record(uint8_t case_index) {
  // Only case_index is set, so any case other than the vendor case must come back with Unsupported
  // data.
  domain::PacketEvent e;
  e.packet.case_index = case_index;
  return to_record(e);
}

TEST(PacketConversion, TypeCodeByCaseIndex) {
  // The type code is not the case index. Case 11 maps to 0x10, while cases 12 to 16 shift down by
  // one (12 gives 0x0B and 16 gives 0x0F); the other listed cases keep their number.
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0, 0x00},  {1, 0x01},  {10, 0x0A}, {11, 0x10},
      {12, 0x0B}, {16, 0x0F}, {17, 0x11}, {19, 0x13},
  };
  for (auto [index, ty] : cases) {
    SCOPED_TRACE(int(index));
    PacketEvent r = packet_record(index);
    EXPECT_EQ(r.ty, ty);
    EXPECT_TRUE(std::holds_alternative<Unsupported>(r.data));
  }
  // Cases 0 to 19 use each code 0x00 to 0x13 exactly once.
  std::set<uint8_t> codes;
  for (uint8_t i = 0; i < 20; ++i) codes.insert(packet_record(i).ty);
  EXPECT_EQ(codes.size(), 20u);
  // Twenty distinct codes whose largest is 0x13 must fill 0x00 to 0x13 with none left over.
  EXPECT_EQ(*codes.rbegin(), 0x13);
}

// The record's type code comes from the vendor tag, not from the case index. All kVendorDataSize
// data bytes are copied whatever len says, including len 0; len is passed on as a separate field.
TEST(PacketConversion, VendorPacketKeepsAllDataBytes) {
  for (uint8_t len : {uint8_t{0}, uint8_t{3}, uint8_t{98}}) {
    SCOPED_TRACE(int(len));
    domain::PacketEvent e;
    e.packet.case_index = domain::kVendorPacketCase;
    e.packet.vendor.tag = 0xC7;
    e.packet.vendor.len = len;
    Bytes data;
    for (size_t i = 0; i < domain::kVendorDataSize; ++i) {
      e.packet.vendor.data[i] = static_cast<uint8_t>(i + 1);
      data.push_back(static_cast<uint8_t>(i + 1));
    }
    EXPECT_EQ(to_record(e),
              (PacketEvent{0xC7, VendorEventPacketData{len, data}}));
  }
}

TEST(PacketConversion, CaseIndexOutOfRangeIsAnInternalFailure) {
  // Index 21 lies outside the table, and to_record throws instead of making up a code.
  EXPECT_THROW(packet_record(21), InternalFailure);
}

// Rotation element (r, c) holds 10*(r+1)+c+1, so it reads as its own row and column digits. For
// example, (1, 2) holds 23, which makes a transposed or shifted copy visible.
domain::TrackingEvent distinct_tracking() {
  domain::TrackingEvent t;
  t.timestamp = 77;
  t.aimpoint = {0.25f, -0.5f};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c)
      t.pose.rotation.at(r, c) = 10.f * (r + 1) + c + 1;
  }
  t.pose.translation = {1.5f, 2.5f, 3.5f};
  t.distance = 4.75f;
  t.screen_id = 9;
  return t;
}

TEST(EventConversion, DeviceEventKinds) {
  domain::AccelerometerEvent accel{5, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  domain::PairingResult pairing{true, {1, 2, 3, 4, 5, 6}, "mag", "none"};
  domain::PacketEvent packet;
  // Case 11 is the one mapped to type code 0x10 with Unsupported data.
  packet.packet.case_index = 11;

  struct Case {
    const char* what;
    domain::DeviceEventKind in;
    DeviceEventKind out;
  };
  const Case cases[] = {
      {"accelerometer", accel,
       AccelerometerEvent{5, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {"tracking", distinct_tracking(), to_record(distinct_tracking())},
      {"impact", domain::ImpactEvent{42}, ImpactEvent{42}},
      {"zero", domain::ZeroResult{true}, ZeroResult{true}},
      {"save zero", domain::SaveZeroResult{true}, SaveZeroResult{true}},
      {"packet", packet, PacketEvent{0x10, Unsupported{}}},
      {"capabilities", domain::CapabilitiesChanged{}, CapabilitiesChanged{}},
      {"pairing", pairing,
       PairingResult{true, {1, 2, 3, 4, 5, 6}, "mag", "none"}},
      {"battery", domain::BatteryEvent{87, true}, BatteryEvent{87, true}},
  };
  // The expected record is sample_device() itself. This holds only because its firmware and
  // product id are nonzero and its name fits, so the round trip keeps them.
  domain::device::Device device = to_domain(sample_device());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The device record is expected unchanged for every kind of event.
    Event r = to_record(domain::Event{domain::DeviceEvent{device, c.in}});
    ASSERT_TRUE(std::holds_alternative<DeviceEvent>(r));
    EXPECT_EQ(std::get<DeviceEvent>(r), (DeviceEvent{sample_device(), c.out}));
  }
}

TEST(EventConversion, DonglePairingResult) {
  // A dongle pairing result is a top-level event, not wrapped in a DeviceEvent with a device.
  domain::DonglePairingResult in{
      "dongle-1", true, {6, 5, 4, 3, 2, 1}, "X", "err"};
  EXPECT_EQ(to_record(domain::Event{in}),
            Event(DonglePairingResult{
                "dongle-1", true, {6, 5, 4, 3, 2, 1}, "X", "err"}));
}

// The Event record is written straight from the domain event; its bytes
// must be those of lowering the converted record, for every kind and for
// the device fields that are optional or checked in the record.
std::vector<uint8_t> taken(ByteBuffer buf) {
  // The bytes are copied before the buffer is released, so each buffer is freed exactly once and
  // is never read after release.
  std::vector<uint8_t> bytes(buf.data, buf.data + buf.len);
  release_buffer(buf);
  return bytes;
}

TEST(EventRecordEncoding, SameBytesAsTheLoweredRecord) {
  // Each device takes a different path: all fields set, default with nothing set, a 40-char name
  // cut to 32 bytes, a name cut inside a character, and firmware 0.0.1 with product id 0 (absent).
  domain::device::Device full = to_domain(sample_device());
  domain::device::Device bare;  // no firmware, no product id, empty name
  domain::device::Device long_name = full;
  domain::device::set_name(long_name, std::string(40, 'n'));
  domain::device::Device cut_name = full;  // cut inside a character: empty
  domain::device::set_name(cut_name, std::string(31, 'n') + "\xC3\xA9");
  domain::device::Device only_patch = full;
  only_patch.firmware_version = {0, 0, 1};
  only_patch.product_id = 0;

  domain::PacketEvent vendor;
  vendor.packet.case_index = domain::kVendorPacketCase;
  vendor.packet.vendor.tag = 0xC7;
  vendor.packet.vendor.len = 2;
  // The last data byte is set while len is 2, so bytes past len must still be written, as
  // VendorPacketKeepsAllDataBytes requires.
  vendor.packet.vendor.data[97] = 0xEE;
  domain::PacketEvent status;
  status.packet.case_index = 11;
  const domain::DeviceEventKind kinds[] = {
      domain::AccelerometerEvent{5, {1, 2, 3}, {4, -5, 6}, {7, 8, -9}},
      distinct_tracking(),
      domain::ImpactEvent{0xFFFFFFFF},
      domain::ZeroResult{true},
      domain::SaveZeroResult{false},
      vendor,
      status,
      domain::CapabilitiesChanged{},
      domain::PairingResult{true, {1, 2, 3, 4, 5, 6}, "mag", "none"},
      domain::BatteryEvent{87, true},
  };
  for (const auto& device : {full, bare, long_name, cut_name, only_patch}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(testing::Message()
                   << "kind " << kind.index() << ", device name \""
                   << domain::device::name_bytes(device) << "\"");
      const domain::Event event = domain::DeviceEvent{device, kind};
      // result_of writes the record bytes directly from the domain event. They must equal the
      // bytes made by converting to a record first and then lowering it.
      EXPECT_EQ(taken(result_of(event)), taken(lower(to_record(event))));
    }
  }
  const domain::Event dongle =
      domain::DonglePairingResult{"dongle-1", true, {6, 5, 4, 3, 2, 1}, "X", ""};
  EXPECT_EQ(taken(result_of(dongle)), taken(lower(to_record(dongle))));

  domain::PacketEvent broken;
  broken.packet.case_index = 21;
  // The direct writer must refuse an out-of-range case index just as to_record does.
  EXPECT_THROW(result_of(domain::Event{domain::DeviceEvent{full, broken}}),
               InternalFailure);
}

// --- Tracking ---------------------------------------------------------------

TEST(TrackingConversion, RoundTripKeepsEveryElementInPlace) {
  TrackingEvent r;
  r.timestamp = 123456;
  r.aimpoint = {0.5f, -1.25f};
  // The record's nine rotation values are row-major: flat element row*3+col lands at at(row, col).
  // For example, the sixth value, 23, lands at (1, 2).
  r.pose.rotation = {11, 12, 13, 21, 22, 23, 31, 32, 33};
  r.pose.translation = {-1, -2, -3};
  r.distance = 2.5f;
  r.screen_id = 4;

  domain::TrackingEvent d = to_domain(r);
  for (size_t row = 0; row < 3; ++row) {
    for (size_t col = 0; col < 3; ++col) {
      EXPECT_EQ(d.pose.rotation.at(row, col), 10.f * (row + 1) + col + 1)
          << row << "," << col;
    }
  }
  EXPECT_EQ(d.aimpoint, (domain::Vector2{0.5f, -1.25f}));
  EXPECT_EQ(d.pose.translation, (domain::Vector3{-1, -2, -3}));
  EXPECT_EQ(to_record(d), r);
}

// --- Accessories ------------------------------------------------------------

TEST(AccessoryConversion, MapToEntries) {
  domain::AccessoryMap map;
  // The six-byte address packs into a 64-bit key with its first byte least significant, so {0x66,
  // …, 0x11} becomes 0x0000112233445566. Features have no place in the record, and a zero number
  // comes back as nullopt.
  map[{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}] = {
      {"mag",
       domain::AccessoryType::MantisX,
       0,
       {domain::AccessoryFeature::Default}},
      true};
  map[{0x01, 0, 0, 0, 0, 0xFF}] = {
      {"other", domain::AccessoryType::DryFireMag, 0x0000AABBCCDDEEFF, {}},
      false};

  std::vector<AccessoryMapEntry> entries = to_records(map);
  // The tests do not rely on the order to_records returns entries in, so both lists are sorted by
  // key before comparing.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.key < b.key; });
  const std::vector<AccessoryMapEntry> expected = {
      {0x0000112233445566,
       {{"mag", AccessoryType::MantisX, std::nullopt}, true}},
      {0x0000FF0000000001,
       {{"other", AccessoryType::DryFireMag, 0x0000AABBCCDDEEFF}, false}},
  };
  EXPECT_EQ(entries, expected);
}

TEST(AccessoryConversion, EntriesToMap) {
  // Going back, only the low 48 bits of a key form the address, so a later entry with the same low
  // bits replaces an earlier one. An absent number becomes 0, and every entry gets the feature set
  // {Default}.
  const std::vector<AccessoryInfoMapEntry> entries = {
      {0x0000112233445566, {"first", AccessoryType::DryFireMag, 5}},
      {0x0000000000000001, {"zero", AccessoryType::MantisX, 0}},
      {0x0000000000000002, {"absent", AccessoryType::MantisX, std::nullopt}},
      // Same low 48 bits as the first entry: replaces it.
      {0xFFFF112233445566, {"second", AccessoryType::MantisX, 9}},
  };
  const std::set<domain::AccessoryFeature> features = {
      domain::AccessoryFeature::Default};
  const domain::AccessoryInfoMap expected = {
      {{0x66, 0x55, 0x44, 0x33, 0x22, 0x11},
       {"second", domain::AccessoryType::MantisX, 9, features}},
      {{1, 0, 0, 0, 0, 0},
       {"zero", domain::AccessoryType::MantisX, 0, features}},
      {{2, 0, 0, 0, 0, 0},
       {"absent", domain::AccessoryType::MantisX, 0, features}},
  };
  EXPECT_EQ(to_domain(entries), expected);
}

// --- Screen and vectors -----------------------------------------------------

TEST(ScreenConversion, CornersComponentByComponent) {
  domain::ScreenInfo s{3, {1, 2}, {3, 4}, {5, 6}, {7, 8}};
  // The id is copied, and the four corner vectors are copied component by component in order.
  EXPECT_EQ(to_record(s), (ScreenInfo{3, {1, 2}, {3, 4}, {5, 6}, {7, 8}}));
}

TEST(VectorConversion, RecordsToDomain) {
  EXPECT_EQ(to_domain(funny::Vector3f32{1, 2, 3}), (domain::Vector3{1, 2, 3}));
  EXPECT_EQ(to_domain(funny::Vector2f32{4, 5}), (domain::Vector2{4, 5}));
}

}  // namespace
}  // namespace vorc::ffi_common
