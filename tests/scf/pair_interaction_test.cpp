// Orbital-pair interaction matrices without density-functional exchange
// (water, cc-pVDZ with cc-pVDZ-JKFIT): R equals the fitted Coulomb matrix
// U^T V^-1 U of pair densities formed here, projected by the serial fit
// projection and solved with a dense Cholesky factor; a window of one
// orbital gives one pair.
#include "scf/pair_interaction.hpp"

#include "dft_iterations_test_support.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero {
namespace {

using test::StageAtom;
using i64 = std::int64_t;

const std::vector<StageAtom> kWater = {
    {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};

// Packed R from the step for the window (f, m).
std::vector<double> step(int f, int m) {
  scf_pair_interaction_records r;
  r.molecule = rec::Molecule.text;
  r.basis = rec::Basis.text;
  r.fit_basis = rec::Basis2.text;
  r.grid = rec::Grid.text;
  r.weights = rec::grid_W.text;
  r.out_r = "pair R";
  r.out_z = "pair Z";
  r.orbitals = rec::Ca.text;
  r.pair_densities = "pair densities";
  r.ground_fit = rec::da.text;
  r.fitted = "pair fitted";
  r.fitted_negative = "pair fitted negative";
  r.projections = "pair projections";
  r.kernel_a = "pair kernel a";
  r.kernel_b = "pair kernel b";
  functional_rec hf;
  xc_functional_record_init(&hf);
  hf.x_scale = 0.0;
  test::capture_stdout([&] { scf_pair_interaction_matrices(r, 1e-14, hf, f, m, 0); });
  const int A = m * (m + 1) / 2;
  std::vector<double> R = test::read_doubles("pair R", i64(A) * (A + 1) / 2);
  rec_free("pair Z");
  rec_free("pair R");
  return R;
}

// U^T V^-1 U, packed, for the pair densities of the window.
std::vector<double> reference(int n, int nfit, int f, int m) {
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
    const std::vector<double> R = step(c.f, c.m), ref = reference(n, nfit, c.f, c.m);
    ASSERT_EQ(R.size(), ref.size());
    for (std::size_t k = 0; k < R.size(); ++k) EXPECT_NEAR(R[k], ref[k], 1e-9 * (1 + std::fabs(ref[k]))) << k;
    // A diagonal pair density carries one electron: its Coulomb self-energy
    // is positive.
    EXPECT_GT(R[0], 0.0);
  }
}

} // namespace
} // namespace talvero
