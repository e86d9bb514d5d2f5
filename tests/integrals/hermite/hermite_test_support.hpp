// Pointwise reference functions for the Hermite expansion tests: Hermite
// Gaussians, Cartesian Gaussian factors and their centre derivatives, all
// evaluated directly from their definitions.
#pragma once

#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/shells/cartesian_tables.hpp"

#include <array>
#include <cmath>
#include <vector>

namespace talvero::test {

// Lambda_t(x) = (d/dP)^t exp(-p (x-P)^2) = p^(t/2) H_t(sqrt(p)(x-P)) exp(-p(x-P)^2)
// for t = 0 ... tmax (H_t the physicists' Hermite polynomials).
inline std::vector<double> hermite_gaussians(int tmax, double x, double P, double p) {
  std::vector<double> out(tmax + 1);
  const double y = std::sqrt(p) * (x - P);
  const double g = std::exp(-y * y);
  double h0 = 1.0, h1 = 2.0 * y, scale = 1.0;
  for (int t = 0; t <= tmax; ++t) {
    out[t] = scale * h0 * g;
    const double h2 = 2.0 * y * h1 - 2.0 * (t + 1) * h0;
    h0 = h1;
    h1 = h2;
    scale *= std::sqrt(p);
  }
  return out;
}

// d^n/dA^n [(x-A)^i exp(-a (x-A)^2)], from the polynomial q(y), y = x - A:
// d/dA [q(y) e^{-a y^2}] = (2a y q(y) - q'(y)) e^{-a y^2}.
inline double gaussian_factor(int i, int n, double x, double A, double a) {
  std::vector<double> q(i + 1, 0.0);
  q[i] = 1.0;
  for (int k = 0; k < n; ++k) {
    std::vector<double> r(q.size() + 1, 0.0);
    for (std::size_t m = 0; m < q.size(); ++m) {
      r[m + 1] += 2.0 * a * q[m];
      if (m > 0) r[m - 1] -= static_cast<double>(m) * q[m];
    }
    q = r;
  }
  const double y = x - A;
  double v = 0.0;
  for (std::size_t m = q.size(); m-- > 0;) v = v * y + q[m];
  return v * std::exp(-a * y * y);
}

// Hermite components of all orders up to n.
inline int ncomp_of(int n) { return (n + 1) * (n + 2) * (n + 3) / 6; }

struct Cart {
  const int* const* per_L = nullptr;
  const int* lookup = nullptr;
  Cart() { gint_cart_tables(&per_L, &lookup, nullptr); }
  // Triple of global position g.
  std::array<int, 3> triple(int g) const {
    int L = 0;
    while (ncomp_of(L) <= g) ++L;
    const int* n = per_L[L] + 3 * (g - ncomp_of(L - 1));
    return {n[0], n[1], n[2]};
  }
};

// One axis of a primitive pair with the first factor's power i (centre A,
// exponent a) and the second's j (centre B, exponent b).
struct Axis {
  double a, b, A, B;
  int i, j;
  std::vector<double> T, U, W, UU, WW, UW;
  double p() const { return a + b; }
  double P() const { return (a * A + b * B) / p(); }
  double K() const { return std::exp(-a * b / p() * (A - B) * (A - B)); }
  void build() {
    T.assign(kHermiteTable, 0.0);
    irec_hermite_e1d(T.data(), j + 3, i + 3, B - P(), A - P(), p());
    for (auto* D : {&U, &W, &UU, &WW, &UW}) D->assign(kHermiteTable, 0.0);
    irec_deriv_j(U.data(), T.data(), j + 1, i + 1, b);
    irec_deriv_i(W.data(), T.data(), j + 1, i + 1, a);
    irec_deriv_jj(UU.data(), T.data(), j + 1, i + 1, b);
    irec_deriv_ii(WW.data(), T.data(), j + 1, i + 1, a);
    irec_deriv_ij(UW.data(), T.data(), j + 1, i + 1, b, a);
  }
  int n() const { return i + j; }
  // Row (i + di, j + dj) of a table.
  const double* row(const std::vector<double>& t, int di = 0, int dj = 0) const {
    return t.data() + kHermitePlane * (i + di) + kHermiteRow * (j + dj);
  }
  // Factor values: n-th A derivative of the first factor, m-th B derivative of the second.
  double F(int n, double x) const { return gaussian_factor(i, n, x, A, a); }
  double G(int m, double x) const { return gaussian_factor(j, m, x, B, b); }
};

// The whole tables of one kind on the three axes.
inline xyz_tables tables_of(const Axis& x, const Axis& y, const Axis& z,
                            std::vector<double> Axis::*kind) {
  return {(x.*kind).data(), (y.*kind).data(), (z.*kind).data()};
}

// Row (i + di, j + dj) of one table kind on each of the three axes.
inline xyz_tables rows_of(const Axis& x, const Axis& y, const Axis& z,
                          std::vector<double> Axis::*kind, int di = 0, int dj = 0) {
  return {x.row(x.*kind, di, dj), y.row(y.*kind, di, dj), z.row(z.*kind, di, dj)};
}

} // namespace talvero::test
