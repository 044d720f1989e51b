// The test hub as a grpc++ client sees it: scripted and built-in answers,
// streams, cancellation, the request log, live script changes, and the
// script parser. Built without sanitizers, like the hub (it links grpc++).
#include <google/protobuf/unknown_field_set.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hub_reference/hub.pb.h"
#include "tests/hub/hub_process.h"
#include "tests/hub/hub_script.h"

namespace vorc::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for the hub before it fails.
constexpr auto kPatience = 20s;

// Joins the slices of a grpc++ ByteBuffer, in order, into one string; a zero-length message gives
// an empty string, which the tests use to tell "one empty message" from "no message".
std::string to_string(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  EXPECT_TRUE(buffer.Dump(&slices).ok());
  for (const grpc::Slice& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

// What one call got back.
struct Outcome {
  // Messages in the order they were read; an empty element is a zero-length message, as
  // "WriteVendor reply -" gives {""}.
  std::vector<std::string> messages;
  // Only a default: call_path always overwrites it with the status Finish reports.
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;
};

// Tests fill it with designated initializers, naming only the fields they change.
struct CallOptions {
  // The single message written on the call; the empty default still sends one zero-length message.
  std::string request{};
  // Stop reading after this many messages and cancel the call.
  size_t cancel_after = SIZE_MAX;
  // Counted from the moment call_path starts; with none, a call to a hanging stream ends only
  // through cancel_after or the kPatience time-out in next_event.
  std::optional<std::chrono::milliseconds> deadline{};
  // Sent as :authority; the log test checks that the hub records it, and the default equals the
  // one in grpc_request.
  std::string authority = "[::]:50051";
};

// A grpc++ client on the hub's socket, one blocking call at a time.
class Client {
 public:
  // The channel reaches the hub's abstract socket through grpc's unix-abstract: target, built from
  // socket_name without its first character; every Client has its own channel and, by arguments(),
  // its own connection.
  explicit Client(const HubProcess& hub)
      : channel_(grpc::CreateCustomChannel(
            "unix-abstract:" + hub.socket_name().substr(1),
            grpc::InsecureChannelCredentials(), arguments())),
        stub_(channel_) {}

  // Prefixes the bare method name with hub::kPathPrefix; call_path takes a whole path so tests can
  // also name services and methods the hub does not serve.
  Outcome call(const std::string& method, CallOptions options = {}) {
    return call_path(std::string(hub::kPathPrefix) + method, options);
  }

  // Runs one call step by step, each step waited for before the next: start, write the request,
  // half-close, read until the hub ends the stream or cancel_after messages are in, then Finish
  // for the status.
  Outcome call_path(const std::string& path, const CallOptions& options) {
    grpc::ClientContext context;
    context.set_authority(options.authority);
    if (options.deadline) {
      context.set_deadline(std::chrono::system_clock::now() +
                           *options.deadline);
    }
    // A queue per call keeps the events of one call apart from any other.
    grpc::CompletionQueue queue;
    auto call = stub_.PrepareCall(&context, path, &queue);
    Outcome outcome;
    auto wait = [&] { return next_event(queue, context); };
    // A failed start is not checked here; the write then fails and Finish reports the call's
    // status.
    call->StartCall(tag(1));
    wait();
    grpc::Slice slice(options.request.data(), options.request.size());
    grpc::ByteBuffer request(&slice, 1);
    call->Write(request, tag(2));
    // False when the hub has already ended the call, in which case half-closing is skipped.
    bool written = wait();
    if (written) {
      // The half-close is what the hub records as end_stream; a request without it stays open at
      // the hub.
      call->WritesDone(tag(3));
      wait();
    }
    grpc::ByteBuffer reply;
    // A failed Read means the stream has ended. With cancel_after 1 the loop stops after one
    // message, TryCancel follows, and Finish reports CANCELLED, as BuiltInAnswersAreValidReplies
    // expects.
    while (outcome.messages.size() < options.cancel_after) {
      call->Read(&reply, tag(5));
      if (!wait()) break;
      outcome.messages.push_back(to_string(reply));
    }
    // With the default SIZE_MAX this never fires, so an ordinary call waits for the hub to end it.
    if (outcome.messages.size() >= options.cancel_after) context.TryCancel();
    grpc::Status status;
    // Finish gives the hub's grpc-status, or a status made on the client side such as CANCELLED or
    // DEADLINE_EXCEEDED.
    call->Finish(&status, tag(6));
    wait();
    outcome.code = status.error_code();
    outcome.message = status.error_message();
    return outcome;
  }

 private:
  static grpc::ChannelArguments arguments() {
    grpc::ChannelArguments arguments;
    // -1 lifts grpc's receive limit (4 MB by default), which the 5000000-byte reply-size test
    // needs.
    arguments.SetMaxReceiveMessageSize(-1);
    // A connection of its own, not one shared with other clients (nor its
    // reconnect back-off).
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return arguments;
  }
  // Tags are just distinct integers; only one operation is pending at a time, so next_event never
  // compares them.
  static void* tag(intptr_t n) { return reinterpret_cast<void*>(n); }
  // Whether the call's pending operation succeeded. A call that the hub
  // leaves without any event for kPatience fails the test and is
  // cancelled, which ends its operations.
  static bool next_event(grpc::CompletionQueue& queue,
                         grpc::ClientContext& context) {
    void* got = nullptr;
    bool ok = false;
    auto within = [] { return std::chrono::system_clock::now() + kPatience; };
    // Waits until an absolute time kPatience from now, not for a relative span.
    auto status = queue.AsyncNext(&got, &ok, within());
    // Cancelling makes the pending operation complete, so the second wait, with the same patience,
    // gets its event instead of hanging the test.
    if (status == grpc::CompletionQueue::TIMEOUT) {
      ADD_FAILURE() << "the call had no answer from the hub within "
                    << kPatience.count() << " s";
      context.TryCancel();
      status = queue.AsyncNext(&got, &ok, within());
    }
    // SHUTDOWN or a second TIMEOUT fails the test here.
    EXPECT_EQ(status, grpc::CompletionQueue::GOT_EVENT);
    // ok false is not a failure by itself: a Read at the end of a stream returns it normally.
    return ok;
  }

  // Declared before stub_, which the constructor builds from it; members are initialized in this
  // order.
  std::shared_ptr<grpc::Channel> channel_;
  grpc::GenericStub stub_;
};

// A bare HTTP/2 client on the hub's socket, for what grpc++ hides: the
// frames of a response, and requests grpc++ would never send.
class RawClient {
 public:
  // Built up per stream by the nghttp2 callbacks as frames arrive.
  struct Response {
    // Names and values of every header block in arrival order, so response headers and trailers
    // sit together.
    std::vector<std::pair<std::string, std::string>> fields;  // all blocks
    // The number of HEADERS frames received on the stream, response headers and trailers each
    // counting one.
    int header_blocks = 0;
    bool trailers_only = false;  // the first block ended the stream
    // Set by on_close once nghttp2 closes the stream, whether it ended normally or was reset.
    bool closed = false;

    // Returns the first value with this name across all blocks, or an empty string, which tests
    // read as "no such field".
    std::string header(std::string_view name) const {
      for (const auto& [key, value] : fields) {
        if (key == name) return value;
      }
      return "";
    }
  };

  // Connects to the hub's abstract socket and builds an nghttp2 client session with this object as
  // user data; nothing goes on the wire until flush, called by start, reset or run_until.
  explicit RawClient(const HubProcess& hub) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = hub.abstract_address();
    std::memcpy(address.sun_path, name.data(), name.size());
    // The length is the offset of sun_path plus the name's size, not sizeof the address, because
    // an abstract name is length-delimited rather than NUL-terminated.
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address),
                        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                               name.size())),
              0);
    // The callbacks are only needed while the session is created, so they are deleted right after.
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_send_callback(callbacks, &RawClient::send);
    nghttp2_session_callbacks_set_on_header_callback(callbacks,
                                                     &RawClient::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks,
                                                         &RawClient::on_frame);
    nghttp2_session_callbacks_set_on_stream_close_callback(
        callbacks, &RawClient::on_close);
    nghttp2_session_client_new(&session_, callbacks, this);
    nghttp2_session_callbacks_del(callbacks);
    // An empty SETTINGS frame, queued now and sent with the client preface on the first flush.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  // Deleting the session before closing the socket keeps the send callback off a closed
  // descriptor.
  ~RawClient() {
    nghttp2_session_del(session_);
    ::close(fd_);
  }

  // Opens a stream with these header fields; with a body, the request
  // ends with it, without one it stays open.
  int32_t start(const std::vector<std::pair<std::string, std::string>>& fields,
                std::optional<std::string> body) {
    std::vector<nghttp2_nv> nv;
    for (const auto& [name, value] : fields) {
      nv.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                    name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    int32_t stream;
    // With a body the request carries END_STREAM on its last DATA frame; without one only HEADERS
    // go out and the stream stays open, which LogShowsRequestsAsTheClientSentThem resets later.
    if (body) {
      // body_ is one buffer shared by all streams; read_body drains it as nghttp2 writes, and
      // start flushes at once, before the next start replaces it.
      body_ = std::move(*body);
      nghttp2_data_provider provider{};
      provider.read_callback = &RawClient::read_body;
      stream = nghttp2_submit_request(session_, nullptr, nv.data(), nv.size(),
                                      &provider, this);
    } else {
      // Stream id -1 asks nghttp2 to open a new stream and return its id.
      stream = nghttp2_submit_headers(session_, NGHTTP2_FLAG_NONE, -1, nullptr,
                                      nv.data(), nv.size(), nullptr);
    }
    // Creates an empty Response at once, so a reference from response() exists before any frame
    // arrives.
    responses_[stream];
    flush();
    return stream;
  }

  // Sends RST_STREAM with CANCEL; the hub's log then shows the stream as it was when reset.
  void reset(int32_t stream) {
    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream,
                              NGHTTP2_CANCEL);
    flush();
  }

  // operator[] adds an entry for an unknown id; the reference stays valid while frames arrive
  // because std::map never moves its elements.
  const Response& response(int32_t stream) { return responses_[stream]; }

  // Reads from the hub until `done` holds or `timeout` passes.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout) {
    // done is tested before each read, so a condition that already holds returns true without
    // touching the socket; time-out, end of connection and read errors all return false.
    auto deadline = Clock::now() + timeout;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      pollfd readable{fd_, POLLIN, 0};
      if (left.count() <= 0 ||
          ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      uint8_t buffer[65536];
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return false;
      // mem_recv returns the number of bytes it consumed, equal to got unless it failed with a
      // negative code.
      EXPECT_EQ(
          nghttp2_session_mem_recv(session_, buffer, static_cast<size_t>(got)),
          got);
      // Sends whatever the received frames made nghttp2 queue, such as SETTINGS acknowledgements
      // and window updates, so the hub can go on.
      flush();
    }
    return true;
  }

 private:
  // nghttp2_session_send writes every queued frame through the send callback and returns 0 on
  // success.
  void flush() { EXPECT_EQ(nghttp2_session_send(session_), 0); }

  // A short write is returned as is; nghttp2 keeps the unsent rest and offers it again on the next
  // send.
  static ssize_t send(nghttp2_session*, const uint8_t* data, size_t size, int,
                      void* self) {
    return ::send(static_cast<RawClient*>(self)->fd_, data, size, MSG_NOSIGNAL);
  }
  // Copies up to `size` bytes from the front of body_ and drops them; EOF is set once it is empty,
  // ending the stream. For kEmptyRequest with size 16384: n = 5, body_ becomes empty, and one DATA
  // frame carries all five bytes and END_STREAM.
  static ssize_t read_body(nghttp2_session*, int32_t, uint8_t* out, size_t size,
                           uint32_t* flags, nghttp2_data_source*, void* self) {
    std::string& body = static_cast<RawClient*>(self)->body_;
    size_t n = std::min(size, body.size());
    std::memcpy(out, body.data(), n);
    body.erase(0, n);
    if (body.empty()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
  }
  // Called for each field of each HEADERS frame, so trailers are appended after the response
  // headers of the same stream.
  static int on_header(nghttp2_session*, const nghttp2_frame* frame,
                       const uint8_t* name, size_t name_size,
                       const uint8_t* value, size_t value_size, uint8_t,
                       void* self) {
    static_cast<RawClient*>(self)
        ->responses_[frame->hd.stream_id]
        .fields.emplace_back(
            std::string(reinterpret_cast<const char*>(name), name_size),
            std::string(reinterpret_cast<const char*>(value), value_size));
    return 0;
  }
  static int on_frame(nghttp2_session*, const nghttp2_frame* frame,
                      void* self) {
    // Only HEADERS frames count; DATA and control frames are ignored here.
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Response& response =
        static_cast<RawClient*>(self)->responses_[frame->hd.stream_id];
    // Only the first block can mark trailers-only: a first HEADERS frame that also ends the stream
    // is a response made of a status and nothing else.
    if (++response.header_blocks == 1 &&
        (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      response.trailers_only = true;
    }
    return 0;
  }
  // nghttp2 calls this once a stream is closed in both directions or reset.
  static int on_close(nghttp2_session*, int32_t stream, uint32_t, void* self) {
    static_cast<RawClient*>(self)->responses_[stream].closed = true;
    return 0;
  }

  int fd_ = -1;
  nghttp2_session* session_ = nullptr;
  std::string body_;
  // Keyed by stream id; a std::map so that references handed out by response() stay valid while
  // new streams are added.
  std::map<int32_t, Response> responses_;
};

// A gRPC data frame is a flag byte plus a four-byte big-endian length, so five zero bytes are one
// uncompressed, zero-length message.
const std::string kEmptyRequest(5, '\0');  // one zero-length message

// The six fields, in this order, that a grpc++ client sends, without user-agent; with x-custom
// added they make the seven header names the log test checks.
std::vector<std::pair<std::string, std::string>> grpc_request(
    const std::string& method) {
  return {{":method", "POST"},
          {":scheme", "http"},
          {":path", std::string(hub::kPathPrefix) + method},
          {":authority", "[::]:50051"},
          {"content-type", "application/grpc"},
          {"te", "trailers"}};
}

// A serialized Device, used as a request body of a type the method does not take; it is shorter
// than 256 bytes, so its length fits the last byte of the gRPC frame prefix in the log test.
std::string device_bytes() {
  hub_reference::Device device;
  device.set_uuid(std::string("\x0a\x0b\x0c\x0d\x0e\x0f", 6));
  device.set_name("d");
  return device.SerializeAsString();
}

// Each case starts a fresh hub with a one-line script, makes one call and compares code, message
// and messages. "reply 0846" and "reply {delay_ms: 70}" give the same bytes: 0x08 tags field 1 as
// a varint, and 0x46 is 70.
TEST(TestHubTest, ScriptedAnswers) {
  struct Case {
    const char* script;
    const char* method;
    grpc::StatusCode code;
    const char* message;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"GetShotDelay reply 0846", "GetShotDelay", grpc::OK, "", {"\x08\x46"}},
      {"GetShotDelay reply {delay_ms: 70}",
       "GetShotDelay",
       grpc::OK,
       "",
       {"\x08\x46"}},
      {"WriteVendor reply -", "WriteVendor", grpc::OK, "", {""}},
      {"Zero empty", "Zero", grpc::OK, "", {}},
      {"GetDeviceList status NOT_FOUND no such device",
       "GetDeviceList",
       grpc::NOT_FOUND,
       "no such device",
       {}},
      {"SubscribeEvents status 14",
       "SubscribeEvents",
       grpc::UNAVAILABLE,
       "",
       {}},
      {"SubscribeShotDelay stream 3 0801 {delay_ms: 2} then-status "
       "UNAVAILABLE hub going away",
       "SubscribeShotDelay",
       grpc::UNAVAILABLE,
       "hub going away",
       {"\x08\x01", "\x08\x02", "\x08\x01"}},
      {"SubscribeShotDelay stream 0", "SubscribeShotDelay", grpc::OK, "", {}},
      // A unary method answered with two messages.
      {"ReadRegister stream 2 0801",
       "ReadRegister",
       grpc::OK,
       "",
       {"\x08\x01", "\x08\x01"}},
      {"* status INTERNAL any", "SaveShotDelay", grpc::INTERNAL, "any", {}},
      {"* status INTERNAL any\nSaveShotDelay empty",
       "SaveShotDelay",
       grpc::OK,
       "",
       {}},
      // A stamp on a '*' line is checked when a call uses it.
      {"* stream-forever 0846 stamp",
       "GetShotDelay",
       grpc::INTERNAL,
       "test_hub: stamp needs Event messages, GetShotDelay replies with "
       "GetShotDelayReply",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // A fresh hub per case, so per-method line counts never carry from one case to the next.
    HubProcess hub({.script = c.script});
    Outcome outcome = Client(hub).call(c.method);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.messages, c.messages);
  }
}

