// Density-fitted builds under several processes against dense sums over the
// quadrature reference (P|mn) formed on every process: the in-memory fitted
// tensor with fit rows dealt over the processes, and the Coulomb and
// exchange builds over each process's sparse and half-transformed records.
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "random_data.hpp"
#include "ri_half_reference.hpp"
#include "test_record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace talvero::test {
namespace ri_records_mpi_test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

FitSystem three_atoms() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                   orbital_elements(), fit_elements());
}

// The fit set's Coulomb metric (computed on the master, broadcast) and its
// factor.
ri_metric_factor_rec broadcast_metric_factor(const FitSystem& sys, std::vector<double>& V) {
  const int M = sys.nfit();
  V.assign(static_cast<std::size_t>(tri(M)), 0.0);
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  message(V.data(), static_cast<int>(V.size()), MSG_DOUBLE, 0, 'b');
  return ri_metric_factor(V.data(), M, 0, 0.0);
}

TEST(RiRecordsMpi, FittedTensorRowsOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const std::vector<double> ref = sys.reference_tensor();
  std::vector<double> V;
  const ri_metric_factor_rec f = broadcast_metric_factor(sys, V);
  std::vector<double> Vinv(V.size());
  ri_metric_inverse_from_factor(Vinv.data(), f);
  const ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-14);
  const i64 np = t.npair;
  // Fitted (x|y) over this process's rows, summed over processes.
  const std::vector<std::pair<int, int>> pairs = {{0, 0}, {5, 2}, {N - 1, 3}, {N - 1, N - 1}};
  std::vector<double> fitted;
  for (auto [m, n] : pairs)
    for (auto [l, s] : pairs) {
      double v = 0.0;
      for (int q = 0; q < t.q1 - t.q0; ++q)
        v += t.B[q * np + tri(m) + n] * t.B[q * np + tri(l) + s];
      fitted.push_back(v);
    }
  message(fitted.data(), static_cast<int>(fitted.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  int k = 0;
  for (auto [m, n] : pairs)
    for (auto [l, s] : pairs) {
      double direct = 0.0;
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q < M; ++Q)
          direct += R3(P, m, n) * Vinv[P >= Q ? tri(P) + Q : tri(Q) + P] * R3(Q, l, s);
      EXPECT_NEAR(fitted[k++], direct, 1e-8 * (1.0 + std::fabs(direct)));
    }
}

// Every element of every process's fitted rows, B_Q,mn = sum_P W_QP (P|mn),
// against the quadrature reference: the integrals are dealt by blocks of
// shell pairs of one L each, so a pair block missed, computed twice or
// placed in another column shows here on several processes.
TEST(RiRecordsMpi, FittedTensorEveryElementOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const std::vector<double> ref = sys.reference_tensor();
  std::vector<double> V;
  const ri_metric_factor_rec f = broadcast_metric_factor(sys, V);
  const ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-14);
  ASSERT_EQ(t.npair, tri(N));
  int rows = t.q1 - t.q0;
  message(&rows, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(rows, f.naux);
  }
  int bad = 0;
  for (int q = t.q0; q < t.q1; ++q)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n) {
        double b = 0.0;
        for (int P = 0; P < M; ++P)
          b += f.W[static_cast<std::size_t>(q) * M + P] *
               ref[(static_cast<std::size_t>(P) * N + m) * N + n];
        const double got = t.B[static_cast<std::size_t>(q - t.q0) * t.npair + tri(m) + n];
        if (std::fabs(got - b) > 1e-8 * (1.0 + std::fabs(b))) ++bad;
      }
  EXPECT_EQ(bad, 0) << "process " << run_state.rank;
  message(&bad, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(bad, 0);
  }
}

