// Typed access to exported objects through the handle table.
//
// Each exported object type T declares `static constexpr ObjectKind kKind`.
// take_receiver<T> takes over the caller's reference to a method's receiver
// and keeps the object alive for the call; an unknown handle or one of
// another kind is an internal failure (code 2), never a dereference.
//
// Thread-safety: as HandleTable.
#ifndef VORC_BOUNDARY_OBJECTS_H_
#define VORC_BOUNDARY_OBJECTS_H_

#include <memory>
#include <string>

#include "vorc/boundary/failure.h"
#include "vorc/boundary/handle_table.h"

namespace vorc {

// Text of the failure for `handle`, which the table did not accept.
std::string bad_handle_text(ObjectKind kind, HandleTable::Lookup found);

template <typename T>
uint64_t new_handle(std::shared_ptr<T> object) {
  return HandleTable::instance().insert(T::kKind, std::move(object));
}

template <typename T>
std::shared_ptr<T> take_receiver(uint64_t handle) {
  std::shared_ptr<void> object;
  auto found = HandleTable::instance().take(handle, T::kKind, object);
  if (found != HandleTable::Lookup::kOk)
    throw InternalFailure(bad_handle_text(T::kKind, found));
  return std::static_pointer_cast<T>(object);
}

}  // namespace vorc

#endif  // VORC_BOUNDARY_OBJECTS_H_
