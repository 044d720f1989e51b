// Our message codec against libprotobuf's classes for the same schema
// (proto/hub.proto, generated into namespace hub_reference).
//
// Events read straight into the domain: wherever that reading accepts
// bytes, decoding and converting them give the same event; every plain
// serialisation of a device event of the kinds it reads, that converts, is
// accepted.
//
// Decoding: random libprotobuf messages, serialised by libprotobuf, with
// extra fields mixed in (undefined numbers of every wire type, and defined
// fields written again, unpacked or as hand-made map entries), sometimes two
// serialisations back to back so that merging is exercised. libprotobuf's
// own parse of those bytes is the expected message; ours must decode the
// same fields, floats to the bit, maps last-wins per key, the same oneof
// member. Mutated bytes must be refused by us wherever libprotobuf refuses
// them.
//
// Encoding: random requests encoded by us must parse in libprotobuf to the
// message we meant and be byte for byte what libprotobuf writes, except
// for the forms where we write less on purpose (a float -0.0, a map key 0,
// an all-default map value).
//
// Every random stream has a fixed seed: a failure repeats.
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <type_traits>
#include <variant>
#include <string>
#include <vector>

#include "hub_reference/hub.pb.h"
#include "tests/wire/decode_reasons.h"
#include "vorlin_hub_server_interface/src/lib/direct_event_reader.h"
#include "vorlin_hub_server_interface/src/lib/event_conversion.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace vorlin::service_interface {
namespace {

namespace pb = hub_reference;
using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using google::protobuf::UnknownFieldSet;

// Number of cases per seeded stream. Each stream is generated in sequence, so a failing case
// number names the same input on every run.
constexpr int kCases = 3000;

// ---------------------------------------------------------------------------
// Random values

class Random {
 public:
  // A fixed seed makes every stream repeat from run to run, so a reported case can be reproduced.
  explicit Random(uint64_t seed) : engine_(seed) {}

  uint64_t bits() { return engine_(); }
  bool chance(double p) { return std::bernoulli_distribution(p)(engine_); }
  // Takes bits() modulo n, so n must be nonzero.
  size_t below(size_t n) { return static_cast<size_t>(bits() % n); }

  // Magnitudes spread over every varint length.
  uint64_t u64() {
    // One value in five is zero. Otherwise a width of 1..64 bits is chosen uniformly and the top
    // width bits of a random word are kept, so every varint length turns up. For example, width 7
    // gives at most 127 (one byte) and width 8 up to 255 (two bytes).
    if (chance(0.2)) return 0;
    const unsigned width = 1 + static_cast<unsigned>(below(64));
    return bits() >> (64 - width);
  }
  // Half the time this takes the high 32 bits of u64(), which are zero for widths up to 32, so
  // small values stay common. The other half keeps the low 32 bits of a possibly wide value.
  uint32_t u32() {
    return static_cast<uint32_t>(u64() >> (chance(0.5) ? 32 : 0));
  }

  // Mixes small values 0..2, -1, the int32 extremes and arbitrary numbers, so enum fields see both
  // in-range and unknown values, including negative ones.
  int32_t enumeration() {
    switch (below(6)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return 2;
      case 3:
        return -1;
      case 4:
        return chance(0.5) ? std::numeric_limits<int32_t>::min()
                           : std::numeric_limits<int32_t>::max();
      default:
        return static_cast<int32_t>(bits());
    }
  }

  // Special values, NaNs with payloads and both signs, subnormals, and
  // arbitrary bit patterns.
  uint32_t float_bits() {
    // The sign chosen here applies to the first five shapes. The 1.0 case and the arbitrary
    // patterns ignore it.
    const uint32_t sign = chance(0.5) ? 0x80000000u : 0;
    switch (below(8)) {
      case 0:
        return sign;  // +-0
      case 1:
        return sign | 0x7F800000u;  // +-inf
      case 2:
        return sign | 0x7FC00000u | (bits() & 0x3FFFFF);  // quiet NaN
      case 3:
        // Adding 1 keeps the mantissa nonzero and its top bit clear, so the result is a NaN, not
        // infinity, and not a quiet one.
        return sign | 0x7F800000u | (1 + below(0x3FFFFF));  // signalling
      case 4:
        // The exponent bits are zero and the mantissa is random, so this is a subnormal or, when
        // the mantissa happens to be zero, a signed zero.
        return sign | (bits() & 0x7FFFFF);  // subnormal
      case 5:
        return 0x3F800000u;  // 1.0
      default:
        return static_cast<uint32_t>(bits());
    }
  }
  // memcpy moves the bits without any float conversion, so NaN payloads reach the field unchanged.
  float f32() {
    const uint32_t b = float_bits();
    float f;
    std::memcpy(&f, &b, 4);
    return f;
  }

  std::string bytes(size_t max_len) {
    // Three strings in ten have length 6 whatever max_len is; the rest have 0..max_len bytes. The
    // bytes are arbitrary, so these suit bytes fields only.
    std::string out(chance(0.3) ? 6 : below(max_len + 1), '\0');
    for (char& c : out) c = static_cast<char>(bits());
    return out;
  }

  // Valid UTF-8 from every encoded width, NUL included.
  std::string utf8(size_t max_chars) {
    std::string out;
    // Each character picks one of the four UTF-8 widths with equal odds, so multi-byte forms are
    // far more common than with uniform code points. max_chars counts characters, so the string
    // may be up to four times as many bytes.
    for (size_t n = below(max_chars + 1); n > 0; --n) {
      uint32_t cp;
      switch (below(4)) {
        case 0:
          cp = static_cast<uint32_t>(below(0x80));
          break;
        case 1:
          cp = 0x80 + static_cast<uint32_t>(below(0x800 - 0x80));
          break;
        case 2:
          // The 3-byte range loops past U+D800..U+DFFF, surrogates that valid UTF-8 never encodes.
          do cp = 0x800 + static_cast<uint32_t>(below(0x10000 - 0x800));
          while (cp >= 0xD800 && cp <= 0xDFFF);
          break;
        default:
          cp = 0x10000 + static_cast<uint32_t>(below(0x110000 - 0x10000));
      }
      append_utf8(out, cp);
    }
    return out;
  }

 private:
  // Standard UTF-8 layout: a lead byte carrying the length and high bits, then 6 payload bits per
  // 0x80-marked continuation byte.
  static void append_utf8(std::string& out, uint32_t cp) {
    auto put = [&](uint32_t b) { out.push_back(static_cast<char>(b)); };
    if (cp < 0x80) {
      put(cp);
    } else if (cp < 0x800) {
      put(0xC0 | cp >> 6), put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      put(0xE0 | cp >> 12), put(0x80 | (cp >> 6 & 0x3F)),
          put(0x80 | (cp & 0x3F));
    } else {
      put(0xF0 | cp >> 18), put(0x80 | (cp >> 12 & 0x3F));
      put(0x80 | (cp >> 6 & 0x3F)), put(0x80 | (cp & 0x3F));
    }
  }

