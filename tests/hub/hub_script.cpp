/*
 * Turns test-hub script lines into per-method lists of actions, picks the action for each incoming
 * call, and builds the reply bytes those actions send. add_line splits a line with Words, parses
 * payloads, counts and status codes, checks messages through message_bytes when the method is
 * known, and then appends under mutex_. next counts calls per method and indexes that method's
 * list, falling back to the '*' list and then to a default Action. message_bytes encodes text
 * payloads through the generated protobuf pool and pads them with pad_message. Stamper rewrites
 * one parsed Event with a fresh timestamp, and default_action builds the built-in replies.
 */
#include "tests/hub/hub_script.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>

#include "hub_reference/hub.pb.h"

namespace vorc::testing::hub {
namespace pb = hub_reference;

namespace {

// find_method searches this table linearly. encode_text looks up each reply_type under
// "hub_reference.", and Stamper::make compares it with "Event", so these names must match message
// names in hub.proto.
constexpr std::array<MethodInfo, 18> kMethods = {{
    {"GetDeviceList", false, "DeviceListReply"},
    {"SubscribeDeviceList", true, "DeviceListReply"},
    {"GetAccessoryMap", false, "AccessoryMapReply"},
    {"SubscribeAccessoryMap", true, "AccessoryMapReply"},
    {"UpdateAccessoryInfoMap", false, "EmptyMessage"},
    {"SubscribeEvents", true, "Event"},
    {"GetScreenInfoById", false, "ScreenInfoReply"},
    {"WriteVendor", false, "EmptyMessage"},
    {"ReadRegister", false, "ReadRegisterReply"},
    {"WriteRegister", false, "EmptyMessage"},
    {"FlashSettings", false, "EmptyMessage"},
    {"Zero", false, "EmptyMessage"},
    {"ResetZero", false, "EmptyMessage"},
    {"GetShotDelay", false, "GetShotDelayReply"},
    {"SetShotDelay", false, "EmptyMessage"},
    {"ResetShotDelay", false, "ResetShotDelayReply"},
    {"SaveShotDelay", false, "EmptyMessage"},
    {"SubscribeShotDelay", true, "GetShotDelayReply"},
}};

// The position is the numeric code, because parse_status_code returns the index: "UNAVAILABLE"
// sits at 14 and gives 14, so the order must not change.
constexpr std::array<std::string_view, 17> kStatusNames = {
    "OK",
    "CANCELLED",
    "UNKNOWN",
    "INVALID_ARGUMENT",
    "DEADLINE_EXCEEDED",
    "NOT_FOUND",
    "ALREADY_EXISTS",
    "PERMISSION_DENIED",
    "RESOURCE_EXHAUSTED",
    "FAILED_PRECONDITION",
    "ABORTED",
    "OUT_OF_RANGE",
    "UNIMPLEMENTED",
    "INTERNAL",
    "UNAVAILABLE",
    "DATA_LOSS",
    "UNAUTHENTICATED",
};

// Padding: field 1000, wire type 2 (length-delimited).
constexpr uint32_t kPaddingKey = (1000u << 3) | 2u;

// A base-128 varint holds 7 bits per byte. kPaddingKey is 8002, and 8002 >> 7 = 62 ends the loop,
// so the padding key takes 2 bytes.
size_t varint_size(uint64_t value) {
  size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Writes 7-bit groups, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC 0x02.
void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Splits a script line into words; a word that starts with '{' runs to its
// matching '}' (quoted strings inside may hold braces and spaces).
class Words {
 public:
  // Keeps only a view, so the line must outlive this object; add_line's parameter does.
  explicit Words(std::string_view line) : line_(line) {}

  bool at_end() {
    skip_spaces();
    return pos_ == line_.size();
  }

  // Returns nothing with `error` untouched at the end of the line, or with `error` set on an
  // unclosed brace, so callers tell the two apart by `error`.
  std::optional<std::string> next(std::string& error) {
    skip_spaces();
    if (pos_ == line_.size()) return std::nullopt;
    size_t start = pos_;
    if (line_[pos_] != '{') {
      while (pos_ < line_.size() && !is_space(line_[pos_])) ++pos_;
      return std::string(line_.substr(start, pos_ - start));
    }
    // Braces are counted only outside quotes, so {name: "a}b"} stays one word.
    int depth = 0;
    char quote = 0;
    for (; pos_ < line_.size(); ++pos_) {
      char c = line_[pos_];
      if (quote != 0) {
        if (c == '\\') {
          // Steps over the escaped character so an escaped quote does not end the string.
          ++pos_;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        // Includes the closing brace in the word, which parse_payload relies on when it strips the
        // last character.
        ++pos_;
        return std::string(line_.substr(start, pos_ - start));
      }
    }
    error = "unbalanced '{' in message text";
    return std::nullopt;
  }

  // Everything after the next run of spaces, verbatim.
  std::string rest() {
    skip_spaces();
    std::string text(line_.substr(pos_));
    // Consumes the whole line, so a following at_end() is true.
    pos_ = line_.size();
    while (!text.empty() && is_space(text.back())) text.pop_back();
    return text;
  }

 private:
  // Newlines are not listed because getline has already removed them.
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  void skip_spaces() {
    while (pos_ < line_.size() && is_space(line_[pos_])) ++pos_;
  }

  std::string_view line_;
  size_t pos_ = 0;
};

// The whole word must be decimal digits. An empty word, a sign, trailing text, or a value past 64
// bits fails.
std::optional<uint64_t> parse_count(std::string_view word) {
  uint64_t value = 0;
  auto [end, ec] =
      std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size()) {
    return std::nullopt;
  }
  return value;
}

// Names are tried first, then numbers up to INT32_MAX, so "14" and "UNAVAILABLE" both give 14 and
// unnamed codes pass through as numbers.
std::optional<int> parse_status_code(std::string_view word) {
  for (size_t i = 0; i < kStatusNames.size(); ++i) {
    if (word == kStatusNames[i]) return static_cast<int>(i);
  }
  auto value = parse_count(word);
  if (!value || *value > 0x7fffffff) return std::nullopt;
  return static_cast<int>(*value);
}

// A braced word keeps its inner text for encoding later: "{delay_ms: 70}" gives text "delay_ms:
// 70".
std::optional<Payload> parse_payload(std::string_view word) {
  if (!word.empty() && word.front() == '{') {
    return Payload{{}, std::string(word.substr(1, word.size() - 2))};
  }
  if (word == "-") return Payload{};
  // Hex goes in pairs: "0801" gives bytes 0x08 0x01, and "080" fails.
  if (word.size() % 2 != 0) return std::nullopt;
  Payload payload;
  for (size_t i = 0; i < word.size(); i += 2) {
    unsigned byte = 0;
    auto [end, ec] =
        std::from_chars(word.data() + i, word.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != word.data() + i + 2) return std::nullopt;
    payload.bytes.push_back(static_cast<char>(byte));
  }
  return payload;
}

// Keeps only the first error and turns the tokenizer's 0-based position into a 1-based line and
// column.
class TextErrors : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, int column, const std::string& message) override {
    if (text.empty()) {
      text = "line " + std::to_string(line + 1) + " column " +
             std::to_string(column + 1) + ": " + message;
    }
  }
  std::string text;
};

std::optional<std::string> encode_text(const std::string& text,
                                       const MethodInfo& method,
                                       std::string& error) {
  std::string type_name = "hub_reference.";
  type_name += method.reply_type;
  const auto* descriptor =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
          type_name);
  if (descriptor == nullptr) {
    error = "no message type " + type_name;
    return std::nullopt;
  }
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()
          ->GetPrototype(descriptor)
          ->New());
  google::protobuf::TextFormat::Parser parser;
  TextErrors errors;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, message.get())) {
    error = "bad " + std::string(method.reply_type) + " text: " + errors.text;
    return std::nullopt;
  }
  return message->SerializeAsString();
}

