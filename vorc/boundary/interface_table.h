// The declaration of the whole exported interface, as data: namespaces,
// objects, constructors and methods (arguments in order, result, error,
// asynchrony, checksum), records (fields in order) and enums (variants in
// order, payloads, representation width, documentation texts).
//
// The build turns this table into the META_* data symbols (one JSON
// document per item, format in docs/metadata.md) and the vorc_checksum_*
// functions; see metagen.cpp. Nothing else in the library reads it at run
// time. Items appear in the order of the META_* list of the public header.
//
// Changing a signature here changes the interface: give the method a new
// checksum as well, since bindings compare checksums before any call.
//
// Thread-safety: constant data.
#ifndef VORC_BOUNDARY_INTERFACE_TABLE_H_
#define VORC_BOUNDARY_INTERFACE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorc::interface_table {

// ---- Type references ----

enum class TypeKind : uint8_t {
  // A primitive carries only its name, and resolves accepts every primitive as it stands, without
  // comparing that name to this list.
  kPrimitive,  // name is one of: u8 u16 u32 u64 f32 bool string bytes
  // resolves turns this kind into ItemKind::kRecord through item_kind_of and requires a record
  // item of the same name whose module equals this reference's module.
  kRecord,     // module::name of a record item
  kEnum,       // module::name of an enum item
  // The reference names the object item. resolves looks it up as ItemKind::kObject under the same
  // name and module rule as records and enums.
  kObject,     // module::name of an object item (passed as its handle)
  // Wrappers carry no module or name, only element. resolves strips any depth of them before it
  // checks what lies beneath.
  kOptional,   // element present or absent
  kList,       // element repeated
};

// One node of a type expression. Wrappers chain through element until they reach a primitive or a
// named item. A constexpr pointer must hold the address of an object with static storage, so
// wrappers here always wrap namespace-scope constants.
struct TypeRef {
  TypeKind kind;
  // For records, enums and objects this must match, character for character, the module of the
  // item it names, or all_references_resolve returns false.
  std::string_view module;           // empty for primitives and wrappers
  std::string_view name;             // empty for wrappers
  // It stays null for primitives and named kinds. The builders below set it only for optional and
  // list.
  const TypeRef* element = nullptr;  // kOptional and kList only
};

// Module texts shared by type references and items, so the module of a reference and the module of
// the item it names come from the same constant.
inline constexpr std::string_view kClientModule = "vorc::client";
inline constexpr std::string_view kTrackingModule = "vorc::tracking_history";
inline constexpr std::string_view kFfiCommon = "vorc::ffi_common";
inline constexpr std::string_view kFunny = "vorc::funny";
// It is the only module outside the vorc:: prefix. Transport and EventsTransport are declared in
// it, and their references must use it too.
inline constexpr std::string_view kDeviceModule = "vorlin_hub_common::device";

// Each builder fills TypeRef's leading fields in declaration order by aggregate initialisation. A
// primitive gets an empty module, a named kind gets module and name, and element keeps its null
// default.
constexpr TypeRef primitive(std::string_view name) {
  return {TypeKind::kPrimitive, {}, name};
}
constexpr TypeRef record(std::string_view module, std::string_view name) {
  return {TypeKind::kRecord, module, name};
}
constexpr TypeRef enumeration(std::string_view module, std::string_view name) {
  return {TypeKind::kEnum, module, name};
}
constexpr TypeRef object(std::string_view module, std::string_view name) {
  return {TypeKind::kObject, module, name};
}
// It keeps the address of its argument, not a copy. The argument must outlive the result, which
// holds for the namespace-scope constants passed in below.
constexpr TypeRef optional(const TypeRef& element) {
  return {TypeKind::kOptional, {}, {}, &element};
}
// The same as optional, for repetition. Wrappers nest: optional(list(kU16)) describes an optional
// list of u16, as kOptionalListU16 does.
constexpr TypeRef list(const TypeRef& element) {
  return {TypeKind::kList, {}, {}, &element};
}

