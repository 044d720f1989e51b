// The exported Client and stream methods, driven through the future
// functions the way a binding does, against the test hub.
//
// The exported Client always connects to "@vhub.sock". The test therefore
// moves itself into a network namespace of its own before any test runs
// (abstract socket names are private to a namespace), so its hub cannot
// meet another test's hub, a running simulator or a real hub. That needs
// root; without it every test is skipped.
#include <gtest/gtest.h>
#include <sched.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tests/hub/hub_process.h"
#include "tests/status_helpers.h"
#include "vorc/vorc.h"

namespace {

using namespace std::chrono_literals;
using vorc::testing::fresh_status;
using vorc::testing::HubProcess;
using vorc::testing::take_text;

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNET) != 0)
      GTEST_SKIP() << "needs its own network namespace (run as root): "
                   << std::strerror(errno);
  }
};
[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

constexpr const char* kHubSocket = "@vhub.sock";

// ---- Values in the boundary encoding -------------------------------------

void put32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(v >> shift));
}

// A Device record: uuid, transport Usb, no capabilities, no firmware,
// events transport Wired, not connected, no product id, name "dev".
std::string device_record(std::string uuid = "\1\2\3\4\5\6") {
  std::string out;
  put32(out, static_cast<uint32_t>(uuid.size()));
  out += uuid;
  put32(out, 1);     // transport
  out.push_back(0);  // capabilities
  out.push_back(0);  // firmware_version: absent
  put32(out, 1);     // events_transport
  out.push_back(0);  // events_connected
  out.push_back(0);  // product_id: absent
  put32(out, 3);
  out += "dev";
  return out;
}

ByteBuffer buffer(const std::string& bytes) {
  CallStatus s = fresh_status();
  ByteBuffer out = ffi_vorc_buffer_from_bytes(
      {static_cast<int32_t>(bytes.size()),
       reinterpret_cast<const uint8_t*>(bytes.data())},
      &s);
  EXPECT_EQ(s.code, 0);
  return out;
}

ByteBuffer device() { return buffer(device_record()); }

const std::string kNotConnected("\0\0\0\1", 4);
const std::string kStreamEnd("\0\0\0\2", 4);

// ---- Driving a call --------------------------------------------------------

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

Done collect(CallStatus& s) {
  Done d;
  d.code = s.code;
  if (s.code != 0) d.error = take_text(s);
  return d;
}

Done finish_void(Call&& call) {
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

Done finish_buffer(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_buffer);
}
Done finish_u8(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u8);
}
Done finish_u16(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u16);
}
Done finish_u64(Call&& call) {
  return finish(std::move(call), ffi_vorc_future_complete_u64);
}

// The message of the GeneralError in a code-1 outcome; gives up the
// reference the outcome handed over (a second free would fail).
std::string general_error(const Done& d) {
  EXPECT_EQ(d.code, 1);
  EXPECT_EQ(d.error.size(), 8u);
  if (d.error.size() != 8) return "";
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

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// A Client whose handle the test holds; methods get a clone each.
class ClientHandle {
 public:
  ClientHandle() {
    CallStatus s = fresh_status();
    handle_ = vorc_fn_constructor_client_new(&s);
    EXPECT_EQ(s.code, 0);
  }
  ~ClientHandle() { vorc_fn_free_client(handle_, nullptr); }
  uint64_t operator*() const { return vorc_fn_clone_client(handle_, nullptr); }

 private:
  uint64_t handle_ = 0;
};

void connect(const ClientHandle& client) {
  Done d = finish_void(Call(vorc_fn_method_client_connect(*client)));
  ASSERT_EQ(d.code, 0) << general_error(d);
}

HubProcess::Options on_hub_socket(std::string script) {
  return {.script = std::move(script), .socket_name = kHubSocket};
}

// ---- Tests
// -------------------------------------------------------------------

TEST(ClientExports, BeforeConnectEachMethodReportsItsOwnError) {
  ClientHandle client;

  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_client_get_shot_delay(*client, device())))
          .error,
      kNotConnected);
  EXPECT_EQ(finish_void(Call(vorc_fn_method_client_update_accessory_info_map(
                            *client, buffer(std::string(4, '\0')))))
                .error,
            kNotConnected);
  EXPECT_EQ(
      finish_u64(Call(vorc_fn_method_client_subscribe_events(*client))).error,
      kNotConnected);
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_device_list(*client)))),
            "No service client");
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_accessory_map(*client)))),
            "No service client");

  // A refused Device record is an unexpected error, ahead of the
  // service-handle test.
  Done refused = finish_u8(Call(vorc_fn_method_client_read_register(
      *client, buffer(device_record("\1\2\3\4\5")), 0, 0, 0)));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.error.find("uuid"), std::string::npos) << refused.error;
  refused = finish_u64(Call(vorc_fn_method_client_subscribe_shot_delay(
      *client, buffer(device_record("\1\2\3\4\5")))));
  EXPECT_EQ(refused.code, 2);

  // An argument that does not decode: the later argument buffers are
  // released all the same.
  Done undecodable = finish_void(Call(vorc_fn_method_client_zero(
      *client, buffer(std::string(2, '\0')), buffer(std::string(12, '\0')),
      buffer(std::string(8, '\0')))));
  EXPECT_EQ(undecodable.code, 2);
  EXPECT_TRUE(
      starts_with(undecodable.error, "Failed to convert arg 'device':\n"))
      << undecodable.error;

  // No hub in this namespace: connect fails and changes nothing.
  std::string text =
      general_error(finish_void(Call(vorc_fn_method_client_connect(*client))));
  EXPECT_TRUE(starts_with(text, "transport error\n\nCaused by:\n    ")) << text;
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
  EXPECT_EQ(general_error(finish_buffer(
                Call(vorc_fn_method_client_get_device_list(*client)))),
            "No service client");
}

