// Compile-time agreement between the interface table and the C++ records
// that the value codec encodes: every record has as many fields, and every
// enum as many variants, as the table declares. A record or enum changed on
// one side only stops the build here. So does a type reference in the
// table that names no declared item.
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorc/boundary/interface_table.h"
#include "vorc/src/client/client_error.h"
#include "vorc/src/ffi_common/records.h"
#include "vorc/src/funny/linalg_records.h"

namespace vorc::interface_table {

static_assert(detail::all_references_resolve(),
              "a type reference names no declared record, enum or object");

namespace {

// Returns SIZE_MAX when the table has no item of this kind and name. No real type has that many
// members, so a misspelled name, or an enum name looked up as a record, fails the assertion
// instead of passing it.
constexpr std::size_t declared_members(ItemKind kind, std::string_view name) {
  const Item* item = find(kind, name);
  return item == nullptr ? static_cast<std::size_t>(-1) : item->member_count();
}

// Counts the elements of the tuple type returned by fields() called on a const T. For example, a
// std::tuple of three elements gives 3. T must have a const fields() whose result works with
// std::tuple_size.
template <typename T>
constexpr std::size_t field_count =
    std::tuple_size_v<decltype(std::declval<const T&>().fields())>;

template <typename T>
constexpr bool record_matches(std::string_view name) {
  // The table name is passed separately from the C++ type, so it must match the table's spelling
  // exactly.
  return declared_members(ItemKind::kRecord, name) == field_count<T>;
}

template <typename T>
constexpr bool enum_matches() {
  // The table name comes from EnumTraits<T>, so each enum listed below needs that specialization
  // with a name member.
  constexpr std::string_view name = EnumTraits<T>::name;
  // std::variant_size is defined only for variants. A variant is compared by its alternative
  // count; any other enum is compared with EnumTraits<T>::count converted to size_t.
  if constexpr (requires { std::variant_size<T>::value; })
    return declared_members(ItemKind::kEnum, name) == std::variant_size_v<T>;
  else
    return declared_members(ItemKind::kEnum, name) ==
           static_cast<std::size_t>(EnumTraits<T>::count);
}

namespace fc = ffi_common;

// Each record gets a count check only through its own line here. A record added to the table needs
// a matching line.
static_assert(record_matches<fc::Device>("Device"));
static_assert(record_matches<fc::DeviceEvent>("DeviceEvent"));
static_assert(record_matches<fc::TrackingEvent>("TrackingEvent"));
static_assert(record_matches<fc::AccelerometerEvent>("AccelerometerEvent"));
static_assert(record_matches<fc::ImpactEvent>("ImpactEvent"));
static_assert(record_matches<fc::PacketEvent>("PacketEvent"));
static_assert(
    record_matches<fc::VendorEventPacketData>("VendorEventPacketData"));
static_assert(record_matches<fc::PairingResult>("PairingResult"));
static_assert(record_matches<fc::BatteryEvent>("BatteryEvent"));
static_assert(record_matches<fc::DonglePairingResult>("DonglePairingResult"));
static_assert(record_matches<fc::AccessoryEvent>("AccessoryEvent"));
static_assert(record_matches<fc::AccessoryInfo>("AccessoryInfo"));
static_assert(
    record_matches<fc::AccessoryInfoMapEntry>("AccessoryInfoMapEntry"));
static_assert(record_matches<fc::AccessoryMapEntry>("AccessoryMapEntry"));
static_assert(record_matches<fc::AccessoryStatus>("AccessoryStatus"));
static_assert(record_matches<fc::Pose>("Pose"));
static_assert(record_matches<fc::ScreenInfo>("ScreenInfo"));
static_assert(record_matches<funny::Matrix3f32>("Matrix3f32"));
static_assert(record_matches<funny::Matrix3x1f32>("Matrix3x1f32"));
static_assert(record_matches<funny::Vector2f32>("Vector2f32"));
static_assert(record_matches<funny::Vector3f32>("Vector3f32"));

static_assert(enum_matches<fc::Transport>());
static_assert(enum_matches<fc::EventsTransport>());
static_assert(enum_matches<fc::AccessoryType>());
static_assert(enum_matches<fc::PacketData>());
static_assert(enum_matches<fc::DeviceEventKind>());
static_assert(enum_matches<fc::AccessoryEventKind>());
static_assert(enum_matches<fc::Event>());
// ClientError comes from the client headers rather than ffi_common, yet it is checked against the
// table the same way as the other enums.
static_assert(enum_matches<ClientError>());

}  // namespace
}  // namespace vorc::interface_table
