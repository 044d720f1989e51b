/*
 * Turns a failed call's CallStatus into malloc'd text and gives back what the status held.
 * take_failure_text chooses by status code and declared error: an 8-byte GeneralError payload
 * becomes a handle whose message method supplies the text, a ClientError number is named, and an
 * unexpected error's buffer is copied. It then frees the error buffer and resets the status to
 * success. report_failure wraps this and prints the text, indented, on stderr.
 */
#include "call_errors.h"

#include <stdlib.h>
#include <string.h>

/* Allocating len + 1 always leaves room for the terminator, so a zero-length input gives "" and
   bytes is not read at all. */
static char *copy_text(const uint8_t *bytes, uint64_t len) {
  char *text = malloc(len + 1);
  if (text == NULL) return NULL;
  if (len > 0) memcpy(text, bytes, len);
  text[len] = '\0';
  return text;
}

static char *copy_string(const char *text) {
  return copy_text((const uint8_t *)text, strlen(text));
}

/* A GeneralError's report. The error buffer holds the object's handle,
 * and with it one reference that we must give up. */
static char *general_error_text(uint64_t handle) {
  /* One status serves both the clone and message calls, so a failure in either leaves a
     non-success code. */
  CallStatus status = {0};
  /* Like every method, message takes over the reference it is given: we
   * pass a clone, then free our own. */
  ByteBuffer report = vorc_fn_method_generalerror_message(
      vorc_fn_clone_generalerror(handle, &status), &status);
  /* Runs on success and failure alike, so the reference carried in the error buffer is always
     given up. */
  vorc_fn_free_generalerror(handle, NULL);
  if (status.code != VORC_CALL_SUCCESS) {
    ffi_vorc_buffer_free(status.error_buffer, NULL);
    return copy_string("(no message)");
  }
  char *text = copy_text(report.data, report.len);
  ffi_vorc_buffer_free(report, NULL);
  return text;
}

static char *client_error_text(int32_t number) {
  const char *text = number == CLIENT_ERROR_NOT_CONNECTED
                         ? "NotConnected (no connection, or the hub refused)"
                     : number == CLIENT_ERROR_STREAM_END
                         ? "StreamEnd (the stream is over)"
                         : "unknown ClientError";
  return copy_string(text);
}

int32_t client_error_of(const CallStatus *status) {
  const ByteBuffer *e = &status->error_buffer;
  /* The bytes are big-endian: 00 00 00 02 gives 2 (StreamEnd). Any other code or length gives 0,
     which client_error_text names "unknown ClientError". */
  if (status->code != VORC_CALL_ERROR || e->len != 4) return 0;
  return (int32_t)((uint32_t)e->data[0] << 24 | (uint32_t)e->data[1] << 16 |
                   (uint32_t)e->data[2] << 8 | e->data[3]);
}

char *take_failure_text(CallStatus *status, DeclaredError declared) {
  ByteBuffer payload = status->error_buffer;
  char *text = NULL;
  if (status->code == VORC_CALL_ERROR && declared == GENERAL_ERROR &&
      payload.len == 8) {
    uint64_t handle = 0;
    /* The first byte ends up most significant. */
    for (int i = 0; i < 8; ++i) handle = handle << 8 | payload.data[i];
    text = general_error_text(handle);
  } else if (status->code == VORC_CALL_ERROR) {
    text = client_error_text(client_error_of(status));
  } else if (status->code == VORC_CALL_UNEXPECTED_ERROR) {
    text = copy_text(payload.data, payload.len);
  } else if (status->code == VORC_CALL_CANCELLED) {
    text = copy_string("cancelled: no answer in time");
  }
  /* A success status's buffer is left alone; every other code, known or not, has its buffer freed. */
  if (status->code != VORC_CALL_SUCCESS) ffi_vorc_buffer_free(payload, NULL);
  CallStatus success = {0};
  *status = success;
  return text;
}

void print_indented(FILE *out, const char *text, const char *indent) {
  for (const char *at = text; *at != '\0'; ++at) {
    fputc(*at, out);
    /* The indent goes only before a line with text: for "a\n\nb\n" the blank line and the final
       newline get none, and "b" does. */
    if (*at == '\n' && at[1] != '\0' && at[1] != '\n') fputs(indent, out);
  }
  fputc('\n', out);
}

int report_failure(const char *what, CallStatus *status,
                   DeclaredError declared) {
  if (status->code == VORC_CALL_SUCCESS) return 0;
  char *text = take_failure_text(status, declared);
  fprintf(stderr, "%s failed: ", what);
  print_indented(stderr, text != NULL ? text : "(out of memory)", "    ");
  free(text);
  return 1;
}
