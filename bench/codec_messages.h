// The messages the codec benchmarks and the instruction-count driver
// measure, built as libprotobuf messages (which give the bytes to decode)
// and as our own request:
// - an Event carrying a tracking sample: device, aim point, full pose,
//   distance, screen id;
// - a DeviceListReply of 16 devices with short names, 6-byte uuids and
//   firmware versions;
// - the ZeroRequest the library sends: device, translation, target.
#ifndef VORC_BENCH_CODEC_MESSAGES_H_
#define VORC_BENCH_CODEC_MESSAGES_H_

#include <cstdint>
#include <string>

#include "hub_reference/hub.pb.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace bench {

namespace pb = hub_reference;

inline std::string uuid(uint8_t n) {
  return std::string{'\xA4', '\xC1', '\x38',
                     '\x0F', '\x22', static_cast<char>(n)};
}

inline void fill_device(pb::Device& d, uint8_t n) {
  d.set_uuid(uuid(n));
  d.set_transport(pb::TRANSPORT_USB_MUX);
  d.mutable_firmware_version()->set_major(2);
  d.mutable_firmware_version()->set_minor(14);
  d.mutable_firmware_version()->set_patch(n);
  d.set_capabilities(0x17);
  d.set_events_transport(pb::EVENTS_TRANSPORT_BLUETOOTH);
  d.set_events_connected(true);
  d.set_product_id(0x2A01);
  d.set_name("Sight " + std::to_string(n));
}

inline pb::Event tracking_event() {
  pb::Event e;
  pb::DeviceEvent& de = *e.mutable_device_event();
  fill_device(*de.mutable_device(), 7);
  pb::TrackingEvent& t = *de.mutable_tracking_event();
  t.set_timestamp(1234567);
  t.mutable_aimpoint()->set_x(0.2512f);
  t.mutable_aimpoint()->set_y(-0.1377f);
  pb::Matrix3x3& r = *t.mutable_pose()->mutable_rotation();
  r.set_m11(0.998f), r.set_m12(-0.052f), r.set_m13(0.017f);
  r.set_m21(0.052f), r.set_m22(0.998f), r.set_m23(-0.009f);
  r.set_m31(-0.017f), r.set_m32(0.010f), r.set_m33(0.999f);
  pb::Matrix3x1& tr = *t.mutable_pose()->mutable_translation();
  tr.set_m11(0.031f), tr.set_m21(-0.012f), tr.set_m31(2.874f);
  t.set_distance(2.874f);
  t.set_screen_id(1);
  return e;
}

inline pb::DeviceListReply device_list() {
  pb::DeviceListReply list;
  for (uint8_t n = 1; n <= 16; ++n) fill_device(*list.add_device_list(), n);
  return list;
}

inline vorlin::service_interface::ZeroRequest zero_request() {
  namespace si = vorlin::service_interface;
  si::ZeroRequest z;
  si::Device& d = z.device.emplace();
  d.uuid = uuid(7);
  d.transport = si::kTransportUsbMux;
  d.firmware_version = si::FirmwareVersion{2, 14, 7};
  d.capabilities = 0x17;
  d.events_transport = si::kEventsBluetooth;
  d.events_connected = true;
  d.product_id = 0x2A01;
  d.name = "Sight 7";
  z.translation = si::Vector3{0.031f, -0.012f, 2.874f};
  z.target = si::Vector2{0.25f, -0.125f};
  return z;
}

inline pb::ZeroRequest zero_request_pb() {
  pb::ZeroRequest z;
  fill_device(*z.mutable_device(), 7);
  z.mutable_translation()->set_x(0.031f);
  z.mutable_translation()->set_y(-0.012f);
  z.mutable_translation()->set_z(2.874f);
  z.mutable_target()->set_x(0.25f);
  z.mutable_target()->set_y(-0.125f);
  return z;
}

}  // namespace bench

#endif  // VORC_BENCH_CODEC_MESSAGES_H_
