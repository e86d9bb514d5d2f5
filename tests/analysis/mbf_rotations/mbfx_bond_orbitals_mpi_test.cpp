// Group merging of bond orbitals on every process count: on the master the
// final Fock matrix has no occupied-virtual element of 0.0625 or more (the
// merging threshold), its occupied energy is variational against the test's
// own eigen-solve, the other processes print nothing, and every process
// comes back; the master-only sub-codes return at once elsewhere.
#include "analysis/mbf_rotations/mbfx_bond_orbitals.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_bond_orbitals_mpi_test {

using dvec = std::vector<double>;
using test::packed_at;

const double kUnused[5] = {0, 0, 0, 0, 0};

void expect_all_back() {
  int count = 1;
  message(&count, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(count, run_state.nproc);
  }
}

// The group merging on the master's matrix; every process calls it.
void expect_weak_couplings_after_merging(const std::vector<int>& offs, int No, double c,
                                         unsigned seed) {
  const int nb = static_cast<int>(offs.size()) - 1, n = offs[nb];
  dvec F = test::random_symmetric(n, seed);
  for (double& x : F) x *= c;
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = -1.0 + 2.0 * i / n;
  const std::string out = test::capture_stdout([&] {
    mbfx_bond_orbital_analysis(run_state.master ? F.data() : nullptr, nullptr, offs.data(),
                               kUnused, kUnused, No, nb, 1);
  });
  if (run_state.master) {
    const std::size_t at = out.rfind("F:\n");
    ASSERT_NE(at, std::string::npos) << out;
    const std::vector<std::string> lines = test::lines_of(out.substr(at + 3));
    ASSERT_GE(lines.size(), static_cast<std::size_t>(n));
    double ov = 0.0, E = 0.0;
    for (int i = 0; i < n; ++i) {
      const dvec row = test::numbers_of(lines[i]);
      ASSERT_EQ(row.size(), static_cast<std::size_t>(i + 1)) << lines[i];
      if (i < No) E += row[i];
      if (i >= No)
        for (int j = 0; j < No; ++j) ov = std::fmax(ov, std::fabs(row[j]));
    }
    EXPECT_LT(ov, 0.0625) << out;
    const dvec w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
    double E0 = 0.0;
    for (int k = 0; k < No; ++k) E0 += w[k];
    EXPECT_GE(E, E0 - 1e-6);
    EXPECT_GE(test::count_of(out, " n = "), 1);
  } else {
    EXPECT_EQ(out, "");
  }
}

TEST(BondOrbitalsMpi, GroupMergingLeavesOnlyWeakOccupiedVirtualCouplings) {
  // Seven functions (the products stay on the master) and 100, whose
  // products are shared out over two and three processes.
  expect_weak_couplings_after_merging({0, 1, 5, 6, 7}, 3, 0.3, 23);
  std::vector<int> offs = {0};
  for (int b = 0; b < 28; ++b) offs.push_back(offs.back() + (b % 7 == 0 ? 1 : 4));
  ASSERT_EQ(offs.back(), 100);
  expect_weak_couplings_after_merging(offs, 46, 0.08, 29);
  expect_all_back();
}

TEST(BondOrbitalsMpi, MasterOnlySubCodesReturnAtOnceElsewhere) {
  const std::vector<int> offs = {0, 1, 5, 6, 7};
  const int n = 7, No = 3, nb = 4;
  dvec F = test::random_symmetric(n, 23);
  for (int i = 0; i < n; ++i) F[packed_at(i, i)] = -1.0 + 0.29 * i;
  for (int t : {0, 2}) {
    const std::string o = test::capture_stdout([&] {
      mbfx_bond_orbital_analysis(run_state.master ? F.data() : nullptr, nullptr, offs.data(),
                                 kUnused, kUnused, No, nb, t);
    });
    if (!run_state.master) {
      EXPECT_EQ(o, "");
    }
  }
  expect_all_back();
}

} // namespace mbfx_bond_orbitals_mpi_test
} // namespace talvero