TEST(RiRecordsMpi, SparseCoulombAndExchangeOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = tri(N);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  // The master's operands (random stand-ins, the same on every process).
  const std::vector<double> Vinv = random_vec(tri(M), 61), C = random_vec(i64{N} * N, 62),
                            D = random_vec(np, 63);
  auto vinv = [&](int P, int Q) { return Vinv[P >= Q ? tri(P) + Q : tri(Q) + P]; };
  for (auto [name, v] :
       {std::pair{rec::VMM, &Vinv}, std::pair{rec::Ca, &C}, std::pair{rec::D, &D}}) {
    rec_alloc(name, 8 * static_cast<i64>(v->size()));
    rec_write(name, 0, v->data(), 8 * static_cast<i64>(v->size()));
  }
  rec_alloc(rec::test::J, 8 * np);
  rec_alloc(rec::test::K, 8 * np);
  ri_coulomb_matrix(rec::test::J, rec::D, no_record, rec::IMNN, rec::VMNN, rec::VMM, no_record);
  const int nc = 3;
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::Ca, 0, nc);
  ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, nc, 0);
  if (!run_state.master) return;
  std::vector<double> J(np), K(np);
  rec_read(rec::test::J, 0, J.data(), 8 * np);
  rec_read(rec::test::K, 0, K.data(), 8 * np);
  std::vector<double> gamma(M, 0.0), c(M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) gamma[P] += R3(P, m, n) * packed_at(D.data(), m, n);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) c[P] += vinv(P, Q) * gamma[Q];
  std::vector<double> X(static_cast<std::size_t>(M) * N * nc, 0.0);
  for (int P = 0; P < M; ++P)
    for (int r = 0; r < N; ++r)
      for (int i = 0; i < nc; ++i)
        for (int n = 0; n < N; ++n)
          X[(static_cast<std::size_t>(P) * N + r) * nc + i] += R3(P, r, n) * C[n + i64{N} * i];
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      double j = 0.0, k = 0.0;
      for (int P = 0; P < M; ++P) j += R3(P, r, s) * c[P];
      for (int i = 0; i < nc; ++i)
        for (int P = 0; P < M; ++P)
          for (int Q = 0; Q < M; ++Q)
            k -= X[(static_cast<std::size_t>(P) * N + r) * nc + i] * vinv(P, Q) *
                 X[(static_cast<std::size_t>(Q) * N + s) * nc + i];
      EXPECT_NEAR(J[tri(r) + s], j, 1e-8 * (1.0 + std::fabs(j))) << r << " " << s;
      EXPECT_NEAR(K[tri(r) + s], k, 1e-8 * (1.0 + std::fabs(k))) << r << " " << s;
    }
}

// This process's slices of the distributed record, its half rows in the
// dense layout ((i N + r) M + P, zero at other processes' functions), and the
// master's exchange outputs.
struct BatchRun {
  std::vector<double> S, P, K, K1, K2, KC, KC1, KC2;
};

// The second-index pair and the exchange builds with the memory stack of
// every process holding `slices` of its own Nfit x L slices (all when
// negative; no block on a process without rows).
BatchRun batch_run(int slices, int N, int M, int ni, int m) {
  const int nsub = 2, a = 3;
  BatchRun r;
  const i64 L = ri_sparse3_layout(rec::Vmno).row_functions();
  {
    double* block = nullptr;
    if (slices >= 0 && L > 0) {
      i64 left = 0;
      mem(&left, 0, 'm');
      block = mem_take_doubles((left - 8 * (i64{slices} * M * L) - 96) / 64 * 8);
    }
    ri_transform_second_index(rec::test::Vmoo, rec::Vmno, rec::Ca, ni, ni, m);
    ri_back_transform_second_index(rec::test::Vmoo, rec::test::Pmno, rec::Vmno, rec::Ca, ni, ni, m, 0);
    ri_back_transform_second_index(rec::test::Vmoo, rec::test::Pmno, rec::test::none, rec::Ca, ni, ni, m, 1);
    ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, ni, 0);
    ri_exchange_matrix_uhf(rec::test::K1, rec::test::K2, rec::Vmno, rec::VMM, ni, nsub, 0);
    ri_exchange_from_orbitals(rec::test::KC, rec::Ca, rec::Vmno, rec::VMM, a, ni, 0);
    ri_exchange_from_orbitals_uhf(rec::test::KC1, rec::test::KC2, rec::Ca, rec::Vmno, rec::VMM, ni, nsub);
    if (block) mem(block, 0, -1);
  }
  const i64 held = (ni + run_state.nproc - 1 - run_state.rank) / run_state.nproc;
  r.S.resize(static_cast<std::size_t>(held * M * m));
  if (!r.S.empty()) rec_read(rec::test::Vmoo, 0, r.S.data(), 8 * static_cast<i64>(r.S.size()));
  const ri_half_rows h = ri_load_half_rows(rec::test::Pmno, ni);
  r.P.assign(static_cast<std::size_t>(i64{ni} * N * M), 0.0);
  for (int i = 0; i < ni; ++i)
    for (i64 l = 0; l < h.L; ++l)
      for (int P = 0; P < M; ++P) r.P[(i64{i} * N + h.global[l]) * M + P] = h.column(i)[l * M + P];
  if (!run_state.master) return r;
  auto all = [](const char* name, i64 n) {
    std::vector<double> v(static_cast<std::size_t>(n));
    rec_read(name, 0, v.data(), 8 * n);
    return v;
  };
  r.K = all(rec::test::K, tri(N));
  r.K1 = all(rec::test::K1, tri(N));
  r.K2 = all(rec::test::K2, tri(N));
  r.KC = all(rec::test::KC, i64{N} * a);
  r.KC1 = all(rec::test::KC1, i64{N} * ni);
  r.KC2 = all(rec::test::KC2, i64{N} * nsub);
  return r;
}

