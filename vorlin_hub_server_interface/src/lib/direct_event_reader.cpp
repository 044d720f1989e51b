#include "vorlin_hub_server_interface/src/lib/direct_event_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vorlin_hub_common/src/utf8.h"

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
class Cursor {
 public:
  Cursor() = default;
  Cursor(const uint8_t* pos, const uint8_t* end) : pos_(pos), end_(end) {}

  // Calls on_key(key) for each field, in increasing key order.
  template <typename OnKey>
  bool fields(OnKey&& on_key) {
    uint8_t last = 0;
    while (pos_ < end_) {
      const uint8_t k = *pos_;
      if (k >= 0x80 || k <= last) return false;
      ++pos_;
      last = k;
      if (!on_key(k)) return false;
    }
    return true;
  }

  bool varint(uint64_t& out) {
    if (pos_ < end_ && *pos_ < 0x80) {
      out = *pos_++;
      return true;
    }
    if (end_ - pos_ >= 2 && pos_[1] < 0x80) {
      out = uint64_t{pos_[0] & 0x7Fu} | uint64_t{pos_[1]} << 7;
      pos_ += 2;
      return true;
    }
    uint64_t value = 0;
    for (int i = 0; i < 10 && pos_ < end_; ++i) {
      const uint8_t byte = *pos_++;
      if (i == 9 && byte > 1) return false;
      value |= uint64_t{byte & 0x7Fu} << (7 * i);
      if (byte < 0x80) {
        out = value;
        return true;
      }
    }
    return false;
  }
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

// Floats of fields 1 to N of a vector or matrix message, into out[0..N).
template <size_t N>
bool floats(Cursor& c, float* out) {
  Cursor body;
  if (!c.delimited(body)) return false;
  // Usually every field is there (none is zero): N keys and floats in turn.
  const std::string_view bytes = body.view();
  if (bytes.size() == 5 * N) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    float read[N];
    size_t i = 0;
    for (; i < N && p[5 * i] == key(i + 1, kFixed32); ++i) {
      const uint32_t bits = little_endian32(p + 5 * i + 1);
      std::memcpy(&read[i], &bits, 4);
    }
    if (i == N) {
      std::memcpy(out, read, sizeof read);
      return true;
    }
  }
  return body.fields([&](uint8_t k) {
    const uint8_t field = k >> 3;
    if ((k & 7) != kFixed32 || field == 0 || field > N) return false;
    return body.f32(out[field - 1]);
  });
}

bool firmware(Cursor& c, std::array<uint16_t, 3>& out) {
  Cursor body;
  if (!c.delimited(body)) return false;
  return body.fields([&](uint8_t k) {
    const uint8_t field = k >> 3;
    uint32_t v;
    if ((k & 7) != kVarint || field == 0 || field > 3 || !body.u32(v)) {
      return false;
    }
    out[field - 1] = static_cast<uint16_t>(v);
    return true;
  });
}

bool is_ascii(std::string_view text) {
  uint8_t high = 0;
  for (char c : text) high |= static_cast<uint8_t>(c);
  return high < 0x80;
}

// The device conversion's narrowings; out-of-range enums decline. The
// device is the default one on entry.
bool device(Cursor& c, domain::device::Device& d) {
  Cursor body;
  if (!c.delimited(body)) return false;
  return body.fields([&](uint8_t k) {
    uint32_t v;
    switch (k) {
      case key(1, kDelimited): {
        Cursor uuid;
        if (!body.delimited(uuid)) return false;
        const std::string_view bytes = uuid.view();
        std::copy_n(bytes.begin(), std::min(bytes.size(), d.uuid.size()),
                    d.uuid.begin());
        return true;
      }
      case key(2, kVarint):
        if (!body.u32(v) || v >= 3) return false;
        d.transport = static_cast<domain::device::Transport>(v);
        return true;
      case key(3, kDelimited): return firmware(body, d.firmware_version);
      case key(4, kVarint):
        if (!body.u32(v)) return false;
        d.capabilities = static_cast<uint8_t>(v);
        return true;
      case key(5, kVarint):
        if (!body.u32(v) || v >= 2) return false;
        d.events_transport = static_cast<domain::device::EventsTransport>(v);
        return true;
      case key(6, kVarint): return body.boolean(d.events_connected);
      case key(7, kVarint):
        if (!body.u32(v)) return false;
        d.product_id = static_cast<uint16_t>(v);
        return true;
      case key(8, kDelimited): {
        Cursor name;
        if (!body.delimited(name)) return false;
        const std::string_view text = name.view();
        if (!is_ascii(text) && !domain::is_utf8(text)) return false;
        // The name field is still all zero: the first 32 bytes, the rest
        // zero, as set_name() leaves it.
        std::memcpy(d.name.data(), text.data(),
                    std::min(text.size(), domain::device::kMaxNameBytes));
        return true;
      }
      default: return false;
    }
  });
}

