// The test hub's script: for each method of the hub service, the ordered
// list of actions its successive calls take (the last one repeats), and the
// method table the hub serves. The line format is described at the top of
// test_hub.cpp.
//
// Thread-safety: Script is safe to use from any number of threads.
#ifndef VORC_TESTS_HUB_HUB_SCRIPT_H_
#define VORC_TESTS_HUB_HUB_SCRIPT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/hub/hex.h"

namespace hub_reference {
class Event;
}

namespace vorc::testing::hub {

inline constexpr std::string_view kPathPrefix =
    "/vorlin.service_interface.Service/";

struct MethodInfo {
  std::string_view name;        // "GetShotDelay"
  bool server_streaming;        // a stream of replies
  std::string_view reply_type;  // message name in hub.proto
};

// The method named `name`, or nullptr if the service has none.
const MethodInfo* find_method(std::string_view name);

// A message as the script gives it: raw bytes, or protobuf text format of
// the method's reply type (encoded when the call runs, since a '*' line does
// not know its method).
struct Payload {
  std::string bytes;
  std::optional<std::string> text;
};

struct Action {
  enum class Kind {
    kDefault,  // the built-in answer of the method
    kSend,     // `count` messages, then `end`
    kHang,     // nothing more after the headers of a streaming method
    kSilent,   // nothing at all, not even headers
    kStatus,   // trailers-only status (no headers, no messages)
  };
  enum class End { kFinish, kHang };

  Kind kind = Kind::kDefault;
  std::vector<Payload> messages;  // sent in turn, cycling
  uint64_t count = 0;             // kSend: messages to send
  bool forever = false;           // kSend: until the client cancels
  double rate = 0;                // messages per second; 0: unpaced
  bool stamp = false;             // each message carries the hub's clock
  std::optional<size_t> size;     // pad every message to this many bytes
  bool headers_first = false;     // send headers before anything else
  End end = End::kFinish;
  int status_code = 0;
  std::string status_message;
};

class Script {
 public:
  // Parses one script line and appends its action. Blank lines and lines
  // starting with '#' are accepted and ignored. Returns an error text, or
  // nothing on success.
  std::optional<std::string> add_line(std::string_view line);
  // Adds every line of a file; the error names the line.
  std::optional<std::string> add_file(const std::string& path);
  // Forgets every action and every call count.
  void reset();
  // The action for the next call of `method` (a name from the method table).
  Action next(std::string_view method);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Action>, std::less<>> actions_;
  std::map<std::string, uint64_t, std::less<>> calls_;
};

// The bytes of one message of `action` for `method`: the payload encoded
// (text format parsed as the method's reply type) and padded to the
// action's size. On failure returns nothing and sets `error`.
std::optional<std::string> message_bytes(const Action& action, size_t index,
                                         const MethodInfo& method,
                                         std::string& error);

// The messages of a `stamp` action: its message parsed once as an Event with
// a device_event.tracking_event, written out again for each send with the
// tracking event's timestamp set.
class Stamper {
 public:
  // Fails, with `error` set, unless `method` replies with Events and the
  // message is one with a tracking event.
  static std::optional<Stamper> make(const Action& action,
                                     const MethodInfo& method,
                                     std::string& error);
  Stamper(Stamper&&) noexcept;
  Stamper& operator=(Stamper&&) noexcept;
  ~Stamper();

  // The message with timestamp `micros`.
  std::string stamped(uint32_t micros);

 private:
  explicit Stamper(std::unique_ptr<hub_reference::Event> event);
  std::unique_ptr<hub_reference::Event> event_;
};

// CLOCK_MONOTONIC in microseconds, truncated to 32 bits: the stamp.
uint32_t monotonic_micros32();

// The built-in answer of `method` to `request` (see test_hub.cpp).
Action default_action(const MethodInfo& method, const std::string& request);

// Pads `message` to exactly `size` bytes with unknown length-delimited
// fields (number 1000), which every reply type skips. Fails when `size` is
// smaller than the message or exceeds it by only 1 or 2 bytes.
std::optional<std::string> pad_message(std::string message, size_t size);

using vorc::testing::to_hex;

}  // namespace vorc::testing::hub

#endif  // VORC_TESTS_HUB_HUB_SCRIPT_H_
