// Small response helpers: the dense pivoted solve, the uncoupled
// frequency-dependent contraction, the Taylor shift of polynomial
// coefficients, the atom-pair row order, and the uncoupled polarisabilities
// of localised orbitals against direct sums written here.
#include "properties/atom_pair_rows.hpp"
#include "properties/dynamic_polarizabilities.hpp"
#include "properties/local_orbital_polarizabilities.hpp"

#include "runtime/record_name.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace response_helpers_test {
namespace {

// prop_dense_solve returns its solutions in the right-hand-side array, so the check multiplies
// them by the saved matrix A0 and compares with the saved b. The two right-hand sides lie one
// after the other, three numbers each.
TEST(ResponseHelpers, DenseSolveNeedsPivotingAndReportsSingularMatrices) {
  // Zero leading element: only a pivoted elimination gets through.
  std::vector<double> A = {0, 2, 1, 1, 1, 3, 2, 0, 1};  // column-major
  const std::vector<double> A0 = A;
  std::vector<double> x = {1, 2, 3, -1, 0, 4};
  const std::vector<double> b = x;
  ASSERT_EQ(prop_dense_solve(A.data(), x.data(), 3, 2), 0);
  for (int r = 0; r < 2; ++r)
    for (int i = 0; i < 3; ++i) {
      double t = 0.0;
      for (int j = 0; j < 3; ++j) t += A0[j * 3 + i] * x[r * 3 + j];
      EXPECT_NEAR(t, b[r * 3 + i], 1e-14) << r << i;
    }
  // The second row is twice the first. Elimination on the pivot 2 uses the factor 0.5 and leaves 2
  // - 0.5 * 4 = 0 exactly, so the singular case does not depend on a rounding threshold.
  std::vector<double> S = {1, 2, 2, 4};
  std::vector<double> y = {1, 1};
  EXPECT_EQ(prop_dense_solve(S.data(), y.data(), 2, 1), -1);
}

TEST(ResponseHelpers, UncoupledContractionIsTheSumOverStatesPolarisability) {
  // Two occupied, three virtual orbitals; with s = +1 the contraction of an
  // operator with itself is -4 sum mu^2 d/(d^2 - w^2), d = e_v - e_i.
  const int no = 2, nv = 3;
  // Occupied energies come first, then the virtual ones. The smallest difference is 0.1 + 0.5 =
  // 0.6, so at w = 0.2 each denominator is at least 0.36 - 0.04 = 0.32 and stays clear of a pole.
  const std::vector<double> e = {-0.9, -0.5, 0.1, 0.3, 0.8};
  std::vector<double> A(2 * no * nv);
  for (std::size_t k = 0; k < A.size(); ++k) A[k] = 0.1 * static_cast<double>(k) - 0.4;
  for (double w : {0.0, 0.2}) {
    double out[4];
    // Elements of A run over operator, occupied, then virtual, with the virtual index fastest.
    // Passing A on both sides makes the result symmetric in a and b, so this check cannot tell the
    // two index orders of out apart.
    prop_uncoupled_contract(out, w, A.data(), A.data(), e.data(), 2, 2, no, nv, 1.0);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        double ref = 0.0;
        for (int i = 0; i < no; ++i)
          for (int v = 0; v < nv; ++v) {
            const double d = e[no + v] - e[i];
            ref += A[a * no * nv + i * nv + v] * A[b * no * nv + i * nv + v] * d / (d * d - w * w);
          }
        EXPECT_NEAR(out[b * 2 + a], -4.0 * ref, 1e-13) << w << a << b;
      }
    // The antisymmetric form vanishes at zero frequency.
    prop_uncoupled_contract(out, 0.0, A.data(), A.data(), e.data(), 2, 2, no, nv, -1.0);
    for (double v : out) EXPECT_NEAR(v, 0.0, 1e-13);
  }
}

TEST(ResponseHelpers, TaylorShiftGivesTheCoefficientsOfTheShiftedPolynomial) {
  // Coefficients are in ascending powers and are replaced in place, hence the copy c0. The new
  // constant term is the old polynomial at 0.7: 1.5 - 1.4 + 0.245 + 1.029 = 1.374.
  std::vector<double> c = {1.5, -2.0, 0.5, 3.0};
  const std::vector<double> c0 = c;
  const double x = 0.7;
  prop_taylor_shift(c.data(), 4, x);
  auto p = [](const std::vector<double>& k, double t) {
    double v = 0.0;
    for (int i = static_cast<int>(k.size()) - 1; i >= 0; --i) v = v * t + k[i];
    return v;
  };
  // Four distinct points determine a cubic, so agreement at all of them fixes all four
  // coefficients.
  for (double t : {-1.0, 0.0, 0.3, 2.0}) EXPECT_NEAR(p(c, t), p(c0, t + x), 1e-12) << t;
}

