/*
 * A worker thread runs callbacks in due-time order. schedule records each one in entries_ by id
 * and in by_time_ by time. run sleeps on changed_ until the earliest is due, then erases it from
 * both maps and calls it. run_now re-keys an entry to the minimum time point so that it sorts
 * first.
 */
#include "vhub_sim/pacer.h"

namespace vhub_sim {

Pacer::Pacer() : thread_([this] { run(); }) {}

Pacer::~Pacer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_one();
  }
  thread_.join();
}

Pacer::Id Pacer::schedule(Clock::time_point when,
                          std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  const Id id = ++last_id_;
  entries_.emplace(id, std::make_pair(when, std::move(callback)));
  by_time_.emplace(when, id);
  // Only a new earliest entry shortens the worker's current wait, so only then is it woken.
  if (by_time_.begin()->second == id) changed_.notify_one();
  return id;
}

void Pacer::run_now(Id id) {
  std::lock_guard lock(mutex_);
  auto entry = entries_.find(id);
  if (entry == entries_.end()) return;
  auto [first, last] = by_time_.equal_range(entry->second.first);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      by_time_.erase(it);
      break;
    }
  }
  entry->second.first = Clock::time_point::min();
  by_time_.emplace(Clock::time_point::min(), id);
  changed_.notify_one();
}

void Pacer::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (by_time_.empty()) {
      changed_.wait(lock);
      continue;
    }
    auto first = by_time_.begin();
    if (first->first > Clock::now()) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    auto entry = entries_.find(first->second);
    std::function<void()> callback = std::move(entry->second.second);
    entries_.erase(entry);
    by_time_.erase(first);
    // The lock is released so that a callback can itself call schedule or run_now.
    lock.unlock();
    callback();
    lock.lock();
  }
}

}  // namespace vhub_sim
