// TrackingHistory through the exported C interface, as a binding calls it:
// records are built and read as raw bytes, handles are counted by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bounded_threads.h"
#include "vorc/vorc.h"

// The huge-capacity test makes the allocator fail on purpose; under the
// sanitizers that must be a null result, not a fatal report. Options from
// the environment still take precedence.
extern "C" __attribute__((visibility("default"))) const char*
__asan_default_options() {
  return "allocator_may_return_null=1";
}
extern "C" __attribute__((visibility("default"))) const char*
__tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kRecordSize = 68;  // TrackingEvent record
const Bytes kAbsent = {0x00};

CallStatus fresh() { return CallStatus{0, ByteBuffer{0, 0, nullptr}}; }

Bytes take_bytes(ByteBuffer b) {
  Bytes out(b.data, b.data + b.len);
  CallStatus s = fresh();
  ffi_vorc_buffer_free(b, &s);
  EXPECT_EQ(s.code, 0);
  return out;
}

// The text of a code-2 status; releases its buffer.
std::string take_message(CallStatus& s) {
  Bytes bytes = take_bytes(s.error_buffer);
  s = fresh();
  return std::string(bytes.begin(), bytes.end());
}

ByteBuffer to_buffer(const Bytes& bytes) {
  CallStatus s = fresh();
  ByteBuffer b = ffi_vorc_buffer_from_bytes(
      BorrowedBytes{static_cast<int32_t>(bytes.size()), bytes.data()}, &s);
  EXPECT_EQ(s.code, 0);
  return b;
}

// A TrackingEvent record: timestamp, aimpoint x y, rotation m11..m33,
// translation x y z, distance, screen_id. Every float field gets its own
// value derived from `timestamp`, so a swapped, transposed or torn field
// changes the bytes.
Bytes record(uint32_t timestamp) {
  Bytes out;
  auto u32 = [&out](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<uint8_t>(v >> shift));
  };
  auto f32 = [&](float v) { u32(std::bit_cast<uint32_t>(v)); };
  float base = static_cast<float>(timestamp % 100000) * 0.5f;
  u32(timestamp);
  f32(base + 0.125f);  // aimpoint
  f32(base + 0.25f);
  for (int row = 1; row <= 3; ++row)  // rotation
    for (int col = 1; col <= 3; ++col) f32(base + 10.0f * row + col);
  f32(base - 1.0f);  // translation
  f32(base - 2.0f);
  f32(base - 3.0f);
  f32(base + 1000.0f);           // distance
  u32(timestamp ^ 0xA5A5A5A5u);  // screen_id
  EXPECT_EQ(out.size(), kRecordSize);
  return out;
}

Bytes present(const Bytes& rec) {
  Bytes out(1 + rec.size());
  out[0] = 0x01;
  std::copy(rec.begin(), rec.end(), out.begin() + 1);
  return out;
}

// Owns one reference to a history and calls each method with a clone of
// it, so the reference survives the call.
class History {
 public:
  explicit History(uint32_t capacity) {
    CallStatus s = fresh();
    handle_ = vorc_fn_constructor_trackinghistory_new(capacity, &s);
    EXPECT_EQ(s.code, 0);
    EXPECT_NE(handle_, 0u);
  }
  ~History() {
    CallStatus s = fresh();
    vorc_fn_free_trackinghistory(handle_, &s);
    EXPECT_EQ(s.code, 0);
  }
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  uint64_t clone() const {
    CallStatus s = fresh();
    uint64_t h = vorc_fn_clone_trackinghistory(handle_, &s);
    EXPECT_EQ(s.code, 0);
    return h;
  }

  CallStatus push(const Bytes& bytes) const {
    CallStatus s = fresh();
    vorc_fn_method_trackinghistory_push(clone(), to_buffer(bytes), &s);
    return s;
  }
  // Result bytes of a call expected to succeed.
  Bytes latest() const {
    CallStatus s = fresh();
    Bytes out = take_bytes(vorc_fn_method_trackinghistory_latest(clone(), &s));
    EXPECT_EQ(s.code, 0) << (s.code ? take_message(s) : "");
    return out;
  }
  Bytes closest(uint32_t t) const {
    CallStatus s = fresh();
    Bytes out =
        take_bytes(vorc_fn_method_trackinghistory_get_closest(clone(), t, &s));
    EXPECT_EQ(s.code, 0) << (s.code ? take_message(s) : "");
    return out;
  }

 private:
  uint64_t handle_ = 0;
};

