// The outcome of a wire-to-domain conversion that can refuse its input:
// the domain value, or the error that says what was refused.
//
// A refusal is built with refuse("Device.transport value 7 is out of
// range"), which prefixes "invalid hub message: " and converts to a
// Converted<T> of any T. A refused message has no domain value at all: no
// part of it is kept.
//
// Layer: wire-to-domain conversion. Above it, HubClient reports a refusal
// as HubFailure::kRefusedReply (accept_converted).
//
// Plain value type; thread-safe as any value.
#ifndef VORLIN_SERVICE_INTERFACE_CONVERTED_H_
#define VORLIN_SERVICE_INTERFACE_CONVERTED_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "vorlin_hub_common/src/error.h"

namespace vorlin::service_interface {

// A refusal on its way into a Converted<T>.
struct Refused {
  vorlin_hub_common::Error error;
};

inline Refused refuse(std::string_view what) {
  return Refused{
      vorlin_hub_common::Error("invalid hub message: " + std::string(what))};
}

// An enum field whose wire value is not one of its members.
inline Refused refuse_out_of_range(std::string_view field, int32_t value) {
  return refuse(std::string(field) + " value " + std::to_string(value) +
                " is out of range");
}

template <typename T>
class Converted {
 public:
  // From anything a T can be made of (a DeviceEvent for an optional Event).
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> &&
           !std::is_same_v<std::remove_cvref_t<U>, Refused> &&
           !std::is_same_v<std::remove_cvref_t<U>, Converted>)
      Converted(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Converted(Refused refused)
      : state_(std::in_place_index<1>, std::move(refused.error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only when !ok().
  const vorlin_hub_common::Error& error() const& { return std::get<1>(state_); }
  vorlin_hub_common::Error&& error() && {
    return std::get<1>(std::move(state_));
  }
  // Passes the refusal on to a conversion of another type.
  Refused refusal() const { return Refused{error()}; }

 private:
  std::variant<T, vorlin_hub_common::Error> state_;
};

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_CONVERTED_H_
