// Orbital-pair interaction matrices without density-functional exchange
// (water, cc-pVDZ with cc-pVDZ-JKFIT): R equals the fitted Coulomb matrix
// U^T V^-1 U of pair densities formed here, projected by the serial fit
// projection and solved with a dense Cholesky factor; a window of one
// orbital gives one pair. With a local functional, R and Z follow from
// central differences of the exchange-correlation potential of the fitted
// ground density moved along the fitted pair densities (both spins, and
// the spins in opposite directions).
#include "scf/ks/pair_interaction.hpp"

#include "../dft_iterations_test_support.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "input/grid_input.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "records.hpp"
#include "scf/ks/nonorthogonal_energy.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace talvero {
namespace pair_interaction_test {
namespace {

using test::StageAtom;
using i64 = std::int64_t;

const std::vector<StageAtom> kWater = {
    {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};

// Packed R (and Z for a functional with density-functional exchange) from
// the step for the window (f, m).
std::vector<double> step(int f, int m, const functional_rec& fn, std::vector<double>* Z = nullptr) {
  scf_pair_interaction_records r;
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.fit_basis = rec::Basis2;
  r.grid = rec::Grid;
  r.weights = rec::grid_W;
  r.out_r = rec::test::pair_R;
  r.out_z = rec::test::pair_Z;
  r.orbitals = rec::Ca;
  r.pair_densities = rec::test::pair_densities;
  r.ground_fit = rec::da;
  r.fitted = rec::test::pair_fitted;
  r.fitted_negative = rec::test::pair_fitted_negative;
  r.projections = rec::test::pair_projections;
  r.kernel_a = rec::test::pair_kernel_a;
  r.kernel_b = rec::test::pair_kernel_b;
  test::capture_stdout([&] { scf_pair_interaction_matrices(r, 1e-14, fn, f, m, 0); });
  const int A = m * (m + 1) / 2;
  std::vector<double> R = test::read_doubles(rec::test::pair_R, i64(A) * (A + 1) / 2);
  if (Z) *Z = test::read_doubles(rec::test::pair_Z, i64(A) * (A + 1) / 2);
  rec_free(rec::test::pair_Z);
  rec_free(rec::test::pair_R);
  return R;
}

// U^T V^-1 U, packed, for the pair densities of the window; U and
// X = V^-1 U (nfit x A) when asked for.
std::vector<double> reference(int n, int nfit, int f, int m, std::vector<double>* Uout = nullptr,
                              std::vector<double>* Xout = nullptr) {
  const std::vector<double> C = test::read_doubles(rec::Ca.text, i64(n) * n);
  const int A = m * (m + 1) / 2;
  const i64 P = i64(n) * (n + 1) / 2;
  std::vector<double> D(A * P);
  int k = 0;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q, ++k)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          D[k * P + i * (i + 1) / 2 + j] =
              0.5 * (C[i + n * (f + p)] * C[j + n * (f + q)] + C[i + n * (f + q)] * C[j + n * (f + p)]);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  std::vector<double> U(i64(nfit) * A), V(i64(nfit) * (nfit + 1) / 2);
  int2e_coulomb_fit_rhs(D.data(), U.data(), basis, fit, A, 0.0, 1e-14);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  mem(mol, 0, -1);
  // Dense Cholesky L L^T = V, then y = L^-1 u per pair; R = y_k . y_l.
  std::vector<double> L(i64(nfit) * nfit, 0.0);
  auto v = [&](int i, int j) { return i >= j ? V[i64(i) * (i + 1) / 2 + j] : V[i64(j) * (j + 1) / 2 + i]; };
  for (int j = 0; j < nfit; ++j) {
    double s = v(j, j);
    for (int t = 0; t < j; ++t) s -= L[j + i64(nfit) * t] * L[j + i64(nfit) * t];
    L[j + i64(nfit) * j] = std::sqrt(s);
    for (int i = j + 1; i < nfit; ++i) {
      double x = v(i, j);
      for (int t = 0; t < j; ++t) x -= L[i + i64(nfit) * t] * L[j + i64(nfit) * t];
      L[i + i64(nfit) * j] = x / L[j + i64(nfit) * j];
    }
  }
  std::vector<double> Y(U);
  for (int a = 0; a < A; ++a) {
    double* y = Y.data() + i64(nfit) * a;
    for (int i = 0; i < nfit; ++i) {
      for (int t = 0; t < i; ++t) y[i] -= L[i + i64(nfit) * t] * y[t];
      y[i] /= L[i + i64(nfit) * i];
    }
  }
  if (Uout) *Uout = U;
  if (Xout) {
    // X = L^-T Y.
    *Xout = Y;
    for (int a = 0; a < A; ++a) {
      double* x = Xout->data() + i64(nfit) * a;
      for (int i = nfit - 1; i >= 0; --i) {
        for (int t = i + 1; t < nfit; ++t) x[i] -= L[t + i64(nfit) * i] * x[t];
        x[i] /= L[i + i64(nfit) * i];
      }
    }
  }
  std::vector<double> R;
  for (int a = 0; a < A; ++a)
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (int i = 0; i < nfit; ++i) s += Y[i + i64(nfit) * a] * Y[i + i64(nfit) * b];
      R.push_back(s);
    }
  return R;
}

TEST(PairInteractionMatrices, FittedCoulombOfPairDensities) {
  test::init_runtime(128, 256);
  const auto [n, nfit] = test::dft::prepare(kWater, "cc-pVDZ");
  struct Case {
    int f, m;
  } cases[] = {{2, 3}, {4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f) + " " + std::to_string(c.m));
    functional_rec hf;
    xc_functional_record_init(&hf);
    hf.x_scale = 0.0;
    const std::vector<double> R = step(c.f, c.m, hf), ref = reference(n, nfit, c.f, c.m);
    ASSERT_EQ(R.size(), ref.size());
    for (std::size_t k = 0; k < R.size(); ++k) EXPECT_NEAR(R[k], ref[k], 1e-9 * (1 + std::fabs(ref[k]))) << k;
    // A diagonal pair density carries one electron: its Coulomb self-energy
    // is positive.
    EXPECT_GT(R[0], 0.0);
  }
}

