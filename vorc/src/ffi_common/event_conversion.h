// Events from the domain to their records.
//
// A domain Event is a device event or a dongle pairing result, so the
// record case AccessoryEvent is never produced. A device event's device
// goes through the device conversion, a tracking kind through the tracking
// conversion, and a packet kind through the packet table: the record's `ty`
// is the packet's type code, chosen by its case index (0x10 belongs to case
// 11 and 0x0B to 0x0F to cases 12 to 16); the vendor packet (case 20)
// carries its own tag as `ty` and all 98 data bytes whatever its length
// byte says.
//
// Pure functions; thread-safe. A packet case index outside 0 to 20 breaks
// the domain's invariant and throws vorc::InternalFailure.
#ifndef VORC_FFI_COMMON_EVENT_CONVERSION_H_
#define VORC_FFI_COMMON_EVENT_CONVERSION_H_

#include "vorc/src/ffi_common/records.h"
#include "vorlin_hub_common/src/events.h"

namespace vorc::ffi_common {

Event to_record(const vorlin_hub_common::Event& event);
DeviceEvent to_record(const vorlin_hub_common::DeviceEvent& event);
PacketEvent to_record(const vorlin_hub_common::PacketEvent& event);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_EVENT_CONVERSION_H_
