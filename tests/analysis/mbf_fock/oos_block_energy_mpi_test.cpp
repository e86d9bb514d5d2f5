// The collective packed-block fit, its total matrix gradient, the block
// energy and both minimisers on every process count: every process takes
// part in every call and leaves it with the same result, and the master's
// values meet the same process-independent references (idempotent diagonal
// blocks of the right trace, the dense energy formula, central differences
// with refits, a stationary minimum). The large case (100 one-function
// blocks) makes the matrix products split over the processes.
#include "analysis/mbf_fock/oos_block_energy.hpp"
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"

#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "packed_block_model.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace oos_block_energy_mpi_test {

using dvec = std::vector<double>;
using test::packed_at;
using test::PackedBlockCase;

constexpr double fit_tol = 1e-13;

bool master() { return run_state.master != 0; }

// The same int on every process, as the master sees it.
int master_value(int v) {
  int w = v;
  message(&w, 1, MSG_INT, 0, 'b');
  return w;
}

PackedBlockCase large_case() {
  std::vector<int> off(101);
  for (int b = 0; b <= 100; ++b) off[b] = b;
  return test::packed_block_case(off, 31, 0.15, 0.04);
}

// Output of the collective calls goes to a file on every process.
template <class Fn>
void quietly(Fn fn) {
  test::capture_stdout(fn);
}

double full_dot(const dvec& a, const dvec& b, int n) {
  double s = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) s += (p == q ? 1.0 : 2.0) * a[packed_at(p, q)] * b[packed_at(p, q)];
  return s;
}

