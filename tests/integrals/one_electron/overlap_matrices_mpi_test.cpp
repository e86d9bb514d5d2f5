// The distributed overlap builders (atom-pair norms, pair-form gradient)
// give on the master what the master-only overlap matrix implies, for any
// process count (more processes than atoms included).
#include "integrals/one_electron/overlap_matrices.hpp"

#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {
namespace overlap_matrices_mpi_test {
namespace {

// Forwards degree, exponents and coefficients to the shared test helper, so that the shells of
// SmallBasis can be written as initializer lists.
shell_input_rec make_shell(int L, std::vector<double> a, std::vector<double> c) {
  return test::shell_input(L, a, c);
}

// Three atoms of a heavy set (s, p, d) and two of a light one (s), built the
// same on every process.
struct SmallBasis {
  double coords[15] = {0.0, 0.1, -0.2, 1.4, 0.3, 0.5, -0.9, 1.2,
                       0.8, 0.2, -1.5, 0.9, 2.1, 1.0, -0.6};
  basis_rec *basis = nullptr;
  void *mark = nullptr;
  SmallBasis() {
    // Taken before the shell sets and the basis are built, because the destructor releases only
    // this one pointer.
    mark = mem(nullptr, 8, 1);
    auto a = std::vector<shell_input_rec>{make_shell(0, {6.0, 1.2}, {0.4, 0.7}),
                                          make_shell(1, {2.0, 0.5}, {0.5, 0.6}),
                                          make_shell(2, {0.8}, {1.0})};
    auto b = std::vector<shell_input_rec>{make_shell(0, {3.0, 0.6}, {0.5, 0.5})};
    shell_set_rec *sets[2] = {bas_shell_set_build(a.data(), 3, 0),
                              bas_shell_set_build(b.data(), 1, 0)};
    bas_shell_normalize(sets[0], 0);
    bas_shell_normalize(sets[1], 0);
    // Entry i is the shell set of atom i, so atoms 0, 2 and 4 get the s, p, d set. That makes 3 *
    // 9 + 2 * 1 = 29 functions.
    const int map[] = {0, 1, 0, 1, 0};
    basis = bas_build(5, map, sets, coords);
  }
  ~SmallBasis() { mem(mark, 0, -1); }
  int n() const { return basis->nf; }
  std::size_t U() const { return static_cast<std::size_t>(n()) * (n() + 1) / 2; }
};

// Element (i, j) of a symmetric matrix stored as its lower triangle by rows, with the indices in
// either order: (1, 3) becomes I = 3, J = 1 and reads entry 3 * 4 / 2 + 1 = 7.
double packed(const std::vector<double> &P, int i, int j) {
  const int I = i > j ? i : j, J = i > j ? j : i;
  return P[static_cast<std::size_t>(I) * (I + 1) / 2 + J];
}

TEST(OverlapMatricesMpi, AtomNormsMatchTheOverlapMatrix) {
  SmallBasis b;
  std::vector<double> S(b.U());
  int1e_overlap(S.data(), b.basis, 1e-15);
  // One entry for each of the 5 * 6 / 2 = 15 atom pairs. A norm cannot be negative, so an entry
  // left unwritten fails the comparison.
  std::vector<double> norms(15, -1.0);
  // Each process makes this call, and only the master passes a result buffer, so the early return
  // has to stay below it.
  int1e_overlap_atom_norms(b.basis, run_state.master ? norms.data() : nullptr, 1e-15);
  if (!run_state.master)
    return;
  const int *first = b.basis->atom_first;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // The whole rectangular block is summed. For i == j this counts both (I, J) and (J, I), as
      // the Frobenius norm requires.
      for (int I = first[i]; I < first[i + 1]; ++I)
        for (int J = first[j]; J < first[j + 1]; ++J)
          s += std::pow(packed(S, I, J), 2);
      EXPECT_NEAR(norms[i * (i + 1) / 2 + j], std::sqrt(s), 1e-13) << i << " " << j;
    }
}

TEST(OverlapMatricesMpi, PairGradientMatchesFiniteDifferences) {
  SmallBasis b;
  const int f = 2, n = b.n();
  std::vector<double> X(f * n), Y(f * n);
  for (int k = 0; k < f * n; ++k) {
    X[k] = std::sin(1.0 + k);
    Y[k] = std::cos(0.3 * k);
  }
  // Sum over c of X_c^T S Y_c, with S rebuilt from the current coordinates. The vector index c
  // runs fastest in X and Y.
  auto form = [&] {
    std::vector<double> S(b.U());
    int1e_overlap(S.data(), b.basis, 1e-15);
    double s = 0.0;
    for (int c = 0; c < f; ++c)
      for (int I = 0; I < n; ++I)
        for (int J = 0; J < n; ++J)
          s += X[c + I * f] * packed(S, I, J) * Y[c + J * f];
    return s;
  };
  // The nonzero start shows that the gradient is added to g rather than stored over it; the check
  // subtracts the 0.5 again.
  std::vector<double> g(15, 0.5);
  int1e_overlap_pair_grad(b.basis, run_state.master ? X.data() : nullptr,
                          run_state.master ? Y.data() : nullptr, g.data(), f, 1e-15);
  // The error of the central difference scales with h^2 = 1e-8, which fits the tolerance of 1e-7.
  const double h = 1e-4;
  for (int q = 0; q < 15; ++q) {
    const double c = b.coords[q];
    // The basis is not rebuilt, so the difference relies on it reading its positions from this
    // array.
    b.coords[q] = c + h;
    const double p = form();
    b.coords[q] = c - h;
    const double m = form();
    b.coords[q] = c;
    // Only the comparison is limited to the master; form() runs on each process, which keeps their
    // sequence of integral calls the same.
    if (run_state.master) {
      EXPECT_NEAR(g[q] - 0.5, (p - m) / (2 * h), 1e-7) << q;
    }
  }
}

} // namespace
}  // namespace overlap_matrices_mpi_test
} // namespace talvero
