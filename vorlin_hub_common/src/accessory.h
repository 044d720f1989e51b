// Accessories and the hub's maps of them, keyed by 6-byte accessory keys.
// The maps are unordered; a key occurs at most once.
#ifndef VORLIN_HUB_COMMON_ACCESSORY_H_
#define VORLIN_HUB_COMMON_ACCESSORY_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

namespace vorlin_hub_common {

using AccessoryKey = std::array<uint8_t, 6>;

struct AccessoryKeyHash {
  size_t operator()(const AccessoryKey& key) const {
    uint64_t v = 0;
    std::memcpy(&v, key.data(), key.size());
    return std::hash<uint64_t>{}(v);
  }
};

enum class AccessoryType : uint8_t { DryFireMag, MantisX };

// One member; its wire value is 0.
enum class AccessoryFeature : uint8_t { Default = 0 };

struct AccessoryInfo {
  std::string name;
  AccessoryType ty = AccessoryType::DryFireMag;
  uint64_t assignment = 0;  // 0: unassigned
  std::set<AccessoryFeature> features;
  bool operator==(const AccessoryInfo&) const = default;
};

struct AccessoryStatus {
  AccessoryInfo info;
  bool connected = false;
  bool operator==(const AccessoryStatus&) const = default;
};

using AccessoryInfoMap =
    std::unordered_map<AccessoryKey, AccessoryInfo, AccessoryKeyHash>;
using AccessoryMap =
    std::unordered_map<AccessoryKey, AccessoryStatus, AccessoryKeyHash>;

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_ACCESSORY_H_
