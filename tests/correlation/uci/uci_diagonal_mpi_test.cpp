// Unrestricted CI diagonal on several processes: the tables of the reference
// Fock matrices and the block diagonal equal, on the master, the diagonal of
// the determinant sigma (itself checked against an operator-built
// Hamiltonian), and E0 equals the determinant energy of the reference.
#include "correlation/uci/uci_diagonal.hpp"
#include "correlation/uci/uci_sigma.hpp"
#include "correlation/uci/uci_space.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace uci_diagonal_mpi_test {
namespace {

using i64 = std::int64_t;

// Both routes to the CI diagonal start from the same random integrals. The reference Fock matrices
// and E0 come first, are broadcast from process 0, and then feed the serial diagonal and the block
// routine. The block results are compared on the master, where the complete vector is expected.
TEST(UciDiagonalMpi, BlocksEqualTheSerialDiagonal) {
  struct Case {
    // The last case has no alpha electrons, so its blocks with an alpha excitation are empty.
    int noa, nob, n, K;
  } cases[] = {{2, 1, 5, 3}, {3, 3, 5, 2}, {0, 2, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noa * 100 + c.nob * 10 + c.n);
    const int n = c.n;
    const i64 g = i64{n} * (n + 1) / 2;
    // The seed depends on n alone, so the processes draw equal integrals without exchanging them.
    std::mt19937 gen(7 + n);
    std::uniform_real_distribution<double> u(-0.2, 0.2);
    std::vector<double> ha(g), hb(g);
    uci_operands_rec op;
    op.n = n;
    op.noa = c.noa;
    op.nob = c.nob;
    // For n = 5 there are g = 15 orbital pairs: 120 packed same-spin values, but a full 15 by 15
    // array for alpha-beta, whose two pairs differ in spin and cannot be swapped.
    op.eri_aa.resize(g * (g + 1) / 2);
    op.eri_bb.resize(g * (g + 1) / 2);
    op.eri_ab.resize(g * g);
    for (auto* v : {&ha, &hb, &op.eri_aa, &op.eri_bb, &op.eri_ab})
      for (double& x : *v) x = u(gen);
    op.fock_a.assign(g, 0.0);
    op.fock_b.assign(g, 0.0);
    double E0 = 0.0;
    test::capture_stdout([&] {
      uci_reference_fock_diagonals(op.fock_a.data(), op.fock_b.data(), &E0, ha.data(), hb.data(),
                                   op.eri_aa.data(), op.eri_bb.data(), op.eri_ab.data(), c.noa,
                                   c.nob, n);
    });
    message(op.fock_a.data(), static_cast<int>(g), MSG_DOUBLE, 0, 'b');
    message(op.fock_b.data(), static_cast<int>(g), MSG_DOUBLE, 0, 'b');
    message(&E0, 1, MSG_DOUBLE, 0, 'b');

    // E0: one-electron and pair energies of the reference occupations.
    auto pk = [](i64 a, i64 b) { return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a; };
    double e = 0.0;
    for (int i = 0; i < c.noa; ++i) {
      e += ha[pk(i, i)];
      for (int j = 0; j < i; ++j)
        e += op.eri_aa[pk(pk(i, i), pk(j, j))] - op.eri_aa[pk(pk(i, j), pk(i, j))];
      // The beta pair selects the row and the alpha pair the column. These terms are added in the
      // alpha loop alone, so each alpha-beta pair counts once.
      for (int j = 0; j < c.nob; ++j) e += op.eri_ab[pk(j, j) * g + pk(i, i)];
    }
    for (int i = 0; i < c.nob; ++i) {
      e += hb[pk(i, i)];
      for (int j = 0; j < i; ++j)
        e += op.eri_bb[pk(pk(i, i), pk(j, j))] - op.eri_bb[pk(pk(i, j), pk(i, j))];
    }
    EXPECT_NEAR(E0, e, 1e-12);

    const uci_space_rec sp = uci_space(c.noa, c.nob, n - c.noa, n - c.nob, c.K);
    std::vector<double> serial(sp.NK), blocks(sp.NK, 0.0);
    uci_diagonal(op, sp, serial.data(), c.K);
    test::capture_stdout([&] {
      // Block (L - q, q) is written at its own offset, so the pieces together fill the vector in
      // the layout of the serial diagonal.
      for (int L = 0; L <= c.K; ++L)
        for (int q = 0; q <= L; ++q)
          uci_diagonal_block(blocks.data() + sp.block(L - q, q), op.fock_a.data(),
                             op.fock_b.data(), op.eri_aa.data(), op.eri_bb.data(),
                             op.eri_ab.data(), c.noa, c.nob, n, L - q, q);
    });
    if (run_state.master) {
      for (i64 x = 0; x < sp.NK; ++x) EXPECT_NEAR(blocks[x], serial[x], 1e-12) << x;
    }
  }
}

} // namespace
}  // namespace uci_diagonal_mpi_test
} // namespace talvero
