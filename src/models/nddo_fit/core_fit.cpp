/*
 * Fits curves by linear least squares in damped Laguerre functions at a given exponent, and wraps
 * an exponent search around that. The term-growing loop runs a scan for each number of terms, the
 * scan runs a Newton refinement for each start, and a refinement pass makes three fixed-exponent
 * solves, except the last, which makes one. The caller's spans are overwritten by each solve at
 * the current exponent, so whoever compares exponents must solve again at the winner. A bad
 * argument or an overflow stops the run.
 */
#include "models/nddo_fit/core_fit.hpp"

#include "models/nddo_fit/normal_solve.hpp"
#include "numeric/kernels/damping_functions.hpp"
#include "numeric/kernels/orthogonal_polynomials.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// c_m P(d, a r)/r^d = c_m a^d S(d-1, a r) and its derivative by a,
// c_m a^(d-1) e^(-a r)/(d-1)!.
void long_range(double* v, double* dv, double cm, int d, double a, double r) {
  *v = cm * std::pow(a, d) * spf_incomplete_gamma_series(d - 1, a * r);
  *dv = cm * std::pow(a, d - 1) * std::exp(-a * r) / std::tgamma(static_cast<double>(d));
}

// Printed by the process that fails: the fits run on every process.
[[noreturn]] void fit_stop_core_fit(const char* text) {
  std::printf("\n NDDO fit: %s\n", text);
  std::fflush(stdout);
  run_abort();
}

} // namespace

void nddo_core_fit_solve(nddo_core_fit_out& out, const nddo_core_fit_data& data, double a, int N) {
  const int n = data.n, nf = data.nf, al = data.laguerre;
  // Written as !(a > 0) so that a NaN exponent stops here too.
  if (n < 1 || N < 1 || nf < 1 || !(a > 0)) fit_stop_core_fit("empty fit or exponent not positive");
  if (data.y.size() < static_cast<std::size_t>(n) * nf || data.r.size() < static_cast<std::size_t>(n) ||
      data.w.size() < static_cast<std::size_t>(n) || out.err.size() < static_cast<std::size_t>(nf) ||
      out.coef.size() < static_cast<std::size_t>(N) * nf)
    fit_stop_core_fit("fit arrays smaller than their stated sizes");
  // The factorial (d-1)! and the series index d-1 need d of at least 1; without a long-range term
  // d is not used.
  if (data.cm != 0.0 && data.d < 1) fit_stop_core_fit("long-range power below 1");
  const std::size_t sn = static_cast<std::size_t>(n), sN = static_cast<std::size_t>(N);
  // Rows of the basis and of its derivative by a at every point.
  std::vector<double> A(sn * sN), dA(sn * sN), lr(sn, 0.0), dlr(sn, 0.0);
  std::vector<double> L(sN + 1), L1(sN + 1);
  for (int i = 0; i < n; ++i) {
    const double u = data.r[i] - data.r0, x = 2 * a * u;
    spf_laguerre(L.data(), al, N - 1, x);
    spf_laguerre(L1.data(), al + 1, N - 1, x);
    for (int k = 0; k < N; ++k) {
      // d/dx [e^(-x/2) L_k^(al)(x)] = -e^(-x/2) L_(k-1)^(al+1)(x) - e^(-x/2) L_k^(al)(x)/2.
      const double dx = -(k > 0 ? L1[k - 1] : 0.0) - 0.5 * L[k];
      A[i * sN + k] = L[k];
      // Chain rule with dx/da = 2u. No exponential is multiplied in, so the formula above relies
      // on L and L1 already carrying the factor e^(-x/2).
      dA[i * sN + k] = 2 * u * dx;
    }
    if (data.cm != 0.0) long_range(&lr[i], &dlr[i], data.cm, data.d, a, data.r[i]);
  }
  // Lower triangle packed by rows: k=2, l=1 is entry 4.
  std::vector<double> G(sN * (sN + 1) / 2), rhs(sN * nf, 0.0);
  for (int i = 0; i < n; ++i) {
    const double* row = A.data() + i * sN;
    const double wi = data.w[i];
    for (int k = 0; k < N; ++k)
      for (int l = 0; l <= k; ++l) G[k * (k + 1) / 2 + l] += wi * row[k] * row[l];
    for (int f = 0; f < nf; ++f) {
      // The long-range coefficient is fixed, so its term is taken off the data rather than fitted.
      const double yv = data.y[f * sn + i] - lr[i];
      for (int k = 0; k < N; ++k) rhs[f * sN + k] += wi * row[k] * yv;
    }
  }
  // The solve replaces the right-hand sides in rhs by the coefficients, N per function.
  out.dropped = std::max(out.dropped, nddo_fit_normal_solve(G, rhs, N, nf));
  // Residuals, errors and dE/da at fixed coefficients (the coefficients are
  // optimal, so their own change does not enter).
  std::vector<double> T(sN * (sN + 1) / 2);
  spf_laguerre_coeffs(T.data(), al, N - 1, data.r0, 2 * a);
  // e^(-a (r - r0)) = e^(a r0) e^(-a r): this constant moves into the power coefficients.
  const double scale = std::exp(a * data.r0);
  for (int f = 0; f < nf; ++f) {
    const double* c = rhs.data() + f * sN;
    double E = 0, dE = 0;
    for (int i = 0; i < n; ++i) {
      // Starts from the long-range derivative because that term changes with the exponent as well.
      double fit = 0, dfit = dlr[i];
      for (int k = 0; k < N; ++k) {
        fit += c[k] * A[i * sN + k];
        dfit += c[k] * dA[i * sN + k];
      }
      const double res = data.y[f * sn + i] - lr[i] - fit;
      E += data.w[i] * res * res;
      dE -= 2 * data.w[i] * res * dfit;
    }
    out.err[f] = E;
    if (!out.derr.empty()) out.derr[f] = dE;
    for (int j = 0; j < N; ++j) {
      double b = 0;
      // Collects the r^j parts of the polynomials of degree j and up; with N=3 and j=1 these are
      // T[2] and T[4].
      for (int k = j; k < N; ++k) b += c[k] * T[k * (k + 1) / 2 + j];
      b *= scale;
      if (!std::isfinite(b))
        fit_stop_core_fit("power coefficients overflow (exp(a r0) too large for this shift)");
      out.coef[f * sN + j] = b;
    }
  }
}

