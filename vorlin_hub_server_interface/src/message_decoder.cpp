/*
 * Turns protobuf wire bytes into the hub's reply and event structs through one `fields`
 * specialization per message type. Each specialization drives the shared `each_field` loop over a
 * WireReader up to a byte limit. Nested messages go through `read_message`, which has the reader
 * open a length-delimited body and hand back its end as the limit, so each level reads only its
 * own bytes. A failed read returns false up the whole call chain, and most levels on the way out
 * pass their message and field names to `r.in`. The public `decode` overloads all route through
 * `decode_top`, which resets the output and the failure and then reads the whole input as one
 * top-level body.
 */
#include "vorlin_hub_server_interface/src/message_decoder.h"

#include <variant>

namespace vorlin::service_interface {
namespace {

using R = WireReader;
using Limit = const uint8_t*;

// Declared ahead of the helpers because read_message calls it for any message type while the
// specializations call read_message in turn; the primary template has no body, so every message
// type read needs its own specialization.
template <typename T>
bool fields(R& r, T& m, Limit limit);

// A nested message, merged into `m`.
template <typename T>
bool read_message(R& r, WireType type, T& m) {
  // enter_message fills in the end of the nested body; short-circuiting skips fields and
  // leave_message when entering fails, and the same limit is handed back to leave_message
  // afterwards.
  Limit limit = nullptr;
  return r.enter_message(type, limit) && fields(r, m, limit) &&
         r.leave_message(limit);
}

template <typename T>
bool read_optional(R& r, WireType type, std::optional<T>& m) {
  // The message is created only when absent, so a second occurrence of the field merges into the
  // first. For example, a Pose whose rotation arrives in two pieces keeps fields from both, with
  // later values overwriting earlier ones.
  if (!m) m.emplace();
  return read_message(r, type, *m);
}

// A oneof member: merged when it is the member already set.
template <typename Alt, typename Variant>
bool read_member(R& r, WireType type, Variant& v) {
  // A different alternative is replaced by a default-constructed one, dropping what it held, while
  // the same alternative is kept so its fields merge. For example, tracking_event followed by
  // impact_event leaves only the ImpactEvent.
  if (!std::holds_alternative<Alt>(v)) v.template emplace<Alt>();
  return read_message(r, type, std::get<Alt>(v));
}

// Reads the fields of one message up to `limit`; `on_field` handles the
// known ones and returns false after recording a failure.
template <typename OnField>
bool each_field(R& r, Limit limit, OnField&& on_field) {
  // An empty body skips the loop and leaves every field at its prior value. on_field must consume
  // each field it accepts, including unknown ones through skip, or the position would not advance
  // and the loop would not end.
  while (r.pos() < limit) {
    uint32_t field;
    WireType type;
    if (!r.read_key(field, type)) return false;
    if (!on_field(field, type)) return false;
  }
  return true;
}

template <>
bool fields(R& r, Vector2& m, Limit limit) {
  // When read_float_run takes the whole body as one run of all the floats, the values are assigned
  // in one step. Otherwise the field loop below reads from the reader's current position, so a
  // false return must leave that position unmoved.
  if (float v[2]; r.read_float_run(limit, v)) {
    m = {v[0], v[1]};
    return true;
  }
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      // r.in runs only when the read returns false, and its result is what each_field sees from
      // this lambda.
      case 1: return r.read_float(t, m.x) || r.in("Vector2", "x");
      case 2: return r.read_float(t, m.y) || r.in("Vector2", "y");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, Vector3& m, Limit limit) {
  if (float v[3]; r.read_float_run(limit, v)) {
    m = {v[0], v[1], v[2]};
    return true;
  }
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_float(t, m.x) || r.in("Vector3", "x");
      case 2: return r.read_float(t, m.y) || r.in("Vector3", "y");
      case 3: return r.read_float(t, m.z) || r.in("Vector3", "z");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, Matrix3x3& m, Limit limit) {
  // The same run shortcut with nine floats, taken in the order m11 to m33 that fields 1 to 9 use.
  if (float v[9]; r.read_float_run(limit, v)) {
    m = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    return true;
  }
  static constexpr const char* kNames[] = {"m11", "m12", "m13", "m21", "m22",
                                           "m23", "m31", "m32", "m33"};
  // Pointers into m indexed by field number minus one, so field 5 writes m.m22 and reports
  // failures as "m22". The range check below keeps the index within 0 to 8.
  float* slots[] = {&m.m11, &m.m12, &m.m13, &m.m21, &m.m22,
                    &m.m23, &m.m31, &m.m32, &m.m33};
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    if (f < 1 || f > 9) return r.skip(f, t);
    return r.read_float(t, *slots[f - 1]) || r.in("Matrix3x3", kNames[f - 1]);
  });
}

