/*
 * Builds device packet bytes. A PacketWriter appends varints, single bytes and little-endian float
 * bits to one string, and finish appends the XOR of all of them. encode_vendor_packet feeds fixed
 * data to a writer that has no generator. encode_random_packet takes that path for the vendor
 * case; for every other case it draws each field from the caller's Rng, in the order that case
 * lays out.
 */
#include "vhub_sim/packet_encoder.h"

#include <algorithm>
#include <cstring>

#include "vhub_sim/varint.h"

namespace vhub_sim {
namespace {

// Appends the forms of a packet; finish() adds the trailer byte.
class PacketWriter {
 public:
  // With no generator, only varint, byte, f32 and finish may be used, because every random helper
  // dereferences rng_.
  explicit PacketWriter(Rng* rng = nullptr) : rng_(rng) {}

  void varint(uint64_t value) { put_varint(out_, value); }
  void byte(uint8_t value) { out_.push_back(static_cast<char>(value)); }
  void f32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Low byte first: byte i carries bits 8*i to 8*i+7 of the float's bit pattern.
    for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
  }

  // Random values of each form.
  uint32_t selector(uint32_t cases) {
    uint32_t chosen = rng_->below(cases);
    varint(chosen);
    return chosen;
  }
  void any_byte() { byte(static_cast<uint8_t>(rng_->next())); }
  void any_bytes(int count) {
    for (int i = 0; i < count; ++i) any_byte();
  }
  void any_u16(int count = 1) {
    for (int i = 0; i < count; ++i) varint(rng_->next() & 0xFFFF);
  }
  void any_u32() { varint(rng_->next() & 0xFFFFFFFF); }
  void any_f32(int count) {
    for (int i = 0; i < count; ++i) {
      f32(static_cast<float>(rng_->uniform(-100, 100)));
    }
  }

  // A packet value: selector(7) and its payload.
  void packet_value() {
    // selector(7) yields 0 to 6, and 6 falls to the default branch with 12 floats.
    switch (selector(7)) {
      case 0:
      case 1:
        any_byte();
        break;
      case 2:
        any_u16();
        any_f32(6);
        break;
      case 3:
        any_f32(3);
        break;
      case 4:
      case 5:
        any_f32(9 + 5);
        break;
      default:
        any_f32(9 + 3);
        break;
    }
  }

  // 16 x (u16, u16).
  void point_list() { any_u16(16 * 2); }

  std::string finish() {
    uint8_t check = 0;
    // This is the XOR of every byte so far; e.g. bytes 0x14, 0x03 give the trailer 0x17.
    for (char c : out_) check ^= static_cast<uint8_t>(c);
    byte(check);
    return std::move(out_);
  }

 private:
  Rng* rng_;
  std::string out_;
};

}  // namespace

std::string encode_vendor_packet(uint8_t tag, std::string_view data) {
  PacketWriter packet;
  packet.varint(kVendorPacketCase);
  packet.byte(tag);
  // Data longer than kVendorDataSize is cut, and the length byte records the kept count; e.g. 5
  // bytes of data give length 5 followed by 93 zero bytes of padding.
  const size_t length = std::min(data.size(), kVendorDataSize);
  packet.byte(static_cast<uint8_t>(length));
  packet.varint(kVendorDataSize);
  for (size_t i = 0; i < kVendorDataSize; ++i) {
    packet.byte(i < length ? static_cast<uint8_t>(data[i]) : 0);
  }
  return packet.finish();
}

std::string encode_random_packet(uint32_t case_index, Rng& rng) {
  if (case_index == kVendorPacketCase) {
    // below yields 0 to kVendorDataSize - 1, so after the +1 there are between 1 and
    // kVendorDataSize bytes and the length byte is never zero here.
    std::string data(1 + rng.below(kVendorDataSize), '\0');
    for (char& c : data) c = static_cast<char>(rng.next());
    return encode_vendor_packet(static_cast<uint8_t>(rng.next()), data);
  }
  PacketWriter p(&rng);
  p.varint(case_index);
  switch (case_index) {
    case 0:
      p.selector(2);
      p.any_bytes(3);
      break;
    case 1:
      p.selector(2);
      p.any_bytes(2);
      break;
    case 2:
      p.any_bytes(3);
      break;
    case 3:
    case 5:
      p.packet_value();
      break;
    case 4:
      p.selector(7);
      break;
    case 6:
    case 17:
      p.selector(2);
      break;
    case 7:
      if (p.selector(2) == 0) {
        p.any_bytes(6);
      } else {
        p.any_u16();
      }
      break;
    case 9:
      p.any_u32();
      // Two lists of 16 object records: 3 x u16, then 11 bytes.
      for (int record = 0; record < 2 * 16; ++record) {
        p.any_u16(3);
        p.any_bytes(11);
      }
      break;
    case 10:
      p.point_list();
      p.point_list();
      break;
    case 11:
      p.point_list();
      break;
    case 12:
      p.any_u32();
      p.any_f32(3 + 3);
      break;
    case 13:
      p.any_u32();
      break;
    case 14:
      // Only selector value 22 out of 24 carries an extra byte before the second selector.
      if (p.selector(24) == 22) p.any_byte();
      p.selector(3);
      break;
    case 19:
      p.any_u16(3 + 3);
      break;
    default:  // 8, 15, 16, 18: no payload
      break;
  }
  return p.finish();
}

}  // namespace vhub_sim
