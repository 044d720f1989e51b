// The reasons a failed message decoding may end its text with, written out
// apart from the decoder for the checks that read failure texts (the
// differential test and the message decoder's fuzz target).
#ifndef VORC_TESTS_WIRE_DECODE_REASONS_H_
#define VORC_TESTS_WIRE_DECODE_REASONS_H_

#include <string_view>

namespace vorc::testing {

inline constexpr std::string_view kDecodePrefix =
    "failed to decode Protobuf message: ";

// Some reasons go on with a detail ("invalid wire type: 7"), so a reason
// is known when it begins with one of these.
inline constexpr std::string_view kDecodeReasons[] = {
    "invalid wire type: ",
    "invalid wire type value: ",
    "invalid tag value: 0",
    "invalid key value: ",
    "invalid varint",
    "buffer underflow",
    "delimited length exceeded",
    "recursion limit reached",
    "invalid string value: data is not UTF-8 encoded",
    "unexpected end group tag",
};

inline bool is_decode_reason(std::string_view reason) {
  for (std::string_view known : kDecodeReasons)
    if (reason.substr(0, known.size()) == known) return true;
  return false;
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_WIRE_DECODE_REASONS_H_