TEST(TestHubTest, SuccessiveCallsTakeTheLinesInOrderAndRepeatTheLast) {
  // Lines for a method are taken one per call and the last repeats: call 1 gets UNAVAILABLE, call
  // 2 gets 0801, calls 3 and 4 get 0802.
  HubProcess hub({.script = "GetShotDelay status UNAVAILABLE\n"
                            "GetShotDelay reply 0801\n"
                            "GetShotDelay reply 0802\n"});
  Client client(hub);
  EXPECT_EQ(client.call("GetShotDelay").code, grpc::UNAVAILABLE);
  EXPECT_EQ(client.call("GetShotDelay").messages,
            std::vector<std::string>{"\x08\x01"});
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(client.call("GetShotDelay").messages,
              std::vector<std::string>{"\x08\x02"});
  }
  // Counts are per method.
  EXPECT_EQ(client.call("ResetShotDelay").code, grpc::OK);
}

TEST(TestHubTest, BuiltInAnswersAreValidReplies) {
  // No script, so every call below gets the hub's built-in answer.
  HubProcess hub;
  Client client(hub);

  Outcome list = client.call("GetDeviceList");
  ASSERT_EQ(list.messages.size(), 1u);
  hub_reference::DeviceListReply devices;
  ASSERT_TRUE(devices.ParseFromString(list.messages[0]));
  ASSERT_EQ(devices.device_list_size(), 1);
  EXPECT_EQ(devices.device_list(0).name(), "test-device");
  EXPECT_EQ(devices.device_list(0).uuid(), "\x01\x02\x03\x04\x05\x06");

  Outcome accessories = client.call("GetAccessoryMap");
  hub_reference::AccessoryMapReply map;
  ASSERT_TRUE(map.ParseFromString(accessories.messages.at(0)));
  EXPECT_EQ(map.accessory_map().at(0x060504030201).accessory().name(),
            "test-mag");

  hub_reference::GetScreenInfoByIdRequest query;
  query.set_id(3);
  // The request carries id 3, and the reply is expected to echo it back.
  Outcome screen =
      client.call("GetScreenInfoById", {.request = query.SerializeAsString()});
  hub_reference::ScreenInfoReply info;
  ASSERT_TRUE(info.ParseFromString(screen.messages.at(0)));
  EXPECT_EQ(info.id(), 3u);
  EXPECT_EQ(info.bounds().br().y(), 1.0f);

  hub_reference::GetShotDelayReply delay;
  ASSERT_TRUE(
      delay.ParseFromString(client.call("GetShotDelay").messages.at(0)));
  EXPECT_EQ(delay.delay_ms(), 50u);
  hub_reference::ReadRegisterReply value;
  ASSERT_TRUE(
      value.ParseFromString(client.call("ReadRegister").messages.at(0)));
  EXPECT_EQ(value.data(), 42u);
  EXPECT_EQ(client.call("FlashSettings").messages,
            std::vector<std::string>{""});

  // Streams send their one message and stay open.
  Outcome stream = client.call("SubscribeShotDelay",
                               {.cancel_after = 1, .deadline = kPatience});
  EXPECT_EQ(stream.code, grpc::CANCELLED);
  ASSERT_TRUE(delay.ParseFromString(stream.messages.at(0)));
  EXPECT_EQ(delay.delay_ms(), 50u);
  Outcome events = client.call("SubscribeEvents", {.deadline = 300ms});
  EXPECT_EQ(events.code, grpc::DEADLINE_EXCEEDED);
  EXPECT_TRUE(events.messages.empty());

  // An unknown method on the served service and a known method on another service both get
  // UNIMPLEMENTED.
  EXPECT_EQ(client.call_path("/vorlin.service_interface.Service/Nope", {}).code,
            grpc::UNIMPLEMENTED);
  EXPECT_EQ(client.call_path("/other.Service/GetShotDelay", {}).code,
            grpc::UNIMPLEMENTED);
}

