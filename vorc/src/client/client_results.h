// The domain results of hub operations and stream items as the values the
// exported methods complete with: a list of Device records, a list of
// AccessoryMapEntry records, a ScreenInfo record or an Event record, each
// encoded into one result buffer; numbers as they are. The Event record of
// a device event is written straight from the domain value, into a buffer
// allocated once at its exact size: the same bytes as lowering its record.
//
// A value too large to encode throws InternalFailure (code 2).
// Pure functions; thread-safe.
#ifndef VORC_CLIENT_CLIENT_RESULTS_H_
#define VORC_CLIENT_CLIENT_RESULTS_H_

#include <cstdint>
#include <vector>

#include "include/vorc/vorc.h"
#include "vorlin_hub_common/src/accessory.h"
#include "vorlin_hub_common/src/device/device.h"
#include "vorlin_hub_common/src/events.h"
#include "vorlin_hub_common/src/screen_info.h"

namespace vorc {

ByteBuffer result_of(
    const std::vector<vorlin_hub_common::device::Device>& devices);
ByteBuffer result_of(const vorlin_hub_common::AccessoryMap& map);
ByteBuffer result_of(const vorlin_hub_common::ScreenInfo& screen);
ByteBuffer result_of(const vorlin_hub_common::Event& event);
inline uint8_t result_of(uint8_t value) { return value; }
inline uint16_t result_of(uint16_t value) { return value; }

}  // namespace vorc

#endif  // VORC_CLIENT_CLIENT_RESULTS_H_
