/* Drives a TrackingHistory through the C interface and prints what it
 * does: push tracking samples, ask for the latest and the closest one. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vorc/vorc.h"

int main(void) {
  CallStatus status;
  memset(&status, 0, sizeof status);
  uint64_t history = vorc_fn_constructor_trackinghistory_new(4, &status);
  printf("history %llu, code %d\n", (unsigned long long)history, status.code);
  vorc_fn_free_trackinghistory(history, &status);
  return status.code;
}
