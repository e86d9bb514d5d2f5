/*
 * Fits the tabulated three-variable function in two stages and stores the result as power
 * coefficients. The (t, s) stage grows Legendre and Laguerre term counts with one exponent shared
 * by all R values, giving one coefficient set per R. Those coefficients, read as curves over R,
 * become the data of the radial stage, weighted by the basis norms from nddo_rfit_ts_norms. The
 * order is fixed: the norms need the final a1 and counts, and the conversion to powers needs both
 * exponents.
 */
#include "models/nddo_fit/radial_fit.hpp"

#include "models/nddo_fit/radial_fit_kernels.hpp"
#include "models/nddo_fit/radial_fit_variants.hpp"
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

} // namespace

double nddo_rfit_ts_scan(nddo_rfit_ts_fit& fit, double& a, Vec& c) {
  const nddo_radial_fit_data& d = fit.d;
  return nddo_rfit_scan(fit, {d.a1, d.tol, d.scan, d.lower, d.upper}, a, c);
}

// Tries Ns = 1, 2, ... for each Nt, refitting from d.a1 every time. The counts in ts, *a1, c and
// the returned error all belong to the last pair tried.
double nddo_rfit_ts_grow(nddo_rfit_ts_fit& ts, const nddo_radial_fit_data& d, double* a1, Vec& c) {
  double e = 0;
  for (int Nt = 1; Nt <= d.max_t; ++Nt) {
    double eprev = 0;
    bool done = false;
    for (int Ns = 1; Ns <= d.max_s; ++Ns) {
      ts.Nt = Nt;
      ts.Ns = Ns;
      double a = d.a1;
      e = std::sqrt(std::fabs(nddo_rfit_ts_scan(ts, a, c)));
      *a1 = a;
      if (run_state.master) {
        std::printf("Nt=%d Ns=%d e=%10.8lf\n", Nt, Ns, e);
        std::fflush(stdout);
      }
      if (e <= d.target) {
        done = true;
        break;
      }
      // The gain from one more s term is too small, so go on to the next Nt. With target 1e-6, a
      // drop from 5.2e-6 to 5.0e-6 gains 2e-7, under the limit of 2.5e-7.
      if (Ns > 1 && eprev - e <= 0.25 * d.target) break;
      eprev = e;
    }
    if (done) break;
  }
  return e;
}

// An error x in coefficient m at R_k adds x*x*norms[k*M + m] to the weighted error sum, cross
// terms between basis functions left out.
Vec nddo_rfit_ts_norms(const nddo_rfit_ts_fit& ts, double a1) {
  const nddo_radial_fit_data& d = ts.d;
  const int M = ts.M();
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
  return norms;
}

nddo_radial_fit_result nddo_radial_fit(nddo_triple_term_rec* out, const nddo_radial_fit_data& d) {
  if (d.nt < 1 || d.ns < 1 || d.nR < 1) fit_stop_radial_fit("empty three-variable fit grid");
  // The upper limit matches the fixed-size basis buffers of the kernels.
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
  nddo_rfit_ts_fit ts{d};
  Vec cts;
  double a1 = d.a1;
  res.e_ts = nddo_rfit_ts_grow(ts, d, &a1, cts);
  const int Nt = ts.Nt, Ns = ts.Ns, M = Nt * Ns;
  const Vec norms = nddo_rfit_ts_norms(ts, a1);

  // Radial stage. Every Nr starts from a1: the optimum for Nr terms is a
  // stationary point of the fit with Nr + 1 terms, so continuing from it
  // would stall.
  nddo_rfit_radial_data rd;
  // Cut to nR entries, because the radial solver takes its point count from the size of R.
  rd.R = std::span<const double>(d.R.data(), static_cast<std::size_t>(d.nR));
  rd.curves = cts;
  rd.weights = norms;
  rd.M = M;
  rd.tol = d.tol;
  rd.target = d.target;
  const nddo_rfit_radial_result r = nddo_rfit_r_grow(rd, a1, 1, d.max_r);
  res.e_r = r.e;
  const int Nr = r.Nr;
  const double a2 = r.a;

  out->n[0] = Nt;
  out->n[1] = Ns;
  out->n[2] = Nr;
  out->a[0] = a1;
  out->a[1] = a2;
  // The conversion writes just the first Nt*Ns*Nr entries, so the rest of the record is cleared
  // here.
  std::fill(std::begin(out->c), std::end(out->c), 0.0);
  nddo_rfit_to_powers(out->c, r.c, Nt, Ns, Nr, a1, a2);
  for (int k = 0; k < Nt * Ns * Nr; ++k)
    if (!std::isfinite(out->c[k])) fit_stop_radial_fit("three-variable fit coefficients not finite");
  res.dropped = std::max(ts.dropped, r.dropped);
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
