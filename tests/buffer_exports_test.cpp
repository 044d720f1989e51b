// The buffer and contract exports, called as a binding calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/status_helpers.h"
#include "vorc/vorc.h"

namespace {

// fresh starts each case from a reset CallStatus, and take_message hands the status's error text
// to the test through the shared helper.
CallStatus fresh() { return vorc::testing::fresh_status(); }
std::string take_message(CallStatus& s) { return vorc::testing::take_text(s); }

// True only for the all-zero record that failing exports return; the empty placeholder has a
// non-null data pointer, so it does not count.
bool is_zero(const ByteBuffer& b) {
  return b.capacity == 0 && b.len == 0 && b.data == nullptr;
}

TEST(BufferExports, ContractVersionOfBothNamespaces) {
  EXPECT_EQ(ffi_vorc_contract_version(), 30u);
  EXPECT_EQ(ffi_vorlin_hub_common_contract_version(), 30u);
}

// alloc sets len to the requested size, not only capacity, and zero-fills it; a zero-size alloc
// still gives a non-null pointer, which tells the placeholder apart from the zero record.
TEST(BufferExports, AllocZeroFillsAndEmptyIsPlaceholder) {
  CallStatus s = fresh();
  ByteBuffer five = ffi_vorc_buffer_alloc(5, &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(five.capacity, 5u);
  EXPECT_EQ(five.len, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five.data[i], 0);
  // One allocator: a buffer of one namespace goes back through the other.
  ffi_vorlin_hub_common_buffer_free(five, &s);
  EXPECT_EQ(s.code, 0);

  ByteBuffer empty = ffi_vorlin_hub_common_buffer_alloc(0, &s);
  EXPECT_EQ(empty.capacity, 0u);
  EXPECT_EQ(empty.len, 0u);
  EXPECT_NE(empty.data, nullptr);
  ffi_vorc_buffer_free(empty, &s);
  EXPECT_EQ(s.code, 0);
  // A successful free leaves the status with no error buffer, so nothing needs releasing after
  // success.
  EXPECT_TRUE(is_zero(s.error_buffer));
}

TEST(BufferExports, AllocCapacityLimits) {
  CallStatus s = fresh();
  // 2^63 is refused before any allocation is attempted, with code 2 and the zero record, while
  // 2^63 - 1 just below it gets past that check.
  ByteBuffer b = ffi_vorc_buffer_alloc(uint64_t{1} << 63, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_TRUE(is_zero(b));
  EXPECT_EQ(take_message(s), "capacity overflow");

  // 2^63 - 1 is attempted; no machine has that much, so it fails as an
  // allocation, not as an overflow.
  s = fresh();
  b = ffi_vorc_buffer_alloc((uint64_t{1} << 63) - 1, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_TRUE(is_zero(b));
  EXPECT_EQ(take_message(s),
            "memory allocation of 9223372036854775807 bytes failed");
}

TEST(BufferExports, FromBytes) {
  const uint8_t bytes[] = {7, 8, 9};
  struct Case {
    BorrowedBytes in;
    int8_t code;
    const char* message_prefix;
    uint64_t len;
  } cases[] = {
      {{3, bytes}, 0, "", 3},
      {{0, bytes}, 0, "", 0},
      {{0, nullptr}, 0, "", 0},
      {{-1, nullptr}, 2, "null BorrowedBytes had non-zero length", 0},
      {{5, nullptr}, 2, "null BorrowedBytes had non-zero length", 0},
      {{-1, bytes}, 2, "bytes length negative or overflowed", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.len));
    CallStatus s = fresh();
    ByteBuffer b = ffi_vorc_buffer_from_bytes(c.in, &s);
    ASSERT_EQ(s.code, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(is_zero(b));
      // rfind at position 0 checks that the message begins with the prefix, since more text may
      // follow it.
      EXPECT_EQ(take_message(s).rfind(c.message_prefix, 0), 0u);
      continue;
    }
    EXPECT_EQ(b.len, c.len);
    EXPECT_EQ(b.capacity, c.len);
    // Even an empty copy has a non-null data pointer.
    EXPECT_NE(b.data, nullptr);
    if (c.len) {
      EXPECT_EQ(std::memcmp(b.data, bytes, c.len), 0);
    }
    ffi_vorc_buffer_free(b, &s);
    EXPECT_EQ(s.code, 0);
  }
}

TEST(BufferExports, RecordCheckOnFreeAndReserve) {
  uint8_t byte = 0;
  struct Case {
    ByteBuffer buf;
    const char* message;
  } cases[] = {
      {{1, 1, nullptr}, "null ByteBuffer had non-zero capacity"},
      {{1, 0, nullptr}, "null ByteBuffer had non-zero capacity"},
      {{0, 1, nullptr}, "null ByteBuffer had non-zero length"},
      {{2, 3, &byte}, "ByteBuffer length exceeds capacity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    CallStatus s = fresh();
    ffi_vorc_buffer_free(c.buf, &s);
    ASSERT_EQ(s.code, 2);
    EXPECT_EQ(take_message(s), c.message);
    s = fresh();
    ByteBuffer r = ffi_vorlin_hub_common_buffer_reserve(c.buf, 4, &s);
    ASSERT_EQ(s.code, 2);
    EXPECT_TRUE(is_zero(r));
    EXPECT_EQ(take_message(s), c.message);
  }
  CallStatus s = fresh();
  // The all-zero record frees without error.
  ffi_vorc_buffer_free(ByteBuffer{0, 0, nullptr}, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(BufferExports, ReserveKeepsOrGrows) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  CallStatus s = fresh();
  ByteBuffer b = ffi_vorc_buffer_from_bytes(BorrowedBytes{3, abc}, &s);
  // reserve takes over the record it is given, so only the last result of each chain (again,
  // from_empty) is freed. Asking for 0 more returns the same record.
  ByteBuffer same = ffi_vorc_buffer_reserve(b, 0, &s);
  EXPECT_EQ(same.data, b.data);
  EXPECT_EQ(same.capacity, 3u);

  ByteBuffer grown = ffi_vorc_buffer_reserve(same, 10, &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_EQ(grown.len, 3u);
  // Growing by 10 from len 3 needs at least 13, and the three bytes are kept.
  EXPECT_GE(grown.capacity, 13u);
  EXPECT_EQ(std::memcmp(grown.data, abc, 3), 0);

  // Exactly the room that is left: the very same record.
  uint64_t room = grown.capacity - grown.len;
  ByteBuffer again = ffi_vorc_buffer_reserve(grown, room, &s);
  EXPECT_EQ(again.data, grown.data);
  EXPECT_EQ(again.capacity, grown.capacity);

  // From the empty placeholder.
  ByteBuffer empty = ffi_vorc_buffer_alloc(0, &s);
  ByteBuffer from_empty = ffi_vorc_buffer_reserve(empty, 4, &s);
  ASSERT_EQ(s.code, 0);
  EXPECT_GE(from_empty.capacity, 4u);
  EXPECT_EQ(from_empty.len, 0u);
  ffi_vorc_buffer_free(from_empty, &s);
  ffi_vorc_buffer_free(again, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(BufferExports, ReserveOverflowConsumesTheBuffer) {
  CallStatus s = fresh();
  ByteBuffer b = ffi_vorc_buffer_alloc(8, &s);
  // The buffer is released by the failed call (LeakSanitizer would see it
  // otherwise).
  ByteBuffer r = ffi_vorc_buffer_reserve(b, uint64_t{1} << 63, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_TRUE(is_zero(r));
  EXPECT_EQ(take_message(s), "capacity overflow");
}

TEST(BufferExports, NullStatusIsTolerated) {
  // With no status, a failing alloc still returns the zero record, and a bad or good free goes
  // ahead without reporting.
  ByteBuffer b = ffi_vorc_buffer_alloc(uint64_t{1} << 63, nullptr);
  EXPECT_TRUE(is_zero(b));
  ffi_vorc_buffer_free(ByteBuffer{1, 1, nullptr}, nullptr);
  ffi_vorc_buffer_free(ffi_vorc_buffer_alloc(3, nullptr), nullptr);
}

}  // namespace
