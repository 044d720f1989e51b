// Test support for the exported Client and its streams, on any platform:
// drives each asynchronous call through the future functions the way a
// binding does (poll with a continuation, complete, free), writes argument
// records in the boundary encoding and reads what complete gave.
//
// Uses only the public header. A Call is driven by one test thread; its
// continuation may run on any thread.
#ifndef VORC_TESTS_CLIENT_C_CALL_H_
#define VORC_TESTS_CLIENT_C_CALL_H_

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/client/device_record.h"
#include "tests/hub/hex.h"
#include "tests/status_helpers.h"
#include "vorc/vorc.h"

namespace vorc::testing {

using namespace std::chrono_literals;

// ---- Bytes --------------------------------------------------------------

// The bytes of a hex text; spaces are skipped, so tables can group bytes.
inline std::string unhex(std::string_view text) {
  std::string out;
  int pending = -1;
  for (char c : text) {
    if (c == ' ') continue;
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) {
      ADD_FAILURE() << "not hex: " << text;
      return out;
    }
    if (pending < 0) {
      pending = digit;
    } else {
      out.push_back(static_cast<char>(pending * 16 + digit));
      pending = -1;
    }
  }
  if (pending >= 0) ADD_FAILURE() << "odd hex digit count: " << text;
  return out;
}

// ---- Values in the boundary encoding ------------------------------------

// A new library buffer holding `bytes` (an argument gives it up).
inline ByteBuffer buffer(const std::string& bytes) {
  CallStatus s = fresh_status();
  ByteBuffer out = ffi_vorc_buffer_from_bytes(
      {static_cast<int32_t>(bytes.size()),
       reinterpret_cast<const uint8_t*>(bytes.data())},
      &s);
  EXPECT_EQ(s.code, 0);
  return out;
}

inline ByteBuffer device() { return buffer(device_record()); }

// ClientError payloads.
inline const std::string kNotConnected("\0\0\0\1", 4);
inline const std::string kStreamEnd("\0\0\0\2", 4);

inline bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// ---- Driving a call -----------------------------------------------------

// One asynchronous call: owns its future handle and records what its
// continuation receives. Poll, cancel and free work for every family.
class Call {
 public:
  explicit Call(uint64_t future) : future_(future) {}
  Call(const Call&) = delete;
  ~Call() { release(); }

  // Frees the future (a stored continuation is called with Ready first).
  void release() {
    if (future_ != 0) ffi_vorc_future_free_void(std::exchange(future_, 0));
  }

  // Polls once and waits up to `wait` for its continuation: its code, or
  // -1 while the call stays pending. REQUIRES: the previous poll's
  // continuation was called.
  int8_t poll(std::chrono::milliseconds wait = 0ms) {
    size_t seen = polls_++;
    ffi_vorc_future_poll_void(future_, &Call::continuation,
                              reinterpret_cast<uint64_t>(this));
    return wait_for_poll(seen, wait);
  }
  // Waits up to `wait` for the continuation of the last poll.
  int8_t wait_for_last(std::chrono::milliseconds wait) {
    return wait_for_poll(polls_ - 1, wait);
  }
  void cancel() { ffi_vorc_future_cancel_void(future_); }

  // Polls until Ready (after the continuation of an earlier poll, if
  // any); a call that makes no progress for 20 s ends the test program
  // rather than hang it.
  void run() {
    int8_t code = polls_ == 0 ? static_cast<int8_t>(VORC_FUTURE_WAKE)
                              : wait_for_last(20s);
    while (code != VORC_FUTURE_READY) {
      if (code < 0) {
        std::fprintf(stderr, "a call made no progress for 20 s\n");
        std::abort();
      }
      code = poll(20s);
    }
  }

  uint64_t future() const { return future_; }

 private:
  static void VORC_CALL continuation(uint64_t data, int8_t code) {
    auto* call = reinterpret_cast<Call*>(data);
    std::lock_guard<std::mutex> lock(call->mutex_);
    call->codes_.push_back(code);
    call->changed_.notify_all();
  }

  // The code the continuation of poll number `index` received, or -1.
  int8_t wait_for_poll(size_t index, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, wait, [&] { return codes_.size() > index; }))
      return -1;
    return codes_[index];
  }

  uint64_t future_;
  size_t polls_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int8_t> codes_;
};

// What complete gave: the status code, the error payload or the result.
struct Done {
  int8_t code = 0;
  std::string error;   // the error payload's bytes
  uint64_t value = 0;  // number and handle results
  std::string bytes;   // buffer results
};

inline void PrintTo(const Done& d, std::ostream* out) {
  *out << "code " << int{d.code} << ", error \"" << d.error << "\" ("
       << to_hex(d.error) << "), value " << d.value << ", bytes " << to_hex(d.bytes);
}

inline Done collect(CallStatus& s) {
  Done d;
  d.code = s.code;
  if (s.code != 0) d.error = take_text(s);
  return d;
}

// Runs the call to its end and completes it; the caller still frees it
// (the Call's destructor does).
inline Done finish_void(Call&& call) {
  call.run();
  CallStatus s = fresh_status();
  ffi_vorc_future_complete_void(call.future(), &s);
  return collect(s);
}

