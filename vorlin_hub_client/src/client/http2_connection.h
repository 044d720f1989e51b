// One HTTP/2 client connection (prior knowledge) over the hub's local
// socket, driven on the runtime thread, carrying any number of gRPC calls,
// each on its own stream.
//
// Calls reach it in one of two ways. try_start() starts a call on the
// caller's own thread when that needs no waiting (the session is free, no
// request is queued before it, nothing is being written): the request goes
// out in the caller's step, and the runtime thread is not involved until
// the response arrives. Otherwise the call goes through a bounded queue of
// 1024 requests (a full queue makes the caller wait) that the runtime
// thread drains. Controls from other threads (reset a stream, return
// credit) are carried out at once when the session is free, else posted
// to the runtime thread; they never wait.
//
// Flow control: connection credit is returned as bytes arrive, so one
// unread stream never stalls the others. Stream credit is returned while
// the call's task has taken every complete message; bytes that arrive
// while complete messages wait untaken stay uncredited until they are
// taken. A message still being received is thus always credited when the
// task keeps up, and an unread stream holds at most about one stream window
// plus one message.
//
// Readiness: the connection is ready once the peer's first SETTINGS frame
// has arrived. A lost connection fails every call in flight with the
// connection's error and refuses new ones (the channel reconnects).
//
// Faults: the response of each call is read by its ResponseReader (gRPC
// framing and status rules). What the reader refuses (a bad or oversized
// header block, a message it will not take, a response that is not gRPC)
// resets that call's stream only; only HTTP/2 connection errors end the
// connection. A header block may span any number of CONTINUATION frames;
// its size is what is bounded.
//
// Thread-safety: public members may be called from any thread unless
// marked (runtime). The session and the fields marked (session) are
// guarded by session_mutex_: the runtime thread holds it while it handles
// an event, a caller's thread only ever try-locks it. Wakes collected
// under it fire once it is released.
#ifndef VORLIN_HUB_CLIENT_CLIENT_HTTP2_CONNECTION_H_
#define VORLIN_HUB_CLIENT_CLIENT_HTTP2_CONNECTION_H_

#include <nghttp2/nghttp2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorlin_hub_client/src/async/bounded_queue.h"
#include "vorlin_hub_client/src/async/task.h"
#include "vorlin_hub_client/src/client/byte_stream.h"
#include "vorlin_hub_client/src/client/call_state.h"
#include "vorlin_hub_client/src/client/status.h"