template <>
bool fields(R& r, Matrix3x1& m, Limit limit) {
  if (float v[3]; r.read_float_run(limit, v)) {
    m = {v[0], v[1], v[2]};
    return true;
  }
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      // Fields 1, 2 and 3 map to m11, m21 and m31, the three rows of the single column.
      case 1: return r.read_float(t, m.m11) || r.in("Matrix3x1", "m11");
      case 2: return r.read_float(t, m.m21) || r.in("Matrix3x1", "m21");
      case 3: return r.read_float(t, m.m31) || r.in("Matrix3x1", "m31");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, Pose& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return read_optional(r, t, m.rotation) || r.in("Pose", "rotation");
      case 2:
        return read_optional(r, t, m.translation) || r.in("Pose", "translation");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, FirmwareVersion& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_uint32(t, m.major) || r.in("FirmwareVersion", "major");
      case 2: return r.read_uint32(t, m.minor) || r.in("FirmwareVersion", "minor");
      case 3: return r.read_uint32(t, m.patch) || r.in("FirmwareVersion", "patch");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, Device& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_bytes(t, m.uuid) || r.in("Device", "uuid");
      case 2: return r.read_enum(t, m.transport) || r.in("Device", "transport");
      case 3:
        return read_optional(r, t, m.firmware_version) ||
               r.in("Device", "firmware_version");
      case 4:
        return r.read_uint32(t, m.capabilities) || r.in("Device", "capabilities");
      case 5:
        return r.read_enum(t, m.events_transport) ||
               r.in("Device", "events_transport");
      case 6:
        return r.read_bool(t, m.events_connected) ||
               r.in("Device", "events_connected");
      case 7: return r.read_uint32(t, m.product_id) || r.in("Device", "product_id");
      case 8: return r.read_string(t, m.name) || r.in("Device", "name");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, ScreenBounds& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return read_optional(r, t, m.tl) || r.in("ScreenBounds", "tl");
      case 2: return read_optional(r, t, m.tr) || r.in("ScreenBounds", "tr");
      case 3: return read_optional(r, t, m.br) || r.in("ScreenBounds", "br");
      case 4: return read_optional(r, t, m.bl) || r.in("ScreenBounds", "bl");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, AccessoryInfo& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_string(t, m.name) || r.in("AccessoryInfo", "name");
      case 2: return r.read_enum(t, m.ty) || r.in("AccessoryInfo", "ty");
      case 3:
        return r.read_uint64(t, m.assignment) || r.in("AccessoryInfo", "assignment");
      case 4:
        return r.read_enum_list(t, m.features) || r.in("AccessoryInfo", "features");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, AccessoryStatus& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1:
        return read_optional(r, t, m.accessory) || r.in("AccessoryStatus", "accessory");
      case 2:
        return r.read_bool(t, m.connected) || r.in("AccessoryStatus", "connected");
      default: return r.skip(f, t);
    }
  });
}

// A map entry: key (field 1) and value (field 2), each defaulting.
template <>
bool fields(R& r, std::pair<uint64_t, AccessoryStatus>& m, Limit limit) {
  // No r.in here, so a failure inside an entry is named only at the AccessoryMapReply level. The
  // entry starts as the element emplace_back made, so a missing key stays 0 and a missing value
  // stays a default AccessoryStatus. The value uses read_message because it is a plain member, so
  // a repeated value field merges into it.
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_uint64(t, m.first);
      case 2: return read_message(r, t, m.second);
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, EmptyMessage&, Limit limit) {
  // Every field goes to skip, so the struct keeps no data, but a body that skip cannot consume
  // still fails.
  return each_field(r, limit, [&](uint32_t f, WireType t) { return r.skip(f, t); });
}

template <>
bool fields(R& r, CapabilitiesChangedEvent&, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) { return r.skip(f, t); });
}

template <>
bool fields(R& r, DeviceListReply& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    // Each field-1 occurrence appends a fresh Device and decodes into it, so devices keep wire
    // order and duplicates stay as separate elements. On failure, the partly filled last element
    // remains in the list.
    if (f != 1) return r.skip(f, t);
    return read_message(r, t, m.device_list.emplace_back()) ||
           r.in("DeviceListReply", "device_list");
  });
}

