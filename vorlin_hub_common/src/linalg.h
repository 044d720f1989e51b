// Fixed-size f32 vectors and the 3x3 matrix of the domain.
//
// Matrix3 is stored row by row: at(r, c) is row r, column c, counted from 0.
#ifndef VORLIN_HUB_COMMON_LINALG_H_
#define VORLIN_HUB_COMMON_LINALG_H_

#include <array>
#include <cstddef>

namespace vorlin_hub_common {

using Vector2 = std::array<float, 2>;
using Vector3 = std::array<float, 3>;

struct Matrix3 {
  std::array<float, 9> rows{};  // row-major

  float& at(size_t row, size_t col) { return rows[row * 3 + col]; }
  float at(size_t row, size_t col) const { return rows[row * 3 + col]; }
  bool operator==(const Matrix3&) const = default;
};

}  // namespace vorlin_hub_common

#endif  // VORLIN_HUB_COMMON_LINALG_H_
