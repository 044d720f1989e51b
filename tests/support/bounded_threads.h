// Test support: threads that a test joins with a time limit. A thread
// stuck inside a call that never returns cannot be joined, nor left
// joinable, so when the limit passes the program says how many threads
// never ended and stops, instead of waiting for ctest's limit in silence.
//
// Thread-safety: start() and join() from the test's thread only.
#ifndef VORC_TESTS_SUPPORT_BOUNDED_THREADS_H_
#define VORC_TESTS_SUPPORT_BOUNDED_THREADS_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorc::testing {

class BoundedThreads {
 public:
  // `what` names the threads' work in the message ("clone and free").
  explicit BoundedThreads(std::string what) : what_(std::move(what)) {}
  ~BoundedThreads() { join(); }
  BoundedThreads(const BoundedThreads&) = delete;
  BoundedThreads& operator=(const BoundedThreads&) = delete;

  void start(std::function<void()> work) {
    threads_.emplace_back([this, work = std::move(work)] {
      work();
      std::lock_guard<std::mutex> lock(mutex_);
      ++ended_;
      changed_.notify_all();
    });
  }

  // Joins every thread started; if they have not all ended within `limit`,
  // reports it and ends the program.
  void join(std::chrono::seconds limit = std::chrono::seconds(60)) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const size_t count = threads_.size();
      if (!changed_.wait_for(lock, limit, [&] { return ended_ == count; })) {
        const std::string message =
            std::to_string(count - ended_) + " of " + std::to_string(count) +
            " threads (" + what_ + ") did not end within " +
            std::to_string(limit.count()) + " s: a call never returned\n";
        std::fputs(message.c_str(), stderr);
        std::fflush(stderr);
        std::abort();
      }
    }
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
    ended_ = 0;
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t ended_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace vorc::testing

#endif  // VORC_TESTS_SUPPORT_BOUNDED_THREADS_H_