template <>
bool fields(R& r, AccessoryMapReply& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    if (f != 1) return r.skip(f, t);
    // Each entry appends a new pair, so a key sent twice appears twice in wire order; for example,
    // entries (3, a) and (3, b) give two elements.
    return read_message(r, t, m.accessory_map.emplace_back()) ||
           r.in("AccessoryMapReply", "accessory_map");
  });
}

template <>
bool fields(R& r, ScreenInfoReply& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_uint32(t, m.id) || r.in("ScreenInfoReply", "id");
      case 2: return read_optional(r, t, m.bounds) || r.in("ScreenInfoReply", "bounds");
      default: return r.skip(f, t);
    }
  });
}

// The three replies that hold one uint32 in field 1.
template <typename T>
bool single_uint32(R& r, uint32_t& v, Limit limit, const char* message,
                   const char* field) {
  // Shared loop for messages whose only kept field is a uint32 at field 1. Other fields are
  // skipped, and when field 1 repeats, the last value wins.
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    if (f != 1) return r.skip(f, t);
    return r.read_uint32(t, v) || r.in(message, field);
  });
}

template <>
bool fields(R& r, GetShotDelayReply& m, Limit limit) {
  return single_uint32<GetShotDelayReply>(r, m.delay_ms, limit,
                                          "GetShotDelayReply", "delay_ms");
}

template <>
bool fields(R& r, ResetShotDelayReply& m, Limit limit) {
  return single_uint32<ResetShotDelayReply>(r, m.delay_ms, limit,
                                            "ResetShotDelayReply", "delay_ms");
}

template <>
bool fields(R& r, ReadRegisterReply& m, Limit limit) {
  return single_uint32<ReadRegisterReply>(r, m.data, limit, "ReadRegisterReply",
                                          "data");
}

template <>
bool fields(R& r, ImpactEvent& m, Limit limit) {
  return single_uint32<ImpactEvent>(r, m.timestamp, limit, "ImpactEvent",
                                    "timestamp");
}

template <>
bool fields(R& r, AccelerometerEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1:
        return r.read_uint32(t, m.timestamp) || r.in("AccelerometerEvent", "timestamp");
      case 2:
        return read_optional(r, t, m.acceleration) ||
               r.in("AccelerometerEvent", "acceleration");
      case 3:
        return read_optional(r, t, m.angular_velocity) ||
               r.in("AccelerometerEvent", "angular_velocity");
      case 4:
        return read_optional(r, t, m.euler_angles) ||
               r.in("AccelerometerEvent", "euler_angles");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, TrackingEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_uint32(t, m.timestamp) || r.in("TrackingEvent", "timestamp");
      case 2:
        return read_optional(r, t, m.aimpoint) || r.in("TrackingEvent", "aimpoint");
      case 3: return read_optional(r, t, m.pose) || r.in("TrackingEvent", "pose");
      case 4: return r.read_float(t, m.distance) || r.in("TrackingEvent", "distance");
      case 5: return r.read_uint32(t, m.screen_id) || r.in("TrackingEvent", "screen_id");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, PacketEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    if (f != 1) return r.skip(f, t);
    // The bytes are kept undecoded here; decode_packet is what parses them into a Packet.
    return r.read_bytes(t, m.bytes) || r.in("PacketEvent", "bytes");
  });
}

template <typename T>
bool single_bool(R& r, bool& v, Limit limit, const char* message) {
  // Field 1 is read as a bool and reported under the name "success" for every message that uses
  // this helper.
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    if (f != 1) return r.skip(f, t);
    return r.read_bool(t, v) || r.in(message, "success");
  });
}

template <>
bool fields(R& r, ZeroResultEvent& m, Limit limit) {
  return single_bool<ZeroResultEvent>(r, m.success, limit, "ZeroResultEvent");
}

template <>
bool fields(R& r, SaveZeroResultEvent& m, Limit limit) {
  return single_bool<SaveZeroResultEvent>(r, m.success, limit, "SaveZeroResultEvent");
}

