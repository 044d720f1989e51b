/*
 * Makes, grows, copies and frees the malloc-backed ByteBuffer records that cross the C interface.
 * Each operation that takes a caller's record first runs check_buffer, so a null record with
 * non-zero fields, or a length above capacity, fails before any block is touched. A zero-byte
 * result is the placeholder buffer (capacity 0, data address 1), which release_checked skips
 * because it frees only when capacity is non-zero. Size limits and allocation failures throw
 * InternalFailure.
 */
#include "vorc/boundary/byte_buffer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "vorc/boundary/failure.h"

namespace vorc {
namespace {

// Address 1 gives a successful empty result a non-null data pointer, so it differs from
// kNullBuffer; with capacity 0 it is never passed to free or realloc.
uint8_t* placeholder() noexcept {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(1));
}

[[noreturn]] void allocation_failed(uint64_t size) {
  throw InternalFailure("memory allocation of " + std::to_string(size) +
                        " bytes failed");
}

}  // namespace

ByteBuffer empty_buffer() noexcept { return ByteBuffer{0, 0, placeholder()}; }

void check_buffer(const ByteBuffer& buf) {
  if (buf.data == nullptr) {
    if (buf.capacity != 0)
      throw InternalFailure("null ByteBuffer had non-zero capacity");
    if (buf.len != 0)
      throw InternalFailure("null ByteBuffer had non-zero length");
    return;
  }
  if (buf.len > buf.capacity)
    throw InternalFailure("ByteBuffer length exceeds capacity");
}

// Sizes above kMaxBufferCapacity fail before allocating. The SIZE_MAX test catches sizes that
// size_t cannot hold and reports them as allocation failures.
ByteBuffer allocate_buffer(uint64_t size) {
  if (size > kMaxBufferCapacity) throw InternalFailure("capacity overflow");
  if (size == 0) return empty_buffer();
  void* block = size <= SIZE_MAX ? std::malloc(size) : nullptr;
  if (block == nullptr) allocation_failed(size);
  return ByteBuffer{size, size, static_cast<uint8_t*>(block)};
}

ByteBuffer alloc_zeroed(uint64_t size) {
  if (size > kMaxBufferCapacity) throw InternalFailure("capacity overflow");
  if (size == 0) return empty_buffer();
  void* block = size <= SIZE_MAX ? std::calloc(size, 1) : nullptr;
  if (block == nullptr) allocation_failed(size);
  return ByteBuffer{size, size, static_cast<uint8_t*>(block)};
}

ByteBuffer copy_bytes(const void* data, size_t len) {
  ByteBuffer out = allocate_buffer(len);
  if (len != 0) std::memcpy(out.data, data, len);
  return out;
}

// Frees only when capacity is non-zero, so neither the placeholder nor null data ever reaches
// free.
void release_checked(const ByteBuffer& buf) noexcept {
  if (buf.capacity != 0) std::free(buf.data);
}

void release_buffer(const ByteBuffer& buf) {
  check_buffer(buf);
  release_checked(buf);
}

ByteBuffer reserve_buffer(ByteBuffer buf, uint64_t additional) {
  check_buffer(buf);
  // check_buffer has already ensured len <= capacity, so this subtraction cannot wrap. Example:
  // capacity 10, len 4, additional 6 leaves the buffer unchanged.
  if (additional <= buf.capacity - buf.len) return buf;
  if (buf.len > kMaxBufferCapacity ||
      additional > kMaxBufferCapacity - buf.len) {
    release_checked(buf);
    throw InternalFailure("capacity overflow");
  }
  // Growth takes the larger of the exact need and double the capacity. Example: capacity 8, len 8,
  // additional 3 gives needed 11 and doubled 16, so 16. With additional 20, needed is 28, so 28.
  uint64_t needed = buf.len + additional;
  uint64_t doubled = buf.capacity > kMaxBufferCapacity / 2
                         ? kMaxBufferCapacity
                         : buf.capacity * 2;
  uint64_t capacity = needed > doubled ? needed : doubled;
  // The old block stays valid when realloc fails; it is still consumed.
  void* block = nullptr;
  if (capacity <= SIZE_MAX) {
    // A zero capacity means the data is the placeholder or null, neither of which may go to
    // realloc, so a fresh block is taken instead.
    block = buf.capacity == 0 ? std::malloc(capacity)
                              : std::realloc(buf.data, capacity);
  }
  if (block == nullptr) {
    release_checked(buf);
    allocation_failed(capacity);
  }
  // The length is kept; the bytes from len up to the new capacity are uninitialised.
  return ByteBuffer{capacity, buf.len, static_cast<uint8_t*>(block)};
}

// Null data with length 0 yields the placeholder empty buffer, not kNullBuffer. A negative length
// is rejected before the cast to size_t.
ByteBuffer buffer_from_borrowed(BorrowedBytes bytes) {
  if (bytes.data == nullptr) {
    if (bytes.len != 0)
      throw InternalFailure("null BorrowedBytes had non-zero length");
    return empty_buffer();
  }
  if (bytes.len < 0)
    throw InternalFailure(
        "bytes length negative or overflowed: out of range integral type "
        "conversion attempted");
  return copy_bytes(bytes.data, static_cast<size_t>(bytes.len));
}

}  // namespace vorc