bool tracking(Cursor& c, domain::TrackingEvent& e) {
  Cursor body;
  if (!c.delimited(body)) return false;
  bool aimpoint = false, rotation = false, translation = false;
  const bool read = body.fields([&](uint8_t k) {
    switch (k) {
      case key(1, kVarint): return body.u32(e.timestamp);
      case key(2, kDelimited):
        aimpoint = true;
        return floats<2>(body, e.aimpoint.data());
      case key(3, kDelimited): {
        Cursor pose;
        if (!body.delimited(pose)) return false;
        return pose.fields([&](uint8_t pk) {
          if (pk == key(1, kDelimited)) {
            rotation = true;
            return floats<9>(pose, e.pose.rotation.rows.data());
          }
          if (pk != key(2, kDelimited)) return false;
          translation = true;
          return floats<3>(pose, e.pose.translation.data());
        });
      }
      case key(4, kFixed32): return body.f32(e.distance);
      case key(5, kVarint): return body.u32(e.screen_id);
      default: return false;
    }
  });
  return read && aimpoint && rotation && translation;
}

bool accelerometer(Cursor& c, domain::AccelerometerEvent& e) {
  Cursor body;
  if (!c.delimited(body)) return false;
  int vectors = 0;
  const bool read = body.fields([&](uint8_t k) {
    switch (k) {
      case key(1, kVarint): return body.u32(e.timestamp);
      case key(2, kDelimited): ++vectors; return floats<3>(body, e.accel.data());
      case key(3, kDelimited): ++vectors; return floats<3>(body, e.gyro.data());
      case key(4, kDelimited):
        ++vectors;
        return floats<3>(body, e.euler_angles.data());
      default: return false;
    }
  });
  return read && vectors == 3;
}

// A message of one bool `success` (field 1).
bool success(Cursor& c, bool& out) {
  Cursor body;
  if (!c.delimited(body)) return false;
  return body.fields(
      [&](uint8_t k) { return k == key(1, kVarint) && body.boolean(out); });
}

bool kind(Cursor& c, uint8_t k, domain::DeviceEventKind& out) {
  switch (k) {
    case key(2, kDelimited):
      return accelerometer(c, out.emplace<domain::AccelerometerEvent>());
    case key(3, kDelimited):
      return tracking(c, out.emplace<domain::TrackingEvent>());
    case key(4, kDelimited): {
      Cursor body;
      auto& e = out.emplace<domain::ImpactEvent>();
      return c.delimited(body) && body.fields([&](uint8_t f) {
               return f == key(1, kVarint) && body.u32(e.timestamp);
             });
    }
    case key(8, kDelimited):
      return success(c, out.emplace<domain::ZeroResult>().success);
    case key(9, kDelimited):
      return success(c, out.emplace<domain::SaveZeroResult>().success);
    case key(10, kDelimited): {
      Cursor body;
      out.emplace<domain::CapabilitiesChanged>();
      return c.delimited(body) && body.view().empty();
    }
    case key(12, kDelimited): {
      Cursor body;
      auto& e = out.emplace<domain::BatteryEvent>();
      return c.delimited(body) && body.fields([&](uint8_t f) {
               uint32_t percent;
               if (f == key(2, kVarint)) return body.boolean(e.charging);
               if (f != key(1, kVarint) || !body.u32(percent)) return false;
               e.percent = static_cast<uint8_t>(percent);
               return true;
             });
    }
    default: return false;  // packet and pairing results, unknown fields
  }
}

}  // namespace

bool read_event_directly(std::string_view bytes, domain::Event& out) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  Cursor event(data, data + bytes.size());
  Cursor body;
  uint8_t k = 0;
  const bool one_device_event = event.fields([&](uint8_t f) {
    k = f;
    return f == key(1, kDelimited) && event.delimited(body);
  });
  if (!one_device_event || k == 0) return false;

  auto& e = out.emplace<domain::DeviceEvent>();
  bool has_device = false, has_kind = false;
  const bool read = body.fields([&](uint8_t f) {
    if (f == key(1, kDelimited)) {
      has_device = true;
      return device(body, e.device);
    }
    if (has_kind || !has_device) return false;  // one kind, after the device
    has_kind = true;
    return kind(body, f, e.kind);
  });
  return read && has_device && has_kind;
}

}  // namespace vorlin::service_interface
