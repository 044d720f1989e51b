#include "vorc/src/client/client_results.h"

#include "vorc/boundary/arguments.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/event_conversion.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/ffi_common/screen_conversion.h"

namespace vorc {

ByteBuffer result_of(
    const std::vector<vorlin_hub_common::device::Device>& devices) {
  std::vector<ffi_common::Device> records;
  records.reserve(devices.size());
  for (const auto& device : devices)
    records.push_back(ffi_common::to_record(device));
  return lower(records);
}

ByteBuffer result_of(const vorlin_hub_common::AccessoryMap& map) {
  return lower(ffi_common::to_records(map));
}

ByteBuffer result_of(const vorlin_hub_common::ScreenInfo& screen) {
  return lower(ffi_common::to_record(screen));
}

ByteBuffer result_of(const vorlin_hub_common::Event& event) {
  return lower(ffi_common::to_record(event));
}

}  // namespace vorc
