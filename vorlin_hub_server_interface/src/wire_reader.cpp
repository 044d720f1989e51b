/*
 * Implements the out-of-line parts of WireReader: the slow varint and key paths, the recording of
 * failures, packed enum lists and the skipping of unknown fields, groups included. Every failing
 * path ends in fail(), which stores the reason and returns false, so callers chain reads with &&
 * and ||. As callers unwind, in() appends (message, field) pairs to the path, and text() prints
 * them outermost first. skip_group shares depth_left_ with enter_message, so nested groups and
 * nested messages count against the same limit.
 */
#include "vorlin_hub_server_interface/src/wire_reader.h"

#include <cstring>

#include "vorlin_hub_common/src/utf8.h"

namespace vorlin::service_interface {
namespace {

// These names appear only in the text of wire-type failures. The final return is reached only for
// a value outside the six enumerators.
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

// The path is stored innermost first, so it is walked in reverse. For example, path
// {("Inner","f"), ("Outer","g")} with reason "x" gives "failed to decode Protobuf message:
// Outer.g: Inner.f: x".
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

// Overwrites any earlier reason, so the reason kept is the last one recorded.
bool WireReader::fail(std::string reason) {
  failure_->reason = std::move(reason);
  return false;
}

// Takes at most ten bytes. The tenth byte supplies only bit 63 (7 * 9), so any tenth byte above 1
// would overflow and is rejected. For example, nine 0xFF bytes followed by 0x01 give UINT64_MAX.
// If the input ends first, the result is false, and pos has already moved past the bytes consumed.
bool decode_varint_slow(const uint8_t*& pos, const uint8_t* end,
                        uint64_t& value) {
  uint64_t result = 0;
  for (int i = 0; i < 10 && pos < end; ++i) {
    const uint8_t byte = *pos++;
    if (i == 9 && byte > 1) return false;
    result |= uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) {
      value = result;
      return true;
    }
  }
  return false;
}

bool WireReader::fail_varint() { return fail("invalid varint"); }

// Reached whenever the inline fast path declines: a key longer than one byte, field 0, or wire
// type 6 or 7. The specific errors are therefore reported only here. The field is key >> 3, so a
// key that fits 32 bits carries a field of at most 2^29 - 1.
bool WireReader::read_key_slow(uint32_t& field, WireType& type) {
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

bool WireReader::fail_wire_type(WireType type, WireType expected) {
  return fail(std::string("invalid wire type: ") + wire_type_name(type) +
              " (expected " + wire_type_name(expected) + ")");
}

bool WireReader::fail_underflow() { return fail("buffer underflow"); }

bool WireReader::fail_not_utf8() {
  return fail("invalid string value: data is not UTF-8 encoded");
}

bool WireReader::fail_recursion() { return fail("recursion limit reached"); }

bool WireReader::fail_length_exceeded() { return fail("delimited length exceeded"); }

// An element that is not length-delimited goes through read_enum, which enforces the varint wire
// type. read_length keeps limit within end_. Each element keeps only its low 32 bits, so the
// ten-byte varint for -1 yields -1. A varint that straddles limit leaves pos_ past it, which is
// reported as an exceeded length.
bool WireReader::read_enum_list(WireType type, std::vector<int32_t>& out) {
  if (type != WireType::kLengthDelimited) {
    int32_t v;
    if (!read_enum(type, v)) return false;
    out.push_back(v);
    return true;
  }
  size_t n = 0;
  if (!read_length(n)) return false;
  const uint8_t* limit = pos_ + n;
  while (pos_ < limit) {
    uint64_t v = 0;
    if (!read_varint(v)) return false;
    out.push_back(static_cast<int32_t>(static_cast<uint32_t>(v)));
  }
  if (pos_ != limit) return fail_length_exceeded();
  return true;
}

// Consumes fields until an end-group key appears, and that key must carry the same field number.
// Groups nested inside recurse through skip(), and each level uses up one unit of depth.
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

// read_length has already checked n against the remaining bytes, so pos_ + n never passes end_. An
// end-group key found here has no open group and fails.
bool WireReader::skip(uint32_t field, WireType type) {
  switch (type) {
    case WireType::kVarint: {
      uint64_t ignored = 0;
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
      size_t n = 0;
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
