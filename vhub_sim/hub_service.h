// The hub's gRPC service on the simulated world: every method of
// proto/hub.proto, answered from and applied to the World.
//
// Unary methods answer at once. Device-addressed methods fail with
// NOT_FOUND when no present device has the request's uuid, and
// GetScreenInfoById with NOT_FOUND for an unknown screen id. The four
// subscriptions send their response headers at once, then their current
// value (the event stream: each device's battery state) and every change;
// SubscribeEvents writes pre-serialised messages (EventsStream).
//
// Thread-safety: grpc calls the methods from any thread; all state is in
// the World, which is thread-safe.
#ifndef VHUB_SIM_HUB_SERVICE_H_
#define VHUB_SIM_HUB_SERVICE_H_

#include "vhub_sim/pacer.h"
#include "vhub_sim/world.h"
#include "vhub_sim_wire/hub.grpc.pb.h"

namespace vhub_sim {

class HubServiceImpl final
    : public wire::HubService::WithRawCallbackMethod_SubscribeEvents<
          wire::HubService::CallbackService> {
 public:
  HubServiceImpl(World& world, Pacer& pacer) : world_(world), pacer_(pacer) {}

  using Context = grpc::CallbackServerContext;
  using Unary = grpc::ServerUnaryReactor;

  Unary* GetDeviceList(Context* context, const wire::EmptyMessage* request,
                       wire::DeviceListReply* reply) override;
  grpc::ServerWriteReactor<wire::DeviceListReply>* SubscribeDeviceList(
      Context* context, const wire::EmptyMessage* request) override;
  Unary* GetAccessoryMap(Context* context, const wire::EmptyMessage* request,
                         wire::AccessoryMapReply* reply) override;
  grpc::ServerWriteReactor<wire::AccessoryMapReply>* SubscribeAccessoryMap(
      Context* context, const wire::EmptyMessage* request) override;
  Unary* UpdateAccessoryInfoMap(
      Context* context, const wire::UpdateAccessoryInfoMapRequest* request,
      wire::EmptyMessage* reply) override;
  grpc::ServerWriteReactor<grpc::ByteBuffer>* SubscribeEvents(
      Context* context, const grpc::ByteBuffer* request) override;
  Unary* GetScreenInfoById(Context* context,
                           const wire::GetScreenInfoByIdRequest* request,
                           wire::ScreenInfoReply* reply) override;
  Unary* WriteVendor(Context* context, const wire::WriteVendorRequest* request,
                     wire::EmptyMessage* reply) override;
  Unary* ReadRegister(Context* context,
                      const wire::ReadRegisterRequest* request,
                      wire::ReadRegisterReply* reply) override;
  Unary* WriteRegister(Context* context,
                       const wire::WriteRegisterRequest* request,
                       wire::EmptyMessage* reply) override;
  Unary* FlashSettings(Context* context, const wire::DeviceRequest* request,
                       wire::EmptyMessage* reply) override;
  Unary* Zero(Context* context, const wire::ZeroRequest* request,
              wire::EmptyMessage* reply) override;
  Unary* ResetZero(Context* context, const wire::Device* request,
                   wire::EmptyMessage* reply) override;
  Unary* GetShotDelay(Context* context, const wire::Device* request,
                      wire::GetShotDelayReply* reply) override;
  Unary* SetShotDelay(Context* context,
                      const wire::SetShotDelayRequest* request,
                      wire::EmptyMessage* reply) override;
  Unary* ResetShotDelay(Context* context, const wire::Device* request,
                        wire::ResetShotDelayReply* reply) override;
  Unary* SaveShotDelay(Context* context, const wire::Device* request,
                       wire::EmptyMessage* reply) override;
  grpc::ServerWriteReactor<wire::GetShotDelayReply>* SubscribeShotDelay(
      Context* context, const wire::DeviceRequest* request) override;

 private:
  World& world_;
  Pacer& pacer_;
};

}  // namespace vhub_sim

#endif  // VHUB_SIM_HUB_SERVICE_H_
