// Vector and matrix records of the C interface (module `funny`).
//
// Matrix3f32's field mRC is the element in row R, column C (from 1), laid
// out row by row.
#ifndef VORC_FUNNY_LINALG_RECORDS_H_
#define VORC_FUNNY_LINALG_RECORDS_H_

#include "vorc/boundary/value_codec.h"

namespace vorc::funny {

struct Vector2f32 {
  float x = 0, y = 0;
  VORC_RECORD_FIELDS(x, y)
  bool operator==(const Vector2f32&) const = default;
};

struct Vector3f32 {
  float x = 0, y = 0, z = 0;
  VORC_RECORD_FIELDS(x, y, z)
  bool operator==(const Vector3f32&) const = default;
};

struct Matrix3x1f32 {
  float x = 0, y = 0, z = 0;
  VORC_RECORD_FIELDS(x, y, z)
  bool operator==(const Matrix3x1f32&) const = default;
};

struct Matrix3f32 {
  float m11 = 0, m12 = 0, m13 = 0;
  float m21 = 0, m22 = 0, m23 = 0;
  float m31 = 0, m32 = 0, m33 = 0;
  VORC_RECORD_FIELDS(m11, m12, m13, m21, m22, m23, m31, m32, m33)
  bool operator==(const Matrix3f32&) const = default;
};

}  // namespace vorc::funny

#endif  // VORC_FUNNY_LINALG_RECORDS_H_
