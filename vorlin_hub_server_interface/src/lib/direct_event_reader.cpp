#include "vorlin_hub_server_interface/src/lib/direct_event_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "vorlin_hub_common/src/utf8.h"
#include "vorlin_hub_server_interface/src/wire_reader.h"

namespace vorlin::service_interface {
namespace {

namespace domain = vorlin_hub_common;

// Keys of one byte: field number << 3 | wire type.
constexpr uint8_t key(uint8_t field, uint8_t wire_type) {
  return static_cast<uint8_t>(field << 3 | wire_type);
}
constexpr uint8_t kVarint = 0, kDelimited = 2, kFixed32 = 5;

uint32_t little_endian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// The bytes of one message. Every read stays within them; a false return
// declines the whole event.
//
// A message is read as its fields in order: at(key) takes the next field
// when it is that one, so fields come in increasing order, each at most
// once, and done() tells whether nothing else (an unknown, repeated or
// misplaced field) follows.
class Cursor {
 public:
  Cursor() = default;
  Cursor(const uint8_t* pos, const uint8_t* end) : pos_(pos), end_(end) {}

  bool at(uint8_t k) {
    if (pos_ == end_ || *pos_ != k) return false;
    ++pos_;
    return true;
  }
  bool done() const { return pos_ == end_; }
  // The next key byte, or 0 at the end.
  uint8_t peek() const { return pos_ == end_ ? 0 : *pos_; }
  void skip_key() { ++pos_; }