TEST(TestHubTest, ReplySizeGivesAValidReplyOfExactlyThatSize) {
  // The first line pads a {delay_ms: 7} reply to exactly 1 MiB that still parses; the second
  // reaches 5000000 bytes, past grpc's default receive limit.
  HubProcess hub({.script = "GetShotDelay reply-size 1048576 {delay_ms: 7}\n"
                            "GetShotDelay reply-size 5000000\n"});
  Client client(hub);
  Outcome first = client.call("GetShotDelay");
  ASSERT_EQ(first.messages.size(), 1u);
  EXPECT_EQ(first.messages[0].size(), 1048576u);
  hub_reference::GetShotDelayReply reply;
  ASSERT_TRUE(reply.ParseFromString(first.messages[0]));
  EXPECT_EQ(reply.delay_ms(), 7u);
  EXPECT_EQ(client.call("GetShotDelay").messages.at(0).size(), 5000000u);
}

TEST(TestHubTest, PaddingReachesEverySizeFromThreeBytes) {
  // Sizes around the points where the length's varint grows, where no
  // single padding field fits.
  std::vector<size_t> sizes;
  // Every size below 17000 covers the varint steps at 128 and 16384; the extra sizes sit just past
  // 2097152, where a length varint grows from three to four bytes.
  for (size_t size = 0; size < 17000; ++size) sizes.push_back(size);
  sizes.insert(sizes.end(), {2097156, 2097157, 2097158, 4194304, 4194305});
  const std::string message = "\x08\x07";
  for (size_t size : sizes) {
    auto padded = hub::pad_message(message, size);
    // The two-byte message cannot shrink, so 0 and 1 have no answer, nor do 3 and 4; size 2 is the
    // message itself.
    if (size < 2 || size == 3 || size == 4) {
      EXPECT_FALSE(padded) << size;
      continue;
    }
    ASSERT_TRUE(padded) << size;
    ASSERT_EQ(padded->size(), size);
    hub_reference::GetShotDelayReply reply;
    ASSERT_TRUE(reply.ParseFromString(*padded)) << size;
    ASSERT_EQ(reply.delay_ms(), 7u) << size;
  }
}

