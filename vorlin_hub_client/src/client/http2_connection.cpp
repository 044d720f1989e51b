#include "vorlin_hub_client/src/client/http2_connection.h"

#include <asio/error.hpp>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorlin_hub_client {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kWriteChunk = 64 * 1024;
constexpr const char* kUserAgent = "vorc/0.1";

// A header whose name is a literal, and whose value too unless
// `value_copied` (nghttp2 then copies it when the request is submitted).
nghttp2_nv header(std::string_view name, std::string_view value,
                  bool value_copied = false) {
  return nghttp2_nv{
      reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
      value.size(),
      static_cast<uint8_t>(NGHTTP2_NV_FLAG_NO_COPY_NAME |
                           (value_copied ? 0 : NGHTTP2_NV_FLAG_NO_COPY_VALUE))};
}

}  // namespace

// Wakes the connection when a request is queued.
class Http2Connection::QueueWaker : public WakeTarget {
 public:
  explicit QueueWaker(std::weak_ptr<Http2Connection> c) : c_(std::move(c)) {}
  void wake() noexcept override {
    std::weak_ptr<Http2Connection> c = c_;
    try {
      Runtime::get().post([c] {
        if (auto self = c.lock()) {
          self->with_session([&] {
            self->drain_requests();
            self->flush();
          });
        }
      });
    } catch (...) {
    }
  }

 private:
  std::weak_ptr<Http2Connection> c_;
};

struct Http2Connection::Callbacks {
  static Http2Connection* self(void* user) {
    return static_cast<Http2Connection*>(user);
  }

  static ssize_t read_request(nghttp2_session*, int32_t, uint8_t* buf,
                              size_t length, uint32_t* flags,
                              nghttp2_data_source* source, void*) {
    auto* call = static_cast<CallState*>(source->ptr);
    size_t left = call->request.size() - call->request_sent;
    size_t n = left < length ? left : length;
    std::memcpy(buf, call->request.data() + call->request_sent, n);
    call->request_sent += n;
    if (call->request_sent == call->request.size())
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame,
                       const uint8_t* name, size_t namelen,
                       const uint8_t* value, size_t valuelen, uint8_t,
                       void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    auto call = self(user)->call_for(frame->hd.stream_id);
    if (!call) return 0;
    std::string_view n(reinterpret_cast<const char*>(name), namelen);
    std::string_view v(reinterpret_cast<const char*>(value), valuelen);
    // A refusal here makes nghttp2 reset this stream and skip the rest of
    // its block: a stream error, the connection goes on.
    if (!call->response.on_header(n, v))
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    return 0;
  }

  static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame,
                           void* user) {
    Http2Connection* c = self(user);
    switch (frame->hd.type) {
      case NGHTTP2_SETTINGS:
        if ((frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) c->settings_arrived();
        break;
      case NGHTTP2_HEADERS:
        if (auto call = c->call_for(frame->hd.stream_id))
          c->on_headers_end(call,
                            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0);
        break;
      case NGHTTP2_DATA:
        if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) {
          if (auto call = c->call_for(frame->hd.stream_id))
            call->response.end_data();
        }
        break;
      case NGHTTP2_GOAWAY:
        // Streams the peer will not serve close on their own; new calls
        // must go to a new connection.
        c->refuse_new_calls("connection closed by the hub (GOAWAY)");
        break;
      default:
        break;
    }
    return 0;
  }

  static int on_data_chunk(nghttp2_session* session, uint8_t, int32_t stream_id,
                           const uint8_t* data, size_t len, void* user) {
    // Connection credit goes back at once: one unread stream must never
    // stall the others.
    nghttp2_session_consume_connection(session, len);
    Http2Connection* c = self(user);
    auto call = c->call_for(stream_id);
    if (!call) {
      nghttp2_session_consume_stream(session, stream_id, len);
      return 0;
    }
    c->on_data(call, data, len);
    return 0;
  }

  static int on_stream_close(nghttp2_session*, int32_t stream_id,
                             uint32_t error_code, void* user) {
    Http2Connection* c = self(user);
    auto it = c->calls_.find(stream_id);
    if (it == c->calls_.end()) return 0;
    std::shared_ptr<CallState> call = std::move(it->second);
    c->calls_.erase(it);
    c->finish_call(call, call->response.close(error_code));
    return 0;
  }
};

template <typename Fn>
void Http2Connection::with_session(Fn&& fn) {
  WakeList wakes;
  {
    std::lock_guard<std::mutex> lock(session_mutex_);
    finish_callers_work();
    fn();
    wakes.take(to_wake_);
  }
  wakes.fire();
}

