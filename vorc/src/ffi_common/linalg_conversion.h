// Vector records between the boundary (module funny) and the domain:
// x, y, z are components 0, 1, 2. Lossless; pure functions; thread-safe.
#ifndef VORC_FFI_COMMON_LINALG_CONVERSION_H_
#define VORC_FFI_COMMON_LINALG_CONVERSION_H_

#include "vorc/src/funny/linalg_records.h"
#include "vorlin_hub_common/src/linalg.h"

namespace vorc::ffi_common {

vorlin_hub_common::Vector2 to_domain(const funny::Vector2f32& record);
vorlin_hub_common::Vector3 to_domain(const funny::Vector3f32& record);

funny::Vector2f32 to_record(const vorlin_hub_common::Vector2& vector);
funny::Vector3f32 to_record(const vorlin_hub_common::Vector3& vector);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_LINALG_CONVERSION_H_
