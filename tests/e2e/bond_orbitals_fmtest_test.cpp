// Task FMTEST with the bond-orbital construction (scf print = 2000 + t) on
// the minimal-basis Fock matrices of water, ethene and benzene read back from their
// "mbf>" lines: the rotation sequences (t = 0) end with orthonormal orbitals
// of a variational occupied energy, the group merging (t = 1) leaves no
// occupied-virtual coupling of its threshold, the block eigenbasis report
// (t = 2) gives the frontier energies of the test's own block eigen-solves,
// and each analysis prints the same on one and three processes.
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
namespace bond_orbitals_fmtest_test {

using dvec = std::vector<double>;

// The analysis output: from its header to the end of the task's output.
std::string analysis_part(const std::string& out) {
  return analysis_lines(out, "\n\n t =");
}

// The rows of numbers that follow the last line equal to label.
std::vector<dvec> rows_after_last(const std::string& text, const std::string& label, int rows) {
  std::vector<dvec> out;
  const std::size_t at = text.rfind("\n" + label + "\n");
  if (at == std::string::npos) return out;
  std::istringstream in(text.substr(at + label.size() + 2));
  std::string line;
  for (int r = 0; r < rows && std::getline(in, line); ++r) {
    std::istringstream ls(line);
    dvec v;
    for (double x; ls >> x;) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

struct Molecule {
  const Geometry* geometry;
  std::vector<int> offs; // atom blocks of the minimal basis, in atom order
  int No;
};

class BondOrbitalsFmtest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    groups_ = new std::vector<std::string>{scf_mbf_group(kWater, 1), scf_mbf_group(kEthene, 1),
                                           scf_mbf_group(kBenzene, 1, 128)};
  }
  static void TearDownTestSuite() { delete groups_; }
  static std::vector<std::string>* groups_;
};
std::vector<std::string>* BondOrbitalsFmtest::groups_ = nullptr;

TEST_F(BondOrbitalsFmtest, SubCodesOnWaterEtheneAndBenzeneOnOneAndThreeProcesses) {
  const Molecule mols[] = {{&kWater, {0, 4, 5, 6}, 4},
                           {&kEthene, {0, 4, 8, 9, 10, 11, 12}, 6},
                           {&kBenzene, {0, 4, 8, 12, 16, 20, 24, 25, 26, 27, 28, 29, 30}, 15}};
  for (int m = 0; m < 3; ++m) {
    const Molecule& mol = mols[m];
    const std::string& group = (*groups_)[m];
    const int n = mol.offs.back(), No = mol.No;
    ASSERT_NE(group.find(" N=" + std::to_string(n) + "\n"), std::string::npos) << group;
    const dvec F = group_fock_matrix(group, n);
    const dvec w = jacobi_eigenvalues(F, n);
    double E0 = 0.0;
    for (int k = 0; k < No; ++k) E0 += w[k];
    for (int t : {0, 1, 2}) {
      const std::string input = fmtest_input(group, std::to_string(2000 + t), *mol.geometry);
      const ChildResult one = run(input), three = run(input, 3);
      ASSERT_EQ(one.status, 0) << t << "\n" << one.out;
      ASSERT_EQ(three.status, 0) << t << "\n" << three.out;
      const std::string a = analysis_part(one.out);
      ASSERT_FALSE(a.empty()) << one.out;
      EXPECT_EQ(a, analysis_part(three.out)) << t;
      EXPECT_EQ(a.find("nan"), std::string::npos) << a;
      EXPECT_NE(a.find("N=" + std::to_string(n) + " No=" + std::to_string(No) + "\n"),
                std::string::npos);
      if (t == 0) {
        // The last orbitals: orthonormal, occupied energy above the exact one.
        const std::vector<dvec> C = rows_after_last(a, "C:", n);
        ASSERT_EQ(C.size(), static_cast<std::size_t>(n)) << a;
        dvec d(n, 0.0);
        double dS = 0.0;
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q) {
            double s = 0.0, f = 0.0;
            for (int i = 0; i < n; ++i) {
              s += C[i][p] * C[i][q];
              for (int j = 0; j < n; ++j) f += C[i][p] * F[i + n * j] * C[j][q];
            }
            dS = std::max(dS, std::fabs(s - (p == q ? 1.0 : 0.0)));
            if (p == q) d[p] = f;
          }
        EXPECT_LT(dS, 1e-6);
        std::sort(d.begin(), d.end());
        double E = 0.0;
        for (int k = 0; k < No; ++k) E += d[k];
        EXPECT_GE(E, E0 - 1e-6);
        EXPECT_LT(E, E0 + 0.5);
        EXPECT_LE(count_of(a, "K:\n"), 32);
      } else if (t == 1) {
        const std::vector<dvec> W = rows_after_last(a, "F:", n);
        ASSERT_EQ(W.size(), static_cast<std::size_t>(n)) << a;
        double ov = 0.0, E = 0.0;
        for (int i = 0; i < n; ++i) {
          ASSERT_EQ(W[i].size(), static_cast<std::size_t>(i + 1));
          if (i < No) E += W[i][i];
          for (int j = 0; j < No && i >= No; ++j) ov = std::max(ov, std::fabs(W[i][j]));
        }
        EXPECT_LT(ov, 0.0625);
        EXPECT_GE(E, E0 - 1e-6);
      } else {
        // The frontier energies of the atom blocks' own eigen-solves.
        dvec e;
        for (std::size_t b = 0; b + 1 < mol.offs.size(); ++b) {
          const int o = mol.offs[b], s = mol.offs[b + 1] - o;
          dvec blk(s * s);
          for (int i = 0; i < s; ++i)
            for (int j = 0; j < s; ++j) blk[i + s * j] = F[(o + i) + n * (o + j)];
          const dvec wb = jacobi_eigenvalues(blk, s);
          e.insert(e.end(), wb.begin(), wb.end());
        }
        std::sort(e.begin(), e.end());
        const std::size_t at = a.find("eo: ");
        ASSERT_NE(at, std::string::npos) << a;
        std::istringstream in(a.substr(at + 4));
        double eo = NAN, ev = NAN;
        std::string word;
        in >> eo >> word >> ev;
        EXPECT_NEAR(eo, e[No - 1], 2e-8);
        EXPECT_NEAR(ev, e[No], 2e-8);
      }
    }
  }
}

} // namespace bond_orbitals_fmtest_test
} // namespace talvero::test::e2e