void Http2Connection::finish_callers_work() {
  if (!caller_error_.empty()) {
    std::string error = std::move(caller_error_);
    caller_error_.clear();
    fail(error);
  }
  if (rest_pending_) {
    rest_pending_ = false;
    writing_ = false;
    if (!closing()) write_rest(rest_from_);
  }
}

std::shared_ptr<Http2Connection> Http2Connection::start(
    std::unique_ptr<ByteStream> stream) {
  std::shared_ptr<Http2Connection> c(new Http2Connection(std::move(stream)));
  Runtime::get().post([c] { c->with_session([&] { c->begin(); }); });
  return c;
}

Http2Connection::Http2Connection(std::unique_ptr<ByteStream> stream)
    : stream_(std::move(stream)), read_buffer_(kReadChunk) {}

Http2Connection::~Http2Connection() {
  if (session_ != nullptr) nghttp2_session_del(session_);
}

Http2Connection::Ready Http2Connection::ready() { return Ready(this); }

std::string Http2Connection::error() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return error_;
}

void Http2Connection::settings_arrived() {
  std::vector<Waker> waiters;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (settings_seen_) return;
    settings_seen_ = true;
    waiters.swap(ready_waiters_);
  }
  for (auto& w : waiters) to_wake_.add(std::move(w));
}

void Http2Connection::begin() {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_option* option = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0 || nghttp2_option_new(&option) != 0) {
    if (cbs) nghttp2_session_callbacks_del(cbs);
    fail("cannot create the HTTP/2 session: out of memory");
    return;
  }
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  // Credit is returned by hand (see the class comment).
  nghttp2_option_set_no_auto_window_update(option, 1);
#if defined(VORC_NGHTTP2_HAS_MAX_CONTINUATIONS)
  // Any number of CONTINUATION frames: the response reader bounds a header
  // block by its size instead.
  nghttp2_option_set_max_continuations(option, SIZE_MAX);
#endif
  int rv = nghttp2_session_client_new2(&session_, cbs, this, option);
  nghttp2_session_callbacks_del(cbs);
  nghttp2_option_del(option);
  if (rv != 0) {
    session_ = nullptr;
    fail(std::string("cannot create the HTTP/2 session: ") + nghttp2_strerror(rv));
    return;
  }
  nghttp2_settings_entry push_off{NGHTTP2_SETTINGS_ENABLE_PUSH, 0};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, &push_off, 1);
  queue_waker_ = Waker(std::make_shared<QueueWaker>(weak_from_this()));
  flush();
  read_more();
  drain_requests();
  flush();
}

std::shared_ptr<CallState> Http2Connection::call_for(int32_t stream_id) {
  auto it = calls_.find(stream_id);
  return it == calls_.end() ? nullptr : it->second;
}

void Http2Connection::drain_requests() {
  if (failed() || session_ == nullptr) return;
  while (auto call = requests_.try_receive(queue_waker_, to_wake_)) {
    if ((*call)->abandoned.load()) continue;
    submit_call(std::move(*call));
  }
}

void Http2Connection::submit_call(std::shared_ptr<CallState> call) {
  nghttp2_nv headers[] = {
      header(":method", "POST"),
      header(":scheme", "http"),
      header(":authority", kAuthority),
      header(":path", call->path, true),
      header("content-type", "application/grpc"),
      header("te", "trailers"),
      header("user-agent", kUserAgent),
  };
  nghttp2_data_provider body;
  body.source.ptr = call.get();
  body.read_callback = &Callbacks::read_request;
  int32_t id = nghttp2_submit_request(session_, nullptr, headers,
                                      sizeof headers / sizeof headers[0],
                                      &body, call.get());
  if (id < 0) {
    finish_call(call, Status(StatusCode::kUnavailable,
                             std::string("cannot start the call: ") +
                                 nghttp2_strerror(id)));
    return;
  }
  call->stream_id = id;
  call->connection = weak_from_this();
  calls_.emplace(id, std::move(call));
}

void Http2Connection::on_headers_end(const std::shared_ptr<CallState>& call,
                                     bool end_stream) {
  const bool was_ok = call->response.headers_ok();
  call->response.end_headers(end_stream);
  if (call->response.refusal()) {
    // A stream the peer has ended needs no reset.
    if (!end_stream) reset_refused(*call);
    return;
  }
  if (was_ok || !call->response.headers_ok()) return;
  std::lock_guard<std::mutex> lock(call->mutex);
  call->headers_seen = true;
  // A unary call waits only for its end.
  if (!call->unary) to_wake_.add(std::move(call->waker));
}