// Fit coefficients of the density of the first d columns of "Ca" (dense
// Cholesky solve of the metric).
std::vector<double> ground_fit(int n, int nfit, int d) {
  const std::vector<double> C = test::read_doubles(rec::Ca.text, i64(n) * n);
  const i64 P = i64(n) * (n + 1) / 2;
  std::vector<double> D(P, 0.0), v(nfit), V(i64(nfit) * (nfit + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < d; ++k) D[i * (i + 1) / 2 + j] += C[i + n * k] * C[j + n * k];
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  int2e_coulomb_fit_rhs(D.data(), v.data(), basis, fit, 1, 0.0, 1e-14);
  int2e_aux_coulomb_metric(V.data(), fit, 0, 0.0);
  mem(mol, 0, -1);
  mat_packed_ldlt(V.data(), nfit);
  std::vector<double> c(nfit);
  mat_packed_ldlt_solve(V.data(), c.data(), v.data(), nfit, 1);
  return c;
}

TEST(PairInteractionMatrices, KernelTermsFollowPotentialDifferences) {
  test::init_runtime(128, 256);
  const auto [n, nfit] = test::dft::prepare(kWater, "cc-pVDZ");
  const std::string path = test::write_temp_file("$grid accuracy=1e-6 $end\n");
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  test::capture_stdout([] { inp_read_grid("DFT"); });
  functional_rec fn;
  xc_functional_record_init(&fn);
  xc_functional_parse(&fn, "VWN");
  // The grid and weights of the occupied density (built by the energy step
  // of non-orthogonal orbitals) and its fit as the ground state.
  scf_nonorthogonal_records nr;
  nr.molecule = rec::Molecule;
  nr.basis = rec::Basis;
  nr.fit_basis = rec::Basis2;
  nr.grid = rec::Grid;
  nr.weights = rec::grid_W;
  nr.atomic_density = rec::atomic_d.text;
  nr.orbitals = rec::Ca;
  test::capture_stdout([&] { scf_nonorthogonal_orbital_energy(nr, 1e-14, fn, 5); });
  const std::vector<double> ground = ground_fit(n, nfit, 5);
  rec_write(rec::da, 0, ground.data(), 8 * i64(nfit));

  const int f = 3, m = 2, A = 3;
  std::vector<double> Z;
  const std::vector<double> R = step(f, m, fn, &Z);
  std::vector<double> U, X;
  reference(n, nfit, f, m, &U, &X);

  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const std::vector<double> W = test::read_doubles(rec::grid_W.text, grid->npoints[0]);
  // Alpha potential projections with the alpha and beta fits moved by
  // +-h x (same direction) or +-h x and -+h x (opposite directions).
  auto potential = [&](const double* x, double h, int opposite) {
    std::vector<double> ca(ground), cb(ground), va(nfit), vb(nfit);
    for (int k = 0; k < nfit; ++k) {
      ca[k] += h * x[k];
      cb[k] += (opposite ? -h : h) * x[k];
    }
    double ex = 0.0, ec = 0.0;
    grid_xc_energy_potential(mol, fit, grid, W.data(), ca.data(), cb.data(), va.data(), vb.data(),
                             &ex, &ec, fn, 1, 0, 1);
    return va;
  };
  const double h = 1e-4;
  for (int k = 0; k < A; ++k) {
    const double* xk = X.data() + i64(nfit) * k;
    std::vector<double> Ks(nfit), Kd(nfit);
    {
      const auto p = potential(xk, h, 0), q = potential(xk, -h, 0);
      const auto pd = potential(xk, h, 1), qd = potential(xk, -h, 1);
      for (int i = 0; i < nfit; ++i) {
        Ks[i] = (p[i] - q[i]) / (2 * h);
        Kd[i] = (pd[i] - qd[i]) / (2 * h);
      }
    }
    for (int l = 0; l <= k; ++l) {
      const double* xl = X.data() + i64(nfit) * l;
      double r = 0.0, z = 0.0;
      for (int i = 0; i < nfit; ++i) {
        r += (0.5 * Ks[i] + U[i + i64(nfit) * k]) * xl[i];
        z += 0.5 * Kd[i] * xl[i];
      }
      const int p = k * (k + 1) / 2 + l;
      EXPECT_NEAR(R[p], r, 1e-6 * (1 + std::fabs(r))) << k << " " << l;
      EXPECT_NEAR(Z[p], z, 1e-6 * (1 + std::fabs(z))) << k << " " << l;
    }
  }
  mem(mol, 0, -1);
}

} // namespace
}  // namespace pair_interaction_test
} // namespace talvero
