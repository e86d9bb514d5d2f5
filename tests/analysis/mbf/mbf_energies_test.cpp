// Class-coupling second-order energies and the frozen-core analysis:
// closed forms in an orthonormal basis whose class blocks are already
// canonical, invariance under a change of functions within the classes,
// agreement of the one- and two-spin routines, and the guard of zero gaps.
#include "analysis/mbf/class_energies.hpp"

#include "mbf_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_energies_test {
namespace {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::packed_at;

// The value printed after "label" (e.g. " E2vo =").
double printed(const std::string& out, const std::string& label, int occurrence = 0) {
  std::size_t at = out.find(label);
  for (int k = 0; k < occurrence && at != std::string::npos; ++k) at = out.find(label, at + 1);
  EXPECT_NE(at, std::string::npos) << label;
  if (at == std::string::npos) return NAN;
  return std::stod(out.substr(at + label.size()));
}

// Orthonormal basis (S = I) with canonical class blocks: diagonal energies
// inside each class, couplings between classes.
struct canonical_case {
  int nc = 1, no = 2, nv = 2, n = 5;
  dvec eps = {-2.0, -0.7, -0.2, 0.4, 0.9};
  dvec F, S;
  canonical_case() {
    dvec Fd(25, 0.0);
    for (int i = 0; i < n; ++i) Fd[dense_at(i, i, n)] = eps[i];
    const double c[][3] = {{0, 1, 0.05}, {0, 2, -0.08}, {0, 3, 0.03}, {0, 4, 0.02},
                           {1, 3, 0.11}, {1, 4, -0.06}, {2, 3, 0.07}, {2, 4, 0.04}};
    for (const auto& x : c) {
      const int i = static_cast<int>(x[0]), j = static_cast<int>(x[1]);
      Fd[dense_at(i, j, n)] = Fd[dense_at(j, i, n)] = x[2];
    }
    F = test::dense_to_packed(Fd, n);
    S = test::dense_to_packed(test::dense_identity(n), n);
  }
  double f(int i, int j) const { return F[packed_at(i, j)]; }
};

TEST(MbfClassPt2, ClosedFormInCanonicalClasses) {
  test::init_runtime();
  canonical_case c;
  const dvec w = {1.0, 1.0, 0.5, 0.0, 0.0};
  for (int nocc : {1, 2, 3}) {
    double E = 0.0;
    const std::string out = test::capture_stdout(
        [&] { mbf_class_pt2_energy(&E, c.F.data(), c.S.data(), w.data(), c.nc, c.no, c.nv, nocc); });
    const int u = nocc - c.nc;
    double oc = 0.0, vc = 0.0, vo = 0.0, e0 = 0.0;
    for (int i = 0; i < nocc; ++i) e0 += w[i] * c.eps[i];
    for (int a = u; a < c.no; ++a) oc += c.f(0, 1 + a) * c.f(0, 1 + a) / (c.eps[0] - c.eps[1 + a]);
    for (int b = 0; b < c.nv; ++b) vc += c.f(0, 3 + b) * c.f(0, 3 + b) / (c.eps[0] - c.eps[3 + b]);
    for (int j = 0; j < u; ++j)
      for (int b = 0; b < c.nv; ++b)
        vo += w[1 + j] * c.f(1 + j, 3 + b) * c.f(1 + j, 3 + b) / (c.eps[1 + j] - c.eps[3 + b]);
    EXPECT_NEAR(printed(out, " E2oc ="), oc, 2e-10) << nocc;
    EXPECT_NEAR(printed(out, " E2vc ="), vc, 2e-10) << nocc;
    EXPECT_NEAR(printed(out, " E2vo ="), vo, 2e-10) << nocc;
    EXPECT_NEAR(E, e0 + oc + vc + vo, 1e-13) << nocc;
    if (nocc == c.nc) {
      EXPECT_EQ(printed(out, " E2vo ="), 0.0);
    }
  }
}

TEST(MbfClassPt2, MoleculeVariantClosedFormBothSpins) {
  test::init_runtime();
  // One entry of five s functions taken as they are (U = I): core 0,
  // valence 1-2, virtual 3-4, so the MBF basis is the canonical case.
  canonical_case c;
  const int lmax[1] = {0}, n0[1] = {5}, c0[1] = {1}, o0[1] = {2}, v0[1] = {2};
  const int* n[1] = {n0};
  const int* nc[1] = {c0};
  const int* no[1] = {o0};
  const int* nv[1] = {v0};
  mbf_molecule mol;
  mol.tables = {lmax, n, nc, no, nv, 1};
  mol.natom = 1;
  mbf_block_table U;
  mbf_alloc_element_blocks(&U, n, lmax, 1, 1);
  for (int i = 0; i < 5; ++i) U.at(0, 0)[dense_at(i, i, 5)] = 1.0;
  const struct {
    int na, nb;
  } cases[] = {{2, 2}, {3, 2}, {1, 1}};
  for (const auto& k : cases) {
    double E = 0.0;
    const std::string out = test::capture_stdout([&] {
      mbf_class_pt2_energy_molecule(&E, c.F.data(), c.S.data(), U, mol, c.nc, c.no, c.nv, k.na,
                                    k.nb, 1);
    });
    double e0 = 0.0, e2c = 0.0, e2o = 0.0;
    for (const int occ : {k.na, k.nb}) {
      for (int i = 0; i < occ; ++i) e0 += c.eps[i];
      for (int j = 0; j < occ; ++j)
        for (int a = occ; a < c.n; ++a)
          (j < c.nc ? e2c : e2o) += c.f(j, a) * c.f(j, a) / (c.eps[j] - c.eps[a]);
    }
    EXPECT_NEAR(printed(out, " E2c ="), e2c, 2e-8) << k.na;
    EXPECT_NEAR(printed(out, " E2o ="), e2o, 2e-8) << k.na;
    EXPECT_NEAR(E, e0 + e2c + e2o, 1e-13) << k.na;
  }
}

TEST(MbfClassPt2, InvariantUnderChangesWithinClassesAndSpinRoutinesAgree) {
  test::init_runtime();
  const int nc = 2, no = 3, nv = 3, n = 8, na = 4;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 211), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 223, 1.0), n);
  const dvec w(n, 1.0);
  double E = 0.0;
  test::capture_stdout([&] { mbf_class_pt2_energy(&E, F.data(), S.data(), w.data(), nc, no, nv, na); });
  // T: block upper-triangular over the classes (each class may take in the
  // earlier ones), invertible; the class spaces are unchanged.
  dvec T = test::dense_identity(n);
  const dvec r = test::random_vec(static_cast<std::size_t>(n) * n, 227);
  const int cls[n] = {0, 0, 1, 1, 1, 2, 2, 2};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      if (cls[i] < cls[j] || (cls[i] == cls[j] && i != j)) T[dense_at(i, j, n)] = 0.3 * r[dense_at(i, j, n)];
  const dvec Sd = test::packed_to_dense(S, n), Fd = test::packed_to_dense(F, n);
  const dvec S2 = test::dense_to_packed(dense_mul(T, dense_mul(Sd, T, n, n, n), n, n, n, true), n);
  const dvec F2 = test::dense_to_packed(dense_mul(T, dense_mul(Fd, T, n, n, n), n, n, n, true), n);
  double E2 = 0.0;
  test::capture_stdout([&] { mbf_class_pt2_energy(&E2, F2.data(), S2.data(), w.data(), nc, no, nv, na); });
  EXPECT_NEAR(E2, E, 1e-11);
  // Closed shell: the spins routine with na = nb equals two one-spin calls.
  double Es = 0.0;
  const std::string out = test::capture_stdout(
      [&] { mbf_class_pt2_energy_spins(&Es, F.data(), S.data(), w.data(), nc, no, nv, na, na); });
  EXPECT_NEAR(Es, 2 * E, 1e-12);
  EXPECT_EQ(test::count_of(out, " E2   ="), 1);
}