void Http2Connection::reset_refused(CallState& call) {
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, call.stream_id,
                            NGHTTP2_CANCEL);
}

void Http2Connection::on_data(const std::shared_ptr<CallState>& call,
                              const uint8_t* data, size_t len) {
  using State = grpc_framing::ResponseReader::State;
  if (call->response.state() != State::kOpen) {
    // A refused call's rest, or a body that is not gRPC: ignored.
    nghttp2_session_consume_stream(session_, call->stream_id, len);
    return;
  }
  call->response.on_data(data, len, complete_);
  if (call->response.refusal()) reset_refused(*call);
  std::lock_guard<std::mutex> lock(call->mutex);
  call->uncredited += len;
  const bool any = !complete_.empty();
  for (auto& m : complete_) call->messages.push_back(std::move(m));
  complete_.clear();
  if (call->unary || call->response.refusal()) {
    // A unary call's task takes the reply at the end, and a refused call
    // takes nothing more: credit it all now.
    nghttp2_session_consume_stream(session_, call->stream_id, call->uncredited);
    call->uncredited = 0;
  } else {
    release_credit_locked(*call);
  }
  // A unary call's task waits only for the end.
  if (any && !call->unary) to_wake_.add(std::move(call->waker));
}

void Http2Connection::release_credit_locked(CallState& call) {
  // Credit flows only while the task has taken every complete message.
  if (!call.messages.empty() || call.uncredited == 0 || call.stream_id < 0)
    return;
  nghttp2_session_consume_stream(session_, call.stream_id, call.uncredited);
  call.uncredited = 0;
}

void Http2Connection::finish_call(const std::shared_ptr<CallState>& call,
                                  Status status) {
  std::lock_guard<std::mutex> lock(call->mutex);
  if (call->closed) return;
  call->closed = true;
  call->final_status = std::move(status);
  to_wake_.add(std::move(call->waker));
}

void Http2Connection::refuse_new_calls(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (error_.empty()) error_ = why;
  }
  failed_.store(true, std::memory_order_release);
  for (auto& call : requests_.close(to_wake_))
    finish_call(call, Status(StatusCode::kUnavailable, why));
}

void Http2Connection::fail(const std::string& why) {
  if (closing_) return;
  closing_ = true;
  std::vector<Waker> waiters;
  std::string error;
  {
    // failed_ is set under the lock, so that a Ready that did not see it
    // has registered by now and is among the waiters woken here.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (error_.empty()) error_ = why;
    error = error_;
    failed_.store(true, std::memory_order_release);
    waiters.swap(ready_waiters_);
  }
  for (auto& w : waiters) to_wake_.add(std::move(w));
  for (auto& call : requests_.close(to_wake_))
    finish_call(call, Status(StatusCode::kUnavailable, error));
  // A call whose response had ended (or was refused) keeps its own status.
  using State = grpc_framing::ResponseReader::State;
  for (auto& [id, call] : calls_) {
    const State state = call->response.state();
    finish_call(call, state == State::kEnded || state == State::kRefused
                          ? call->response.close(NGHTTP2_NO_ERROR)
                          : Status(StatusCode::kUnavailable, error));
  }
  calls_.clear();
  stream_->close();
}

void Http2Connection::read_more() {
  stream_->async_read_some(read_buffer_.data(), read_buffer_.size(),
                           shared_from_this());
}

void Http2Connection::on_read(const std::error_code& ec, size_t n) {
  bool more = false;
  try {
    with_session([&] {
      if (closing()) return;
      if (ec) {
        fail(ec == asio::error::eof ? std::string("connection closed by the hub")
                                    : "connection lost: " + ec.message());
        return;
      }
      ssize_t rv = nghttp2_session_mem_recv(session_, read_buffer_.data(), n);
      if (rv < 0) {
        fail(std::string("HTTP/2 protocol error: ") +
             nghttp2_strerror(static_cast<int>(rv)));
        return;
      }
      drain_requests();
      flush();
      more = !closing();
    });
  } catch (...) {
    // A woken continuation ended this thread or threw: the connection
    // reads on (in the runtime thread that takes over).
    if (more) read_more_or_stall();
    throw;
  }
  // Only the runtime thread reads or closes the stream. The next read
  // starts once the wakes are out: woken callers do not wait for it.
  if (more) read_more();
}

void Http2Connection::read_more_or_stall() noexcept {
  try {
    read_more();
  } catch (...) {
    // Out of memory: the connection reads no more (as when read_more
    // fails on the normal path).
  }
}