  std::mt19937_64 engine_;
};

uint32_t bits_of(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Upper-case hex with a space after every byte, used in failure messages so a failing wire can be
// read directly.
std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

// Raw wire pieces for hand-made fields.
void put_varint(std::string& out, uint64_t v) {
  // Base-128, low group first, with 0x80 marking that another byte follows. For example, 300 gives
  // 0xAC then 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// A key is the field number shifted left three bits, OR the wire type. For example, field 12 with
// wire type 2 gives 98 (0x62).
void put_key(std::string& out, uint32_t field, int wire_type) {
  put_varint(out, uint64_t{field} << 3 | static_cast<unsigned>(wire_type));
}
// Wire type 2: the key, then a varint length, then the body bytes.
void put_delimited(std::string& out, uint32_t field, const std::string& body) {
  put_key(out, field, 2);
  put_varint(out, body.size());
  out += body;
}

// Deterministic serialisation writes map entries in key order, which lets the encoding test
// compare our bytes exactly. The inner block destroys the streams so their bytes are flushed into
// out before it is returned.
std::string serialize_deterministic(const Message& m) {
  std::string out;
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    m.SerializeToCodedStream(&coded);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Our messages as libprotobuf messages

void to_pb(const Vector2& in, pb::Vector2& out) {
  out.set_x(in.x);
  out.set_y(in.y);
}
void to_pb(const Vector3& in, pb::Vector3& out) {
  out.set_x(in.x);
  out.set_y(in.y);
  out.set_z(in.z);
}
void to_pb(const Matrix3x3& in, pb::Matrix3x3& out) {
  out.set_m11(in.m11), out.set_m12(in.m12), out.set_m13(in.m13);
  out.set_m21(in.m21), out.set_m22(in.m22), out.set_m23(in.m23);
  out.set_m31(in.m31), out.set_m32(in.m32), out.set_m33(in.m33);
}
void to_pb(const Matrix3x1& in, pb::Matrix3x1& out) {
  out.set_m11(in.m11), out.set_m21(in.m21), out.set_m31(in.m31);
}
void to_pb(const Pose& in, pb::Pose& out) {
  // Message-typed members are set only when present, so presence survives the conversion. Scalar
  // members are set unconditionally because compare() looks only at their values.
  if (in.rotation) to_pb(*in.rotation, *out.mutable_rotation());
  if (in.translation) to_pb(*in.translation, *out.mutable_translation());
}
void to_pb(const FirmwareVersion& in, pb::FirmwareVersion& out) {
  out.set_major(in.major), out.set_minor(in.minor), out.set_patch(in.patch);
}
void to_pb(const Device& in, pb::Device& out) {
  out.set_uuid(in.uuid);
  // Ours holds enums as raw int32 values, out-of-range ones included (see random_device). They are
  // passed through as numbers rather than checked.
  out.set_transport(static_cast<pb::Transport>(in.transport));
  if (in.firmware_version)
    to_pb(*in.firmware_version, *out.mutable_firmware_version());
  out.set_capabilities(in.capabilities);
  out.set_events_transport(
      static_cast<pb::EventsTransport>(in.events_transport));
  out.set_events_connected(in.events_connected);
  out.set_product_id(in.product_id);
  out.set_name(in.name);
}
void to_pb(const ScreenBounds& in, pb::ScreenBounds& out) {
  if (in.tl) to_pb(*in.tl, *out.mutable_tl());
  if (in.tr) to_pb(*in.tr, *out.mutable_tr());
  if (in.br) to_pb(*in.br, *out.mutable_br());
  if (in.bl) to_pb(*in.bl, *out.mutable_bl());
}
void to_pb(const AccessoryInfo& in, pb::AccessoryInfo& out) {
  out.set_name(in.name);
  out.set_ty(static_cast<pb::AccessoryType>(in.ty));
  out.set_assignment(in.assignment);
  // Features keep their order and any unknown numbers, so compare() can check repeated enums
  // element by element.
  for (int32_t f : in.features)
    out.add_features(static_cast<pb::AccessoryFeature>(f));
}
void to_pb(const AccessoryStatus& in, pb::AccessoryStatus& out) {
  if (in.accessory) to_pb(*in.accessory, *out.mutable_accessory());
  out.set_connected(in.connected);
}
void to_pb(const EmptyMessage&, pb::EmptyMessage&) {}
void to_pb(const DeviceListReply& in, pb::DeviceListReply& out) {
  for (const Device& d : in.device_list) to_pb(d, *out.add_device_list());
}
// Entries in wire order: a later entry for a key replaces an earlier one.
void to_pb(const AccessoryMapReply& in, pb::AccessoryMapReply& out) {
  // operator[] on an existing key would keep the earlier entry's fields. Clearing the slot first
  // makes a later entry for a key replace an earlier one outright.
  for (const auto& [key, status] : in.accessory_map) {
    pb::AccessoryStatus& slot = (*out.mutable_accessory_map())[key];
    slot.Clear();
    to_pb(status, slot);
  }
}
void to_pb(const ScreenInfoReply& in, pb::ScreenInfoReply& out) {
  out.set_id(in.id);
  if (in.bounds) to_pb(*in.bounds, *out.mutable_bounds());
}
void to_pb(const GetShotDelayReply& in, pb::GetShotDelayReply& out) {
  out.set_delay_ms(in.delay_ms);
}
void to_pb(const ResetShotDelayReply& in, pb::ResetShotDelayReply& out) {
  out.set_delay_ms(in.delay_ms);
}
void to_pb(const ReadRegisterReply& in, pb::ReadRegisterReply& out) {
  out.set_data(in.data);
}
void to_pb(const AccelerometerEvent& in, pb::AccelerometerEvent& out) {
  out.set_timestamp(in.timestamp);
  if (in.acceleration) to_pb(*in.acceleration, *out.mutable_acceleration());
  if (in.angular_velocity)
    to_pb(*in.angular_velocity, *out.mutable_angular_velocity());
  if (in.euler_angles) to_pb(*in.euler_angles, *out.mutable_euler_angles());
}
void to_pb(const TrackingEvent& in, pb::TrackingEvent& out) {
  out.set_timestamp(in.timestamp);
  if (in.aimpoint) to_pb(*in.aimpoint, *out.mutable_aimpoint());
  if (in.pose) to_pb(*in.pose, *out.mutable_pose());
  out.set_distance(in.distance);
  out.set_screen_id(in.screen_id);
}
void to_pb(const ImpactEvent& in, pb::ImpactEvent& out) {
  out.set_timestamp(in.timestamp);
}
void to_pb(const PacketEvent& in, pb::PacketEvent& out) {
  out.set_bytes(in.bytes);
}
void to_pb(const ZeroResultEvent& in, pb::ZeroResultEvent& out) {
  out.set_success(in.success);
}
void to_pb(const SaveZeroResultEvent& in, pb::SaveZeroResultEvent& out) {
  out.set_success(in.success);
}
void to_pb(const PairingResultEvent& in, pb::PairingResultEvent& out) {
  out.set_success(in.success);
  out.set_paired_address(in.paired_address);
  out.set_error(in.error);
  out.set_paired_name(in.paired_name);
}
void to_pb(const BatteryEvent& in, pb::BatteryEvent& out) {
  out.set_percent(in.percent);
  out.set_charging(in.charging);
}
// Each alternative is tested in turn, and only the one the variant holds sets a member, so at most
// one oneof member of DeviceEvent is set.
void to_pb(const DeviceEvent& in, pb::DeviceEvent& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  const auto& k = in.kind;
  if (auto* e = std::get_if<AccelerometerEvent>(&k))
    to_pb(*e, *out.mutable_accelerometer_event());
  if (auto* e = std::get_if<TrackingEvent>(&k))
    to_pb(*e, *out.mutable_tracking_event());
  if (auto* e = std::get_if<ImpactEvent>(&k))
    to_pb(*e, *out.mutable_impact_event());
  if (auto* e = std::get_if<PacketEvent>(&k))
    to_pb(*e, *out.mutable_packet_event());
  if (auto* e = std::get_if<ZeroResultEvent>(&k))
    to_pb(*e, *out.mutable_zero_result());
  if (auto* e = std::get_if<SaveZeroResultEvent>(&k))
    to_pb(*e, *out.mutable_save_zero_result());
  // CapabilitiesChangedEvent has no fields; calling mutable_capabilities_changed() alone marks
  // that member as set.
  if (std::holds_alternative<CapabilitiesChangedEvent>(k))
    out.mutable_capabilities_changed();
  if (auto* e = std::get_if<PairingResultEvent>(&k))
    to_pb(*e, *out.mutable_pairing_result());
  if (auto* e = std::get_if<BatteryEvent>(&k))
    to_pb(*e, *out.mutable_battery_event());
}
void to_pb(const DonglePairingResultEvent& in,
           pb::DonglePairingResultEvent& out) {
  out.set_dongle_id(in.dongle_id);
  out.set_success(in.success);
  out.set_paired_address(in.paired_address);
  out.set_error(in.error);
  out.set_paired_name(in.paired_name);
}
void to_pb(const Event& in, pb::Event& out) {
  if (auto* e = std::get_if<DeviceEvent>(&in.event))
    to_pb(*e, *out.mutable_device_event());
  if (auto* e = std::get_if<DonglePairingResultEvent>(&in.event))
    to_pb(*e, *out.mutable_dongle_pairing_result());
}
void to_pb(const DeviceRequest& in, pb::DeviceRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
}
void to_pb(const WriteVendorRequest& in, pb::WriteVendorRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  out.set_tag(in.tag);
  out.set_data(in.data);
}
void to_pb(const ReadRegisterRequest& in, pb::ReadRegisterRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  out.set_port(in.port), out.set_bank(in.bank), out.set_address(in.address);
}
void to_pb(const WriteRegisterRequest& in, pb::WriteRegisterRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  out.set_port(in.port), out.set_bank(in.bank), out.set_address(in.address);
  out.set_data(in.data);
}
void to_pb(const SetShotDelayRequest& in, pb::SetShotDelayRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  out.set_delay_ms(in.delay_ms);
}
void to_pb(const GetScreenInfoByIdRequest& in,
           pb::GetScreenInfoByIdRequest& out) {
  out.set_id(in.id);
}
void to_pb(const ZeroRequest& in, pb::ZeroRequest& out) {
  if (in.device) to_pb(*in.device, *out.mutable_device());
  if (in.translation) to_pb(*in.translation, *out.mutable_translation());
  if (in.target) to_pb(*in.target, *out.mutable_target());
  if (in.tracking_event)
    to_pb(*in.tracking_event, *out.mutable_tracking_event());
}
void to_pb(const UpdateAccessoryInfoMapRequest& in,
           pb::UpdateAccessoryInfoMapRequest& out) {
  for (const auto& [key, info] : in.accessory_info_map) {
    pb::AccessoryInfo& slot = (*out.mutable_accessory_info_map())[key];
    slot.Clear();
    to_pb(info, slot);
  }
}

// ---------------------------------------------------------------------------
// Field-by-field comparison through libprotobuf's reflection: presence of
// message fields (and so oneof members), scalars, floats by their bits,
// repeated fields in order, maps as key -> value. Unknown fields are not
// compared. Appends one line per difference to `diff`.

void compare(const Message& want, const Message& got, const std::string& path,
             std::string& diff);

// index is -1 for a singular field and the element's position for a repeated one. Floats are shown
// as bit patterns, so -0.0 and +0.0 differ and NaNs match only with equal bits. Strings are shown
// in hex.
std::string scalar_text(const Message& m, const FieldDescriptor* f, int index) {
  const Reflection* r = m.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      return std::to_string(rep ? r->GetRepeatedUInt32(m, f, index)
                                : r->GetUInt32(m, f));
    case FieldDescriptor::CPPTYPE_UINT64:
      return std::to_string(rep ? r->GetRepeatedUInt64(m, f, index)
                                : r->GetUInt64(m, f));
    case FieldDescriptor::CPPTYPE_BOOL:
      return (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f))
                 ? "true"
                 : "false";
    case FieldDescriptor::CPPTYPE_ENUM:
      return std::to_string(rep ? r->GetRepeatedEnumValue(m, f, index)
                                : r->GetEnumValue(m, f));
    case FieldDescriptor::CPPTYPE_FLOAT: {
      const uint32_t b =
          bits_of(rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f));
      char text[16];
      std::snprintf(text, sizeof text, "bits %08X", b);
      return text;
    }
    case FieldDescriptor::CPPTYPE_STRING:
      return "\"" +
             hex(rep ? r->GetRepeatedString(m, f, index) : r->GetString(m, f)) +
             "\"";
    default:
      return "(type not in the schema)";
  }
}

// Strings are compared directly. Every other type is compared through scalar_text, which makes
// floats compare by bits, so a NaN equals itself when its bits agree, unlike with ==.
bool same_scalar(const Message& want, const Message& got,
                 const FieldDescriptor* f, int index) {
  const Reflection* rw = want.GetReflection();
  const Reflection* rg = got.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      return rep ? rw->GetRepeatedString(want, f, index) ==
                       rg->GetRepeatedString(got, f, index)
                 : rw->GetString(want, f) == rg->GetString(got, f);
    default:
      return scalar_text(want, f, index) == scalar_text(got, f, index);
  }
}