TEST(TestHubTest, LogRecordsEveryRequestAndCancellation) {
  // The stream sends without end until the client cancels it, and Zero never answers, so its 200
  // ms deadline ends it; together with the two plain calls that makes four call lines and two
  // cancel lines.
  HubProcess hub({.script = "SubscribeEvents stream-forever 0a00\n"
                            "Zero hang\n"});
  Client client(hub);
  client.call("GetShotDelay", {.request = device_bytes()});
  client.call("FlashSettings", {.authority = "hub.local"});
  Outcome events = client.call("SubscribeEvents", {.cancel_after = 100});
  EXPECT_EQ(events.code, grpc::CANCELLED);
  EXPECT_EQ(client.call("Zero", {.deadline = 200ms}).code,
            grpc::DEADLINE_EXCEEDED);

  auto log = hub.wait_for_log(
      [](const std::vector<HubLogEntry>& log) { return log.size() >= 6; });
  ASSERT_EQ(log.size(), 6u);
  // Call lines come in the order the calls were made; a cancel line is
  // written when its call is over at the hub, which may be before or after
  // the next call's line.
  std::vector<HubLogEntry> calls, cancels;
  for (const HubLogEntry& entry : log) {
    (entry.kind == HubLogEntry::Kind::kCall ? calls : cancels).push_back(entry);
  }
  ASSERT_EQ(calls.size(), 4u);
  ASSERT_EQ(cancels.size(), 2u);
  const HubLogEntry& get = calls[0];
  EXPECT_EQ(get.path, "/vorlin.service_interface.Service/GetShotDelay");
  EXPECT_EQ(get.method, "GetShotDelay");
  EXPECT_EQ(get.http_method, "POST");
  EXPECT_EQ(get.scheme, "http");
  EXPECT_EQ(get.authority, "[::]:50051");
  EXPECT_EQ(get.content_type, "application/grpc");
  EXPECT_EQ(get.te, "trailers");
  EXPECT_TRUE(get.user_agent);
  EXPECT_TRUE(get.end_stream);
  // The body as sent: a zero flag byte and the length's three high zero bytes, then the length's
  // low byte, then the Device bytes.
  EXPECT_EQ(get.data_hex,
            "00000000" +
                hub::to_hex(
                    std::string(1, static_cast<char>(device_bytes().size()))) +
                hub::to_hex(device_bytes()));
  EXPECT_EQ(get.message_hex, hub::to_hex(device_bytes()));
  EXPECT_EQ(calls[1].authority, "hub.local");
  // An empty request gives an empty message_hex, unlike a stream that never sent a message, which
  // has none at all (see the reset case below).
  EXPECT_EQ(calls[1].message_hex, "");
  EXPECT_EQ(calls[2].method, "SubscribeEvents");
  const auto& names = calls[3].header_names;
  EXPECT_EQ(calls[3].method, "Zero");
  // Only the call with a deadline carries grpc-timeout.
  EXPECT_NE(std::find(names.begin(), names.end(), "grpc-timeout"), names.end());
  EXPECT_EQ(std::find(calls[0].header_names.begin(),
                      calls[0].header_names.end(), "grpc-timeout"),
            calls[0].header_names.end());

  // The cancel lines come in either order.
  uint64_t stream_sent = 0;
  bool zero_cancelled = false;
  for (const HubLogEntry& cancel : cancels) {
    // sent is how many messages the hub had written when the call ended; Zero's must be 0.
    if (cancel.method == "SubscribeEvents") stream_sent = cancel.sent;
    if (cancel.method == "Zero") zero_cancelled = cancel.sent == 0;
  }
  // At least 100, since the client read 100 messages before cancelling.
  EXPECT_GE(stream_sent, 100u);
  EXPECT_TRUE(zero_cancelled);
}