TEST(AtomPairRows, ElementPairsThenDistancesAndNaNComparesEqual) {
  std::vector<prop_atom_pair_row> rows = {
      {2.0, 1, 8, "water"}, {2.9, 6, 6, "ethane"}, {2.1, 1, 6, "methane"}, {1.8, 1, 8, "oh"}};
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return prop_compare_atom_pair_rows(&a, &b) < 0;
  });
  // The upper number is compared before the lower one: (6, 6) precedes (1, 8) although its lower
  // number is larger. Distance decides only within a pair, which puts 1.8 ahead of 2.0.
  const int lower[4] = {1, 6, 1, 1}, upper[4] = {6, 6, 8, 8};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rows[k].lower, lower[k]) << k;
    EXPECT_EQ(rows[k].upper, upper[k]) << k;
  }
  EXPECT_EQ(rows[2].distance, 1.8);
  const prop_atom_pair_row a{1.0, 1, 8, "a"}, b{1.0, 1, 8, "b"},
      n{std::numeric_limits<double>::quiet_NaN(), 1, 8, "n"}, c{1.0, -1, 8, "c"};
  // The rows a and b differ only in their label, which therefore takes no part in the order.
  EXPECT_EQ(prop_compare_atom_pair_rows(&a, &b), 0);
  EXPECT_EQ(prop_compare_atom_pair_rows(&a, &n), 0);
  EXPECT_EQ(prop_compare_atom_pair_rows(&n, &a), 0);
  // With equal upper numbers, -1 sorts below 1. A comparison of absolute values would give 0 here.
  EXPECT_EQ(prop_compare_atom_pair_rows(&c, &a), -1);  // signed numbers
  EXPECT_EQ(prop_compare_atom_pair_rows(&a, &c), 1);
}

class ResponseSolver : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

// Right-hand sides with three components, orbital energies with distinct
// differences.
void uncoupled_case(int no, int nv, std::vector<double>& e, std::vector<double>& y) {
  e.clear();
  // Occupied energies descend with i (-1.0, -1.37, ...) and virtual ones rise (0.2, 0.251, 0.304,
  // ...), so the smallest difference is 1.2, at i = 0 and a = 0.
  for (int i = 0; i < no; ++i) e.push_back(-1.0 - 0.37 * i);
  for (int a = 0; a < nv; ++a) e.push_back(0.2 + 0.05 * a + 0.001 * a * a);
  const int u = no * nv;
  // Each of the three components holds two halves of u elements, filled with the same values. The
  // solutions differ between the halves only through the sign of the frequency.
  y.assign(6 * u, 0.0);
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < u; ++k) {
      const double v = std::sin(1.0 + p + 0.7 * k);
      y[p * 2 * u + k] = v;
      y[p * 2 * u + u + k] = v;
    }
}

TEST_F(ResponseSolver, UncoupledSolutionsAreTheDividedRightHandSides) {
  const int no = 2, nv = 3, u = no * nv;
  std::vector<double> e, y, x(6 * u);
  uncoupled_case(no, nv, e, y);
  const double w = 0.3;
  int ok = 0;
  const std::string out = test::capture_stdout(
      [&] { ok = prop_response_solve_uncoupled(e.data(), no, nv, w, y.data(), 1e-10, x.data()); });
  EXPECT_EQ(ok, 1) << out;
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
  for (int p = 0; p < 3; ++p)
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a) {
        const int k = i * nv + a;
        const double d = e[no + a] - e[i];
        // For the first element y = sin(1) = 0.8415 and d = 1.2, so the halves become 0.8415 / 1.5
        // = 0.5610 and 0.8415 / 0.9 = 0.9350.
        EXPECT_NEAR(x[p * 2 * u + k], y[p * 2 * u + k] / (d + w), 1e-9);
        EXPECT_NEAR(x[p * 2 * u + u + k], y[p * 2 * u + u + k] / (d - w), 1e-9);
      }
}

TEST_F(ResponseSolver, RunningOutOfTrialVectorsIsReported) {
  // 2 x 2 x 80 = 320 unknowns with distinct denominators: 120 trial vectors
  // cannot reach 1e-14.
  const int no = 2, nv = 80, u = no * nv;
  std::vector<double> e, y, x(6 * u);
  uncoupled_case(no, nv, e, y);
  // Starting from 1 means that the 0 expected below must come from the call. Failure is a return
  // value with a printed message, and the process goes on.
  int ok = 1;
  const std::string out = test::capture_stdout(
      [&] { ok = prop_response_solve_uncoupled(e.data(), no, nv, 0.9, y.data(), 1e-14, x.data()); });
  EXPECT_EQ(ok, 0);
  EXPECT_NE(out.find(" no convergence: residual norms"), std::string::npos) << out;
  EXPECT_NE(out.find("the tensors below come from the last solutions"), std::string::npos);
}

