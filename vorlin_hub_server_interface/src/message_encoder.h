// Encoding the requests the library sends (and the messages nested in
// them) to their exact bytes.
//
// Rules: fields in ascending number order; a scalar equal to its default is
// not written (a float exactly when it compares equal to 0, so -0.0 is
// omitted and NaN written); a present message field is written even when
// its own encoding is empty; enums are sign-extended to 64 bits; repeated
// enums are packed; a map entry omits a key of 0 and a value whose fields
// are all default.
//
// encoded_size() is computed first, so the output is sized once; encode()
// writes exactly that many bytes and returns the end.
//
// Pure functions; thread-safe on distinct arguments.
#ifndef VORLIN_HUB_SERVER_INTERFACE_MESSAGE_ENCODER_H_
#define VORLIN_HUB_SERVER_INTERFACE_MESSAGE_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

#define VORLIN_ENCODABLE(Message)                       \
  size_t encoded_size(const Message& message);          \
  uint8_t* encode(const Message& message, uint8_t* out);

VORLIN_ENCODABLE(EmptyMessage)
VORLIN_ENCODABLE(Device)
VORLIN_ENCODABLE(DeviceRequest)
VORLIN_ENCODABLE(WriteVendorRequest)
VORLIN_ENCODABLE(ReadRegisterRequest)
VORLIN_ENCODABLE(WriteRegisterRequest)
VORLIN_ENCODABLE(SetShotDelayRequest)
VORLIN_ENCODABLE(GetScreenInfoByIdRequest)
VORLIN_ENCODABLE(ZeroRequest)
VORLIN_ENCODABLE(UpdateAccessoryInfoMapRequest)

#undef VORLIN_ENCODABLE

// The encoding as a string (tests, tools).
template <typename Message>
std::string encode_to_string(const Message& message) {
  std::string out(encoded_size(message), '\0');
  encode(message, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

}  // namespace vorlin::service_interface

#endif  // VORLIN_HUB_SERVER_INTERFACE_MESSAGE_ENCODER_H_
