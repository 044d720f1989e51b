// A timer thread: runs callbacks at their time, one at a time, on its own
// thread. Event streams use it to wait for their next sample.
//
// A scheduled callback runs exactly once: at its time, or earlier when
// run_now asks for it. Nothing is ever dropped, so an owner that waits for
// its callback before it goes away is safe. The destructor stops the thread
// and discards callbacks that are still pending.
//
// Thread-safety: schedule and run_now may be called from any thread, also
// while holding locks that the callbacks take (callbacks never run inside
// them); callbacks run without the pacer's lock held.
#ifndef VHUB_SIM_PACER_H_
#define VHUB_SIM_PACER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace vhub_sim {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  Pacer();
  ~Pacer();
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  Id schedule(Clock::time_point when, std::function<void()> callback);
  // Runs the callback of `id` as soon as possible, if it has not run yet.
  void run_now(Id id);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, Id> by_time_;
  std::map<Id, std::pair<Clock::time_point, std::function<void()>>> entries_;
  Id last_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_PACER_H_