// Both sides are turned into key-to-value maps. Assigning in entry order keeps the last value for
// a repeated key, the last-wins rule. Keys are read with GetUInt64 and values with GetMessage, so
// the map must have uint64 keys and message values.
void compare_map(const Message& want, const Message& got,
                 const FieldDescriptor* f, const std::string& path,
                 std::string& diff) {
  const Descriptor* entry = f->message_type();
  const FieldDescriptor* key_f = entry->map_key();
  const FieldDescriptor* value_f = entry->map_value();
  auto entries = [&](const Message& m) {
    std::map<uint64_t, const Message*> out;
    const Reflection* r = m.GetReflection();
    for (int i = 0; i < r->FieldSize(m, f); ++i) {
      const Message& e = r->GetRepeatedMessage(m, f, i);
      out[e.GetReflection()->GetUInt64(e, key_f)] =
          &e.GetReflection()->GetMessage(e, value_f);
    }
    return out;
  };
  const auto w = entries(want), g = entries(got);
  for (const auto& [key, value] : w) {
    const std::string at = path + "[" + std::to_string(key) + "]";
    auto it = g.find(key);
    if (it == g.end())
      diff += at + ": missing\n";
    else
      compare(*value, *it->second, at, diff);
  }
  // The second pass catches keys present only in got, which the loop over want cannot see.
  for (const auto& [key, value] : g)
    if (!w.count(key))
      diff += path + "[" + std::to_string(key) + "]: unexpected\n";
}

// Walks want's descriptor, so got must be the same message type. For singular message fields
// presence is compared first, which also checks that both sides set the same oneof member.
void compare(const Message& want, const Message& got, const std::string& path,
             std::string& diff) {
  const Descriptor* d = want.GetDescriptor();
  const Reflection* rw = want.GetReflection();
  const Reflection* rg = got.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const std::string at = path + "." + f->name();
    if (f->is_map()) {
      compare_map(want, got, f, at, diff);
    } else if (f->is_repeated()) {
      const int n = rw->FieldSize(want, f);
      if (n != rg->FieldSize(got, f)) {
        diff += at + ": " + std::to_string(n) + " elements, got " +
                std::to_string(rg->FieldSize(got, f)) + "\n";
        // Once the counts differ, comparing elements by position would only add misaligned noise,
        // so the count line is the whole report for that field.
        continue;
      }
      for (int j = 0; j < n; ++j) {
        const std::string at_j = at + "[" + std::to_string(j) + "]";
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
          compare(rw->GetRepeatedMessage(want, f, j),
                  rg->GetRepeatedMessage(got, f, j), at_j, diff);
        } else if (!same_scalar(want, got, f, j)) {
          diff += at_j + ": " + scalar_text(want, f, j) + ", got " +
                  scalar_text(got, f, j) + "\n";
        }
      }
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      const bool has_w = rw->HasField(want, f), has_g = rg->HasField(got, f);
      if (has_w != has_g)
        diff += at + (has_w ? ": missing\n" : ": unexpected\n");
      else if (has_w)
        compare(rw->GetMessage(want, f), rg->GetMessage(got, f), at, diff);
    } else if (!same_scalar(want, got, f, -1)) {
      diff += at + ": " + scalar_text(want, f, -1) + ", got " +
              scalar_text(got, f, -1) + "\n";
    }
  }
}