std::string serialize(const google::protobuf::Message& message) {
  return message.SerializeAsString();
}

// A send of one message; a streaming method passes End::kHang so the stream stays open after it.
Action send_one(std::string bytes, Action::End end = Action::End::kFinish) {
  Action action;
  action.kind = Action::Kind::kSend;
  action.count = 1;
  action.messages.push_back(Payload{std::move(bytes), std::nullopt});
  action.end = end;
  return action;
}

std::string default_device_list() {
  pb::DeviceListReply reply;
  pb::Device* device = reply.add_device_list();
  device->set_uuid(std::string("\x01\x02\x03\x04\x05\x06", 6));
  device->set_transport(pb::TRANSPORT_USB_MUX);
  device->mutable_firmware_version()->set_major(1);
  device->mutable_firmware_version()->set_minor(2);
  device->mutable_firmware_version()->set_patch(3);
  device->set_capabilities(3);
  device->set_events_transport(pb::EVENTS_TRANSPORT_BLUETOOTH);
  device->set_events_connected(true);
  device->set_product_id(0x0201);
  device->set_name("test-device");
  return serialize(reply);
}

std::string default_accessory_map() {
  pb::AccessoryMapReply reply;
  pb::AccessoryStatus& status =
      (*reply.mutable_accessory_map())[0x060504030201ull];
  status.mutable_accessory()->set_name("test-mag");
  status.mutable_accessory()->set_ty(pb::ACCESSORY_TYPE_DRY_FIRE_MAG);
  status.mutable_accessory()->add_features(pb::ACCESSORY_FEATURE_DEFAULT);
  status.set_connected(true);
  return serialize(reply);
}

