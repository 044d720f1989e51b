// A screen's id and its four corner points.
#ifndef VORLIN_HUB_COMMON_SCREEN_INFO_H_
#define VORLIN_HUB_COMMON_SCREEN_INFO_H_

#include <cstdint>

#include "vorlin_hub_common/src/linalg.h"

namespace vorlin_hub_common {

struct ScreenInfo {
  uint8_t id = 0;
  Vector2 tl{}, tr{}, bl{}, br{};
  bool operator==(const ScreenInfo&) const = default;
};

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_SCREEN_INFO_H_
