// The byte encoding of values at the C interface.
//
// Numbers are big-endian; bool is one byte 0/1; strings, bytes and lists
// are a signed 32-bit count followed by their elements; an optional value
// is a tag byte 0/1 followed by the value; a record is its fields in order;
// an enum is its variant number counted from 1 (as i32) followed by the
// variant's payload fields.
//
// Codec<T> has three members:
//   size(v)         encoded size; throws InternalFailure when a string or
//                   list is too long to encode (over 2^31 - 1)
//   write(w, v)     writes exactly size(v) bytes
//   read(r)         decodes one value; throws DecodeError with the fixed
//                   failure texts
// Records list their fields in order with VORC_RECORD_FIELDS. Enums
// without payload and enums with payload (std::variant of payload records)
// specialise EnumTraits with their name.
//
// Thread-safety: pure functions over caller-owned data.
#ifndef VORC_BOUNDARY_VALUE_CODEC_H_
#define VORC_BOUNDARY_VALUE_CODEC_H_

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "vorc/boundary/failure.h"

namespace vorc {

// Reads from a caller's bytes; every read checks the bytes remaining.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  // Consumes `n` bytes, or throws the not-enough-bytes failure.
  const uint8_t* take(size_t n) {
    if (remaining() < n) throw_short(n);
    const uint8_t* at = pos_;
    pos_ += n;
    return at;
  }

  [[noreturn]] void throw_short(size_t needed) const;

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
};

// Writes into a block that the caller sized with Codec<T>::size.
class Writer {
 public:
  explicit Writer(uint8_t* out) : pos_(out) {}
  void put(const void* bytes, size_t n) {
    if (n != 0) std::memcpy(pos_, bytes, n);
    pos_ += n;
  }
  uint8_t* position() const { return pos_; }

 private:
  uint8_t* pos_;
};

// Throws the "too long to encode" internal failure past 2^31 - 1.
void check_count(size_t count);
// Reads a string/list count; a negative one fails.
int32_t read_count(Reader& r);
// Validates UTF-8 text of a decoded string.
void check_string_utf8(const uint8_t* data, size_t size);

template <typename T, typename Enable = void>
struct Codec;

// Enums: specialise with `name` (for failure texts). Enums without payload
// also give `count`; their C++ enumerators are 0 .. count-1 in declared
// order.
template <typename E>
struct EnumTraits;

template <typename T>
concept CodecRecord = requires(T t, const T c) {
  t.fields();
  c.fields();
};

// Inside a record: its fields in declared order.
#define VORC_RECORD_FIELDS(...)                            \
  auto fields() { return std::tie(__VA_ARGS__); }          \
  auto fields() const { return std::tie(__VA_ARGS__); }

// Fixed-width numbers.
template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static uint64_t size(T) { return sizeof(T); }
  static void write(Writer& w, T v) {
    using U = std::make_unsigned_t<T>;
    U u = static_cast<U>(v);
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
      bytes[sizeof(T) - 1 - i] = static_cast<uint8_t>(u >> (8 * i));
    w.put(bytes, sizeof(T));
  }
  static T read(Reader& r) {
    using U = std::make_unsigned_t<T>;
    const uint8_t* p = r.take(sizeof(T));
    U u = 0;
    for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>((u << 8) | p[i]);
    return static_cast<T>(u);
  }
};

template <>
struct Codec<float> {
  static uint64_t size(float) { return 4; }
  static void write(Writer& w, float v) {
    Codec<uint32_t>::write(w, std::bit_cast<uint32_t>(v));
  }
  static float read(Reader& r) {
    return std::bit_cast<float>(Codec<uint32_t>::read(r));
  }
};

template <>
struct Codec<bool> {
  static uint64_t size(bool) { return 1; }
  static void write(Writer& w, bool v) {
    uint8_t b = v ? 1 : 0;
    w.put(&b, 1);
  }
  static bool read(Reader& r) {
    uint8_t b = *r.take(1);
    if (b > 1) throw DecodeError("unexpected byte for Boolean");
    return b == 1;
  }
};

