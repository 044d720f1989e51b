/* Compiled as C: the public header must stay valid C, and the basic
 * buffer calls must work from C. */
#include <stdio.h>
#include <string.h>

#include "vorc/vorc.h"

int main(void) {
  CallStatus status;
  memset(&status, 0, sizeof status);
  if (ffi_vorc_contract_version() != 30) return 1;
  if (ffi_vorlin_hub_common_contract_version() != 30) return 1;
  ByteBuffer buf = ffi_vorc_buffer_alloc(5, &status);
  if (status.code != VORC_CALL_SUCCESS || buf.len != 5) return 1;
  ffi_vorlin_hub_common_buffer_free(buf, &status);
  if (status.code != VORC_CALL_SUCCESS) return 1;
  puts("ok");
  return 0;
}