TEST(TestHubTest, LogShowsRequestsAsTheClientSentThem) {
  HubProcess hub;
  RawClient client(hub);
  // Several requests on one connection, so that later header blocks lean
  // on the HPACK dynamic table.
  auto fields = grpc_request("GetShotDelay");
  fields.emplace_back("x-custom", "a b");
  // A frame prefix with length 2 and the message 0807, the bytes message_hex must show for this
  // request.
  int32_t first = client.start(fields, std::string("\0\0\0\0\2\x08\x07", 7));
  // grpc refuses this one (no te) and would never show its content-type.
  int32_t refused =
      client.start({{":method", "POST"},
                    {":scheme", "http"},
                    {":path", "/vorlin.service_interface.Service/Zero"},
                    {":authority", "hub"},
                    {"content-type", "text/plain"}},
                   kEmptyRequest);
  int32_t again = client.start(grpc_request("GetShotDelay"), kEmptyRequest);
  int32_t open = client.start(grpc_request("SubscribeEvents"), std::nullopt);
  ASSERT_TRUE(client.run_until(
      [&] {
        return client.response(first).closed &&
               client.response(refused).closed && client.response(again).closed;
      },
      kPatience));
  // The refused request still ends with a status, and a non-zero one.
  EXPECT_NE(client.response(refused).header("grpc-status"), "0");
  // Reset only after the other three have closed, so the open stream is the last to end; its call
  // line may still be logged before the reset.
  client.reset(open);

  auto log = hub.wait_for_log([](const std::vector<HubLogEntry>& log) {
    return std::count_if(log.begin(), log.end(), [](const HubLogEntry& e) {
             return e.kind == HubLogEntry::Kind::kCall;
           }) == 4;
  });
  std::map<std::string, std::vector<HubLogEntry>> calls;
  for (const HubLogEntry& entry : log) {
    if (entry.kind == HubLogEntry::Kind::kCall) {
      calls[entry.method].push_back(entry);
    }
  }
  ASSERT_EQ(calls["GetShotDelay"].size(), 2u);
  ASSERT_EQ(calls["Zero"].size(), 1u);
  ASSERT_EQ(calls["SubscribeEvents"].size(), 1u);
  for (const HubLogEntry& get : calls["GetShotDelay"]) {
    EXPECT_EQ(get.http_method, "POST");
    EXPECT_EQ(get.authority, "[::]:50051");
    EXPECT_EQ(get.content_type, "application/grpc");
    EXPECT_EQ(get.te, "trailers");
    EXPECT_FALSE(get.user_agent);
    EXPECT_TRUE(get.end_stream);
  }
  // The request with x-custom is the one with seven header names; the code picks it by that count
  // rather than by its place in the log.
  const HubLogEntry& custom = calls["GetShotDelay"][0].header_names.size() == 7
                                  ? calls["GetShotDelay"][0]
                                  : calls["GetShotDelay"][1];
  EXPECT_EQ(
      custom.header_names,
      (std::vector<std::string>{":method", ":scheme", ":path", ":authority",
                                "content-type", "te", "x-custom"}));
  EXPECT_EQ(custom.message_hex, "0807");

  const HubLogEntry& zero = calls["Zero"][0];
  EXPECT_EQ(zero.content_type, "text/plain");
  EXPECT_EQ(zero.te, "-");
  EXPECT_EQ(zero.authority, "hub");
  EXPECT_EQ(zero.message_hex, "");

  // The reset stream never ended its request nor sent any data, so message_hex is empty as an
  // optional, not an empty string.
  const HubLogEntry& reset = calls["SubscribeEvents"][0];
  EXPECT_FALSE(reset.end_stream);
  EXPECT_EQ(reset.data_hex, "");
  EXPECT_EQ(reset.message_hex, std::nullopt);
}

