// A subscription to one piece of state (the device list, the accessory map,
// a device's shot delay): a grpc stream that writes each value the world
// pushes, in order, the current one first.
//
// Values wait in a queue of at most 16; beyond that the newest replaces the
// last waiting one, so a reader that does not read loses intermediate
// values but always gets the latest state, and memory stays bounded.
//
// The response headers go out with the first value, which the world pushes
// when the stream is registered; a stream that fails before (an unknown
// device) ends with its status alone.
//
// Lifetime: the service makes it, registers it with the world (or fails
// it), and it deletes itself in OnDone after `unregister` has taken it out
// of the world. It finishes (OK when the hub stops) only with no write in
// flight.
//
// Thread-safety: one mutex guards the stream; push and stop are called
// under the world's lock, the reactor methods by grpc; the stream never
// calls the world while holding its mutex.
#ifndef VHUB_SIM_STATE_STREAM_H_
#define VHUB_SIM_STATE_STREAM_H_

#include <grpcpp/grpcpp.h>

#include <deque>
#include <functional>
#include <mutex>

#include "vhub_sim/sinks.h"

namespace vhub_sim {

template <class Reply>
class StateStream final : public grpc::ServerWriteReactor<Reply>,
                          public StateSink<Reply> {
 public:
  using Unregister = std::function<void(StateSink<Reply>*)>;

  explicit StateStream(Unregister unregister)
      : unregister_(std::move(unregister)) {}

  void push(const Reply& value) override {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kMaxQueued) {
      queue_.back() = value;
    } else {
      queue_.push_back(value);
    }
    pump();
  }

  void stop() override { end(grpc::Status::OK); }

  // Ends the call with `status` once no write is in flight.
  void end(const grpc::Status& status) {
    std::lock_guard lock(mutex_);
    if (!ending_) {
      ending_ = true;
      status_ = status;
    }
    pump();
  }

  void OnWriteDone(bool ok) override {
    std::lock_guard lock(mutex_);
    writing_ = false;
    if (!ok && !ending_) {
      ending_ = true;
      status_ = grpc::Status::CANCELLED;
    }
    pump();
  }

  void OnCancel() override { end(grpc::Status::CANCELLED); }

  void OnDone() override {
    unregister_(this);
    delete this;
  }

 private:
  static constexpr size_t kMaxQueued = 16;

  // REQUIRES: mutex_ held.
  void pump() {
    if (finished_ || writing_) return;
    if (ending_) {
      finished_ = true;
      this->Finish(status_);
      return;
    }
    if (queue_.empty()) return;
    writing_value_ = std::move(queue_.front());
    queue_.pop_front();
    writing_ = true;
    this->StartWrite(&writing_value_);
  }

  const Unregister unregister_;
  std::mutex mutex_;
  std::deque<Reply> queue_;
  Reply writing_value_;
  bool writing_ = false;
  bool ending_ = false;
  bool finished_ = false;
  grpc::Status status_;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_STATE_STREAM_H_
