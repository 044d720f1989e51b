// Fuzz target for the argument buffers foreign callers pass to the exports.
// The first input byte picks the argument (its low four bits: one export
// and one of its buffer arguments) and how the caller makes the buffer
// (its high four bits: four sound ways, four ways of breaking the record
// invariants); the other bytes are the buffer's contents.
//
// The expected outcome is worked out from the interface table alone (the
// layout foreign bindings are generated from), independently of the
// library's codec: the exact failure text, or the value's leaves in order.
// Checked, beyond staying within the input and releasing what it must:
// - ArgBuffer::lift, as the exports call it, fails with exactly that text,
//   or decodes a value with exactly those leaves;
// - a decoded value re-encodes to the very same bytes (every accepted
//   encoding is the canonical one);
// - the conversion the export then applies: a Device is refused with its
//   fixed text or comes back as the record minus what the domain drops;
//   vectors and tracking events convert losslessly; an accessory info list
//   becomes the map of its last entry per 48-bit key;
// - the export itself, through its C entry point with the same kind of
//   buffer: a Client method whose argument does not decode is at its first
//   poll Ready and completes with code 2 and that text (a decoded call is
//   freed unpolled, so nothing connects); TrackingHistory.push succeeds
//   (code 0) or fails with code 2 and that text, and a pushed event comes
//   back byte for byte from latest and get_closest;
// - every argument an export takes in a buffer has a case here.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "include/vorc/vorc.h"
#include "vorc/boundary/arguments.h"
#include "vorc/boundary/interface_table.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/linalg_conversion.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/ffi_common/tracking_conversion.h"

namespace {

namespace table = vorc::interface_table;
namespace records = vorc::ffi_common;
using Bytes = std::span<const uint8_t>;
using table::TypeKind;
using table::TypeRef;

// ---- The expected outcome, from the interface table ----

// Whether some scalar value of a `width`-byte UTF-8 sequence begins with
// the `k` bytes at `p` (no overlong form, no surrogate, nothing past
// U+10FFFF).
bool can_begin(const uint8_t* p, size_t k, size_t width) {
  static constexpr uint32_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static constexpr uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr uint32_t kHighest[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x10FFFF};
  uint32_t v = p[0] & kLeadBits[width];
  for (size_t j = 1; j < k; ++j) {
    if ((p[j] & 0xC0) != 0x80) return false;
    v = v << 6 | (p[j] & 0x3F);
  }
  const unsigned open = 6 * static_cast<unsigned>(width - k);
  const uint32_t lo = std::max(v << open, kLowest[width]);
  const uint32_t hi = std::min((v << open) | ((1u << open) - 1), kHighest[width]);
  return lo <= hi && !(lo >= 0xD800 && hi <= 0xDFFF);
}

// The failure text for the first ill-formed sequence of `s`, or none. A
// sequence is read as far as its bytes can still begin a scalar value.
std::optional<std::string> utf8_failure(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = s[i];
    const size_t width = lead < 0x80 ? 1
                         : lead < 0xC0 ? 0
                         : lead < 0xE0 ? 2
                         : lead < 0xF0 ? 3
                         : lead < 0xF8 ? 4
                                       : 0;
    size_t good = 0;
    while (good < width && i + good < n && can_begin(s + i, good + 1, width))
      ++good;
    if (width != 0 && good == width) {
      i += width;
      continue;
    }
    if (good > 0 && i + good == n)
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(std::max<size_t>(good, 1)) +
           " bytes from index " + std::to_string(i);
  }
  return std::nullopt;
}

// Decoding failure reason, or the leaves of the value in order: numbers by
// value, floats by their bits, enums by variant number, counts and option
// tags as numbers, the content of strings and bytes byte by byte.
struct Expected {
  std::string reason;  // empty: decodes
  std::vector<uint64_t> leaves;
};

class Walker {
 public:
  explicit Walker(Bytes in) : in_(in) {}

