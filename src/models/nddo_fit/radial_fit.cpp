#include "models/nddo_fit/radial_fit.hpp"

#include "models/nddo_fit/normal_solve.hpp"
#include "numeric/kernels/orthogonal_polynomials.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// Printed by the process that fails: the fits run on every process.
[[noreturn]] void fit_stop_radial_fit(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

// exp(-x/2) L_k^(2)(x), k < n, and its derivative by the exponent a for
// x = scale*a*v (scale*v d/dx).
void laguerre_row(double* row, double* drow, int n, double a, double scale, double v) {
  double L[10], L3[10];
  const double x = scale * a * v;
  spf_laguerre(L, 2, n - 1, x);
  spf_laguerre(L3, 3, n - 1, x);
  for (int k = 0; k < n; ++k) {
    row[k] = L[k];
    drow[k] = scale * v * (-(k > 0 ? L3[k - 1] : 0.0) - 0.5 * L[k]);
  }
}

// Least squares of one function over p points with basis rows B (p x M,
// row-major) and derivative rows dB, weights w, values y; G is scratch for
// the normal matrix. Returns the error, dE/da in *dE, the coefficients in c.
double lsq(const Vec& B, const Vec& dB, const double* w, std::size_t wstride, const double* y,
           std::size_t ystride, int p, int M, double* c, double* dE, int* dropped, Vec& G) {
  const std::size_t sM = static_cast<std::size_t>(M);
  G.assign(sM * (sM + 1) / 2, 0.0);
  std::fill(c, c + M, 0.0);
  for (int q = 0; q < p; ++q) {
    const double* row = B.data() + q * sM;
    const double wq = w[q * wstride], yq = y[q * ystride];
    if (wq == 0.0) continue;
    for (int k = 0; k < M; ++k) {
      const double wr = wq * row[k];
      for (int l = 0; l <= k; ++l) G[k * (k + 1) / 2 + l] += wr * row[l];
      c[k] += wr * yq;
    }
  }
  *dropped = std::max(*dropped, nddo_fit_normal_solve(G, std::span<double>(c, sM), M, 1));
  double E = 0, D = 0;
  for (int q = 0; q < p; ++q) {
    double f = 0, df = 0;
    for (int k = 0; k < M; ++k) {
      f += c[k] * B[q * sM + k];
      df += c[k] * dB[q * sM + k];
    }
    const double res = y[q * ystride] - f;
    E += w[q * wstride] * res * res;
    D -= 2 * w[q * wstride] * res * df;
  }
  *dE = D;
  return E;
}

// The (t, s) stage: Legendre in t times Laguerre functions in s (x = 4 a1 s),
// one least-squares fit per R value.
struct TsFit {
  const nddo_radial_fit_data& d;
  int Nt = 1, Ns = 1;
  int dropped = 0;
  Vec B{}, dB{}, G{}; // scratch of solve, kept over the calls

  int M() const { return Nt * Ns; }

  void rows(double a, Vec& B, Vec& dB) const {
    const int p = d.nt * d.ns, m = M();
    B.assign(static_cast<std::size_t>(p) * m, 0.0);
    dB.assign(B.size(), 0.0);
    double P[10], S[10], dS[10];
    for (int js = 0; js < d.ns; ++js) {
      laguerre_row(S, dS, Ns, a, 4.0, d.s[js]);
      for (int it = 0; it < d.nt; ++it) {
        spf_legendre(P, Nt - 1, d.t[it]);
        double* row = B.data() + static_cast<std::size_t>(js * d.nt + it) * m;
        double* drow = dB.data() + static_cast<std::size_t>(js * d.nt + it) * m;
        for (int j = 0; j < Ns; ++j)
          for (int i = 0; i < Nt; ++i) {
            row[j * Nt + i] = P[i] * S[j];
            drow[j * Nt + i] = P[i] * dS[j];
          }
      }
    }
  }

  // Error sum and derivative sum over the R values; coefficients into c.
  double solve(double a, double* g, Vec& c) {
    rows(a, B, dB);
    const int p = d.nt * d.ns, m = M();
    c.assign(static_cast<std::size_t>(d.nR) * m, 0.0);
    double E = 0, sum_g = 0;
    for (int k = 0; k < d.nR; ++k) {
      const std::size_t off = static_cast<std::size_t>(k) * p;
      double dE;
      E += lsq(B, dB, d.weights.data() + off, 1, d.values.data() + off, 1, p, m,
               c.data() + static_cast<std::size_t>(k) * m, &dE, &dropped, G);
      sum_g += dE;
    }
    *g = sum_g;
    return E;
  }
};

// Radial stage: Laguerre functions in R (x = 2 a2 R) for every (t, s)
// coefficient curve, weighted by the squared norm of its basis function.
struct RFit {
  const nddo_radial_fit_data& d;
  const Vec& curves;  // nR x M
  const Vec& norms;   // nR x M
  int M = 1, Nr = 1;
  int dropped = 0;
  Vec B{}, dB{}, G{}; // scratch of solve, kept over the calls

  double solve(double a, double* g, Vec& c) {
    B.resize(static_cast<std::size_t>(d.nR) * Nr);
    dB.resize(B.size());
    for (int k = 0; k < d.nR; ++k)
      laguerre_row(B.data() + static_cast<std::size_t>(k) * Nr,
                   dB.data() + static_cast<std::size_t>(k) * Nr, Nr, a, 2.0, d.R[k]);
    c.assign(static_cast<std::size_t>(M) * Nr, 0.0);
    double E = 0, sum_g = 0;
    for (int m = 0; m < M; ++m) {
      double dE;
      E += lsq(B, dB, norms.data() + m, M, curves.data() + m, M, d.nR, Nr,
               c.data() + static_cast<std::size_t>(m) * Nr, &dE, &dropped, G);
      sum_g += dE;
    }
    *g = sum_g;
    return E;
  }
};

// Newton refinement of an exponent (at most 16 passes, step h = 0.001 a,
// steps limited to a/4); a negative tolerance gives a single solve. Leaves
// the solution at the final a in c and returns its error sum.
template <class Fit>
double refine(Fit& fit, double& a, double tol, Vec& c) {
  double g;
  if (tol < 0) return fit.solve(a, &g, c);
  Vec probe;
  double prev = -1.0, E = 0;
  for (int pass = 0; pass < 16; ++pass) {
    E = fit.solve(a, &g, c);
    const double h = 0.001 * a;
    double gp, gm;
    fit.solve(a + h, &gp, probe);
    fit.solve(a - h, &gm, probe);
    const double curv = (gp - gm) / (2 * h);
    double step = curv != 0.0 ? -g / std::fabs(curv) : (g > 0 ? -a : g < 0 ? a : 0.0);
    if (std::fabs(step) > 0.25 * a) step = std::copysign(0.25 * a, step);
    if (pass > 0 && std::fabs(prev) <= tol) {
      if (run_state.master) {
        std::printf("a=%12.10lf f=%14.12lf g=%13.10lf h=%13.10lf d=%13.10lf\n", a, E, g, curv,
                    step);
        std::fflush(stdout);
      }
      break;
    }
    if (pass == 15) break;
    a += step;
    prev = step;
  }
  return E;
}

// Scan of a1 over the start values, refining from each and once more from
// the best.
double ts_scan(TsFit& fit, double& a, Vec& c) {
  const nddo_radial_fit_data& d = fit.d;
  double best = d.a1;
  double bestE = refine(fit, best, d.tol, c);
  if (d.scan < 0) {
    a = best;
    return bestE;
  }
  for (int i = 1; i <= d.scan; ++i) {
    double x = d.a1 * std::pow(d.upper / d.lower, static_cast<double>(i) / d.scan);
    Vec cx;
    const double E = refine(fit, x, d.tol, cx);
    if (E < bestE) {
      bestE = E;
      best = x;
    }
  }
  if (d.scan > 0) bestE = refine(fit, best, d.tol, c);
  a = best;
  return bestE;
}

// Power coefficients c[(k*Ns + j)*Nt + i] of t^i s^j R^k from the
// Legendre-Laguerre-Laguerre coefficients Q[(j*Nt + i)*Nr + q].
void to_powers(double* out, const Vec& Q, int Nt, int Ns, int Nr, double a1, double a2) {
  auto tri = [](int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; };
  Vec TL(tri(Nt)), TS(tri(Ns)), TR(tri(Nr));
  spf_legendre_coeffs(TL.data(), Nt - 1);
  spf_laguerre_coeffs(TS.data(), 2, Ns - 1, 0.0, 4 * a1);
  spf_laguerre_coeffs(TR.data(), 2, Nr - 1, 0.0, 2 * a2);
  auto T = [&](const Vec& tab, int row, int col) { return tab[tri(row) + col]; };
  const std::size_t size = static_cast<std::size_t>(Nt) * Ns * Nr;
  Vec A(size, 0.0), B(size, 0.0);
  // A[(q*Ns + j)*Nt + i]: t converted.
  for (int q = 0; q < Nr; ++q)
    for (int j = 0; j < Ns; ++j)
      for (int i = 0; i < Nt; ++i) {
        double v = 0;
        for (int ip = i; ip < Nt; ++ip) v += T(TL, ip, i) * Q[(j * Nt + ip) * Nr + q];
        A[(q * Ns + j) * Nt + i] = v;
      }
  for (int q = 0; q < Nr; ++q)
    for (int j = 0; j < Ns; ++j)
      for (int i = 0; i < Nt; ++i) {
        double v = 0;
        for (int jp = j; jp < Ns; ++jp) v += T(TS, jp, j) * A[(q * Ns + jp) * Nt + i];
        B[(q * Ns + j) * Nt + i] = v;
      }
  for (int k = 0; k < Nr; ++k)
    for (int j = 0; j < Ns; ++j)
      for (int i = 0; i < Nt; ++i) {
        double v = 0;
        for (int q = k; q < Nr; ++q) v += T(TR, q, k) * B[(q * Ns + j) * Nt + i];
        out[(k * Ns + j) * Nt + i] = v;
      }
}

} // namespace

