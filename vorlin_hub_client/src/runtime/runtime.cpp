#include "vorlin_hub_client/src/runtime/runtime.h"

#if !defined(_WIN32)
#include <pthread.h>
#include <unistd.h>
#endif

#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>

#include "vorlin_hub_client/src/async/thread_exit.h"

namespace vorlin_hub_client {
namespace {

constexpr int kWorkerThreads = 2;

std::mutex& injection_mutex() {
  static std::mutex m;
  return m;
}
std::string& injected_failure() {
  static std::string reason;
  return reason;
}

struct StartResult {
  Runtime* runtime = nullptr;
  std::string error;
  // In a child of fork(): the parent's start, leaked but still reachable.
  const StartResult* inherited = nullptr;
};

auto guarded(std::function<void()> fn) {
  return [fn = std::move(fn)]() VORC_CATCHES_THREAD_EXIT {
    try {
      fn();
    } catch (abi::__forced_unwind&) {
      throw;  // the thread is ending (a continuation called pthread_exit)
    } catch (...) {
      // A failing handler must not stop the loop.
    }
  };
}

#if !defined(_WIN32)
// Where the runtime thread parks at exit. Leaked: used while statics are
// destroyed.
struct Parking {
  asio::io_context* io = nullptr;
  std::atomic<std::thread::id> thread;  // changes if the thread is replaced
  pid_t pid = 0;  // a forked child has no runtime thread to park
  std::mutex mutex;
  std::condition_variable changed;
  bool parked = false;
};
Parking* parking = nullptr;

// Runs at exit before asio's error categories are destroyed (they are
// created before this is registered): stops the runtime thread at its next
// handler, so that it never touches a destroyed static. Exit is not held
// up for long by a busy thread, nor at all when it is the runtime thread
// that exits.
void park_runtime_thread() {
  Parking* p = parking;
  if (std::this_thread::get_id() == p->thread || ::getpid() != p->pid) return;
  asio::post(*p->io, [p] {
    std::unique_lock<std::mutex> lock(p->mutex);
    p->parked = true;
    p->changed.notify_all();
    for (;;) p->changed.wait(lock);  // until the process is gone
  });
  std::unique_lock<std::mutex> lock(p->mutex);
  p->changed.wait_for(lock, std::chrono::seconds(1), [p] { return p->parked; });
}
#endif

}  // namespace

void Runtime::start_thread() {
  std::promise<void> started;
  std::future<void> recorded = started.get_future();
  std::thread thread([this, &started] {
    const std::thread::id self = std::this_thread::get_id();
    thread_id_.store(self, std::memory_order_relaxed);
#if !defined(_WIN32)
    if (Parking* p = parking) p->thread.store(self);
#endif
    started.set_value();
    run_thread();
  });
  recorded.get();
  thread.detach();
}

VORC_CATCHES_THREAD_EXIT void Runtime::run_thread() {
  for (;;) {
    try {
      io_->run();
      return;  // unreachable while the work guard lives
    } catch (abi::__forced_unwind&) {
      // A continuation ended this thread (pthread_exit, as an interpreter
      // does to threads that call in while it shuts down). The unwind
      // must go on; a new thread takes the context over.
      try {
        start_thread();
      } catch (...) {
        // No thread can be made: the runtime stops here.
      }
      throw;
    } catch (...) {
    }
  }
}

void Runtime::fail_start_for_testing(std::string reason) {
  std::lock_guard<std::mutex> lock(injection_mutex());
  injected_failure() = std::move(reason);
}

Runtime* Runtime::start() {
  {
    std::lock_guard<std::mutex> lock(injection_mutex());
    if (!injected_failure().empty())
      throw std::runtime_error(injected_failure());
  }
  // Leaked on purpose: nothing here is ever destroyed.
  auto* runtime = new Runtime();
  runtime->io_ = new asio::io_context(1);
  runtime->keep_running_ =
      new asio::executor_work_guard<asio::io_context::executor_type>(
          runtime->io_->get_executor());
  runtime->workers_ = new asio::thread_pool(kWorkerThreads);
  runtime->start_thread();
#if !defined(_WIN32)
  // (On Windows the other threads are gone before a DLL's exit handlers
  // run.) Handlers registered later run earlier: create the function-local
  // statics the runtime thread uses before registering.
  asio::system_category();
  asio::error::get_misc_category();
  asio::error::get_netdb_category();
  asio::error::get_addrinfo_category();
  parking = new Parking();
  parking->io = runtime->io_;
  parking->thread = runtime->thread_id_.load();
  parking->pid = ::getpid();
  std::atexit(park_runtime_thread);
#endif
  return runtime;
}

namespace {

// The start of this process's runtime, made once; its failure is kept,
// never thrown out of the one-time start and never retried. Leaked, like
// the runtime: usable during static destruction.
//
// A child of fork() starts anew: the parent's runtime thread and workers
// do not exist in it, and their locks may have been held at the fork. The
// child handler forgets the parent's start (its runtime is leaked, never
// touched), and the start lock is held across fork() so that the child
// never inherits it locked by a thread it lacks.
std::atomic<const StartResult*> started{nullptr};
// The last start forgotten at a fork, for the next start to keep.
const StartResult* forgotten = nullptr;

std::mutex& start_mutex() {
  static std::mutex m;
  return m;
}

#if !defined(_WIN32)
void before_fork() noexcept { start_mutex().lock(); }
void after_fork_in_parent() noexcept { start_mutex().unlock(); }
void after_fork_in_child() noexcept {
  if (const StartResult* r = started.exchange(nullptr)) forgotten = r;
  start_mutex().unlock();
}
// At load, before any runtime can start.
[[maybe_unused]] const bool fork_handlers_registered = [] {
  return ::pthread_atfork(before_fork, after_fork_in_parent,
                          after_fork_in_child) == 0;
}();
#endif

}  // namespace

Runtime& Runtime::get() {
  const StartResult* result = started.load(std::memory_order_acquire);
  if (result == nullptr) {
    std::lock_guard<std::mutex> lock(start_mutex());
    result = started.load(std::memory_order_acquire);
    if (result == nullptr) {
      auto* r = new StartResult();
      r->inherited = forgotten;
      try {
        r->runtime = start();
      } catch (const std::exception& e) {
        r->error = e.what();
      } catch (...) {
        r->error = "unknown failure";
      }
      started.store(r, std::memory_order_release);
      result = r;
    }
  }
  if (result->runtime == nullptr)
    throw RuntimeUnavailable("starting the runtime failed: " + result->error);
  return *result->runtime;
}

void Runtime::post(std::function<void()> fn) {
  asio::post(*io_, guarded(std::move(fn)));
}

void Runtime::run_blocking(std::function<void()> fn) {
  asio::post(*workers_, guarded(std::move(fn)));
}

}  // namespace vorlin_hub_client
