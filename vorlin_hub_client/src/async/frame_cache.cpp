#include "vorlin_hub_client/src/async/frame_cache.h"

#include <cstdint>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORC_FRAME_CACHE 0
#endif
#endif
#if defined(VORC_FRAME_CACHE)
#elif defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
#define VORC_FRAME_CACHE 0
#else
#define VORC_FRAME_CACHE 1
#endif

namespace vorlin_hub_client {

#if VORC_FRAME_CACHE
namespace {

constexpr std::size_t kGranule = 64;
constexpr std::size_t kClasses = 16;  // frames up to 1 KiB
constexpr uint8_t kPerClass = 8;

struct FreeFrame {
  FreeFrame* next;
};

// Plain data, zero at thread start: no initialisation check on use. Kept
// small, since the loader finds it room in the static TLS block.
struct Cache {
  FreeFrame* head[kClasses];
  uint8_t count[kClasses];
  bool releaser_set;  // this thread's Releaser exists
  bool gone;          // released: frames go straight to the allocator
};
// initial-exec: a direct access instead of a call per use.
__attribute__((tls_model("initial-exec"))) thread_local Cache cache;

// Releases the thread's cache when the thread ends.
struct Releaser {
  ~Releaser() {
    cache.gone = true;
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeFrame* f = cache.head[c]) {
        cache.head[c] = f->next;
        ::operator delete(f);
      }
    }
  }
};
thread_local Releaser releaser;

// The class of a size, kClasses if none.
std::size_t class_of(std::size_t size) {
  std::size_t c = (size + kGranule - 1) / kGranule;
  return c == 0 || c > kClasses ? kClasses : c - 1;
}

}  // namespace

void* allocate_frame(std::size_t size) {
  const std::size_t c = class_of(size);
  if (c == kClasses) return ::operator new(size);
  if (FreeFrame* f = cache.head[c]) {
    cache.head[c] = f->next;
    --cache.count[c];
    return f;
  }
  return ::operator new((c + 1) * kGranule);
}

void free_frame(void* frame, std::size_t size) noexcept {
  const std::size_t c = class_of(size);
  if (c == kClasses || cache.gone || cache.count[c] == kPerClass) {
    ::operator delete(frame);
    return;
  }
  if (!cache.releaser_set) {
    cache.releaser_set = true;
    // The first use constructs it and registers its destructor.
    Releaser* r = &releaser;
    asm volatile("" : : "r"(r));
  }
  auto* f = static_cast<FreeFrame*>(frame);
  f->next = cache.head[c];
  cache.head[c] = f;
  ++cache.count[c];
}

#else

void* allocate_frame(std::size_t size) { return ::operator new(size); }
void free_frame(void* frame, std::size_t) noexcept { ::operator delete(frame); }

#endif

}  // namespace vorlin_hub_client
