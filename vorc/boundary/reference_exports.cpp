// vorc_fn_clone_<object> and vorc_fn_free_<object> for the seven objects.
// Clone behaves alike for every kind; free destroys only its own kind.
// In a child of fork(), clone refuses a handle made before the fork and
// free leaves it alone (handle_table.h, invariant 5).
#include <memory>

#include "include/vorc/vorc.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorc {

std::string bad_handle_text(ObjectKind kind, HandleTable::Lookup found) {
  std::string text = std::string("invalid ") + kind_name(kind) + " handle: ";
  if (found == HandleTable::Lookup::kWrongKind)
    return text + "it refers to another kind of object";
  if (found == HandleTable::Lookup::kInherited)
    return text +
           "it was made before fork(); a child process must make its own "
           "objects";
  return text + "no such object (freed, or never made by this library)";
}

namespace {

uint64_t clone_handle(uint64_t handle, CallStatus* status) {
  return guarded(status, uint64_t{0}, [&] {
    ObjectKind kind{};
    switch (HandleTable::instance().retain(handle, &kind)) {
      case HandleTable::Lookup::kOk:
        return handle;
      case HandleTable::Lookup::kInherited:
        throw InternalFailure(
            bad_handle_text(kind, HandleTable::Lookup::kInherited));
      default:
        throw InternalFailure(
            "invalid handle: no such object (freed, or never made by this "
            "library)");
    }
  });
}

void free_handle(uint64_t handle, ObjectKind kind, CallStatus* status) {
  guarded_void(status, [&] {
    std::shared_ptr<void> last;
    auto found = HandleTable::instance().release(handle, kind, last);
    // An inherited object is the parent's: leaked here, never destroyed.
    if (found == HandleTable::Lookup::kInherited) return;
    if (found != HandleTable::Lookup::kOk)
      throw InternalFailure(bad_handle_text(kind, found));
    // Destruction runs inside the guard. Wakes it makes (a stream's lock
    // handed on) wait until it is over: a continuation that ends its
    // thread must not unwind through noexcept destructors.
    vorlin_hub_client::WakeDeferral deferred_wakes;
    last.reset();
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