void nddo_core_fit_newton(nddo_core_fit_out& out, const nddo_core_fit_data& data, double& a, int N) {
  const int nf = data.nf;
  std::vector<double> e(nf), g(nf);
  std::vector<double> coef(static_cast<std::size_t>(N) * nf);
  // Separate buffers, so that the solves at a+h and a-h leave the caller's errors and coefficients
  // alone.
  nddo_core_fit_out probe{e, g, coef};
  auto gsum = [&](double x) {
    nddo_core_fit_solve(probe, data, x, N);
    out.dropped = std::max(out.dropped, probe.dropped);
    double s = 0;
    for (double v : g) s += v;
    return s;
  };
  std::vector<double> dself(nf);
  // The search needs the gradient even when the caller passes no derr, so it goes to a local array
  // and is copied out on request.
  nddo_core_fit_out self{out.err, dself, out.coef};
  double prev = -1.0;
  for (int pass = 0; pass < 16; ++pass) {
    nddo_core_fit_solve(self, data, a, N);
    out.dropped = std::max(out.dropped, self.dropped);
    if (!out.derr.empty()) std::copy(dself.begin(), dself.end(), out.derr.begin());
    // Tested after the solve and before the next step, so the outputs belong to the exponent
    // returned. Sixteen passes therefore make at most fifteen steps.
    if ((pass > 0 && std::fabs(prev) <= 1e-6) || pass == 15) break;
    const double h = 1e-4 * a;
    double gs = 0;
    for (double v : dself) gs += v;
    const double curv = (gsum(a + h) - gsum(a - h)) / (2 * h);
    // Dividing by the size of the curvature keeps the step downhill where the error curve bends
    // the wrong way. At zero curvature only the sign of the gradient counts, and the cap below
    // sets the length.
    double step = curv != 0.0 ? -gs / std::fabs(curv) : (gs > 0 ? -a : gs < 0 ? a : 0.0);
    // At most a quarter of a, so a=2 moves to between 1.5 and 2.5 and the exponent stays positive,
    // as the solve requires.
    if (std::fabs(step) > 0.25 * a) step = std::copysign(0.25 * a, step);
    a += step;
    prev = step;
  }
}

