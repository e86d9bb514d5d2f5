// Collective eigen-solver pieces: every process runs every test; results are
// checked on the master against the serial routines.
#include "numeric/linear_algebra/householder.hpp"

#include "random_data.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <random>
#include <vector>

namespace talvero {
namespace symmetric_eigen_mpi_test {
namespace {

using test::random_symmetric;
using test::random_values;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Messages sent plus received by this process so far.
long message_count() {
  MsgStatisticsExport s{};
  message(&s, 0, MSG_CHAR, 0, 'i');
  return static_cast<long>(s.sent_count) + s.received_count;
}

TEST(SymmetricEigenMpi, RowsScatterAndGather) {
  const int P = run_state.nproc, me = run_state.rank;
  for (const int nrows : {2, 7, 13}) {
    const int ncols = 5;
    const auto M = random_values(static_cast<std::size_t>(nrows) * ncols, 40u + nrows);
    double* local = mat_rows_scatter_mpi(M.data(), nrows, ncols);
    const int nloc = (P + nrows - me - 1) / P;
    for (int t = 0; t < nloc; ++t)
      for (int c = 0; c < ncols; ++c)
        EXPECT_EQ(local[c * nloc + t], M[c * nrows + t * P + me]) << nrows << " " << t << " " << c;
    std::vector<double> back(M.size(), 0.0);
    mat_rows_gather_mpi(back.data(), local, nrows, ncols);
    mem(local, 0, -1);
    if (run_state.master) {
      EXPECT_TRUE(same_bits(back, M)) << nrows;
    }
  }
}

TEST(SymmetricEigenMpi, DistributedReductionMatchesSerial) {
  for (const int n : {1, 2, 3, 7, 50, 101}) {
    const auto a0 = random_symmetric(n, 60u + n);
    auto a = a0;
    std::vector<double> d(n, 0.0), e(n, 0.0);
    eig_householder_tridiag_mpi(a.data(), d.data(), e.data(), n);
    if (!run_state.master) continue;
    auto r = a0;
    std::vector<double> dr(n, 0.0), er(n, 0.0);
    eig_householder_tridiag(r.data(), dr.data(), er.data(), n);
    if (run_state.nproc == 1) {
      EXPECT_TRUE(same_bits(d, dr) && same_bits(e, er) && same_bits(a, r)) << n;
      continue;
    }
    const double tol = 1e-13 * n;
    EXPECT_LT(max_diff(d, dr), tol) << n;
    EXPECT_LT(max_diff(e, er), tol) << n;
    // Reflector store (rows 1 .. n-1, columns below the diagonal).
    double worst = 0.0;
    for (int k = 1; k < n; ++k)
      for (int j = 0; j < k; ++j) {
        const std::size_t at = static_cast<std::size_t>(k) * (k + 1) / 2 + j;
        worst = std::max(worst, std::fabs(a[at] - r[at]));
      }
    EXPECT_LT(worst, 10 * tol) << n;
  }
}

TEST(SymmetricEigenMpi, ReductionOnEveryProcessMatchesSerial) {
  // Random matrices, and one of two blocks (rows 0 .. 5 and 6 .. 11), whose
  // row 6 needs no reflection: a step without a product, as row 1 always.
  const int P = run_state.nproc;
  for (const int n : {1, 2, 7, 12, 101}) {
    auto a0 = random_symmetric(n, 140u + n);
    if (n == 12)
      for (int k = 6; k < n; ++k)
        for (int j = 0; j < 6; ++j) a0[static_cast<std::size_t>(k) * (k + 1) / 2 + j] = 0.0;
    const std::size_t na = a0.size();
    std::vector<double> a(na, -1.0), d(n, 0.0), e(n, 0.0);
    if (run_state.master) a = a0;
    eig_householder_tridiag_all(a.data(), d.data(), e.data(), n);
    auto r = a0;
    std::vector<double> dr(n, 0.0), er(n, 0.0);
    eig_householder_tridiag(r.data(), dr.data(), er.data(), n);
    if (n > 1) er[0] = e[0] = 0.0; // never written
    if (P == 1) {
      EXPECT_TRUE(same_bits(d, dr) && same_bits(e, er) && same_bits(a, r)) << n;
      continue;
    }
    const double tol = 1e-13 * n;
    EXPECT_LT(max_diff(d, dr), tol) << n;
    EXPECT_LT(max_diff(e, er), tol) << n;
    double worst = 0.0;
    for (int k = 1; k < n; ++k)
      for (int j = 0; j < k; ++j) {
        const std::size_t at = static_cast<std::size_t>(k) * (k + 1) / 2 + j;
        worst = std::max(worst, std::fabs(a[at] - r[at]));
      }
    EXPECT_LT(worst, 10 * tol) << n;
    // Every process holds the master's result bit for bit.
    std::vector<double> all = a;
    all.insert(all.end(), d.begin(), d.end());
    all.insert(all.end(), e.begin(), e.end());
    std::vector<double> ref = all;
    message(ref.data(), static_cast<int>(ref.size()), MSG_DOUBLE, 0, 'b');
    int differ = same_bits(all, ref) ? 0 : 1;
    message(&differ, 1, MSG_INT, 0, '+');
    if (run_state.master) {
      EXPECT_EQ(differ, 0) << n;
    }
  }
}

TEST(SymmetricEigenMpi, DistributedBackTransformMatchesSerial) {
  for (const int n : {1, 2, 3, 37, 70}) {
    auto a = random_symmetric(n, 80u + n);
    std::vector<double> d(n), e(n);
    eig_householder_tridiag(a.data(), d.data(), e.data(), n); // same on every process
    const auto v0 = random_values(static_cast<std::size_t>(n) * n, 90u + n);
    for (const int dir : {1, -1}) {
      auto v = v0;
      eig_householder_back_mpi(a.data(), v.data(), n, dir);
      if (!run_state.master) continue;
      auto s = v0;
      eig_householder_back(a.data(), s.data(), n, n, dir);
      // Each vector is transformed by the serial kernel on some process.
      EXPECT_TRUE(same_bits(v, s)) << n << " " << dir;
    }
  }
}

TEST(SymmetricEigenMpi, EigSymMpiAgreesWithSerial) {
  const int P = run_state.nproc;
  for (const int n : {1, 5, 129, 130, 261}) {
    const auto a0 = random_symmetric(n, 120u + n);
    auto a = a0;
    std::vector<double> V(static_cast<std::size_t>(n) * n, 0.0), w(n, 0.0);
    const long before = message_count();
    eig_sym_mpi(a.data(), V.data(), w.data(), n);
    const long used = message_count() - before;
    // The parallel path exchanges the eigenvalues and vectors (the steps of
    // the reduction go through shared memory); the master-only path only the
    // two timer reductions.
    const bool parallel = P >= 2 && n / P >= 65;
    if (run_state.master) {
      if (parallel) {
        EXPECT_GT(used, 2) << n;
      } else {
        EXPECT_LE(used, 2) << n;
      }
    }
    if (!run_state.master) continue;
    auto b = a0;
    std::vector<double> Vs(V.size()), ws(n);
    eig_sym(b.data(), Vs.data(), ws.data(), n);
    if (!parallel) {
      EXPECT_TRUE(same_bits(w, ws) && same_bits(V, Vs)) << n;
      continue;
    }
    EXPECT_LT(max_diff(w, ws), 1e-13) << n;
    EXPECT_LT(max_diff(V, Vs), 1e-9) << n;
    // Residual and orthogonality of the parallel result.
    double res = 0.0, orth = 0.0;
    for (int k = 0; k < n; ++k) {
      const double* v = V.data() + static_cast<std::size_t>(k) * n;
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int j = 0; j < n; ++j) {
          const int hi = std::max(i, j), lo = std::min(i, j);
          s += a0[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo] * v[j];
        }
        res = std::max(res, std::fabs(s - w[k] * v[i]));
      }
      for (int l = 0; l < k; ++l) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += V[static_cast<std::size_t>(l) * n + i] * v[i];
        orth = std::max(orth, std::fabs(s));
      }
    }
    EXPECT_LT(res, 1e-13) << n;
    EXPECT_LT(orth, 1e-13) << n;
  }
}

