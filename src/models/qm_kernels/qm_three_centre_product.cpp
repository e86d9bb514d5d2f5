// Three-centre product elements from two two-centre element blocks.
#include "models/qm_kernels/qm_three_centre_product.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include <algorithm>
#include <cstddef>

namespace talvero {

namespace {

// C (na x nb) = X (na x nt) Y^T (Y nb x nt), all column-major.
void mult_transposed(double* C, const double* X, const double* Y, int na, int nb, int nt) {
  std::fill(C, C + na * nb, 0.0);
  for (int t = 0; t < nt; ++t)
    for (int c = 0; c < nb; ++c) {
      const double y = Y[c + nb * t];
      if (y == 0.0) continue;
      for (int r = 0; r < na; ++r) C[r + na * c] += X[r + na * t] * y;
    }
}

} // namespace

void qm_three_centre_product(const qm_three_centre_product_args& a) {
  const int na = (a.la + 1) * (a.la + 1), nb = (a.lb + 1) * (a.lb + 1), nt = (a.lt + 1) * (a.lt + 1);
  const int nd = a.order == 0 ? 1 : a.order == 1 ? 4 : 10;  // value and derivative blocks per element
  constexpr int MAXB = 10 * 16 * 16;  // ten blocks of two f-shell atoms
  double V1[MAXB], V2[MAXB];
  auto element = [&](double* out, const double* p, const qm_radial_rec* rec, double rc, const qm_value_pair* s,
                     int l, int full, int order) {
    qm_two_centre_args e;
    e.out = out;
    e.pos_a = p;
    e.pos_b = a.pos_t;
    e.radial = rec;
    e.scale_a = s;
    e.scale_b = a.s_t;
    e.rc = rc;
    e.la = l;
    e.lb = a.lt;
    e.full = full;
    e.order = order;
    qm_two_centre_element(e);
  };
  for (int o = 0, at = 0; o <= a.order; at += (o == 0 ? 1 : o == 1 ? 3 : 6), ++o) {
    element(V1 + static_cast<std::size_t>(at) * na * nt, a.pos_a, a.p_at, a.rc_at, a.s_a, a.la, a.full_at, o);
    element(V2 + static_cast<std::size_t>(at) * nb * nt, a.pos_b, a.p_bt, a.rc_bt, a.s_b, a.lb, a.full_bt, o);
  }
  if (a.w_t) {
    double w[16];
    qm_expand_shell_values(w, a.w_t, a.lt);
    for (int d = 0; d < nd; ++d)
      for (int t = 0; t < nt; ++t)
        for (int r = 0; r < na; ++r) V1[static_cast<std::size_t>(d) * na * nt + r + na * t] *= w[t];
  }
  const double* v1 = V1;
  const double* v2 = V2;
  auto b1 = [&](int d) { return v1 + static_cast<std::size_t>(d) * na * nt; };
  auto b2 = [&](int d) { return v2 + static_cast<std::size_t>(d) * nb * nt; };
  auto res = [&](int k) { return a.out + static_cast<std::size_t>(k) * na * nb; };
  if (a.order == 0) {
    mult_transposed(res(0), b1(0), b2(0), na, nb, nt);
    return;
  }
  if (a.order == 1) {
    for (int c = 0; c < 3; ++c) {
      mult_transposed(res(c), b1(1 + c), b2(0), na, nb, nt);
      mult_transposed(res(3 + c), b1(0), b2(1 + c), na, nb, nt);
    }
    return;
  }
  for (int s = 0; s < 6; ++s) {
    mult_transposed(res(s), b1(4 + s), b2(0), na, nb, nt);
    mult_transposed(res(15 + s), b1(0), b2(4 + s), na, nb, nt);
  }
  for (int p = 0; p < 3; ++p)
    for (int c = 0; c < 3; ++c) mult_transposed(res(6 + 3 * c + p), b1(1 + p), b2(1 + c), na, nb, nt);
}

} // namespace talvero
