// Fuzz target for the message decoder: the input is decoded as every reply
// and event message. Beyond staying within the input:
// - a decode does not depend on what the reused message held before;
// - a failure text is the fixed prefix, a path, and one of the reasons;
// - a message that decodes also decodes twice in a row (a reader merges);
// - bytes that decode as any message are well-formed as a message with no
//   defined fields (EmptyMessage), whose decoder only checks the framing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "tests/wire/decode_reasons.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"

namespace {

using namespace vorlin::service_interface;

bool starts_with(const std::string& s, std::string_view prefix) {
  return std::string_view(s).substr(0, prefix.size()) == prefix;
}

void check_failure(const DecodeFailure& failure) {
  FUZZ_CHECK(vorc::testing::is_decode_reason(failure.reason));
  const std::string text = failure.text();
  FUZZ_CHECK(starts_with(text, vorc::testing::kDecodePrefix));
  FUZZ_CHECK(text.size() >= failure.reason.size() &&
             text.compare(text.size() - failure.reason.size(),
                          std::string::npos, failure.reason) == 0);
}

// Decodes `bytes` as T; returns whether it decoded.
template <typename T>
bool check_as(std::string_view bytes) {
  T fresh;
  DecodeFailure failure;
  const bool ok = decode(bytes, fresh, failure);

  // The same bytes into a message that holds another decode (of the input's
  // second half), with a failure record left over from it.
  T reused;
  DecodeFailure reused_failure;
  decode(bytes.substr(bytes.size() / 2), reused, reused_failure);
  FUZZ_CHECK(decode(bytes, reused, reused_failure) == ok);

  if (!ok) {
    check_failure(failure);
    FUZZ_CHECK(reused_failure.text() == failure.text());
    return false;
  }
  // A float NaN makes a message unequal to itself; compare only messages
  // without one.
  if (fresh == fresh) FUZZ_CHECK(reused == fresh);

  std::string twice(bytes);
  twice += bytes;
  T merged;
  FUZZ_CHECK(decode(twice, merged, failure));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  bool any = false;
  any |= check_as<DeviceListReply>(bytes);
  any |= check_as<AccessoryMapReply>(bytes);
  any |= check_as<ScreenInfoReply>(bytes);
  any |= check_as<GetShotDelayReply>(bytes);
  any |= check_as<ResetShotDelayReply>(bytes);
  any |= check_as<ReadRegisterReply>(bytes);
  any |= check_as<Event>(bytes);
  const bool framing_ok = check_as<EmptyMessage>(bytes);
  FUZZ_CHECK(framing_ok || !any);
  if (!framing_ok) {
    // With no defined fields there is no path.
    EmptyMessage empty;
    DecodeFailure failure;
    decode(bytes, empty, failure);
    FUZZ_CHECK(failure.path.empty());
  }
  return 0;
}