nddo_radial_fit_result nddo_radial_fit(nddo_triple_term_rec* out, const nddo_radial_fit_data& d) {
  if (d.nt < 1 || d.ns < 1 || d.nR < 1) fit_stop_radial_fit("empty three-variable fit grid");
  if (d.max_t < 1 || d.max_s < 1 || d.max_r < 1 || d.max_t > 9 || d.max_s > 9 || d.max_r > 9)
    fit_stop_radial_fit("three-variable fit term limits must lie in 1..9");
  if (!(d.a1 > 0)) fit_stop_radial_fit("three-variable fit start exponent not positive");
  const std::size_t npts = static_cast<std::size_t>(d.nt) * d.ns * d.nR;
  if (d.values.size() < npts || d.weights.size() < npts || d.t.size() < std::size_t(d.nt) ||
      d.s.size() < std::size_t(d.ns) || d.R.size() < std::size_t(d.nR))
    fit_stop_radial_fit("three-variable fit arrays smaller than the grid");
  if (d.scan > 0 && !(d.lower > 0 && d.upper > 0)) fit_stop_radial_fit("exponent bounds not positive");
  nddo_radial_fit_result res;

  // (t, s) stage.
  TsFit ts{d};
  Vec cts;
  double a1 = d.a1, e = 0;
  for (int Nt = 1; Nt <= d.max_t; ++Nt) {
    double eprev = 0;
    bool done = false;
    for (int Ns = 1; Ns <= d.max_s; ++Ns) {
      ts.Nt = Nt;
      ts.Ns = Ns;
      double a = d.a1;
      e = std::sqrt(std::fabs(ts_scan(ts, a, cts)));
      a1 = a;
      if (run_state.master) {
        std::printf("Nt=%d Ns=%d e=%10.8lf\n", Nt, Ns, e);
        std::fflush(stdout);
      }
      if (e <= d.target) {
        done = true;
        break;
      }
      if (Ns > 1 && eprev - e <= 0.25 * d.target) break;
      eprev = e;
    }
    if (done) break;
  }
  res.e_ts = e;
  const int Nt = ts.Nt, Ns = ts.Ns, M = Nt * Ns;

  // Weights of the coefficient curves: squared norms of the (t, s) basis
  // functions on the grid at each R.
  Vec B, dB;
  ts.rows(a1, B, dB);
  const int p = d.nt * d.ns;
  Vec norms(static_cast<std::size_t>(d.nR) * M, 0.0);
  for (int k = 0; k < d.nR; ++k)
    for (int q = 0; q < p; ++q) {
      const double w = d.weights[static_cast<std::size_t>(k) * p + q];
      for (int m = 0; m < M; ++m) {
        const double b = B[static_cast<std::size_t>(q) * M + m];
        norms[static_cast<std::size_t>(k) * M + m] += w * b * b;
      }
    }

  // Radial stage.
  RFit rf{d, cts, norms, M};
  Vec Q, Qbest;
  double a2 = a1, er = 0, erprev = 0;
  for (int Nr = 1; Nr <= d.max_r; ++Nr) {
    rf.Nr = Nr;
    // Every Nr starts from a1: the optimum for Nr terms is a stationary
    // point of the fit with Nr + 1 terms, so continuing from it would stall.
    a2 = a1;
    er = std::sqrt(std::fabs(refine(rf, a2, d.tol, Q)));
    if (run_state.master) {
      std::printf("Nr=%d e=%10.8lf\n", Nr, er);
      std::fflush(stdout);
    }
    if (er <= d.target || Nr == d.max_r) break;
    if (Nr > 1 && erprev - er <= 0.25 * d.target) break;
    erprev = er;
  }
  res.e_r = er;
  const int Nr = rf.Nr;

  out->n[0] = Nt;
  out->n[1] = Ns;
  out->n[2] = Nr;
  out->a[0] = a1;
  out->a[1] = a2;
  std::fill(std::begin(out->c), std::end(out->c), 0.0);
  to_powers(out->c, Q, Nt, Ns, Nr, a1, a2);
  for (int k = 0; k < Nt * Ns * Nr; ++k)
    if (!std::isfinite(out->c[k])) fit_stop_radial_fit("three-variable fit coefficients not finite");
  res.dropped = std::max(ts.dropped, rf.dropped);
  if (run_state.master) {
    std::printf("c:\n");
    std::fflush(stdout);
  }
  out_print_matrix(out->c, Nt, Ns * Nr, 0);
  if (res.dropped > 0 && run_state.master) {
    std::printf(" fit normal equations: %d direction(s) below the eigenvalue cut-off dropped\n",
                res.dropped);
    std::fflush(stdout);
  }
  return res;
}

} // namespace talvero
