// Several CISDT roots of random closed-shell systems of two, four and six
// electrons against the determinant Hamiltonian of the same integrals: the
// singlet levels of the determinants at most three excitations from the
// reference (for two electrons the full CI; six electrons have triples
// from three different occupied orbitals). The roots converge well below
// 1e-9 in energy.
#include "ci_reference.hpp"
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "jacobi_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace incore_cisdt_test {
namespace {

using namespace test::dense_incore;

// The singlet levels of H - E0 over the determinants of excitation level at
// most 3: eigenvalues of H + 50 S^2 on that (spin-complete) space, whose
// lowest ones are the singlets while every other multiplet lies 100 higher.
Vec cisdt_singlet_levels(const System& sys) {
  const DeterminantSpace d = determinant_space(sys);
  const std::vector<double> S2 = test::reference_spin_square(d.basis, sys.o, sys.o);
  std::vector<std::size_t> keep;
  for (std::size_t I = 0; I < d.F(); ++I)
    if (std::popcount(d.basis.bits[I] & ~d.reference) <= 3) keep.push_back(I);
  const std::size_t K = keep.size(), F = d.F();
  std::vector<double> A(K * K);
  for (std::size_t p = 0; p < K; ++p)
    for (std::size_t q = 0; q < K; ++q)
      A[p * K + q] = d.H[keep[p] * F + keep[q]] + 50.0 * S2[keep[p] * F + keep[q]];
  std::vector<double> w;
  test::jacobi_eigen(A, int(K), w);
  return w;
}

struct cisdt_run {
  std::vector<double> roots;
  double stored = 0.0;
  bool unconverged = false;
  std::string out;
};

// n roots of sys, root m stored; the printed " St." energies.
cisdt_run run_cisdt(const System& sys, int n, int m) {
  const icc_record_set r = test::write_incore_records(sys);
  cisdt_run x;
  x.out = test::capture_stdout([&] { icc_solve_cisdt(r, &x.stored, n, m); });
  x.unconverged = icc::take_unconverged();
  for (int q = 0; q < n; ++q) {
    const std::string key = " St. " + std::string(q < 10 ? " " : "") + std::to_string(q) + ": E=";
    const std::size_t at = x.out.find(key);
    EXPECT_NE(at, std::string::npos) << x.out;
    if (at != std::string::npos) x.roots.push_back(std::stod(x.out.substr(at + key.size())));
  }
  icc_free_records(r);
  return x;
}

TEST(IncoreCisdt, RootsAreTheSingletLevelsOfTheDeterminantSpace) {
  test::init_runtime(16, 16);
  const struct {
    int o, v, n;
    unsigned seed;
  } cases[] = {{1, 4, 3, 13u}, {1, 5, 2, 41u}, {1, 3, 3, 7u},
               {2, 3, 2, 29u}, {3, 2, 2, 5u}, {3, 3, 2, 11u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "o=" << c.o << " v=" << c.v << " n=" << c.n);
    const System sys = gapped_system(make_system(c.o, c.v, c.seed, true, 0.3), 1.0);
    const Vec levels = cisdt_singlet_levels(sys);
    const cisdt_run x = run_cisdt(sys, c.n, c.n - 1);
    EXPECT_FALSE(x.unconverged) << x.out;
    EXPECT_EQ(x.out.find("not converged"), std::string::npos) << x.out;
    ASSERT_EQ(x.roots.size(), std::size_t(c.n));
    // The St. lines print 8 decimals; the stored root carries all digits.
    for (int q = 0; q < c.n; ++q) EXPECT_NEAR(x.roots[std::size_t(q)], levels[std::size_t(q)], 6e-9);
    EXPECT_NEAR(x.stored, levels[std::size_t(c.n - 1)], 1e-9) << x.out;
  }
}

} // namespace
}  // namespace incore_cisdt_test
} // namespace talvero