// The caller provides one place for scan < 0, else scan+1. Bounds 0.5 and 4 with scan=2 give 0.5,
// 1.414 and 4; scan=0 gives the lower bound alone.
void nddo_core_fit_scan_starts(std::span<double> starts, const nddo_core_fit_range& range) {
  if (range.scan < 0) {
    starts[0] = range.start;
    return;
  }
  starts[0] = range.lower;
  for (int i = 1; i <= range.scan; ++i)
    starts[i] = range.lower * std::pow(range.upper / range.lower,
                                       static_cast<double>(i) / range.scan);
}

double nddo_core_fit_scan(nddo_core_fit_out& out, const nddo_core_fit_data& data,
                          const nddo_core_fit_range& range, int N) {
  if (range.scan >= 0 && !(range.lower > 0 && range.upper > 0))
    fit_stop_core_fit("exponent bounds not positive");
  const int count = range.scan < 0 ? 1 : range.scan + 1;
  std::vector<double> starts(static_cast<std::size_t>(count));
  nddo_core_fit_scan_starts(starts, range);
  auto sum = [&] {
    double s = 0;
    for (double v : out.err) s += v;
    return s;
  };
  double best = starts[0];
  nddo_core_fit_newton(out, data, best, N);
  double bestE = sum();
  for (int i = 1; i < count; ++i) {
    double a = starts[i];
    nddo_core_fit_newton(out, data, a, N);
    const double E = sum();
    // On a tie the earlier start wins.
    if (E < bestE) {
      bestE = E;
      best = a;
    }
  }
  // The outputs now hold the fit of the last start, so the best one is refined again to restore
  // its errors and coefficients. A single start needs no repeat.
  if (count > 1) nddo_core_fit_newton(out, data, best, N);
  // The root is taken last because the comparisons above add up squared errors.
  for (double& v : out.err) v = std::sqrt(std::fabs(v));
  return best;
}

int nddo_fit_grow_terms(nddo_core_fit_out& out, double& a, const nddo_core_fit_data& data,
                        const nddo_core_fit_range& range, double target, int first, int last) {
  if (first > last) return first;
  if (first < 1) fit_stop_core_fit("number of fitted terms below 1");
  const int nf = data.nf;
  if (out.coef.size() < static_cast<std::size_t>(last) * nf ||
      out.err.size() < static_cast<std::size_t>(nf))
    fit_stop_core_fit("coefficient or error area smaller than the largest fit");
  int N = first;
  for (;; ++N) {
    // The coefficients are packed for the current N: with nf=2 the second function starts at entry
    // 3 for N=3 and at entry 4 for N=4. Read them with the N returned.
    nddo_core_fit_out step{out.err, out.derr,
                           out.coef.first(static_cast<std::size_t>(N) * nf), out.dropped};
    a = nddo_core_fit_scan(step, data, range, N);
    out.dropped = step.dropped;
    double e = 0;
    for (double v : out.err.first(static_cast<std::size_t>(nf))) e = std::max(e, std::fabs(v));
    if (run_state.master) {
      std::printf(" N=%2d e=%12.10lf a=%10.8lf c=", N, e, a);
      for (int k = 0; k < N * nf; ++k) std::printf(" %.12e", out.coef[k]);
      std::printf("\n");
      std::fflush(stdout);
    }
    // The worst function decides, not the sum. The fit with the last N is kept even if it misses
    // the target.
    if (e <= target || N == last) break;
  }
  if (out.dropped > 0 && run_state.master) {
    std::printf(" fit normal equations: %d direction(s) below the eigenvalue cut-off dropped\n",
                out.dropped);
    std::fflush(stdout);
  }
  return N;
}

} // namespace talvero
