// Many threads drive thousands of calls whose operations are woken from
// the runtime thread, from other threads and from themselves, with
// cancels, early completes and frees at random points. Every call must
// end, no continuation may run after its call was freed, and nothing may
// leak (run under ThreadSanitizer and LeakSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tests/async/call_driver.h"
#include "tests/support/bounded_threads.h"
#include "vorc/boundary/async_call.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc {
namespace {

using testing::fresh_status;
using testing::Gate;
using testing::Recorder;

std::atomic<int> g_frames{0};

Task<uint16_t> two_waits(Gate* first, Gate* second) {
  struct Frame {
    Frame() { ++g_frames; }
    ~Frame() { --g_frames; }
  } frame;
  co_await first->wait();
  co_await second->wait();
  co_return 77;
}

// Opens gates handed to it, on its own thread.
class Opener {
 public:
  Opener() : thread_([this] { run(); }) {}
  ~Opener() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void open(Gate* g) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      gates_.push_back(g);
    }
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !gates_.empty(); });
      if (gates_.empty()) return;
      Gate* g = gates_.front();
      gates_.pop_front();
      lock.unlock();
      g->open();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Gate*> gates_;
  bool stop_ = false;
  std::thread thread_;
};

struct Call {
  Gate first, second;
  Recorder recorder;
};

// Waits for the continuation of the latest poll; false on a time-out.
bool await_code(Recorder& r, size_t count) {
  std::unique_lock<std::mutex> lock(r.mutex);
  return r.changed.wait_for(lock, testing::kPatience,
                            [&] { return r.codes.size() >= count; });
}

void drive(std::vector<std::unique_ptr<Call>>& calls, Opener& opener,
           unsigned seed, int rounds) {
  std::mt19937 rng(seed);
  auto& runtime = vorlin_hub_client::Runtime::get();
  for (int i = 0; i < rounds; ++i) {
    calls.push_back(std::make_unique<Call>());
    Call& c = *calls.back();
    uint64_t f = start_call<Family::kU16>(
        [&] { return two_waits(&c.first, &c.second); });
    for (Gate* g : {&c.first, &c.second}) {
      switch (rng() % 3) {
        case 0: runtime.post([g] { g->open(); }); break;
        case 1: opener.open(g); break;
        default: g->open(); break;
      }
    }
    int action = static_cast<int>(rng() % 4);
    int stop_after = static_cast<int>(rng() % 3);  // polls before acting
    bool freed = false;
    for (int polls = 0;; ++polls) {
      if (action != 0 && polls == stop_after) {
        if (action == 1) ffi_vorc_future_cancel_u16(f);
        if (action == 2) {
          ffi_vorc_future_free_u16(f);
          c.recorder.freed = true;
          freed = true;
        }
        if (action == 3) {
          CallStatus s = fresh_status();
          ffi_vorc_future_complete_u16(f, &s);
          ffi_vorc_buffer_free(s.error_buffer, nullptr);
        }
        if (action != 1) break;
      }
      size_t before = c.recorder.size();
      c.recorder.poll(f);
      ASSERT_TRUE(await_code(c.recorder, before + 1)) << "a call never ended";
      if (c.recorder.codes.back() == VORC_FUTURE_READY) break;
    }
    if (!freed) {
      CallStatus s = fresh_status();
      uint16_t v = ffi_vorc_future_complete_u16(f, &s);
      EXPECT_TRUE((s.code == 0 && v == 77) || s.code == 3) << int(s.code);
      ffi_vorc_buffer_free(s.error_buffer, nullptr);
      ffi_vorc_future_free_u16(f);
      c.recorder.freed = true;
    }
  }
}

TEST(AsyncStress, EveryCallEndsAndNothingRunsAfterFree) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::vector<std::unique_ptr<Call>>> calls(kThreads);
  {
    Opener opener;
    testing::BoundedThreads threads("driving calls");
    for (int t = 0; t < kThreads; ++t)
      threads.start([&, t] { drive(calls[t], opener, 1234u + t, kRounds); });
    threads.join();
  }
  // Let the runtime thread finish the opens still queued on it.
  auto drained = std::make_shared<std::promise<void>>();
  vorlin_hub_client::Runtime::get().post([drained] { drained->set_value(); });
  ASSERT_EQ(drained->get_future().wait_for(testing::kPatience),
            std::future_status::ready)
      << "the runtime thread did not get through its queue";

  EXPECT_EQ(g_frames, 0);
  for (auto& per_thread : calls)
    for (auto& c : per_thread) EXPECT_EQ(c->recorder.after_free, 0);
}

}  // namespace
}  // namespace vorc
