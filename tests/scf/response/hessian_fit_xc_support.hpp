// Inputs of the fitted Coulomb and XC second-derivative stage tests: the
// fit coefficients, fitted potentials and fitted Coulomb plus XC gradient
// of fixed density matrices at the current geometry (the exact or the
// shifted and refined fit solve), and the records of the stage at the
// reference geometry.
#pragma once

#include "../../dft/xc_gradient_support.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "molecule/grid_record.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/response/hessian_fit_xc.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/scf_data.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero::hess_fit_test {

using xc_grad_test::System;
using xc_grad_test::Vec;

inline std::int64_t tri(std::int64_t i) { return i * (i + 1) / 2; }

// Fit coefficients, fitted potentials and the fitted Coulomb plus XC
// gradient at the current geometry, the density matrices fixed: one vector
// (3N gradient, then c_a, c_b, f_a, f_b). shift > 0: the shifted and
// refined fit solve, with the gradient's extra metric terms.
// K = (V + s)^-1 (V + 2s) (V + s)^-1 applied to b (s = 0: V^-1).
inline Vec fit_solve(const Vec& V, const Vec& b, double s) {
  if (s == 0.0) return xc_grad_test::solve_packed(V, b);
  Vec A = V;
  const std::size_t n = b.size();
  for (std::size_t k = 0; k < n; ++k) A[tri(k) + k] += s;
  const Vec u = xc_grad_test::solve_packed(A, b);
  const Vec w = xc_grad_test::solve_packed(A, u);
  Vec c(n);
  for (std::size_t k = 0; k < n; ++k) c[k] = u[k] + s * w[k];
  return c;
}

inline Vec fitted_state(System& S, const functional_rec& f, int closed, double shift = 0.0) {
  const std::size_t nfit = S.nfit, np = S.Da.size();
  const int n3 = 3 * S.natom;
  Vec D(2 * np), d(2 * nfit), V(tri(nfit));
  std::copy(S.Da.begin(), S.Da.end(), D.begin());
  std::copy(closed ? S.Da.begin() : S.Db.begin(), closed ? S.Da.end() : S.Db.end(),
            D.begin() + np);
  int2e_coulomb_fit_rhs(D.data(), d.data(), S.basis, S.fit, 2, 0.0, 1e-14);
  int2e_aux_coulomb_metric(V.data(), S.fit, 0, 0.0);
  const Vec ca = fit_solve(V, Vec(d.begin(), d.begin() + nfit), shift);
  const Vec cb = closed ? ca : fit_solve(V, Vec(d.begin() + nfit, d.end()), shift);
  Vec W(S.grid->npoints[0]), v(2 * nfit);
  grid_xc_weights(S.mol, S.fit, S.grid, W.data(), nullptr, S.ref.data(), 1);
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_potential(S.mol, S.fit, S.grid, W.data(), ca.data(), cb.data(), v.data(),
                           v.data() + nfit, &ex, &ec, f, 1, closed, 1);
  if (closed) std::copy(v.begin(), v.begin() + nfit, v.begin() + nfit);
  const Vec ua = fit_solve(V, Vec(v.begin(), v.begin() + nfit), shift);
  const Vec ub = fit_solve(V, Vec(v.begin() + nfit, v.end()), shift);
  Vec c(2 * nfit), fs(2 * nfit), y(2 * nfit);
  for (std::size_t k = 0; k < nfit; ++k) {
    c[k] = ca[k];
    c[nfit + k] = cb[k];
    const double t = ca[k] + cb[k];
    fs[k] = t + ua[k];
    fs[nfit + k] = t + ub[k];
    y[k] = 0.5 * t - fs[k];
    y[nfit + k] = 0.5 * t - fs[nfit + k];
  }
  Vec out(n3, 0.0);
  int2e_coulomb_fit_grad(out.data(), D.data(), fs.data(), S.basis, S.fit, 2, 0.0, 1e-14);
  int2e_coulomb_fit_grad_pair(out.data(), c.data(), y.data(), S.fit, 2, 0.0);
  if (shift != 0.0) {
    // The refined solve's metric terms: 1/2 e V' e + sum_s h_s V' e_s,
    // e_s = s (V + 2s)^-1 c_s, h_s = s (V + 2s)^-1 (f_s - c).
    Vec B = V;
    for (std::size_t k = 0; k < nfit; ++k) B[tri(k) + k] += 2.0 * shift;
    Vec x(2 * nfit), z(2 * nfit);
    for (int t = 0; t < 2; ++t) {
      Vec cs(c.begin() + t * nfit, c.begin() + (t + 1) * nfit), hs(nfit);
      for (std::size_t k = 0; k < nfit; ++k) hs[k] = fs[t * nfit + k] - (c[k] + c[nfit + k]);
      const Vec es = xc_grad_test::solve_packed(B, cs), h = xc_grad_test::solve_packed(B, hs);
      for (std::size_t k = 0; k < nfit; ++k) {
        x[t * nfit + k] = shift * es[k];
        z[t * nfit + k] = shift * h[k];
      }
    }
    for (std::size_t k = 0; k < nfit; ++k) {
      const double half = 0.5 * (x[k] + x[nfit + k]);
      z[k] += half;
      z[nfit + k] += half;
    }
    int2e_coulomb_fit_grad_pair(out.data(), x.data(), z.data(), S.fit, 2, 0.0);
  }
  grid_xc_gradient(S.mol, S.fit, S.grid, ca.data(), cb.data(), S.ref.data(), out.data(), f, 1,
                   closed);
  out.insert(out.end(), c.begin(), c.end());
  out.insert(out.end(), fs.begin(), fs.end());
  return out;
}

