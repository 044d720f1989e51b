/*
 * Converts a Device between record and domain form. to_domain checks the record's sizes before
 * copying into the domain's fixed arrays. to_record turns zero values back into absent optionals.
 */
#include "vorc/src/ffi_common/device_conversion.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "vorc/boundary/failure.h"
#include "vorlin_hub_common/src/utf8.h"

namespace vorc::ffi_common {

namespace domain = vorlin_hub_common::device;

using domain::kFirmwareParts;

domain::Device to_domain(const Device& r) {
  // std::copy into the uuid array has no bound of its own, so a record of any other length must be
  // stopped here.
  if (r.uuid.size() != domain::kUuidSize) {
    throw InternalFailure("invalid device: uuid must be " +
                          std::to_string(domain::kUuidSize) + " bytes, got " +
                          std::to_string(r.uuid.size()));
  }
  if (r.firmware_version && r.firmware_version->size() != kFirmwareParts) {
    throw InternalFailure("invalid device: firmware_version must hold " +
                          std::to_string(kFirmwareParts) + " numbers, got " +
                          std::to_string(r.firmware_version->size()));
  }

  domain::Device d;
  std::copy(r.uuid.begin(), r.uuid.end(), d.uuid.begin());
  d.transport = r.transport;
  d.capabilities = r.capabilities;
  if (r.firmware_version) {
    // Only reached with exactly kFirmwareParts numbers, checked above.
    std::copy(r.firmware_version->begin(), r.firmware_version->end(),
              d.firmware_version.begin());
  }
  d.events_transport = r.events_transport;
  d.events_connected = r.events_connected;
  // An absent product id and a product id of 0 both become 0, so to_record cannot tell them apart.
  d.product_id = r.product_id.value_or(0);
  domain::set_name(d, r.name);
  return d;
}

Device to_record(const domain::Device& d) {
  Device r;
  r.uuid.assign(d.uuid.begin(), d.uuid.end());
  r.transport = d.transport;
  r.capabilities = d.capabilities;
  // has_firmware decides presence, so a device for which it is false gets no firmware_version at
  // all.
  if (domain::has_firmware(d)) {
    r.firmware_version.emplace(d.firmware_version.begin(),
                               d.firmware_version.end());
  }
  r.events_transport = d.events_transport;
  r.events_connected = d.events_connected;
  if (d.product_id != 0) r.product_id = d.product_id;
  r.name = domain::name_text(d);
  return r;
}

}  // namespace vorc::ffi_common
