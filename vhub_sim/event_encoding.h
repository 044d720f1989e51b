// The serialised Event messages of the event streams, built cheaply: each
// device keeps its Device message serialised once, and an event is that
// prefix plus the serialised kind message, framed by hand:
//
//   Event        field 1 (device_event), length
//   DeviceEvent    field 1 (device), length, the device's bytes
//                  field K (the kind), length, the kind's bytes
//
// which is the same byte sequence libprotobuf writes for the whole message.
// The fill_* functions set every field of a reused kind message.
//
// Pure functions: thread-safe (the messages and strings are the caller's).
#ifndef VHUB_SIM_EVENT_ENCODING_H_
#define VHUB_SIM_EVENT_ENCODING_H_

#include <google/protobuf/message_lite.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "vhub_sim/motion.h"
#include "vhub_sim_wire/hub.pb.h"

namespace vhub_sim {

// Replaces `out` with the Event holding a DeviceEvent of `device_bytes` (a
// serialised Device) and `kind` in DeviceEvent field `kind_field`.
void encode_device_event(std::string& out, std::string_view device_bytes,
                         uint32_t kind_field,
                         const google::protobuf::MessageLite& kind);

void fill_tracking(wire::TrackingEvent& event, uint32_t timestamp,
                   const TrackingSample& sample, uint32_t screen_id);
void fill_inertial(wire::AccelerometerEvent& event, uint32_t timestamp,
                   const InertialSample& sample);

}  // namespace vhub_sim

#endif  // VHUB_SIM_EVENT_ENCODING_H_
