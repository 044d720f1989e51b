/*
 * Writes an Event message by hand. The kind message's size is measured first, so both length
 * prefixes can be written before any payload. Keys, lengths and the device bytes are then appended
 * in order, and the kind is serialised straight into the string's tail. fill_tracking and
 * fill_inertial copy a motion sample into a reused kind message before it is passed to
 * encode_device_event.
 */
#include "vhub_sim/event_encoding.h"

#include "vhub_sim/varint.h"

namespace vhub_sim {
namespace {

// Wire type 2 goes in the low three bits of every key written here, because each field framed by
// hand is a nested message or bytes.
constexpr uint32_t kLengthDelimited = 2;

// A key is field << 3 | 2, so field 1 gives the single byte 0x0A; field numbers up to 15 fit in
// one byte.
void put_key(std::string& out, uint32_t field) {
  put_varint(out, (static_cast<uint64_t>(field) << 3) | kLengthDelimited);
}

// Must agree byte for byte with put_key, or the precomputed lengths would not match what is
// appended.
size_t key_size(uint32_t field) {
  return varint_size((static_cast<uint64_t>(field) << 3) | kLengthDelimited);
}

void set(wire::Vector3& v, const Vector3& value) {
  v.set_x(value[0]);
  v.set_y(value[1]);
  v.set_z(value[2]);
}

}  // namespace

void encode_device_event(std::string& out, std::string_view device_bytes,
                         uint32_t kind_field,
                         const google::protobuf::MessageLite& kind) {
  // ByteSizeLong also caches the size that SerializeWithCachedSizesToArray uses below, so it must
  // run first and `kind` must not change in between.
  const size_t kind_size = kind.ByteSizeLong();
  // The DeviceEvent payload: for 10 device bytes and a 30-byte kind in field 2, it is 1 + 1 + 10 +
  // 1 + 1 + 30 = 44.
  const size_t device_event_size =
      key_size(wire::DeviceEvent::kDeviceFieldNumber) +
      varint_size(device_bytes.size()) + device_bytes.size() +
      key_size(kind_field) + varint_size(kind_size) + kind_size;
  out.clear();
  put_key(out, wire::Event::kDeviceEventFieldNumber);
  put_varint(out, device_event_size);
  put_key(out, wire::DeviceEvent::kDeviceFieldNumber);
  put_varint(out, device_bytes.size());
  out.append(device_bytes);
  put_key(out, kind_field);
  put_varint(out, kind_size);
  const size_t start = out.size();
  // Makes room for exactly kind_size bytes, which the serialiser then fills in place, with no
  // temporary string.
  out.resize(start + kind_size);
  kind.SerializeWithCachedSizesToArray(
      reinterpret_cast<uint8_t*>(out.data() + start));
}

// Rotation is copied row by row into m11..m33; translation goes into the column m11, m21, m31.
void fill_tracking(wire::TrackingEvent& event, uint32_t timestamp,
                   const TrackingSample& sample, uint32_t screen_id) {
  event.set_timestamp(timestamp);
  event.mutable_aimpoint()->set_x(sample.aimpoint[0]);
  event.mutable_aimpoint()->set_y(sample.aimpoint[1]);
  wire::Matrix3x3& r = *event.mutable_pose()->mutable_rotation();
  const auto& m = sample.rotation;
  r.set_m11(m.at(0, 0));
  r.set_m12(m.at(0, 1));
  r.set_m13(m.at(0, 2));
  r.set_m21(m.at(1, 0));
  r.set_m22(m.at(1, 1));
  r.set_m23(m.at(1, 2));
  r.set_m31(m.at(2, 0));
  r.set_m32(m.at(2, 1));
  r.set_m33(m.at(2, 2));
  wire::Matrix3x1& t = *event.mutable_pose()->mutable_translation();
  t.set_m11(sample.translation[0]);
  t.set_m21(sample.translation[1]);
  t.set_m31(sample.translation[2]);
  event.set_distance(sample.distance);
  event.set_screen_id(screen_id);
}

void fill_inertial(wire::AccelerometerEvent& event, uint32_t timestamp,
                   const InertialSample& sample) {
  event.set_timestamp(timestamp);
  set(*event.mutable_acceleration(), sample.acceleration);
  set(*event.mutable_angular_velocity(), sample.angular_velocity);
  set(*event.mutable_euler_angles(), sample.euler_angles);
}

}  // namespace vhub_sim