TEST(OosBlockEnergyMpi, FitAndTotalGradientOnSplitProducts) {
  const PackedBlockCase c = large_case();
  dvec P = c.P0;
  int rc = -1;
  quietly([&] {
    rc = oos_kron_fit_solve(P.data(), c.M.data(), c.off.data(), c.nblk, 400, 0, c.n_total,
                            fit_tol);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(master_value(rc), rc);
  if (master()) {
    const dvec D = test::packed_block_dense_density(c, P, c.M);
    EXPECT_LT(test::diagonal_block_idempotency_error(c, D), 1e-12);
    double tr = 0.0;
    for (int i = 0; i < c.N; ++i) tr += D[test::dense_at(i, i, c.N)];
    EXPECT_NEAR(tr, c.n_total, 1e-11);
  }
  // Total derivative of Tr(D W) by M against refits at displaced M.
  const dvec W = test::random_symmetric(c.N, 5);
  dvec G(W.size());
  oos_kron_fit_matrix_grad(G.data(), P.data(), nullptr, W.data(), c.M.data(), c.off.data(),
                           c.n_total, c.nblk);
  const int q = static_cast<int>(packed_at(7, 3));
  const auto L = [&](const dvec& M) {
    dvec Q = P;
    quietly([&] {
      oos_kron_fit_solve(Q.data(), M.data(), c.off.data(), c.nblk, 400, -1, c.n_total, fit_tol);
    });
    dvec D(M.size());
    if (master())
      oos_packed_block_density(D.data(), M.data(), Q.data(), nullptr, c.off.data(), c.nblk,
                               c.n_total, 1);
    return full_dot(D, W, c.N);
  };
  const double fd = test::central_difference(
      [&](double u) {
        dvec M = c.M;
        M[q] = u;
        return L(M);
      },
      c.M[q], 1e-3);
  if (master()) {
    EXPECT_NEAR(2.0 * G[q], fd, 1e-6);
  }
}

TEST(OosBlockEnergyMpi, EnergyOnSplitProducts) {
  const PackedBlockCase c = large_case();
  dvec F0 = c.M;
  const dvec d = test::random_symmetric(c.N, 6);
  for (std::size_t k = 0; k < F0.size(); ++k) F0[k] += 0.05 * d[k];
  const dvec pw = test::random_values(static_cast<std::size_t>(c.nblk) * (c.nblk + 1) / 2, 7, 0.2, 1.0);
  dvec P = c.P0, G(c.M.size());
  double E = 0.0;
  quietly([&] {
    oos_block_energy_eval(&E, G.data(), c.M.data(), F0.data(), P.data(), pw.data(), c.n_total,
                          0.8, 0.6, 0.3, fit_tol, c.off.data(), 1, c.nblk);
  });
  if (master()) {
    EXPECT_NEAR(E, test::packed_block_dense_energy(c, F0, pw, c.M, P, 0.8, 0.6, 0.3, 1), 1e-10);
  }
}

// Blocks 1 + 2, no block penalty: M = F0 is the known minimum (the refitted
// density there is the spectral projector of F0).
TEST(OosBlockEnergyMpi, MinimisersReachTheKnownMinimumOnEveryProcessCount) {
  const PackedBlockCase c = test::packed_block_case({0, 1, 3}, 24);
  dvec F0 = c.M;
  const dvec d = test::random_symmetric(c.N, 25);
  for (std::size_t k = 0; k < F0.size(); ++k) F0[k] += 0.1 * d[k];
  const dvec pw = test::random_values(3, 26, 0.2, 1.0);
  const double gthr = 1e-7;
  dvec M0 = F0;
  const dvec r = test::random_symmetric(c.N, 77);
  for (std::size_t k = 0; k < M0.size(); ++k) M0[k] += 0.05 * r[k];
  dvec Mcg = M0, Pcg = c.P0, Mnt = M0, Pnt = c.P0;
  quietly([&] {
    oos_block_energy_cg_minimize(Mcg.data(), F0.data(), Pcg.data(), pw.data(), c.off.data(), 0,
                                 c.n_total, 0.5, 1.0, 0.0, fit_tol, gthr, c.nblk, 200, 16);
    oos_block_energy_newton_minimize(Mnt.data(), F0.data(), Pnt.data(), pw.data(), c.off.data(),
                                     0, c.n_total, 0.5, 1.0, 0.0, fit_tol, gthr, c.nblk, 40);
  });
  if (master()) {
    EXPECT_LT(test::dense_max_diff(Mcg, F0), 1e-6);
    EXPECT_LT(test::dense_max_diff(Mnt, F0), 1e-6);
  }
  // Convergence found in the last permitted iteration: one more evaluation
  // follows, and every process must take part in it. The threshold lies
  // between the gradients of the first two iterations of a plain run.
  dvec M1 = M0, P1 = c.P0;
  const std::string out = test::capture_stdout([&] {
    oos_block_energy_newton_minimize(M1.data(), F0.data(), P1.data(), pw.data(), c.off.data(), 0,
                                     c.n_total, 0.5, 1.0, 0.0, fit_tol, 0.0, c.nblk, 2);
  });
  double g[2] = {0.0, 0.0};
  if (master())
    for (int k = 0; k < 2; ++k) {
      const std::size_t at = out.find("\nIT=  " + std::to_string(k) + ": E = ");
      EXPECT_NE(at, std::string::npos); // no early return: the others wait
      if (at == std::string::npos) break;
      std::sscanf(out.c_str() + out.find(" g = ", at), " g = %lf", &g[k]);
    }
  double gthr1 = 0.5 * (g[0] + g[1]);
  message(&gthr1, 1, MSG_DOUBLE, 0, 'b');
  M1 = M0;
  P1 = c.P0;
  int lines = 0;
  const std::string out2 = test::capture_stdout([&] {
    oos_block_energy_newton_minimize(M1.data(), F0.data(), P1.data(), pw.data(), c.off.data(), 0,
                                     c.n_total, 0.5, 1.0, 0.0, fit_tol, gthr1, c.nblk, 2);
  });
  if (master()) {
    EXPECT_GT(g[0], g[1]);
    lines = test::count_of(out2, "\nIT=");
    EXPECT_NE(out2.find("\nIT= -1: E = "), std::string::npos);
  }
  EXPECT_EQ(master_value(lines), 3);
}

} // namespace oos_block_energy_mpi_test
} // namespace talvero
