// Fit-basis analyses. The penalised multipole scan on synthetic set-up
// records: the plain fit of the first pass, the penalty shrinking the
// higher multipoles, the dropped null space. The fit-basis response of
// Hartree-Fock water: the field lines are minus the uncoupled
// polarisability formed from the orbitals and dipole integrals, the
// projected charge responses are symmetric and their diagonal repeats the
// printed response sums, and the relativistic Hamiltonian over a basis
// without small components gives the same responses.
#include "properties/fit_analyses.hpp"

#include "../analysis/density_analysis_support.hpp"
#include "../integrals/stage_test_support.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace fit_analyses_test {
namespace {

std::vector<double> numbers_after(const std::string& out, const std::string& pattern) {
  std::vector<double> v;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator();
       ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}

class FitMultipoleScan : public ::testing::Test {
 protected:
  // Group 1: an s function and a p shell; group 2: one s function.
  void SetUp() override {
    test::init_runtime(16, 16);
    test::write_ints(rec::fit_l, {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 2, 1, 0, 0, 0});
    test::write_doubles(rec::fit_v, {1.0, 0.5, -0.2, 0.1, 2.0});
    test::write_doubles(rec::fit_q, {1.0, 0.3, 0.3, 0.3, 0.9});
    test::write_doubles(rec::fit_Q, {8.0, 1.0});
  }
  void metric(const std::vector<double>& diag) {
    std::vector<double> AB(30, 0.0);
    for (int i = 0; i < 5; ++i)
      AB[i * (i + 1) / 2 + i] = diag[i], AB[15 + i * (i + 1) / 2 + i] = 1.0;
    test::write_doubles(rec::fit_A, AB);
  }
};

TEST_F(FitMultipoleScan, FirstPassIsThePlainFitAndThePenaltyShrinksDipoles) {
  const std::vector<double> d = {2.0, 1.0, 1.0, 1.0, 4.0};
  metric(d);
  const std::string out = test::capture_stdout(
      [] { prop_fit_multipole_scan(rec::fit_A, rec::fit_v, rec::fit_Q, rec::fit_q, rec::fit_l, 5, 10.0, 1); });
  ASSERT_EQ(out.rfind("\nL=1 Nr=2\n", 0), 0u) << out;
  const std::vector<double> w = numbers_after(out, "\n w = +(\\S+):");
  ASSERT_EQ(w.size(), 26u);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_NEAR(w[1], std::ldexp(1.0, -16), 1e-12);
  EXPECT_NEAR(w[25], 256.0, 1e-6);
  // Plain fit c = A^-1 v: e = x - v^T c / 2, charges Q - c q, dipole norm.
  const double v[5] = {1.0, 0.5, -0.2, 0.1, 2.0}, q[5] = {1.0, 0.3, 0.3, 0.3, 0.9};
  double e1 = 0.0, p2 = 0.0;
  for (int i = 0; i < 5; ++i) e1 += 0.5 * v[i] * v[i] / d[i];
  for (int i = 1; i < 4; ++i) p2 += (v[i] / d[i] * q[i]) * (v[i] / d[i] * q[i]);
  const std::vector<double> e = numbers_after(out, "; e = +(\\S+);");
  ASSERT_EQ(e.size(), 26u) << out;
  EXPECT_NEAR(e[0], 10.0 - e1, 1e-12);
  const std::vector<double> g1 = numbers_after(out, "\n  1 +(\\S+)");
  const std::vector<double> dip1 = numbers_after(out, "\n  1 +\\S+ +(\\S+)\n");
  const std::vector<double> g2dip = numbers_after(out, "\n  2 +\\S+ +(\\S+)\n");
  ASSERT_EQ(g1.size(), 26u);
  ASSERT_EQ(dip1.size(), 26u) << out;
  ASSERT_EQ(g2dip.size(), 26u) << out;
  EXPECT_NEAR(g1[0], 8.0 - v[0] / d[0] * q[0], 1e-8);
  EXPECT_NEAR(dip1[0], std::sqrt(p2), 1e-8);
  EXPECT_EQ(g2dip[0], 0.0); // only an s function
  // Largest weight: the p coefficients shrink by 1 + w.
  EXPECT_NEAR(dip1[25], std::sqrt(p2) / 257.0, 1e-8);
  EXPECT_NEAR(g1[25], g1[0], 1e-8);
  const std::vector<double> qsum = numbers_after(out, "\n q = *(\\S+)\n");
  ASSERT_FALSE(qsum.empty()) << out;
  EXPECT_NEAR(qsum[0], 9.0 - 0.5 - 2.0 / 4.0 * 0.9, 1e-8);
  EXPECT_EQ(out.find("n="), std::string::npos);
}

TEST_F(FitMultipoleScan, NullSpaceOfTheMetricIsDropped) {
  metric({2.0, 1.0, 1.0, 1.0, 0.0});
  const std::string out = test::capture_stdout(
      [] { prop_fit_multipole_scan(rec::fit_A, rec::fit_v, rec::fit_Q, rec::fit_q, rec::fit_l, 5, 10.0, 1); });
  EXPECT_EQ(test::count_of(out, "\nn=1\n"), 26) << out;
  // The dropped function carries no charge: group 2 keeps its reference.
  const std::vector<double> g2 = numbers_after(out, "\n  2 +(\\S+)");
  ASSERT_FALSE(g2.empty()) << out;
  EXPECT_NEAR(g2[0], 1.0, 1e-12);
}

TEST(FitResponse, FieldLinesAreMinusTheUncoupledPolarisability) {
  test::init_runtime(64, 64);
  test::dens::hf_density(test::hf::water(), "6-31G", 10);
  test::store_stage_inputs(test::hf::to_bohr(test::hf::water()), "STO-3G", nullptr, rec::Molecule,
                           rec::Basis2, rec::test::Nbasis2);
  const std::string out = test::capture_stdout([] {
    prop_fit_response(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::fit_A, rec::fit_v, rec::fit_s, rec::fit_W,
                      5, 0);
  });
  const int M = 7;
  ASSERT_NE(out.find("\n M = 7 + 3\n"), std::string::npos) << out;
  const std::vector<double> a = numbers_after(out, " m = +\\d+: a = +(\\S+)\n");
  ASSERT_EQ(a.size(), std::size_t(M + 3)) << out;
  EXPECT_NE(out.find("\n m =    3: a = "), out.rfind(" m =    3: a = ")) << out; // fields 1, 2, 3
  // Uncoupled polarisability from the orbitals and the dipole integrals.
  test::dens::Loaded in;
  const int m = in.bas->nf, Na = 5;
  const std::vector<double> C = test::read_doubles(rec::Ca, std::int64_t(m) * m);
  const std::vector<double> e = test::read_doubles(rec::ea, m);
  const std::size_t P = std::size_t(m) * (m + 1) / 2;
  std::vector<double> dip(3 * P);
  int1e_dipole(dip.data(), in.bas, 1e-10);
  for (int k = 0; k < 3; ++k) {
    double alpha = 0.0;
    for (int i = 0; i < Na; ++i)
      for (int b = Na; b < m; ++b) {
        double t = 0.0;
        for (int p = 0; p < m; ++p)
          for (int r = 0; r < m; ++r)
            t += C[std::size_t(b) * m + p] * C[std::size_t(i) * m + r] *
                 dip[k * P + (p >= r ? std::size_t(p) * (p + 1) / 2 + r
                                     : std::size_t(r) * (r + 1) / 2 + p)];
        alpha += 4.0 * t * t / (e[b] - e[i]);
      }
    EXPECT_NEAR(a[M + k], -alpha, 1e-7 * alpha) << k;
  }
  // Projected charge responses: symmetric, the diagonal the response sums.
  const std::vector<double> W = test::read_doubles(rec::fit_W, M * (M + 1) / 2);
  for (int Q = 0; Q < M; ++Q)
    EXPECT_NEAR(W[Q * (Q + 1) / 2 + Q], a[Q], 1e-7 * std::fabs(a[Q]) + 1e-9);
  const std::vector<double> v = test::read_doubles(rec::fit_v, 4 * M);
  // The density's projections are positive (Coulomb integrals of a
  // positive density with normalised-sign fit functions of s type at least).
  EXPECT_GT(v[0], 0.0);
  const std::vector<double> s = test::read_doubles(rec::fit_s, 4 * M);
  EXPECT_GT(s[0], 0.0);

  // The relativistic Hamiltonian over a basis without small components:
  // the same responses.
  const std::string rel = test::capture_stdout([] {
    prop_fit_response(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::fit_A, rec::fit_v, rec::fit_s, rec::fit_W,
                      5, 1);
  });
  const std::vector<double> arel = numbers_after(rel, " m = +\\d+: a = +(\\S+)\n");
  ASSERT_EQ(arel.size(), a.size()) << rel;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(arel[k], a[k], 1e-7 * std::fabs(a[k]));
  const std::vector<double> Wrel = test::read_doubles(rec::fit_W, M * (M + 1) / 2);
  const std::vector<double> vrel = test::read_doubles(rec::fit_v, 4 * M);
  for (std::size_t k = 0; k < W.size(); ++k) EXPECT_NEAR(Wrel[k], W[k], 1e-10);
  for (std::size_t k = 0; k < v.size(); ++k) EXPECT_NEAR(vrel[k], v[k], 1e-10);
}

} // namespace
}  // namespace fit_analyses_test
} // namespace talvero
