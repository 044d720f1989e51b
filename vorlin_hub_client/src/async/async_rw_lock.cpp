/*
 * Implements the fair async reader-writer lock as a reader count and a writer flag under mutex_,
 * plus an intrusive FIFO of Waiter nodes stored inside Acquire awaitables. An Acquire first tries
 * to take the lock in await_ready or try_register, and otherwise enqueues itself. Each unlock
 * calls grant_waiting, which hands ownership to waiters at the head and collects their wakers to
 * fire after mutex_ is released. poll_ready then sees granted, and await_resume moves ownership
 * into a RwLockGuard. Destroying an Acquire unlinks it or releases a lock it was granted but never
 * took.
 */
#include "vorlin_hub_client/src/async/async_rw_lock.h"

namespace vorlin_hub_client {

RwLockGuard& RwLockGuard::operator=(RwLockGuard&& o) noexcept {
  if (this != &o) {
    // Releases whatever this guard held before adopting o's lock. o is left holding nothing, so
    // its destructor does nothing.
    unlock();
    lock_ = std::exchange(o.lock_, nullptr);
    exclusive_ = o.exclusive_;
  }
  return *this;
}

void RwLockGuard::unlock() noexcept {
  AsyncRwLock* lock = std::exchange(lock_, nullptr);
  if (lock == nullptr) return;
  if (exclusive_)
    lock->unlock_exclusive();
  else
    lock->unlock_shared();
}

AsyncRwLock::Acquire AsyncRwLock::exclusive() { return Acquire(this, true); }
AsyncRwLock::Acquire AsyncRwLock::shared() { return Acquire(this, false); }

bool AsyncRwLock::can_take_now(bool exclusive) const {
  // Fairness: nobody jumps a queue that is not empty.
  if (head_ != nullptr || writer_) return false;
  // A shared request can join other readers, but an exclusive one needs zero readers; with
  // readers_ at 2, a writer must wait.
  return !exclusive || readers_ == 0;
}

void AsyncRwLock::take(bool exclusive) {
  if (exclusive)
    writer_ = true;
  else
    ++readers_;
}

bool AsyncRwLock::try_lock_exclusive() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!can_take_now(true)) return false;
  take(true);
  return true;
}

bool AsyncRwLock::try_lock_shared() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!can_take_now(false)) return false;
  take(false);
  return true;
}

void AsyncRwLock::enqueue(Waiter* w) {
  w->prev = tail_;
  w->next = nullptr;
  if (tail_) tail_->next = w;
  else head_ = w;
  tail_ = w;
  w->queued = true;
}

void AsyncRwLock::unlink(Waiter* w) {
  if (w->prev) w->prev->next = w->next;
  else head_ = w->next;
  if (w->next) w->next->prev = w->prev;
  else tail_ = w->prev;
  w->prev = w->next = nullptr;
  w->queued = false;
}

void AsyncRwLock::grant_waiting(WakeList& wake) {
  while (head_ != nullptr) {
    Waiter* w = head_;
    if (writer_) return;
    // A writer at the head waits for the current readers, and stopping here keeps the readers
    // behind it queued. With readers_ at 1 and a queue of [W, R], nothing is granted until that
    // reader unlocks.
    if (w->exclusive && readers_ != 0) return;
    unlink(w);
    take(w->exclusive);
    w->granted = true;
    wake.add(std::move(w->waker));
    // After a writer is granted nothing else can hold the lock. Consecutive readers are all
    // granted in one pass: [R, R, W] grants both readers and stops at W.
    if (w->exclusive) return;
  }
}

void AsyncRwLock::unlock_exclusive() noexcept {
  WakeList wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_ = false;
    grant_waiting(wake);
  }
  // Fired after the lock_guard's scope ends, so no waker runs while mutex_ is held.
  wake.fire();
}

void AsyncRwLock::unlock_shared() noexcept {
  WakeList wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --readers_;
    grant_waiting(wake);
  }
  wake.fire();
}

bool AsyncRwLock::Acquire::await_ready() {
  std::lock_guard<std::mutex> lock(lock_->mutex_);
  if (!lock_->can_take_now(waiter_.exclusive)) return false;
  lock_->take(waiter_.exclusive);
  owned_ = true;
  return true;
}

bool AsyncRwLock::Acquire::try_register(StepWaker& waker) {
  std::lock_guard<std::mutex> lock(lock_->mutex_);
  if (lock_->can_take_now(waiter_.exclusive)) {
    lock_->take(waiter_.exclusive);
    owned_ = true;
    return false;
  }
  waiter_.waker = waker.get();
  lock_->enqueue(&waiter_);
  enqueued_ = true;
  return true;
}

bool AsyncRwLock::Acquire::poll_ready(StepWaker& waker) {
  std::lock_guard<std::mutex> lock(lock_->mutex_);
  if (waiter_.granted) {
    owned_ = true;
    // Clearing granted moves ownership into owned_, so the destructor counts it only once.
    waiter_.granted = false;
    return true;
  }
  waiter_.waker = waker.get();
  return false;
}

RwLockGuard AsyncRwLock::Acquire::await_resume() {
  // Reached only after await_ready, try_register or poll_ready took the
  // lock for this waiter.
  owned_ = false;
  return RwLockGuard(lock_, waiter_.exclusive);
}

AsyncRwLock::Acquire::~Acquire() {
  bool pass_on = owned_;
  if (!enqueued_) {
    // Never in the queue: no other thread has touched this request.
    if (pass_on) release();
    return;
  }
  WakeList wake;
  {
    std::lock_guard<std::mutex> lock(lock_->mutex_);
    if (waiter_.queued) {
      // Leaving may unblock those behind (readers behind a writer that
      // waited for readers to finish).
      lock_->unlink(&waiter_);
      lock_->grant_waiting(wake);
    }
    // grant_waiting may have set granted after the last poll_ready. A lock handed over but never
    // observed is released here, so it passes to the next waiter.
    if (waiter_.granted) pass_on = true;
  }
  wake.fire();
  if (pass_on) release();
}

void AsyncRwLock::Acquire::release() noexcept {
  // Dropped after the lock was granted but before it was used: release
  // it, which hands it to the next waiter.
  if (waiter_.exclusive)
    lock_->unlock_exclusive();
  else
    lock_->unlock_shared();
}

}  // namespace vorlin_hub_client
