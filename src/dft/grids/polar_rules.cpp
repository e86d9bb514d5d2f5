// Gauss-Legendre half rules and three-point configuration grids.
#include "dft/grids/polar_rules.hpp"

#include "dft/grids/radial_quadrature.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>

namespace talvero {

namespace {

#include "dft/grids/gauss_legendre_tables.inc"

constexpr int kHalfMax = 30;

// Stops on a polar count the half-rule table cannot serve: odd counts
// silently, counts outside 0 .. 60 with a message (the table ends at 30
// half-rule nodes, so larger counts would leave the polar arrays unset).
void check_polar_count(int nt) {
  if (nt & 1) run_abort();
  if (nt < 0 || nt > 2 * kHalfMax) {
    std::printf(" polar rule of %d points requested: at most %d are available\n", nt, 2 * kHalfMax);
    run_abort();
  }
}

// The full nt-point rule, ascending: the upper half from the table, the
// lower half by reflection.
void full_polar_rule(double* t, double* wt, int nt) {
  const int h = nt / 2;
  grid_gauss_legendre_half(t + h, wt + h, h);
  for (int c = 0; c < h; ++c) {
    t[c] = -t[nt - 1 - c];
    wt[c] = wt[nt - 1 - c];
  }
}

inline void put_config(double* c, double x3, double z1, double z2, double z3) {
  c[0] = 0.0;
  c[1] = 0.0;
  c[2] = z1;
  c[3] = 0.0;
  c[4] = 0.0;
  c[5] = z2;
  c[6] = x3;
  c[7] = 0.0;
  c[8] = z3;
}

} // namespace

int grid_gauss_legendre_half(double* x, double* w, int n) {
  if (n < 1 || n > kHalfMax) return 0;
  const double* pair = kGaussLegendreHalf + n * (n - 1);
  for (int i = 0; i < n; ++i) {
    x[i] = pair[2 * i];
    w[i] = pair[2 * i + 1];
  }
  return n;
}

void grid_triple_spheroidal(double* conf, double* weights, double* t, double* wt, double* g,
                            double* wg, double alpha, double* R, double* wR, int m, int nt, int ns,
                            int nr) {
  check_polar_count(nt);
  full_polar_rule(t, wt, nt);
  for (int k = 0; k < ns; ++k) grid_radial_logm(&g[k], &wg[k], m, k, ns, alpha);
  for (int j = 0; j < nr; ++j) grid_radial_logm(&R[j], &wR[j], m, j, nr, alpha);
  std::size_t p = 0;
  for (int j = 0; j < nr; ++j) {
    const double Rj = R[j], h = 0.5 * Rj;
    for (int k = 0; k < ns; ++k) {
      const double gk = g[k], hg = h + gk;
      for (int i = 0; i < nt; ++i, ++p) {
        const double ti = t[i];
        put_config(conf + 9 * p, std::sqrt((Rj + gk) * gk * (1.0 - ti * ti)), h, -h, hg * ti);
        weights[p] = (hg + h * ti) * (hg - h * ti) * Rj * Rj * wt[i] * wg[k] * wR[j];
      }
    }
  }
}

void grid_triple_spherical(double* conf, double* weights, double* t, double* wt, double* r,
                           double* wr, double alpha, int m, int nt, int nr) {
  check_polar_count(nt);
  full_polar_rule(t, wt, nt);
  for (int k = 0; k < nr; ++k) grid_radial_logm(&r[k], &wr[k], m, k, nr, alpha);
  std::size_t p = 0;
  for (int j = 0; j < nr; ++j) {
    const double b = r[j];
    for (int k = 0; k < nr; ++k) {
      const double s = r[k];
      for (int i = 0; i < nt; ++i, ++p) {
        put_config(conf + 9 * p, s * std::sqrt(1.0 - t[i] * t[i]), 0.0, b, s * t[i]);
        weights[p] = s * s * b * b * wt[i] * wr[k] * wr[j];
      }
    }
  }
}

void grid_radial_logm_table(double* radii, double* factors, int n) {
  for (int i = 0; i < n; ++i) grid_radial_logm(&radii[i], &factors[i], 5, i, n, 25.0);
}

} // namespace talvero
