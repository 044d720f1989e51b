// Typed calls on a channel: the request is encoded, each reply decoded as
// the method's reply type. A reply that does not decode fails the call (or
// is the stream's failure) with status INTERNAL and the decoder's text.
//
// Thread-safety: as Channel; a TypedStream is used by one task at a time.
#ifndef VORLIN_HUB_CLIENT_CLIENT_TYPED_CALLS_H_
#define VORLIN_HUB_CLIENT_CLIENT_TYPED_CALLS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "grpc_framing/message_deframer.h"
#include "vorlin_hub_client/src/client/channel.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace vorlin_hub_client {

// `request` encoded once, straight into its gRPC message frame: flag 0,
// 4-byte big-endian length, the message.
template <typename Request>
std::string frame_request(const Request& request) {
  const size_t size = vorlin::service_interface::encoded_size(request);
  std::string out(grpc_framing::kFrameHeaderSize + size, '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(out.data());
  grpc_framing::write_frame_header(bytes, static_cast<uint32_t>(size));
  vorlin::service_interface::encode(request,
                                    bytes + grpc_framing::kFrameHeaderSize);
  return out;
}

template <typename Reply>
StatusOr<Reply> decode_reply(const std::string& bytes) {
  Reply reply;
  vorlin::service_interface::DecodeFailure failure;
  if (!vorlin::service_interface::decode(bytes, reply, failure))
    return Status(StatusCode::kInternal, failure.text());
  return reply;
}

template <typename Reply, typename Request>
Task<StatusOr<Reply>> call_unary(Channel channel, std::string_view method,
                                 Request request) {
  auto calling = channel.unary(method, frame_request(request));
  auto raw = co_await calling;
  if (auto* status = std::get_if<Status>(&raw)) co_return *status;
  co_return decode_reply<Reply>(std::get<std::string>(raw));
}

// A server stream of `Reply` messages.
template <typename Reply>
class TypedStream {
 public:
  explicit TypedStream(std::shared_ptr<ReplyStream> raw) : raw_(std::move(raw)) {}

  // The next reply; a failure once (a status from the hub, or a reply
  // that does not decode, which also ends the stream); then nullopt.
  Task<std::optional<StatusOr<Reply>>> next() {
    if (!raw_) co_return std::nullopt;
    auto reading = raw_->next();
    auto item = co_await reading;
    if (!item) co_return std::nullopt;
    if (auto* status = std::get_if<Status>(&*item)) {
      raw_.reset();
      co_return StatusOr<Reply>(*status);
    }
    StatusOr<Reply> reply = decode_reply<Reply>(std::get<std::string>(*item));
    if (std::holds_alternative<Status>(reply)) raw_.reset();  // resets the call
    co_return reply;
  }

  // The undecoded messages under next(), for a reader that decodes them
  // itself (and drops this stream when one does not decode); null once
  // next() gave a failure.
  ReplyStream* raw() const { return raw_.get(); }

 private:
  std::shared_ptr<ReplyStream> raw_;  // null once the stream failed
};

template <typename Reply, typename Request>
Task<StatusOr<std::shared_ptr<TypedStream<Reply>>>> call_server_stream(
    Channel channel, std::string_view method, Request request) {
  auto opening = channel.server_stream(method, frame_request(request));
  auto raw = co_await opening;
  if (auto* status = std::get_if<Status>(&raw)) co_return *status;
  co_return std::make_shared<TypedStream<Reply>>(
      std::get<std::shared_ptr<ReplyStream>>(std::move(raw)));
}

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_TYPED_CALLS_H_
