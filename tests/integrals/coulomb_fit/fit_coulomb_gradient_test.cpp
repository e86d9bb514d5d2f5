// Gradients of the fitted Coulomb terms against central differences of the
// terms themselves (projection and metric recomputed at displaced
// geometries), every atom and direction on its own, the fit atom's
// derivative included; and the energy gradient of the fitted Coulomb energy
// of water in cc-pVDZ / cc-pVDZ-JKFIT.
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"

#include "../stage_test_support.hpp"
#include "fit_gradient_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace talvero::test {
namespace fit_coulomb_gradient_test {
namespace {

// Heavy atom and two light ones close together, and a distant pair (the
// far-field tail in use at thr = 1e-12).
struct Geometry {
  std::vector<double> coords;
  std::vector<int> element;
};

std::vector<Geometry> geometries() {
  return {{{0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}},
          {{0.0, 0.0, 0.0, 0.4, -0.3, 9.5}, {0, 1}}};
}

TEST(FitCoulombGradient, ThreeCentreTermMatchesFiniteDifferencesAtEveryAtom) {
  init_runtime(64, 16);
  for (const Geometry& geo : geometries())
    for (double w : {0.0, 0.3})
      for (double thr : {0.0, 1e-12}) {
        FitSystem sys(geo.coords, geo.element, orbital_elements(), fit_elements());
        const int nfit = sys.nfit();
        const auto D = random_packed(sys.packed(), 2, 5u);
        const auto c = random_vector(2 * static_cast<std::size_t>(nfit), 6u);
        std::vector<double> g(sys.coords.size(), 0.0);
        int2e_coulomb_fit_grad(g.data(), D.data(), c.data(), sys.orbital, sys.fit, 2, w, thr);
        const auto energy = [&] {
          std::vector<double> d(2 * static_cast<std::size_t>(nfit));
          int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 2, w, thr);
          double e = 0.0;
          for (std::size_t P = 0; P < d.size(); ++P) e += c[P] * d[P];
          return e;
        };
        const auto fd = fd_gradient(sys.coords, energy, 1e-3);
        for (std::size_t q = 0; q < g.size(); ++q)
          EXPECT_NEAR(g[q], fd[q], 2e-9 * (1.0 + std::fabs(fd[q])))
              << "atoms " << geo.element.size() << " w " << w << " thr " << thr << " coordinate "
              << q;
      }
}

TEST(FitCoulombGradient, MetricTermsMatchFiniteDifferences) {
  init_runtime(64, 16);
  const Geometry geo = geometries()[0];
  FitSystem sys(geo.coords, geo.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit();
  const std::size_t nn = static_cast<std::size_t>(nfit);
  const auto a = random_vector(2 * nn, 7u), b = random_vector(2 * nn, 8u);
  const auto M = random_packed(nn * (nn + 1) / 2, 1, 9u);

  for (double w : {0.0, 0.3}) {
    std::vector<double> g(sys.coords.size(), 0.0);
    int2e_coulomb_fit_grad_pair(g.data(), a.data(), b.data(), sys.fit, 2, w);
    const auto energy = [&] {
      const auto V = dense_metric(sys.fit, -1, w);
      double e = 0.0;
      for (int s = 0; s < 2; ++s)
        for (std::size_t P = 0; P < nn; ++P)
          for (std::size_t Q = 0; Q < nn; ++Q) e += a[s * nn + P] * V[P * nn + Q] * b[s * nn + Q];
      return e;
    };
    const auto fd = fd_gradient(sys.coords, energy, 1e-3);
    for (std::size_t q = 0; q < g.size(); ++q)
      EXPECT_NEAR(g[q], fd[q], 2e-9 * (1.0 + std::fabs(fd[q]))) << "pair, w " << w << " " << q;
  }

  // The symmetric-matrix form, plain, attenuated and Gaussian-weighted.
  struct Op {
    int kind;
    double parameter;
  };
  for (const Op op : {Op{0, 0.0}, Op{-1, 0.3}, Op{2, 0.5}, Op{3, 0.5}, Op{4, 0.5}}) {
    std::vector<double> g(sys.coords.size(), 0.0);
    int2e_coulomb_fit_grad_fitmat(g.data(), M.data(), sys.fit, op.kind, op.parameter);
    const auto energy = [&] {
      const auto V = dense_metric(sys.fit, op.kind, op.parameter);
      double e = 0.0;
      for (std::size_t P = 0; P < nn; ++P)
        for (std::size_t Q = 0; Q < nn; ++Q)
          e += packed_at(M.data(), static_cast<int>(P), static_cast<int>(Q)) * V[P * nn + Q];
      return e;
    };
    const auto fd = fd_gradient(sys.coords, energy, 1e-3);
    for (std::size_t q = 0; q < g.size(); ++q)
      EXPECT_NEAR(g[q], fd[q], 2e-9 * (1.0 + std::fabs(fd[q])))
          << "matrix, kind " << op.kind << " " << q;
  }
}

// One atom: every term is translation invariant by itself, so nothing is
// added; the gradient passed in is added to, not overwritten.
TEST(FitCoulombGradient, SingleAtomAddsNothingAndExistingValuesStay) {
  init_runtime(64, 16);
  FitSystem sys({0.2, -0.1, 0.3}, {0}, orbital_elements(), fit_elements());
  const int nfit = sys.nfit();
  const auto D = random_packed(sys.packed(), 1, 3u);
  const auto c = random_vector(nfit, 4u);
  const auto M = random_packed(static_cast<std::size_t>(nfit) * (nfit + 1) / 2, 1, 5u);
  double g[3] = {1.0, -2.0, 3.0};
  int2e_coulomb_fit_grad(g, D.data(), c.data(), sys.orbital, sys.fit, 1, 0.0, 1e-12);
  int2e_coulomb_fit_grad_pair(g, c.data(), c.data(), sys.fit, 1, 0.0);
  int2e_coulomb_fit_grad_fitmat(g, M.data(), sys.fit, 0, 0.0);
  EXPECT_NEAR(g[0], 1.0, 1e-12);
  EXPECT_NEAR(g[1], -2.0, 1e-12);
  EXPECT_NEAR(g[2], 3.0, 1e-12);
}

// The fitted Coulomb energy E_J = 1/2 d . c of a fixed density matrix
// (water, cc-pVDZ with cc-pVDZ-JKFIT) against central differences, every
// atom and direction:
// - exact fit, c = V^-1 d (LDL^T solve): dE_J/dX = c . d' - 1/2 c^T V' c;
// - the program's fit (invert 2: the solve with the metric shifted by s =
//   2^-16 and one correction step against the unshifted metric), c = G d
//   with G = 2 A^-1 - A^-1 V A^-1, A = V + s: E_J = 1/2 d^T G d has the
//   gradient c . d' - 1/2 c^T V' c + s^2/2 e^T V' e, e = A^-2 d.
TEST(FitCoulombGradient, WaterFittedCoulombEnergyGradient) {
  init_runtime(256, 64);
  // Water with the set names "cc-pVDZ&cc-pVDZ-JKFIT" (orbital & fit sets).
  const int natom = static_cast<int>(kStageWater.size());
  auto* in = static_cast<atom_input_rec*>(mem(nullptr, natom * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(in), 0, natom * sizeof(atom_input_rec));
  for (int i = 0; i < natom; ++i) {
    in[i].z = kStageWater[i].z;
    in[i].coords[0] = kStageWater[i].x;
    in[i].coords[1] = kStageWater[i].y;
    in[i].coords[2] = kStageWater[i].z_coord;
    in[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) in[i].bond_list[k] = -1;
    std::snprintf(in[i].basis_name, MOL_NAME_WIDTH, "cc-pVDZ&cc-pVDZ-JKFIT");
  }
  molecule_rec* built = mol_build_from_atoms(in, natom, natom);
  for (int i = 0; i < natom; ++i) built->charge[i] = kStageWater[i].z;
  mol_store(rec::Molecule, built);
  mem(built, 0, -1);
  const std::string file = source_dir() + "/data/basis/cc-pVDZ";
  capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", rec::Basis, rec::Molecule, rec::Nbasis, nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
    inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr, 0,
                   1, 1, -1);
  });
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* orbital = bas_load(0, rec::Basis, mol);
  basis_rec* fit = bas_load(0, rec::Basis2, mol);
  const int nbf = orbital->nf, nfit = fit->nf;
  ASSERT_EQ(nbf, 24);
  ASSERT_EQ(nfit, 116); // cc-pVDZ-JKFIT, not the larger default fit set
  const std::size_t U = static_cast<std::size_t>(nbf) * (nbf + 1) / 2;
  // The density of five doubly occupied random orbitals.
  const auto C = random_vector(static_cast<std::size_t>(nbf) * 5, 21u);
  std::vector<double> D(U, 0.0);
  for (int m = 0; m < nbf; ++m)
    for (int n = 0; n <= m; ++n)
      for (int k = 0; k < 5; ++k)
        D[static_cast<std::size_t>(m) * (m + 1) / 2 + n] += 0.4 * C[m + nbf * k] * C[n + nbf * k];

