/*
 * Accumulates one- and two-body density blocks from products of a bra and a ket vector, with
 * separate kernels for hole-hole, hole with two-hole-one-particle, and two-hole-one-particle
 * pairs. In each product that involves X or Y at least one factor is spin-adapted, and a small
 * view supplies both forms. The kernels share no state and only add, so they can be called in any
 * order on zeroed blocks.
 */
#include "correlation/incore_kernels/ionised_densities.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Index of X[i][j][a] and its spin-adapted combination.
struct ip_vec {
  const double* X;
  int o, v;
  // The first index is widened before multiplying, so the whole offset is computed in 64 bits.
  double at(int i, int j, int a) const { return X[(i64(i) * o + j) * v + a]; }
  double sa(int i, int j, int a) const { return 2.0 * at(i, j, a) - at(j, i, a); }
};

} // namespace

// With x = y = {0.6, 0.8} the diagonal receives -0.36 and -0.64 and both off-diagonal elements
// -0.48; the trace falls by the norm of the vector.
void ick_ip_density_oo_from_1h(const double* x, const double* y, double* Doo, int o) {
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i) Doo[i64(j) * o + i] -= 0.5 * (x[j] * y[i] + x[i] * y[j]);
}

void ick_ip_densities_1h_2h1p(const double* h, const double* X, double* Dvo, double* Pvooo, int o,
                              int v) {
  const ip_vec x{X, o, v};
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      double s = 0.0;
      for (int k = 0; k < o; ++k) s += x.sa(k, i, a) * h[k];
      Dvo[i64(i) * v + a] += s;
    }
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          Pvooo[((i64(i) * o + j) * o + k) * v + a] -= x.sa(i, j, a) * h[k];
}

// For o = v = 1 and X = Y = 1 the plain and adapted values are both 1, so Doo receives -2 and Dvv
// +1, a net loss of one electron.
void ick_ip_densities_2h1p_pair(const double* X, const double* Y, double* Doo, double* Dvv,
                                double* Poooo, double* Pvovo, double* Pvvoo, int o, int v) {
  const ip_vec x{X, o, v}, y{Y, o, v};
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j) {
      double s = 0.0;
      // The summed hole k stands first in two products and second in the other two, since X has no
      // symmetry between its holes.
      for (int k = 0; k < o; ++k)
        for (int a = 0; a < v; ++a)
          s += x.at(k, j, a) * y.sa(k, i, a) + x.sa(k, i, a) * y.at(k, j, a) +
               x.at(j, k, a) * y.sa(i, k, a) + x.sa(i, k, a) * y.at(j, k, a);
      Doo[i64(i) * o + j] -= 0.5 * s;
    }
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < v; ++b) {
      double s = 0.0;
      for (int k = 0; k < o; ++k)
        for (int l = 0; l < o; ++l) s += x.sa(k, l, a) * y.at(k, l, b) + x.at(k, l, b) * y.sa(k, l, a);
      Dvv[i64(a) * v + b] += 0.5 * s;
    }
  for (int k = 0; k < o; ++k)
    for (int l = 0; l < o; ++l)
      for (int i = 0; i < o; ++i)
        for (int j = 0; j < o; ++j) {
          double s = 0.0;
          // The adapted factor stays on (i, j) and the plain one on (k, l); exchanging these roles
          // changes the block in general.
          for (int a = 0; a < v; ++a) s += x.sa(i, j, a) * y.at(k, l, a) + x.at(k, l, a) * y.sa(i, j, a);
          Poooo[((i64(k) * o + l) * o + i) * o + j] += 0.5 * s;
        }
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a)
      for (int k = 0; k < o; ++k)
        for (int b = 0; b < v; ++b) {
          double s = 0.0;
          for (int m = 0; m < o; ++m)
            s += x.at(m, k, a) * y.sa(m, i, b) + x.at(k, m, a) * y.sa(i, m, b) +
                 y.at(m, k, a) * x.sa(m, i, b) + y.at(k, m, a) * x.sa(i, m, b);
          Pvovo[((i64(i) * v + a) * o + k) * v + b] -= 0.5 * s;
        }
  for (int i = 0; i < o; ++i)
    for (int k = 0; k < o; ++k)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          double s = 0.0;
          for (int m = 0; m < o; ++m)
            s += x.sa(m, k, b) * y.sa(m, i, a) + x.sa(m, i, a) * y.sa(m, k, b);
          Pvvoo[((i64(i) * o + k) * v + a) * v + b] += 0.5 * s;
        }
}

} // namespace talvero
