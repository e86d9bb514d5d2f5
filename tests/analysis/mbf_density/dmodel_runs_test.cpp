// Density-model analysis runs on the water Fock matrix: the models that
// converge to the occupied projector end with a closing comparison whose
// energy, charges and density match the projector of an eigen-solve done
// here; the runs' own markers (which lines they print, the stop of 80) and
// the derivative checks of sub-codes 0, 32 and 33.
#include "blockden_test_support.hpp"
#include "dmodel_water_case.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dmodel_runs_test {

using dvec = std::vector<double>;
using test::numbers_after;
using test::pk;
namespace dw = test::dmodel_water;

dvec projector(const dvec& F, int n, int No) {
  dvec A(n * n), w, V, D(n * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i + n * j] = A[j + n * i] = F[pk(i, j)];
  test::jacobi_eigen(A, n, w, &V);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < No; ++k) D[pk(i, j)] += V[i + n * k] * V[j + n * k];
  return D;
}

double trace_product(const dvec& A, const dvec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s += A[pk(i, j)] * B[pk(i, j)];
  return s;
}

int count_of(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++k;
  return k;
}

TEST(DmodelRuns, ConvergingModelsReproduceTheProjector) {
  struct Case {
    int t;
    double tol;  // on the density and the energy
  };
  const Case cases[] = {{51, 1e-5}, {72, 1e-3}, {96, 1e-5}, {97, 1e-5}, {98, 1e-5}, {99, 1e-5}};
  const int n = dw::kN;
  const dvec D0 = projector(dw::kFock, n, dw::kNo);
  const double E0 = trace_product(dw::kFock, D0, n);
  for (const Case& c : cases) {
    const dw::Output r = dw::analysis(c.t, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
    ASSERT_EQ(r.status, 0) << c.t << "\n" << r.out;
    // The closing comparison is the last report of the run.
    const std::size_t at = r.out.rfind("  E =");
    ASSERT_NE(at, std::string::npos) << c.t;
    const double E = numbers_after(r.out, "  E =", 1, at).at(0);
    const double dE = numbers_after(r.out, " dE =", 1, at).at(0);
    EXPECT_NEAR(dE, E - E0, 2e-8) << c.t;
    EXPECT_NEAR(E, E0, c.tol) << c.t;
    const dvec dq = numbers_after(r.out, "dq:", 1, at);
    EXPECT_NEAR(dq.at(0), 0.0, c.tol) << c.t;
    const std::size_t dmax = r.out.find("dD: max=", at);
    ASSERT_NE(dmax, std::string::npos) << c.t;
    EXPECT_LE(numbers_after(r.out, "dD: max=", 1, at).at(0), c.tol) << c.t;
    // The density printed before it: its energy is the printed E, and it
    // is the projector.
    const std::size_t dat = r.out.rfind("\nD:\n", dmax);
    const dvec D = numbers_after(r.out, "\nD:\n", D0.size(), dat);
    ASSERT_EQ(D.size(), D0.size()) << c.t;
    EXPECT_NEAR(trace_product(dw::kFock, D, n), E, 2e-5) << c.t;
    for (std::size_t k = 0; k < D.size(); ++k) EXPECT_NEAR(D[k], D0[k], c.tol) << c.t << " " << k;
    EXPECT_EQ(r.out.find("nan"), std::string::npos) << c.t;
  }
}

TEST(DmodelRuns, EachRunPrintsItsOwnLines) {
  struct Case {
    int t, status;
    std::vector<std::string> present, absent;
    std::string first, second;  // first printed before second (when given)
  };
  const Case cases[] = {
      {1, 0, {"a( 1):", "c( 3):", "bond:"}, {"  E =", "dD: max"}, "", ""},
      {12, 0, {"  N =", " dN =", "q:"}, {}, "  N =", "  E ="},
      {80, 1, {"a( 1):", "c( 1):"}, {"  E =", "A:"}, "", ""},
      {96, 0, {"dD: max", "a:\n"}, {"h ="}, "", ""},
      {97, 0, {"h ="}, {}, "h =", "A:"},
      {99, 0, {"h ="}, {}, "h =", "A:"},
  };
  for (const Case& c : cases) {
    const dw::Output r = dw::analysis(c.t, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
    EXPECT_EQ(r.status, c.status) << c.t << "\n" << r.out;
    // Everything checked comes after the reference report.
    const std::string run = r.out.substr(r.out.find("a="));
    for (const std::string& p : c.present)
      EXPECT_NE(run.find(p), std::string::npos) << c.t << ": " << p;
    for (const std::string& a : c.absent)
      EXPECT_EQ(run.find(a), std::string::npos) << c.t << ": " << a;
    if (!c.first.empty()) {
      EXPECT_LT(run.find(c.first), run.find(c.second)) << c.t;
    }
  }
}

TEST(DmodelRuns, RefitsRunFiveMinimisationsForLevelTwo) {
  // One occupation spectrum after the first orbital-value density, one
  // after each minimisation.
  const dw::Output a = dw::analysis(48, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
  const dw::Output b = dw::analysis(50, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  EXPECT_EQ(count_of(a.out, "oD:"), 2);
  EXPECT_EQ(count_of(b.out, "oD:"), 6);
}

TEST(DmodelRuns, DerivativeChecksAgree) {
  const dw::Output r = dw::analysis(0, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
  ASSERT_EQ(r.status, 0) << r.out;
  const dvec g = numbers_after(r.out, "gmax =", 1), h = numbers_after(r.out, "hmax =", 1);
  ASSERT_EQ(g.size(), 1u) << r.out;
  ASSERT_EQ(h.size(), 1u) << r.out;
  EXPECT_LT(g[0], 1e-6);
  EXPECT_LT(h[0], 1e-5);
  // Both residual checks end with "max =": over the block matrices, then
  // over the rotation angles; in both representations.
  for (int t : {32, 33}) {
    const dw::Output c = dw::analysis(t, dw::kFock, dw::kOffs, dw::kNo, dw::kSwitch);
    ASSERT_EQ(c.status, 0) << c.out;
    const std::size_t first = c.out.find("max =");
    ASSERT_NE(first, std::string::npos) << c.out;
    const std::size_t second = c.out.find("max =", first + 1);
    ASSERT_NE(second, std::string::npos) << c.out;
    EXPECT_LT(numbers_after(c.out, "max =", 1, first).at(0), 1e-7) << t;
    EXPECT_LT(numbers_after(c.out, "max =", 1, second).at(0), 1e-7) << t;
  }
}

} // namespace dmodel_runs_test
} // namespace talvero