namespace types {

// One shared constant per primitive name. Items and wrappers point at these by address instead of
// building their own copies.
inline constexpr TypeRef kU8 = primitive("u8");
inline constexpr TypeRef kU16 = primitive("u16");
inline constexpr TypeRef kU32 = primitive("u32");
inline constexpr TypeRef kU64 = primitive("u64");
inline constexpr TypeRef kF32 = primitive("f32");
inline constexpr TypeRef kBool = primitive("bool");
inline constexpr TypeRef kString = primitive("string");
inline constexpr TypeRef kBytes = primitive("bytes");
// Each wrapper must come after the constant it wraps, since it takes that constant's address at
// its declaration.
inline constexpr TypeRef kOptionalU16 = optional(kU16);
inline constexpr TypeRef kOptionalU64 = optional(kU64);
inline constexpr TypeRef kListU16 = list(kU16);
inline constexpr TypeRef kOptionalListU16 = optional(kListU16);

// Object references. All of them use the client module except TrackingHistory, whose item is
// declared in the tracking module.
inline constexpr TypeRef kClient = object(kClientModule, "Client");
inline constexpr TypeRef kEventStream = object(kClientModule, "EventStream");
inline constexpr TypeRef kDeviceListStream =
    object(kClientModule, "DeviceListStream");
inline constexpr TypeRef kShotDelayStream =
    object(kClientModule, "ShotDelayStream");
inline constexpr TypeRef kAccessoryMapStream =
    object(kClientModule, "AccessoryMapStream");
inline constexpr TypeRef kTrackingHistory =
    object(kTrackingModule, "TrackingHistory");
inline constexpr TypeRef kGeneralError = object(kClientModule, "GeneralError");
// ClientError is an enum item of the client module. It serves as the declared error of most client
// and stream methods.
inline constexpr TypeRef kClientError =
    enumeration(kClientModule, "ClientError");

// These use the device module, matching the two enum items declared first in kItems.
inline constexpr TypeRef kTransport = enumeration(kDeviceModule, "Transport");
inline constexpr TypeRef kEventsTransport =
    enumeration(kDeviceModule, "EventsTransport");

// Enum references of the ffi_common module. Several of their variants carry record payloads
// declared further down.
inline constexpr TypeRef kEvent = enumeration(kFfiCommon, "Event");
inline constexpr TypeRef kDeviceEventKind =
    enumeration(kFfiCommon, "DeviceEventKind");
inline constexpr TypeRef kPacketData = enumeration(kFfiCommon, "PacketData");
inline constexpr TypeRef kAccessoryType =
    enumeration(kFfiCommon, "AccessoryType");
inline constexpr TypeRef kAccessoryEventKind =
    enumeration(kFfiCommon, "AccessoryEventKind");

// Record references. Device appears directly as an argument and, wrapped by kListDevice, as a
// result.
inline constexpr TypeRef kDevice = record(kFfiCommon, "Device");
inline constexpr TypeRef kDeviceEvent = record(kFfiCommon, "DeviceEvent");
inline constexpr TypeRef kTrackingEvent = record(kFfiCommon, "TrackingEvent");
inline constexpr TypeRef kAccelerometerEvent =
    record(kFfiCommon, "AccelerometerEvent");
inline constexpr TypeRef kImpactEvent = record(kFfiCommon, "ImpactEvent");
inline constexpr TypeRef kPacketEvent = record(kFfiCommon, "PacketEvent");
inline constexpr TypeRef kVendorEventPacketData =
    record(kFfiCommon, "VendorEventPacketData");
inline constexpr TypeRef kPairingResult = record(kFfiCommon, "PairingResult");
inline constexpr TypeRef kBatteryEvent = record(kFfiCommon, "BatteryEvent");
inline constexpr TypeRef kDonglePairingResult =
    record(kFfiCommon, "DonglePairingResult");
inline constexpr TypeRef kAccessoryEvent = record(kFfiCommon, "AccessoryEvent");
inline constexpr TypeRef kAccessoryInfo = record(kFfiCommon, "AccessoryInfo");
inline constexpr TypeRef kAccessoryInfoMapEntry =
    record(kFfiCommon, "AccessoryInfoMapEntry");
inline constexpr TypeRef kAccessoryMapEntry =
    record(kFfiCommon, "AccessoryMapEntry");
inline constexpr TypeRef kAccessoryStatus =
    record(kFfiCommon, "AccessoryStatus");
inline constexpr TypeRef kPose = record(kFfiCommon, "Pose");
inline constexpr TypeRef kScreenInfo = record(kFfiCommon, "ScreenInfo");
// These four name records of the kFunny module, and their items below are declared under that same
// module.
inline constexpr TypeRef kMatrix3f32 = record(kFunny, "Matrix3f32");
inline constexpr TypeRef kMatrix3x1f32 = record(kFunny, "Matrix3x1f32");
inline constexpr TypeRef kVector2f32 = record(kFunny, "Vector2f32");
inline constexpr TypeRef kVector3f32 = record(kFunny, "Vector3f32");

// Wrappers around record references, used as method results or arguments and as a record field.
inline constexpr TypeRef kListDevice = list(kDevice);
inline constexpr TypeRef kListAccessoryMapEntry = list(kAccessoryMapEntry);
inline constexpr TypeRef kListAccessoryInfoMapEntry =
    list(kAccessoryInfoMapEntry);
inline constexpr TypeRef kOptionalTrackingEvent = optional(kTrackingEvent);

}  // namespace types

