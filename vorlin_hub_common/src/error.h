// The internal error value: a text and its ordered causes, outermost first.
// Returned, never thrown, across component boundaries. Layer: shared by
// all; the payload of Converted's refusals, of HubClient's connect failure
// and of HubFailure, which the exported layer turns into its errors.
#ifndef VORLIN_HUB_COMMON_ERROR_H_
#define VORLIN_HUB_COMMON_ERROR_H_

#include <string>
#include <utility>
#include <vector>

namespace vorlin_hub_common {

struct Error {
  std::string text;
  std::vector<std::string> causes;

  Error() = default;
  explicit Error(std::string t, std::vector<std::string> c = {})
      : text(std::move(t)), causes(std::move(c)) {}
  bool operator==(const Error&) const = default;
};

// The report: the text; with causes, a blank line, "Caused by:" and one
// line per cause (indented four spaces when there is one; numbered from 0,
// right-aligned in five characters, when there are several). Lines of a
// multi-line cause continue indented by four or seven spaces.
std::string report(const Error& error);

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_ERROR_H_
