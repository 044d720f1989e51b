/* Turning a failed call's CallStatus into text.
 *
 * code 1 carries the method's declared error: a ClientError (a 4-byte
 * variant number) or a GeneralError (the 8-byte handle of an error object
 * whose message method gives the text); code 2 an unexpected error whose
 * error_buffer is the UTF-8 text itself; code 3 a cancelled call. Either
 * way the caller owns error_buffer and gives it back to the library.
 * No shared state: any thread may call any function. */
#ifndef VORC_EXAMPLES_CALL_ERRORS_H_
#define VORC_EXAMPLES_CALL_ERRORS_H_

#include <stdint.h>
#include <stdio.h>

#include "vorc/vorc.h"

/* The declared error type of the method that was called. */
typedef enum DeclaredError {
  NO_DECLARED_ERROR, /* TrackingHistory methods: never code 1 */
  GENERAL_ERROR,
  CLIENT_ERROR
} DeclaredError;

/* ClientError variants. */
enum { CLIENT_ERROR_NOT_CONNECTED = 1, CLIENT_ERROR_STREAM_END = 2 };

/* The failure as text (malloc'd, the caller frees it; NULL for success).
 * Releases everything the status held and resets it to success. */
char *take_failure_text(CallStatus *status, DeclaredError declared);

/* The ClientError number of a code-1 status, else 0; the status is left
 * untouched. */
int32_t client_error_of(const CallStatus *status);

/* Prints "<what> failed: <text>" on stderr and releases the status's
 * contents. Returns 1 if the call failed, 0 if it succeeded. */
int report_failure(const char *what, CallStatus *status,
                   DeclaredError declared);

/* Prints text with every line after the first indented by `indent`. */
void print_indented(FILE *out, const char *text, const char *indent);

#endif /* VORC_EXAMPLES_CALL_ERRORS_H_ */
