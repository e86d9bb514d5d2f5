// Density-fit data of a Hartree-Fock water density in a JK fit basis: the
// fitted density (coefficients solved here from the stored metric and
// projections) carries the electron count, its Coulomb energy lies just
// below the exact one, which the set-up returns equal to the four-centre
// direct Coulomb matrix; the second half of the metric record is the
// overlap; the atom records; several densities one after another.
#include "scf/ri/ri_density_fit.hpp"

#include "../../analysis/density_analysis_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/eri/direct_jk.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace ri_density_fit_test {
namespace {

// Dense Cholesky solve of the packed positive-definite A x = b.
std::vector<double> solve_packed(const std::vector<double>& A, std::vector<double> b, int n) {
  std::vector<double> L(std::size_t(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = A[std::size_t(i) * (i + 1) / 2 + j];
      for (int k = 0; k < j; ++k) s -= L[std::size_t(i) * n + k] * L[std::size_t(j) * n + k];
      L[std::size_t(i) * n + j] = i == j ? std::sqrt(s) : s / L[std::size_t(j) * n + j];
    }
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) b[i] -= L[std::size_t(i) * n + k] * b[k];
    b[i] /= L[std::size_t(i) * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) b[i] -= L[std::size_t(k) * n + i] * b[k];
    b[i] /= L[std::size_t(i) * n + i];
  }
  return b;
}

class RiDensityFit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime(96, 96);
    D = test::dens::hf_density(test::hf::water(), "6-31G", 10);
    const std::string file = test::source_dir() + "/data/basis/6-31G";
    test::capture_stdout([&] {
      inp_read_basis(file.c_str(), "basis2", rec::Basis2, rec::Molecule, rec::Nfit, nullptr, 0.0, nullptr,
                     0, 1, 1, -1);
    });
    M = test::read_ints(rec::Nfit, 1)[0];
  }
  std::vector<double> D;
  int M = 0;
};

TEST_F(RiDensityFit, FittedDensityKeepsChargeAndBoundsCoulombEnergy) {
  double E = 0.0;
  ri_density_fit_request r{rec::Molecule, rec::Basis, rec::Basis2, rec::D,
                           rec::fit_A,    rec::fit_v, rec::fit_s};
  r.nuclear_charges = rec::fit_Q;
  r.radial_factors = rec::fit_q;
  r.labels = rec::fit_l;
  r.energy = &E;
  ri_density_fit_setup(r);
  const std::size_t PM = std::size_t(M) * (M + 1) / 2;
  const std::vector<double> AS = test::read_doubles(rec::fit_A, 2 * std::int64_t(PM));
  const std::vector<double> v = test::read_doubles(rec::fit_v, M);
  const std::vector<double> s = test::read_doubles(rec::fit_s, 4 * std::int64_t(M));
  const std::vector<double> A(AS.begin(), AS.begin() + PM);
  const std::vector<double> c = solve_packed(A, v, M);
  double efit = 0.0, charge = 0.0;
  for (int i = 0; i < M; ++i) efit += 0.5 * v[i] * c[i], charge += c[i] * s[i];
  EXPECT_NEAR(charge, 10.0, 2e-3);

  // Exact Coulomb energy from the direct four-centre build: J[2 Da] with Da = D / 2.
  test::dens::Loaded in;
  const int n = in.bas->nf;
  std::vector<double> Da(D);
  for (double& x : Da) x *= 0.5;
  test::write_doubles(rec::test::Dx, Da);
  std::int64_t blocks[2] = {}, ints[2] = {};
  gint_direct_jk(rec::Molecule, rec::Basis, rec::test::Dx, rec::test::Dx, rec::test::Jx, rec::test::Kx, 1e-14, rec::test::Kbx, rec::QNN, blocks, ints,
                 1);
  const std::vector<double> J = test::read_doubles(rec::test::Jx, D.size());
  double eref = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t k = std::size_t(i) * (i + 1) / 2 + j;
      eref += (i == j ? 0.5 : 1.0) * J[k] * D[k];
    }
  EXPECT_NEAR(E, eref, 1e-9 * eref);
  EXPECT_GT(eref, 40.0);
  EXPECT_LE(efit, eref);
  EXPECT_LT(eref - efit, 1e-3);

  // Second block: the overlap of the fit basis.
  basis_rec* fit = bas_load(1, rec::Basis2, in.mol);
  std::vector<double> S(PM);
  int1e_overlap(S.data(), fit, 1e-16);
  for (std::size_t k = 0; k < PM; ++k) EXPECT_NEAR(AS[PM + k], S[k], 1e-14) << k;

  const std::vector<double> Q = test::read_doubles(rec::fit_Q, 3);
  EXPECT_EQ(Q, (std::vector<double>{8.0, 1.0, 1.0}));
  const std::vector<int> lab = test::read_ints(rec::fit_l, 4 * M);
  ASSERT_EQ(test::read_doubles(rec::fit_q, M).size(), std::size_t(M));
  int nfun = 0;
  for (int i = 0; i < M; i += 2 * lab[4 * i + 1] + 1) {
    EXPECT_EQ(lab[4 * i + 3], 0) << i;
    nfun += 2 * lab[4 * i + 1] + 1;
  }
  EXPECT_EQ(nfun, M);
  EXPECT_EQ(lab[4 * (M - 1)], 2); // the last function sits on the last atom
}

TEST_F(RiDensityFit, SeveralDensitiesAreProjectedOneAfterAnother) {
  const std::size_t P = D.size();
  std::vector<double> four(4 * P);
  for (int k = 0; k < 4; ++k)
    for (std::size_t i = 0; i < P; ++i) four[k * P + i] = (k + 1) * D[i];
  test::write_doubles(rec::test::D4, four);
  ri_density_fit_request r{rec::Molecule, rec::Basis, rec::Basis2, rec::test::D4,
                           rec::fit_A,    rec::fit_v, rec::fit_s};
  r.count = 4;
  ri_density_fit_setup(r);
  const std::vector<double> v = test::read_doubles(rec::fit_v, 4 * std::int64_t(M));
  for (int k = 1; k < 4; ++k)
    for (int i = 0; i < M; ++i)
      EXPECT_NEAR(v[k * M + i], (k + 1) * v[i], 1e-12 * (1 + std::fabs(v[i])));
}

} // namespace
}  // namespace ri_density_fit_test
} // namespace talvero