  bool varint(uint64_t& out) { return decode_varint(pos_, end_, out); }
  bool u32(uint32_t& out) {
    uint64_t v;
    if (!varint(v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  bool boolean(bool& out) {
    uint64_t v;
    if (!varint(v)) return false;
    out = v != 0;
    return true;
  }
  bool f32(float& out) {
    if (end_ - pos_ < 4) return false;
    const uint32_t bits = little_endian32(pos_);
    std::memcpy(&out, &bits, 4);
    pos_ += 4;
    return true;
  }
  // A length-delimited field's bytes.
  bool delimited(Cursor& body) {
    uint64_t n;
    if (!varint(n) || n > static_cast<uint64_t>(end_ - pos_)) return false;
    body = Cursor(pos_, pos_ + n);
    pos_ += n;
    return true;
  }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(pos_),
                            static_cast<size_t>(end_ - pos_));
  }

 private:
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// The common form of a message of N floats: N keys and floats in turn
// (no field is zero), in exactly 5 * N bytes.
template <size_t... I>
bool float_run(const uint8_t* p, float* out, std::index_sequence<I...>) {
  // Any key that differs leaves a bit set.
  if (((p[5 * I] ^ key(I + 1, kFixed32)) | ...) != 0) return false;
  ((out[I] = std::bit_cast<float>(little_endian32(p + 5 * I + 1))), ...);
  return true;
}

// Floats of fields 1 to N of a vector or matrix message, into out[0..N).
template <size_t N>
bool floats(Cursor& c, float* out) {
  Cursor body;
  if (!c.delimited(body)) return false;
  const std::string_view bytes = body.view();
  if (bytes.size() == 5 * N &&
      float_run(reinterpret_cast<const uint8_t*>(bytes.data()), out,
                std::make_index_sequence<N>{})) {
    return true;
  }
  for (size_t i = 0; i < N; ++i) {
    if (body.at(key(i + 1, kFixed32)) && !body.f32(out[i])) return false;
  }
  return body.done();
}

bool firmware(Cursor& c, std::array<uint16_t, 3>& out) {
  Cursor body;
  if (!c.delimited(body)) return false;
  for (size_t i = 0; i < 3; ++i) {
    uint32_t v;
    if (!body.at(key(i + 1, kVarint))) continue;
    if (!body.u32(v)) return false;
    out[i] = static_cast<uint16_t>(v);
  }
  return body.done();
}

// The device conversion's narrowings; out-of-range enums decline. The
// device is the default one on entry.
bool device(Cursor& c, domain::device::Device& d) {
  Cursor body;
  if (!c.delimited(body)) return false;
  uint32_t v;
  if (body.at(key(1, kDelimited))) {
    Cursor uuid;
    if (!body.delimited(uuid)) return false;
    const std::string_view bytes = uuid.view();
    if (bytes.size() >= d.uuid.size()) {
      std::memcpy(d.uuid.data(), bytes.data(), d.uuid.size());
    } else {
      std::memcpy(d.uuid.data(), bytes.data(), bytes.size());  // rest stays 0
    }
  }
  if (body.at(key(2, kVarint))) {
    if (!body.u32(v) || v >= 3) return false;
    d.transport = static_cast<domain::device::Transport>(v);
  }
  if (body.at(key(3, kDelimited)) && !firmware(body, d.firmware_version))
    return false;
  if (body.at(key(4, kVarint))) {
    if (!body.u32(v)) return false;
    d.capabilities = static_cast<uint8_t>(v);
  }
  if (body.at(key(5, kVarint))) {
    if (!body.u32(v) || v >= 2) return false;
    d.events_transport = static_cast<domain::device::EventsTransport>(v);
  }
  if (body.at(key(6, kVarint)) && !body.boolean(d.events_connected))
    return false;
  if (body.at(key(7, kVarint))) {
    if (!body.u32(v)) return false;
    d.product_id = static_cast<uint16_t>(v);
  }
  if (body.at(key(8, kDelimited))) {
    Cursor name;
    if (!body.delimited(name)) return false;
    const std::string_view text = name.view();
    if (!domain::is_text(text)) return false;
    // The name field is still all zero: the first 32 bytes, the rest zero,
    // as set_name() leaves it.
    std::memcpy(d.name.data(), text.data(),
                std::min(text.size(), domain::device::kMaxNameBytes));
  }
  return body.done();
}

bool tracking(Cursor& c, domain::TrackingEvent& e) {
  Cursor body, pose;
  if (!c.delimited(body)) return false;
  if (body.at(key(1, kVarint)) && !body.u32(e.timestamp)) return false;
  // aimpoint, pose, and its rotation and translation are required.
  if (!body.at(key(2, kDelimited)) || !floats<2>(body, e.aimpoint.data()) ||
      !body.at(key(3, kDelimited)) || !body.delimited(pose) ||
      !pose.at(key(1, kDelimited)) ||
      !floats<9>(pose, e.pose.rotation.rows.data()) ||
      !pose.at(key(2, kDelimited)) ||
      !floats<3>(pose, e.pose.translation.data()) || !pose.done()) {
    return false;
  }
  if (body.at(key(4, kFixed32)) && !body.f32(e.distance)) return false;
  if (body.at(key(5, kVarint)) && !body.u32(e.screen_id)) return false;
  return body.done();
}

bool accelerometer(Cursor& c, domain::AccelerometerEvent& e) {
  Cursor body;
  if (!c.delimited(body)) return false;
  if (body.at(key(1, kVarint)) && !body.u32(e.timestamp)) return false;
  // The three vectors are required.
  return body.at(key(2, kDelimited)) && floats<3>(body, e.accel.data()) &&
         body.at(key(3, kDelimited)) && floats<3>(body, e.gyro.data()) &&
         body.at(key(4, kDelimited)) &&
         floats<3>(body, e.euler_angles.data()) && body.done();
}

// A message of one varint field 1, read by `read`.
template <typename Read>
bool one_varint(Cursor& c, Read&& read) {
  Cursor body;
  if (!c.delimited(body)) return false;
  if (body.at(key(1, kVarint)) && !read(body)) return false;
  return body.done();
}

bool kind(Cursor& c, uint8_t k, domain::DeviceEventKind& out) {
  switch (k) {
    case key(2, kDelimited):
      return accelerometer(c, out.emplace<domain::AccelerometerEvent>());
    case key(3, kDelimited):
      return tracking(c, out.emplace<domain::TrackingEvent>());
    case key(4, kDelimited): {
      auto& e = out.emplace<domain::ImpactEvent>();
      return one_varint(c, [&](Cursor& b) { return b.u32(e.timestamp); });
    }
    case key(8, kDelimited): {
      auto& e = out.emplace<domain::ZeroResult>();
      return one_varint(c, [&](Cursor& b) { return b.boolean(e.success); });
    }
    case key(9, kDelimited): {
      auto& e = out.emplace<domain::SaveZeroResult>();
      return one_varint(c, [&](Cursor& b) { return b.boolean(e.success); });
    }
    case key(10, kDelimited): {
      Cursor body;
      out.emplace<domain::CapabilitiesChanged>();
      return c.delimited(body) && body.done();
    }
    case key(12, kDelimited): {
      Cursor body;
      auto& e = out.emplace<domain::BatteryEvent>();
      uint32_t percent;
      if (!c.delimited(body)) return false;
      if (body.at(key(1, kVarint))) {
        if (!body.u32(percent)) return false;
        e.percent = static_cast<uint8_t>(percent);
      }
      if (body.at(key(2, kVarint)) && !body.boolean(e.charging)) return false;
      return body.done();
    }
    default: return false;  // packets, pairing results, anything else
  }
}

}  // namespace

bool read_event_directly(std::string_view bytes, domain::Event& out) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  Cursor event(data, data + bytes.size());
  Cursor body;
  if (!event.at(key(1, kDelimited)) || !event.delimited(body) || !event.done())
    return false;

  // The device, then one kind.
  auto& e = out.emplace<domain::DeviceEvent>();
  if (!body.at(key(1, kDelimited)) || !device(body, e.device)) return false;
  const uint8_t k = body.peek();
  if (k == 0) return false;
  body.skip_key();
  return kind(body, k, e.kind) && body.done();
}

}  // namespace vorlin::service_interface
