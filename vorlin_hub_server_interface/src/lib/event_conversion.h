// The Event message to a domain Event.
//
// Three outcomes:
//   - a domain Event;
//   - no event (nullopt): the message holds no member, or a device_event
//     without a device or without a kind (a kind the schema does not
//     define, such as fields 5 and 6, leaves none). Not a failure: the
//     event stream skips such a message;
//   - refused: a device that device in refuses, an accelerometer event
//     without one of its three vectors, a tracking event without aimpoint,
//     pose, or either part of the pose, or packet bytes that the packet
//     decoder rejects ("PacketEvent bytes do not decode: " and its reason).
//
// Narrowings are silent: battery percent keeps its low 8 bits, paired
// addresses their first 6 bytes (zero-filled when shorter).
//
// Pure function; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_EVENT_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_EVENT_CONVERSION_H_

#include <optional>

#include "vorlin_hub_common/src/events.h"
#include "vorlin_hub_server_interface/src/lib/converted.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

Converted<std::optional<vorlin_hub_common::Event>> to_domain(
    const Event& event);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_EVENT_CONVERSION_H_