// An empty request parses to id 0, so the reply then carries id 0.
std::string default_screen_info(const std::string& request) {
  pb::GetScreenInfoByIdRequest query;
  query.ParseFromString(request);
  pb::ScreenInfoReply reply;
  reply.set_id(query.id());
  pb::ScreenBounds* bounds = reply.mutable_bounds();
  // Setting x on tl, even to zero, makes the corner present; the corners are (0,0), (1,0), (1,1)
  // and (0,1), with unset coordinates left at zero.
  bounds->mutable_tl()->set_x(0);
  bounds->mutable_tr()->set_x(1);
  bounds->mutable_br()->set_x(1);
  bounds->mutable_br()->set_y(1);
  bounds->mutable_bl()->set_y(1);
  return serialize(reply);
}

}  // namespace

// Returns a pointer into the static table, so it stays valid for the whole program.
const MethodInfo* find_method(std::string_view name) {
  for (const MethodInfo& method : kMethods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

std::optional<std::string> Script::add_line(std::string_view line) {
  Words words(line);
  std::string error;
  // Checks for blank and comment lines before Words runs, so the first next() below always finds a
  // word.
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') {
    return std::nullopt;
  }
  std::string method = *words.next(error);
  const MethodInfo* info = nullptr;
  // A '*' line stores no method info, so its text payloads and stamp are checked only when a call
  // uses them.
  if (method != "*") {
    info = find_method(method);
    if (info == nullptr) return "unknown method '" + method + "'";
  }
  auto verb = words.next(error);
  if (!verb) return "missing action";

  Action action;
  // Keeps an earlier error from Words, such as an unbalanced brace, rather than replacing it with
  // "missing message".
  auto payload =
      [&](const std::optional<std::string>& word) -> std::optional<Payload> {
    if (!word) {
      if (error.empty()) error = "missing message";
      return std::nullopt;
    }
    auto parsed = parse_payload(*word);
    if (!parsed) error = "bad message '" + *word + "' (hex, '-' or {text})";
    return parsed;
  };
  // Takes the rest of the line as the status text, so the final at_end() check passes after it.
  auto status = [&]() {
    auto word = words.next(error);
    auto code = word ? parse_status_code(*word) : std::nullopt;
    if (!code) {
      error = "bad status code";
      return false;
    }
    action.status_code = *code;
    action.status_message = words.rest();
    return true;
  };

  if (*verb == "reply") {
    auto message = payload(words.next(error));
    if (!message) return error;
    action.kind = Action::Kind::kSend;
    action.count = 1;
    action.messages.push_back(std::move(*message));
  } else if (*verb == "reply-size") {
    auto word = words.next(error);
    auto size = word ? parse_count(*word) : std::nullopt;
    if (!size) return "bad size";
    action.kind = Action::Kind::kSend;
    action.count = 1;
    action.size = *size;
    Payload message;
    // Without MSG, an empty payload is padded: "reply-size 10" sends a single padding field of 10
    // bytes.
    if (!words.at_end()) {
      auto parsed = payload(words.next(error));
      if (!parsed) return error;
      message = std::move(*parsed);
    }
    action.messages.push_back(std::move(message));
  } else if (*verb == "empty") {
    action.kind = Action::Kind::kSend;
  } else if (*verb == "status") {
    action.kind = Action::Kind::kStatus;
    if (!status()) return error;
  } else if (*verb == "stream") {
    auto word = words.next(error);
    auto count = word ? parse_count(*word) : std::nullopt;
    if (!count) return "bad message count";
    action.kind = Action::Kind::kSend;
    action.count = *count;
    action.headers_first = true;
    // Stops at the end of the line, at then-status, or at then-hang. "stream 0 then-status OK" is
    // accepted with no messages.
    while (auto next = words.next(error)) {
      if (*next == "then-status") {
        if (!status()) return error;
        break;
      }
      if (*next == "then-hang") {
        action.end = Action::End::kHang;
        break;
      }
      auto message = payload(next);
      if (!message) return error;
      action.messages.push_back(std::move(*message));
    }
    // next() returned nothing with `error` set, which means an unclosed brace rather than the end
    // of the line.
    if (!error.empty()) return error;
    if (action.count > 0 && action.messages.empty()) return "missing message";
  } else if (*verb == "stream-forever") {
    auto message = payload(words.next(error));
    if (!message) return error;
    action.kind = Action::Kind::kSend;
    action.forever = true;
    action.headers_first = true;
    action.messages.push_back(std::move(*message));
    auto word = words.next(error);
    // RATE comes before "stamp". strtod must use the whole word and give a positive finite value,
    // and NaN fails !(rate > 0). For example, "stream-forever - 100 stamp" sets rate 100 and
    // stamp.
    if (word && *word != "stamp") {
      char* end = nullptr;
      action.rate = std::strtod(word->c_str(), &end);
      if (*end != '\0' || !(action.rate > 0) || std::isinf(action.rate)) {
        return "bad rate '" + *word + "'";
      }
      word = words.next(error);
    }
    if (word) {
      if (*word != "stamp") return "unexpected '" + *word + "'";
      action.stamp = true;
    }
  } else if (*verb == "hang") {
    action.kind = Action::Kind::kHang;
  } else if (*verb == "hang-silent") {
    action.kind = Action::Kind::kSilent;
  } else if (*verb == "default") {
    action.kind = Action::Kind::kDefault;
  } else {
    return "unknown action '" + *verb + "'";
  }
  // Leftover words are rejected, as in "reply 0801 extra".
  if (!words.at_end()) return "unexpected '" + words.rest() + "'";

  // Catch bad text and impossible sizes now when the method is known.
  if (info != nullptr) {
    // Encodes each message once now, and at least once, so a send with no messages still checks
    // that an empty payload pads to its size.
    for (size_t i = 0; i < std::max<size_t>(action.messages.size(), 1); ++i) {
      if (action.kind == Action::Kind::kSend &&
          !message_bytes(action, i, *info, error)) {
        return error;
      }
    }
    if (action.stamp && !Stamper::make(action, *info, error)) return error;
  }
  // Only the insertion is locked; parsing runs without the mutex.
  std::lock_guard lock(mutex_);
  actions_[method].push_back(std::move(action));
  return std::nullopt;
}

std::optional<std::string> Script::add_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot open script " + path;
  std::string line;
  // Lines are counted from 1 for the error text. Parsing stops at the first bad line, and the
  // lines before it stay added.
  for (int number = 1; std::getline(in, line); ++number) {
    if (auto error = add_line(line)) {
      return path + ":" + std::to_string(number) + ": " + *error;
    }
  }
  return std::nullopt;
}