TEST(ClientExports, RequestsAndTheirFailures) {
  HubProcess hub(
      on_hub_socket("GetShotDelay reply {delay_ms: 65541}\n"
                    "ReadRegister reply {data: 511}\n"
                    "GetDeviceList default\n"
                    "GetDeviceList status NOT_FOUND no such list\n"
                    "GetAccessoryMap status UNAVAILABLE down\n"
                    "SetShotDelay status INTERNAL broken\n"
                    "GetScreenInfoById reply {id: 258}\n"));
  ClientHandle client;
  connect(client);
  connect(client);  // a second connect replaces the handle

  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_client_get_shot_delay(*client, device())))
          .value,
      5u);
  EXPECT_EQ(finish_u8(Call(vorc_fn_method_client_read_register(
                          *client, device(), 1, 2, 3)))
                .value,
            0xFFu);

  // One device (uuid 01..06, "test-device"): a count, then the record.
  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  ASSERT_EQ(list.code, 0);
  EXPECT_TRUE(
      starts_with(list.bytes, std::string("\0\0\0\1\0\0\0\6\1\2\3\4\5\6", 14)));
  EXPECT_TRUE(list.bytes.ends_with(std::string("\0\0\0\13test-device", 15)));

  // A failed call: code 2 for get_device_list, a GeneralError holding the
  // status for get_accessory_map, NotConnected for the others.
  Done failed =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(failed.code, 2);
  EXPECT_EQ(failed.error, "status: NotFound, message: \"no such list\"");
  std::string text = general_error(
      finish_buffer(Call(vorc_fn_method_client_get_accessory_map(*client))));
  EXPECT_TRUE(starts_with(text, "status: Unavailable, message: \"down\""))
      << text;
  EXPECT_EQ(text.find("Caused by:"), std::string::npos) << text;
  EXPECT_EQ(finish_void(Call(vorc_fn_method_client_set_shot_delay(*client,
                                                                  device(), 9)))
                .error,
            kNotConnected);

  // A reply the wire conversion refuses (a screen without bounds).
  Done screen = finish_buffer(
      Call(vorc_fn_method_client_get_screen_info_by_id(*client, 2)));
  EXPECT_EQ(screen.code, 2);
}

TEST(ClientExports, RequestsWaitForTheOneInProgressEvenWhenCancelled) {
  HubProcess hub(on_hub_socket("GetShotDelay hang-silent\n"));
  ClientHandle client;
  connect(client);

  Call first(vorc_fn_method_client_get_shot_delay(*client, device()));
  EXPECT_EQ(first.poll(), -1);
  hub.wait_for_log([](const auto& log) { return !log.empty(); });

  Call second(vorc_fn_method_client_read_register(*client, device(), 0, 0, 0));
  Call subscription(vorc_fn_method_client_subscribe_events(*client));
  EXPECT_EQ(second.poll(), -1);
  EXPECT_EQ(subscription.poll(), -1);

  // Cancel leaves the first call holding the lock.
  first.cancel();
  EXPECT_EQ(second.wait_for_last(300ms), -1);
  EXPECT_EQ(subscription.wait_for_last(0ms), -1);

  // Freeing it releases the lock: the others go on, in order.
  first.release();
  Done value = finish_u8(std::move(second));
  EXPECT_EQ(value.code, 0);
  EXPECT_EQ(value.value, 42u);
  Done stream = finish_u64(std::move(subscription));
  ASSERT_EQ(stream.code, 0);
  vorc_fn_free_eventstream(stream.value, nullptr);

  std::vector<std::string> calls;
  for (const auto& entry : hub.log())
    if (entry.kind == vorc::testing::HubLogEntry::Kind::kCall)
      calls.push_back(entry.method);
  EXPECT_EQ(calls, (std::vector<std::string>{"GetShotDelay", "ReadRegister",
                                             "SubscribeEvents"}));
}

