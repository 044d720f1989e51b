/*
 * Encodes request messages to protobuf wire bytes in two passes over the same per-message visit
 * lists: a Size sink sums the encoded length and a Write sink emits the bytes through a raw
 * pointer. The caller sizes the buffer with encoded_size, then calls encode, which returns one
 * past the last byte written. Write does no bounds checks, so the two sinks must make the same
 * omit-or-write choice for every field. Scalars, strings and lists that are zero or empty are left
 * out. A nested message is written even with an empty body, unless it is an absent optional or
 * goes through message_if_not_empty.
 */
#include "vorlin_hub_server_interface/src/message_encoder.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace vorlin::service_interface {
namespace {

// Wire type numbers, placed in the low three bits of each key.
constexpr uint32_t kVarint = 0, kLengthDelimited = 2, kFixed32 = 5;

size_t varint_size(uint64_t v) {
  // The bit_width of v|1 counts at least one bit, so 0 takes one byte. For example, 127 has 7 bits
  // and takes 1 byte, 128 has 8 bits and takes 2, and 2^64-1 has 64 bits and takes 10.
  return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7;
}

// The wire type never changes the length because field << 3 leaves the low bits zero, so field 15
// (120) needs 1 byte and field 16 (128) needs 2.
size_t key_size(uint32_t field) { return varint_size(uint64_t{field} << 3); }

// Each message lists its fields once, in order, to a Sink: Size adds up
// the encoded length, Write produces the bytes.
template <typename Sink>
void visit(Sink& s, const Vector2& m) {
  s.float32(1, m.x);
  s.float32(2, m.y);
}
template <typename Sink>
void visit(Sink& s, const Vector3& m) {
  s.float32(1, m.x);
  s.float32(2, m.y);
  s.float32(3, m.z);
}
template <typename Sink>
void visit(Sink& s, const Matrix3x3& m) {
  const float values[] = {m.m11, m.m12, m.m13, m.m21, m.m22,
                          m.m23, m.m31, m.m32, m.m33};
  // Field i+1 carries the i-th value, so m11 is field 1 and m33 is field 9, the same mapping the
  // decoder reads.
  for (uint32_t i = 0; i < 9; ++i) s.float32(i + 1, values[i]);
}
template <typename Sink>
void visit(Sink& s, const Matrix3x1& m) {
  s.float32(1, m.m11);
  s.float32(2, m.m21);
  s.float32(3, m.m31);
}
template <typename Sink>
void visit(Sink& s, const Pose& m) {
  s.message(1, m.rotation);
  s.message(2, m.translation);
}
template <typename Sink>
void visit(Sink& s, const FirmwareVersion& m) {
  s.varint(1, m.major);
  s.varint(2, m.minor);
  s.varint(3, m.patch);
}
template <typename Sink>
void visit(Sink& s, const Device& m) {
  s.bytes(1, m.uuid);
  s.enumeration(2, m.transport);
  s.message(3, m.firmware_version);
  s.varint(4, m.capabilities);
  s.enumeration(5, m.events_transport);
  // A bool converts to 1 for true; false is 0 and is left out.
  s.varint(6, m.events_connected);
  s.varint(7, m.product_id);
  s.bytes(8, m.name);
}
template <typename Sink>
void visit(Sink& s, const TrackingEvent& m) {
  s.varint(1, m.timestamp);
  s.message(2, m.aimpoint);
  s.message(3, m.pose);
  s.float32(4, m.distance);
  s.varint(5, m.screen_id);
}
template <typename Sink>
void visit(Sink& s, const AccessoryInfo& m) {
  s.bytes(1, m.name);
  s.enumeration(2, m.ty);
  s.varint(3, m.assignment);
  s.packed_enums(4, m.features);
}
template <typename Sink>
void visit(Sink&, const EmptyMessage&) {}
template <typename Sink>
void visit(Sink& s, const DeviceRequest& m) {
  s.message(1, m.device);
}
template <typename Sink>
void visit(Sink& s, const WriteVendorRequest& m) {
  s.message(1, m.device);
  s.varint(2, m.tag);
  s.bytes(3, m.data);
}
template <typename Sink>
void visit(Sink& s, const ReadRegisterRequest& m) {
  s.message(1, m.device);
  s.varint(2, m.port);
  s.varint(3, m.bank);
  s.varint(4, m.address);
}
template <typename Sink>
void visit(Sink& s, const WriteRegisterRequest& m) {
  s.message(1, m.device);
  s.varint(2, m.port);
  s.varint(3, m.bank);
  s.varint(4, m.address);
  s.varint(5, m.data);
}
template <typename Sink>
void visit(Sink& s, const SetShotDelayRequest& m) {
  s.message(1, m.device);
  s.varint(2, m.delay_ms);
}
template <typename Sink>
void visit(Sink& s, const GetScreenInfoByIdRequest& m) {
  s.varint(1, m.id);
}
template <typename Sink>
void visit(Sink& s, const ZeroRequest& m) {
  s.message(1, m.device);
  s.message(2, m.translation);
  s.message(3, m.target);
  s.message(4, m.tracking_event);
}
// A map entry: key (field 1) and value (field 2), each omitted when
// default.
struct InfoMapEntry {
  // A key of 0 is omitted like any zero varint.
  uint64_t key;
  // This member is a reference, so the entry must not outlive the single message() call that
  // builds it.
  const AccessoryInfo& value;
};
template <typename Sink>
void visit(Sink& s, const InfoMapEntry& m) {
  s.varint(1, m.key);
  s.message_if_not_empty(2, m.value);
}
template <typename Sink>
void visit(Sink& s, const UpdateAccessoryInfoMapRequest& m) {
  // Size and Write walk the same unchanged map in the same iteration order, so the entry sizes
  // summed by one match the bytes written by the other.
  for (const auto& [key, value] : m.accessory_info_map)
    s.message(1, InfoMapEntry{key, value});
}

template <typename M>
size_t size_of(const M& m);

class Size {
 public:
  size_t total = 0;

