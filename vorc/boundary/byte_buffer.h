// Buffers that cross the C interface.
//
// Every block a ByteBuffer owns comes from malloc and goes back through
// free, whichever namespace's functions made or release it. An empty
// buffer the library returns carries the placeholder address 1, which is
// never read, written or freed. Functions that can fail throw
// InternalFailure with the texts callers see.
//
// Thread-safety: all functions are safe to call concurrently on distinct
// records.
#ifndef VORC_BOUNDARY_BYTE_BUFFER_H_
#define VORC_BOUNDARY_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>

#include "include/vorc/vorc.h"

namespace vorc {

// Largest capacity a buffer may have: 2^63 - 1.
inline constexpr uint64_t kMaxBufferCapacity = UINT64_MAX >> 1;

// capacity 0, len 0, data = placeholder address 1.
ByteBuffer empty_buffer() noexcept;

// capacity 0, len 0, data null: the result of a failed call.
inline constexpr ByteBuffer kNullBuffer{0, 0, nullptr};

// Throws InternalFailure when `buf` breaks the record invariants.
void check_buffer(const ByteBuffer& buf);

// Allocates `size` uninitialised bytes (capacity = len = size).
ByteBuffer allocate_buffer(uint64_t size);

// A zero-filled buffer of `size` bytes; capacity overflow is checked.
ByteBuffer alloc_zeroed(uint64_t size);

// A buffer holding a copy of `len` bytes at `data`.
ByteBuffer copy_bytes(const void* data, size_t len);

// Releases the block of a buffer that passed check_buffer.
void release_checked(const ByteBuffer& buf) noexcept;

// Checks, then releases.
void release_buffer(const ByteBuffer& buf);

// The growth step of buffer_reserve; consumes `buf`.
ByteBuffer reserve_buffer(ByteBuffer buf, uint64_t additional);

// The exported buffer_from_bytes rules.
ByteBuffer buffer_from_borrowed(BorrowedBytes bytes);

}  // namespace vorc

#endif  // VORC_BOUNDARY_BYTE_BUFFER_H_
