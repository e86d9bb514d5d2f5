// Pieces shared by the three-variable fit and its variants: the Laguerre
// basis row with its exponent derivative, the weighted least-squares solve,
// the (t, s) and radial solvers, the Newton refinement and the scan of an
// exponent, and the conversion to power coefficients.
#pragma once

#include "models/nddo_fit/normal_solve.hpp"
#include "models/nddo_fit/radial_fit.hpp"
#include "numeric/kernels/orthogonal_polynomials.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <vector>

namespace talvero {

// Largest term count of one variable.
inline constexpr int nddo_rfit_max_terms = 9;

// exp(-x/2) L_k^(2)(x), k < n, and its derivative by the exponent a for
// x = scale*a*v (scale*v d/dx).
inline void nddo_rfit_laguerre_row(double* row, double* drow, int n, double a, double scale,
                                   double v) {
  double L[nddo_rfit_max_terms + 1], L3[nddo_rfit_max_terms + 1];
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
inline double nddo_rfit_lsq(const std::vector<double>& B, const std::vector<double>& dB,
                            const double* w, std::size_t wstride, const double* y,
                            std::size_t ystride, int p, int M, double* c, double* dE, int* dropped,
                            std::vector<double>& G) {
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

// The (t, s) fit: Legendre in t times Laguerre functions in s (x = 4 a1 s),
// one least-squares fit per R value (the nR functions share the exponent).
struct nddo_rfit_ts_fit {
  const nddo_radial_fit_data& d;
  int Nt = 1, Ns = 1;
  int dropped = 0;
  std::vector<double> B{}, dB{}, G{}; // scratch of solve, kept over the calls

  int M() const { return Nt * Ns; }

  // Basis rows P_i(t) exp(-2 a s) L_j^(2)(4 a s) of every (t, s) point
  // (column j*Nt + i) and their derivatives by a.
  void rows(double a, std::vector<double>& B, std::vector<double>& dB) const {
    const int p = d.nt * d.ns, m = M();
    B.assign(static_cast<std::size_t>(p) * m, 0.0);
    dB.assign(B.size(), 0.0);
    double P[nddo_rfit_max_terms + 1], S[nddo_rfit_max_terms + 1], dS[nddo_rfit_max_terms + 1];
    for (int js = 0; js < d.ns; ++js) {
      nddo_rfit_laguerre_row(S, dS, Ns, a, 4.0, d.s[js]);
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

  // Error sum and derivative sum over the R values; coefficients into c
  // (nR x M). The error of function k, when asked, into e_each[k].
  double solve(double a, double* g, std::vector<double>& c, double* e_each = nullptr) {
    rows(a, B, dB);
    const int p = d.nt * d.ns, m = M();
    c.assign(static_cast<std::size_t>(d.nR) * m, 0.0);
    double E = 0, sum_g = 0;
    for (int k = 0; k < d.nR; ++k) {
      const std::size_t off = static_cast<std::size_t>(k) * p;
      double dE;
      const double Ek = nddo_rfit_lsq(B, dB, d.weights.data() + off, 1, d.values.data() + off, 1,
                                      p, m, c.data() + static_cast<std::size_t>(k) * m, &dE,
                                      &dropped, G);
      if (e_each) e_each[k] = Ek;
      E += Ek;
      sum_g += dE;
    }
    *g = sum_g;
    return E;
  }
};

// Radial fit: Laguerre functions exp(-a R) L_k^(2)(2 a R), k < Nr, for M
// curves at once; curve m's value and weight at R_k at k*M + m.
struct nddo_rfit_r_fit {
  std::span<const double> R;
  std::span<const double> curves; // nR x M
  std::span<const double> norms;  // nR x M
  int M = 1, Nr = 1;
  int dropped = 0;
  std::vector<double> B{}, dB{}, G{}; // scratch of solve, kept over the calls

  // Error sum and derivative sum over the curves; coefficients into c
  // (M x Nr).
  double solve(double a, double* g, std::vector<double>& c) {
    const int nR = static_cast<int>(R.size());
    B.resize(static_cast<std::size_t>(nR) * Nr);
    dB.resize(B.size());
    for (int k = 0; k < nR; ++k)
      nddo_rfit_laguerre_row(B.data() + static_cast<std::size_t>(k) * Nr,
                             dB.data() + static_cast<std::size_t>(k) * Nr, Nr, a, 2.0, R[k]);
    c.assign(static_cast<std::size_t>(M) * Nr, 0.0);
    double E = 0, sum_g = 0;
    for (int m = 0; m < M; ++m) {
      double dE;
      E += nddo_rfit_lsq(B, dB, norms.data() + m, M, curves.data() + m, M, nR, Nr,
                         c.data() + static_cast<std::size_t>(m) * Nr, &dE, &dropped, G);
      sum_g += dE;
    }
    *g = sum_g;
    return E;
  }
};

// Newton refinement of an exponent (at most 16 passes, step h = 0.001 a,
// steps limited to a/4) for any fit with solve(a, &g, c); a negative
// tolerance gives a single solve. Leaves the solution at the final a in c
// and returns its error sum.
template <class Fit>
double nddo_rfit_newton(Fit& fit, double& a, double tol, std::vector<double>& c) {
  double g;
  if (tol < 0) return fit.solve(a, &g, c);
  std::vector<double> probe;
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

// Start values, tolerance and bounds of an exponent scan.
struct nddo_rfit_scan_settings {
  double start = 1.0;
  double tol = 1e-6;
  int count = 0; // refine from start*(upper/lower)^(i/count), i = 1..count, too
  double lower = 0.5, upper = 4.0;
};

// Scan of an exponent: refine from the start value (and, with count > 0,
// from the geometric start values), keep the refined exponent of smallest
// error and refine once more from it; a negative count refines from the
// start value only. The exponent into a, its solution into c.
template <class Fit>
double nddo_rfit_scan(Fit& fit, const nddo_rfit_scan_settings& set, double& a,
                      std::vector<double>& c) {
  double best = set.start;
  double bestE = nddo_rfit_newton(fit, best, set.tol, c);
  if (set.count < 0) {
    a = best;
    return bestE;
  }
  for (int i = 1; i <= set.count; ++i) {
    double x = set.start * std::pow(set.upper / set.lower, static_cast<double>(i) / set.count);
    std::vector<double> cx;
    const double E = nddo_rfit_newton(fit, x, set.tol, cx);
    if (E < bestE) {
      bestE = E;
      best = x;
    }
  }
  if (set.count > 0) bestE = nddo_rfit_newton(fit, best, set.tol, c);
  a = best;
  return bestE;
}

// Stages of nddo_radial_fit (radial_fit.cpp). The scan of a1 from the
// settings of d; the growth of (Nt, Ns), leaving the counts in ts, a1 in *a1
// and the coefficients in c, returning the error; the squared norms of the
// chosen (t, s) basis functions on the grid at each R (nR x Nt*Ns), the
// weights of the radial stage.
double nddo_rfit_ts_scan(nddo_rfit_ts_fit& fit, double& a, std::vector<double>& c);
double nddo_rfit_ts_grow(nddo_rfit_ts_fit& ts, const nddo_radial_fit_data& d, double* a1,
                         std::vector<double>& c);
std::vector<double> nddo_rfit_ts_norms(const nddo_rfit_ts_fit& ts, double a1);

// Power coefficients out[(k*Ns + j)*Nt + i] of t^i s^j R^k, for the form
// exp(-2 a1 s - a2 R), from the Legendre-Laguerre-Laguerre coefficients
// Q[(j*Nt + i)*Nr + q], one index at a time.
inline void nddo_rfit_to_powers(double* out, std::span<const double> Q, int Nt, int Ns, int Nr,
                                double a1, double a2) {
  auto tri = [](int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; };
  std::vector<double> TL(tri(Nt)), TS(tri(Ns)), TR(tri(Nr));
  spf_legendre_coeffs(TL.data(), Nt - 1);
  spf_laguerre_coeffs(TS.data(), 2, Ns - 1, 0.0, 4 * a1);
  spf_laguerre_coeffs(TR.data(), 2, Nr - 1, 0.0, 2 * a2);
  auto T = [&](const std::vector<double>& tab, int row, int col) { return tab[tri(row) + col]; };
  const std::size_t size = static_cast<std::size_t>(Nt) * Ns * Nr;
  std::vector<double> A(size, 0.0), B(size, 0.0);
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

} // namespace talvero
