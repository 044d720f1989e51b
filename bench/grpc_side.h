// The test hub the side-by-side benchmarks run against, and their grpc++
// side.
//
// hub_script(): GetShotDelay replies kDelay ms; SubscribeEvents streams
// tracking_event_bytes() as fast as flow control allows, until cancelled;
// hub_script(rate): at `rate` events per second instead, each stamped with
// the hub's clock (for Side::stamped_stream).
// GrpcSide calls it the way grpc++'s generated synchronous stub does:
// registered methods on one channel to the hub's abstract socket,
// BlockingUnaryCall and ClientReader, libprotobuf messages; it checks every
// reply and event and dies on a failure. One GrpcSide may be called from
// several threads at once (grpc++ channels are thread-safe).
#ifndef VORC_BENCH_GRPC_SIDE_H_
#define VORC_BENCH_GRPC_SIDE_H_

#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/sync_stream.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bench/hub_bench_support.h"
#include "hub_reference/hub.pb.h"
#include "tests/hub/hub_process.h"

namespace bench {

namespace ref = hub_reference;

inline constexpr const char* kUuid = "\x01\x02\x03\x04\x05\x06";
inline constexpr uint32_t kDelay = 50;

// The device of every request: uuid kUuid, name "dev", every other field
// its wire zero value (transport Usb, events transport Wired).
inline ref::Device reference_device() {
  ref::Device d;
  d.set_uuid(std::string(kUuid, 6));
  d.set_name("dev");
  return d;
}

// A tracking sample: device, aimpoint, full pose, distance, screen id 1.
inline std::string tracking_event_bytes() {
  ref::Event event;
  ref::DeviceEvent* de = event.mutable_device_event();
  *de->mutable_device() = reference_device();
  ref::TrackingEvent* t = de->mutable_tracking_event();
  t->set_timestamp(123456789);
  t->mutable_aimpoint()->set_x(0.125f);
  t->mutable_aimpoint()->set_y(-0.375f);
  ref::Matrix3x3* r = t->mutable_pose()->mutable_rotation();
  r->set_m11(0.99f);
  r->set_m12(0.01f);
  r->set_m13(-0.02f);
  r->set_m21(-0.01f);
  r->set_m22(0.98f);
  r->set_m23(0.03f);
  r->set_m31(0.02f);
  r->set_m32(-0.03f);
  r->set_m33(0.97f);
  ref::Matrix3x1* tr = t->mutable_pose()->mutable_translation();
  tr->set_m11(0.1f);
  tr->set_m21(-0.2f);
  tr->set_m31(2.5f);
  t->set_distance(2.75f);
  t->set_screen_id(1);
  return event.SerializeAsString();
}

inline std::string hub_script(int stamped_rate = 0) {
  std::string event = tracking_event_bytes();
  return "GetShotDelay reply {delay_ms: " + std::to_string(kDelay) +
         "}\n"
         "SubscribeEvents stream-forever " +
         vorc::testing::to_hex(event) +
         (stamped_rate > 0 ? " " + std::to_string(stamped_rate) + " stamp" : "") +
         "\n";
}

class GrpcSide final : public Side {
 public:
  // Whether unary() builds its Device message on every call (as a caller
  // holding only its own records would) or sends one built once.
  enum class Request { kBuiltOnce, kBuiltPerCall };

  // Connects to the hub on `socket_name` ("@name"); dies if that takes
  // longer than 10 seconds.
  GrpcSide(const std::string& socket_name, Request request)
      : channel_(grpc::CreateChannel("unix-abstract:" + socket_name.substr(1),
                                     grpc::InsecureChannelCredentials())),
        get_shot_delay_("/vorlin.service_interface.Service/GetShotDelay",
                        grpc::internal::RpcMethod::NORMAL_RPC, channel_),
        subscribe_events_("/vorlin.service_interface.Service/SubscribeEvents",
                          grpc::internal::RpcMethod::SERVER_STREAMING, channel_),
        request_(request) {
    if (!channel_->WaitForConnected(std::chrono::system_clock::now() +
                                   std::chrono::seconds(10)))
      die("grpc++: the channel did not connect");
  }
  const char* name() const override { return "grpc++"; }

  void unary() override {
    if (request_ == Request::kBuiltPerCall)
      get_shot_delay(reference_device());
    else
      get_shot_delay(device_);
  }

  double stream(int count) override {
    grpc::ClientContext context;
    auto reader = subscribe(context);
    ref::Event event;
    take(*reader, event);
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      take(*reader, event);
      work_on_event();
    }
    double elapsed = seconds_since(start);
    end(context, *reader);
    return elapsed;
  }

  // The delay of an event ends when Read returns it parsed.
  std::vector<double> stamped_stream(int skip, int count, Spent& spent) override {
    grpc::ClientContext context;
    auto reader = subscribe(context);
    ref::Event event;
    for (int i = 0; i < skip; ++i) take(*reader, event);
    std::vector<double> delays(static_cast<size_t>(count));
    Usage before = usage();
    for (double& delay : delays) {
      if (!reader->Read(&event)) die("grpc++: the event stream ended");
      uint32_t held = monotonic_micros32();
      check(event);
      delay = delivery_micros(event.device_event().tracking_event().timestamp(), held);
    }
    spent = spent_since(before, count);
    end(context, *reader);
    return delays;
  }

 private:
  void get_shot_delay(const ref::Device& device) {
    grpc::ClientContext context;
    ref::GetShotDelayReply reply;
    grpc::Status status = grpc::internal::BlockingUnaryCall<
        ref::Device, ref::GetShotDelayReply, grpc::protobuf::MessageLite,
        grpc::protobuf::MessageLite>(channel_.get(), get_shot_delay_, &context,
                                     device, &reply);
    if (!status.ok()) die("grpc++: GetShotDelay: " + status.error_message());
    if (reply.delay_ms() != kDelay) die("grpc++: GetShotDelay: wrong reply");
  }

  std::unique_ptr<grpc::ClientReader<ref::Event>> subscribe(
      grpc::ClientContext& context) {
    ref::EmptyMessage request;
    return std::unique_ptr<grpc::ClientReader<ref::Event>>(
        grpc::internal::ClientReaderFactory<ref::Event>::Create(
            channel_.get(), subscribe_events_, &context, request));
  }

  // Cancels the subscription and waits for its end.
  static void end(grpc::ClientContext& context,
                  grpc::ClientReader<ref::Event>& reader) {
    context.TryCancel();
    ref::Event event;
    while (reader.Read(&event)) {
    }
    reader.Finish();
  }

  static void take(grpc::ClientReader<ref::Event>& reader, ref::Event& event) {
    if (!reader.Read(&event)) die("grpc++: the event stream ended");
    check(event);
  }

  static void check(const ref::Event& event) {
    if (!event.has_device_event() || !event.device_event().has_tracking_event() ||
        event.device_event().tracking_event().screen_id() != 1)
      die("grpc++: unexpected event");
  }

  std::shared_ptr<grpc::Channel> channel_;
  grpc::internal::RpcMethod get_shot_delay_;
  grpc::internal::RpcMethod subscribe_events_;
  Request request_;
  ref::Device device_ = reference_device();
};

}  // namespace bench

#endif  // VORC_BENCH_GRPC_SIDE_H_