std::string differences(const Message& want, const Message& got) {
  std::string diff;
  // The root path is the message's name, so a difference reads like
  // "Event.device_event.device.name: ..., got ...".
  compare(want, got, want.GetDescriptor()->name(), diff);
  return diff;
}

// ---------------------------------------------------------------------------
// Random libprotobuf messages (any message of the schema, by reflection)

void fill(Random& rnd, Message& m);

void fill_map(Random& rnd, Message& m, const FieldDescriptor* f);

// Keys from a small pool, so that two serialisations share some.
uint64_t map_key(Random& rnd) {
  // Four draws in five come from the pool, which includes 0 and the extremes, so two parts often
  // repeat a key and exercise last-wins merging.
  static constexpr uint64_t kPool[] = {
      0, 1, 2, 0xFFFFFFFFFFFFull, uint64_t{1} << 63, ~uint64_t{0}};
  return rnd.chance(0.8) ? kPool[rnd.below(std::size(kPool))] : rnd.u64();
}

void set_random_scalar(Random& rnd, Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  const bool rep = f->is_repeated();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT32:
      r->SetUInt32(&m, f, rnd.u32());
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      r->SetUInt64(&m, f, rnd.u64());
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      r->SetBool(&m, f, rnd.chance(0.5));
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
      r->SetFloat(&m, f, rnd.f32());
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // For a repeated enum each call appends one element; the other types are set as singular
      // fields.
      if (rep)
        r->AddEnumValue(&m, f, rnd.enumeration());
      else
        r->SetEnumValue(&m, f, rnd.enumeration());
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      // String fields get valid UTF-8 and bytes fields arbitrary bytes, so text validity is never
      // the reason a generated message is refused.
      r->SetString(&m, f,
                   f->type() == FieldDescriptor::TYPE_STRING ? rnd.utf8(12)
                                                             : rnd.bytes(12));
      break;
    default:
      ADD_FAILURE() << "type not in the schema: " << f->full_name();
  }
}

// Repeated fields get 0..4 elements. A singular message field reached here is always created, even
// with every field default, so presence of an empty sub-message is tested. Singular scalars are
// set 70% of the time.
void fill_field(Random& rnd, Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  if (f->is_map()) {
    fill_map(rnd, m, f);
  } else if (f->is_repeated()) {
    for (size_t n = rnd.below(5); n > 0; --n) {
      if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
        fill(rnd, *r->AddMessage(&m, f));
      else
        set_random_scalar(rnd, m, f);
    }
  } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    // Present, possibly with every field default.
    fill(rnd, *r->MutableMessage(&m, f));
  } else if (rnd.chance(0.7)) {
    set_random_scalar(rnd, m, f);
  }
}

// Keys already used in this message are skipped, so one serialisation has distinct keys. Repeated
// keys come only from merged parts or hand-made entries. The value is always present.
void fill_map(Random& rnd, Message& m, const FieldDescriptor* f) {
  const Reflection* r = m.GetReflection();
  const FieldDescriptor* key_f = f->message_type()->map_key();
  const FieldDescriptor* value_f = f->message_type()->map_value();
  std::set<uint64_t> used;
  for (size_t n = rnd.below(5); n > 0; --n) {
    const uint64_t key = map_key(rnd);
    if (!used.insert(key).second) continue;
    Message* entry = r->AddMessage(&m, f);
    entry->GetReflection()->SetUInt64(entry, key_f, key);
    fill(rnd, *entry->GetReflection()->MutableMessage(entry, value_f));
  }
}

// The first pass skips oneof members and leaves a singular message out 30% of the time. The second
// pass picks in 0..count, where pick == count leaves the oneof unset. For a two-member oneof, each
// of the two members and none has a one-in-three chance.
void fill(Random& rnd, Message& m) {
  const Descriptor* d = m.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->containing_oneof() ||
        (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE &&
         !f->is_repeated() && rnd.chance(0.3)))
      continue;
    fill_field(rnd, m, f);
  }
  // One member of each oneof, or none.
  for (int i = 0; i < d->oneof_decl_count(); ++i) {
    const auto* oneof = d->oneof_decl(i);
    const size_t pick =
        rnd.below(static_cast<size_t>(oneof->field_count()) + 1);
    if (pick < static_cast<size_t>(oneof->field_count()))
      fill_field(rnd, m, oneof->field(static_cast<int>(pick)));
  }
}

// An undefined field of any wire type, groups nesting up to `depth`.
void add_unknown(Random& rnd, UnknownFieldSet& set, const Descriptor* d,
                 int depth) {
  // Half the numbers fall in 1..20, near the defined ones, and half range up to 2^29-1, the
  // largest field number. The loop redraws numbers the descriptor defines. Inside groups d is
  // null, so any number is taken.
  int number;
  do {
    number = static_cast<int>(rnd.chance(0.5) ? 1 + rnd.below(20)
                                              : 1 + rnd.below((1u << 29) - 1));
  } while (d && d->FindFieldByNumber(number));
  // A group is possible only while depth > 0. Each group holds 0..2 fields built with depth - 1,
  // so nesting never goes deeper than depth levels.
  switch (rnd.below(depth > 0 ? 5 : 4)) {
    case 0:
      set.AddVarint(number, rnd.u64());
      break;
    case 1:
      set.AddFixed32(number, rnd.float_bits());
      break;
    case 2:
      set.AddFixed64(number, rnd.bits());
      break;
    case 3:
      set.AddLengthDelimited(number, rnd.bytes(10));
      break;
    default: {
      UnknownFieldSet* group = set.AddGroup(number);
      for (size_t n = rnd.below(3); n > 0; --n)
        add_unknown(rnd, *group, nullptr, depth - 1);
    }
  }
}

// Builds an empty message of the descriptor's generated type, so sub-messages can be filled and
// serialised without naming their class.
std::unique_ptr<Message> new_message(const Descriptor* d) {
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()
          ->GetPrototype(d)
          ->New());
}

// A map entry made by hand: key or value may be missing, come in either
// order, or be joined by an undefined field.
std::string raw_map_entry(Random& rnd, const Descriptor* entry) {
  // A missing key or value leaves it at its default. Field numbers 3..7 inside an entry are
  // undefined ones. In three cases in ten the pieces come in the order extra, value, key. In every
  // case the expected result is libprotobuf's own parse.
  std::string key, value, extra;
  if (rnd.chance(0.8)) {
    put_key(key, 1, 0);
    put_varint(key, map_key(rnd));
  }
  if (rnd.chance(0.8)) {
    auto v = new_message(entry->map_value()->message_type());
    fill(rnd, *v);
    put_delimited(value, 2, v->SerializeAsString());
  }
  if (rnd.chance(0.2)) {
    put_key(extra, 3 + static_cast<uint32_t>(rnd.below(5)), 0);
    put_varint(extra, rnd.u64());
  }
  return rnd.chance(0.3) ? extra + value + key : key + extra + value;
}

// Another occurrence of a defined field, written raw: scalars with any
// value of their wire type (varints up to 64 bits for 32-bit fields),
// features unpacked or packed, messages to be merged (or, for a oneof,
// possibly another member), map entries made by hand.
void add_known_again(Random& rnd, Message& m, const FieldDescriptor* f) {
  // Written into the unknown set under a defined number, so the bytes hold the field a second time
  // and a reader must treat it as defined: a later scalar replaces, a message merges.
  UnknownFieldSet& set = *m.GetReflection()->MutableUnknownFields(&m);
  const int n = f->number();
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_FLOAT:
      set.AddFixed32(n, rnd.float_bits());
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      set.AddLengthDelimited(n, f->type() == FieldDescriptor::TYPE_STRING
                                    ? rnd.utf8(8)
                                    : rnd.bytes(8));
      break;
    case FieldDescriptor::CPPTYPE_MESSAGE:
      if (f->is_map()) {
        set.AddLengthDelimited(n, raw_map_entry(rnd, f->message_type()));
      } else {
        auto sub = new_message(f->message_type());
        fill(rnd, *sub);
        set.AddLengthDelimited(n, sub->SerializeAsString());
      }
      break;
    default:
      // The remaining types are varint-typed: integers, bools and enums. Repeated ones are sent
      // packed half the time; otherwise a varint up to 64 bits, which on a 32-bit field must be
      // narrowed the same way by both readers.
      if (f->is_repeated() && rnd.chance(0.5)) {
        std::string packed;
        for (size_t k = rnd.below(4); k > 0; --k)
          put_varint(packed, static_cast<uint64_t>(int64_t{rnd.enumeration()}));
        set.AddLengthDelimited(n, packed);
      } else {
        set.AddVarint(n, rnd.chance(0.5) ? rnd.u64() : rnd.bits());
      }
  }
}

