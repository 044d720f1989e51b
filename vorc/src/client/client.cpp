#include "vorc/src/client/client.h"

#include <memory>

#include "include/vorc/vorc.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/objects.h"

namespace vorc {
namespace {

uint64_t client_new(CallStatus* status) {
  return guarded(status, uint64_t{0},
                 [] { return new_handle(std::make_shared<Client>()); });
}

}  // namespace
}  // namespace vorc

extern "C" VORC_EXPORT uint64_t VORC_CALL
vorc_fn_constructor_client_new(CallStatus* status) {
  return vorc::client_new(status);
}