  Expected run(const TypeRef& type) {
    Expected out;
    try {
      walk(type);
      if (at_ != in_.size())
        fail("junk data left in buffer after lifting (count: " +
             std::to_string(left()) + ")");
      out.leaves = std::move(leaves_);
    } catch (const Failed& f) {
      out.reason = f.reason;
    }
    return out;
  }

 private:
  struct Failed {
    std::string reason;
  };
  [[noreturn]] static void fail(std::string reason) {
    throw Failed{std::move(reason)};
  }

  size_t left() const { return in_.size() - at_; }

  const uint8_t* take(size_t n) {
    if (left() < n)
      fail("not enough bytes remaining in buffer (" + std::to_string(left()) +
           " < " + std::to_string(n) + ")");
    const uint8_t* p = in_.data() + at_;
    at_ += n;
    return p;
  }

  uint64_t big_endian(size_t n) {
    const uint8_t* p = take(n);
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  }

  int32_t i32() {
    return static_cast<int32_t>(static_cast<uint32_t>(big_endian(4)));
  }

  size_t count() {
    const int32_t n = i32();
    if (n < 0) fail("out of range integral type conversion attempted");
    leaves_.push_back(static_cast<uint64_t>(n));
    return static_cast<size_t>(n);
  }

  uint8_t zero_or_one(const char* reason) {
    const uint8_t b = *take(1);
    if (b > 1) fail(reason);
    leaves_.push_back(b);
    return b;
  }

  void walk(const TypeRef& t) {
    // Object handles are passed as numbers, never inside a buffer.
    FUZZ_CHECK(t.kind != TypeKind::kObject);
    switch (t.kind) {
      case TypeKind::kPrimitive:
        primitive(t.name);
        return;
      case TypeKind::kOptional:
        if (zero_or_one("unexpected tag byte for Option") == 1)
          walk(*t.element);
        return;
      case TypeKind::kList:
        for (size_t n = count(); n > 0; --n) walk(*t.element);
        return;
      case TypeKind::kRecord: {
        const table::Item* item = table::find(table::ItemKind::kRecord, t.name);
        FUZZ_CHECK(item != nullptr && item->module == t.module);
        for (const table::Member& m : item->member_list()) walk(*m.type);
        return;
      }
      case TypeKind::kEnum: {
        const table::Item* item = table::find(table::ItemKind::kEnum, t.name);
        FUZZ_CHECK(item != nullptr && item->module == t.module);
        const int32_t n = i32();
        if (n < 1 || static_cast<size_t>(n) > item->member_count())
          fail("Invalid " + std::string(t.name) +
               " enum value: " + std::to_string(n));
        leaves_.push_back(static_cast<uint64_t>(n));
        if (const TypeRef* payload = item->members[n - 1].type) walk(*payload);
        return;
      }
      case TypeKind::kObject:
        return;
    }
  }

  void primitive(std::string_view name) {
    if (name == "u8") {
      leaves_.push_back(big_endian(1));
    } else if (name == "u16") {
      leaves_.push_back(big_endian(2));
    } else if (name == "u32" || name == "f32") {
      leaves_.push_back(big_endian(4));
    } else if (name == "u64") {
      leaves_.push_back(big_endian(8));
    } else if (name == "bool") {
      zero_or_one("unexpected byte for Boolean");
    } else if (name == "string") {
      const size_t n = count();
      const uint8_t* p = take(n);
      if (auto reason = utf8_failure(p, n)) fail(*reason);
      leaves_.insert(leaves_.end(), p, p + n);
    } else {
      // bytes: a sequence of u8, read element by element.
      FUZZ_CHECK(name == "bytes");
      for (size_t n = count(); n > 0; --n) leaves_.push_back(big_endian(1));
    }
  }

  Bytes in_;
  size_t at_ = 0;
  std::vector<uint64_t> leaves_;
};