TEST(ClientExports, StreamsDeliverInArrivalOrderAndEndForGood) {
  HubProcess hub(on_hub_socket(
      // The middle reply holds a device with an undefined transport.
      "SubscribeDeviceList stream 3 {device_list {name: \"a\"}} 0a021007 "
      "{device_list {name: \"c\"}}\n"
      "SubscribeEvents stream 2 {} {dongle_pairing_result {dongle_id: \"d\"}} "
      "then-status UNAVAILABLE gone\n"
      "SubscribeShotDelay stream 1 {delay_ms: 65543}\n"
      "SubscribeAccessoryMap stream 1 -\n"));
  ClientHandle client;
  connect(client);

  Done opened =
      finish_u64(Call(vorc_fn_method_client_subscribe_device_list(*client)));
  ASSERT_EQ(opened.code, 0);
  const uint64_t devices = opened.value;
  auto next = [&] {
    return Call(vorc_fn_method_deviceliststream_next(
        vorc_fn_clone_deviceliststream(devices, nullptr)));
  };
  // Two calls waiting at once are served in the order they began to wait.
  Call one = next();
  Call two = next();
  one.poll();
  two.poll();
  Done a = finish_buffer(std::move(one));
  Done refused = finish_buffer(std::move(two));
  ASSERT_EQ(a.code, 0);
  EXPECT_TRUE(a.bytes.ends_with(std::string("\0\0\0\1a", 5)));
  EXPECT_EQ(refused.code, 2);  // the stream stays open
  Done c = finish_buffer(next());
  ASSERT_EQ(c.code, 0);
  EXPECT_TRUE(c.bytes.ends_with(std::string("\0\0\0\1c", 5)));
  EXPECT_EQ(finish_buffer(next()).error, kStreamEnd);
  EXPECT_EQ(finish_buffer(next()).error, kStreamEnd);
  vorc_fn_free_deviceliststream(devices, nullptr);

  // Events: the kind-less message is skipped; a failure status ends it.
  opened = finish_u64(Call(vorc_fn_method_client_subscribe_events(*client)));
  ASSERT_EQ(opened.code, 0);
  Done event = finish_buffer(Call(vorc_fn_method_eventstream_next(
      vorc_fn_clone_eventstream(opened.value, nullptr))));
  ASSERT_EQ(event.code, 0);
  EXPECT_TRUE(starts_with(event.bytes, std::string("\0\0\0\3", 4)));
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        finish_buffer(Call(vorc_fn_method_eventstream_next(
                          vorc_fn_clone_eventstream(opened.value, nullptr))))
            .error,
        kStreamEnd);
  vorc_fn_free_eventstream(opened.value, nullptr);

  opened = finish_u64(
      Call(vorc_fn_method_client_subscribe_shot_delay(*client, device())));
  ASSERT_EQ(opened.code, 0);
  EXPECT_EQ(
      finish_u16(Call(vorc_fn_method_shotdelaystream_next(
                     vorc_fn_clone_shotdelaystream(opened.value, nullptr))))
          .value,
      7u);
  vorc_fn_free_shotdelaystream(opened.value, nullptr);

  opened =
      finish_u64(Call(vorc_fn_method_client_subscribe_accessory_map(*client)));
  ASSERT_EQ(opened.code, 0);
  Done empty = finish_buffer(Call(vorc_fn_method_accessorymapstream_next(
      vorc_fn_clone_accessorymapstream(opened.value, nullptr))));
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.bytes, std::string(4, '\0'));
  vorc_fn_free_accessorymapstream(opened.value, nullptr);

  // A refused subscription is NotConnected.
  hub.set_script("SubscribeEvents status PERMISSION_DENIED no");
  EXPECT_EQ(
      finish_u64(Call(vorc_fn_method_client_subscribe_events(*client))).error,
      kNotConnected);
}

}  // namespace
