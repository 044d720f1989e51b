/*
 * Checks the byte layout of a packet but keeps only its case index and, in the vendor case, the
 * vendor fields. A Reader walks the bytes once. The case index picks a payload layout, each
 * payload function consumes its items through the Reader, and a trailer byte must follow. Most
 * items are read only to be checked and skipped. The first failing read records the fault, item
 * name, start offset and any value and limit; decode_packet hands this to the caller, and
 * message() turns it into text.
 */
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"

#include <string>

namespace vorlin::service_interface {
namespace {

using vorlin_hub_common::Packet;

// The limits of a varint kind: at most max_bytes bytes, with the last one at most last_byte_max.
// For u32, four full bytes carry 28 bits and a fifth of at most 0x0F adds 4, making 32.
struct VarintForm {
  const char* name;
  uint8_t max_bytes;
  uint8_t last_byte_max;
};

constexpr VarintForm kU16{"u16", 3, 0x03};
constexpr VarintForm kU32{"u32", 5, 0x0F};
constexpr VarintForm kU64{"u64", 10, 0x01};

constexpr uint32_t kPacketValueCases = 7;
// An object record is 3 x u16 and 11 bytes; case 9 has 2 lists of 16.
constexpr int kObjectRecords = 2 * 16;
constexpr size_t kObjectRecordBytes = 11;
// A point list is 16 x (u16, u16).
constexpr int kPointListU16s = 16 * 2;

// Reads the input front to back. Every read either consumes its item whole
// and returns true, or records the fault and returns false; after a false
// the reader is not used again.
class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()) {}

  const PacketDecodeError& error() const { return error_; }

  // Skips `n` raw bytes; `out`, when given, receives them.
  bool raw(size_t n, const char* item, uint8_t* out = nullptr) {
    // Written as size_ - pos_ < n so that pos_ + n cannot overflow; pos_ never exceeds size_.
    if (size_ - pos_ < n) return fail(PacketFault::kEndsEarly, item, pos_);
    for (size_t i = 0; i < n; ++i) {
      if (out) out[i] = data_[pos_ + i];
    }
    pos_ += n;
    return true;
  }

  bool byte(const char* item, uint8_t* out = nullptr) {
    return raw(1, item, out);
  }

  bool bytes(size_t n) { return raw(n, "byte"); }

  bool f32s(int n) {
    for (int i = 0; i < n; ++i) {
      if (!raw(4, "f32")) return false;
    }
    return true;
  }

