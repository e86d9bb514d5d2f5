// Reference determinant of the level-truncated CI: its energy equals the
// full-space Hamiltonian diagonal of that determinant, the two-orbital
// closed form, and the block division by orbital-energy differences computed
// from the occupied orbitals of each determinant.
#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_reference_fock.hpp"
#include "correlation/ci/ci_strings.hpp"

#include "ci_reference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace talvero {
namespace ci_reference_fock_test {
namespace {

// Runs four electron counts, including an empty reference and two electrons in two orbitals; entry
// 0 of the full diagonal is the determinant with the lowest orbitals filled.
TEST(CiReferenceFock, EnergyIsTheReferenceDiagonal) {
  for (auto [na, nb, n] : {std::tuple{2, 2, 4}, {3, 1, 5}, {0, 0, 3}, {1, 1, 2}}) {
    const test::ActiveIntegrals I = test::random_active_integrals(n, 61 + n);
    const int v = n * (n + 1) / 2;
    std::vector<double> Fa(v), Fb(v), diag(dci_full_string_count(n, na) * dci_full_string_count(n, nb));
    // The start value 1.0 must be overwritten: without electrons the energy is 0, so a call that
    // left e alone or added to it would fail the comparison below.
    double e = 1.0;
    dci_reference_fock(Fa.data(), Fb.data(), &e, I.h.data(), I.g.data(), na, nb, n);
    dci_full_diagonal(diag.data(), I.h.data(), I.g.data(), na, nb, n);
    EXPECT_NEAR(e, diag[0], 1e-12);
    if (na == 0 && nb == 0) {
      // With no occupied orbital there is no two-electron term, so the Fock matrix must equal the
      // one-electron matrix exactly.
      for (int k = 0; k < v; ++k) EXPECT_EQ(Fa[k], I.h[k]);
    }
    if (n == 2) {
      // One electron of each spin in orbital 0: Coulomb gives 2 (00|00) and alpha exchange takes
      // one away.
      EXPECT_NEAR(Fa[0], I.h[0] + I.g[0], 1e-14);
      EXPECT_NEAR(e, 2 * I.h[0] + I.g[0], 1e-14);
    }
  }
}

TEST(CiReferenceFock, BlockDivisionByOrbitalEnergyDifferences) {
  for (auto [na, nb, n, p, q] :
       {std::tuple{2, 2, 4, 1, 1}, {2, 2, 4, 2, 0}, {3, 1, 5, 1, 1}, {3, 1, 5, 2, 0}}) {
    const test::ActiveIntegrals I = test::random_active_integrals(n, 71);
    const int v = n * (n + 1) / 2;
    std::vector<double> Fa(v), Fb(v);
    double e = 0.0;
    dci_reference_fock(Fa.data(), Fb.data(), &e, I.h.data(), I.g.data(), na, nb, n);
    const int K = p + q;
    const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
    const dci_level_space_map map = dci_level_to_full_map(na, nb, n, K);
    // K = p + q is the smallest level that contains the block; for 2, 2, 4 with p = q = 1 it has 4
    // * 4 = 16 entries.
    const int first = t.offset(p, q), size = t.alpha_count()[p] * t.beta_count()[q];
    const std::vector<double> in = test::random_vec(size, 9);
    // The nonzero start shows that the quotient is added to out, not stored over it.
    std::vector<double> out(size, 0.5);
    const double shift = -0.3;
    dci_block_divide_by_diagonal(out.data(), in.data(), Fa.data(), Fb.data(), na, nb, shift, n, p, q);
    const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
    std::vector<int> list(F * (na + nb));
    dci_full_determinant_list(list.data(), na, nb, n);
    auto diag = [](const std::vector<double>& Fm, int i) { return Fm[i * (i + 1) / 2 + i]; };
    for (int x = 0; x < size; ++x) {
      const int* occ = list.data() + map.full_index[first + x] * (na + nb);
      double D = 0.0;
      // Orbitals shared with the reference cancel: alpha occupation {0, 2} against {0, 1} leaves
      // F_22 - F_11.
      for (int k = 0; k < na; ++k) D += diag(Fa, occ[k]) - diag(Fa, k);
      for (int k = 0; k < nb; ++k) D += diag(Fb, occ[na + k]) - diag(Fb, k);
      EXPECT_NEAR(out[x], 0.5 + in[x] / (D - shift), 1e-12);
    }
  }
}

} // namespace
}  // namespace ci_reference_fock_test
} // namespace talvero