template <>
struct Codec<std::string> {
  static uint64_t size(const std::string& v) {
    check_count(v.size());
    return 4 + v.size();
  }
  static void write(Writer& w, const std::string& v) {
    Codec<int32_t>::write(w, static_cast<int32_t>(v.size()));
    w.put(v.data(), v.size());
  }
  static std::string read(Reader& r) {
    size_t n = static_cast<size_t>(read_count(r));
    const uint8_t* p = r.take(n);
    check_string_utf8(p, n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
};

// bytes: decoded in one piece, with the failure text an element-by-element
// read would give.
template <>
struct Codec<std::vector<uint8_t>> {
  static uint64_t size(const std::vector<uint8_t>& v) {
    check_count(v.size());
    return 4 + v.size();
  }
  static void write(Writer& w, const std::vector<uint8_t>& v) {
    Codec<int32_t>::write(w, static_cast<int32_t>(v.size()));
    w.put(v.data(), v.size());
  }
  static std::vector<uint8_t> read(Reader& r) {
    size_t n = static_cast<size_t>(read_count(r));
    if (n > r.remaining()) {
      r.take(r.remaining());
      r.throw_short(1);
    }
    const uint8_t* p = r.take(n);
    return std::vector<uint8_t>(p, p + n);
  }
};

template <typename T>
struct Codec<std::vector<T>> {
  static uint64_t size(const std::vector<T>& v) {
    check_count(v.size());
    uint64_t total = 4;
    for (const T& e : v) total += Codec<T>::size(e);
    return total;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    Codec<int32_t>::write(w, static_cast<int32_t>(v.size()));
    for (const T& e : v) Codec<T>::write(w, e);
  }
  static std::vector<T> read(Reader& r) {
    size_t n = static_cast<size_t>(read_count(r));
    std::vector<T> out;
    // Every element takes at least one byte: the count is not trusted
    // beyond the bytes that remain.
    out.reserve(n < r.remaining() ? n : r.remaining());
    for (size_t i = 0; i < n; ++i) out.push_back(Codec<T>::read(r));
    return out;
  }
};

template <typename T>
struct Codec<std::optional<T>> {
  static uint64_t size(const std::optional<T>& v) {
    return 1 + (v ? Codec<T>::size(*v) : 0);
  }
  static void write(Writer& w, const std::optional<T>& v) {
    Codec<bool>::write(w, v.has_value());
    if (v) Codec<T>::write(w, *v);
  }
  static std::optional<T> read(Reader& r) {
    uint8_t tag = *r.take(1);
    if (tag == 0) return std::nullopt;
    if (tag != 1) throw DecodeError("unexpected tag byte for Option");
    return Codec<T>::read(r);
  }
};

[[noreturn]] void throw_bad_enum(const char* name, int32_t number);

template <typename E>
struct Codec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static uint64_t size(E) { return 4; }
  static void write(Writer& w, E v) {
    Codec<int32_t>::write(w, static_cast<int32_t>(v) + 1);
  }
  static E read(Reader& r) {
    int32_t n = Codec<int32_t>::read(r);
    if (n < 1 || n > EnumTraits<E>::count) throw_bad_enum(EnumTraits<E>::name, n);
    return static_cast<E>(n - 1);
  }
};

template <CodecRecord T>
struct Codec<T> {
  static uint64_t size(const T& v) {
    return std::apply(
        [](const auto&... f) {
          return (uint64_t{0} + ... + Codec<std::decay_t<decltype(f)>>::size(f));
        },
        v.fields());
  }
  static void write(Writer& w, const T& v) {
    std::apply(
        [&w](const auto&... f) {
          (Codec<std::decay_t<decltype(f)>>::write(w, f), ...);
        },
        v.fields());
  }
  static T read(Reader& r) {
    T v{};
    // Fields are read left to right: a braced fold is ordered.
    std::apply(
        [&r](auto&... f) {
          ((f = Codec<std::decay_t<decltype(f)>>::read(r)), ...);
        },
        v.fields());
    return v;
  }
};

// Enums with payload: the variant number, then the payload record. Only
// ever encoded; decoding is provided for tests and symmetry.
template <typename... Ts>
struct Codec<std::variant<Ts...>> {
  using V = std::variant<Ts...>;
  static uint64_t size(const V& v) {
    return 4 + std::visit(
                   [](const auto& p) {
                     return Codec<std::decay_t<decltype(p)>>::size(p);
                   },
                   v);
  }
  static void write(Writer& w, const V& v) {
    Codec<int32_t>::write(w, static_cast<int32_t>(v.index()) + 1);
    std::visit([&w](const auto& p) { Codec<std::decay_t<decltype(p)>>::write(w, p); },
               v);
  }
  static V read(Reader& r) {
    int32_t n = Codec<int32_t>::read(r);
    if (n < 1 || n > static_cast<int32_t>(sizeof...(Ts)))
      throw_bad_enum(EnumTraits<V>::name, n);
    return read_alternative(r, static_cast<size_t>(n - 1),
                            std::index_sequence_for<Ts...>{});
  }

 private:
  template <size_t... I>
  static V read_alternative(Reader& r, size_t index, std::index_sequence<I...>) {
    V out;
    ((index == I ? (out.template emplace<I>(Codec<Ts>::read(r)), true) : false) ||
     ...);
    return out;
  }
};

}  // namespace vorc

#endif  // VORC_BOUNDARY_VALUE_CODEC_H_
