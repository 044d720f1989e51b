// Memory for coroutine frames, recycled per thread.
//
// An operation's frames are made and destroyed on and off, one chain per
// call and per stream item; a thread keeps a few freed frames of each size
// class and hands them out again, so a steady stream of calls allocates
// nothing. A frame freed by another thread than the one that made it goes
// to the freeing thread's cache. Each thread's cache is bounded (8 frames
// of each 64-byte class up to 1 KiB) and is released when the thread ends. Sizes above the largest class, builds under AddressSanitizer (whose
// checks need every frame to come from the allocator) and Windows builds
// (no thread_local destructors in a DLL) use operator new directly.
//
// Thread-safety: any thread; each touches only its own cache.
#ifndef VORLIN_HUB_CLIENT_ASYNC_FRAME_CACHE_H_
#define VORLIN_HUB_CLIENT_ASYNC_FRAME_CACHE_H_

#include <cstddef>

namespace vorlin_hub_client {

// Like operator new(size): throws std::bad_alloc.
void* allocate_frame(std::size_t size);
// `size` is the size given to allocate_frame.
void free_frame(void* frame, std::size_t size) noexcept;

// An allocator on the frame cache, for objects made and dropped as often
// as frames (the state of each call).
template <typename T>
struct FrameAllocator {
  using value_type = T;
  FrameAllocator() = default;
  template <typename U>
  FrameAllocator(const FrameAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(allocate_frame(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_frame(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const FrameAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_FRAME_CACHE_H_
