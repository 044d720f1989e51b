// Arguments and results in buffers.
//
// ArgBuffer owns one argument ByteBuffer from the moment of the call: it is
// released after decoding or, when it is never decoded (an earlier argument
// failed), on destruction. A record that fails the record check is never
// released. lower() encodes a result into one buffer of exactly its size.
//
// Thread-safety: an ArgBuffer belongs to the one call that made it.
#ifndef VORC_BOUNDARY_ARGUMENTS_H_
#define VORC_BOUNDARY_ARGUMENTS_H_

#include <string>

#include "include/vorc/vorc.h"
#include "vorc/boundary/byte_buffer.h"
#include "vorc/boundary/failure.h"
#include "vorc/boundary/value_codec.h"

namespace vorc {

// "Failed to convert arg '<name>':\n<reason>"
std::string argument_failure(const char* name, const std::string& reason);

class ArgBuffer {
 public:
  explicit ArgBuffer(ByteBuffer buf) noexcept : buf_(buf) {}
  ArgBuffer(const ArgBuffer&) = delete;
  ArgBuffer& operator=(const ArgBuffer&) = delete;
  ~ArgBuffer() { drop(); }

  // Decodes the whole buffer as one T and releases it. A record-check
  // failure throws InternalFailure with the check's text; a decoding
  // failure throws InternalFailure with argument_failure(name, reason).
  template <typename T>
  T lift(const char* name) {
    pending_ = false;
    check_buffer(buf_);
    Released release{buf_};
    Reader r(buf_.data, static_cast<size_t>(buf_.len));
    try {
      T value = Codec<T>::read(r);
      if (r.remaining() != 0)
        throw DecodeError("junk data left in buffer after lifting (count: " +
                          std::to_string(r.remaining()) + ")");
      return value;
    } catch (const DecodeError& e) {
      throw InternalFailure(argument_failure(name, e.what()));
    }
  }

  // Releases the buffer without decoding it (if it is a valid record).
  void drop() noexcept;

 private:
  struct Released {
    const ByteBuffer& buf;
    ~Released() { release_checked(buf); }
  };
  ByteBuffer buf_;
  bool pending_ = true;
};

template <typename T>
ByteBuffer lower(const T& value) {
  uint64_t size = Codec<T>::size(value);
  ByteBuffer out = allocate_buffer(size);
  Writer w(out.data);
  Codec<T>::write(w, value);
  return out;
}

}  // namespace vorc

#endif  // VORC_BOUNDARY_ARGUMENTS_H_
