// The fitted Coulomb and exchange-correlation second-derivative stage of
// the DFT Hessian against central differences of the fitted Coulomb plus XC
// gradient with the density matrices held fixed: at every displaced
// geometry the fit coefficients are re-solved from the displaced
// projections and metric, the XC potential is recomputed on the grid that
// moves with the atoms, and the gradient is formed from them as the DFT
// gradient forms it, for the exact fit solve and for the shifted and
// refined one (the default). The first-order fit coefficients and
// potentials written for the response are checked against differences of
// the same coefficients and potentials.
#include "scf/hessian_fit_xc.hpp"

#include "../dft/xc_gradient_support.hpp"
#include "dft/xc_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "molecule/grid_record.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/fit_solver.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace {

using xc_grad_test::kHydroxyl;
using xc_grad_test::kWater;
using xc_grad_test::System;
using xc_grad_test::Vec;

std::int64_t tri(std::int64_t i) { return i * (i + 1) / 2; }

double max_abs(const Vec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Fit coefficients, fitted potentials and the fitted Coulomb plus XC
// gradient at the current geometry, the density matrices fixed: one vector
// (3N gradient, then c_a, c_b, f_a, f_b). shift > 0: the shifted and
// refined fit solve, with the gradient's extra metric terms.
// K = (V + s)^-1 (V + 2s) (V + s)^-1 applied to b (s = 0: V^-1).
Vec fit_solve(const Vec& V, const Vec& b, double s) {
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

Vec fitted_state(System& S, const functional_rec& f, int closed, double shift = 0.0) {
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

// V (a - b) for the nfit-vectors at a + ia and b + ib, V packed.
Vec metric_times(const Vec& V, const Vec& a, const Vec& b, std::size_t ia, std::size_t ib) {
  const std::size_t nfit = static_cast<std::size_t>(std::sqrt(2.0 * V.size()));
  Vec out(nfit, 0.0);
  for (std::size_t k = 0; k < nfit; ++k)
    for (std::size_t l = 0; l < nfit; ++l)
      out[k] += V[tri(std::max(k, l)) + std::min(k, l)] * (a[ia + l] - b[ib + l]);
  return out;
}

struct Case {
  const char* functional;
  bool open;
  int type;
  int invert;    // fit solve: 0 exact (LDL^T), 2 shifted and refined
  double shift;  // metric shift of the refined solve
};

class HessFitXc : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

TEST_P(HessFitXc, MatchesDifferencesOfTheFittedGradient) {
  const Case& c = GetParam();
  const std::string name = std::string(c.functional) + (c.open ? " OH" : " H2O") +
                           (c.shift > 0.0 ? " refined" : " exact");
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, n3 = 3 * S.natom;
  const std::size_t nfit = S.nfit;

  // Records of a converged-looking SCF at the reference geometry.
  const double shift = c.shift;
  const Vec state = fitted_state(S, f, closed, shift);
  Vec A(scf_fit_metric_size(S.nfit, c.invert)), V(tri(nfit));
  int2e_aux_coulomb_metric(A.data(), S.fit, 0, 0.0);
  std::copy(A.begin(), A.begin() + V.size(), V.begin());
  scf_fit_metric_factor(A.data(), S.nfit, c.invert);
  mol_store_grid("Grid", S.grid);
  test::write_doubles("Da", S.Da);
  test::write_doubles("Db", S.Db);
  test::write_doubles("invA", A);
  test::write_doubles("atomic_d", S.ref);
  test::write_doubles("da", Vec(state.begin() + n3, state.begin() + n3 + nfit));
  test::write_doubles("db", Vec(state.begin() + n3 + nfit, state.begin() + n3 + 2 * nfit));
  test::write_doubles("fa", Vec(state.begin() + n3 + 2 * nfit, state.begin() + n3 + 3 * nfit));
  test::write_doubles("fb", Vec(state.begin() + n3 + 3 * nfit, state.end()));
  // The stage adds to the nuclear block built so far.
  Vec H0(tri(n3 + 3), 0.0);
  for (std::int64_t k = 0; k < tri(n3); ++k) H0[k] = 0.25 + 1e-3 * k;
  test::write_doubles("Hessian", H0);
  scf_data_rec scf{};
  scf.restrict_ = closed;
  scf.na = 5;
  scf.nb = c.open ? 4 : 5;
  scf.cutij[0] = scf.cutij[1] = 1e-14;
  scf.invert = c.invert;
  scf.vcut[0] = scf.vcut[1] = shift;
  const scf_hess_coulomb_xc_records r{"Molecule", "Basis", "Basis2", "Grid", "Hessian", "Da",
                                      "Db", "invA", "da", "db", "fa", "fb", "atomic_d", "faa",
                                      "fbb", "fab", "da1", "db1", "fa1", "fb1"};
  test::capture_stdout([&] { scf_hess_coulomb_xc(r, scf, f, 0); });
  Vec H = test::read_doubles("Hessian", tri(n3 + 3));
  for (std::size_t k = 0; k < H.size(); ++k) H[k] -= H0[k];
  const Vec da1 = test::read_doubles("da1", nfit * (n3 + 3));
  const Vec db1 = test::read_doubles("db1", nfit * (n3 + 3));
  const Vec fa1 = test::read_doubles("fa1", nfit * (n3 + 3));
  const Vec fb1 = test::read_doubles("fb1", nfit * (n3 + 3));
  for (std::int64_t k = tri(n3); k < tri(n3 + 3); ++k) EXPECT_EQ(H[k], 0.0) << "field rows";

  for (int x = 0; x < n3; ++x) {
    const Vec d =
        xc_grad_test::coordinate_derivative(S, x,
                                            [&] { return fitted_state(S, f, closed, shift); });
    const double hs = std::max(1.0, max_abs(Vec(d.begin(), d.begin() + n3)));
    for (int y = 0; y < n3; ++y)
      EXPECT_NEAR(H[tri(std::max(x, y)) + std::min(x, y)], d[y], 5e-7 * hs)
          << name << " Hessian " << x << "," << y;
    // First-order vectors in the metric (the response uses them through
    // Coulomb integrals; differences of metric solves carry the rounding of
    // the metric's smallest eigenvalues). The potentials f = c + V^-1 v
    // reach 1e3 along those eigenvectors, which bounds the agreement of
    // their differences to about 1e-6.
    const Vec* first[4] = {&da1, &db1, &fa1, &fb1};
    for (int v = 0; v < 4; ++v) {
      const Vec e = metric_times(V, *first[v], d, x * nfit, n3 + v * nfit);
      const Vec s = metric_times(V, Vec(nfit, 0.0), d, 0, n3 + v * nfit);
      const double scale = std::max(1.0, max_abs(s));
      const double tol = v < 2 ? 1e-8 : 1e-5;
      for (std::size_t k = 0; k < nfit; ++k)
        EXPECT_NEAR(e[k], 0.0, tol * scale)
            << name << " first-order vector " << v << " coordinate " << x << " function " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Functionals, HessFitXc,
                         ::testing::Values(Case{"PBE", false, GRID_PARTITION_NEW, 0, 0.0},
                                           Case{"BLYP", true, GRID_PARTITION_OLD, 0, 0.0},
                                           Case{"PBE", false, GRID_PARTITION_OLD, 2, 0x1p-16},
                                           Case{"LSD", true, GRID_PARTITION_NEW, 2, 0x1p-16}));

} // namespace
} // namespace talvero
