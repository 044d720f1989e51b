// Device between record and domain.
//
// Record to domain is the only conversion that can refuse its input: the
// uuid must hold exactly 6 bytes and a present firmware version exactly 3
// numbers; otherwise it throws vorc::InternalFailure naming the field. An
// absent firmware version or product id becomes 0; the name keeps its first
// 32 bytes (a byte cut, possibly inside a character).
//
// Domain to record: firmware 0.0.0 and product id 0 become absent; the name
// is the field's bytes up to the first zero byte, or empty text when those
// bytes are not valid UTF-8.
//
// Pure functions; thread-safe.
#ifndef VORC_FFI_COMMON_DEVICE_CONVERSION_H_
#define VORC_FFI_COMMON_DEVICE_CONVERSION_H_

#include "vorc/src/ffi_common/records.h"
#include "vorlin_hub_common/src/device/device.h"

namespace vorc::ffi_common {

vorlin_hub_common::device::Device to_domain(const Device& record);
Device to_record(const vorlin_hub_common::device::Device& device);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_DEVICE_CONVERSION_H_