TEST(SymmetricEigenMpi, ClustersAcrossTheSharesOfTheProcesses) {
  // Q diag(lambda) Q^T with Q a product of random reflections: a cluster of
  // 90 values 1 + 1e-7 k in the middle (over the boundary of the processes'
  // shares of vectors), an exact triple and spread values elsewhere. The
  // values must match the known spectrum and the vectors be orthonormal
  // eigenvectors, on any process count.
  const int n = 280;
  std::vector<double> lambda(n);
  for (int k = 0; k < n; ++k) lambda[k] = -3.0 + 0.02 * k;
  for (int k = 0; k < 90; ++k) lambda[95 + k] = 1.0 + 1e-7 * k;
  for (int k = 0; k < 3; ++k) lambda[20 + k] = -2.5;
  std::vector<double> Q(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) Q[static_cast<std::size_t>(i) * n + i] = 1.0;
  for (int r = 0; r < 3; ++r) {
    auto u = random_values(n, 300u + r);
    double uu = 0.0;
    for (double x : u) uu += x * x;
    for (int j = 0; j < n; ++j) { // Q <- (I - 2 u u^T / uu) Q, column j
      double* q = Q.data() + static_cast<std::size_t>(j) * n;
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += u[i] * q[i];
      for (int i = 0; i < n; ++i) q[i] -= 2.0 * s / uu * u[i];
    }
  }
  std::vector<double> a0(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += Q[static_cast<std::size_t>(k) * n + i] * lambda[k] * Q[static_cast<std::size_t>(k) * n + j];
      a0[static_cast<std::size_t>(i) * (i + 1) / 2 + j] = s;
    }
  auto a = a0;
  std::vector<double> V(static_cast<std::size_t>(n) * n, 0.0), w(n, 0.0);
  eig_sym_mpi(a.data(), V.data(), w.data(), n);
  if (!run_state.master) return;
  std::vector<double> sorted = lambda;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_LT(max_diff(w, sorted), 1e-13);
  double res = 0.0, orth = 0.0;
  for (int k = 0; k < n; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) {
        const int hi = std::max(i, j), lo = std::min(i, j);
        s += a0[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo] * v[j];
      }
      res = std::max(res, std::fabs(s - w[k] * v[i]));
    }
    for (int l = 0; l <= k; ++l) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += V[static_cast<std::size_t>(l) * n + i] * v[i];
      orth = std::max(orth, std::fabs(s - (l == k ? 1.0 : 0.0)));
    }
  }
  EXPECT_LT(res, 1e-12);
  EXPECT_LT(orth, 1e-12);
}

TEST(SymmetricEigenMpi, DampedRotationsOnAllProcesses) {
  const int n = 6;
  const auto a0 = random_symmetric(n, 7);
  std::vector<double> U(n * n, 0.0), w(n, 0.0);
  // The master prints one line per iteration; keep it out of the test log.
  int saved = -1;
  if (run_state.master) {
    std::fflush(stdout);
    saved = dup(1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    close(null_fd);
  }
  eig_sym_damped_rotations(a0.data(), U.data(), w.data(), n);
  if (!run_state.master) return;
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  auto a = a0;
  std::vector<double> V(n * n), ws(n);
  eig_sym(a.data(), V.data(), ws.data(), n);
  EXPECT_LT(max_diff(w, ws), 1e-12);
  EXPECT_LT(max_diff(U, V), 1e-6);
}

} // namespace
}  // namespace symmetric_eigen_mpi_test
} // namespace talvero
