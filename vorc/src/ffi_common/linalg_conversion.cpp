/*
 * Converts between funny vector records and domain vectors by building each side from the other's
 * components in the same order, so to_domain and to_record undo each other.
 */
#include "vorc/src/ffi_common/linalg_conversion.h"

namespace vorc::ffi_common {

namespace domain = vorlin_hub_common;

domain::Vector2 to_domain(const funny::Vector2f32& r) { return {r.x, r.y}; }

domain::Vector3 to_domain(const funny::Vector3f32& r) {
  return {r.x, r.y, r.z};
}

funny::Vector2f32 to_record(const domain::Vector2& v) { return {v[0], v[1]}; }

funny::Vector3f32 to_record(const domain::Vector3& v) {
  return {v[0], v[1], v[2]};
}

}  // namespace vorc::ffi_common
