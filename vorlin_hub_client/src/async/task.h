// Task<T>: the coroutine type of every asynchronous operation.
//
// A Task is created suspended and does nothing until its driver (a
// TaskDriver, owned by the future of one call) steps it. A Task may
// co_await another Task: the child runs inline and hands control back to
// its parent when it finishes (symmetric transfer), so a chain of tasks
// runs as one operation.
//
// Waiting happens only at leaves. A leaf awaitable derives from
// PendingLeaf: when it cannot complete it registers the step's waker with
// whatever it waits for and suspends; the driver then asks the leaf
// (poll_ready) on each later step and resumes the coroutine only when the
// leaf is ready, so spurious wakes never resume a coroutine early.
//
// Destroying a Task destroys its frame and, with it, every child frame and
// leaf: leaves must leave wait queues in their destructors.
//
// Threads: a task runs on whichever thread steps it, one step at a time.
// Keep each co_await a plain statement or a plain initialisation, and make
// an awaited Task in a statement of its own (`auto t = f(args); auto r =
// co_await t;`): g++ 12 mishandles temporaries with destructors inside a
// co_await expression (arguments destroyed twice).
#ifndef VORLIN_HUB_CLIENT_ASYNC_TASK_H_
#define VORLIN_HUB_CLIENT_ASYNC_TASK_H_

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vorlin_hub_client/src/async/frame_cache.h"
#include "vorlin_hub_client/src/async/waker.h"

namespace vorlin_hub_client {

// The waker of the call being stepped, made only when a leaf needs it (a
// call that never waits never makes one).
class StepWaker {
 public:
  const Waker& get() {
    if (!made_) {
      waker_ = make();
      made_ = true;
    }
    return waker_;
  }

 protected:
  ~StepWaker() = default;
  virtual Waker make() = 0;

 private:
  Waker waker_;
  bool made_ = false;
};

// A StepWaker around a waker made beforehand.
class FixedStepWaker final : public StepWaker {
 public:
  explicit FixedStepWaker(Waker w) : w_(std::move(w)) {}

 private:
  Waker make() override { return w_; }
  Waker w_;
};

class PendingLeaf {
 public:
  // True when the awaited thing is done and the coroutine may resume; else
  // keeps (or refreshes) the step's waker registered and returns false.
  virtual bool poll_ready(StepWaker& waker) = 0;

 protected:
  ~PendingLeaf() = default;
};

// What the step running on this thread offers to leaves.
class StepContext {
 public:
  explicit StepContext(StepWaker& waker) : waker_(waker) {}

  // The context of the step running on this thread (null outside steps).
  static StepContext* current();

  StepWaker& waker() const { return waker_; }

  // Called by a leaf that suspends `handle`.
  void suspend_on(PendingLeaf* leaf, std::coroutine_handle<> handle) {
    leaf_ = leaf;
    resume_at_ = handle;
  }

  PendingLeaf* leaf() const { return leaf_; }
  std::coroutine_handle<> resume_at() const { return resume_at_; }

 private:
  StepWaker& waker_;
  PendingLeaf* leaf_ = nullptr;
  std::coroutine_handle<> resume_at_;
};

// Base for leaf awaitables: registers with the current step on suspend.
// Derived classes implement try_register(waker): under their own lock,
// return false if already ready (do not suspend), else register the waker
// and return true.
template <typename Derived>
class Leaf : public PendingLeaf {
 public:
  bool await_suspend(std::coroutine_handle<> handle) {
    StepContext* step = StepContext::current();
    if (!static_cast<Derived*>(this)->try_register(step->waker())) return false;
    step->suspend_on(this, handle);
    return true;
  }
};

template <typename T>
class Task;

namespace detail {

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <typename Promise>
  std::coroutine_handle<> await_suspend(
      std::coroutine_handle<Promise> done) noexcept {
    std::coroutine_handle<> next = done.promise().continuation;
    return next ? next : std::noop_coroutine();
  }
  void await_resume() noexcept {}
};

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  // Frames come from the thread's frame cache.
  static void* operator new(std::size_t size) { return allocate_frame(size); }
  static void operator delete(void* frame, std::size_t size) noexcept {
    free_frame(frame, size);
  }

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  // Awaiting a Task from another coroutine runs it inline.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) {
    handle_.promise().continuation = parent;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // For the driver.
  Handle handle() const { return handle_; }
  bool done() const { return handle_.done(); }
  T take_result() { return handle_.promise().take(); }

 private:
  void reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Steps one top-level Task. Not thread-safe: the future's operation lock
// serialises steps.
template <typename T>
class TaskDriver {
 public:
  explicit TaskDriver(Task<T> task) : task_(std::move(task)) {}

  // Runs the task until it finishes or waits. True when finished; the
  // result (or exception) is then available from take_result().
  bool step(StepWaker& waker) {
    std::coroutine_handle<> next = task_.handle();
    if (leaf_ != nullptr) {
      if (!leaf_->poll_ready(waker)) return false;
      next = resume_at_;
      leaf_ = nullptr;
    }
    StepContext context(waker);
    StepScope scope(&context);
    next.resume();
    if (task_.done()) return true;
    if (context.leaf() == nullptr)
      throw std::logic_error("operation suspended without a wake source");
    leaf_ = context.leaf();
    resume_at_ = context.resume_at();
    return false;
  }

  T take_result() { return task_.take_result(); }

 private:
  // Makes `context` current on this thread for the duration of a step,
  // restoring the outer one (a continuation may step another call).
  class StepScope {
   public:
    explicit StepScope(StepContext* context);
    ~StepScope();

   private:
    StepContext* outer_;
  };

  Task<T> task_;
  PendingLeaf* leaf_ = nullptr;
  std::coroutine_handle<> resume_at_;
};

namespace detail {
StepContext*& current_step();
}

inline StepContext* StepContext::current() { return detail::current_step(); }

template <typename T>
TaskDriver<T>::StepScope::StepScope(StepContext* context)
    : outer_(detail::current_step()) {
  detail::current_step() = context;
}

template <typename T>
TaskDriver<T>::StepScope::~StepScope() {
  detail::current_step() = outer_;
}

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_ASYNC_TASK_H_