// Clears call counts too, so each method starts again at its first new line.
void Script::reset() {
  std::lock_guard lock(mutex_);
  actions_.clear();
  calls_.clear();
}

Action Script::next(std::string_view method) {
  std::lock_guard lock(mutex_);
  // Counts the call under the method's own name even when the action comes from '*', so '*' lines
  // are indexed per method.
  uint64_t call = calls_[std::string(method)]++;
  auto found = actions_.find(method);
  if (found == actions_.end()) found = actions_.find("*");
  // An empty Action has kind kDefault, which HubCall replaces with default_action.
  if (found == actions_.end()) return Action{};
  const std::vector<Action>& list = found->second;
  // The last line repeats: with two lines, the third call uses index min(2, 1) = 1. add_line never
  // stores an empty list.
  return list[std::min<uint64_t>(call, list.size() - 1)];
}

// Messages cycle: with messages A and B, index 2 picks A. Text payloads are encoded again on every
// call.
std::optional<std::string> message_bytes(const Action& action, size_t index,
                                         const MethodInfo& method,
                                         std::string& error) {
  Payload none;
  const Payload& payload =
      action.messages.empty() ? none
                              : action.messages[index % action.messages.size()];
  std::string bytes = payload.bytes;
  if (payload.text) {
    auto encoded = encode_text(*payload.text, method, error);
    if (!encoded) return std::nullopt;
    bytes = std::move(*encoded);
  }
  if (!action.size) return bytes;
  size_t unpadded = bytes.size();
  // pad_message returns nothing when the message is longer than the size, or when the size leaves
  // just 1 or 2 spare bytes.
  auto padded = pad_message(std::move(bytes), *action.size);
  if (!padded) {
    error = "cannot pad a " + std::to_string(unpadded) + "-byte message to " +
            std::to_string(*action.size) + " bytes";
  }
  return padded;
}

