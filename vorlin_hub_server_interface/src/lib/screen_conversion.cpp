/*
 * Checks that the reply carries bounds and all four corners, and refuses with a message naming the
 * first one missing, in the order tl, tr, br, bl. It then copies the id and converts each corner
 * with the linalg to_domain overload.
 */
#include "vorlin_hub_server_interface/src/lib/screen_conversion.h"

#include <cstdint>

#include "vorlin_hub_server_interface/src/lib/linalg_conversion.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common;

Converted<domain::ScreenInfo> to_domain(const ScreenInfoReply& reply) {
  if (!reply.bounds) return refuse("ScreenInfoReply without bounds");
  const ScreenBounds& b = *reply.bounds;
  if (!b.tl) return refuse("ScreenBounds without tl");
  if (!b.tr) return refuse("ScreenBounds without tr");
  if (!b.br) return refuse("ScreenBounds without br");
  if (!b.bl) return refuse("ScreenBounds without bl");

  domain::ScreenInfo screen;
  // The id keeps its value modulo 256, so an id of 257 becomes 1.
  screen.id = static_cast<uint8_t>(reply.id);
  screen.tl = to_domain(*b.tl);
  screen.tr = to_domain(*b.tr);
  screen.bl = to_domain(*b.bl);
  screen.br = to_domain(*b.br);
  return screen;
}

}  // namespace vorlin::service_interface
