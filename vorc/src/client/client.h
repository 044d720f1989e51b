// Client: the exported connection object. It owns one HubClient (the
// optional service handle on a channel to the hub) behind a fair
// asynchronous reader-writer lock, and runs every method's body as a Task
// that the method's future steps.
//
// Lock discipline:
//  - connect and every request method take the lock exclusively and hold
//    it for the whole call, from the conversion of the arguments to the
//    conversion of the reply: at most one of them is in progress per
//    Client, in the order in which they began to wait;
//  - a subscription takes it shared only to copy the service handle, and
//    opens its stream without it (and without the Client);
//  - a call dropped while it waits or holds the lock leaves the queue or
//    releases it (the guard lives in the call's frame).
//
// Request methods follow one sequence: take the lock; convert the Device
// record (a refused record ends the call with code 2, before the
// service-handle test, so nothing is sent); run the HubClient operation;
// convert the reply into the result. Failures map onto the declared error:
//  - ClientError methods: no service handle or a failed call is
//    NotConnected; a reply the wire conversion refuses is code 2;
//  - get_accessory_map: no service handle or a failed call is a
//    GeneralError with the internal error; a refused reply is code 2;
//  - get_device_list: no service handle is a GeneralError; a failed call is
//    code 2 "status: <code name>, message: \"<message>\""; a refused reply
//    is code 2;
//  - connect: a failure is a GeneralError "transport error" with the
//    channel's failure as its cause; the handle stays as it was.
//
// Every operation keeps `self` until it finishes, so freeing the caller's
// handle does not end pending calls.
//
// Thread-safety: all operations may run concurrently from any thread; the
// lock orders them.
#ifndef VORC_CLIENT_CLIENT_H_
#define VORC_CLIENT_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vorc/boundary/async_call.h"
#include "vorc/boundary/handle_table.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/funny/linalg_records.h"
#include "vorlin_hub_client/src/async/async_rw_lock.h"
#include "vorlin_hub_client/src/client/hub_client.h"
#include "vorlin_hub_client/src/client/pipe_connector.h"

namespace vorc {

class Client {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kClient;
  using Device = ffi_common::Device;
  using Self = std::shared_ptr<Client>;

  // `socket_name` is the hub's local socket; the exported constructor
  // always uses kHubSocketName.
  explicit Client(
      std::string socket_name = std::string(vorlin_hub_client::kHubSocketName))
      : socket_name_(std::move(socket_name)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  static Task<void> connect(Self self);

  // Queries.
  static Task<ByteBuffer> get_device_list(Self self);
  static Task<ByteBuffer> get_accessory_map(Self self);
  static Task<ByteBuffer> get_screen_info_by_id(Self self, uint8_t screen_id);
  static Task<uint16_t> get_shot_delay(Self self, Device device);
  static Task<uint8_t> read_register(Self self, Device device, uint8_t port,
                                     uint8_t bank, uint8_t address);

  // Commands.
  static Task<void> set_shot_delay(Self self, Device device, uint16_t delay_ms);
  static Task<uint16_t> reset_shot_delay(Self self, Device device);
  static Task<void> save_shot_delay(Self self, Device device);
  static Task<void> write_register(Self self, Device device, uint8_t port,
                                   uint8_t bank, uint8_t address, uint8_t data);
  static Task<void> write_vendor(Self self, Device device, uint8_t tag,
                                 std::vector<uint8_t> data);
  static Task<void> flash_settings(Self self, Device device);
  static Task<void> reset_zero(Self self, Device device);
  static Task<void> zero(Self self, Device device,
                         funny::Vector3f32 translation,
                         funny::Vector2f32 target);
  // The entries become a domain map before the lock is requested.
  static Task<void> update_accessory_info_map(
      Self self, std::vector<ffi_common::AccessoryInfoMapEntry> entries);

  // Subscriptions: a new stream handle (streams.h).
  static Task<ObjectHandle> subscribe_events(Self self);
  static Task<ObjectHandle> subscribe_device_list(Self self);
  static Task<ObjectHandle> subscribe_accessory_map(Self self);
  static Task<ObjectHandle> subscribe_shot_delay(Self self, Device device);

 private:
  // The request sequence: `call(hub)` runs under the exclusive lock and
  // returns the HubClient operation's task; `fail` throws the declared
  // error (or the internal failure) for a HubFailure.
  template <typename R, typename Call, typename Fail>
  static Task<R> request(Self self, Call call, Fail fail);
  // Copies the service handle under the shared lock, lets go of the
  // Client, and opens the stream with `open(handle)`.
  template <typename Stream, typename Open>
  static Task<ObjectHandle> subscribe(Self self, Open open);

  vorlin_hub_client::AsyncRwLock lock_;
  vorlin_hub_client::HubClient hub_;  // guarded by lock_
  const std::string socket_name_;
};

}  // namespace vorc

#endif  // VORC_CLIENT_CLIENT_H_
