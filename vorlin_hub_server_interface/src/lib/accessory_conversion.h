// Accessory maps between wire messages and the domain.
//
// On the wire an accessory key is a 64-bit number holding the key's 6
// bytes little-endian in its low 48 bits (key byte 0 least significant).
//
// AccessoryMapReply to domain AccessoryMap: each key is cut to its low 48
// bits, so two entries that agree there yield one domain entry (the later
// one in wire order). Refused: an entry without accessory, a ty other than
// 0 or 1, or a feature other than 0 (values compared as unsigned). The
// domain feature set holds the single feature when the wire list has any
// element, and is empty otherwise. name, assignment, connected are copied.
//
// Domain AccessoryInfoMap to the map of an UpdateAccessoryInfoMapRequest:
// one entry per domain entry in the map's iteration order, the key's top
// 16 bits 0, features one 0 per member of the domain feature set.
//
// Pure functions; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_ACCESSORY_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_ACCESSORY_CONVERSION_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "vorlin_hub_common/src/accessory.h"
#include "vorlin_hub_server_interface/src/lib/converted.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

vorlin_hub_common::AccessoryKey accessory_key_to_domain(uint64_t key);
uint64_t accessory_key_to_wire(const vorlin_hub_common::AccessoryKey& key);

Converted<vorlin_hub_common::AccessoryMap> to_domain(
    const AccessoryMapReply& reply);

std::vector<std::pair<uint64_t, AccessoryInfo>> to_wire(
    const vorlin_hub_common::AccessoryInfoMap& map);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_ACCESSORY_CONVERSION_H_
