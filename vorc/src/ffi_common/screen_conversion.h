// ScreenInfo from the domain to its record: the id and the four corners,
// each corner's x and y from components 0 and 1. Pure; thread-safe.
#ifndef VORC_FFI_COMMON_SCREEN_CONVERSION_H_
#define VORC_FFI_COMMON_SCREEN_CONVERSION_H_

#include "vorc/src/ffi_common/records.h"
#include "vorlin_hub_common/src/screen_info.h"

namespace vorc::ffi_common {

ScreenInfo to_record(const vorlin_hub_common::ScreenInfo& screen);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_SCREEN_CONVERSION_H_