  bool varint(const VarintForm& form, const char* item, uint64_t* out) {
    const size_t start = pos_;
    uint64_t value = 0;
    for (unsigned i = 0; i < form.max_bytes; ++i) {
      // Faults report start, the varint's first byte, not the byte where reading stopped.
      if (pos_ == size_) return fail(PacketFault::kEndsEarly, item, start);
      const uint8_t b = data_[pos_++];
      // Only the last allowed byte needs the range check; a shorter varint ends on a byte without
      // the continuation bit and stays within the type.
      if (i + 1 == form.max_bytes) {
        if (b & 0x80) {
          return fail(PacketFault::kVarintTooLong, item, start, 0,
                      form.max_bytes);
        }
        if (b > form.last_byte_max) {
          return fail(PacketFault::kVarintLastByte, item, start, b,
                      form.last_byte_max);
        }
      }
      // Little-endian groups of 7 bits: bytes 0x96 0x01 give 0x16 | 1 << 7 = 150.
      value |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    *out = value;
    return true;
  }

  bool u16s(int n) {
    uint64_t ignored;
    for (int i = 0; i < n; ++i) {
      if (!varint(kU16, kU16.name, &ignored)) return false;
    }
    return true;
  }

  bool u32() {
    uint64_t ignored;
    return varint(kU32, kU32.name, &ignored);
  }

  // A u32 from 0 to count - 1.
  bool selector(uint32_t count, uint32_t* out = nullptr,
                const char* item = "selector") {
    const size_t start = pos_;
    uint64_t value;
    if (!varint(kU32, item, &value)) return false;
    // For example, selector(7) reading 7 fails, and the fault keeps value 7 and limit 7.
    if (value >= count) {
      return fail(PacketFault::kOutOfRange, item, start, value, count);
    }
    if (out) *out = static_cast<uint32_t>(value);
    return true;
  }

  bool fail(PacketFault fault, const char* item, size_t offset,
            uint64_t value = 0, uint64_t limit = 0) {
    error_ = {fault, item, offset, value, limit};
    return false;
  }

  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  PacketDecodeError error_;
};

// selector(7): bytes, floats and a u16, by value case.
bool packet_value(Reader& r) {
  uint32_t c;
  if (!r.selector(kPacketValueCases, &c)) return false;
  // Only case 6 falls to default, because the selector refuses 7 and above.
  switch (c) {
    case 0:
    case 1:
      return r.bytes(1);
    case 2:
      return r.u16s(1) && r.f32s(6);
    case 3:
      return r.f32s(3);
    case 4:
    case 5:
      return r.f32s(9 + 5);
    default:
      return r.f32s(9 + 3);
  }
}

bool object_records(Reader& r, int n) {
  for (int i = 0; i < n; ++i) {
    // Each record is 3 u16 varints followed by 11 raw bytes; the number of records is fixed and
    // not read from the input.
    if (!r.u16s(3) || !r.bytes(kObjectRecordBytes)) return false;
  }
  return true;
}

bool vendor_packet(Reader& r, vorlin_hub_common::VendorPacket& v) {
  if (!r.byte("vendor tag", &v.tag) || !r.byte("vendor length byte", &v.len)) {
    return false;
  }
  const size_t start = r.pos();
  uint64_t size;
  if (!r.varint(kU64, "vendor data length", &size)) return false;
  // Any other length is refused even when that many bytes follow; the raw read below always takes
  // v.data.size() bytes.
  if (size != vorlin_hub_common::kVendorDataSize) {
    return r.fail(PacketFault::kVendorLength, "vendor data length", start, size,
                  vorlin_hub_common::kVendorDataSize);
  }
  return r.raw(v.data.size(), "vendor data", v.data.data());
}

bool payload(Reader& r, uint32_t case_index, Packet& packet) {
  switch (case_index) {
    case 0:
      return r.selector(2) && r.bytes(3);
    case 1:
      return r.selector(2) && r.bytes(2);
    case 2:
      return r.bytes(3);
    case 3:
    case 5:
      return packet_value(r);
    case 4:
      return r.selector(7);
    case 6:
    case 17:
      return r.selector(2);
    case 7: {
      uint32_t s;
      if (!r.selector(2, &s)) return false;
      // The selector decides the layout: 0 reads six raw bytes, 1 reads one u16.
      return s == 0 ? r.bytes(6) : r.u16s(1);
    }
    case 9:
      return r.u32() && object_records(r, kObjectRecords);
    case 10:
      return r.u16s(2 * kPointListU16s);
    case 11:
      return r.u16s(kPointListU16s);
    case 12:
      return r.u32() && r.f32s(3 + 3);
    case 13:
      return r.u32();
    case 14: {
      uint32_t s;
      if (!r.selector(24, &s)) return false;
      // Only selector value 22 carries one extra byte before the final selector.
      if (s == 22 && !r.bytes(1)) return false;
      return r.selector(3);
    }
    case 19:
      return r.u16s(3 + 3);
    case vorlin_hub_common::kVendorPacketCase:
      return vendor_packet(r, packet.vendor);
    // A case not listed reads no payload, but the trailer byte is still required after it.
    default:  // 8, 15, 16, 18: nothing
      return true;
  }
}

}  // namespace

std::optional<Packet> decode_packet(std::string_view bytes,
                                    PacketDecodeError* error) {
  Reader r(bytes);
  Packet packet;
  uint32_t case_index;
  // The && chain stops at the first failing step, so the reader's error is that step's fault.
  // Input after the trailer byte is left unread and does not refuse the packet.
  if (r.selector(vorlin_hub_common::kPacketCaseCount, &case_index,
                 "case index") &&
      payload(r, case_index, packet) && r.byte("trailer byte")) {
    packet.case_index = static_cast<uint8_t>(case_index);
    return packet;
  }
  // error may be null, in which case the fault details are dropped.
  if (error) *error = r.error();
  return std::nullopt;
}

std::string PacketDecodeError::message() const {
  const std::string at = " at byte " + std::to_string(offset);
  switch (fault) {
    case PacketFault::kEndsEarly:
      return "packet ends early: " + std::string(item) + at;
    case PacketFault::kVarintTooLong:
      return "varint too long: " + std::string(item) + at +
             " continues past byte " + std::to_string(limit);
    case PacketFault::kVarintLastByte:
      return "varint too large: " + std::string(item) + at + " has last byte " +
             std::to_string(value) + ", at most " + std::to_string(limit);
    case PacketFault::kOutOfRange:
      return std::string(item) + " " + std::to_string(value) +
             " out of range for " + std::to_string(limit) + " cases" + at;
    case PacketFault::kVendorLength:
      return "vendor data length " + std::to_string(value) + ", expected " +
             std::to_string(limit) + at;
  }
  // Reached only for a fault value that is none of the enum's listed members; it is reported by
  // its number.
  return "packet fault " + std::to_string(static_cast<int>(fault)) + at;
}

}  // namespace vorlin::service_interface
