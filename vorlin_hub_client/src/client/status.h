// The status of a gRPC call as the client uses it (the framing layer's
// own), and the texts the client itself gives a failed call.
#ifndef VORLIN_HUB_CLIENT_CLIENT_STATUS_H_
#define VORLIN_HUB_CLIENT_CLIENT_STATUS_H_

#include <string_view>

#include "grpc_framing/status.h"

namespace vorlin_hub_client {

using grpc_framing::code_name;
using grpc_framing::Status;
using grpc_framing::StatusCode;
using grpc_framing::StatusOr;

inline constexpr std::string_view kServiceNotReady = "Service was not ready: ";
inline constexpr std::string_view kMissingResponse = "Missing response message.";

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_STATUS_H_