void Http2Connection::flush() {
  // Writes go out at once when the stream takes them; only the rest waits
  // for it in an asynchronous write.
  while (!writing_ && session_ != nullptr && !closing()) {
    std::string error;
    size_t written = 0;
    if (!fill_write_buffer(error) || !write_now(written, error)) {
      if (!error.empty()) fail(error);
      return;
    }
    if (written < write_buffer_.size()) write_rest(written);
  }
}

void Http2Connection::flush_from_caller() {
  while (!writing_ && session_ != nullptr && !closing()) {
    std::string error;
    size_t written = 0;
    if (!fill_write_buffer(error) || !write_now(written, error)) {
      if (error.empty()) return;
      // Nothing more is written from here: the runtime thread fails the
      // connection.
      writing_ = true;
      caller_error_ = std::move(error);
      nudge_runtime();
      return;
    }
    if (written < write_buffer_.size()) {
      // The runtime thread writes the rest; writes wait until it is out.
      writing_ = true;
      rest_pending_ = true;
      rest_from_ = written;
      nudge_runtime();
      return;
    }
  }
}

void Http2Connection::nudge_runtime() noexcept {
  try {
    std::weak_ptr<Http2Connection> c = weak_from_this();
    Runtime::get().post([c] {
      if (auto self = c.lock()) self->with_session([] {});
    });
  } catch (...) {
    // The runtime cannot take it (out of memory): the work waits for the
    // runtime thread's next event on this connection.
  }
}

bool Http2Connection::write_now(size_t& written, std::string& error) {
  std::error_code ec;
  written = stream_->write_some(write_buffer_.data(), write_buffer_.size(), ec);
  if (!ec) return true;
  written = 0;
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    return true;
  error = "connection lost: " + ec.message();
  return false;
}

bool Http2Connection::fill_write_buffer(std::string& error) {
  write_buffer_.clear();
  while (write_buffer_.size() < kWriteChunk) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      error = std::string("HTTP/2 protocol error: ") +
              nghttp2_strerror(static_cast<int>(n));
      return false;
    }
    if (n == 0) break;
    write_buffer_.insert(write_buffer_.end(), data, data + n);
  }
  if (write_buffer_.empty()) {
    if (!nghttp2_session_want_read(session_) &&
        !nghttp2_session_want_write(session_))
      error = "connection closed";
    return false;
  }
  return true;
}

void Http2Connection::write_rest(size_t written) {
  writing_ = true;
  stream_->async_write(write_buffer_.data() + written,
                       write_buffer_.size() - written, shared_from_this());
}

void Http2Connection::on_written(const std::error_code& ec) {
  with_session([&] {
    writing_ = false;
    if (closing()) return;
    if (ec) {
      fail("connection lost: " + ec.message());
      return;
    }
    flush();
  });
}

bool Http2Connection::try_start(const std::shared_ptr<CallState>& call) {
  WakeList wakes;
  {
    std::unique_lock<std::mutex> lock(session_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || session_ == nullptr || closing() || failed() ||
        writing_ || requests_.size() != 0)
      return false;
    submit_call(call);
    flush_from_caller();
    wakes.take(to_wake_);
  }
  wakes.fire();
  return true;
}

// Runs `fn` (session) at once if the session is free, else on the
// runtime thread.
template <typename Fn>
void Http2Connection::control(Fn fn) {
  WakeList wakes;
  {
    std::unique_lock<std::mutex> lock(session_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
      if (!closing() && session_ != nullptr) {
        try {
          fn();
          flush_from_caller();
        } catch (...) {
          // Out of memory: the control is dropped (a reset or credit
          // goes out with the connection's next write or not at all).
        }
      }
      wakes.take(to_wake_);
    } else {
      auto self = shared_from_this();
      try {
        Runtime::get().post([self, fn] {
          self->with_session([&] {
            if (self->closing()) return;
            fn();
            self->flush();
          });
        });
      } catch (...) {
      }
      return;
    }
  }
  wakes.fire();
}

void Http2Connection::cancel(const std::shared_ptr<CallState>& call) {
  call->abandoned.store(true);
  control([this, call] {
    if (call->stream_id < 0 || calls_.count(call->stream_id) == 0) return;
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, call->stream_id,
                              NGHTTP2_CANCEL);
  });
}

void Http2Connection::credit(const std::shared_ptr<CallState>& call) {
  control([this, call] {
    if (calls_.count(call->stream_id) == 0) return;
    std::lock_guard<std::mutex> lock(call->mutex);
    release_credit_locked(*call);
  });
}

void Http2Connection::close() {
  auto self = shared_from_this();
  try {
    Runtime::get().post(
        [self] { self->with_session([&] { self->fail("channel closed"); }); });
  } catch (...) {
  }
}

}  // namespace vorlin_hub_client