namespace vorlin_hub_client {

inline constexpr size_t kRequestQueueCapacity = 1024;
inline constexpr const char* kAuthority = "[::]:50051";

class Http2Connection : public ByteStream::Handler,
                        public std::enable_shared_from_this<Http2Connection> {
 public:
  // Starts the connection on the runtime thread: sends the preface and
  // SETTINGS at once and begins reading.
  static std::shared_ptr<Http2Connection> start(
      std::unique_ptr<ByteStream> stream);
  ~Http2Connection() override;

  // Awaitable: the peer's first SETTINGS arrived (true) or the connection
  // failed first (false; see error()).
  class Ready;
  Ready ready();

  // True once the connection was lost or closed.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  std::string error() const;

  // Starts `call` on this thread if that needs no waiting (see above);
  // false leaves the call untouched, to be queued with submit().
  bool try_start(const std::shared_ptr<CallState>& call);

  // Awaitable: queues a call; yields false when the connection is lost.
  BoundedQueue<std::shared_ptr<CallState>>::Send submit(
      std::shared_ptr<CallState> call) {
    return requests_.send(std::move(call));
  }

  // Control path (any thread, never waits).
  // The task gave the call up: reset its stream (or skip it if queued).
  void cancel(const std::shared_ptr<CallState>& call);
  // The task took messages: return the stream credit it may now have.
  void credit(const std::shared_ptr<CallState>& call);
  // Closes the connection; calls in flight fail.
  void close();

  // (runtime) The byte stream's completions.
  void on_read(const std::error_code& ec, size_t n) override;
  void on_written(const std::error_code& ec) override;

 private:
  explicit Http2Connection(std::unique_ptr<ByteStream> stream);
  class QueueWaker;
  struct Callbacks;

  // Runs `fn` (runtime) under the session lock, then fires the wakes it
  // collected.
  template <typename Fn>
  void with_session(Fn&& fn);

  // (session) unless marked (runtime).
  void begin();
  bool closing() const { return closing_; }
  void settings_arrived();
  void refuse_new_calls(const std::string& why);
  void release_credit_locked(CallState& call);  // REQUIRES: call.mutex
  void read_more();  // (runtime)
  void read_more_or_stall() noexcept;  // (runtime) for a handler unwinding
  // Writes what the session has to send. On the runtime thread a rest the
  // stream does not take goes out in an asynchronous write and a failure
  // fails the connection; on a caller's thread both are handed to the
  // runtime thread.
  void flush();
  void flush_from_caller();
  // False when there is nothing to write; `error` then says if that is
  // because the session failed or ended.
  bool fill_write_buffer(std::string& error);
  // Writes what the stream takes now; false with `error` on a failure.
  bool write_now(size_t& written, std::string& error);
  void write_rest(size_t written);  // (runtime)
  // Has the runtime thread run with_session soon, which finishes what a
  // caller's thread left it (finish_callers_work).
  void nudge_runtime() noexcept;
  // (runtime) Fails the connection with caller_error_, or writes the rest
  // a caller's write left.
  void finish_callers_work();
  // Runs the control `fn` (session) at once if the session is free, else
  // on the runtime thread; then writes what it made.
  template <typename Fn>
  void control(Fn fn);
  void drain_requests();
  void submit_call(std::shared_ptr<CallState> call);
  void fail(const std::string& why);
  void finish_call(const std::shared_ptr<CallState>& call, Status status);
  std::shared_ptr<CallState> call_for(int32_t stream_id);
  void on_headers_end(const std::shared_ptr<CallState>& call, bool end_stream);
  void on_data(const std::shared_ptr<CallState>& call, const uint8_t* data,
               size_t len);
  // Resets the stream of a call its reader refused.
  void reset_refused(CallState& call);

  std::unique_ptr<ByteStream> stream_;
  std::mutex session_mutex_;
  nghttp2_session* session_ = nullptr;  // (session)
  std::map<int32_t, std::shared_ptr<CallState>> calls_;  // (session)
  std::vector<uint8_t> read_buffer_;    // (session)
  std::vector<uint8_t> write_buffer_;   // (session)
  std::vector<std::string> complete_;   // (session) on_data's messages
  // (session) A write is in flight, or handed to the runtime thread.
  bool writing_ = false;
  // (session) Left by a caller's thread for the runtime thread: the rest
  // of write_buffer_ from rest_from_, or a failure.
  bool rest_pending_ = false;
  size_t rest_from_ = 0;
  std::string caller_error_;
  WakeList to_wake_;                    // (session) fired after each event
  Waker queue_waker_;                   // (session) wakes drain_requests
  BoundedQueue<std::shared_ptr<CallState>> requests_{kRequestQueueCapacity};

  mutable std::mutex state_mutex_;
  bool settings_seen_ = false;          // (state_mutex_)
  bool closing_ = false;                // (session)
  std::string error_;                   // (state_mutex_)
  std::vector<Waker> ready_waiters_;    // (state_mutex_)
  std::atomic<bool> failed_{false};
};

class Http2Connection::Ready : public Leaf<Ready> {
 public:
  explicit Ready(Http2Connection* c) : c_(c) {}
  bool await_ready() { return settled(); }
  bool try_register(StepWaker& w) { return !settled_or_register(w); }
  bool poll_ready(StepWaker& w) override { return settled_or_register(w); }
  bool await_resume() { return !c_->failed(); }

 private:
  bool settled() {
    std::lock_guard<std::mutex> lock(c_->state_mutex_);
    return c_->settings_seen_ || c_->failed();
  }
  bool settled_or_register(StepWaker& w) {
    std::lock_guard<std::mutex> lock(c_->state_mutex_);
    if (c_->settings_seen_ || c_->failed()) return true;
    c_->ready_waiters_.push_back(w.get());
    return false;
  }
  Http2Connection* c_;
};

}  // namespace vorlin_hub_client

#endif  // VORLIN_HUB_CLIENT_CLIENT_HTTP2_CONNECTION_H_
