// Vectors and matrices between wire messages and domain values.
//
// Vector x, y, z are components 0, 1, 2. Matrix3x3 field mRC is the
// element in row R, column C (counted from 1 in the names, from 0 in the
// domain), with no transposition; Matrix3x1 m11, m21, m31 are the
// components 0, 1, 2 of a domain 3-vector.
//
// Total, pure functions; thread-safe.
#ifndef VORLIN_SERVICE_INTERFACE_LINALG_CONVERSION_H_
#define VORLIN_SERVICE_INTERFACE_LINALG_CONVERSION_H_

#include "vorlin_hub_common/src/linalg.h"
#include "vorlin_hub_server_interface/src/messages.h"

namespace vorlin::service_interface {

vorlin_hub_common::Vector2 to_domain(const Vector2& v);
vorlin_hub_common::Vector3 to_domain(const Vector3& v);
vorlin_hub_common::Matrix3 to_domain(const Matrix3x3& m);
vorlin_hub_common::Vector3 to_domain(const Matrix3x1& m);

// The zeroing vectors of a ZeroRequest.
Vector2 to_wire(const vorlin_hub_common::Vector2& v);
Vector3 to_wire(const vorlin_hub_common::Vector3& v);

}  // namespace vorlin::service_interface

#endif  // VORLIN_SERVICE_INTERFACE_LINALG_CONVERSION_H_
