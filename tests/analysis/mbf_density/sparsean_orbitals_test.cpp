// Sparse-orbital analysis on small Fock matrices over blocks of 4 and 1
// functions: the header counts, the exact occupied energy (the test's own
// Jacobi solver), the cluster energy of a block-diagonal matrix (its
// diagonal, the block transforms being the identity there), orbitals that
// end orthonormal with the exact energy, and which stages each sub-code and
// the print limit select.
#include "analysis/mbf_density/sparsean_orbitals.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace sparsean_orbitals_test {

const double kPenalty[5] = {1.0, 1.0, 1.0, 0.0, 0.0};

// Values of the lines that start with the prefix, in order.
std::vector<double> values_of(const std::string& out, const std::string& prefix) {
  std::vector<double> v;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) v.push_back(test::value_after(line, prefix));
  return v;
}

// Fock-like matrix: diagonal spread, couplings scaled by c.
std::vector<double> fock_of(int n, unsigned seed, double c) {
  std::vector<double> F = test::random_symmetric(n, seed);
  for (double& x : F) x *= c;
  for (int i = 0; i < n; ++i) F[test::packed_at(i, i)] = -2.0 + 0.37 * i + 0.1 * std::sin(i);
  return F;
}

double lowest_sum(const std::vector<double>& F, int n, int No) {
  const std::vector<double> w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  double s = 0.0;
  for (int k = 0; k < No; ++k) s += w[k];
  return s;
}

std::string run_analysis(const std::vector<double>& F, const std::vector<int>& off, int No, int k) {
  return test::capture_stdout([&] {
    mbfx_sparse_orbitals(F.data(), off.data(), kPenalty, No, static_cast<int>(off.size()) - 1, k);
  });
}

class SparseanOrbitals : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 1); }
};

