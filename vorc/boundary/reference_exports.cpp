// vorc_fn_clone_<object> and vorc_fn_free_<object> for the seven objects.
// Clone behaves alike for every kind; free destroys only its own kind.
#include <memory>

#include "include/vorc/vorc.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"

namespace vorc {

std::string bad_handle_text(ObjectKind kind, HandleTable::Lookup found) {
  std::string text = std::string("invalid ") + kind_name(kind) + " handle: ";
  if (found == HandleTable::Lookup::kWrongKind)
    return text + "it refers to another kind of object";
  return text + "no such object (freed, or never made by this library)";
}

namespace {

uint64_t clone_handle(uint64_t handle, CallStatus* status) {
  return guarded(status, uint64_t{0}, [&] {
    if (!HandleTable::instance().retain(handle))
      throw InternalFailure(
          "invalid handle: no such object (freed, or never made by this "
          "library)");
    return handle;
  });
}

void free_handle(uint64_t handle, ObjectKind kind, CallStatus* status) {
  guarded_void(status, [&] {
    std::shared_ptr<void> last;
    auto found = HandleTable::instance().release(handle, kind, last);
    if (found != HandleTable::Lookup::kOk)
      throw InternalFailure(bad_handle_text(kind, found));
    last.reset();  // destruction runs inside the guard
  });
}

}  // namespace
}  // namespace vorc

#define VORC_REFERENCE_EXPORTS(object, kind)                                  \
  VORC_EXPORT uint64_t VORC_CALL vorc_fn_clone_##object(uint64_t ptr,         \
                                                        CallStatus* status) { \
    return vorc::clone_handle(ptr, status);                                   \
  }                                                                           \
  VORC_EXPORT void VORC_CALL vorc_fn_free_##object(uint64_t ptr,              \
                                                   CallStatus* status) {      \
    vorc::free_handle(ptr, vorc::ObjectKind::kind, status);                   \
  }

extern "C" {
VORC_REFERENCE_EXPORTS(client, kClient)
VORC_REFERENCE_EXPORTS(eventstream, kEventStream)
VORC_REFERENCE_EXPORTS(deviceliststream, kDeviceListStream)
VORC_REFERENCE_EXPORTS(shotdelaystream, kShotDelayStream)
VORC_REFERENCE_EXPORTS(accessorymapstream, kAccessoryMapStream)
VORC_REFERENCE_EXPORTS(trackinghistory, kTrackingHistory)
VORC_REFERENCE_EXPORTS(generalerror, kGeneralError)
}