// Records of the localised-orbital test.
constexpr record_name<double> kOut{"test.A_o"};
constexpr record_name<double> kLocalE{"test.eo"};
constexpr record_name<double> kE{"test.ea"};
constexpr record_name<double> kDip{"test.dip"};
constexpr record_name<double> kLocalC{"test.Cloc"};
constexpr record_name<double> kC{"test.Ca"};

class LocalOrbitalPolarizabilities : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(LocalOrbitalPolarizabilities, DirectSumsAndAnUncoupledOrbital) {
  // Orbital 0 is the core, 1 and 2 are occupied, 3 and 4 virtual. A packed triangle of five
  // functions has np = 15 elements.
  const int n = 5, nc = 1, no = 2, nv = 2, np = n * (n + 1) / 2;
  // The localised energies eo differ from the occupied entries of ea, so a denominator built from
  // the wrong set would show. The right ones are 0.9 and 1.3 for localised orbital 0, and 0.6 and
  // 1.0 for orbital 1.
  std::vector<double> C(n * n), Cl(n * n, 0.0), D(3 * np), eo = {-0.7, -0.4},
      ea = {-2.0, -0.8, -0.5, 0.2, 0.6};
  for (int k = 0; k < n * n; ++k) C[k] = std::sin(1.0 + 0.37 * k);
  for (int k = 0; k < 3 * np; ++k) D[k] = std::cos(0.5 + 0.91 * k);
  // Localised orbital 0 (vector nc) mixes the functions; orbital 1 is empty.
  for (int m = 0; m < n; ++m) Cl[nc * n + m] = 0.2 * (m + 1);
  // The record holds six tensor elements per orbital, followed by one b per orbital. The -1
  // filling exposes any element left unwritten, since orbital 1 must end up with zeros.
  rec_write(kOut, 0, std::vector<double>(7 * no, -1.0).data(), 8 * 7 * no);
  rec_write(kLocalE, 0, eo.data(), 8 * no);
  rec_write(kE, 0, ea.data(), 8 * n);
  rec_write(kDip, 0, D.data(), 8 * 3 * np);
  rec_write(kLocalC, 0, Cl.data(), 8 * n * n);
  rec_write(kC, 0, C.data(), 8 * n * n);
  const std::string out = test::capture_stdout([&] {
    prop_local_orbital_polarizabilities({kOut, kLocalE, kE, kDip, kLocalC, kC, n, nc, no});
  });
  std::vector<double> r(7 * no);
  rec_read(kOut, 0, r.data(), 8 * 7 * no);
  auto d = [&](int k, int m, int l) {
    // Only the lower triangle is stored, so the larger index picks the row: functions 1 and 3 give
    // 3 * 4 / 2 + 1 = 7 within component k.
    const int hi = std::max(m, l), lo = std::min(m, l);
    return D[k * np + hi * (hi + 1) / 2 + lo];
  };
  for (int i = 0; i < no; ++i) {
    double M[3][nv], Z[3][nv];
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < nv; ++a) {
        double t = 0.0;
        for (int m = 0; m < n; ++m)
          for (int l = 0; l < n; ++l) t += C[(nc + no + a) * n + m] * d(k, m, l) * Cl[(nc + i) * n + l];
        M[k][a] = t;
        Z[k][a] = t / (ea[nc + no + a] - eo[i]);
      }
    int q = 0;
    // Packed order of the tensor is xx, yx, yy, zx, zy, zz.
    for (int p = 0; p < 3; ++p)
      for (int s = 0; s <= p; ++s) {
        double t = 0.0;
        for (int a = 0; a < nv; ++a) t += M[p][a] * Z[s][a];
        EXPECT_NEAR(r[6 * i + q], t, 1e-13) << i << p << s;
        ++q;
      }
    // Since M is Z times the energy difference, b is the mean of the differences weighted by Z
    // squared. For orbital 0 it must lie between 0.9 and 1.3. An orbital without couplings has den
    // = 0 and takes b = 0 in place of 0 / 0.
    double num = 0.0, den = 0.0;
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < nv; ++a) num += M[k][a] * Z[k][a], den += Z[k][a] * Z[k][a];
    EXPECT_NEAR(r[6 * no + i], den > 0.0 ? num / den : 0.0, 1e-12) << i;
  }
  EXPECT_GT(r[6 * no], 0.0);
  EXPECT_EQ(r[6 * no + 1], 0.0);  // no couplings: zero tensor, b = 0
  EXPECT_NE(out.find("b(0)="), std::string::npos) << out;
  EXPECT_NE(out.find("b(1)=  0.00000000"), std::string::npos) << out;
}

} // namespace
}  // namespace response_helpers_test
} // namespace talvero
