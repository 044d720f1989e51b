// The version of the boundary contract: buffers, value encoding, handles
// and the asynchronous-call protocol. Bindings compare it before any call.
#ifndef VORC_BOUNDARY_CONTRACT_H_
#define VORC_BOUNDARY_CONTRACT_H_

#include <cstdint>

namespace vorc {
inline constexpr uint32_t kContractVersion = 30;
}  // namespace vorc

#endif  // VORC_BOUNDARY_CONTRACT_H_