// ---- The leaves of a decoded value ----

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
void flatten(const T& v, std::vector<uint64_t>& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out.push_back(v ? 1 : 0);
  } else if constexpr (std::is_enum_v<T>) {
    out.push_back(static_cast<uint64_t>(static_cast<std::underlying_type_t<T>>(v)) + 1);
  } else if constexpr (std::is_integral_v<T>) {
    out.push_back(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    out.push_back(std::bit_cast<uint32_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out.push_back(v.size());
    for (unsigned char c : v) out.push_back(c);
  } else if constexpr (IsOptional<T>::value) {
    out.push_back(v.has_value() ? 1 : 0);
    if (v) flatten(*v, out);
  } else if constexpr (IsVector<T>::value) {
    out.push_back(v.size());
    for (const auto& e : v) flatten(e, out);
  } else {
    std::apply([&out](const auto&... f) { (flatten(f, out), ...); }, v.fields());
  }
}

// ---- Buffers and statuses as a caller handles them ----

bool same(const ByteBuffer& buf, Bytes bytes) {
  return buf.len == bytes.size() &&
         (bytes.empty() || std::memcmp(buf.data, bytes.data(), bytes.size()) == 0);
}

void free_buffer(ByteBuffer buf) {
  CallStatus status{};
  ffi_vorc_buffer_free(buf, &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS);
}

ByteBuffer sound_buffer(Bytes bytes) {
  CallStatus status{};
  ByteBuffer buf = ffi_vorc_buffer_from_bytes(
      BorrowedBytes{static_cast<int32_t>(bytes.size()), bytes.data()}, &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS);
  return buf;
}

// An argument buffer made the way a caller makes one (`how` 0 to 3), or
// with its record invariants broken (4 to 7). A sound buffer is handed
// over with the call. A broken one the library must leave alone: one that
// owns a block is released here, with its length restored.
class CallerBuffer {
 public:
  CallerBuffer(Bytes bytes, uint8_t how) {
    CallStatus status{};
    const uint64_t size = bytes.size();
    switch (how) {
      case 0:  // zeroed, then filled
        buf_ = ffi_vorc_buffer_alloc(size, &status);
        break;
      case 1:  // copied from borrowed bytes
        buf_ = sound_buffer(bytes);
        break;
      case 2:  // grown past its length
        buf_ = ffi_vorc_buffer_reserve(ffi_vorc_buffer_alloc(size, &status), 7,
                                       &status);
        buf_.len = size;
        break;
      case 3:  // the other namespace's allocator; empty is the null buffer
        if (size != 0) buf_ = ffi_vorlin_hub_common_buffer_alloc(size, &status);
        break;
      case 4:
        buf_ = ByteBuffer{size + 1, 0, nullptr};
        check_failure_ = "null ByteBuffer had non-zero capacity";
        break;
      case 5:
        buf_ = ByteBuffer{0, size + 1, nullptr};
        check_failure_ = "null ByteBuffer had non-zero length";
        break;
      case 6:
        buf_ = ByteBuffer{size + 1, size + 1, nullptr};
        check_failure_ = "null ByteBuffer had non-zero capacity";
        break;
      default:
        buf_ = ffi_vorc_buffer_alloc(size, &status);
        owned_len_ = buf_.len;
        buf_.len = buf_.capacity + 1;
        check_failure_ = "ByteBuffer length exceeds capacity";
        break;
    }
    FUZZ_CHECK(status.code == VORC_CALL_SUCCESS);
    if (buf_.data != nullptr && !bytes.empty())
      std::memcpy(buf_.data, bytes.data(), bytes.size());
  }
  CallerBuffer(const CallerBuffer&) = delete;
  CallerBuffer& operator=(const CallerBuffer&) = delete;
  ~CallerBuffer() {
    if (owned_len_) {
      buf_.len = *owned_len_;
      free_buffer(buf_);
    }
  }

  ByteBuffer get() const { return buf_; }
  // The record check's text; empty for a sound buffer.
  const std::string& check_failure() const { return check_failure_; }

 private:
  ByteBuffer buf_{0, 0, nullptr};
  std::string check_failure_;
  std::optional<uint64_t> owned_len_;
};

// A failed status holds exactly `failure` (valid UTF-8) and is emptied;
// an empty `failure` expects success.
void check_status(CallStatus& status, const std::string& failure) {
  if (failure.empty()) {
    FUZZ_CHECK(status.code == VORC_CALL_SUCCESS);
    return;
  }
  FUZZ_CHECK(status.code == VORC_CALL_UNEXPECTED_ERROR);
  const ByteBuffer& text = status.error_buffer;
  FUZZ_CHECK(same(text, Bytes(reinterpret_cast<const uint8_t*>(failure.data()),
                              failure.size())));
  FUZZ_CHECK(!utf8_failure(text.data, text.len));
  free_buffer(text);
  status = CallStatus{};
}

template <typename T>
void check_lowers_to(const T& value, Bytes bytes) {
  ByteBuffer out = vorc::lower(value);
  FUZZ_CHECK(out.capacity == out.len && same(out, bytes));
  free_buffer(out);
}

template <typename T>
bool same_encoding(const T& a, const T& b) {
  ByteBuffer x = vorc::lower(a);
  ByteBuffer y = vorc::lower(b);
  const bool equal = same(x, Bytes(y.data, y.len));
  free_buffer(x);
  free_buffer(y);
  return equal;
}

// ---- The conversions the exports apply to decoded arguments ----

void check_conversion(const records::Device& r) {
  std::string refusal;
  if (r.uuid.size() != 6)
    refusal = "invalid device: uuid must be 6 bytes, got " +
              std::to_string(r.uuid.size());
  else if (r.firmware_version && r.firmware_version->size() != 3)
    refusal = "invalid device: firmware_version must hold 3 numbers, got " +
              std::to_string(r.firmware_version->size());
  try {
    const auto domain = records::to_domain(r);
    FUZZ_CHECK(refusal.empty());
    // Back as a record: 0.0.0 and product id 0 are absent; the name is cut
    // to 32 bytes and at a zero byte, and emptied if the rest is not UTF-8.
    records::Device expect = r;
    if (expect.firmware_version == std::vector<uint16_t>{0, 0, 0})
      expect.firmware_version.reset();
    if (expect.product_id == 0) expect.product_id.reset();
    expect.name = expect.name.substr(0, 32);
    expect.name = expect.name.substr(0, expect.name.find('\0'));
    if (utf8_failure(reinterpret_cast<const uint8_t*>(expect.name.data()),
                     expect.name.size()))
      expect.name.clear();
    FUZZ_CHECK(records::to_record(domain) == expect);
  } catch (const vorc::InternalFailure& e) {
    FUZZ_CHECK(!refusal.empty() && e.what() == refusal);
  }
}

void check_conversion(const records::TrackingEvent& r) {
  FUZZ_CHECK(same_encoding(records::to_record(records::to_domain(r)), r));
}

void check_conversion(const vorc::funny::Vector2f32& r) {
  FUZZ_CHECK(same_encoding(records::to_record(records::to_domain(r)), r));
}

void check_conversion(const vorc::funny::Vector3f32& r) {
  FUZZ_CHECK(same_encoding(records::to_record(records::to_domain(r)), r));
}

void check_conversion(const std::vector<records::AccessoryInfoMapEntry>& entries) {
  const auto map = records::to_domain(entries);
  std::map<uint64_t, const records::AccessoryInfo*> last;
  for (const auto& e : entries) last[e.key & 0xFFFF'FFFF'FFFFu] = &e.info;
  FUZZ_CHECK(map.size() == last.size());
  for (const auto& [key, info] : map) {
    uint64_t n = 0;
    for (size_t i = 0; i < key.size(); ++i) n |= uint64_t{key[i]} << (8 * i);
    const auto it = last.find(n);
    FUZZ_CHECK(it != last.end());
    const records::AccessoryInfo& from = *it->second;
    FUZZ_CHECK(info.name == from.name);
    FUZZ_CHECK(static_cast<int>(info.ty) == static_cast<int>(from.ty));
    FUZZ_CHECK(info.assignment == from.assignment.value_or(0));
    FUZZ_CHECK(info.features ==
               std::set{vorlin_hub_common::AccessoryFeature::Default});
  }
}

void check_conversion(const std::vector<uint8_t>&) {}  // passed on as is

// ---- The exports ----

struct FutureOps {
  void(VORC_CALL* poll)(uint64_t, FutureContinuation, uint64_t);
  void (*complete)(uint64_t, CallStatus*);
  void(VORC_CALL* free)(uint64_t);
};
constexpr FutureOps kU8Call{
    ffi_vorc_future_poll_u8,
    [](uint64_t h, CallStatus* s) { ffi_vorc_future_complete_u8(h, s); },
    ffi_vorc_future_free_u8};
constexpr FutureOps kU16Call{
    ffi_vorc_future_poll_u16,
    [](uint64_t h, CallStatus* s) { ffi_vorc_future_complete_u16(h, s); },
    ffi_vorc_future_free_u16};
constexpr FutureOps kU64Call{
    ffi_vorc_future_poll_u64,
    [](uint64_t h, CallStatus* s) { ffi_vorc_future_complete_u64(h, s); },
    ffi_vorc_future_free_u64};
constexpr FutureOps kVoidCall{ffi_vorc_future_poll_void,
                              ffi_vorc_future_complete_void,
                              ffi_vorc_future_free_void};

// Sound values for the arguments next to the one under test.
constexpr uint8_t kSoundDevice[] = {
    0, 0, 0, 6, 1, 2, 3, 4, 5, 6,  // uuid
    0, 0, 0, 1,                    // transport Usb
    3,                             // capabilities
    1, 0, 0, 0, 3, 0, 1, 0, 2, 0, 3,  // firmware 1.2.3
    0, 0, 0, 2,                    // events transport Bluetooth
    1,                             // events connected
    0,                             // no product id
    0, 0, 0, 1, 'A'};              // name
constexpr uint8_t kVendorData[] = {0, 0, 0, 1, 0x7F};
constexpr uint8_t kZeroVector3[12] = {};
constexpr uint8_t kZeroVector2[8] = {};

uint64_t client_handle() {
  static const uint64_t client = [] {
    CallStatus status{};
    const uint64_t h = vorc_fn_constructor_client_new(&status);
    FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && h != 0);
    return h;
  }();
  CallStatus status{};
  const uint64_t h = vorc_fn_clone_client(client, &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && h == client);
  return h;
}