// ---- Items ----

enum class ItemKind : uint8_t {
  // find and item_kind_of select items by this value. Only constructor and method items fill
  // object and checksum.
  kNamespace,
  kObject,
  kConstructor,
  kMethod,
  kRecord,
  kEnum,
};

// An argument, a record field or an enum variant. A variant's type is its
// payload (null for none).
struct Member {
  // An empty name ends the member list in member_count, so a nameless member would hide itself and
  // every member after it.
  std::string_view name;
  // It is null for a variant without a payload. resolves treats null as sound, so such variants
  // always pass the check.
  const TypeRef* type = nullptr;
  std::string_view docs;  // empty: no documentation text
};

// The largest entries, Matrix3f32 and DeviceEventKind, have nine members each. A tenth initialiser
// in any entry would not compile.
inline constexpr std::size_t kMaxMembers = 9;

// One declared item. Entries use designated initialisers, which must follow this field order, and
// leave unused fields at their defaults.
struct Item {
  ItemKind kind;
  std::string_view module;  // empty for namespaces
  std::string_view name;    // constructor or method name for those kinds
  std::string_view object;  // constructors and methods: the object's name
  // True for the client and stream methods. The constructors and the TrackingHistory and
  // GeneralError methods leave it false.
  bool is_async = false;
  Member members[kMaxMembers] = {};  // arguments, fields or variants
  // Null means nothing is returned. For example, connect declares only an error, and push declares
  // neither a result nor an error.
  const TypeRef* result = nullptr;   // null: nothing
  const TypeRef* error = nullptr;    // null: no declared error
  // It stays 0 for every kind other than constructor and method, since only those entries set it.
  uint16_t checksum = 0;             // constructors and methods
  // Only Transport and EventsTransport set it, both to "u8". The other enums leave it empty.
  std::string_view repr;             // enums: representation width, or empty
  std::string_view docs;             // empty: no documentation text