// 20 per second: the first at once, then one every 50 ms after it, so the
// sixth comes 250 ms after the call at the earliest. (How late messages
// may come depends on the machine; that is left to the benchmarks.)
TEST(TestHubTest, StreamForeverKeepsItsRate) {
  // The last number is the rate: 20 messages a second, one every 50 ms.
  HubProcess hub({.script = "SubscribeEvents stream-forever 0a00 20\n"});
  Client client(hub);
  const auto start = Clock::now();
  Outcome events = client.call("SubscribeEvents", {.cancel_after = 6});
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      Clock::now() - start);
  EXPECT_EQ(events.code, grpc::CANCELLED);
  ASSERT_EQ(events.messages.size(), 6u);
  for (const std::string& message : events.messages) {
    EXPECT_EQ(message, std::string("\x0a\x00", 2));
  }
  // Only a lower bound: five 50 ms gaps after the first message make 250 ms.
  EXPECT_GE(took, 250ms) << "the messages were not paced";
}

TEST(TestHubTest, StampedStreamCarriesTheHubsMonotonicClock) {
  hub_reference::Event event;
  event.mutable_device_event()->mutable_device()->set_name("d");
  hub_reference::TrackingEvent* tracking =
      event.mutable_device_event()->mutable_tracking_event();
  tracking->set_timestamp(7);
  tracking->set_screen_id(1);
  const std::string sent = event.SerializeAsString();
  // At 200 a second the hub writes one message every 5 ms and stamps the tracking event's
  // timestamp with its clock in microseconds.
  HubProcess hub({.script = "SubscribeEvents stream-forever " +
                            hub::to_hex(sent) + " 200 stamp\n"});
  Client client(hub);
  // Stamps count from `before`, so that the 32-bit clock may wrap.
  const uint32_t before = hub::monotonic_micros32();
  Outcome events = client.call("SubscribeEvents", {.cancel_after = 20});
  // Unsigned subtraction wraps, so window is right even if the 32-bit clock passes its top during
  // the call.
  const uint32_t window = hub::monotonic_micros32() - before;
  ASSERT_EQ(events.messages.size(), 20u);

  std::vector<uint32_t> stamps;
  for (const std::string& bytes : events.messages) {
    hub_reference::Event got;
    ASSERT_TRUE(got.ParseFromString(bytes));
    // Subtracting before gives each stamp's offset into the call, correct across a wrap for the
    // same reason.
    stamps.push_back(got.device_event().tracking_event().timestamp() - before);
    // Nothing else changes.
    got.mutable_device_event()->mutable_tracking_event()->set_timestamp(7);
    EXPECT_EQ(got.SerializeAsString(), sent);
  }
  for (size_t i = 0; i < stamps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(stamps[i], window);  // taken while the call ran
    if (i > 0) {
      EXPECT_GT(stamps[i], stamps[i - 1]);
    }
  }
  // Taken at each paced write (every 5 ms), not once.
  EXPECT_GE(stamps.back() - stamps.front(), 90000u);
}

