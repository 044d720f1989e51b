// Reading the Protocol Buffers wire format, with the failure text and the
// path of message and field names that led to it.
//
// Every read checks the bytes it needs. A failing read records its reason
// and returns false; each enclosing field adds itself to the path as the
// failure travels out (WireReader::in). A nested message is read up to its
// length prefix; a field inside it may run past that end, which is then
// reported as "delimited length exceeded" when the message ends.
//
// Not thread-safe; one reader per decode.
#ifndef VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_
#define VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlin_hub_common/src/utf8.h"

namespace vorlin::service_interface {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

inline constexpr int kRecursionLimit = 100;

// Why and where a decode failed. Layer: the hub's message schema. Above
// it, the channel reports a reply that does not decode as a Status with
// code kInternal and this text (decode_reply in typed_calls.h).
struct DecodeFailure {
  std::string reason;
  // (message, field) pairs, innermost first.
  std::vector<std::pair<const char*, const char*>> path;

  // "failed to decode Protobuf message: Outer.field: Inner.field: reason"
  std::string text() const;
};

// Reads the varint at `pos` (before `end`) and moves past it; false for
// one that is cut short or does not fit 64 bits.
bool decode_varint_slow(const uint8_t*& pos, const uint8_t* end,
                        uint64_t& value);
inline bool decode_varint(const uint8_t*& pos, const uint8_t* end,
                          uint64_t& value) {
  // One and two bytes inline: field values and lengths are mostly small.
  if (pos < end && *pos < 0x80) {
    value = *pos++;
    return true;
  }
  if (end - pos >= 2 && pos[1] < 0x80) {
    value = uint64_t{pos[0] & 0x7Fu} | uint64_t{pos[1]} << 7;
    pos += 2;
    return true;
  }
  return decode_varint_slow(pos, end, value);
}

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size, DecodeFailure* failure)
      : pos_(data), end_(data + size), failure_(failure) {}

  const uint8_t* pos() const { return pos_; }
  const uint8_t* end() const { return end_; }

  // A field key; fails on a bad varint, key, wire type or tag 0.
  bool read_key(uint32_t& field, WireType& type) {
    // Keys of fields 1 to 15 take one byte.
    if (pos_ < end_) {
      const uint8_t byte = *pos_;
      if (byte < 0x80 && (byte & 7) <= 5 && byte >= 8) {
        ++pos_;
        field = byte >> 3;
        type = static_cast<WireType>(byte & 7);
        return true;
      }
    }
    return read_key_slow(field, type);
  }
  bool read_varint(uint64_t& value) {
    return decode_varint(pos_, end_, value) || fail_varint();
  }

  // The common form of a message of N floats (fields 1 to N): every field
  // once, in order, with one-byte keys, exactly up to `limit`. Reads them
  // into out[0..N) and returns true; otherwise reads nothing and returns
  // false (the message then takes the field loop).
  template <size_t N>
  bool read_float_run(const uint8_t* limit, float (&out)[N]) {
    if (limit - pos_ != static_cast<ptrdiff_t>(5 * N)) return false;
    if (!float_run(out, std::make_index_sequence<N>{})) return false;
    pos_ = limit;
    return true;
  }

  // Typed field values; each first checks the field's wire type.
  bool read_uint32(WireType type, uint32_t& out) {
    uint64_t v = 0;
    if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }
  bool read_uint64(WireType type, uint64_t& out) {
    return expect(type, WireType::kVarint) && read_varint(out);
  }
  bool read_enum(WireType type, int32_t& out) {
    uint64_t v = 0;
    if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
  }
  bool read_bool(WireType type, bool& out) {
    uint64_t v = 0;
    if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
    out = v != 0;
    return true;
  }
  bool read_float(WireType type, float& out) {
    if (!expect(type, WireType::kFixed32)) return false;
    if (end_ - pos_ < 4) return fail_underflow();
    uint32_t bits = uint32_t{pos_[0]} | uint32_t{pos_[1]} << 8 |
                    uint32_t{pos_[2]} << 16 | uint32_t{pos_[3]} << 24;
    std::memcpy(&out, &bits, 4);
    pos_ += 4;
    return true;
  }
  bool read_bytes(WireType type, std::string& out) {  // replaces
    size_t n = 0;
    if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
    out.assign(reinterpret_cast<const char*>(pos_), n);
    pos_ += n;
    return true;
  }
  bool read_string(WireType type, std::string& out) {  // and checks UTF-8
    size_t n = 0;
    if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
    if (!vorlin_hub_common::is_text(pos_, n)) return fail_not_utf8();
    out.assign(reinterpret_cast<const char*>(pos_), n);
    pos_ += n;
    return true;
  }
  // A packed or unpacked element list of a repeated enum; appends.
  bool read_enum_list(WireType type, std::vector<int32_t>& out);

  // Opens a nested message: checks the wire type, the length and the
  // depth; sets `limit`. REQUIRES a matching leave_message().
  bool enter_message(WireType type, const uint8_t*& limit) {
    size_t n = 0;
    if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
    if (depth_left_ == 0) return fail_recursion();
    --depth_left_;
    limit = pos_ + n;
    return true;
  }
  bool leave_message(const uint8_t* limit) {
    ++depth_left_;
    if (pos_ != limit) return fail_length_exceeded();
    return true;
  }

  // Skips a field the schema does not define.
  bool skip(uint32_t field, WireType type);

  // Records a failure; returns false.
  bool fail(std::string reason);
  // Adds (message, field) to a failure travelling out; returns false.
  bool in(const char* message, const char* field) {
    failure_->path.emplace_back(message, field);
    return false;
  }

 private:
  template <size_t N, size_t... I>
  bool float_run(float (&out)[N], std::index_sequence<I...>) const {
    // Any key that differs leaves a bit set.
    if (((pos_[5 * I] ^ ((I + 1) << 3 | 5)) | ...) != 0) return false;
    ((out[I] = std::bit_cast<float>(
          uint32_t{pos_[5 * I + 1]} | uint32_t{pos_[5 * I + 2]} << 8 |
          uint32_t{pos_[5 * I + 3]} << 16 | uint32_t{pos_[5 * I + 4]} << 24)),
     ...);
    return true;
  }
  bool expect(WireType type, WireType expected) {
    return type == expected || fail_wire_type(type, expected);
  }
  bool read_length(size_t& length) {
    uint64_t v = 0;
    if (!read_varint(v)) return false;
    if (v > static_cast<uint64_t>(end_ - pos_)) return fail_underflow();
    length = static_cast<size_t>(v);
    return true;
  }
  bool skip_group(uint32_t field);

  // The slow and failing paths, out of line.
  bool read_key_slow(uint32_t& field, WireType& type);

  [[gnu::cold]] bool fail_wire_type(WireType type, WireType expected);
  [[gnu::cold]] bool fail_varint();
  [[gnu::cold]] bool fail_underflow();
  [[gnu::cold]] bool fail_not_utf8();
  [[gnu::cold]] bool fail_recursion();
  [[gnu::cold]] bool fail_length_exceeded();

  const uint8_t* pos_;
  const uint8_t* end_;
  DecodeFailure* failure_;
  int depth_left_ = kRecursionLimit;
};

}  // namespace vorlin::service_interface

#endif  // VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_
