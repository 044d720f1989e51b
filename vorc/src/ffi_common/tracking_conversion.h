// TrackingEvent between record and domain, both ways, losslessly: mRC is
// the matrix element in row R, column C; x, y, z are components 0, 1, 2.
#ifndef VORC_FFI_COMMON_TRACKING_CONVERSION_H_
#define VORC_FFI_COMMON_TRACKING_CONVERSION_H_

#include "vorc/src/ffi_common/records.h"
#include "vorlin_hub_common/src/events.h"

namespace vorc::ffi_common {

vorlin_hub_common::TrackingEvent to_domain(const TrackingEvent& record);
TrackingEvent to_record(const vorlin_hub_common::TrackingEvent& event);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_TRACKING_CONVERSION_H_