TEST(TrackingHistoryExports, RecordsComeBackByteForByte) {
  History history(8);
  EXPECT_EQ(history.latest(), kAbsent);
  EXPECT_EQ(history.closest(0), kAbsent);

  // Unusual float patterns survive too: a NaN payload and negative zero.
  Bytes odd = record(777);
  const uint8_t nan[] = {0x7F, 0xC1, 0x23, 0x45}, neg_zero[] = {0x80, 0, 0, 0};
  std::memcpy(&odd[4], nan, 4);               // aimpoint.x
  std::memcpy(&odd[4 + 8 + 4], neg_zero, 4);  // rotation m12
  for (const Bytes& rec : {record(100), record(200), odd, record(300)}) {
    CallStatus s = history.push(rec);
    ASSERT_EQ(s.code, 0) << take_message(s);
  }
  EXPECT_EQ(history.latest(), present(record(300)));
  EXPECT_EQ(history.closest(100), present(record(100)));
  EXPECT_EQ(history.closest(260), present(record(300)));
  EXPECT_EQ(history.closest(700), present(odd));
  EXPECT_EQ(history.closest(0), present(record(100)));
  EXPECT_EQ(history.closest(UINT32_MAX), present(odd));
}

TEST(TrackingHistoryExports, RingOrderThroughTheInterface) {
  History history(3);
  for (uint32_t t : {10u, 20u, 30u, 40u})
    ASSERT_EQ(history.push(record(t)).code, 0);
  EXPECT_EQ(history.latest(), present(record(40)));
  EXPECT_EQ(history.closest(12), present(record(20)));  // 10 was evicted
  EXPECT_EQ(history.closest(35), present(record(40)));  // slot 0 beats slot 2
}

TEST(TrackingHistoryExports, MethodCallConsumesTheReceiverReference) {
  CallStatus s = fresh();
  uint64_t h = vorc_fn_constructor_trackinghistory_new(4, &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(vorc_fn_clone_trackinghistory(h, &s), h);
  ASSERT_EQ(s.code, 0);

  // Two references; the call gives one up.
  EXPECT_EQ(take_bytes(vorc_fn_method_trackinghistory_latest(h, &s)), kAbsent);
  ASSERT_EQ(s.code, 0);

  vorc_fn_free_trackinghistory(h, &s);
  EXPECT_EQ(s.code, 0);
  // That was the last reference: the handle is gone.
  vorc_fn_free_trackinghistory(h, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_FALSE(take_message(s).empty());
  vorc_fn_method_trackinghistory_latest(h, &s);
  ASSERT_EQ(s.code, 2);
  take_message(s);
}

TEST(TrackingHistoryExports, FailedCallStillConsumesTheReceiverReference) {
  CallStatus s = fresh();
  uint64_t h = vorc_fn_constructor_trackinghistory_new(4, &s);
  ASSERT_EQ(s.code, 0);
  Bytes junk = record(5);
  junk.push_back(0);
  vorc_fn_method_trackinghistory_push(h, to_buffer(junk), &s);
  ASSERT_EQ(s.code, 2);
  take_message(s);
  vorc_fn_free_trackinghistory(h, &s);
  ASSERT_EQ(s.code, 2);  // the push took the only reference
  take_message(s);
}

TEST(TrackingHistoryExports, UndecodableEventIsRefusedAndNotStored) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string reason;
  };
  Bytes one_more = record(50), one_less = record(50);
  one_more.push_back(0xEE);
  one_less.pop_back();
  const Case cases[] = {
      {"one byte too many", one_more,
       "junk data left in buffer after lifting (count: 1)"},
      // screen_id, the last field, finds 3 of its 4 bytes.
      {"one byte short", one_less,
       "not enough bytes remaining in buffer (3 < 4)"},
      {"empty", {}, "not enough bytes remaining in buffer (0 < 4)"},
  };
  History history(4);
  for (const Case& c : cases) {
    CallStatus s = history.push(c.bytes);
    ASSERT_EQ(s.code, 2) << c.name;
    EXPECT_EQ(take_message(s), "Failed to convert arg 'event':\n" + c.reason)
        << c.name;
  }
  EXPECT_EQ(history.latest(), kAbsent);
  // A refused argument does not break the history.
  ASSERT_EQ(history.push(record(60)).code, 0);
  EXPECT_EQ(history.latest(), present(record(60)));
}

TEST(TrackingHistoryExports, PushIntoCapacityZeroBreaksTheHistory) {
  History history(0);
  EXPECT_EQ(history.latest(), kAbsent);
  EXPECT_EQ(history.closest(123), kAbsent);

  CallStatus s = history.push(record(1));
  ASSERT_EQ(s.code, 2);
  EXPECT_FALSE(take_message(s).empty());

  // From now on every operation fails instead of answering absent.
  s = history.push(record(2));
  EXPECT_EQ(s.code, 2);
  if (s.code) take_message(s);
  ByteBuffer b = vorc_fn_method_trackinghistory_latest(history.clone(), &s);
  EXPECT_EQ(b.len, 0u);
  ASSERT_EQ(s.code, 2);
  take_message(s);
  vorc_fn_method_trackinghistory_get_closest(history.clone(), 1, &s);
  ASSERT_EQ(s.code, 2);
  take_message(s);
  // Freeing it still works (the fixture checks the status).
}

