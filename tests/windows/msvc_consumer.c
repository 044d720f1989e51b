/* A program built the way an MSVC project builds one: clang for the
 * x86_64-pc-windows-msvc target, linked by lld-link against vorc.lib only,
 * with no C runtime at all. Exits 0 when calls through the import library
 * pass and return structures and read the exported data as the DLL wrote
 * them. */
#include "vorc/vorc.h"

static int check(void) {
  if (ffi_vorc_contract_version() == 0 ||
      ffi_vorc_contract_version() != ffi_vorlin_hub_common_contract_version())
    return 1;
  if (META_NAMESPACE_VORC[0] != '{') return 2;

  /* Structures by value both ways, and the status by pointer. */
  CallStatus status = {0};
  static const uint8_t bytes[3] = {7, 8, 9};
  BorrowedBytes in = {3, bytes};
  ByteBuffer copy = ffi_vorc_buffer_from_bytes(in, &status);
  if (status.code != 0 || copy.len != 3 || copy.capacity < 3 ||
      copy.data[0] != 7 || copy.data[2] != 9)
    return 3;
  ByteBuffer grown = ffi_vorc_buffer_reserve(copy, 100, &status);
  if (status.code != 0 || grown.len != 3 || grown.capacity < 103 ||
      grown.data[1] != 8)
    return 4;
  ffi_vorc_buffer_free(grown, &status);
  return status.code == 0 ? 0 : 5;
}

/* The entry point itself: its result is the process's exit code. */
int start(void) { return check(); }