// Extra fields in this message and the messages under it (not inside map
// entries, which libprotobuf holds as plain values).
void add_extras(Random& rnd, Message& m) {
  const Descriptor* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  // Recurses into present sub-messages and elements of repeated messages before adding to this
  // message, so extras appear at every level.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE || f->is_map())
      continue;
    if (f->is_repeated()) {
      for (int j = 0; j < r->FieldSize(m, f); ++j)
        add_extras(rnd, *r->MutableRepeatedMessage(&m, f, j));
    } else if (r->HasField(m, f)) {
      add_extras(rnd, *r->MutableMessage(&m, f));
    }
  }
  // Three messages in ten get one or two extras, split evenly between undefined fields and another
  // occurrence of a defined one. A message without fields gets only undefined ones.
  for (size_t k = rnd.chance(0.3) ? 1 + rnd.below(2) : 0; k > 0; --k) {
    if (d->field_count() == 0 || rnd.chance(0.5))
      add_unknown(rnd, *r->MutableUnknownFields(&m), d, 2);
    else
      add_known_again(rnd, m,
                      d->field(static_cast<int>(
                          rnd.below(static_cast<size_t>(d->field_count())))));
  }
}

// Bytes of one random message, or of two back to back (which a reader
// merges).
template <typename Pb>
std::string random_wire(Random& rnd) {
  std::string out;
  // A quarter of the wires are two serialisations back to back; a reader merges the second into
  // the first.
  for (int parts = rnd.chance(0.25) ? 2 : 1; parts > 0; --parts) {
    Pb m;
    fill(rnd, m);
    add_extras(rnd, m);
    out += m.SerializeAsString();
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decoding

class CodecDifferential : public testing::Test {
 protected:
  // libprotobuf logs every string it refuses; the mutation test makes many.
  static void SetUpTestSuite() { google::protobuf::SetLogHandler(nullptr); }
};

// Decodes into one reused message, as the library does with a stream.
template <typename Pb, typename Ours>
void decode_like_libprotobuf(uint64_t seed) {
  // ours and want are reused across cases. ParseFromString clears want first, and any field of
  // ours that decode() left over from the previous case would show up as a difference.
  Random rnd(seed);
  Ours ours;
  DecodeFailure failure;
  Pb want;
  for (int i = 0; i < kCases; ++i) {
    const std::string wire = random_wire<Pb>(rnd);
    ASSERT_TRUE(want.ParseFromString(wire))
        << "case " << i << ": " << hex(wire);
    ASSERT_TRUE(decode(wire, ours, failure))
        << "case " << i << ": " << failure.text() << "\n"
        << hex(wire);
    Pb got;
    to_pb(ours, got);
    // Converting ours back to a libprotobuf message lets one reflective comparison serve every
    // message type.
    ASSERT_EQ(differences(want, got), "") << "case " << i << ": " << hex(wire);
  }
}

TEST_F(CodecDifferential, DecodesRepliesLikeLibprotobuf) {
  decode_like_libprotobuf<pb::DeviceListReply, DeviceListReply>(1);
  decode_like_libprotobuf<pb::AccessoryMapReply, AccessoryMapReply>(2);
  decode_like_libprotobuf<pb::ScreenInfoReply, ScreenInfoReply>(3);
  decode_like_libprotobuf<pb::GetShotDelayReply, GetShotDelayReply>(4);
  decode_like_libprotobuf<pb::ResetShotDelayReply, ResetShotDelayReply>(5);
  decode_like_libprotobuf<pb::ReadRegisterReply, ReadRegisterReply>(6);
  decode_like_libprotobuf<pb::EmptyMessage, EmptyMessage>(7);
}

TEST_F(CodecDifferential, DecodesEventsLikeLibprotobuf) {
  decode_like_libprotobuf<pb::Event, Event>(8);

  // The random events reach every oneof member (guards the generator).
  Random rnd(8);
  std::set<int> members;
  for (int i = 0; i < kCases; ++i) {
    pb::Event e;
    e.ParseFromString(random_wire<pb::Event>(rnd));
    // event_oneof_case() is 0 when unset. Device event kinds are offset by 100 so they never
    // collide with the outer cases in the set.
    members.insert(e.event_oneof_case());
    if (e.has_device_event())
      members.insert(100 + e.device_event().device_event_oneof_case());
  }
  EXPECT_EQ(members.size(), 3u + 10u);  // none, 2 members; none, 9 kinds
}

// Bytes libprotobuf refuses, we refuse too, with a reason of our list. We
// refuse more: a defined field with the wrong wire type (libprotobuf keeps
// it as an unknown field), a 10-byte varint beyond 64 bits, and a key
// beyond 32 bits (libprotobuf drops the high bits). Where both accept, both
// read the same message.
template <typename Pb, typename Ours>
void refuse_like_libprotobuf(uint64_t seed) {
  Random rnd(seed);
  Ours ours;
  DecodeFailure failure;
  Pb want;
  for (int i = 0; i < kCases; ++i) {
    std::string wire = random_wire<Pb>(rnd);
    // One to three mutations per case: replace a byte, flip one bit, truncate, or insert a byte.
    // The loop stops early once truncation has emptied the wire.
    for (size_t n = 1 + rnd.below(3); n > 0 && !wire.empty(); --n) {
      const size_t at = rnd.below(wire.size());
      switch (rnd.below(4)) {
        case 0:
          wire[at] = static_cast<char>(rnd.bits());
          break;
        case 1:
          wire[at] = static_cast<char>(wire[at] ^ (1 << rnd.below(8)));
          break;
        case 2:
          wire.resize(at);
          break;
        default:
          wire.insert(at, 1, static_cast<char>(rnd.bits()));
      }
    }
    const bool theirs_ok = want.ParseFromString(wire);
    const bool ours_ok = decode(wire, ours, failure);
    // A refusal must carry the shared prefix and a listed reason. If libprotobuf accepted the same
    // bytes, the reason must fall in one of the three families where we refuse more.
    if (!ours_ok) {
      const std::string text = failure.text();
      ASSERT_EQ(text.rfind(vorc::testing::kDecodePrefix, 0), 0u) << text;
      ASSERT_TRUE(vorc::testing::is_decode_reason(failure.reason)) << text;
      if (theirs_ok) {
        ASSERT_TRUE(failure.reason.rfind("invalid wire type: ", 0) == 0 ||
                    failure.reason.rfind("invalid key value: ", 0) == 0 ||
                    failure.reason == "invalid varint")
            << "case " << i << ": only we refuse: " << text << "\n"
            << hex(wire);
      }
      continue;
    }
    // When we accept, libprotobuf must accept too and read the same fields.
    ASSERT_TRUE(theirs_ok) << "case " << i << ": only libprotobuf refuses "
                           << hex(wire);
    Pb got;
    to_pb(ours, got);
    ASSERT_EQ(differences(want, got), "") << "case " << i << ": " << hex(wire);
  }
}

TEST_F(CodecDifferential, RefusesMutatedBytesWhereLibprotobufDoes) {
  refuse_like_libprotobuf<pb::DeviceListReply, DeviceListReply>(11);
  refuse_like_libprotobuf<pb::AccessoryMapReply, AccessoryMapReply>(12);
  refuse_like_libprotobuf<pb::ScreenInfoReply, ScreenInfoReply>(13);
  refuse_like_libprotobuf<pb::Event, Event>(18);
}

// Groups nest to the same depth in both, counted together with the
// messages around them.
TEST_F(CodecDifferential, RecursionLimitAsLibprotobuf) {
  // Wire bytes 0x1B and 0x1C are the start and end tags of group 3, so n of each gives n nested
  // empty groups.
  auto groups = [](int n) {
    std::string s(static_cast<size_t>(n), '\x1B');    // start group 3
    for (int i = 0; i < n; ++i) s.push_back('\x1C');  // end group 3
    return s;
  };
  // Event.device_event (1) > DeviceEvent.battery_event (12) > groups
  auto in_event = [&](int n) {
    std::string device_event, event;
    put_delimited(device_event, 12, groups(n));
    put_delimited(event, 1, device_event);
    return event;
  };
  // n straddles the limit. The check runs at top level and again under two message levels, so both
  // decoders must count messages and groups against the same depth.
  for (int n : {98, 99, 100, 101}) {
    SCOPED_TRACE(n);
    pb::Event theirs;
    Event ours;
    DecodeFailure failure;
    EXPECT_EQ(decode(groups(n), ours, failure),
              theirs.ParseFromString(groups(n)));
    EXPECT_EQ(decode(in_event(n), ours, failure),
              theirs.ParseFromString(in_event(n)));
  }
}

// ---------------------------------------------------------------------------
// Reading events straight into the domain

namespace domain = vorlin_hub_common;

// Every field of a domain event that the direct reading can produce, floats
// by their bits (NaNs included).
std::string describe(const domain::Event& event) {
  // Hex output. Dongle pairing results all describe alike, and packet, pairing and capabilities
  // kinds show only their index, which still separates different alternatives.
  std::ostringstream out;
  out << std::hex;
  auto floats = [&](const float* f, size_t n) {
    for (size_t i = 0; i < n; ++i) out << " " << bits_of(f[i]);
    out << ";";
  };
  const auto* de = std::get_if<domain::DeviceEvent>(&event);
  if (de == nullptr) return "dongle pairing result";
  const domain::device::Device& d = de->device;
  for (uint8_t b : d.uuid) out << int{b} << ":";
  out << " transport " << int(d.transport) << " capabilities "
      << int{d.capabilities} << " firmware " << d.firmware_version[0] << "."
      << d.firmware_version[1] << "." << d.firmware_version[2] << " events "
      << int(d.events_transport) << "/" << d.events_connected << " product "
      << d.product_id << " name ";
  for (char c : d.name) out << int{static_cast<uint8_t>(c)} << ",";
  out << " kind " << de->kind.index() << ":";
  if (const auto* t = std::get_if<domain::TrackingEvent>(&de->kind)) {
    out << t->timestamp << " " << t->screen_id;
    floats(t->aimpoint.data(), 2);
    floats(t->pose.rotation.rows.data(), 9);
    floats(t->pose.translation.data(), 3);
    floats(&t->distance, 1);
  } else if (const auto* a = std::get_if<domain::AccelerometerEvent>(&de->kind)) {
    out << a->timestamp;
    floats(a->accel.data(), 3);
    floats(a->gyro.data(), 3);
    floats(a->euler_angles.data(), 3);
  } else if (const auto* i = std::get_if<domain::ImpactEvent>(&de->kind)) {
    out << i->timestamp;
  } else if (const auto* z = std::get_if<domain::ZeroResult>(&de->kind)) {
    out << z->success;
  } else if (const auto* s = std::get_if<domain::SaveZeroResult>(&de->kind)) {
    out << s->success;
  } else if (const auto* b = std::get_if<domain::BatteryEvent>(&de->kind)) {
    out << int{b->percent} << " " << b->charging;
  }
  return out.str();
}

// A device event as the hub sends them: a device (mostly with enums in
// range), a kind picked at random, fields filled at random.
pb::Event hub_like_event(Random& rnd) {
  // fill() may leave the device absent, and then it is refilled four times in five. The
  // mutable_device() call makes it present in every case, empty in about 6%. One event in five
  // keeps whatever transports fill() drew.
  pb::Event e;
  pb::DeviceEvent& de = *e.mutable_device_event();
  fill(rnd, de);
  if (!de.has_device() && rnd.chance(0.8)) fill(rnd, *de.mutable_device());
  pb::Device& d = *de.mutable_device();
  if (rnd.chance(0.8)) d.set_transport(static_cast<pb::Transport>(rnd.below(3)));
  if (rnd.chance(0.8))
    d.set_events_transport(static_cast<pb::EventsTransport>(rnd.below(2)));
  return e;
}

// Where the direct reading accepts `wire`, decode() and to_domain() give
// the same event. Returns whether it accepted.
bool direct_like_general(const std::string& wire) {
  // Returns false without checking anything when the direct reading declines. When it accepts, the
  // general decode must accept, the conversion must succeed and yield an event, and both
  // descriptions must match.
  domain::Event direct;
  if (!read_event_directly(wire, direct)) return false;
  Event message;
  DecodeFailure failure;
  EXPECT_TRUE(decode(wire, message, failure)) << failure.text() << "\n" << hex(wire);
  auto converted = to_domain(message);
  EXPECT_TRUE(converted.ok()) << hex(wire);
  // The conversion failure is already reported above; the reading still counts as accepted.
  if (!converted.ok()) return true;
  EXPECT_TRUE(converted->has_value()) << hex(wire);
  if (converted->has_value()) {
    EXPECT_EQ(describe(**converted), describe(direct)) << hex(wire);
  }
  return true;
}

TEST_F(CodecDifferential, DirectEventReadingAgreesWithDecodeAndConversion) {
  Random rnd(31);
  std::map<size_t, int> accepted_kinds;
  for (int i = 0; i < 4 * kCases && !HasFailure(); ++i) {
    SCOPED_TRACE(i);
    pb::Event e = hub_like_event(rnd);
    // One serialisation without extras, the form the hub sends.
    const std::string plain = e.SerializeAsString();

    // The plain form converts the same, and is always read when it yields
    // an event of a kind the direct reading knows.
    Event message;
    DecodeFailure failure;
    ASSERT_TRUE(decode(plain, message, failure)) << failure.text();
    auto converted = to_domain(message);
    // An event of a known kind is one that converts to a value whose kind is neither packet nor
    // pairing result. The plain form must be read directly exactly when this holds.
    const bool known_event =
        converted.ok() && converted->has_value() &&
        std::visit(
            [](const auto& k) {
              using K = std::decay_t<decltype(k)>;
              return !std::is_same_v<K, domain::PacketEvent> &&
                     !std::is_same_v<K, domain::PairingResult>;
            },
            std::get<domain::DeviceEvent>(**converted).kind);
    const bool accepted = direct_like_general(plain);
    EXPECT_EQ(accepted, known_event) << hex(plain);
    // Counts accepted kinds by variant index, so the check at the end can confirm that each
    // readable kind was reached often enough.
    if (accepted)
      ++accepted_kinds[std::get<domain::DeviceEvent>(**converted).kind.index()];

    // Extra, repeated and reordered fields, two parts, mutated bytes.
    add_extras(rnd, e);
    std::string wire = e.SerializeAsString();
    if (rnd.chance(0.2)) wire += hub_like_event(rnd).SerializeAsString();
    direct_like_general(wire);
    // Three kinds of mutation, each checked only for agreement when the direct reading accepts.
    // Declining is always allowed here.
    for (size_t n = 1 + rnd.below(3); n > 0 && !wire.empty(); --n) {
      const size_t at = rnd.below(wire.size());
      switch (rnd.below(3)) {
        case 0: wire[at] = static_cast<char>(rnd.bits()); break;
        case 1: wire.resize(at); break;
        default: wire.insert(at, 1, static_cast<char>(rnd.bits()));
      }
      direct_like_general(wire);
    }
  }
  // Accelerometer, tracking, impact, zero, save zero, capabilities, battery.
  for (size_t kind : {0, 1, 2, 3, 4, 6, 8})
    EXPECT_GT(accepted_kinds[kind], 20) << "kind " << kind;
}

// Fields out of order, repeated or unknown, and events without a device,
// kind or required vector are left to the general decoding.
TEST_F(CodecDifferential, DirectEventReadingDeclinesWhatItDoesNotRead) {
  // A device of transport UsbMux, the rest default; vectors with one field.
  std::string device, vec2, vec3, tracking, pose;
  put_delimited(device, 1, std::string("\x10\x01", 2));
  // Each vector carries a single fixed32 field (wire type 5): field 1 for the two-element vector,
  // field 3 for the three-element one.
  put_key(vec2, 1, 5), vec2 += std::string(4, '\x01');
  put_key(vec3, 3, 5), vec3 += std::string(4, '\x02');
  // A pose with both rotation and translation present but empty.
  put_delimited(pose, 1, "");
  put_delimited(pose, 2, "");
  put_delimited(tracking, 2, vec2);
  put_delimited(tracking, 3, pose);
  auto event_of = [](const std::string& device_event) {
    std::string out;
    put_delimited(out, 1, device_event);
    return out;
  };
  auto with_kind = [&](uint32_t field, const std::string& body) {
    std::string de = device;
    put_delimited(de, field, body);
    return event_of(de);
  };
  // The tracking kind (field 3) is written before the device (field 1), which the general decoding
  // accepts but the direct reading must not.
  std::string reordered;
  put_delimited(reordered, 3, tracking);
  reordered += device;
  std::string unknown_field = tracking;
  put_key(unknown_field, 6, 0), unknown_field.push_back('\x01');
  std::string no_aimpoint;
  put_delimited(no_aimpoint, 3, pose);
  std::string no_translation, only_rotation;
  put_delimited(only_rotation, 1, "");
  put_delimited(no_translation, 2, vec2);
  put_delimited(no_translation, 3, only_rotation);
  std::string two_accel_vectors;
  put_delimited(two_accel_vectors, 2, vec3);
  put_delimited(two_accel_vectors, 3, vec3);
  std::string bad_transport;
  put_delimited(bad_transport, 1, std::string("\x10\x03", 2));

  // The event's tag and one-byte length take 2 bytes, so plain.begin() + 2 + device.size() is
  // where the kind starts. The "no device" and "transport out of range" cases splice from there.
  const std::string plain = with_kind(3, tracking);
  domain::Event out;
  ASSERT_TRUE(read_event_directly(plain, out));
  EXPECT_TRUE(direct_like_general(plain));

  // Every input here is declined, even "device event twice", which general decoding would merge.
  const std::pair<const char*, std::string> declined[] = {
      {"empty", ""},
      {"no kind", event_of(device)},
      {"no device", event_of(std::string(plain.begin() + 2 + device.size(),
                                         plain.end()))},
      {"kind before device", event_of(reordered)},
      {"unknown field", with_kind(3, unknown_field)},
      {"tracking without aimpoint", with_kind(3, no_aimpoint)},
      {"pose without translation", with_kind(3, no_translation)},
      {"accelerometer without euler angles", with_kind(2, two_accel_vectors)},
      {"transport out of range", event_of(bad_transport + plain.substr(2 + device.size()))},
      {"packet", with_kind(7, "")},
      {"device event twice", plain + plain},
      {"trailing byte", plain + std::string(1, '\0')},
      {"truncated", plain.substr(0, plain.size() - 1)},
  };
  for (const auto& [what, wire] : declined) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(read_event_directly(wire, out)) << hex(wire);
  }
}

// ---------------------------------------------------------------------------
// Encoding

// Mostly short texts; some make their message longer than 127 bytes, a
// few longer than 16383 (a length of 2 and 3 bytes).
size_t text_chars(Random& rnd) {
  // Nine times in ten 12 characters at most. Otherwise up to 100 characters, which can pass 127
  // bytes, or up to 8000, which can pass 16383, since a character takes up to 4 bytes.
  if (rnd.chance(0.9)) return 12;
  return rnd.chance(0.8) ? 100 : 8000;
}

Device random_device(Random& rnd) {
  Device d;
  d.uuid = rnd.bytes(10);
  // Three in ten are zero, so the default enum value, which is omitted from the wire, is common.
  d.transport = rnd.chance(0.3) ? 0 : rnd.enumeration();
  if (rnd.chance(0.6))
    d.firmware_version = FirmwareVersion{rnd.u32(), rnd.u32(), rnd.u32()};
  d.capabilities = rnd.u32();
  d.events_transport = rnd.chance(0.3) ? 0 : rnd.enumeration();
  d.events_connected = rnd.chance(0.5);
  d.product_id = rnd.u32();
  d.name = rnd.utf8(text_chars(rnd));
  return d;
}
std::optional<Device> maybe_device(Random& rnd) {
  if (rnd.chance(0.9)) return random_device(rnd);
  return std::nullopt;
}
Vector2 random_vector2(Random& rnd) { return {rnd.f32(), rnd.f32()}; }
Vector3 random_vector3(Random& rnd) {
  return {rnd.f32(), rnd.f32(), rnd.f32()};
}

TrackingEvent random_tracking_event(Random& rnd) {
  TrackingEvent e;
  e.timestamp = rnd.u32();
  if (rnd.chance(0.7)) e.aimpoint = random_vector2(rnd);
  if (rnd.chance(0.7)) {
    e.pose.emplace();
    if (rnd.chance(0.7)) {
      Matrix3x3& m = e.pose->rotation.emplace();
      for (float* v : {&m.m11, &m.m12, &m.m13, &m.m21, &m.m22, &m.m23, &m.m31,
                       &m.m32, &m.m33})
        *v = rnd.f32();
    }
    if (rnd.chance(0.7))
      e.pose->translation = Matrix3x1{rnd.f32(), rnd.f32(), rnd.f32()};
  }
  e.distance = rnd.f32();
  e.screen_id = rnd.u32();
  return e;
}

AccessoryInfo random_accessory_info(Random& rnd) {
  AccessoryInfo info;
  // One in five stays all default, which is the map-value form ours writes shorter.
  if (rnd.chance(0.2)) return info;  // all default
  info.name = rnd.utf8(text_chars(rnd));
  info.ty = rnd.chance(0.3) ? 0 : rnd.enumeration();
  info.assignment = rnd.u64();
  for (size_t n = rnd.below(4); n > 0; --n)
    info.features.push_back(rnd.enumeration());
  return info;
}

// Distinct keys in ascending order: the order libprotobuf's deterministic
// serialisation writes.
UpdateAccessoryInfoMapRequest random_map_request(Random& rnd) {
  // std::map sorts the keys and keeps the last info for a repeated one. One key in five is 0, the
  // other shorter-form case.
  std::map<uint64_t, AccessoryInfo> entries;
  for (size_t n = rnd.below(5); n > 0; --n)
    entries[rnd.chance(0.2) ? 0 : rnd.u64()] = random_accessory_info(rnd);
  UpdateAccessoryInfoMapRequest m;
  m.accessory_info_map.assign(entries.begin(), entries.end());
  return m;
}

// What a reader of our bytes must see: a float -0.0 reads as +0.0.
void zero_negative_zeros(Message& m) {
  // Recurses through singular and repeated message fields, which includes map entries, and
  // replaces only singular floats whose bits are exactly 0x80000000.
  const Descriptor* d = m.GetDescriptor();
  const Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (f->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT &&
        bits_of(r->GetFloat(m, f)) == 0x80000000u)
      r->SetFloat(&m, f, 0.0f);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int j = 0; j < r->FieldSize(m, f); ++j)
        zero_negative_zeros(*r->MutableRepeatedMessage(&m, f, j));
    } else if (r->HasField(m, f)) {
      zero_negative_zeros(*r->MutableMessage(&m, f));
    }
  }
}