TEST(MbfClassPt2, ZeroGapsAreLeftOutAndReported) {
  test::init_runtime();
  canonical_case c;
  // The core orbital degenerate with the first virtual one.
  c.eps = {0.4, -0.7, -0.2, 0.4, 0.9};
  dvec Fd = test::packed_to_dense(c.F, c.n);
  Fd[0] = 0.4;
  c.F = test::dense_to_packed(Fd, c.n);
  const dvec w(5, 1.0);
  double E = 0.0;
  const std::string out = test::capture_stdout(
      [&] { mbf_class_pt2_energy(&E, c.F.data(), c.S.data(), w.data(), c.nc, c.no, c.nv, 1); });
  EXPECT_TRUE(std::isfinite(E));
  EXPECT_EQ(test::count_of(out, " E2: 1 couplings of zero energy gap left out"), 1) << out;
  const double vc = c.f(0, 4) * c.f(0, 4) / (0.4 - 0.9);
  EXPECT_NEAR(printed(out, " E2vc ="), vc, 2e-10);
}

TEST(MbfFrozenCore, NoCoreGivesTheOccupiedEnergyAndItsDensity) {
  test::init_runtime();
  const int n = 7, nocc = 3;
  const dvec S = test::dense_to_packed(test::random_positive_definite(n, 229), n);
  const dvec F = test::dense_to_packed(test::random_positive_definite(n, 233, 1.0), n);
  const dvec occ(n, 1.0);
  dvec D(S.size()), SD(static_cast<std::size_t>(n) * n);
  double E = 0.25;
  const std::string out = test::capture_stdout(
      [&] { mbf_frozen_core_energy(&E, D.data(), SD.data(), F.data(), S.data(), occ.data(), n, 0, nocc, 0); });
  EXPECT_EQ(test::count_of(out, "\n"), 3);
  EXPECT_EQ(printed(out, " E2="), 0.0);
  const dvec Sd = test::packed_to_dense(S, n), Dd = test::packed_to_dense(D, n), Fd = test::packed_to_dense(F, n);
  // D S D = D, tr(D S) = nocc, tr(D F) = E + reference; SD = S D.
  EXPECT_LT(test::dense_max_diff(dense_mul(Dd, dense_mul(Sd, Dd, n, n, n), n, n, n), Dd), 1e-12);
  const dvec DS = dense_mul(Dd, Sd, n, n, n), DF = dense_mul(Dd, Fd, n, n, n);
  double trs = 0.0, trf = 0.0;
  for (int i = 0; i < n; ++i) {
    trs += DS[dense_at(i, i, n)];
    trf += DF[dense_at(i, i, n)];
  }
  EXPECT_NEAR(trs, nocc, 1e-12);
  EXPECT_NEAR(E + 0.25, trf, 1e-12);
  EXPECT_LT(test::dense_max_diff(SD, dense_mul(Sd, Dd, n, n, n)), 1e-12);
  // Invariant under any change of functions: F -> T^T F T, S -> T^T S T.
  dvec T = test::dense_identity(n);
  const dvec r = test::random_vec(static_cast<std::size_t>(n) * n, 239);
  for (std::size_t i = 0; i < T.size(); ++i) T[i] += 0.2 * r[i];
  const dvec S2 = test::dense_to_packed(dense_mul(T, dense_mul(Sd, T, n, n, n), n, n, n, true), n);
  const dvec F2 = test::dense_to_packed(dense_mul(T, dense_mul(Fd, T, n, n, n), n, n, n, true), n);
  double E2 = 0.25;
  test::capture_stdout(
      [&] { mbf_frozen_core_energy(&E2, D.data(), SD.data(), F2.data(), S2.data(), occ.data(), n, 0, nocc, 0); });
  EXPECT_NEAR(E2, E, 1e-11);
}