void VORC_CALL note_poll(uint64_t data, int8_t poll) {
  *reinterpret_cast<int8_t*>(static_cast<uintptr_t>(data)) = poll;
}

struct Case;
using Run = void (*)(const Case&, Bytes, uint8_t how);

struct Case {
  const char* object;
  const char* method;
  const char* arg;
  const TypeRef* type;
  Run run;
  // Client methods: the call with `arg` and the other buffer arguments in
  // place, and its result family. Null for TrackingHistory.push.
  uint64_t (*call)(uint64_t client, ByteBuffer arg, const ByteBuffer* others);
  const FutureOps* future;
  // The contents of the other buffer arguments, in the order `call` takes.
  std::vector<Bytes> others = {};
};

// A Client method: a call whose argument does not decode is Ready at its
// first poll and completes with code 2 and `failure`, without running
// anything; a decoded call is freed unpolled. The other buffer arguments
// are made the same way as `arg`: sound, or broken alike, so that the
// first one decoded fails with the same check text and the rest are left
// alone.
void run_client(const Case& c, ByteBuffer arg, uint8_t how,
                const std::string& failure) {
  std::vector<std::unique_ptr<CallerBuffer>> made;
  std::vector<ByteBuffer> others;
  for (Bytes bytes : c.others) {
    made.push_back(std::make_unique<CallerBuffer>(bytes, how));
    others.push_back(made.back()->get());
  }
  const uint64_t future = c.call(client_handle(), arg, others.data());
  FUZZ_CHECK(future != 0);
  if (!failure.empty()) {
    int8_t polled = -1;
    c.future->poll(future, note_poll,
                   static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&polled)));
    FUZZ_CHECK(polled == VORC_FUTURE_READY);
    CallStatus status{};
    c.future->complete(future, &status);
    check_status(status, failure);
  }
  c.future->free(future);
}

