/*
 * Serves the hub's grpc callback methods from the World. Unary calls fill the reply and finish
 * immediately through the context's default reactor. A failed device lookup gives NOT_FOUND naming
 * the uuid in hex, and a failed screen lookup names the id. Subscriptions return heap-allocated
 * reactors: StateStream for state replies, each given a callback that removes it from the world,
 * and EventsStream for events, which registers itself.
 */
#include "vhub_sim/hub_service.h"

#include <cstdio>

#include "vhub_sim/events_stream.h"
#include "vhub_sim/state_stream.h"

namespace vhub_sim {
namespace {

// Finish may send the reply at once, so every caller fills `reply` before calling this.
grpc::ServerUnaryReactor* answer(
    grpc::CallbackServerContext* context,
    const grpc::Status& status = grpc::Status::OK) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(status);
  return reactor;
}

// Two lowercase hex digits per byte, so bytes 0x0A 0xFF give "0aff". The uint8_t cast keeps a
// negative char from printing as ffffff.., and digits has room for two digits and the terminator.
std::string hex(const std::string& bytes) {
  std::string text;
  char digits[3];
  for (char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<uint8_t>(c));
    text += digits;
  }
  return text;
}

// Shared by every device lookup failure, including the shot-delay subscription.
grpc::Status no_device(const wire::Device& device) {
  return grpc::Status(grpc::StatusCode::NOT_FOUND,
                      "no device with uuid " + hex(device.uuid()));
}

// Answers OK when `found`, else NOT_FOUND for `device`.
grpc::ServerUnaryReactor* answer_for(grpc::CallbackServerContext* context,
                                     bool found, const wire::Device& device) {
  return answer(context, found ? grpc::Status::OK : no_device(device));
}

}  // namespace

grpc::ServerUnaryReactor* HubServiceImpl::GetDeviceList(
    Context* context, const wire::EmptyMessage*, wire::DeviceListReply* reply) {
  *reply = world_.device_list();
  return answer(context);
}

grpc::ServerWriteReactor<wire::DeviceListReply>*
HubServiceImpl::SubscribeDeviceList(Context*, const wire::EmptyMessage*) {
  // The stream is created before it is added, so the world has a complete sink from the first
  // call.
  auto* stream = new StateStream<wire::DeviceListReply>(
      [this](auto* sink) { world_.remove_device_list_sink(sink); });
  world_.add_device_list_sink(stream);
  return stream;
}

grpc::ServerUnaryReactor* HubServiceImpl::GetAccessoryMap(
    Context* context, const wire::EmptyMessage*,
    wire::AccessoryMapReply* reply) {
  *reply = world_.accessory_map();
  return answer(context);
}

grpc::ServerWriteReactor<wire::AccessoryMapReply>*
HubServiceImpl::SubscribeAccessoryMap(Context*, const wire::EmptyMessage*) {
  auto* stream = new StateStream<wire::AccessoryMapReply>(
      [this](auto* sink) { world_.remove_accessory_sink(sink); });
  world_.add_accessory_sink(stream);
  return stream;
}

grpc::ServerUnaryReactor* HubServiceImpl::UpdateAccessoryInfoMap(
    Context* context, const wire::UpdateAccessoryInfoMapRequest* request,
    wire::EmptyMessage*) {
  world_.update_accessories(*request);
  return answer(context);
}

grpc::ServerWriteReactor<grpc::ByteBuffer>* HubServiceImpl::SubscribeEvents(
    Context*, const grpc::ByteBuffer*) {
  // The request bytes are not read. EventsStream registers itself with the world in its
  // constructor.
  return new EventsStream(world_, pacer_);
}

grpc::ServerUnaryReactor* HubServiceImpl::GetScreenInfoById(
    Context* context, const wire::GetScreenInfoByIdRequest* request,
    wire::ScreenInfoReply* reply) {
  // The reply is copied only when the screen exists; otherwise the call ends with NOT_FOUND and an
  // empty reply.
  auto screen = world_.screen(request->id());
  if (!screen) {
    return answer(context, grpc::Status(grpc::StatusCode::NOT_FOUND,
                                        "no screen with id " +
                                            std::to_string(request->id())));
  }
  *reply = *screen;
  return answer(context);
}

grpc::ServerUnaryReactor* HubServiceImpl::WriteVendor(
    Context* context, const wire::WriteVendorRequest* request,
    wire::EmptyMessage*) {
  return answer_for(context, world_.write_vendor(*request), request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::ReadRegister(
    Context* context, const wire::ReadRegisterRequest* request,
    wire::ReadRegisterReply* reply) {
  // The reply data is set only for a found device; answer_for then reports NOT_FOUND for the rest.
  auto device = world_.find(request->device());
  if (device) {
    reply->set_data(device->read_register(request->port(), request->bank(),
                                          request->address()));
  }
  return answer_for(context, device != nullptr, request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::WriteRegister(
    Context* context, const wire::WriteRegisterRequest* request,
    wire::EmptyMessage*) {
  auto device = world_.find(request->device());
  if (device) {
    device->write_register(request->port(), request->bank(), request->address(),
                           request->data());
  }
  return answer_for(context, device != nullptr, request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::FlashSettings(
    Context* context, const wire::DeviceRequest* request, wire::EmptyMessage*) {
  return answer_for(context, world_.flash_settings(request->device()),
                    request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::Zero(Context* context,
                                               const wire::ZeroRequest* request,
                                               wire::EmptyMessage*) {
  return answer_for(context, world_.zero(*request), request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::ResetZero(Context* context,
                                                    const wire::Device* request,
                                                    wire::EmptyMessage*) {
  return answer_for(context, world_.reset_zero(*request), *request);
}

grpc::ServerUnaryReactor* HubServiceImpl::GetShotDelay(
    Context* context, const wire::Device* request,
    wire::GetShotDelayReply* reply) {
  auto device = world_.find(*request);
  if (device) reply->set_delay_ms(device->shot_delay());
  return answer_for(context, device != nullptr, *request);
}

grpc::ServerUnaryReactor* HubServiceImpl::SetShotDelay(
    Context* context, const wire::SetShotDelayRequest* request,
    wire::EmptyMessage*) {
  return answer_for(
      context, world_.set_shot_delay(request->device(), request->delay_ms()),
      request->device());
}

grpc::ServerUnaryReactor* HubServiceImpl::ResetShotDelay(
    Context* context, const wire::Device* request,
    wire::ResetShotDelayReply* reply) {
  // An empty result stands for a missing device; only a present one sets delay_ms.
  auto delay = world_.reset_shot_delay(*request);
  if (delay) reply->set_delay_ms(*delay);
  return answer_for(context, delay.has_value(), *request);
}

grpc::ServerUnaryReactor* HubServiceImpl::SaveShotDelay(
    Context* context, const wire::Device* request, wire::EmptyMessage*) {
  return answer_for(context, world_.save_shot_delay(*request), *request);
}

grpc::ServerWriteReactor<wire::GetShotDelayReply>*
HubServiceImpl::SubscribeShotDelay(Context*,
                                   const wire::DeviceRequest* request) {
  auto* stream = new StateStream<wire::GetShotDelayReply>(
      [this](auto* sink) { world_.remove_shot_delay_sink(sink); });
  // If registration fails, the stream is ended with NOT_FOUND but still returned, since the method
  // must hand grpc a reactor for the call.
  if (!world_.add_shot_delay_sink(request->device(), stream)) {
    stream->end(no_device(request->device()));
  }
  return stream;
}

}  // namespace vhub_sim