// Map entries where our bytes are shorter than libprotobuf's on purpose.
template <typename Ours>
bool writes_less_than_libprotobuf(const Ours&) {
  // Every other message type must match libprotobuf byte for byte.
  return false;
}
bool writes_less_than_libprotobuf(const UpdateAccessoryInfoMapRequest& m) {
  return std::any_of(m.accessory_info_map.begin(), m.accessory_info_map.end(),
                     [](const auto& e) {
                       // An entry is shorter when its key is 0 or its value is all default, since
                       // ours omits those fields from the entry.
                       return e.first == 0 || e.second == AccessoryInfo{};
                     });
}

template <typename Pb, typename Ours>
void expect_libprotobuf_reads(const Ours& m, int i) {
  // encode() writes exactly encoded_size() bytes.
  const size_t size = encoded_size(m);
  // Eight 0x5A guard bytes after the expected size show any write past encoded_size(); encode()
  // must also return the end of exactly size bytes.
  std::string buffer(size + 8, '\x5A');
  auto* out = reinterpret_cast<uint8_t*>(buffer.data());
  ASSERT_EQ(encode(m, out), out + size) << "case " << i;
  ASSERT_EQ(buffer.substr(size), std::string(8, '\x5A')) << "case " << i;
  const std::string ours = buffer.substr(0, size);

  // intended has had -0.0 replaced, so libprotobuf's deterministic bytes omit those floats too and
  // can be compared with ours directly.
  Pb intended;
  to_pb(m, intended);
  zero_negative_zeros(intended);
  Pb parsed;
  ASSERT_TRUE(parsed.ParseFromString(ours))
      << "case " << i << ": " << hex(ours);
  ASSERT_EQ(differences(intended, parsed), "")
      << "case " << i << ": " << hex(ours);
  if (!writes_less_than_libprotobuf(m)) {
    const std::string theirs = serialize_deterministic(intended);
    ASSERT_TRUE(ours == theirs) << "case " << i << "\n ours: " << hex(ours)
                                << "\n libprotobuf: " << hex(theirs);
  }
}

