#include "vorlin_hub_server_interface/src/wire_reader.h"

#include <cstring>

#include "vorlin_hub_common/src/utf8.h"

namespace vorlin::service_interface {
namespace {

const char* wire_type_name(WireType type) {
  switch (type) {
    case WireType::kVarint: return "Varint";
    case WireType::kFixed64: return "SixtyFourBit";
    case WireType::kLengthDelimited: return "LengthDelimited";
    case WireType::kStartGroup: return "StartGroup";
    case WireType::kEndGroup: return "EndGroup";
    case WireType::kFixed32: return "ThirtyTwoBit";
  }
  return "?";
}

}  // namespace

std::string DecodeFailure::text() const {
  std::string out = "failed to decode Protobuf message: ";
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    out += it->first;
    out += '.';
    out += it->second;
    out += ": ";
  }
  return out + reason;
}

bool WireReader::fail(std::string reason) {
  failure_->reason = std::move(reason);
  return false;
}

bool WireReader::read_varint(uint64_t& value) {
  uint64_t result = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos_ == end_) return fail("invalid varint");
    uint8_t byte = *pos_++;
    if (i == 9 && byte > 1) return fail("invalid varint");
    result |= uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) {
      value = result;
      return true;
    }
  }
  return fail("invalid varint");
}

bool WireReader::read_key(uint32_t& field, WireType& type) {
  uint64_t key;
  if (!read_varint(key)) return false;
  if (key > UINT32_MAX) return fail("invalid key value: " + std::to_string(key));
  uint32_t wire = static_cast<uint32_t>(key & 7);
  if (wire > 5) return fail("invalid wire type value: " + std::to_string(wire));
  field = static_cast<uint32_t>(key >> 3);
  if (field == 0) return fail("invalid tag value: 0");
  type = static_cast<WireType>(wire);
  return true;
}

bool WireReader::expect(WireType type, WireType expected) {
  if (type == expected) return true;
  return fail(std::string("invalid wire type: ") + wire_type_name(type) +
              " (expected " + wire_type_name(expected) + ")");
}

bool WireReader::read_uint32(WireType type, uint32_t& out) {
  uint64_t v;
  if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

bool WireReader::read_uint64(WireType type, uint64_t& out) {
  return expect(type, WireType::kVarint) && read_varint(out);
}

bool WireReader::read_enum(WireType type, int32_t& out) {
  uint64_t v;
  if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
  out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

bool WireReader::read_bool(WireType type, bool& out) {
  uint64_t v;
  if (!expect(type, WireType::kVarint) || !read_varint(v)) return false;
  out = v != 0;
  return true;
}

bool WireReader::read_float(WireType type, float& out) {
  if (!expect(type, WireType::kFixed32)) return false;
  if (end_ - pos_ < 4) return fail("buffer underflow");
  uint32_t bits = uint32_t{pos_[0]} | uint32_t{pos_[1]} << 8 |
                  uint32_t{pos_[2]} << 16 | uint32_t{pos_[3]} << 24;
  std::memcpy(&out, &bits, 4);
  pos_ += 4;
  return true;
}

bool WireReader::read_length(size_t& length) {
  uint64_t v;
  if (!read_varint(v)) return false;
  if (v > static_cast<uint64_t>(end_ - pos_)) return fail("buffer underflow");
  length = static_cast<size_t>(v);
  return true;
}

bool WireReader::read_bytes(WireType type, std::string& out) {
  size_t n;
  if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
  out.assign(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return true;
}

bool WireReader::read_string(WireType type, std::string& out) {
  size_t n;
  if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
  if (vorlin_hub_common::find_utf8_fault(pos_, n))
    return fail("invalid string value: data is not UTF-8 encoded");
  out.assign(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return true;
}

bool WireReader::read_enum_list(WireType type, std::vector<int32_t>& out) {
  if (type != WireType::kLengthDelimited) {
    int32_t v;
    if (!read_enum(type, v)) return false;
    out.push_back(v);
    return true;
  }
  size_t n;
  if (!read_length(n)) return false;
  const uint8_t* limit = pos_ + n;
  while (pos_ < limit) {
    uint64_t v;
    if (!read_varint(v)) return false;
    out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
  }
  if (pos_ != limit) return fail("delimited length exceeded");
  return true;
}

bool WireReader::enter_message(WireType type, const uint8_t*& limit) {
  size_t n;
  if (!expect(type, WireType::kLengthDelimited) || !read_length(n)) return false;
  if (depth_left_ == 0) return fail("recursion limit reached");
  --depth_left_;
  limit = pos_ + n;
  return true;
}

bool WireReader::leave_message(const uint8_t* limit) {
  ++depth_left_;
  if (pos_ != limit) return fail("delimited length exceeded");
  return true;
}

bool WireReader::skip_group(uint32_t field) {
  if (depth_left_ == 0) return fail("recursion limit reached");
  --depth_left_;
  for (;;) {
    uint32_t inner;
    WireType type;
    if (!read_key(inner, type)) return false;
    if (type == WireType::kEndGroup) {
      if (inner != field) return fail("unexpected end group tag");
      break;
    }
    if (!skip(inner, type)) return false;
  }
  ++depth_left_;
  return true;
}

bool WireReader::skip(uint32_t field, WireType type) {
  switch (type) {
    case WireType::kVarint: {
      uint64_t ignored;
      return read_varint(ignored);
    }
    case WireType::kFixed64:
      if (end_ - pos_ < 8) return fail("buffer underflow");
      pos_ += 8;
      return true;
    case WireType::kFixed32:
      if (end_ - pos_ < 4) return fail("buffer underflow");
      pos_ += 4;
      return true;
    case WireType::kLengthDelimited: {
      size_t n;
      if (!read_length(n)) return false;
      pos_ += n;
      return true;
    }
    case WireType::kStartGroup:
      return skip_group(field);
    case WireType::kEndGroup:
      return fail("unexpected end group tag");
  }
  return fail("invalid wire type value");
}

}  // namespace vorlin::service_interface