// Batches of one, two or three slices on every process (a process without
// rows needs none) give the unbatched results bit for bit, and those match
// dense sums over the reference integrals.
TEST(RiRecordsMpi, SecondIndexStepsInBatchesOverProcesses) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit(), ni = 5, m = 3;
  ASSERT_GE(N, ni + m);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int r, int n) { return ref[(static_cast<std::size_t>(P) * N + r) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const std::vector<double> Vinv = random_vec(tri(M), 71), C = random_vec(i64{N} * N, 72);
  for (auto [name, v] : {std::pair{rec::VMM, &Vinv}, std::pair{rec::Ca, &C}}) {
    rec_alloc(name, 8 * static_cast<i64>(v->size()));
    rec_write(name, 0, v->data(), 8 * static_cast<i64>(v->size()));
  }
  for (const char* k : {"K", "K1", "K2"}) rec_alloc(k, 8 * tri(N));
  rec_alloc(rec::test::KC, 8 * i64{N} * 3);
  rec_alloc(rec::test::KC1, 8 * i64{N} * ni);
  rec_alloc(rec::test::KC2, 8 * i64{N} * 2);
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::Ca, 0, ni);
  const BatchRun one = batch_run(-1, N, M, ni, m);

  // Dense X(P, r, i), the slices S_i and their back transform Y (twice, as
  // the second back transform adds to the first).
  test::SecondIndexReference dense = test::second_index_reference(R3, C, N, M, ni, m);
  for (double& y : dense.Y) y *= 2.0;
  const std::vector<double>&X = dense.X, &S = dense.S, &Y = dense.Y;
  for (int i = run_state.rank, k = 0; i < ni; i += run_state.nproc, ++k)
    for (i64 e = 0; e < i64{M} * m; ++e) {
      const double want = S[i64{i} * M * m + e];
      EXPECT_NEAR(one.S[k * M * m + e], want, 1e-8 * (1.0 + std::fabs(want))) << i << " " << e;
    }
  const ri_half_rows mine = ri_load_half_rows(rec::Vmno, ni);
  for (int i = 0; i < ni; ++i)
    for (i64 l = 0; l < mine.L; ++l)
      for (int P = 0; P < M; ++P) {
        const i64 e = (i64{i} * N + mine.global[l]) * M + P;
        EXPECT_NEAR(one.P[e], Y[e], 1e-8 * (1.0 + std::fabs(Y[e]))) << i << " " << l << " " << P;
      }
  if (run_state.master) {
    const std::vector<double> Kd = test::fitted_exchange_reference(X, Vinv, N, M, ni);
    for (std::size_t e = 0; e < Kd.size(); ++e)
      EXPECT_NEAR(one.K[e], Kd[e], 1e-8 * (1.0 + std::fabs(Kd[e]))) << e;
  }

  for (int slices : {1, 2, 3}) {
    const BatchRun b = batch_run(slices, N, M, ni, m);
    EXPECT_EQ(b.S, one.S) << slices;
    EXPECT_EQ(b.P, one.P) << slices;
    EXPECT_EQ(b.K, one.K) << slices;
    EXPECT_EQ(b.K1, one.K1) << slices;
    EXPECT_EQ(b.K2, one.K2) << slices;
    EXPECT_EQ(b.KC, one.KC) << slices;
    EXPECT_EQ(b.KC1, one.KC1) << slices;
    EXPECT_EQ(b.KC2, one.KC2) << slices;
  }
}

