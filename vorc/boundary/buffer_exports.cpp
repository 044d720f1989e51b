// The buffer and contract-version exports of both namespaces. The two sets
// share one implementation and one allocator.
#include "include/vorc/vorc.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/call_status.h"
#include "vorc/boundary/contract.h"

namespace vorc {
namespace {

// Each helper runs under guarded: on a thrown failure it writes code 2 into status and returns
// kNullBuffer. Callers tell success from failure by the status, because a zero-size success still
// has non-null placeholder data.
ByteBuffer buffer_alloc(uint64_t size, CallStatus* status) {
  return guarded(status, kNullBuffer, [&] { return alloc_zeroed(size); });
}

ByteBuffer buffer_from_bytes(BorrowedBytes bytes, CallStatus* status) {
  return guarded(status, kNullBuffer,
                 [&] { return buffer_from_borrowed(bytes); });
}

// check_buffer runs first, so a malformed record is reported as code 2 and its block is left
// unfreed.
void buffer_free(ByteBuffer buf, CallStatus* status) {
  guarded_void(status, [&] { release_buffer(buf); });
}

// The input record is consumed whether the call succeeds or fails. On overflow or allocation
// failure its block is freed before the code-2 status, so the caller must not free the old record
// again.
ByteBuffer buffer_reserve(ByteBuffer buf, uint64_t additional,
                          CallStatus* status) {
  return guarded(status, kNullBuffer,
                 [&] { return reserve_buffer(buf, additional); });
}

}  // namespace
}  // namespace vorc

extern "C" {

// Both export sets forward to the same helpers, and every block comes from malloc. A buffer made
// through one prefix can be grown or freed through the other.
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_alloc(uint64_t size,
                                                      CallStatus* status) {
  return vorc::buffer_alloc(size, status);
}
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_from_bytes(BorrowedBytes bytes,
                                                           CallStatus* status) {
  return vorc::buffer_from_bytes(bytes, status);
}
VORC_EXPORT void VORC_CALL ffi_vorc_buffer_free(ByteBuffer buf,
                                                CallStatus* status) {
  vorc::buffer_free(buf, status);
}
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorc_buffer_reserve(ByteBuffer buf,
                                                        uint64_t additional,
                                                        CallStatus* status) {
  return vorc::buffer_reserve(buf, additional, status);
}
// Takes no status and cannot fail; it returns the compile-time constant.
VORC_EXPORT uint32_t VORC_CALL ffi_vorc_contract_version(void) {
  return vorc::kContractVersion;
}

VORC_EXPORT ByteBuffer VORC_CALL
ffi_vorlin_hub_common_buffer_alloc(uint64_t size, CallStatus* status) {
  return vorc::buffer_alloc(size, status);
}
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorlin_hub_common_buffer_from_bytes(
    BorrowedBytes bytes, CallStatus* status) {
  return vorc::buffer_from_bytes(bytes, status);
}
VORC_EXPORT void VORC_CALL ffi_vorlin_hub_common_buffer_free(ByteBuffer buf,
                                                             CallStatus* status) {
  vorc::buffer_free(buf, status);
}
VORC_EXPORT ByteBuffer VORC_CALL ffi_vorlin_hub_common_buffer_reserve(
    ByteBuffer buf, uint64_t additional, CallStatus* status) {
  return vorc::buffer_reserve(buf, additional, status);
}
VORC_EXPORT uint32_t VORC_CALL ffi_vorlin_hub_common_contract_version(void) {
  return vorc::kContractVersion;
}

}  // extern "C"