template <>
bool fields(R& r, PairingResultEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_bool(t, m.success) || r.in("PairingResultEvent", "success");
      case 2:
        return r.read_bytes(t, m.paired_address) ||
               r.in("PairingResultEvent", "paired_address");
      case 3: return r.read_string(t, m.error) || r.in("PairingResultEvent", "error");
      case 4:
        return r.read_string(t, m.paired_name) ||
               r.in("PairingResultEvent", "paired_name");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, BatteryEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_uint32(t, m.percent) || r.in("BatteryEvent", "percent");
      case 2: return r.read_bool(t, m.charging) || r.in("BatteryEvent", "charging");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, DeviceEvent& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    // k aliases the oneof. Fields 2 to 4 and 7 to 12 each select an alternative of it, while the
    // device in field 1 sits outside the oneof and merges on its own.
    auto& k = m.kind;
    switch (f) {
      case 1: return read_optional(r, t, m.device) || r.in("DeviceEvent", "device");
      case 2:
        return read_member<AccelerometerEvent>(r, t, k) ||
               r.in("DeviceEvent", "accelerometer_event");
      case 3:
        return read_member<TrackingEvent>(r, t, k) ||
               r.in("DeviceEvent", "tracking_event");
      case 4:
        return read_member<ImpactEvent>(r, t, k) || r.in("DeviceEvent", "impact_event");
      case 7:
        return read_member<PacketEvent>(r, t, k) || r.in("DeviceEvent", "packet_event");
      case 8:
        return read_member<ZeroResultEvent>(r, t, k) || r.in("DeviceEvent", "zero_result");
      case 9:
        return read_member<SaveZeroResultEvent>(r, t, k) ||
               r.in("DeviceEvent", "save_zero_result");
      case 10:
        return read_member<CapabilitiesChangedEvent>(r, t, k) ||
               r.in("DeviceEvent", "capabilities_changed");
      case 11:
        return read_member<PairingResultEvent>(r, t, k) ||
               r.in("DeviceEvent", "pairing_result");
      case 12:
        return read_member<BatteryEvent>(r, t, k) || r.in("DeviceEvent", "battery_event");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, DonglePairingResultEvent& m, Limit limit) {
  constexpr const char* kMsg = "DonglePairingResultEvent";
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1: return r.read_string(t, m.dongle_id) || r.in(kMsg, "dongle_id");
      case 2: return r.read_bool(t, m.success) || r.in(kMsg, "success");
      case 3: return r.read_bytes(t, m.paired_address) || r.in(kMsg, "paired_address");
      case 4: return r.read_string(t, m.error) || r.in(kMsg, "error");
      case 5: return r.read_string(t, m.paired_name) || r.in(kMsg, "paired_name");
      default: return r.skip(f, t);
    }
  });
}

template <>
bool fields(R& r, Event& m, Limit limit) {
  return each_field(r, limit, [&](uint32_t f, WireType t) {
    switch (f) {
      case 1:
        return read_member<DeviceEvent>(r, t, m.event) || r.in("Event", "device_event");
      case 2:
        return read_member<DonglePairingResultEvent>(r, t, m.event) ||
               r.in("Event", "dongle_pairing_result");
      default: return r.skip(f, t);
    }
  });
}

// These two overloads clear the vectors, which keeps their capacity. As non-templates, they are
// chosen over the generic clear for these two types.
void clear(DeviceListReply& m) { m.device_list.clear(); }
void clear(AccessoryMapReply& m) { m.accessory_map.clear(); }
template <typename T>
void clear(T& m) {
  // Other messages are replaced by a fresh value, which releases anything they held.
  m = T();
}

template <typename T>
bool decode_top(std::string_view bytes, T& out, DecodeFailure& failure) {
  // The output is reset first because every field read merges into it or appends to it; otherwise
  // a reused DeviceListReply would keep the devices from an earlier decode.
  clear(out);
  // Both parts of the failure are emptied so no text from an earlier call remains.
  failure.reason.clear();
  failure.path.clear();
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  R r(data, bytes.size(), &failure);
  // The top level has no length prefix, so the whole input is its body and no enter/leave pair
  // wraps it. An empty input decodes to a cleared message and returns true.
  return fields(r, out, data + bytes.size());
}

}  // namespace

// Each overload only selects the message type; all decoding logic lives in decode_top and the
// fields specializations.
bool decode(std::string_view b, DeviceListReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, AccessoryMapReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, ScreenInfoReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, GetShotDelayReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, ResetShotDelayReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, ReadRegisterReply& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, EmptyMessage& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}
bool decode(std::string_view b, Event& out, DecodeFailure& f) {
  return decode_top(b, out, f);
}

}  // namespace vorlin::service_interface
