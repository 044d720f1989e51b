/*
 * Converts tracking events between the boundary record and the domain type field by field. The
 * rotation matrix is flattened row by row in both directions, so to_domain and to_record invert
 * each other.
 */
#include "vorc/src/ffi_common/tracking_conversion.h"

namespace vorc::ffi_common {

namespace domain = vorlin_hub_common;

domain::TrackingEvent to_domain(const TrackingEvent& r) {
  domain::TrackingEvent e;
  e.timestamp = r.timestamp;
  e.aimpoint = {r.aimpoint.x, r.aimpoint.y};
  const funny::Matrix3f32& m = r.pose.rotation;
  // The nine values go in record field order, m11 through m33, which is the same row-major order
  // that to_record reads back with at(row, column).
  e.pose.rotation.rows = {m.m11, m.m12, m.m13, m.m21, m.m22,
                          m.m23, m.m31, m.m32, m.m33};
  e.pose.translation = {r.pose.translation.x, r.pose.translation.y,
                        r.pose.translation.z};
  e.distance = r.distance;
  e.screen_id = r.screen_id;
  return e;
}

TrackingEvent to_record(const domain::TrackingEvent& e) {
  TrackingEvent r;
  r.timestamp = e.timestamp;
  r.aimpoint = {e.aimpoint[0], e.aimpoint[1]};
  const domain::Matrix3& m = e.pose.rotation;
  // at takes zero-based indices, so at(0, 1) fills m12 and at(2, 0) fills m31.
  r.pose.rotation = {m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1),
                     m.at(1, 2), m.at(2, 0), m.at(2, 1), m.at(2, 2)};
  r.pose.translation = {e.pose.translation[0], e.pose.translation[1],
                        e.pose.translation[2]};
  r.distance = e.distance;
  r.screen_id = e.screen_id;
  return r;
}

}  // namespace vorc::ffi_common
