// Slow, independent two-electron integrals over contracted Gaussian shells
// for the estimate tests. 1/r12 = (2/sqrt(pi)) int_0^inf exp(-t^2 r12^2) dt;
// for each t the integral factorises into x, y and z double integrals of
// polynomials times a two-dimensional Gaussian, done exactly by Gauss-Hermite
// quadrature after a Cholesky change of variables; the t integral is mapped
// to u in [0, 1) by t = sqrt(rho) u / sqrt(1 - u^2), which makes the
// integrand smooth, and done by Gauss-Legendre. No Boys function, no Hermite
// expansion. Cartesian results are turned into the system's spherical
// components with gint_cart_to_sph.
#pragma once

#include "integrals/shells/cartesian_tables.hpp"
#include "long_double_quadrature.hpp"
#include "spherical_reference.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

namespace talvero::test {

struct RefShell {
  int L;
  std::vector<double> exps, coefs;
  std::array<double, 3> centre;
};

// Physicists' Gauss-Hermite rule (weight exp(-x^2)) by Newton iteration on
// the normalised recurrence.
inline void gauss_hermite(int n, std::vector<long double>& x, std::vector<long double>& w) {
  x.assign(n, 0);
  w.assign(n, 0);
  const long double pi = 3.14159265358979323846264338327950288L;
  const int m = (n + 1) / 2;
  long double z = 0;
  for (int i = 0; i < m; ++i) {
    if (i == 0)
      z = std::sqrt(2.0L * n + 1) - 1.85575L * std::pow(2.0L * n + 1, -1.0L / 6);
    else if (i == 1)
      z -= 1.14L * std::pow(static_cast<long double>(n), 0.426L) / z;
    else if (i == 2)
      z = 1.86L * z - 0.86L * x[0];
    else if (i == 3)
      z = 1.91L * z - 0.91L * x[1];
    else
      z = 2.0L * z - x[i - 2];
    long double pp = 0;
    for (int it = 0; it < 200; ++it) {
      long double p1 = 1.0L / std::pow(pi, 0.25L), p2 = 0;
      for (int j = 1; j <= n; ++j) {
        const long double p3 = p2;
        p2 = p1;
        p1 = z * std::sqrt(2.0L / j) * p2 - std::sqrt((j - 1.0L) / j) * p3;
      }
      pp = std::sqrt(2.0L * n) * p2;
      const long double dz = p1 / pp;
      z -= dz;
      if (std::fabs(dz) < 1e-19L) break;
    }
    x[i] = z;
    x[n - 1 - i] = -z;
    w[i] = w[n - 1 - i] = 2.0L / (pp * pp);
  }
}

inline int ref_ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Spherical block (a b | c d): element ((ma nb + mb) nc + mc) nd + md,
// n = 2L + 1 of each shell.
inline std::vector<double> eri_reference(const RefShell& a, const RefShell& b, const RefShell& c,
                                         const RefShell& d) {
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  const int La = a.L, Lb = b.L, Lc = c.L, Ld = d.L;
  const int ca = ref_ncart(La), cb = ref_ncart(Lb), cc = ref_ncart(Lc), cd = ref_ncart(Ld);
  std::vector<long double> cart(static_cast<std::size_t>(ca) * cb * cc * cd, 0.0L);

  // The quadrature rules are the same for every call: made once. After the
  // change of variables the x integrand of each axis is a polynomial of
  // degree at most L = La + Lb + Lc + Ld in each of the two variables times
  // exp(-w^2), and an n-point Gauss-Hermite rule is exact up to degree
  // 2n - 1: n = (L + 2) / 2 points integrate it exactly (L <= 15; eight
  // points beyond).
  static const auto rules = [] {
    std::array<std::pair<std::vector<long double>, std::vector<long double>>, 9> h;
    for (int n = 1; n <= 8; ++n) gauss_hermite(n, h[n].first, h[n].second);
    return std::pair{h, gauss_legendre(24)};
  }();
  const int nh = std::min(8, (La + Lb + Lc + Ld + 2) / 2);
  const std::vector<long double>& hx = rules.first[nh].first;
  const std::vector<long double>& hw = rules.first[nh].second;
  const GaussLegendre& gl = rules.second;
  const long double pi = 3.14159265358979323846264338327950288L;

  // J[axis][i][j][k][l], powers up to the shells' L.
  const int Ma = La + 1, Mb = Lb + 1, Mc = Lc + 1, Md = Ld + 1;
  std::vector<long double> J(3 * static_cast<std::size_t>(Ma) * Mb * Mc * Md);
  const auto jat = [&](int ax, int i, int j, int k, int l) -> long double& {
    return J[(((static_cast<std::size_t>(ax) * Ma + i) * Mb + j) * Mc + k) * Md + l];
  };

  // The u nodes: two panels, the second packed towards 1; u, its weight,
  // sqrt(1 - u^2) and (1 - u^2)^1.5.
  struct UNode {
    long double u, wu, root, root3;
  };
  static const std::vector<UNode> unodes = [&gl] {
    std::vector<UNode> nodes;
    for (int panel = 0; panel < 2; ++panel) {
      const long double u0 = panel == 0 ? 0.0L : 0.7L, u1 = panel == 0 ? 0.7L : 1.0L;
      for (std::size_t n = 0; n < gl.x.size(); ++n) {
        const long double u = u0 + (u1 - u0) * (gl.x[n] + 1) / 2;
        nodes.push_back({u, (u1 - u0) / 2 * gl.w[n], std::sqrt(1 - u * u), std::pow(1 - u * u, 1.5L)});
      }
    }
    return nodes;
  }();

  for (std::size_t pa = 0; pa < a.exps.size(); ++pa)
    for (std::size_t pb = 0; pb < b.exps.size(); ++pb)
      for (std::size_t pc = 0; pc < c.exps.size(); ++pc)
        for (std::size_t pd = 0; pd < d.exps.size(); ++pd) {
          const long double ea = a.exps[pa], eb = b.exps[pb], ec = c.exps[pc], ed = d.exps[pd];
          const long double coef = static_cast<long double>(a.coefs[pa]) * b.coefs[pb] *
                                   c.coefs[pc] * d.coefs[pd];
          const long double p = ea + eb, q = ec + ed, rho = p * q / (p + q);
          // Per axis: the pair centres and Gaussian product prefactors.
          long double Pc[3], Qc[3], Eab[3], Ecd[3];
          for (int ax = 0; ax < 3; ++ax) {
            const long double A = a.centre[ax], B = b.centre[ax], C = c.centre[ax],
                              D = d.centre[ax];
            Pc[ax] = (ea * A + eb * B) / p;
            Qc[ax] = (ec * C + ed * D) / q;
            Eab[ax] = std::exp(-ea * eb / p * (A - B) * (A - B));
            Ecd[ax] = std::exp(-ec * ed / q * (C - D) * (C - D));
          }
          {
            for (const UNode& node : unodes) {
              const long double wu = node.wu;
              const long double t = std::sqrt(rho) * node.u / node.root;
              const long double dt = std::sqrt(rho) / node.root3;
              const long double t2 = t * t;
              for (int ax = 0; ax < 3; ++ax) {
                const long double A = a.centre[ax], B = b.centre[ax], C = c.centre[ax],
                                  D = d.centre[ax];
                const long double P = Pc[ax], Q = Qc[ax];
                // exponent -x^T M x + 2 b^T x + const over (x1, x2)
                const long double M11 = p + t2, M22 = q + t2, M12 = -t2;
                const long double b1 = p * P, b2 = q * Q;
                const long double det = M11 * M22 - M12 * M12;
                const long double m1 = (M22 * b1 - M12 * b2) / det;
                const long double m2 = (M11 * b2 - M12 * b1) / det;
                const long double cst = (b1 * m1 + b2 * m2) - p * P * P - q * Q * Q;
                const long double L11 = std::sqrt(M11), L21 = M12 / L11;
                const long double L22 = std::sqrt(M22 - L21 * L21);
                const long double scale = Eab[ax] * Ecd[ax] * std::exp(cst) / (L11 * L22);
                long double* Jax = &jat(ax, 0, 0, 0, 0);
                std::fill(Jax, Jax + static_cast<std::size_t>(Ma) * Mb * Mc * Md, 0.0L);
                // x - m = L^-T w: solve the upper-triangular L^T. The second
                // coordinate and its powers depend on the second (of eight)
                // node only.
                long double y2s[8], pc_[8][10], pd_[8][10];
                for (std::size_t g2 = 0; g2 < hx.size(); ++g2) {
                  y2s[g2] = hx[g2] / L22;
                  const long double x2 = m2 + y2s[g2];
                  pc_[g2][0] = pd_[g2][0] = 1;
                  for (int e = 1; e < Mc; ++e) pc_[g2][e] = pc_[g2][e - 1] * (x2 - C);
                  for (int e = 1; e < Md; ++e) pd_[g2][e] = pd_[g2][e - 1] * (x2 - D);
                }
                for (std::size_t g1 = 0; g1 < hx.size(); ++g1)
                  for (std::size_t g2 = 0; g2 < hx.size(); ++g2) {
                    const long double y1 = (hx[g1] - L21 * y2s[g2]) / L11;
                    const long double x1 = m1 + y1;
                    const long double wt = hw[g1] * hw[g2] * scale;
                    long double pa_[10], pb_[10];
                    pa_[0] = pb_[0] = 1;
                    for (int e = 1; e < Ma; ++e) pa_[e] = pa_[e - 1] * (x1 - A);
                    for (int e = 1; e < Mb; ++e) pb_[e] = pb_[e - 1] * (x1 - B);
                    const long double* pc2 = pc_[g2];
                    const long double* pd2 = pd_[g2];
                    // The partial products in the order of the full one.
                    long double* out = Jax;
                    for (int i = 0; i < Ma; ++i) {
                      const long double fi = wt * pa_[i];
                      for (int j = 0; j < Mb; ++j) {
                        const long double fij = fi * pb_[j];
                        for (int k = 0; k < Mc; ++k) {
                          const long double fijk = fij * pc2[k];
                          for (int l = 0; l < Md; ++l) *out++ += fijk * pd2[l];
                        }
                      }
                    }
                  }
              }
              const long double f = coef * 2 / std::sqrt(pi) * wu * dt;
              for (int ia = 0; ia < ca; ++ia) {
                const int* na = per_L[La] + 3 * ia;
                for (int ib = 0; ib < cb; ++ib) {
                  const int* nb = per_L[Lb] + 3 * ib;
                  for (int ic = 0; ic < cc; ++ic) {
                    const int* nc = per_L[Lc] + 3 * ic;
                    for (int id = 0; id < cd; ++id) {
                      const int* nd = per_L[Ld] + 3 * id;
                      long double v = f;
                      for (int ax = 0; ax < 3; ++ax) v *= jat(ax, na[ax], nb[ax], nc[ax], nd[ax]);
                      cart[((static_cast<std::size_t>(ia) * cb + ib) * cc + ic) * cd + id] += v;
                    }
                  }
                }
              }
            }
          }
        }

  return sph_from_cart_reference(cart, {La, Lb, Lc, Ld});
}

} // namespace talvero::test