// Streaming methods send their headers at once, even when they then hang; a unary call that hangs
// sends nothing; an answer made of a status alone is one trailers-only block; a stream that ends
// sends headers and trailers, two blocks.
TEST(TestHubTest, HeadersComeAtOnceOnStreamsAndStatusIsTrailersOnly) {
  struct Case {
    const char* script;
    const char* method;
    int header_blocks;  // within the wait
    bool trailers_only;
    const char* status;  // grpc-status, "" if none
  };
  const Case cases[] = {
      {"SubscribeEvents hang", "SubscribeEvents", 1, false, ""},
      {"SubscribeEvents hang-silent", "SubscribeEvents", 0, false, ""},
      {"GetDeviceList hang", "GetDeviceList", 0, false, ""},
      {"GetDeviceList status 5 x", "GetDeviceList", 1, true, "5"},
      {"SubscribeEvents status 14", "SubscribeEvents", 1, true, "14"},
      {"GetDeviceList empty", "GetDeviceList", 1, true, "0"},
      {"SubscribeEvents stream 0 then-status 14", "SubscribeEvents", 2, false,
       "14"},
      {"SubscribeEvents stream 0", "SubscribeEvents", 2, false, "0"},
      // A stream script on a unary method sends its headers first as well.
      {"GetDeviceList stream 0 then-status 5", "GetDeviceList", 2, false, "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    HubProcess hub({.script = c.script});
    RawClient client(hub);
    int32_t stream = client.start(grpc_request(c.method), kEmptyRequest);
    const RawClient::Response& response = client.response(stream);
    // A call that ends: until it ends. One that hangs: until its headers
    // are in, then a while longer for anything that should not come.
    const bool ends = c.status[0] != '\0';
    client.run_until(
        [&] {
          return ends ? response.closed
                      : response.header_blocks >= c.header_blocks;
        },
        kPatience);
    // Expected to time out: the extra 300 ms gives unwanted blocks or a stray end time to show up
    // before the checks.
    if (!ends) client.run_until([&] { return response.closed; }, 300ms);
    EXPECT_EQ(response.header_blocks, c.header_blocks);
    EXPECT_EQ(response.trailers_only, c.trailers_only);
    EXPECT_EQ(response.header("grpc-status"), c.status);
  }
}

TEST(TestHubTest, ScriptChangesLiveAndSurvivesRestart) {
  // A script given at start; set_script below replaces it while the hub runs, and the new lines
  // are counted from their first.
  HubProcess hub({.script = "GetShotDelay reply 0801"});
  Client client(hub);
  EXPECT_EQ(client.call("GetShotDelay").messages.at(0), "\x08\x01");
  hub.set_script("GetShotDelay status ABORTED\nGetShotDelay reply 0803\n");
  EXPECT_EQ(client.call("GetShotDelay").code, grpc::ABORTED);
  EXPECT_EQ(client.call("GetShotDelay").messages.at(0), "\x08\x03");

  // grpc++ sends a request's end after its message, so the hub may answer
  // before the line is logged: wait for it, or the restart could lose it.
  auto lines = [](size_t n) {
    return [n](const std::vector<HubLogEntry>& log) { return log.size() >= n; };
  };
  EXPECT_EQ(hub.wait_for_log(lines(3)).size(), 3u);
  std::string name = hub.socket_name();
  // The restarted hub must take the same socket name, so clients made after it reach it unchanged.
  hub.restart();
  EXPECT_EQ(hub.socket_name(), name);
  // The restarted hub keeps the script and starts its counts again. (A
  // fresh client: grpc++ would wait out its reconnect back-off.)
  EXPECT_EQ(Client(hub).call("GetShotDelay").code, grpc::ABORTED);
  EXPECT_EQ(hub.wait_for_log(lines(4)).size(), 4u);

  // "reply 0" is refused by the parser, as ScriptRefusesBadLines shows, so set_script throws
  // instead of keeping a half-read script.
  EXPECT_THROW(hub.set_script("GetShotDelay reply 0\n"), std::runtime_error);
}

TEST(TestHubTest, StopsCleanlyWithCallsOpen) {
  // Both ways of stopping must end the hub with exit status 0 within 5 s while a stream and a
  // hanging call are open.
  for (auto how :
       {HubProcess::StopHow::kTerminate, HubProcess::StopHow::kCloseInput}) {
    HubProcess hub({.script = "SubscribeEvents stream-forever 0a00 100\n"
                              "GetDeviceList hang\n"});
    Client client(hub);
    std::thread calls([&] {
      client.call("SubscribeEvents");
      client.call("GetDeviceList");
    });
    // The first log line shows the stream's call has reached the hub; the sleep lets it run for a
    // while.
    hub.wait_for_log(
        [](const std::vector<HubLogEntry>& log) { return !log.empty(); });
    std::this_thread::sleep_for(100ms);
    auto start = Clock::now();
    int status = hub.stop(how);
    // join returns only because stopping the hub ends both open calls; a hub that kept them would
    // leave kPatience to end them.
    calls.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

TEST(TestHubTest, ScriptRefusesBadLines) {
  const char* bad[] = {
      "Nope reply 00",
      "GetShotDelay",
      "GetShotDelay frobnicate",
      "GetShotDelay reply",
      "GetShotDelay reply 0",
      "GetShotDelay reply zz",
      "GetShotDelay reply {bogus: 1}",
      "GetShotDelay reply {delay_ms: 1",
      "GetShotDelay reply 00 00",
      "GetShotDelay reply-size 2",
      "GetShotDelay reply-size 1 0801",
      "GetShotDelay status",
      "GetShotDelay status WHATEVER",
      "SubscribeEvents stream 2",
      "SubscribeEvents stream x 00",
      "SubscribeEvents stream 1 00 then-status",
      "SubscribeEvents stream-forever 00 0",
      "SubscribeEvents stream-forever 00 fast",
      // stamp: an Event with a tracking event, after the rate.
      "GetShotDelay stream-forever 0846 stamp",
      "SubscribeEvents stream-forever - stamp",
      "SubscribeEvents stream-forever {device_event {impact_event {}}} stamp",
      "SubscribeEvents stream-forever {device_event {tracking_event {}}} "
      "stamp 10",
      "SubscribeEvents stream-forever {device_event {tracking_event {}}} 10 "
      "stamps",
  };
  for (const char* line : bad) {
    // A fresh Script per line, so each line is judged alone; add_line returns an error when it
    // refuses a line and nothing when it takes it.
    hub::Script script;
    EXPECT_TRUE(script.add_line(line).has_value()) << line;
  }
  // Empty lines and comments are taken, braces inside a quoted text value do not end the message,
  // and text after then-status is its message.
  const char* good[] = {
      "",
      "  # a comment",
      "GetShotDelay reply {delay_ms: 1}",
      "SubscribeEvents stream 1 {device_event {device {name: \"a } b\"}}} "
      "then-hang",
      "SubscribeEvents stream 0 then-status 14 bye now",
      "* reply {delay_ms: 1}",  // checked when a call uses it
      "SubscribeEvents stream-forever {device_event {tracking_event {}}} "
      "stamp",
      "SubscribeEvents stream-forever {device_event {tracking_event {}}} "
      "1000 stamp",
  };
  for (const char* line : good) {
    hub::Script script;
    EXPECT_FALSE(script.add_line(line).has_value()) << line;
  }
}

}  // namespace
}  // namespace vorc::testing
