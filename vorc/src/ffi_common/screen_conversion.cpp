/*
 * Builds a ScreenInfo record by copying the id and converting each of the four corners with the
 * Vector2 to_record overload.
 */
#include "vorc/src/ffi_common/screen_conversion.h"

#include "vorc/src/ffi_common/linalg_conversion.h"

namespace vorc::ffi_common {

ScreenInfo to_record(const vorlin_hub_common::ScreenInfo& s) {
  ScreenInfo r;
  r.id = s.id;
  r.tl = to_record(s.tl);
  r.tr = to_record(s.tr);
  r.bl = to_record(s.bl);
  r.br = to_record(s.br);
  return r;
}

}  // namespace vorc::ffi_common