TEST(MbfFrozenCore, FrozenCoreEnergyAndItsCouplingInAnOrthonormalBasis) {
  test::init_runtime();
  canonical_case c;
  // S = I: the core orbital is function 0 with energy F_00; the non-core
  // block is diagonal already, so H_a0 = F(nocc + a, 0).
  dvec Fd = test::packed_to_dense(c.F, c.n);
  Fd[dense_at(1, 2, 5)] = Fd[dense_at(2, 1, 5)] = 0.0;
  Fd[dense_at(1, 3, 5)] = Fd[dense_at(3, 1, 5)] = 0.0;
  Fd[dense_at(1, 4, 5)] = Fd[dense_at(4, 1, 5)] = 0.0;
  Fd[dense_at(2, 3, 5)] = Fd[dense_at(3, 2, 5)] = 0.0;
  Fd[dense_at(2, 4, 5)] = Fd[dense_at(4, 2, 5)] = 0.0;
  const dvec F = test::dense_to_packed(Fd, c.n);
  const dvec occ(5, 1.0);
  dvec D(F.size()), SD(25);
  const int nocc = 2;
  double E = -1.0;
  const std::string out = test::capture_stdout([&] {
    mbf_frozen_core_energy(&E, D.data(), SD.data(), F.data(), c.S.data(), occ.data(), 5, 1, nocc, 1);
  });
  const double e1 = c.eps[0] + c.eps[1] - (-1.0);
  double e2 = 0.0;
  for (int a = nocc; a < 5; ++a) e2 += Fd[dense_at(a, 0, 5)] * Fd[dense_at(a, 0, 5)] / (c.eps[0] - c.eps[a]);
  EXPECT_LT(e2, 0.0);
  EXPECT_NEAR(printed(out, " E ="), e1, 2e-10);
  EXPECT_NEAR(printed(out, " E2="), e2, 2e-10);
  EXPECT_NEAR(E, e1 + e2, 1e-13);
  EXPECT_EQ(test::count_of(out, "Hvc:"), 1);
}

} // namespace
}  // namespace mbf_energies_test
} // namespace talvero