// TrackingHistory.push into a new history of one event; what was pushed
// comes back from latest and get_closest byte for byte.
void run_history(ByteBuffer arg, const std::string& failure, Bytes bytes) {
  CallStatus status{};
  const uint64_t history = vorc_fn_constructor_trackinghistory_new(1, &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && history != 0);
  auto clone = [&] {
    const uint64_t h = vorc_fn_clone_trackinghistory(history, &status);
    FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && h == history);
    return h;
  };
  vorc_fn_method_trackinghistory_push(clone(), arg, &status);
  check_status(status, failure);

  std::vector<uint8_t> stored{failure.empty() ? uint8_t{1} : uint8_t{0}};
  if (failure.empty()) stored.insert(stored.end(), bytes.begin(), bytes.end());
  ByteBuffer latest = vorc_fn_method_trackinghistory_latest(clone(), &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && same(latest, stored));
  free_buffer(latest);
  if (failure.empty()) {
    const uint32_t timestamp = static_cast<uint32_t>(bytes[0]) << 24 |
                               static_cast<uint32_t>(bytes[1]) << 16 |
                               static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
    ByteBuffer closest =
        vorc_fn_method_trackinghistory_get_closest(clone(), timestamp, &status);
    FUZZ_CHECK(status.code == VORC_CALL_SUCCESS && same(closest, stored));
    free_buffer(closest);
  }
  vorc_fn_free_trackinghistory(history, &status);
  FUZZ_CHECK(status.code == VORC_CALL_SUCCESS);
}

