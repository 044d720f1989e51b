// Reading an Event message straight into the domain Event, for the
// messages the hub sends at high rates: a device event with a device and one
// of the kinds accelerometer, tracking, impact, zero result, save zero
// result, capabilities changed or battery.
//
// Only the plain form is read: every message's fields in increasing field
// number, each at most once, with its schema wire type and a one-byte key;
// no field the schema does not define; every message and field within its
// enclosing length; a device the device conversion accepts; the vectors an
// accelerometer event needs and aimpoint, pose, rotation and translation of
// a tracking event present. Anything else is declined, and decode() with
// to_domain() give the outcome. For a message read here, the Event is the
// one decode() then to_domain() give.
//
// Pure function; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_DIRECT_EVENT_READER_H_
#define VORLIN_SERVICE_INTERFACE_DIRECT_EVENT_READER_H_

#include <string_view>

#include "vorlin_hub_common/src/events.h"

namespace vorlin::service_interface {

// True when `bytes` were read into `out`; false when declined (`out` is
// then unspecified).
bool read_event_directly(std::string_view bytes, vorlin_hub_common::Event& out);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_DIRECT_EVENT_READER_H_