template <typename T>
Done finish(Call&& call, T (*complete)(uint64_t, CallStatus*)) {
  call.run();
  CallStatus s = fresh_status();
  T value = complete(call.future(), &s);
  Done d = collect(s);
  if constexpr (std::is_same_v<T, ByteBuffer>) {
    d.bytes.assign(reinterpret_cast<const char*>(value.data), value.len);
    if (value.data != nullptr) ffi_vorc_buffer_free(value, nullptr);
  } else {
    d.value = value;
  }
  return d;
}

inline Done finish_buffer(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_buffer);
}
inline Done finish_u8(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u8);
}
inline Done finish_u16(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u16);
}
inline Done finish_u64(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u64);
}

// The message of the GeneralError in a code-1 outcome; gives up the
// reference the outcome handed over (a second free would fail).
inline std::string general_error(const Done& d) {
  EXPECT_EQ(d.code, 1);
  EXPECT_EQ(d.error.size(), 8u);
  if (d.code != 1 || d.error.size() != 8) return "";
  uint64_t handle = 0;
  for (char c : d.error) handle = (handle << 8) | static_cast<uint8_t>(c);
  CallStatus s = fresh_status();
  // The method takes over the reference it is given: pass a clone.
  ByteBuffer text = vorc_fn_method_generalerror_message(
      vorc_fn_clone_generalerror(handle, nullptr), &s);
  EXPECT_EQ(s.code, 0);
  std::string out(reinterpret_cast<const char*>(text.data), text.len);
  ffi_vorc_buffer_free(text, nullptr);
  vorc_fn_free_generalerror(handle, &s);
  EXPECT_EQ(s.code, 0);
  return out;
}

// A Client whose handle the test holds; methods get a clone each.
class ClientHandle {
 public:
  ClientHandle() {
    CallStatus s = fresh_status();
    handle_ = vorc_fn_constructor_client_new(&s);
    EXPECT_EQ(s.code, 0);
  }
  ~ClientHandle() { release(); }
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;

  // A new reference for one method call.
  uint64_t operator*() const { return vorc_fn_clone_client(handle_, nullptr); }
  // Gives up the test's own reference early.
  void release() {
    if (handle_ != 0) vorc_fn_free_client(std::exchange(handle_, 0), nullptr);
  }

 private:
  uint64_t handle_ = 0;
};

inline void connect(const ClientHandle& client) {
  Done d = finish_void(Call(vorc_fn_method_client_connect(*client)));
  ASSERT_EQ(d.code, 0) << general_error(d);
}

// ---- Streams ------------------------------------------------------------

// The exports of one stream object, so that one table covers all four.
struct StreamKind {
  const char* hub_method;  // "SubscribeEvents"
  uint64_t (*subscribe)(uint64_t client);
  uint64_t (*clone)(uint64_t stream, CallStatus*);
  void (*free)(uint64_t stream, CallStatus*);
  uint64_t (*next)(uint64_t stream);
  Done (*finish)(Call&&);  // for next's family
};

inline uint64_t subscribe_shot_delay_of_device(uint64_t client) {
  return vorc_fn_method_client_subscribe_shot_delay(client, device());
}

inline const StreamKind kEventStream = {"SubscribeEvents",
                                        vorc_fn_method_client_subscribe_events,
                                        vorc_fn_clone_eventstream,
                                        vorc_fn_free_eventstream,
                                        vorc_fn_method_eventstream_next,
                                        finish_buffer};
inline const StreamKind kDeviceListStream = {
    "SubscribeDeviceList",
    vorc_fn_method_client_subscribe_device_list,
    vorc_fn_clone_deviceliststream,
    vorc_fn_free_deviceliststream,
    vorc_fn_method_deviceliststream_next,
    finish_buffer};
inline const StreamKind kAccessoryMapStream = {
    "SubscribeAccessoryMap",
    vorc_fn_method_client_subscribe_accessory_map,
    vorc_fn_clone_accessorymapstream,
    vorc_fn_free_accessorymapstream,
    vorc_fn_method_accessorymapstream_next,
    finish_buffer};
inline const StreamKind kShotDelayStream = {"SubscribeShotDelay",
                                            subscribe_shot_delay_of_device,
                                            vorc_fn_clone_shotdelaystream,
                                            vorc_fn_free_shotdelaystream,
                                            vorc_fn_method_shotdelaystream_next,
                                            finish_u16};

// A stream handle that the test holds; next() gets a clone each time.
class StreamHandle {
 public:
  StreamHandle(const StreamKind& kind, uint64_t handle)
      : kind_(kind), handle_(handle) {}
  ~StreamHandle() { release(); }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;

  Call next() const { return Call(kind_.next(kind_.clone(handle_, nullptr))); }
  Done finish(Call&& call) const { return kind_.finish(std::move(call)); }
  void release() {
    if (handle_ != 0) kind_.free(std::exchange(handle_, 0), nullptr);
  }

 private:
  const StreamKind& kind_;
  uint64_t handle_;
};

// Subscribes; the stream, or nothing after a failure (reported).
inline std::optional<StreamHandle> subscribe(const StreamKind& kind,
                                             const ClientHandle& client) {
  Done opened = finish_u64(Call(kind.subscribe(*client)));
  EXPECT_EQ(opened.code, 0) << ::testing::PrintToString(opened);
  if (opened.code != 0) return std::nullopt;
  return std::optional<StreamHandle>(std::in_place, kind, opened.value);
}

// ---- Waiting ------------------------------------------------------------

// Re-checks `done` until it holds or `timeout` passes; its last answer.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_CLIENT_C_CALL_H_
