// Reading the Protocol Buffers wire format, with the failure text and the
// path of message and field names that led to it.
//
// Every read checks the bytes it needs. A failing read records its reason
// and returns false; each enclosing field adds itself to the path as the
// failure travels out (WireReader::in). A nested message is read up to its
// length prefix; a field inside it may run past that end, which is then
// reported as "delimited length exceeded" when the message ends.
//
// Not thread-safe; one reader per decode.
#ifndef VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_
#define VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlin::service_interface {

enum class WireType : uint8_t {
  kVarint = 0,
  kFixed64 = 1,
  kLengthDelimited = 2,
  kStartGroup = 3,
  kEndGroup = 4,
  kFixed32 = 5,
};

inline constexpr int kRecursionLimit = 100;

// Why and where a decode failed.
struct DecodeFailure {
  std::string reason;
  // (message, field) pairs, innermost first.
  std::vector<std::pair<const char*, const char*>> path;

  // "failed to decode Protobuf message: Outer.field: Inner.field: reason"
  std::string text() const;
};

class WireReader {
 public:
  WireReader(const uint8_t* data, size_t size, DecodeFailure* failure)
      : pos_(data), end_(data + size), failure_(failure) {}

  const uint8_t* pos() const { return pos_; }
  const uint8_t* end() const { return end_; }

  // A field key; fails on a bad varint, key, wire type or tag 0.
  bool read_key(uint32_t& field, WireType& type);
  bool read_varint(uint64_t& value);

  // Typed field values; each first checks the field's wire type.
  bool read_uint32(WireType type, uint32_t& out);
  bool read_uint64(WireType type, uint64_t& out);
  bool read_enum(WireType type, int32_t& out);
  bool read_bool(WireType type, bool& out);
  bool read_float(WireType type, float& out);
  bool read_bytes(WireType type, std::string& out);   // replaces
  bool read_string(WireType type, std::string& out);  // and checks UTF-8
  // A packed or unpacked element list of a repeated enum; appends.
  bool read_enum_list(WireType type, std::vector<int32_t>& out);

  // Opens a nested message: checks the wire type, the length and the
  // depth; sets `limit`. REQUIRES a matching leave_message().
  bool enter_message(WireType type, const uint8_t*& limit);
  bool leave_message(const uint8_t* limit);

  // Skips a field the schema does not define.
  bool skip(uint32_t field, WireType type);

  // Records a failure; returns false.
  bool fail(std::string reason);
  // Adds (message, field) to a failure travelling out; returns false.
  bool in(const char* message, const char* field) {
    failure_->path.emplace_back(message, field);
    return false;
  }

 private:
  bool expect(WireType type, WireType expected);
  bool read_length(size_t& length);
  bool skip_group(uint32_t field);

  const uint8_t* pos_;
  const uint8_t* end_;
  DecodeFailure* failure_;
  int depth_left_ = kRecursionLimit;
};

}  // namespace vorlin::service_interface

#endif  // VORLIN_HUB_SERVER_INTERFACE_WIRE_READER_H_
