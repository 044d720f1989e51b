#include "vorlin_hub_client/src/async/frame_cache.h"

#include <cstdint>
#include <new>
#include <utility>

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

struct Cache {
  FreeFrame* head[kClasses] = {};
  uint8_t count[kClasses] = {};
};

// The thread's cache, made at its first free. Only a pointer and a flag
// in the static TLS block, which the loader has little room for in a
// library loaded at run time. initial-exec: a direct access per use.
__attribute__((tls_model("initial-exec"))) thread_local Cache* cache = nullptr;
// Set once the thread's cache is released: frames freed after that (at
// thread or process exit) go straight back to the allocator.
__attribute__((tls_model("initial-exec"))) thread_local bool gone = false;

// Releases the thread's cache when the thread ends.
struct Releaser {
  ~Releaser() {
    gone = true;
    Cache* c = std::exchange(cache, nullptr);
    if (c == nullptr) return;
    for (std::size_t k = 0; k < kClasses; ++k) {
      while (FreeFrame* f = c->head[k]) {
        c->head[k] = f->next;
        ::operator delete(f);
      }
    }
    delete c;
  }
};
thread_local Releaser releaser;

// The class of a size, kClasses if none.
std::size_t class_of(std::size_t size) {
  std::size_t c = (size + kGranule - 1) / kGranule;
  return c == 0 || c > kClasses ? kClasses : c - 1;
}

Cache* make_cache() noexcept {
  auto* c = new (std::nothrow) Cache();
  if (c == nullptr) return nullptr;
  // The first use constructs the Releaser and registers its destructor.
  Releaser* r = &releaser;
  asm volatile("" : : "r"(r));
  cache = c;
  return c;
}

}  // namespace

void* allocate_frame(std::size_t size) {
  const std::size_t k = class_of(size);
  if (k == kClasses) return ::operator new(size);
  if (Cache* c = cache) {
    if (FreeFrame* f = c->head[k]) {
      c->head[k] = f->next;
      --c->count[k];
      return f;
    }
  }
  return ::operator new((k + 1) * kGranule);
}

void free_frame(void* frame, std::size_t size) noexcept {
  const std::size_t k = class_of(size);
  Cache* c = cache;
  if (k == kClasses || gone || (c == nullptr && (c = make_cache()) == nullptr) ||
      c->count[k] == kPerClass) {
    ::operator delete(frame);
    return;
  }
  auto* f = static_cast<FreeFrame*>(frame);
  f->next = c->head[k];
  c->head[k] = f;
  ++c->count[k];
}

#else

void* allocate_frame(std::size_t size) { return ::operator new(size); }
void free_frame(void* frame, std::size_t) noexcept { ::operator delete(frame); }

#endif

}  // namespace vorlin_hub_client
