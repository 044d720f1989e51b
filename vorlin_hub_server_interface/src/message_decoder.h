// Decoding the replies and events the hub sends.
//
// Rules: fields in any order; fields the schema does not define are
// skipped at any depth (in DeviceEvent that includes fields 5 and 6); a
// known field with the wrong wire type fails; a scalar seen twice keeps
// the last value; a message seen twice is merged; the last oneof member
// wins (the same member seen again is merged); nesting is limited to 100
// levels; strings must be UTF-8; a map entry without key or value takes
// the default.
//
// decode() clears `out` first but keeps its allocated capacity, so a
// message reused across decodes allocates little. On failure `out` is in
// an unspecified but valid state and `failure` says why and where.
//
// Pure functions; thread-safe on distinct arguments.
#ifndef VORLIN_HUB_SERVER_INTERFACE_MESSAGE_DECODER_H_
#define VORLIN_HUB_SERVER_INTERFACE_MESSAGE_DECODER_H_

#include <string_view>

#include "vorlin_hub_server_interface/src/messages.h"
#include "vorlin_hub_server_interface/src/wire_reader.h"

namespace vorlin::service_interface {

bool decode(std::string_view bytes, DeviceListReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, AccessoryMapReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, ScreenInfoReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, GetShotDelayReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, ResetShotDelayReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, ReadRegisterReply& out, DecodeFailure& failure);
bool decode(std::string_view bytes, EmptyMessage& out, DecodeFailure& failure);
bool decode(std::string_view bytes, Event& out, DecodeFailure& failure);

}  // namespace vorlin::service_interface

#endif  // VORLIN_HUB_SERVER_INTERFACE_MESSAGE_DECODER_H_