TEST_F(SparseanOrbitals, BlockDiagonalMatrixGivesSingleFunctionClusters) {
  const std::vector<int> off{0, 4, 5, 9};
  const int n = 9, No = 3;
  std::vector<double> F = fock_of(n, 3, 0.3);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const auto blk = [&](int r) { return r < 4 ? 0 : (r < 5 ? 1 : 2); };
      if (blk(i) != blk(j)) F[test::packed_at(i, j)] = 0.0;
    }
  const std::string out = run_analysis(F, off, No, 1);
  EXPECT_NE(out.find("\n N =   9  No =   3 Nv =   6\n M =  33\n L =  12\n wa = 1.0000000000\n"),
            std::string::npos)
      << out;
  const double E0 = lowest_sum(F, n, No);
  ASSERT_EQ(values_of(out, " E0 = ").size(), 1u);
  EXPECT_NEAR(values_of(out, " E0 = ")[0], E0, 1e-8);
  EXPECT_NE(out.find("LF = 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("nnc=9\n"), std::string::npos) << out;
  // With no couplings the transforms stay the identity: the clusters are the
  // functions themselves, their energies the diagonal of F.
  std::vector<double> d(n);
  for (int i = 0; i < n; ++i) d[i] = F[test::packed_at(i, i)];
  std::sort(d.begin(), d.end());
  const double E = d[0] + d[1] + d[2];
  const std::vector<double> Es = values_of(out, "  E = "), dEs = values_of(out, " dE = ");
  ASSERT_GE(Es.size(), 2u) << out;
  EXPECT_NEAR(Es[0], E, 1e-8);
  EXPECT_NEAR(dEs[0], E - E0, 1e-8);
  // The passes then decouple occupied and virtual orbitals: the energy of
  // the last pass is the exact one and the orbitals end orthonormal.
  EXPECT_NEAR(Es.back(), E0, 1e-6) << out;
  const std::vector<double> dS = values_of(out, " dS = ");
  ASSERT_EQ(dS.size(), 3u) << out;
  EXPECT_LT(dS.back(), 1e-5) << out;
}

TEST_F(SparseanOrbitals, CoupledMatrixEndsWithTheExactEnergyForEachRefinement) {
  const std::vector<int> off{0, 4, 5, 6};
  const int n = 6, No = 4;
  const std::vector<double> F = fock_of(n, 17, 0.25);
  const double E0 = lowest_sum(F, n, No);
  for (int k : {1, 2, 3}) {
    SCOPED_TRACE(k);
    const std::string out = run_analysis(F, off, No, k);
    EXPECT_NEAR(values_of(out, " E0 = ").at(0), E0, 1e-8);
    EXPECT_NE(out.find("LF = "), std::string::npos);
    const std::vector<double> Es = values_of(out, "  E = "), Nt = values_of(out, " Nt = ");
    ASSERT_GE(Es.size(), 2u) << out;
    ASSERT_GE(Nt.size(), 1u) << out;
    // Rotations and pruning leave energy errors of the order of the pruning.
    EXPECT_NEAR(Es.back(), E0, 1e-4) << out;
    EXPECT_LT(values_of(out, " dS = ").back(), 1e-4) << out;
    EXPECT_NE(out.find(" o: Nt = "), std::string::npos);
    EXPECT_NE(out.find(" ov: Ns = "), std::string::npos);
  }
}

TEST_F(SparseanOrbitals, SubCodesSelectTheirStages) {
  const std::vector<int> off{0, 4, 5, 6};
  const std::vector<double> F = fock_of(6, 17, 0.25);
  struct Case {
    int k;
    bool links, pairs;
    const char* marker; // a line of the stage that ends the run
  };
  const Case cases[] = {
      {0, false, false, "g(  1) = "}, {96, false, false, "c( 3):"},  {97, false, false, "It= 0:"},
      {98, false, true, "\neij:\n"},  {99, false, true, "\neij:\n"},
  };
  for (const Case& c : cases) {
    const std::string out = run_analysis(F, off, 4, c.k);
    EXPECT_NE(out.find(c.marker), std::string::npos) << c.k << "\n" << out;
    EXPECT_EQ(out.find("LF = ") != std::string::npos, c.links) << c.k;
    EXPECT_EQ(out.find(" ij = ") != std::string::npos, c.pairs) << c.k;
    EXPECT_EQ(test::count_of(out, "\neij:\n"), c.pairs ? 2 : 0) << c.k;
    EXPECT_EQ(out.find(" Nt = "), std::string::npos) << c.k;
  }
}

TEST_F(SparseanOrbitals, LargeMatricesKeepOnlyTheSummaries) {
  // 129 functions: 32 blocks of 4 and one of 1.
  std::vector<int> off{0};
  for (int b = 0; b < 32; ++b) off.push_back(off.back() + 4);
  off.push_back(129);
  const std::vector<double> F = fock_of(129, 5, 0.02);
  const std::string out = run_analysis(F, off, 60, 3);
  for (const char* absent : {"F:\n", "C:\n", "S:\n", "Fvo:\n", "c( 1):\n"})
    EXPECT_EQ(out.find(absent), std::string::npos) << absent;
  for (const char* present :
       {" N0 = ", "log2(C):\n", "log2(Fvo):\n", "  E = ", " dE = ", " g = ", " Nt = ", " dS = "})
    EXPECT_NE(out.find(present), std::string::npos) << present;
  EXPECT_NEAR(values_of(out, " E0 = ").at(0), lowest_sum(F, 129, 60), 1e-7);
}

TEST_F(SparseanOrbitals, NoVirtualOrbitalStopsWithAMessage) {
  const std::vector<int> off{0, 4, 5, 6};
  const std::vector<double> F = fock_of(6, 17, 0.25);
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(8, 1);
    mbfx_sparse_orbitals(F.data(), off.data(), kPenalty, 6, 3, 1);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("sparse-orbital analysis: 6 occupied orbitals, 3 blocks, 6 functions"),
            std::string::npos)
      << r.out;
}

} // namespace sparsean_orbitals_test
} // namespace talvero
