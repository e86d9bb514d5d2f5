// Task FMTEST with the sphere-confined orbital fit (scf print 300 - 399) on
// the minimal-basis Fock matrix of a water SCF: the run ends normally within
// its iteration limits, the printed overlap and Fock matrices of the masked
// orbitals are those of the printed orbitals and the test's own Fock matrix,
// their generalised eigenvalues are the Fock matrix's own (U^-1 F U has the
// spectrum of F for any invertible U), the derivative checks agree, codes
// 300 and 399 give the same run, and one and three processes print the same
// analysis.
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace sphere_fit_fmtest_test {

constexpr int kN = 6;

// The analysis output: from the radius line to the end of the checks.
std::string analysis_part(const std::string& out) {
  const std::size_t a = out.find("\n r=");
  if (a == std::string::npos) return "";
  const std::size_t b = out.rfind("max=");
  return out.substr(a, out.find('\n', b) - a);
}

// The count values after the label line "label\n" (numbers only).
std::vector<double> numbers_after(const std::string& text, const std::string& label, int count) {
  std::vector<double> v;
  const std::size_t at = text.find("\n" + label + "\n");
  if (at == std::string::npos) return v;
  std::istringstream in(text.substr(at + label.size() + 2));
  double x;
  while (static_cast<int>(v.size()) < count && in >> x) v.push_back(x);
  return v;
}

// Dense symmetric n x n from a packed lower triangle printed row by row.
std::vector<double> unpack(const std::vector<double>& p, int n) {
  std::vector<double> A(n * n);
  int k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++k) A[i + n * j] = A[j + n * i] = p[k];
  return A;
}

std::vector<double> max_values(const std::string& text) {
  std::vector<double> v;
  for (std::size_t at = text.find("\nmax="); at != std::string::npos;
       at = text.find("\nmax=", at + 1))
    v.push_back(std::stod(text.substr(at + 5)));
  return v;
}

class SphereFitFmtest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { group_ = new std::string(scf_mbf_group(kWater, 1)); }
  static void TearDownTestSuite() { delete group_; }
  static const std::string& group() { return *group_; }
  static std::string* group_;
};
std::string* SphereFitFmtest::group_ = nullptr;

TEST_F(SphereFitFmtest, MaskedOrbitalsKeepTheFockSpectrumAndChecksAgree) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  std::istringstream fin(group().substr(group().find("Fa=") + 3));
  std::vector<double> Fp(kN * (kN + 1) / 2);
  for (double& x : Fp) fin >> x;
  const std::vector<double> F = unpack(Fp, kN);
  const std::vector<double> eF = test::jacobi_eigenvalues(F, kN);

  // Every mask 1 (the default radius 25), spheres that cut the O-H bonds
  // (1.8 bohr) inside their switching zones, and hard spheres (width 0)
  // that hold the O-H but not the H-H pairs.
  for (const char* code : {"301", "301 distance=2.5,1.0", "301 distance=2.5,0"}) {
    SCOPED_TRACE(code);
    const ChildResult r = run(fmtest_input(group(), code));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string a = analysis_part(r.out);
    ASSERT_FALSE(a.empty()) << r.out;
    EXPECT_EQ(a.find("nan"), std::string::npos) << a;
    EXPECT_GE(test::count_of(a, "\nIt="), 1);
    EXPECT_LE(test::count_of(a, "\nIt="), 16);
    EXPECT_LE(test::count_of(a, "\nit=  5:"), 0);
    const std::vector<double> U = numbers_after(a, "C:", kN * kN);
    const std::vector<double> S = unpack(numbers_after(a, "S:", kN * (kN + 1) / 2), kN);
    const std::vector<double> FS = unpack(numbers_after(a, "F:", kN * (kN + 1) / 2), kN);
    ASSERT_EQ(U.size(), std::size_t{kN * kN});
    // The printed C is row by row: U(i, j) is value i*n + j.
    for (int i = 0; i < kN; ++i)
      for (int j = 0; j < kN; ++j) {
        double s = 0.0, f = 0.0;
        for (int u = 0; u < kN; ++u) {
          s += U[u * kN + i] * U[u * kN + j];
          for (int v = 0; v < kN; ++v) f += U[u * kN + i] * F[u + kN * v] * U[v * kN + j];
        }
        EXPECT_NEAR(S[i + kN * j], s, 1e-6);
        EXPECT_NEAR(FS[i + kN * j], f, 1e-6);
      }
    // Generalised eigenvalues of (FS, S) through S = L L^T.
    std::vector<double> L(kN * kN, 0.0);
    for (int j = 0; j < kN; ++j) {
      double d = S[j + kN * j];
      for (int k = 0; k < j; ++k) d -= L[j + kN * k] * L[j + kN * k];
      ASSERT_GT(d, 0.0);
      L[j + kN * j] = std::sqrt(d);
      for (int i = j + 1; i < kN; ++i) {
        double s = S[i + kN * j];
        for (int k = 0; k < j; ++k) s -= L[i + kN * k] * L[j + kN * k];
        L[i + kN * j] = s / L[j + kN * j];
      }
    }
    // M = L^-1 FS L^-T by forward substitution, columns then rows.
    std::vector<double> M = FS;
    for (int pass = 0; pass < 2; ++pass) {
      for (int c = 0; c < kN; ++c)
        for (int i = 0; i < kN; ++i) {
          double s = M[i + kN * c];
          for (int k = 0; k < i; ++k) s -= L[i + kN * k] * M[k + kN * c];
          M[i + kN * c] = s / L[i + kN * i];
        }
      std::vector<double> T(kN * kN);
      for (int i = 0; i < kN; ++i)
        for (int j = 0; j < kN; ++j) T[i + kN * j] = M[j + kN * i];
      M = T;
    }
    const std::vector<double> eM = test::jacobi_eigenvalues(M, kN);
    for (int k = 0; k < kN; ++k) EXPECT_NEAR(eM[k], eF[k], 2e-5) << k;
    // Gradient check (central differences, step 1e-4) and Hessian check.
    const std::vector<double> mx = max_values(a);
    ASSERT_EQ(mx.size(), 2u) << a;
    EXPECT_LT(mx[0], 1e-6);
    EXPECT_LT(mx[1], 1e-5);
  }
  const std::string a300 = analysis_part(run(fmtest_input(group(), "300")).out);
  EXPECT_FALSE(a300.empty());
  EXPECT_EQ(a300, analysis_part(run(fmtest_input(group(), "399")).out));
}

TEST_F(SphereFitFmtest, SameAnalysisOnOneAndThreeProcesses) {
  const std::string input = fmtest_input(group(), "301 distance=2.5,1.0");
  const ChildResult one = run(input), three = run(input, 3);
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(three.status, 0) << three.out;
  const std::string a = analysis_part(one.out);
  ASSERT_FALSE(a.empty()) << one.out;
  EXPECT_EQ(a, analysis_part(three.out));
}

// Radius and width 0: no orbital keeps a part inside its sphere; the run
// stops with a message instead of printing NaN.
TEST_F(SphereFitFmtest, EmptySpheresStopWithMessage) {
  const ChildResult r = run(fmtest_input(group(), "301 distance=0,0"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("sphere-confined orbital fit: 6 orbitals have no part inside their spheres"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("nan"), std::string::npos) << r.out;
}

} // namespace sphere_fit_fmtest_test
} // namespace talvero::test::e2e