// The padding key takes 2 bytes, so the smallest field, with a 0-byte length and no data, takes 3
// bytes. That is why 1 or 2 spare bytes cannot be filled.
std::optional<std::string> pad_message(std::string message, size_t size) {
  if (size < message.size()) return std::nullopt;
  size_t left = size - message.size();
  const size_t key_size = varint_size(kPaddingKey);
  while (left > 0) {
    if (left < key_size + 1) return std::nullopt;
    // One field of `left` bytes if some length fits exactly; otherwise an
    // empty field first (the varint size of the length can skip a total).
    size_t field = key_size + 1;
    size_t length = 0;
    // Looks for a length whose own varint size makes the field fill `left` exactly. With left =
    // 130, length 127 uses a 1-byte varint, and 2 + 1 + 127 = 130.
    for (size_t length_size = 1; length_size <= 10; ++length_size) {
      if (left < key_size + length_size) break;
      size_t candidate = left - key_size - length_size;
      // With left = 131, neither 128 (which needs 2 bytes) nor 127 (which needs 1) fits, so the
      // 3-byte empty field goes first and 128 bytes are left for the next round.
      if (varint_size(candidate) == length_size) {
        field = left;
        length = candidate;
        break;
      }
    }
    append_varint(message, kPaddingKey);
    append_varint(message, length);
    // The field's data is zero bytes; its length has already been written as a varint.
    message.append(length, '\0');
    left -= field;
  }
  return message;
}

std::optional<Stamper> Stamper::make(const Action& action,
                                     const MethodInfo& method,
                                     std::string& error) {
  // Only methods whose reply type is Event, SubscribeEvents in the table, can stamp.
  if (method.reply_type != "Event") {
    error = "stamp needs Event messages, " + std::string(method.name) +
            " replies with " + std::string(method.reply_type);
    return std::nullopt;
  }
  // Only message 0 is used, so each stamped send repeats that one message.
  auto bytes = message_bytes(action, 0, method, error);
  if (!bytes) return std::nullopt;
  auto event = std::make_unique<pb::Event>();
  // Both device_event and its tracking_event must be present so that stamped() can set the
  // timestamp.
  if (!event->ParseFromString(*bytes) || !event->has_device_event() ||
      !event->device_event().has_tracking_event()) {
    error = "stamp needs an Event with a device_event.tracking_event";
    return std::nullopt;
  }
  return Stamper(std::move(event));
}

Stamper::Stamper(std::unique_ptr<pb::Event> event) : event_(std::move(event)) {}
Stamper::Stamper(Stamper&&) noexcept = default;
Stamper& Stamper::operator=(Stamper&&) noexcept = default;
Stamper::~Stamper() = default;

// Changes only the timestamp on the kept Event and serializes it again, so every other field stays
// as scripted.
std::string Stamper::stamped(uint32_t micros) {
  event_->mutable_device_event()->mutable_tracking_event()->set_timestamp(
      micros);
  return event_->SerializeAsString();
}

// The value wraps every 2^32 microseconds, which is about 71.6 minutes.
uint32_t monotonic_micros32() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000u);
}

// Streaming methods end in kHang, so subscriptions stay open after their one message.
// SubscribeEvents hangs without sending, and any other method gets a zero-length message.
Action default_action(const MethodInfo& method, const std::string& request) {
  std::string_view name = method.name;
  const Action::End end =
      method.server_streaming ? Action::End::kHang : Action::End::kFinish;
  if (name == "GetDeviceList" || name == "SubscribeDeviceList") {
    return send_one(default_device_list(), end);
  }
  if (name == "GetAccessoryMap" || name == "SubscribeAccessoryMap") {
    return send_one(default_accessory_map(), end);
  }
  if (name == "SubscribeEvents") {
    Action action;
    action.kind = Action::Kind::kHang;
    return action;
  }
  if (name == "GetScreenInfoById") {
    return send_one(default_screen_info(request), end);
  }
  if (name == "GetShotDelay" || name == "SubscribeShotDelay") {
    pb::GetShotDelayReply reply;
    reply.set_delay_ms(50);
    return send_one(serialize(reply), end);
  }
  if (name == "ResetShotDelay") {
    pb::ResetShotDelayReply reply;
    reply.set_delay_ms(50);
    return send_one(serialize(reply), end);
  }
  if (name == "ReadRegister") {
    pb::ReadRegisterReply reply;
    reply.set_data(42);
    return send_one(serialize(reply), end);
  }
  return send_one(std::string(), end);
}

}  // namespace vorc::testing::hub
