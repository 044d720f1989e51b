/*
 * Converts accessory maps between wire messages and the domain: to_domain validates each wire
 * entry and stops at the first refusal, dropping the partly built map, while to_wire cannot fail.
 * Keys pass through the two key functions.
 */
#include "vorlin_hub_server_interface/src/lib/accessory_conversion.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common;

namespace {

constexpr uint32_t kAccessoryTypeCount = 2;

Converted<domain::AccessoryInfo> to_domain(const AccessoryInfo& w) {
  // Comparing as unsigned also refuses negative ty values: -1 becomes 4294967295.
  if (static_cast<uint32_t>(w.ty) >= kAccessoryTypeCount) {
    return refuse_out_of_range("AccessoryInfo.ty", w.ty);
  }
  for (int32_t feature : w.features) {
    if (feature != kAccessoryFeatureDefault) {
      return refuse_out_of_range("AccessoryInfo.features", feature);
    }
  }
  domain::AccessoryInfo info;
  info.name = w.name;
  info.ty = static_cast<domain::AccessoryType>(w.ty);
  info.assignment = w.assignment;
  // Any number of zero features, duplicates included, collapse into the one set member; an empty
  // wire list stays empty.
  if (!w.features.empty()) info.features.insert(domain::AccessoryFeature{});
  return info;
}

}  // namespace

domain::AccessoryKey accessory_key_to_domain(uint64_t key) {
  domain::AccessoryKey out;
  for (size_t i = 0; i < out.size(); ++i) {
    // Byte i takes bits 8i to 8i+7, and bits 48 to 63 are dropped: key 0x0100000000000001 gives
    // byte 0 = 1 and loses its top byte.
    out[i] = static_cast<uint8_t>(key >> (8 * i));
  }
  return out;
}

uint64_t accessory_key_to_wire(const domain::AccessoryKey& key) {
  uint64_t out = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    out |= static_cast<uint64_t>(key[i]) << (8 * i);
  }
  return out;
}

Converted<domain::AccessoryMap> to_domain(const AccessoryMapReply& reply) {
  domain::AccessoryMap map;
  for (const auto& [key, status] : reply.accessory_map) {
    if (!status.accessory) return refuse("AccessoryStatus without accessory");
    Converted<domain::AccessoryInfo> info = to_domain(*status.accessory);
    if (!info) return info.refusal();
    map.insert_or_assign(
        accessory_key_to_domain(key),
        domain::AccessoryStatus{std::move(*info), status.connected});
  }
  return map;
}

std::vector<std::pair<uint64_t, AccessoryInfo>> to_wire(
    const domain::AccessoryInfoMap& map) {
  std::vector<std::pair<uint64_t, AccessoryInfo>> out;
  out.reserve(map.size());
  for (const auto& [key, info] : map) {
    AccessoryInfo w;
    w.name = info.name;
    w.ty = static_cast<int32_t>(info.ty);
    w.assignment = info.assignment;
    // One zero per set member; the set can hold only the single feature, so the list has 0 or 1
    // elements.
    w.features.assign(info.features.size(), kAccessoryFeatureDefault);
    out.emplace_back(accessory_key_to_wire(key), std::move(w));
  }
  return out;
}

}  // namespace vorlin::service_interface
