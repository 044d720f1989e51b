/*
 * Throws the codec's fixed failure texts: a short buffer, a count too large for the 32-bit prefix,
 * a negative count, bad UTF-8 and an unknown enum number. check_count, read_count and
 * check_string_utf8 return normally on good input.
 */
#include "vorc/boundary/value_codec.h"

#include <cstdint>
#include <string>

#include "vorlin_hub_common/src/utf8.h"

namespace vorc {

void Reader::throw_short(size_t needed) const {
  throw DecodeError("not enough bytes remaining in buffer (" +
                    std::to_string(remaining()) + " < " +
                    std::to_string(needed) + ")");
}

void check_count(size_t count) {
  // The count prefix is a signed 32-bit integer, so 2147483648 elements is the first size that
  // fails.
  if (count > static_cast<size_t>(INT32_MAX))
    throw InternalFailure("value too large to encode: " +
                          std::to_string(count) +
                          " elements, at most 2147483647");
}

int32_t read_count(Reader& r) {
  int32_t n = Codec<int32_t>::read(r);
  if (n < 0)
    throw DecodeError("out of range integral type conversion attempted");
  return n;
}

void check_string_utf8(const uint8_t* data, size_t size) {
  auto fault = vorlin_hub_common::find_utf8_fault(data, size);
  if (!fault) return;
  // An invalid length of zero means the text ended inside a sequence.
  if (fault->invalid_len == 0)
    throw DecodeError("incomplete utf-8 byte sequence from index " +
                      std::to_string(fault->valid_up_to));
  throw DecodeError("invalid utf-8 sequence of " +
                    std::to_string(fault->invalid_len) + " bytes from index " +
                    std::to_string(fault->valid_up_to));
}

void throw_bad_enum(const char* name, int32_t number) {
  throw DecodeError(std::string("Invalid ") + name + " enum value: " +
                    std::to_string(number));
}

}  // namespace vorc
