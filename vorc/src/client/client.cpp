/*
 * Runs each Client method as a coroutine over the shared HubClient. A request method passes
 * request a lambda that starts one HubClient operation, plus a mapper that turns a HubFailure into
 * the declared error; request holds the exclusive lock across the whole call and converts a
 * success with result_of. A subscription passes subscribe a stream opener; subscribe copies the
 * service handle under the shared lock, lets go of the Client, and wraps the opened stream in a
 * new object handle. The mappers in the anonymous namespace decide, per method family, which
 * failures become code 1 and which code 2.
 */
#include "vorc/src/client/client.h"

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorc/boundary/failure.h"
#include "vorc/boundary/objects.h"
#include "vorc/src/client/client_error.h"
#include "vorc/src/client/client_results.h"
#include "vorc/src/client/streams.h"
#include "vorc/src/ffi_common/accessory_conversion.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/linalg_conversion.h"
#include "vorlin_hub_client/src/client/hub_streams.h"
#include "vorlin_hub_client/src/client/status.h"

namespace vorc {
namespace {

namespace hub = vorlin_hub_client;
using hub::HubClient;
using hub::HubFailure;
using hub::RwLockGuard;
using Kind = HubFailure::Kind;

// ClientError methods and subscriptions.
[[noreturn]] void fail_not_connected(const HubFailure& failure) {
  // A refused reply is tested first so it becomes a code-2 InternalFailure; every other failure
  // kind is reported as NotConnected.
  if (failure.kind == Kind::kRefusedReply) fail_refused(failure.error);
  throw DeclaredClientError(ClientError::NotConnected);
}

// get_accessory_map: the internal error itself.
[[noreturn]] void fail_general(const HubFailure& failure) {
  // Same ordering as fail_not_connected; any other failure carries its internal error out as a
  // GeneralError.
  if (failure.kind == Kind::kRefusedReply) fail_refused(failure.error);
  throw DeclaredGeneralError(failure.error);
}

// get_device_list: a failed call is no GeneralError but an unexpected
// failure that gives the status's code and message.
[[noreturn]] void fail_device_list(const HubFailure& failure) {
  // Only a status failure that holds a status object takes this path; a status kind without one,
  // like every other kind, falls through to fail_general.
  if (failure.kind == Kind::kStatus && failure.status) {
    const hub::Status& status = *failure.status;
    throw InternalFailure(std::string("status: ") +
                          hub::code_name(status.code) + ", message: \"" +
                          status.message + "\"");
  }
  fail_general(failure);
}

}  // namespace

template <typename R, typename Call, typename Fail>
Task<R> Client::request(Self self, Call call, Fail fail) {
  // The guard lives in the frame across both awaits and releases the lock when the frame ends,
  // whether by return or by the throw from fail.
  RwLockGuard guard = co_await self->lock_.exclusive();
  // call runs under the lock, so argument conversion such as to_domain(device) inside it is
  // serialised too, and a conversion that throws ends the task with the lock released.
  auto calling = call(self->hub_);
  auto result = co_await calling;
  // Each mapper passed in this file is [[noreturn]], so control continues only when the result
  // holds the success alternative.
  if (auto* failure = std::get_if<HubFailure>(&result)) fail(*failure);
  if constexpr (std::is_void_v<R>) {
    co_return;
  } else {
    // Index 0 is the reply; result_of converts it into the method's result type R.
    co_return result_of(std::get<0>(std::move(result)));
  }
}

template <typename Stream, typename Open>
Task<ObjectHandle> Client::subscribe(Self self, Open open) {
  // Filled in an inner scope so the shared guard is destroyed, and the lock released, before the
  // stream is opened.
  std::optional<hub::Channel> handle;
  {
    RwLockGuard guard = co_await self->lock_.shared();
    handle = self->hub_.service_handle();
  }
  // The stream does not depend on the Client.
  self.reset();
  auto opening = open(std::move(handle));
  auto opened = co_await opening;
  // Open failures map as for the ClientError methods: a refused reply is code 2, anything else
  // NotConnected.
  if (auto* failure = std::get_if<HubFailure>(&opened))
    fail_not_connected(*failure);
  auto stream = std::make_shared<Stream>(std::get<0>(std::move(opened)));
  co_return ObjectHandle{new_handle(std::move(stream)), Stream::kKind};
}

Task<void> Client::connect(Self self) {
  RwLockGuard guard = co_await self->lock_.exclusive();
  auto connecting = self->hub_.connect(self->socket_name_);
  // connect is awaited under the exclusive lock, so no request can reach the HubClient while it is
  // connecting.
  std::optional<vorlin_hub_common::Error> error = co_await connecting;
  // A returned error becomes a GeneralError; an empty optional means success and the task finishes
  // with no value.
  if (error) throw DeclaredGeneralError(std::move(*error));
}

Task<ByteBuffer> Client::get_device_list(Self self) {
  // get_device_list alone uses fail_device_list, so a status failure is a code-2 text instead of a
  // GeneralError.
  return request<ByteBuffer>(
      std::move(self),
      [](const HubClient& hub) { return hub.get_device_list(); },
      fail_device_list);
}

Task<ByteBuffer> Client::get_accessory_map(Self self) {
  return request<ByteBuffer>(
      std::move(self),
      [](const HubClient& hub) { return hub.get_accessory_map(); },
      fail_general);
}

Task<ByteBuffer> Client::get_screen_info_by_id(Self self, uint8_t screen_id) {
  return request<ByteBuffer>(
      std::move(self),
      [screen_id](const HubClient& hub) {
        return hub.get_screen_info_by_id(screen_id);
      },
      fail_not_connected);
}

Task<uint16_t> Client::get_shot_delay(Self self, Device device) {
  return request<uint16_t>(
      std::move(self),
      [device = std::move(device)](const HubClient& hub) {
        return hub.get_shot_delay(ffi_common::to_domain(device));
      },
      fail_not_connected);
}

Task<uint8_t> Client::read_register(Self self, Device device, uint8_t port,
                                    uint8_t bank, uint8_t address) {
  return request<uint8_t>(
      std::move(self),
      [device = std::move(device), port, bank, address](const HubClient& hub) {
        return hub.read_register(ffi_common::to_domain(device), port, bank,
                                 address);
      },
      fail_not_connected);
}

Task<void> Client::set_shot_delay(Self self, Device device, uint16_t delay_ms) {
  return request<void>(
      std::move(self),
      [device = std::move(device), delay_ms](const HubClient& hub) {
        return hub.set_shot_delay(ffi_common::to_domain(device), delay_ms);
      },
      fail_not_connected);
}

Task<uint16_t> Client::reset_shot_delay(Self self, Device device) {
  return request<uint16_t>(
      std::move(self),
      [device = std::move(device)](const HubClient& hub) {
        return hub.reset_shot_delay(ffi_common::to_domain(device));
      },
      fail_not_connected);
}

Task<void> Client::save_shot_delay(Self self, Device device) {
  return request<void>(
      std::move(self),
      [device = std::move(device)](const HubClient& hub) {
        return hub.save_shot_delay(ffi_common::to_domain(device));
      },
      fail_not_connected);
}

Task<void> Client::write_register(Self self, Device device, uint8_t port,
                                  uint8_t bank, uint8_t address, uint8_t data) {
  return request<void>(
      std::move(self),
      [device = std::move(device), port, bank, address,
       data](const HubClient& hub) {
        return hub.write_register(ffi_common::to_domain(device), port, bank,
                                  address, data);
      },
      fail_not_connected);
}

Task<void> Client::write_vendor(Self self, Device device, uint8_t tag,
                                std::vector<uint8_t> data) {
  return request<void>(
      std::move(self),
      [device = std::move(device), tag,
       data = std::move(data)](const HubClient& hub) {
        // The view points into the captured vector; the lambda stays in request's frame until the
        // hub task has been awaited, so the bytes outlive the write.
        std::string_view bytes(reinterpret_cast<const char*>(data.data()),
                               data.size());
        return hub.write_vendor(ffi_common::to_domain(device), tag, bytes);
      },
      fail_not_connected);
}

Task<void> Client::flash_settings(Self self, Device device) {
  return request<void>(
      std::move(self),
      [device = std::move(device)](const HubClient& hub) {
        return hub.flash_settings(ffi_common::to_domain(device));
      },
      fail_not_connected);
}

Task<void> Client::reset_zero(Self self, Device device) {
  return request<void>(
      std::move(self),
      [device = std::move(device)](const HubClient& hub) {
        return hub.reset_zero(ffi_common::to_domain(device));
      },
      fail_not_connected);
}

Task<void> Client::zero(Self self, Device device, funny::Vector3f32 translation,
                        funny::Vector2f32 target) {
  return request<void>(
      std::move(self),
      [device = std::move(device), translation, target](const HubClient& hub) {
        return hub.zero(ffi_common::to_domain(device),
                        ffi_common::to_domain(translation),
                        ffi_common::to_domain(target));
      },
      fail_not_connected);
}

Task<void> Client::update_accessory_info_map(
    Self self, std::vector<ffi_common::AccessoryInfoMapEntry> entries) {
  // This function is not a coroutine, so the conversion runs, and any failure it throws
  // propagates, before request is called and the lock is requested.
  vorlin_hub_common::AccessoryInfoMap map = ffi_common::to_domain(entries);
  return request<void>(
      std::move(self),
      [map = std::move(map)](const HubClient& hub) {
        // The map is moved into the capture so it stays in request's frame while the update is in
        // flight.
        return hub.update_accessory_info_map(map);
      },
      fail_not_connected);
}

Task<ObjectHandle> Client::subscribe_events(Self self) {
  // The hub subscription function itself serves as the opener; it receives the copied optional
  // handle.
  return subscribe<EventStream>(std::move(self), hub::subscribe_events);
}

Task<ObjectHandle> Client::subscribe_device_list(Self self) {
  return subscribe<DeviceListStream>(std::move(self),
                                     hub::subscribe_device_list);
}

Task<ObjectHandle> Client::subscribe_accessory_map(Self self) {
  return subscribe<AccessoryMapStream>(std::move(self),
                                       hub::subscribe_accessory_map);
}

Task<ObjectHandle> Client::subscribe_shot_delay(Self self, Device device) {
  return subscribe<ShotDelayStream>(
      std::move(self),
      [device = std::move(device)](std::optional<hub::Channel> handle) {
        // A refused record is reported ahead of the connection test.
        auto domain_device = ffi_common::to_domain(device);
        // The device is converted inside the opener, after the shared lock is released and the
        // Client reference dropped.
        return hub::subscribe_shot_delay(std::move(handle), domain_device);
      });
}

}  // namespace vorc