// The screened transformation and its exchange build: with threshold 0 every
// column is kept and K equals the unscreened build; a column scaled far
// below the threshold is dropped for every row, which leaves the exchange of
// the other columns, within the threshold's bound of the full K.
TEST(RiRecordsMpi, ScreenedExchangeAgainstTheUnscreenedBuild) {
  const FitSystem sys = three_atoms();
  const int N = sys.nbf(), M = sys.nfit(), nc = 3;
  const i64 np = tri(N);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const std::vector<double> Vinv = random_vec(tri(M), 81);
  std::vector<double> C = random_vec(i64{N} * N, 82);
  const double tiny = 1e-6, thr = 1e-3;
  for (int n = 0; n < N; ++n) C[n + i64{N} * (nc - 1)] *= tiny;
  auto vinv = [&](int P, int Q) { return Vinv[P >= Q ? tri(P) + Q : tri(Q) + P]; };
  for (auto [name, v] : {std::pair{rec::VMM, &Vinv},
                         std::pair{rec::Ca, static_cast<const std::vector<double>*>(&C)}}) {
    rec_alloc(name, 8 * static_cast<i64>(v->size()));
    rec_write(name, 0, v->data(), 8 * static_cast<i64>(v->size()));
  }
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::Ca, 0, nc);
  ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, nc, 0);
  ri_transform_first_index(rec::test::Vlead, rec::IMNN, rec::VMNN, rec::Ca, 0, nc - 1);
  ri_exchange_matrix(rec::test::Klead, rec::test::Vlead, rec::VMM, nc - 1, 0);

  // The tables as every process holds them: "Kmo", "mmo", "Kno", "nno".
  const ri_sparse3_layout lay(rec::IMNN);
  const int nS = lay.nS, nSf = lay.nSf;
  auto tables = [&](const char* name) {
    std::vector<std::int32_t> t(static_cast<std::size_t>(2 * i64{nc} * (nS + nSf)));
    rec_read(name, 4 * lay.header_ints(), t.data(), 4 * static_cast<i64>(t.size()));
    return t;
  };
  ri_transform_first_index_screened(rec::test::Smno, rec::IMNN, rec::VMNN, rec::Ca, 0, nc, 0.0);
  ri_exchange_matrix_screened(rec::test::Ks, rec::test::Smno, rec::VMM, nc);
  const std::vector<std::int32_t> all = tables(rec::test::Smno);
  const std::int32_t* kno_all = all.data() + 2 * i64{nc} * nSf;
  for (int j = 0; j < nc; ++j)
    for (int s = 0; s < nS; ++s) {
      EXPECT_EQ(kno_all[s + i64{nS} * j], s) << s << " " << j;
      EXPECT_EQ(kno_all[i64{nS} * nc + s + i64{nS} * j], s) << s << " " << j;
    }

  ri_transform_first_index_screened(rec::test::Scut, rec::IMNN, rec::VMNN, rec::Ca, 0, nc, thr);
  ri_exchange_matrix_screened(rec::test::Kcut, rec::test::Scut, rec::VMM, nc);
  const std::vector<std::int32_t> cut = tables(rec::test::Scut);
  const std::int32_t* kmo = cut.data();
  const std::int32_t* mmo = kmo + i64{nc} * nSf;
  const std::int32_t* kno = mmo + i64{nc} * nSf;
  const std::int32_t* nno = kno + i64{nc} * nS;
  // The scaled column is significant nowhere; the others for every row.
  for (int s = 0; s < nS; ++s) {
    EXPECT_EQ(kno[s + i64{nS} * (nc - 1)], -1) << s;
    EXPECT_EQ(nno[s + i64{nS} * (nc - 1)], -1) << s;
    for (int j = 0; j + 1 < nc; ++j) EXPECT_EQ(nno[s + i64{nS} * j], s) << s << " " << j;
  }
  for (int k = 0; k < nSf; ++k) {
    EXPECT_EQ(kmo[k + i64{nSf} * (nc - 1)], -1) << k;
    EXPECT_EQ(mmo[k + i64{nSf} * (nc - 1)], -1) << k;
  }
  if (!run_state.master) return;
  auto read = [&](const char* name) {
    std::vector<double> v(static_cast<std::size_t>(np));
    rec_read(name, 0, v.data(), 8 * np);
    return v;
  };
  const std::vector<double> K = read(rec::test::K), Ks = read(rec::test::Ks),
                            Klead = read(rec::test::Klead), Kcut = read(rec::test::Kcut);
  // Bound on dropping values below thr from X: sum_i sum_PQ |V^-1_PQ|
  // (thr |X_Pri| + thr |X_Qsi| + thr^2).
  const std::vector<double> X = second_index_reference(R3, C, N, M, nc, 0).X;
  auto x = [&](int P, int r, int i) { return std::fabs(X[(i64{i} * N + r) * M + P]); };
  double moved = 0.0;
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      const i64 e = tri(r) + s;
      EXPECT_EQ(Ks[e], K[e]) << r << " " << s;
      EXPECT_NEAR(Kcut[e], Klead[e], 1e-12 * (1.0 + std::fabs(K[e]))) << r << " " << s;
      double bound = 0.0;
      for (int i = 0; i < nc; ++i)
        for (int P = 0; P < M; ++P)
          for (int Q = 0; Q < M; ++Q)
            bound += std::fabs(vinv(P, Q)) * (thr * x(P, r, i) + thr * x(Q, s, i) + thr * thr);
      EXPECT_LE(std::fabs(Kcut[e] - K[e]), bound) << r << " " << s;
      moved = std::max(moved, std::fabs(Kcut[e] - K[e]));
    }
  EXPECT_GT(moved, 0.0);
}

} // namespace
}  // namespace ri_records_mpi_test
} // namespace talvero::test
