// Jacobi steps of the amplitude equations and the antisymmetry utilities.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_stops.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

// Each amplitude gains its residual over occupied minus virtual diagonal Fock elements plus the
// shift; off-diagonal Fock elements are not read here. With diagonals -0.5 and 0.3 and a shift of
// -0.2, den is -1.0.
void so_t1_update_denominators(double* T1, const double* R1, const double* Foo,
                               const double* Fvv, double shift, so_dims d) {
  const int no = d.no, nv = d.nv;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const double den = (Foo[i + std::int64_t(no) * i] - Fvv[a + std::int64_t(nv) * a]) + shift;
      so_check_denominator(den, "singles amplitudes");
      T1[a + std::int64_t(nv) * i] += R1[a + std::int64_t(nv) * i] / den;
    }
}

// Only elements with a < b and i < j are read from T2 and R2; the other three images are
// overwritten from them, so R2 must already be antisymmetric or its remaining part is lost.
void so_t2_update_denominators(double* T2, const double* R2, const double* Foo,
                               const double* Fvv, double shift, so_dims d) {
  const int no = d.no, nv = d.nv;
  const std::int64_t V = nv, VV = d.vv(), VVO = VV * no;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const std::int64_t p = a + V * b + VV * i + VVO * j;
          // Stays zero for a == b or i == j, where antisymmetry demands it; no denominator is
          // formed or checked there.
          double x = 0.0;
          if (a != b && i != j) {
            const double den = (((Foo[i + std::int64_t(no) * i] + Foo[j + std::int64_t(no) * j]) -
                                 Fvv[a + V * a]) -
                                Fvv[b + V * b]) +
                               shift;
            so_check_denominator(den, "doubles amplitudes");
            x = T2[p] + R2[p] / den;
          }
          T2[p] = x;
          T2[b + V * a + VV * i + VVO * j] = -x;
          T2[a + V * b + VV * j + VVO * i] = -x;
          T2[b + V * a + VV * j + VVO * i] = x;
        }
}

// Projects T in place onto its antisymmetric part. If T[p] is 4 and its three images are 0, they
// become 1, -1, -1, 1; an already antisymmetric T keeps its values up to rounding.
void so_vvoo_antisymmetrize(double* T, so_dims d) {
  const int no = d.no, nv = d.nv;
  const std::int64_t V = nv, VV = d.vv(), VVO = VV * no;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a <= b; ++a) {
          const std::int64_t p = a + V * b + VV * i + VVO * j, q = b + V * a + VV * i + VVO * j,
                             r = a + V * b + VV * j + VVO * i, s = b + V * a + VV * j + VVO * i;
          // All four images are read before the first is overwritten.
          const double x = (a == b || i == j) ? 0.0 : 0.25 * (((T[p] - T[q]) - T[r]) + T[s]);
          T[p] = x;
          T[q] = -x;
          T[r] = -x;
          T[s] = x;
        }
}

// Returns the largest absolute violation, or 0 for an empty block.
double so_vvoo_antisymmetry_error(const double* T, so_dims d) {
  const int no = d.no, nv = d.nv;
  const std::int64_t V = nv, VV = d.vv(), VVO = VV * no;
  double e = 0.0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const double t = T[a + V * b + VV * i + VVO * j];
          // For a == b both terms are the same element, so a stray 0.5 there counts as 1.0.
          e = std::max(e, std::abs(t + T[b + V * a + VV * i + VVO * j]));
          e = std::max(e, std::abs(t + T[a + V * b + VV * j + VVO * i]));
        }
  return e;
}

} // namespace talvero