template <typename T>
void run(const Case& c, Bytes bytes, uint8_t how) {
  const Expected expected = Walker(bytes).run(*c.type);

  // Decoded as the exports decode it.
  CallerBuffer direct(bytes, how);
  const std::string failure =
      !direct.check_failure().empty() ? direct.check_failure()
      : expected.reason.empty()
          ? std::string()
          : "Failed to convert arg '" + std::string(c.arg) + "':\n" + expected.reason;
  std::optional<T> value;
  std::string got;
  {
    vorc::ArgBuffer arg(direct.get());
    try {
      value = arg.lift<T>(c.arg);
    } catch (const vorc::InternalFailure& e) {
      got = e.what();
    }
  }
  if (got != failure)
    std::fprintf(stderr, "%s.%s(%s): got \"%s\", want \"%s\"\n", c.object,
                 c.method, c.arg, got.c_str(), failure.c_str());
  FUZZ_CHECK(got == failure);
  FUZZ_CHECK(value.has_value() == failure.empty());
  if (value) {
    std::vector<uint64_t> leaves;
    flatten(*value, leaves);
    FUZZ_CHECK(leaves == expected.leaves);
    check_lowers_to(*value, bytes);
    check_conversion(*value);
  }

  // And through the export.
  CallerBuffer passed(bytes, how);
  if (c.call != nullptr)
    run_client(c, passed.get(), how, failure);
  else
    run_history(passed.get(), failure, bytes);
}

namespace t = table::types;
using records::Device;

