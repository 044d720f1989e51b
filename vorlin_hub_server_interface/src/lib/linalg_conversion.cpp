/*
 * Copies wire vectors and matrices into domain values field by field, and domain vectors back to
 * wire messages, with no checks or scaling.
 */
#include "vorlin_hub_server_interface/src/lib/linalg_conversion.h"

namespace vorlin::service_interface {

namespace domain = vorlin_hub_common;

domain::Vector2 to_domain(const Vector2& v) { return {v.x, v.y}; }

domain::Vector3 to_domain(const Vector3& v) { return {v.x, v.y, v.z}; }

// Row and column are the name's digits minus one: m23 goes to at(1, 2).
domain::Matrix3 to_domain(const Matrix3x3& m) {
  domain::Matrix3 out;
  out.at(0, 0) = m.m11;
  out.at(0, 1) = m.m12;
  out.at(0, 2) = m.m13;
  out.at(1, 0) = m.m21;
  out.at(1, 1) = m.m22;
  out.at(1, 2) = m.m23;
  out.at(2, 0) = m.m31;
  out.at(2, 1) = m.m32;
  out.at(2, 2) = m.m33;
  return out;
}

// The single column m11, m21, m31 becomes components 0, 1, 2.
domain::Vector3 to_domain(const Matrix3x1& m) { return {m.m11, m.m21, m.m31}; }

Vector2 to_wire(const domain::Vector2& v) { return {v[0], v[1]}; }

Vector3 to_wire(const domain::Vector3& v) { return {v[0], v[1], v[2]}; }

}  // namespace vorlin::service_interface