  void varint(uint32_t field, uint64_t v) {
    // This must mirror Write::varint exactly: a 0 adds nothing.
    if (v != 0) total += key_size(field) + varint_size(v);
  }
  void enumeration(uint32_t field, int32_t v) {
    // The value goes through int64, so a negative one sign-extends: -1 becomes 2^64-1, a 10-byte
    // varint.
    varint(field, static_cast<uint64_t>(static_cast<int64_t>(v)));
  }
  void float32(uint32_t field, float v) {
    // -0.0f compares equal to 0.0f, so it is omitted here just as in Write.
    if (v != 0.0f) total += key_size(field) + 4;
  }
  void bytes(uint32_t field, std::string_view v) {
    if (!v.empty()) total += key_size(field) + varint_size(v.size()) + v.size();
  }
  void packed_enums(uint32_t field, const std::vector<int32_t>& v) {
    if (v.empty()) return;
    size_t body = 0;
    // The body is summed first because its length precedes the values; for example, {1, -1} gives
    // 1 + 10 = 11 bytes.
    for (int32_t e : v) body += varint_size(static_cast<uint64_t>(int64_t{e}));
    total += key_size(field) + varint_size(body) + body;
  }
  template <typename M>
  void message(uint32_t field, const M& m) {
    size_t body = size_of(m);
    // There is no emptiness check, so a present message always costs a key and at least one length
    // byte.
    total += key_size(field) + varint_size(body) + body;
  }
  template <typename M>
  void message(uint32_t field, const std::optional<M>& m) {
    if (m) message(field, *m);
  }
  template <typename M>
  void message_if_not_empty(uint32_t field, const M& m) {
    // A value whose fields are all default encodes to nothing and is dropped together with its
    // key.
    if (size_of(m) != 0) message(field, m);
  }
};

template <typename M>
size_t size_of(const M& m) {
  Size s;
  visit(s, m);
  return s.total;
}

class Write {
 public:
  explicit Write(uint8_t* out) : p(out) {}
  // Next byte to write; encode returns it as the end of the output.
  uint8_t* p;