const Case kCases[] = {
    {"Client", "get_shot_delay", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_get_shot_delay(c, a);
     },
     &kU16Call},
    {"Client", "set_shot_delay", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_set_shot_delay(c, a, 60);
     },
     &kVoidCall},
    {"Client", "reset_shot_delay", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_reset_shot_delay(c, a);
     },
     &kU16Call},
    {"Client", "save_shot_delay", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_save_shot_delay(c, a);
     },
     &kVoidCall},
    {"Client", "read_register", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_read_register(c, a, 0, 1, 2);
     },
     &kU8Call},
    {"Client", "write_register", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_write_register(c, a, 0, 1, 2, 3);
     },
     &kVoidCall},
    {"Client", "write_vendor", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer* o) {
       return vorc_fn_method_client_write_vendor(c, a, 9, o[0]);
     },
     &kVoidCall, {kVendorData}},
    {"Client", "write_vendor", "data", &t::kBytes, run<std::vector<uint8_t>>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer* o) {
       return vorc_fn_method_client_write_vendor(c, o[0], 9, a);
     },
     &kVoidCall, {kSoundDevice}},
    {"Client", "flash_settings", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_flash_settings(c, a);
     },
     &kVoidCall},
    {"Client", "reset_zero", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_reset_zero(c, a);
     },
     &kVoidCall},
    {"Client", "zero", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer* o) {
       return vorc_fn_method_client_zero(c, a, o[0], o[1]);
     },
     &kVoidCall, {kZeroVector3, kZeroVector2}},
    {"Client", "zero", "translation", &t::kVector3f32,
     run<vorc::funny::Vector3f32>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer* o) {
       return vorc_fn_method_client_zero(c, o[0], a, o[1]);
     },
     &kVoidCall, {kSoundDevice, kZeroVector2}},
    {"Client", "zero", "target", &t::kVector2f32, run<vorc::funny::Vector2f32>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer* o) {
       return vorc_fn_method_client_zero(c, o[0], o[1], a);
     },
     &kVoidCall, {kSoundDevice, kZeroVector3}},
    {"Client", "update_accessory_info_map", "entries",
     &t::kListAccessoryInfoMapEntry,
     run<std::vector<records::AccessoryInfoMapEntry>>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_update_accessory_info_map(c, a);
     },
     &kVoidCall},
    {"Client", "subscribe_shot_delay", "device", &t::kDevice, run<Device>,
     [](uint64_t c, ByteBuffer a, const ByteBuffer*) {
       return vorc_fn_method_client_subscribe_shot_delay(c, a);
     },
     &kU64Call},
    {"TrackingHistory", "push", "event", &t::kTrackingEvent,
     run<records::TrackingEvent>, nullptr, nullptr},
};
static_assert(std::size(kCases) == 16, "the selector's low four bits pick a case");

// Every argument the table declares that is passed in a buffer (anything
// but a number) has its case, and every case is such an argument.
void check_cases_cover_the_table() {
  size_t arguments = 0;
  for (const table::Item& item : table::kItems) {
    if (item.kind != table::ItemKind::kMethod &&
        item.kind != table::ItemKind::kConstructor)
      continue;
    for (const table::Member& m : item.member_list()) {
      const TypeRef& type = *m.type;
      if (type.kind == TypeKind::kPrimitive && type.name != "string" &&
          type.name != "bytes")
        continue;
      ++arguments;
      const bool covered = std::any_of(
          std::begin(kCases), std::end(kCases), [&](const Case& c) {
            return item.object == c.object && item.name == c.method &&
                   m.name == c.arg && m.type == c.type;
          });
      if (!covered)
        std::fprintf(stderr, "no case for %.*s.%.*s(%.*s)\n",
                     static_cast<int>(item.object.size()), item.object.data(),
                     static_cast<int>(item.name.size()), item.name.data(),
                     static_cast<int>(m.name.size()), m.name.data());
      FUZZ_CHECK(covered);
    }
  }
  FUZZ_CHECK(arguments == std::size(kCases));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool covered = (check_cases_cover_the_table(), true);
  (void)covered;
  if (size == 0) return 0;
  const Case& c = kCases[data[0] & 0x0F];
  // High four bits: 0 to 11 a sound buffer (four ways), 12 to 15 broken.
  const uint8_t high = data[0] >> 4;
  const uint8_t how = high < 12 ? high % 4 : high - 8;
  c.run(c, Bytes(data + 1, size - 1), how);
  return 0;
}
