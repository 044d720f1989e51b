/*
 * Turns a StatusCode into its display name and a whole Status into one line of text; text() goes
 * through code_name, so a code outside 0 to 16 prints as "Unknown".
 */
#include "grpc_framing/status.h"

namespace grpc_framing {

const char* code_name(StatusCode code) {
  // Indexed by the numeric code, so the 17 names must stay in StatusCode order from 0 to 16.
  static constexpr const char* kNames[] = {
      "OK",       "Cancelled",          "Unknown",         "InvalidArgument",
      "DeadlineExceeded", "NotFound",   "AlreadyExists",   "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
      "Unimplemented", "Internal",      "Unavailable",     "DataLoss",
      "Unauthenticated"};
  int i = static_cast<int>(code);
  // The range test comes before the index: a code cast from 17 would otherwise read past the
  // array.
  return i >= 0 && i <= 16 ? kNames[i] : "Unknown";
}

std::string Status::text() const {
  std::string out = "status: ";
  out += code_name(code);
  out += ", message: \"";
  out += message;
  out += "\", details: ";
  // Empty details or metadata print as [] and {}, so neither field is ever blank in the text.
  out += details.empty() ? "[]" : details;
  out += ", metadata: ";
  out += metadata.empty() ? "{}" : metadata;
  return out;
}

}  // namespace grpc_framing