// About 290 GB of slots: refused by most kernels, reserved without being
// touched by one that overcommits freely. Either way the caller gets a
// clean answer: code 2 and handle 0, or a history that works.
TEST(TrackingHistoryExports, HugeCapacityFailsCleanlyOrCostsOnlyWhatItUses) {
  CallStatus s = fresh();
  uint64_t h = vorc_fn_constructor_trackinghistory_new(UINT32_MAX, &s);
  if (h == 0) {
    ASSERT_EQ(s.code, 2);
    EXPECT_FALSE(take_message(s).empty());
    return;
  }
  ASSERT_EQ(s.code, 0);
  vorc_fn_method_trackinghistory_push(vorc_fn_clone_trackinghistory(h, &s),
                                      to_buffer(record(5)), &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(take_bytes(vorc_fn_method_trackinghistory_latest(
                vorc_fn_clone_trackinghistory(h, &s), &s)),
            present(record(5)));
  vorc_fn_free_trackinghistory(h, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(TrackingHistoryExports, NullStatusIsTolerated) {
  uint64_t h = vorc_fn_constructor_trackinghistory_new(2, nullptr);
  ASSERT_NE(h, 0u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(vorc_fn_clone_trackinghistory(h, nullptr), h);
  vorc_fn_method_trackinghistory_push(h, to_buffer(record(9)), nullptr);
  // A failure with nowhere to report it: its message is dropped, not leaked.
  vorc_fn_method_trackinghistory_push(h, to_buffer({1, 2, 3}), nullptr);
  EXPECT_EQ(take_bytes(vorc_fn_method_trackinghistory_latest(h, nullptr)),
            present(record(9)));
  EXPECT_EQ(
      take_bytes(vorc_fn_method_trackinghistory_get_closest(h, 0, nullptr)),
      present(record(9)));
  // Each of the four calls gave up one of the four references.
  CallStatus s = fresh();
  vorc_fn_free_trackinghistory(h, &s);
  ASSERT_EQ(s.code, 2);
  take_message(s);
}

TEST(TrackingHistoryExports, UnknownHandlesAreReportedNotDereferenced) {
  CallStatus s = fresh();
  uint64_t freed = vorc_fn_constructor_trackinghistory_new(1, &s);
  vorc_fn_free_trackinghistory(freed, &s);
  uint64_t client = vorc_fn_constructor_client_new(&s);
  ASSERT_EQ(s.code, 0);

  struct Case {
    const char* name;
    uint64_t handle;
  };
  const Case cases[] = {
      {"zero", 0},
      {"made up", 0x7FFF'FFFF'00FF'FF42ull},
      {"freed", freed},
      {"another kind of object", client},
  };
  for (const Case& c : cases) {
    // The event buffer is released even though the call fails before
    // decoding it (the leak checker of the sanitizer build watches).
    vorc_fn_method_trackinghistory_push(c.handle, to_buffer(record(1)), &s);
    ASSERT_EQ(s.code, 2) << c.name;
    EXPECT_FALSE(take_message(s).empty()) << c.name;
    ByteBuffer b = vorc_fn_method_trackinghistory_latest(c.handle, &s);
    EXPECT_EQ(b.len, 0u);
    ASSERT_EQ(s.code, 2) << c.name;
    take_message(s);
    vorc_fn_method_trackinghistory_get_closest(c.handle, 7, &s);
    ASSERT_EQ(s.code, 2) << c.name;
    take_message(s);
  }
  vorc_fn_free_client(client, nullptr);
}

// Pushes and lookups from several threads on one history. Every record is
// a function of its timestamp, so a torn copy (half of one event, half of
// another) is caught by comparing a result with the record of its own
// timestamp.
TEST(TrackingHistoryExports, ConcurrentPushAndLookup) {
  constexpr int kThreads = 4;
  constexpr uint32_t kPushes = 3000;
  History history(64);
  std::atomic<int> failures{0};
  auto check = [&](const Bytes& got) {
    bool whole = got.size() == 1 + kRecordSize && got[0] == 1;
    if (whole) {
      uint32_t t = uint32_t{got[1]} << 24 | uint32_t{got[2]} << 16 |
                   uint32_t{got[3]} << 8 | got[4];
      whole = got == present(record(t));
    }
    if (!whole) ++failures;
  };
  vorc::testing::BoundedThreads threads("push and look up");
  for (int id = 0; id < kThreads; ++id) {
    threads.start([&, id] {
      for (uint32_t i = 0; i < kPushes; ++i) {
        uint32_t t = static_cast<uint32_t>(id) << 24 | i;
        if (history.push(record(t)).code != 0) ++failures;
        check(history.closest(t));
        if (i % 8 == 0) check(history.latest());
      }
    });
  }
  threads.join();
  EXPECT_EQ(failures.load(), 0);
  // Whoever pushed last, the newest push of some thread is the latest.
  Bytes last = history.latest();
  ASSERT_EQ(last.size(), 1 + kRecordSize);
  EXPECT_EQ((uint32_t{last[3]} << 8 | last[4]), kPushes - 1);
}

}  // namespace
