// Unrestricted CI on several processes: the block sigma dealt over the
// processes equals the one computed by each process alone, and the level
// solver, whose sigma vectors are so dealt, finds on every process the
// lowest eigenvalue of the dense matrix of the same space (a model
// Hamiltonian, and the hydroxyl radical's full CI in STO-3G).
#include "correlation/uci/uci_block_sigma.hpp"
#include "correlation/uci/uci_sigma.hpp"
#include "correlation/uci/uci_solver.hpp"
#include "correlation/uci/uci_space.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include "../small_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace uci_solver_mpi_test {
namespace {

using i64 = std::int64_t;

// Operands with reference-like Fock diagonals (occupied near -1, virtual
// near +1) and small couplings; the same numbers on every process.
uci_operands_rec model_operands(int noa, int nob, int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const i64 g = i64{m} * (m + 1) / 2;
  uci_operands_rec op;
  op.n = m;
  op.noa = noa;
  op.nob = nob;
  op.energy = -1.5;
  op.fock_a.resize(g);
  op.fock_b.resize(g);
  op.eri_aa.resize(g * (g + 1) / 2);
  op.eri_bb.resize(g * (g + 1) / 2);
  op.eri_ab.resize(g * g);
  for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
    for (double& x : *v) x = 0.05 * u(gen);
  for (int r = 0; r < m; ++r) {
    op.fock_a[r * (r + 1) / 2 + r] = (r < noa ? -1.0 : 1.0) + 0.1 * r;
    op.fock_b[r * (r + 1) / 2 + r] = (r < nob ? -1.0 : 1.0) + 0.1 * r;
  }
  return op;
}

// Lowest total energy of the explicit matrix of the space up to level K,
// from the determinant-driven sigma on this process alone.
double lowest_dense(const uci_operands_rec& op, int K) {
  const uci_space_rec sp = uci_space(op.noa, op.nob, op.n - op.noa, op.n - op.nob, K);
  const i64 N = sp.NK;
  std::vector<double> H(N * (N + 1) / 2), e(N, 0.0), col(N), V(N * N), w(N);
  for (i64 j = 0; j < N; ++j) {
    std::fill(e.begin(), e.end(), 0.0);
    e[j] = 1.0;
    uci_sigma_levels(op, sp, col.data(), e.data(), K);
    for (i64 i = j; i < N; ++i) H[i * (i + 1) / 2 + j] = col[i];
  }
  eig_sym(H.data(), V.data(), w.data(), static_cast<int>(N));
  return op.energy + w[0];
}

template <class F>
auto quiet(F&& f) {
  decltype(f()) r{};
  test::capture_stdout([&] { r = f(); });
  return r;
}

TEST(UciSolverMpi, DealtSigmaEqualsTheWholeOnEveryProcess) {
  struct Case {
    int noa, nob, m, K;
  } cases[] = {{2, 1, 5, 3}, {3, 2, 6, 4}, {1, 3, 5, 2}};
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.noa * 1000 + c.nob * 100 + c.m * 10 + c.K);
    const uci_operands_rec op = model_operands(c.noa, c.nob, c.m, 11 + c.m);
    const uci_space_rec sp = uci_space(c.noa, c.nob, c.m - c.noa, c.m - c.nob, c.K);
    std::vector<double> v(sp.NK), whole(sp.NK), dealt(sp.NK);
    for (int L = 0; L <= c.K; ++L) {
      for (double& x : v) x = u(gen);
      uci_block_sigma(op, sp, whole.data(), v.data(), L, false);
      uci_block_sigma(op, sp, dealt.data(), v.data(), L, true);
      for (i64 x = 0; x < sp.level_start[L + 1]; ++x) ASSERT_NEAR(dealt[x], whole[x], 1e-12);
    }
  }
}

TEST(UciSolverMpi, EnergiesAreTheDenseLowestOnEveryProcess) {
  // A model space at levels 2 and 3 and its full level.
  for (int K : {2, 3, 5}) {
    SCOPED_TRACE(K);
    const uci_operands_rec op = model_operands(3, 2, 6, 5);
    const double e = quiet([&] { return corr_uci_level_solver(op, K, 1, 1e-9); })[0];
    EXPECT_NEAR(e, lowest_dense(op, K), 1e-10);
  }
  // The hydroxyl radical: orbitals and operands on the master, handed out.
  using namespace test::incore;
  uci_operands_rec op;
  int head[3] = {};
  if (run_state.master) {
    // The in-core integrals and their transformation serve one process: the
    // master computes them as if alone.
    const int nproc = run_state.nproc;
    run_state.nproc = 1;
    const Reference p = scf_reference({{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697 / kBohr}},
                                      "STO-3G", 5, 4, 0);
    uci_transform_args a;
    a.energy_nuc = p.enuc;
    a.Ca = p.Ca.data();
    a.Cb = p.Cb.data();
    a.H = p.H.data();
    a.eri = p.eri.data();
    a.nocc_a = 5;
    a.nocc_b = 4;
    a.nbf = p.n;
    a.print = false;
    op = uci_integral_transform(a);
    run_state.nproc = nproc;
    head[0] = op.n;
    head[1] = op.noa;
    head[2] = op.nob;
  }
  message(head, 3, MSG_INT, 0, 'b');
  op.n = head[0];
  op.noa = head[1];
  op.nob = head[2];
  message(&op.energy, 1, MSG_DOUBLE, 0, 'b');
  const i64 g = i64{op.n} * (op.n + 1) / 2;
  op.fock_a.resize(g);
  op.fock_b.resize(g);
  op.eri_aa.resize(g * (g + 1) / 2);
  op.eri_bb.resize(g * (g + 1) / 2);
  op.eri_ab.resize(g * g);
  for (auto* v : {&op.fock_a, &op.fock_b, &op.eri_aa, &op.eri_bb, &op.eri_ab})
    message(v->data(), static_cast<int>(v->size()), MSG_DOUBLE, 0, 'b');
  const double e = quiet([&] { return corr_uci_level_solver(op, 3, 1, 1e-9); })[0];
  EXPECT_NEAR(e, lowest_dense(op, 3), 1e-10);
  EXPECT_LT(e - op.energy, -1e-3);
}

} // namespace
}  // namespace uci_solver_mpi_test
} // namespace talvero