  // It counts from the front until it meets the first empty name or reaches nine. For example,
  // Transport yields 3, because members[3] keeps its default empty name.
  constexpr std::size_t member_count() const {
    std::size_t n = 0;
    while (n < kMaxMembers && !members[n].name.empty()) ++n;
    return n;
  }
  // A view over the item's own array, without a copy. Being constexpr, it can be used during
  // constant evaluation, as all_references_resolve does.
  constexpr std::span<const Member> member_list() const {
    return {members, member_count()};
  }
};

namespace detail {
using namespace types;
using K = ItemKind;

// Entries name only what they declare; every other member keeps its
// default (no arguments, no result, no docs, ...).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// clang-format off
inline constexpr Item kItems[] = {
  {.kind = K::kNamespace, .name = "vorc"},
  {.kind = K::kNamespace, .name = "vorlin_hub_common"},

  {.kind = K::kEnum, .module = kDeviceModule, .name = "Transport",
   .members = {{"Usb", nullptr, "Direct USB connection"},
               {"UsbMux", nullptr, "BLE connection via mux/dongle"},
               {"UdpMux", nullptr,
                "UDP connection via mux (not yet implemented)"}},
   .repr = "u8"},
  {.kind = K::kEnum, .module = kDeviceModule, .name = "EventsTransport",
   .members = {{"Wired", nullptr,
                "Events transmitted via wired USB connection"},
               {"Bluetooth", nullptr,
                "Events transmitted via BLE (wireless)"}},
   .repr = "u8",
   .docs = "How events/sensor data are transmitted from the device"},

  {.kind = K::kObject, .module = kClientModule, .name = "Client"},
  {.kind = K::kObject, .module = kClientModule, .name = "EventStream"},
  {.kind = K::kObject, .module = kClientModule, .name = "DeviceListStream"},
  {.kind = K::kObject, .module = kClientModule, .name = "ShotDelayStream"},
  {.kind = K::kObject, .module = kClientModule, .name = "AccessoryMapStream"},
  {.kind = K::kObject, .module = kTrackingModule, .name = "TrackingHistory"},
  {.kind = K::kObject, .module = kClientModule, .name = "GeneralError"},

  {.kind = K::kConstructor, .module = kClientModule, .name = "new",
   .object = "Client", .result = &kClient, .checksum = 1403},
  {.kind = K::kConstructor, .module = kTrackingModule, .name = "new",
   .object = "TrackingHistory", .members = {{"capacity", &kU32}},
   .result = &kTrackingHistory, .checksum = 32400},

  {.kind = K::kMethod, .module = kClientModule, .name = "connect",
   .object = "Client", .is_async = true,
   .error = &kGeneralError, .checksum = 43850},
  {.kind = K::kMethod, .module = kClientModule, .name = "get_device_list",
   .object = "Client", .is_async = true,
   .result = &kListDevice, .error = &kGeneralError, .checksum = 57745},
  {.kind = K::kMethod, .module = kClientModule, .name = "get_accessory_map",
   .object = "Client", .is_async = true,
   .result = &kListAccessoryMapEntry, .error = &kGeneralError,
   .checksum = 30177},
  {.kind = K::kMethod, .module = kClientModule,
   .name = "get_screen_info_by_id", .object = "Client", .is_async = true,
   .members = {{"screen_id", &kU8}},
   .result = &kScreenInfo, .error = &kClientError, .checksum = 19114},
  {.kind = K::kMethod, .module = kClientModule, .name = "get_shot_delay",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .result = &kU16, .error = &kClientError, .checksum = 12701},
  {.kind = K::kMethod, .module = kClientModule, .name = "set_shot_delay",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}, {"delay_ms", &kU16}},
   .error = &kClientError, .checksum = 26290},
  {.kind = K::kMethod, .module = kClientModule, .name = "reset_shot_delay",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .result = &kU16, .error = &kClientError, .checksum = 15133},
  {.kind = K::kMethod, .module = kClientModule, .name = "save_shot_delay",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .error = &kClientError, .checksum = 27586},
  {.kind = K::kMethod, .module = kClientModule, .name = "read_register",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}, {"port", &kU8}, {"bank", &kU8},
               {"address", &kU8}},
   .result = &kU8, .error = &kClientError, .checksum = 44498},
  {.kind = K::kMethod, .module = kClientModule, .name = "write_register",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}, {"port", &kU8}, {"bank", &kU8},
               {"address", &kU8}, {"data", &kU8}},
   .error = &kClientError, .checksum = 59854},
  {.kind = K::kMethod, .module = kClientModule, .name = "write_vendor",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}, {"tag", &kU8}, {"data", &kBytes}},
   .error = &kClientError, .checksum = 6916},
  {.kind = K::kMethod, .module = kClientModule, .name = "flash_settings",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .error = &kClientError, .checksum = 30615},
  {.kind = K::kMethod, .module = kClientModule, .name = "reset_zero",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .error = &kClientError, .checksum = 594},
  {.kind = K::kMethod, .module = kClientModule, .name = "zero",
   .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}, {"translation", &kVector3f32},
               {"target", &kVector2f32}},
   .error = &kClientError, .checksum = 31351},
  {.kind = K::kMethod, .module = kClientModule,
   .name = "update_accessory_info_map", .object = "Client", .is_async = true,
   .members = {{"entries", &kListAccessoryInfoMapEntry}},
   .error = &kClientError, .checksum = 55169},
  {.kind = K::kMethod, .module = kClientModule, .name = "subscribe_events",
   .object = "Client", .is_async = true,
   .result = &kEventStream, .error = &kClientError, .checksum = 22633},
  {.kind = K::kMethod, .module = kClientModule,
   .name = "subscribe_device_list", .object = "Client", .is_async = true,
   .result = &kDeviceListStream, .error = &kClientError, .checksum = 7315},
  {.kind = K::kMethod, .module = kClientModule,
   .name = "subscribe_shot_delay", .object = "Client", .is_async = true,
   .members = {{"device", &kDevice}},
   .result = &kShotDelayStream, .error = &kClientError, .checksum = 44717},
  {.kind = K::kMethod, .module = kClientModule,
   .name = "subscribe_accessory_map", .object = "Client", .is_async = true,
   .result = &kAccessoryMapStream, .error = &kClientError,
   .checksum = 52950},
  {.kind = K::kMethod, .module = kClientModule, .name = "next",
   .object = "EventStream", .is_async = true,
   .result = &kEvent, .error = &kClientError, .checksum = 48842},
  {.kind = K::kMethod, .module = kClientModule, .name = "next",
   .object = "DeviceListStream", .is_async = true,
   .result = &kListDevice, .error = &kClientError, .checksum = 60872},
  {.kind = K::kMethod, .module = kClientModule, .name = "next",
   .object = "ShotDelayStream", .is_async = true,
   .result = &kU16, .error = &kClientError, .checksum = 64149},
  {.kind = K::kMethod, .module = kClientModule, .name = "next",
   .object = "AccessoryMapStream", .is_async = true,
   .result = &kListAccessoryMapEntry, .error = &kClientError,
   .checksum = 22421},
  {.kind = K::kMethod, .module = kTrackingModule, .name = "push",
   .object = "TrackingHistory", .members = {{"event", &kTrackingEvent}},
   .checksum = 2611},
  {.kind = K::kMethod, .module = kTrackingModule, .name = "latest",
   .object = "TrackingHistory", .result = &kOptionalTrackingEvent,
   .checksum = 47822},
  {.kind = K::kMethod, .module = kTrackingModule, .name = "get_closest",
   .object = "TrackingHistory", .members = {{"timestamp", &kU32}},
   .result = &kOptionalTrackingEvent, .checksum = 3970},
  {.kind = K::kMethod, .module = kClientModule, .name = "message",
   .object = "GeneralError", .result = &kString, .checksum = 8232},

  {.kind = K::kEnum, .module = kClientModule, .name = "ClientError",
   .members = {{"NotConnected"}, {"StreamEnd"}}},
  {.kind = K::kEnum, .module = kFfiCommon, .name = "Event",
   .members = {{"AccessoryEvent", &kAccessoryEvent},
               {"DeviceEvent", &kDeviceEvent},
               {"DonglePairingResult", &kDonglePairingResult}}},
  {.kind = K::kEnum, .module = kFfiCommon, .name = "DeviceEventKind",
   .members = {{"AccelerometerEvent", &kAccelerometerEvent},
               {"TrackingEvent", &kTrackingEvent},
               {"ImpactEvent", &kImpactEvent},
               {"ZeroResult", &kBool},
               {"SaveZeroResult", &kBool},
               {"PacketEvent", &kPacketEvent},
               {"CapabilitiesChanged"},
               {"PairingResult", &kPairingResult},
               {"BatteryEvent", &kBatteryEvent}}},
  {.kind = K::kEnum, .module = kFfiCommon, .name = "PacketData",
   .members = {{"Unsupported"},
               {"VendorEvent", &kVendorEventPacketData}}},
  {.kind = K::kEnum, .module = kFfiCommon, .name = "AccessoryType",
   .members = {{"DryFireMag"}, {"MantisX"}}},
  {.kind = K::kEnum, .module = kFfiCommon, .name = "AccessoryEventKind",
   .members = {{"Connect", &kOptionalU64},
               {"Disconnect"},
               {"AssignmentChange", &kOptionalU64}}},

  {.kind = K::kRecord, .module = kFfiCommon, .name = "Device",
   .members = {{"uuid", &kBytes}, {"transport", &kTransport},
               {"capabilities", &kU8},
               {"firmware_version", &kOptionalListU16},
               {"events_transport", &kEventsTransport},
               {"events_connected", &kBool}, {"product_id", &kOptionalU16},
               {"name", &kString}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "DeviceEvent",
   .members = {{"device", &kDevice}, {"kind", &kDeviceEventKind}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "TrackingEvent",
   .members = {{"timestamp", &kU32}, {"aimpoint", &kVector2f32},
               {"pose", &kPose}, {"distance", &kF32},
               {"screen_id", &kU32}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccelerometerEvent",
   .members = {{"timestamp", &kU32}, {"accel", &kVector3f32},
               {"gyro", &kVector3f32}, {"euler_angles", &kVector3f32}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "ImpactEvent",
   .members = {{"timestamp", &kU32}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "PacketEvent",
   .members = {{"ty", &kU8}, {"data", &kPacketData}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "VendorEventPacketData",
   .members = {{"len", &kU8}, {"data", &kBytes}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "PairingResult",
   .members = {{"success", &kBool}, {"paired_address", &kBytes},
               {"paired_name", &kString}, {"error", &kString}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "BatteryEvent",
   .members = {{"percent", &kU8}, {"charging", &kBool}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "DonglePairingResult",
   .members = {{"dongle_id", &kString}, {"success", &kBool},
               {"paired_address", &kBytes}, {"paired_name", &kString},
               {"error", &kString}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccessoryEvent",
   .members = {{"info", &kAccessoryInfo}, {"kind", &kAccessoryEventKind}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccessoryInfo",
   .members = {{"name", &kString}, {"ty", &kAccessoryType},
               {"assignment", &kOptionalU64}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccessoryInfoMapEntry",
   .members = {{"key", &kU64}, {"info", &kAccessoryInfo}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccessoryMapEntry",
   .members = {{"key", &kU64}, {"status", &kAccessoryStatus}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "AccessoryStatus",
   .members = {{"info", &kAccessoryInfo}, {"connected", &kBool}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "Pose",
   .members = {{"rotation", &kMatrix3f32}, {"translation", &kMatrix3x1f32}}},
  {.kind = K::kRecord, .module = kFfiCommon, .name = "ScreenInfo",
   .members = {{"id", &kU8}, {"tl", &kVector2f32}, {"tr", &kVector2f32},
               {"bl", &kVector2f32}, {"br", &kVector2f32}}},
  {.kind = K::kRecord, .module = kFunny, .name = "Matrix3f32",
   .members = {{"m11", &kF32}, {"m12", &kF32}, {"m13", &kF32},
               {"m21", &kF32}, {"m22", &kF32}, {"m23", &kF32},
               {"m31", &kF32}, {"m32", &kF32}, {"m33", &kF32}}},
  {.kind = K::kRecord, .module = kFunny, .name = "Matrix3x1f32",
   .members = {{"x", &kF32}, {"y", &kF32}, {"z", &kF32}}},
  {.kind = K::kRecord, .module = kFunny, .name = "Vector2f32",
   .members = {{"x", &kF32}, {"y", &kF32}}},
  {.kind = K::kRecord, .module = kFunny, .name = "Vector3f32",
   .members = {{"x", &kF32}, {"y", &kF32}, {"z", &kF32}}},
};
// clang-format on
#pragma GCC diagnostic pop

}  // namespace detail

// The public view of the table. Iteration follows declaration order, which is the order of the
// entries above.
inline constexpr std::span<const Item> kItems{detail::kItems};

// The item of `kind` named `name` (for constructors and methods, of
// `object`); null when there is none.
constexpr const Item* find(ItemKind kind, std::string_view name,
                           std::string_view object = {}) {
  // A linear search that returns the first match. The default empty object matches namespaces,
  // objects, records and enums, which leave object empty. For methods, object tells the four next
  // methods apart: find(kMethod, "next", "ShotDelayStream") yields the entry with checksum 64149.
  for (const Item& item : kItems)
    if (item.kind == kind && item.name == name && item.object == object)
      return &item;
  // There is no matching kind, name and object, so the caller gets null.
  return nullptr;
}

namespace detail {

// It is reached only after wrappers and primitives are removed, so only record, enum and object
// come in. Any other value would also map to kObject.
constexpr ItemKind item_kind_of(TypeKind kind) {
  return kind == TypeKind::kRecord ? ItemKind::kRecord
         : kind == TypeKind::kEnum ? ItemKind::kEnum
                                   : ItemKind::kObject;
}

// A reference is sound when, under its wrappers, it is a primitive or
// names an item of its kind declared in the same module.
constexpr bool resolves(const TypeRef* type) {
  // A member without a type, a missing result or a missing error counts as sound.
  if (type == nullptr) return true;
  // Unwrap to the innermost type. For example, kOptionalListU16 goes to kListU16 and then to kU16,
  // a primitive.
  while (type->kind == TypeKind::kOptional || type->kind == TypeKind::kList)
    type = type->element;
  if (type->kind == TypeKind::kPrimitive) return true;
  // The lookup passes no object, so it matches only items that leave object empty. Only the first
  // item of that kind and name is compared, so two same-named items in different modules would
  // both be checked against the first.
  const Item* item = find(item_kind_of(type->kind), type->name);
  // Both the item and its module must match. kVector2f32 passes, because the record Vector2f32 is
  // declared under kFunny, the module the reference names.
  return item != nullptr && item->module == type->module;
}

// It checks every member type, result and error of every item. Being constexpr, it can run during
// compilation.
constexpr bool all_references_resolve() {
  for (const Item& item : kItems) {
    for (const Member& member : item.member_list())
      if (!resolves(member.type)) return false;
    // Results and errors are checked after the members, so an item with sound members can still
    // fail here on its result or error.
    if (!resolves(item.result) || !resolves(item.error)) return false;
  }
  // It is reached only when no reference in the whole table failed to resolve.
  return true;
}

}  // namespace detail

}  // namespace vorc::interface_table

#endif  // VORC_BOUNDARY_INTERFACE_TABLE_H_
