// Rotation kernels of one shell, by angular momentum l = 0 .. 3: every
// vector of a set is multiplied by the (2l+1) x (2l+1) rotation matrix R
// (row-major, R[k (2l+1) + m]), y = R x, or added to y with a non-zero add
// flag. Two layouts: contiguous (vector j's component m at j (2l+1) + m)
// and by components (component m of vector j at m n + j). The sums are
// written out for each l; each vector is read whole before it is written,
// so y may be x. Nothing is done for n <= 0. The tables index the kernels
// by l; a shell above l = 3 has none.
#pragma once

#include <cstddef>
#include <utility>

namespace talvero {

namespace qm_rotation_detail {

// y_k = 0 + R[k][0] x_0 + R[k][1] x_1 + ..., summed in that order.
template <int D, std::size_t... M>
inline double row_sum(const double* Rk, const double* x, std::index_sequence<M...>) {
  return (0.0 + ... + (Rk[M] * x[M]));
}

template <int D, std::size_t... K>
inline void rotate_one(const double* R, const double* x, double* y, int add, std::index_sequence<K...> k) {
  const double out[D] = {row_sum<D>(R + K * D, x, k)...};
  if (add)
    ((y[K] += out[K]), ...);
  else
    ((y[K] = out[K]), ...);
}

} // namespace qm_rotation_detail

// Contiguous layout: y_j = R x_j (or +=) for j < n.
template <int L>
void qm_rot_vec_l(const double* R, const double* x, double* y, int n, int add) {
  constexpr int D = 2 * L + 1;
  for (int j = 0; j < n; ++j) {
    double v[D];
    for (int m = 0; m < D; ++m) v[m] = x[j * D + m];
    qm_rotation_detail::rotate_one<D>(R, v, y + j * D, add, std::make_index_sequence<D>{});
  }
}

// Component layout: the same product with component m of vector j at m n + j.
template <int L>
void qm_rot_cols_l(const double* x, const double* R, double* y, int n, int add) {
  constexpr int D = 2 * L + 1;
  for (int j = 0; j < n; ++j) {
    double v[D], out[D];
    for (int m = 0; m < D; ++m) v[m] = x[m * n + j];
    for (int m = 0; m < D; ++m) out[m] = add ? y[m * n + j] : 0.0;
    qm_rotation_detail::rotate_one<D>(R, v, out, add, std::make_index_sequence<D>{});
    for (int m = 0; m < D; ++m) y[m * n + j] = out[m];
  }
}

using qm_rot_vec_kernel = void (*)(const double* R, const double* x, double* y, int n, int add);
using qm_rot_cols_kernel = void (*)(const double* x, const double* R, double* y, int n, int add);

inline constexpr qm_rot_vec_kernel qm_rot_vec_l0 = qm_rot_vec_l<0>;
inline constexpr qm_rot_vec_kernel qm_rot_vec_l1 = qm_rot_vec_l<1>;
inline constexpr qm_rot_vec_kernel qm_rot_vec_l2 = qm_rot_vec_l<2>;
inline constexpr qm_rot_vec_kernel qm_rot_vec_l3 = qm_rot_vec_l<3>;
inline constexpr qm_rot_cols_kernel qm_rot_cols_l0 = qm_rot_cols_l<0>;
inline constexpr qm_rot_cols_kernel qm_rot_cols_l1 = qm_rot_cols_l<1>;
inline constexpr qm_rot_cols_kernel qm_rot_cols_l2 = qm_rot_cols_l<2>;
inline constexpr qm_rot_cols_kernel qm_rot_cols_l3 = qm_rot_cols_l<3>;

inline constexpr qm_rot_vec_kernel qm_rot_vec_table[4] = {qm_rot_vec_l0, qm_rot_vec_l1, qm_rot_vec_l2,
                                                          qm_rot_vec_l3};
inline constexpr qm_rot_cols_kernel qm_rot_cols_table[4] = {qm_rot_cols_l0, qm_rot_cols_l1, qm_rot_cols_l2,
                                                            qm_rot_cols_l3};

} // namespace talvero
