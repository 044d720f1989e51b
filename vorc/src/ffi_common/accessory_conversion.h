// Accessory maps between the domain and their record lists.
//
// At the boundary an accessory key is a 64-bit number holding the key's 6
// bytes little-endian in its low 48 bits (key byte 0 least significant).
//
// Domain AccessoryMap to entries: one entry per map entry, in the map's
// iteration order (none is defined); the top 16 bits of each key are 0;
// assignment 0 becomes absent; the features set is not carried.
//
// Entries to domain AccessoryInfoMap: the top 16 bits of a key are
// ignored, and of two entries with the same low 48 bits the later one wins;
// an absent assignment becomes 0 (so a present 0 is unassigned too); every
// value gets the single AccessoryFeature.
//
// Pure functions; thread-safe.
#ifndef VORC_FFI_COMMON_ACCESSORY_CONVERSION_H_
#define VORC_FFI_COMMON_ACCESSORY_CONVERSION_H_

#include <vector>

#include "vorc/src/ffi_common/records.h"
#include "vorlin_hub_common/src/accessory.h"

namespace vorc::ffi_common {

std::vector<AccessoryMapEntry> to_records(
    const vorlin_hub_common::AccessoryMap& map);

vorlin_hub_common::AccessoryInfoMap to_domain(
    const std::vector<AccessoryInfoMapEntry>& entries);

}  // namespace vorc::ffi_common

#endif  // VORC_FFI_COMMON_ACCESSORY_CONVERSION_H_