// The stage's records at the current geometry (Hessian record of order
// 3N + 3 holding H0) and its settings. Every process that calls it
// computes; the records are written on this process's store.
inline scf_data_rec store_stage_records(System& S, const functional_rec& f, int closed,
                                        int invert, double shift, const Vec& H0) {
  const std::size_t nfit = S.nfit;
  const int n3 = 3 * S.natom;
  const Vec state = fitted_state(S, f, closed, shift);
  Vec A(scf_fit_metric_size(S.nfit, invert));
  int2e_aux_coulomb_metric(A.data(), S.fit, 0, 0.0);
  scf_fit_metric_factor(A.data(), S.nfit, invert);
  mol_store_grid(rec::Grid, S.grid);
  test::write_doubles(rec::Da, S.Da);
  test::write_doubles(rec::Db, S.Db);
  test::write_doubles(rec::invA, A);
  test::write_doubles(rec::atomic_d, S.ref);
  test::write_doubles(rec::da, Vec(state.begin() + n3, state.begin() + n3 + nfit));
  test::write_doubles(rec::db, Vec(state.begin() + n3 + nfit, state.begin() + n3 + 2 * nfit));
  test::write_doubles(rec::fa, Vec(state.begin() + n3 + 2 * nfit, state.begin() + n3 + 3 * nfit));
  test::write_doubles(rec::fb, Vec(state.begin() + n3 + 3 * nfit, state.end()));
  test::write_doubles(rec::Hessian, H0);
  scf_data_rec scf{};
  scf.restrict_ = closed;
  scf.na = S.na;
  scf.nb = S.nb;
  scf.cutij[0] = scf.cutij[1] = 1e-14;
  scf.invert = invert;
  scf.vcut[0] = scf.vcut[1] = shift;
  return scf;
}

inline const scf_hess_coulomb_xc_records kStageRecords{
    rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::Hessian, rec::Da,       rec::Db,
    rec::invA,     rec::da,    rec::db,     rec::fa,   rec::fb,      rec::atomic_d, rec::faa,
    rec::fbb,      rec::fab,   rec::da1,    rec::db1,  rec::fa1,     rec::fb1};

} // namespace talvero::hess_fit_test