  const double shift = 0x1p-16;
  const std::size_t VP = static_cast<std::size_t>(nfit) * (nfit + 1) / 2;
  // Fit coefficients of mode 0 (exact) or 2 (the program's), and for mode
  // 2 also e = A^-2 d (two solves of mode 1, the plain shifted inverse).
  const auto solve = [&](const std::vector<double>& V, const std::vector<double>& d, int mode,
                         std::vector<double>* e) {
    std::vector<double> A(scf_fit_metric_size(nfit, mode));
    std::copy(V.begin(), V.end(), A.begin());
    scf_fit_metric_factor(A.data(), nfit, mode);
    std::vector<double> c(nfit);
    scf_fit_metric_solve(shift, A.data(), c.data(), d.data(), nfit, 1, mode);
    if (e) {
      e->assign(nfit, 0.0);
      scf_fit_metric_solve(shift, A.data(), e->data(), d.data(), nfit, 1, 1);
      scf_fit_metric_solve(shift, A.data(), e->data(), e->data(), nfit, 1, 1);
    }
    return c;
  };
  for (int mode : {0, 2}) {
    std::vector<double> d(nfit), V(VP), e;
    int2e_coulomb_fit_rhs(D.data(), d.data(), orbital, fit, 1, 0.0, 1e-14);
    int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
    const auto c = solve(V, d, mode, mode == 2 ? &e : nullptr);
    std::vector<double> g(9, 0.0), half(c), extra(9, 0.0);
    for (double& x : half) x *= -0.5;
    int2e_coulomb_fit_grad(g.data(), D.data(), c.data(), orbital, fit, 1, 0.0, 1e-14);
    int2e_coulomb_fit_grad_pair(g.data(), c.data(), half.data(), fit, 1, 0.0);
    if (mode == 2) {
      std::vector<double> scaled(e);
      for (double& x : scaled) x *= 0.5 * shift * shift;
      int2e_coulomb_fit_grad_pair(extra.data(), e.data(), scaled.data(), fit, 1, 0.0);
    }

    std::vector<double> xyz(mol->coords, mol->coords + 9);
    const auto energy = [&] {
      std::copy(xyz.begin(), xyz.end(), mol->coords);
      std::vector<double> dd(nfit), VV(VP);
      int2e_coulomb_fit_rhs(D.data(), dd.data(), orbital, fit, 1, 0.0, 1e-14);
      int2e_aux_coulomb_metric(VV.data(), fit, 0, 0.0);
      const auto cc = solve(VV, dd, mode, nullptr);
      double sum = 0.0;
      for (int P = 0; P < nfit; ++P) sum += cc[P] * dd[P];
      return 0.5 * sum;
    };
    const auto fd = fd_gradient(xyz, energy, 1e-3);
    std::copy(xyz.begin(), xyz.end(), mol->coords);
    double worst = 0.0, largest_extra = 0.0;
    for (int q = 0; q < 9; ++q) {
      worst = std::max(worst, std::fabs(g[q] + extra[q] - fd[q]));
      largest_extra = std::max(largest_extra, std::fabs(extra[q]));
      EXPECT_NEAR(g[q] + extra[q], fd[q], 1e-8) << "mode " << mode << " coordinate " << q;
    }
    std::printf("[ fit mode %d ] largest |analytic - finite difference| %.1e, shift term %.1e "
                "hartree/bohr\n",
                mode, worst, largest_extra);
  }
  mem(mol, 0, -1);
}

} // namespace
}  // namespace fit_coulomb_gradient_test
} // namespace talvero::test
