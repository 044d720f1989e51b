/*
 * Builds the multi-line report of an Error: report writes the text and then a single or numbered
 * list of causes, and append_indented keeps each continuation line of a cause aligned under its
 * first line.
 */
#include "vorlin_hub_common/src/error.h"

#include <cstdio>
#include <string_view>

namespace vorlin_hub_common {
namespace {

// Appends `text`, putting `indent` after each line break inside it.
void append_indented(std::string& out, std::string_view text,
                     std::string_view indent) {
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.append(text.substr(start));
      return;
    }
    out.append(text.substr(start, nl + 1 - start));
    out.append(indent);
    start = nl + 1;
  }
}

}  // namespace

std::string report(const Error& error) {
  std::string out = error.text;
  if (error.causes.empty()) return out;
  out += "\n\nCaused by:";
  if (error.causes.size() == 1) {
    out += "\n    ";
    append_indented(out, error.causes[0], "    ");
    return out;
  }
  for (size_t i = 0; i < error.causes.size(); ++i) {
    char number[32];
    // %5zu pads the index to five characters, so cause 2 starts with four spaces and "2: ", seven
    // characters in all, which is why its continuation lines take seven spaces.
    std::snprintf(number, sizeof number, "\n%5zu: ", i);
    out += number;
    append_indented(out, error.causes[i], "       ");
  }
  return out;
}

}  // namespace vorlin_hub_common