  void raw_varint(uint64_t v) {
    // Writes the low seven bits first, with 0x80 set on every byte but the last; for example, 300
    // writes 0xAC and then 0x02.
    while (v >= 0x80) {
      *p++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
  }
  void key(uint32_t field, uint32_t wire) { raw_varint(uint64_t{field} << 3 | wire); }

  void varint(uint32_t field, uint64_t v) {
    if (v == 0) return;
    key(field, kVarint);
    raw_varint(v);
  }
  void enumeration(uint32_t field, int32_t v) {
    varint(field, static_cast<uint64_t>(static_cast<int64_t>(v)));
  }
  void float32(uint32_t field, float v) {
    if (v == 0.0f) return;
    key(field, kFixed32);
    uint32_t bits;
    // memcpy copies the float's bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &v, 4);
    // Fixed32 is little-endian on the wire, so the bytes are copied directly only when the host
    // order matches; otherwise the loop writes the low byte first.
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &bits, 4);
      p += 4;
    } else {
      for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(bits >> (8 * i));
    }
  }
  void bytes(uint32_t field, std::string_view v) {
    if (v.empty()) return;
    key(field, kLengthDelimited);
    raw_varint(v.size());
    std::memcpy(p, v.data(), v.size());
    p += v.size();
  }
  void packed_enums(uint32_t field, const std::vector<int32_t>& v) {
    if (v.empty()) return;
    size_t body = 0;
    // The length is computed before writing because it precedes the packed values.
    for (int32_t e : v) body += varint_size(static_cast<uint64_t>(int64_t{e}));
    key(field, kLengthDelimited);
    raw_varint(body);
    for (int32_t e : v) raw_varint(static_cast<uint64_t>(int64_t{e}));
  }
  // Most nested messages are shorter than 128 bytes, so one length byte
  // is reserved, the body written and its length filled in; a longer body
  // moves up to make room for its longer length. The body never passes its
  // final place, so every write stays inside the exactly sized output.
  template <typename M>
  void message(uint32_t field, const M& m) {
    key(field, kLengthDelimited);
    uint8_t* length_at = p++;
    uint8_t* body = p;
    visit(*this, m);
    const size_t n = static_cast<size_t>(p - body);
    // A body under 128 bytes fits the single reserved length byte.
    if (n < 0x80) {
      *length_at = static_cast<uint8_t>(n);
      return;
    }
    // The body shifts up by the extra length bytes, and memmove is used because source and
    // destination overlap. For example, n = 300 needs 2 length bytes, so the body moves up by 1.
    // Lengths nested inside the body count bytes rather than addresses, so they stay valid after
    // the move.
    std::memmove(body + varint_size(n) - 1, body, n);
    // Rewind to the reserved byte, write the full length there, then step past the moved body.
    p = length_at;
    raw_varint(n);
    p += n;
  }
  template <typename M>
  void message(uint32_t field, const std::optional<M>& m) {
    if (m) message(field, *m);
  }
  template <typename M>
  void message_if_not_empty(uint32_t field, const M& m) {
    if (size_of(m) != 0) message(field, m);
  }
};

}  // namespace

// Defines encoded_size and encode for each listed message; the buffer passed to encode must hold
// at least encoded_size bytes.
#define VORLIN_ENCODE(Message)                                \
  size_t encoded_size(const Message& message) {               \
    return size_of(message);                                  \
  }                                                           \
  uint8_t* encode(const Message& message, uint8_t* out) {     \
    Write w(out);                                             \
    visit(w, message);                                        \
    return w.p;                                               \
  }

// Only these types get public encoders; the other message types here are written only nested
// inside them.
VORLIN_ENCODE(EmptyMessage)
VORLIN_ENCODE(Device)
VORLIN_ENCODE(DeviceRequest)
VORLIN_ENCODE(WriteVendorRequest)
VORLIN_ENCODE(ReadRegisterRequest)
VORLIN_ENCODE(WriteRegisterRequest)
VORLIN_ENCODE(SetShotDelayRequest)
VORLIN_ENCODE(GetScreenInfoByIdRequest)
VORLIN_ENCODE(ZeroRequest)
VORLIN_ENCODE(UpdateAccessoryInfoMapRequest)

#undef VORLIN_ENCODE

}  // namespace vorlin::service_interface
