// ScreenInfoReply to the domain ScreenInfo.
//
// id keeps its low 8 bits. Refused: no bounds, or bounds without one of
// its four corners. Corners are copied by name; on the wire field 3 is br
// (bottom-right) and field 4 is bl (bottom-left).
//
// Pure function; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_SCREEN_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_SCREEN_CONVERSION_H_

#include "vorlin_hub_common/src/screen_info.h"
#include "vorlin_hub_server_interface/src/lib/converted.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

Converted<vorlin_hub_common::ScreenInfo> to_domain(
    const ScreenInfoReply& reply);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_SCREEN_CONVERSION_H_
