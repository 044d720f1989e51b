// Why a HubClient operation failed, in a form the exported layer can map
// onto each method's declared error:
//
//   kNoServiceClient  no successful connect yet: "No service client", no
//                     causes;
//   kStatus           the call ended with a failure status (the hub's, or
//                     the channel's own: not ready, broken connection,
//                     missing or undecodable reply): the text is the
//                     status's text, no causes, and `status` holds the
//                     status itself (its code and message are reported on
//                     their own by one method);
//   kRefusedReply     the reply decoded but the wire conversion refused it:
//                     the conversion's error. Not a connection problem: the
//                     exported layer reports it as an unexpected error.
//
// `error` is always the internal error value (text plus causes) that the
// failure stands for. A HubResult<T> is the value or the failure.
// accept_converted() turns a wire conversion's outcome into a HubResult.
//
// Layer: HubClient. Above it, the exported Client maps a failure onto each
// method's declared error (ClientError, GeneralError) or status code 2.
//
// Plain value; thread-safe as any value.
#ifndef VORLIN_HUB_CLIENT_CLIENT_HUB_FAILURE_H_
#define VORLIN_HUB_CLIENT_CLIENT_HUB_FAILURE_H_

#include <optional>
#include <utility>
#include <variant>

#include "vorlin_hub_client/src/client/status.h"
#include "vorlin_hub_common/src/error.h"
#include "vorlin_hub_server_interface/src/lib/converted.h"

namespace vorlin_hub_client {

inline constexpr const char* kNoServiceClient = "No service client";

struct HubFailure {
  enum class Kind { kNoServiceClient, kStatus, kRefusedReply };

  Kind kind = Kind::kNoServiceClient;
  vorlin_hub_common::Error error;
  std::optional<Status> status;  // only for kStatus

  static HubFailure no_service_client() {
    return {Kind::kNoServiceClient, vorlin_hub_common::Error(kNoServiceClient),
            std::nullopt};
  }
  static HubFailure failed_call(Status s) {
    vorlin_hub_common::Error e(s.text());
    return {Kind::kStatus, std::move(e), std::move(s)};
  }
  static HubFailure refused_reply(vorlin_hub_common::Error e) {
    return {Kind::kRefusedReply, std::move(e), std::nullopt};
  }
};

template <typename T>
using HubResult = std::variant<T, HubFailure>;

// The result of an operation that yields nothing.
using HubDone = HubResult<std::monostate>;

// A conversion's outcome as a result: a refusal is kRefusedReply.
template <typename T>
HubResult<T> accept_converted(vorlin::service_interface::Converted<T>&& c) {
  if (c.ok()) return std::move(c).value();
  return HubFailure::refused_reply(c.error());
}

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_HUB_FAILURE_H_
