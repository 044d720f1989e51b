/*
 * Converts accessory maps between domain and record form. key_number and key_bytes pack and unpack
 * the key bytes little-endian, so both directions agree on the numbering.
 */
#include "vorc/src/ffi_common/accessory_conversion.h"

namespace vorc::ffi_common {

namespace domain = vorlin_hub_common;

namespace {

// Types are converted with a plain cast of their numbers, so these cases must carry the same
// numbers on both sides.
static_assert(static_cast<int>(domain::AccessoryType::DryFireMag) ==
                      static_cast<int>(AccessoryType::DryFireMag) &&
                  static_cast<int>(domain::AccessoryType::MantisX) ==
                      static_cast<int>(AccessoryType::MantisX),
              "domain and record AccessoryType must number alike");

uint64_t key_number(const domain::AccessoryKey& key) {
  uint64_t n = 0;
  // Starting from the last byte, each step shifts left; key bytes {0x01, 0x02, 0, 0, 0, 0} give
  // 0x0201.
  for (size_t i = key.size(); i-- > 0;) n = (n << 8) | key[i];
  return n;
}

domain::AccessoryKey key_bytes(uint64_t n) {
  domain::AccessoryKey key;
  // Each key byte takes the low 8 bits, which are then shifted out, so bits beyond the key's size
  // are dropped.
  for (uint8_t& b : key) {
    b = static_cast<uint8_t>(n);
    n >>= 8;
  }
  return key;
}

}  // namespace

std::vector<AccessoryMapEntry> to_records(const domain::AccessoryMap& map) {
  std::vector<AccessoryMapEntry> entries;
  entries.reserve(map.size());
  for (const auto& [key, status] : map) {
    AccessoryMapEntry& e = entries.emplace_back();
    e.key = key_number(key);
    e.status.info.name = status.info.name;
    e.status.info.ty = static_cast<AccessoryType>(status.info.ty);
    if (status.info.assignment != 0) {
      e.status.info.assignment = status.info.assignment;
    }
    e.status.connected = status.connected;
  }
  return entries;
}

domain::AccessoryInfoMap to_domain(
    const std::vector<AccessoryInfoMapEntry>& entries) {
  domain::AccessoryInfoMap map;
  for (const AccessoryInfoMapEntry& e : entries) {
    domain::AccessoryInfo info;
    info.name = e.info.name;
    info.ty = static_cast<domain::AccessoryType>(e.info.ty);
    info.assignment = e.info.assignment.value_or(0);
    info.features = {domain::AccessoryFeature::Default};
    // insert_or_assign lets a later entry with the same key replace an earlier one.
    map.insert_or_assign(key_bytes(e.key), std::move(info));
  }
  return map;
}

}  // namespace vorc::ffi_common
