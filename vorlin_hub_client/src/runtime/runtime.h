// The process-wide I/O runtime: one asio::io_context driven by one
// background thread, plus a small pool of worker threads for blocking
// waits.
//
// Started on first use and never stopped: the context, the pool and the
// thread are leaked on purpose (the library is linked with -z nodelete), so
// work still pending at process exit is simply abandoned. At exit, before
// static objects are destroyed, the runtime thread is parked for good at
// its next handler (POSIX; on Windows it is gone by then). Every handler
// posted through this class runs inside a catch-all, which lets only a
// thread's end through: a continuation called on the runtime thread may
// end it (pthread_exit), and a new runtime thread then takes over.
//
// A start failure is stored, not retried: get() then throws a
// RuntimeUnavailable whose text says that starting the runtime failed.
//
// fork() (POSIX): a child starts a runtime of its own at its first get(),
// as if none had been started; the parent's, inherited but without its
// threads, is leaked and never touched. Whatever holds on to the parent's
// runtime (an inherited connection) must not be used or destroyed in the
// child: fork_generation.h tells inherited objects apart.
//
// Thread-safety: every member may be called from any thread.
#ifndef VORLIN_HUB_CLIENT_RUNTIME_RUNTIME_H_
#define VORLIN_HUB_CLIENT_RUNTIME_RUNTIME_H_

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace vorlin_hub_client {

class RuntimeUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Runtime {
 public:
  // The runtime, started by the first call. Throws RuntimeUnavailable.
  static Runtime& get();

  asio::io_context& io() { return *io_; }

  // Runs `fn` on the runtime thread. Unbounded, never waits: the path for
  // destructors and control messages.
  void post(std::function<void()> fn);

  // Runs `fn` on a worker thread, for waits that block.
  void run_blocking(std::function<void()> fn);

  bool on_runtime_thread() const {
    return std::this_thread::get_id() ==
           thread_id_.load(std::memory_order_relaxed);
  }

  // Tests only: makes the first start fail with `reason`. Has no effect
  // once the runtime has started (or failed).
  static void fail_start_for_testing(std::string reason);

 private:
  Runtime() = default;
  static Runtime* start();
  // Starts a runtime thread; returns once it has recorded its id.
  void start_thread();
  // The runtime thread's body. A thread ended by a continuation (an
  // unwind no handler may catch) starts its replacement on the way out.
  void run_thread();

  asio::io_context* io_ = nullptr;
  void* keep_running_ = nullptr;  // the io_context's work guard
  asio::thread_pool* workers_ = nullptr;
  // The current runtime thread.
  std::atomic<std::thread::id> thread_id_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_RUNTIME_RUNTIME_H_