template <typename Pb, typename Ours, typename Make>
void encode_like_libprotobuf(uint64_t seed, Make make) {
  Random rnd(seed);
  for (int i = 0; i < kCases; ++i) {
    expect_libprotobuf_reads<Pb>(make(rnd), i);
    // An ASSERT inside the helper returns only from the helper, so the loop checks for a fatal
    // failure and stops at the first failing case.
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST_F(CodecDifferential, EncodesRequestsLikeLibprotobuf) {
  encode_like_libprotobuf<pb::EmptyMessage, EmptyMessage>(
      21, [](Random&) { return EmptyMessage{}; });
  encode_like_libprotobuf<pb::Device, Device>(22, random_device);
  encode_like_libprotobuf<pb::DeviceRequest, DeviceRequest>(
      23, [](Random& rnd) { return DeviceRequest{maybe_device(rnd)}; });
  encode_like_libprotobuf<pb::WriteVendorRequest, WriteVendorRequest>(
      24, [](Random& rnd) {
        return WriteVendorRequest{maybe_device(rnd), rnd.u32(), rnd.bytes(40)};
      });
  encode_like_libprotobuf<pb::ReadRegisterRequest, ReadRegisterRequest>(
      25, [](Random& rnd) {
        return ReadRegisterRequest{maybe_device(rnd), rnd.u32(), rnd.u32(),
                                   rnd.u32()};
      });
  encode_like_libprotobuf<pb::WriteRegisterRequest, WriteRegisterRequest>(
      26, [](Random& rnd) {
        return WriteRegisterRequest{maybe_device(rnd), rnd.u32(), rnd.u32(),
                                    rnd.u32(), rnd.u32()};
      });
  encode_like_libprotobuf<pb::SetShotDelayRequest, SetShotDelayRequest>(
      27, [](Random& rnd) {
        return SetShotDelayRequest{maybe_device(rnd), rnd.u32()};
      });
  encode_like_libprotobuf<pb::GetScreenInfoByIdRequest,
                          GetScreenInfoByIdRequest>(
      28, [](Random& rnd) { return GetScreenInfoByIdRequest{rnd.u32()}; });
  // translation and target are always present, so their floats, -0.0 included, are always
  // exercised.
  encode_like_libprotobuf<pb::ZeroRequest, ZeroRequest>(29, [](Random& rnd) {
    ZeroRequest m;
    m.device = maybe_device(rnd);
    m.translation = random_vector3(rnd);
    m.target = random_vector2(rnd);
    if (rnd.chance(0.5)) m.tracking_event = random_tracking_event(rnd);
    return m;
  });
  encode_like_libprotobuf<pb::UpdateAccessoryInfoMapRequest,
                          UpdateAccessoryInfoMapRequest>(30,
                                                         random_map_request);
}

// Where we write less than libprotobuf, both forms read as the same
// message; ours are pinned here.
TEST_F(CodecDifferential, ShorterFormsReadAsLibprotobufsLongerOnes) {
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
  };
  ZeroRequest negative_zeros;
  // Expected: translation (field 2) present but empty, and target (field 3) holding only y = 2.0
  // as fixed32 field 2, little-endian. Every -0.0 is left out.
  negative_zeros.translation = Vector3{-0.0f, -0.0f, -0.0f};
  negative_zeros.target = Vector2{-0.0f, 2.0f};
  UpdateAccessoryInfoMapRequest key_zero, default_value, both;
  // Expected entries: key 0 gives an entry holding only the value with name "a". A default value
  // gives only key 7. Both together give an empty entry.
  key_zero.accessory_info_map = {{0, AccessoryInfo{"a", 0, 0, {}}}};
  default_value.accessory_info_map = {{7, AccessoryInfo{}}};
  both.accessory_info_map = {{0, AccessoryInfo{}}};

  struct Case {
    const char* name;
    std::string ours;
    std::string want;
    std::unique_ptr<Message> intended;
  };
  auto intended = [](const auto& m,
                     auto pb_message) -> std::unique_ptr<Message> {
    // The libprotobuf message m converts to. Its SerializeAsString() is libprotobuf's longer form.
    auto out = std::make_unique<decltype(pb_message)>();
    to_pb(m, *out);
    return out;
  };
  Case cases[] = {
      {"float -0.0", encode_to_string(negative_zeros),
       bytes({0x12, 0x00, 0x1A, 0x05, 0x15, 0x00, 0x00, 0x00, 0x40}),
       intended(negative_zeros, pb::ZeroRequest())},
      {"map key 0", encode_to_string(key_zero),
       bytes({0x0A, 0x05, 0x12, 0x03, 0x0A, 0x01, 'a'}),
       intended(key_zero, pb::UpdateAccessoryInfoMapRequest())},
      {"default map value", encode_to_string(default_value),
       bytes({0x0A, 0x02, 0x08, 0x07}),
       intended(default_value, pb::UpdateAccessoryInfoMapRequest())},
      {"key 0, default value", encode_to_string(both), bytes({0x0A, 0x00}),
       intended(both, pb::UpdateAccessoryInfoMapRequest())},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(c.ours), hex(c.want));
    const std::string theirs = c.intended->SerializeAsString();
    EXPECT_NE(theirs, c.ours);  // libprotobuf writes more
    std::unique_ptr<Message> from_ours(c.intended->New()),
        from_theirs(c.intended->New());
    ASSERT_TRUE(from_ours->ParseFromString(c.ours));
    ASSERT_TRUE(from_theirs->ParseFromString(theirs));
    // libprotobuf writes -0.0 and reads it back as -0.0 while ours reads as +0.0, so theirs is
    // zeroed before the two are compared.
    zero_negative_zeros(*from_theirs);
    EXPECT_EQ(differences(*from_theirs, *from_ours), "");
  }
}

}  // namespace
}  // namespace vorlin::service_interface
