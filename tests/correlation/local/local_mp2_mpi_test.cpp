// Local RI-MP2 steps on any process count against dense evaluations: the
// three-index chain (transform, sort, redistribution, second transform)
// against the dense product of the expanded integrals, the pair integrals
// over partial domains against dense (ak|bh), and the pair-block algebra
// (occupied coupling, virtual Fock term, symmetrisation across processes,
// paired dot product) against dense sums over all pairs; the backward
// sorts return the forward sorts' input exactly; the backward virtual
// transform and the exchange-type contraction against dense products; the
// grouped forms of the second transformation, its transpose and its
// contraction; the pair integrals over atom domains of the projected-orbital
// form against dense (tk|uh), in one batch and in several.
#include "correlation/local/local_mp2_pairs.hpp"
#include "correlation/local/pao_local_mp2.hpp"
#include "correlation/local/pao_pair_kernels.hpp"
#include "correlation/local/ri_local_mp2.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/local_three_index.hpp"

#include "../../integrals/coulomb_fit/fit_projection_support.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "correlation/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace talvero::test {
namespace local_mp2_mpi_test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }
i64 pk(i64 p, i64 q) { return p >= q ? tri(p) + q : tri(q) + p; }

void master_write(const char* name, const void* v, i64 bytes) {
  if (!run_state.master) return;
  rec_alloc(name, bytes);
  rec_write(name, 0, v, bytes);
}

void share(std::vector<double>& v) {
  message(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
}

// Dense (P|v o) of the chain: R[(o V + v) M + P]; the same over all N
// coefficient columns t as targets: pao[(o N + t) M + P].
struct Chain {
  int N = 0, M = 0, no = 0, V = 0;
  std::vector<double> dense, pao;
};

// Runs the chain on the sparse records of three atoms with random
// coefficients (occupied columns 1..no, targets after them) and returns the
// dense reference, the same on every process.
Chain run_chain() {
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  Chain c;
  c.N = sys.nbf();
  c.M = sys.nfit();
  c.no = 3;
  c.V = c.N - 1 - c.no;
  const int N = c.N, M = c.M;
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  std::vector<double> C = random_vec(i64(N) * N, 71);
  master_write(rec::test::Cx, C.data(), 8 * i64(C.size()));
  ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::X3);
  std::vector<double> X3(static_cast<std::size_t>(tri(N) * M));
  if (run_state.master) rec_read(rec::test::X3, 0, X3.data(), 8 * i64(X3.size()));
  share(X3);
  c.dense.assign(static_cast<std::size_t>(i64(c.no) * c.V * M), 0.0);
  for (int o = 0; o < c.no; ++o)
    for (int v = 0; v < c.V; ++v)
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n) {
          const double w = C[m + i64(N) * (1 + o)] * C[n + i64(N) * (1 + c.no + v)];
          for (int P = 0; P < M; ++P)
            c.dense[(i64(o) * c.V + v) * M + P] += w * X3[pk(m, n) * M + P];
        }
  c.pao.assign(static_cast<std::size_t>(i64(c.no) * N * M), 0.0);
  for (int o = 0; o < c.no; ++o)
    for (int t = 0; t < N; ++t)
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n) {
          const double w = C[m + i64(N) * (1 + o)] * C[n + i64(N) * t];
          for (int P = 0; P < M; ++P) c.pao[(i64(o) * N + t) * M + P] += w * X3[pk(m, n) * M + P];
        }
  lri_transform_rmnn_cno(rec::Rman, rec::Iman, rec::VMNN, rec::IMNN, rec::test::Cx, 1, 0.0, c.no);
  lri_sort_rmon(rec::Rmna, rec::Imna, rec::Rman, rec::Iman);
  lri_sort_rmno(rec::RMNa, rec::IMNa, rec::Rmna, rec::Imna);
  lri_transform_rmno_cnv(rec::Rmva, rec::Imva, rec::RMNa, rec::IMNa, rec::test::Cx, 1 + c.no, 0.0, c.V);
  return c;
}

TEST(LocalMp2Mpi, ChainEqualsDenseTransform) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const lri_target_layout T = lri_read_target_layout(rec::Imva);
  std::vector<double> got(c.dense.size(), 0.0);
  std::vector<int> held(c.no, 0);
  for (int q = 0; q < T.nOwned; ++q) {
    const int o = T.owned[q];
    ++held[o];
    std::vector<int> fit;
    for (int b = 0; b < T.tB[q]; ++b)
      for (int P = T.offB[T.listB[i64(q) * T.nB + b]]; P < T.offB[T.listB[i64(q) * T.nB + b] + 1]; ++P)
        fit.push_back(P);
    std::vector<double> B(static_cast<std::size_t>(T.blockOff[q + 1] - T.blockOff[q]));
    if (!B.empty()) rec_read(rec::Rmva, 8 * T.blockOff[q], B.data(), 8 * i64(B.size()));
    for (int t = 0; t < T.tT[q]; ++t)
      for (std::size_t f = 0; f < fit.size(); ++f)
        got[(i64(o) * c.V + T.listT[i64(q) * c.V + t]) * c.M + fit[f]] = B[f + fit.size() * t];
  }
  message(got.data(), static_cast<int>(got.size()), MSG_DOUBLE, 0, '+');
  message(held.data(), c.no, MSG_INT, 0, '+');
  if (run_state.master) {
    for (int o = 0; o < c.no; ++o) EXPECT_EQ(held[o], 1) << o;
    double err = 0.0, big = 0.0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      err = std::max(err, std::fabs(got[k] - c.dense[k]));
      big = std::max(big, std::fabs(c.dense[k]));
    }
    EXPECT_LT(err, 1e-10 * (1.0 + big));
    EXPECT_GT(big, 1e-3);
  }
}

// Values of a record, read whole.
std::vector<double> values_of(const char* name, i64 n) {
  std::vector<double> v(static_cast<std::size_t>(n));
  if (n > 0) rec_read(name, 0, v.data(), 8 * n);
  return v;
}

TEST(LocalMp2Mpi, BackwardSortsReturnTheForwardInput) {
  init_runtime(64, 64);
  run_chain();
  const lri_orbital_layout O = lri_read_orbital_layout(rec::Imna);
  const lri_row_layout R = lri_read_row_layout(rec::Iman);
  i64 rows = 0;
  for (int r = 0; r < R.nRows; ++r) {
    i64 mB = 0;
    for (int b = 0; b < R.tB[r]; ++b) {
      const int g = R.listB[i64(r) * R.nB + b];
      mB += R.offB[g + 1] - R.offB[g];
    }
    rows += mB * R.tO[r] * (R.offA[R.rowSeg[r] + 1] - R.offA[R.rowSeg[r]]);
  }
  const i64 orbs = O.blockOff[O.nocc];
  rec_alloc(rec::Qmna, 8 * orbs);
  rec_alloc(rec::Qman, 8 * rows);
  lri_sort_pmno(rec::RMNa, rec::IMNa, rec::Qmna, rec::Imna);
  lri_sort_pmon(rec::Qmna, rec::Imna, rec::Qman, rec::Iman);
  int same = values_of(rec::Qmna, orbs) == values_of(rec::Rmna, orbs) &&
             values_of(rec::Qman, rows) == values_of(rec::Rman, rows);
  message(&same, 1, MSG_INT, 0, '+');
  if (run_state.master) {
    EXPECT_EQ(same, run_state.nproc);
  }
}

TEST(LocalMp2Mpi, BackTransformAndContractionEqualDense) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int N = c.N, M = c.M, no = c.no, V = c.V;
  const std::vector<double> C = random_vec(i64(N) * N, 71);
  std::vector<double> X3(static_cast<std::size_t>(tri(N) * M));
  if (run_state.master) rec_read(rec::test::X3, 0, X3.data(), 8 * i64(X3.size()));
  share(X3);
  // (P|n o) with the occupied columns.
  std::vector<double> D1(static_cast<std::size_t>(i64(M) * N * no), 0.0);
  for (int o = 0; o < no; ++o)
    for (int n = 0; n < N; ++n)
      for (int m = 0; m < N; ++m)
        for (int P = 0; P < M; ++P)
          D1[(i64(o) * N + n) * M + P] += C[m + i64(N) * (1 + o)] * X3[pk(m, n) * M + P];
  const lri_owned_layout W = lri_read_owned_layout(rec::IMNa);
  rec_alloc(rec::test::Bmna, 8 * std::max<i64>(1, W.blockOff.back()));
  lri_back_transform_pmvo_cnv(rec::Rmva, rec::Imva, rec::test::Bmna, rec::IMNa, rec::test::Cx, 1 + no);
  // Gathered P(m|n o) against sum_v (P|v o) C(n, v).
  std::vector<double> got(static_cast<std::size_t>(i64(M) * N * no), 0.0);
  for (int q = 0; q < W.nOwned; ++q) {
    std::vector<int> fit, ao;
    for (int b = 0; b < W.tB[q]; ++b) {
      const int g = W.listB[i64(q) * W.nB + b];
      for (int P = W.offB[g]; P < W.offB[g + 1]; ++P) fit.push_back(P);
    }
    for (int a = 0; a < W.tA[q]; ++a) {
      const int g = W.listA[i64(q) * W.nA + a];
      for (int n = W.offA[g]; n < W.offA[g + 1]; ++n) ao.push_back(n);
    }
    std::vector<double> B(fit.size() * ao.size());
    if (!B.empty()) rec_read(rec::test::Bmna, 8 * W.blockOff[q], B.data(), 8 * i64(B.size()));
    for (std::size_t n = 0; n < ao.size(); ++n)
      for (std::size_t f = 0; f < fit.size(); ++f)
        got[(i64(W.owned[q]) * N + ao[n]) * M + fit[f]] = B[f + fit.size() * n];
  }
  message(got.data(), static_cast<int>(got.size()), MSG_DOUBLE, 0, '+');
  // Contraction added to stored columns 2 .. V+1 of an N x (V + 2) record.
  const std::vector<double> stored = random_vec(i64(N) * (V + 2), 73);
  master_write(rec::test::Yr, stored.data(), 8 * i64(stored.size()));
  lri_contract_rmno_ynv(rec::Rmva, rec::Imva, rec::RMNa, rec::IMNa, rec::test::Yr, 2, 1);
  if (!run_state.master) return;
  double e1 = 0.0, e2 = 0.0;
  for (int o = 0; o < no; ++o)
    for (int n = 0; n < N; ++n)
      for (int P = 0; P < M; ++P) {
        double x = 0.0;
        for (int v = 0; v < V; ++v)
          x += c.dense[(i64(o) * V + v) * M + P] * C[n + i64(N) * (1 + no + v)];
        e1 = std::max(e1, std::fabs(got[(i64(o) * N + n) * M + P] - x));
      }
  std::vector<double> Y(stored.size());
  rec_read(rec::test::Yr, 0, Y.data(), 8 * i64(Y.size()));
  for (int t = 0; t < V + 2; ++t)
    for (int n = 0; n < N; ++n) {
      double y = stored[n + i64(N) * t];
      if (t >= 2)
        for (int o = 0; o < no; ++o)
          for (int P = 0; P < M; ++P)
            y += D1[(i64(o) * N + n) * M + P] * c.dense[(i64(o) * V + t - 2) * M + P];
      e2 = std::max(e2, std::fabs(Y[n + i64(N) * t] - y));
    }
  EXPECT_LT(e1, 1e-10);
  EXPECT_LT(e2, 1e-9);
}

// The grouped second transformation with target groups screened per AO
// segment by their coefficients' sum of squares (the weakest pair below
// the threshold) against the dense product; its backward step as the exact
// transpose (<fwd(R), P> = <R, back(P)>); the grouped contraction against
// the dense sum over orbitals and fit functions.
TEST(LocalMp2Mpi, GroupedTransformBackAndContractionEqualDense) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int N = c.N, M = c.M, no = c.no;
  const std::vector<double> C = random_vec(i64(N) * N, 71);
  std::vector<double> X3(static_cast<std::size_t>(tri(N) * M));
  if (run_state.master) rec_read(rec::test::X3, 0, X3.data(), 8 * i64(X3.size()));
  share(X3);
  std::vector<double> D1(static_cast<std::size_t>(i64(M) * N * no), 0.0); // (P|n o)
  for (int o = 0; o < no; ++o)
    for (int n = 0; n < N; ++n)
      for (int m = 0; m < N; ++m)
        for (int P = 0; P < M; ++P)
          D1[(i64(o) * N + n) * M + P] += C[m + i64(N) * (1 + o)] * X3[pk(m, n) * M + P];
  const lri_owned_layout W = lri_read_owned_layout(rec::IMNa);
  const std::vector<int> offT = {0, 2, 5, N};
  const int nt = 3;
  auto seg = [&](const std::vector<int>& off, int x) {
    int g = 0;
    while (off[g + 1] <= x) ++g;
    return g;
  };
  auto sum2 = [&](int s, int g) {
    double v = 0.0;
    for (int n = W.offA[s]; n < W.offA[s + 1]; ++n)
      for (int t = offT[g]; t < offT[g + 1]; ++t) v += C[n + i64(N) * t] * C[n + i64(N) * t];
    return v;
  };
  double lo = 1e300;
  for (int s = 0; s < W.nA; ++s)
    for (int g = 0; g < nt; ++g) lo = std::min(lo, sum2(s, g));
  const double thr = std::sqrt(lo * 1.0001);
  auto kept = [&](int n, int t) { return sum2(seg(W.offA, n), seg(offT, t)) >= thr * thr; };
  master_write(rec::test::Gx, offT.data(), 4 * i64(offT.size()));
  lri_transform_rmno_cnn(rec::test::Rg, rec::test::Ig, rec::RMNa, rec::IMNa, rec::test::Cx, rec::test::Gx, thr, nt);
  const lri_grouped_target_layout T = lri_read_grouped_target_layout(rec::test::Ig);
  EXPECT_EQ(T.offT, offT);
  double e1 = 0.0, fwd_dot = 0.0, back_dot = 0.0;
  int dropped = 0;
  std::vector<double> Pd(static_cast<std::size_t>(i64(M) * N * no), 0.0); // P(P|t o) dense
  const std::vector<double> Pr = random_vec(std::max<i64>(1, T.blockOff.back()), 75 + run_state.rank);
  rec_alloc(rec::test::Pg, 8 * std::max<i64>(1, T.blockOff.back()));
  rec_write(rec::test::Pg, 0, Pr.data(), 8 * i64(Pr.size()));
  for (int q = 0; q < T.nOwned; ++q) {
    const int o = T.owned[q];
    std::vector<int> fit, cols;
    for (int b = 0; b < T.tB[q]; ++b)
      for (int P = T.offB[T.listB[i64(q) * T.nB + b]]; P < T.offB[T.listB[i64(q) * T.nB + b] + 1]; ++P)
        fit.push_back(P);
    for (int b = 0; b < T.tT[q]; ++b)
      for (int t = offT[T.listT[i64(q) * nt + b]]; t < offT[T.listT[i64(q) * nt + b] + 1]; ++t)
        cols.push_back(t);
    const std::size_t F = fit.size();
    std::vector<double> Y(F * cols.size());
    if (!Y.empty()) rec_read(rec::test::Rg, 8 * T.blockOff[q], Y.data(), 8 * i64(Y.size()));
    for (std::size_t j = 0; j < cols.size(); ++j)
      for (std::size_t f = 0; f < F; ++f) {
        double ref = 0.0;
        for (int n = 0; n < N; ++n)
          if (kept(n, cols[j])) ref += D1[(i64(o) * N + n) * M + fit[f]] * C[n + i64(N) * cols[j]];
          else ++dropped;
        e1 = std::max(e1, std::fabs(Y[f + F * j] - ref));
        fwd_dot += Y[f + F * j] * Pr[T.blockOff[q] + f + F * j];
        Pd[(i64(o) * N + cols[j]) * M + fit[f]] = Pr[T.blockOff[q] + f + F * j];
      }
  }
  rec_alloc(rec::test::Bg, 8 * std::max<i64>(1, W.blockOff.back()));
  lri_back_transform_pmvo_cnn(rec::test::Pg, rec::test::Ig, rec::test::Bg, rec::IMNa, rec::test::Cx, thr);
  if (W.blockOff.back() > 0) {
    std::vector<double> R(static_cast<std::size_t>(W.blockOff.back())), B(R.size());
    rec_read(rec::RMNa, 0, R.data(), 8 * i64(R.size()));
    rec_read(rec::test::Bg, 0, B.data(), 8 * i64(B.size()));
    for (std::size_t x = 0; x < R.size(); ++x) back_dot += R[x] * B[x];
  }
  if (run_state.master) {
    rec_alloc(rec::test::Yg, 8 * i64(N) * N);
  }
  lri_contract_rmno_ynv_groups(rec::test::Pg, rec::test::Ig, rec::RMNa, rec::IMNa, rec::test::Yg);
  message(&e1, 1, MSG_DOUBLE, 0, '>');
  message(&dropped, 1, MSG_INT, 0, '+');
  message(&fwd_dot, 1, MSG_DOUBLE, 0, '+');
  message(&back_dot, 1, MSG_DOUBLE, 0, '+');
  message(Pd.data(), static_cast<int>(Pd.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  EXPECT_LT(e1, 1e-10);
  EXPECT_GT(dropped, 0);
  EXPECT_NEAR(fwd_dot, back_dot, 1e-10 * (1.0 + std::fabs(fwd_dot)));
  std::vector<double> Yg(static_cast<std::size_t>(i64(N) * N));
  rec_read(rec::test::Yg, 0, Yg.data(), 8 * i64(Yg.size()));
  double e2 = 0.0;
  for (int t = 0; t < N; ++t)
    for (int n = 0; n < N; ++n) {
      double y = 0.0;
      for (int o = 0; o < no; ++o)
        for (int P = 0; P < M; ++P) y += D1[(i64(o) * N + n) * M + P] * Pd[(i64(o) * N + t) * M + P];
      e2 = std::max(e2, std::fabs(Yg[n + i64(N) * t] - y));
    }
  EXPECT_LT(e2, 1e-9);
}

// The backward occupied transform is the adjoint of the forward one:
// <PmonCno(Rman), VMNN> = <Rman, RmnnCno(VMNN)> = |Rman|^2; the
// contraction Y(n', o) = sum (m|n' n) Rman(m|o n) gives sum_n' Y(n', o)
// C(n', o) = |column o of Rman|^2.
TEST(LocalMp2Mpi, OccupiedBackTransformAndContractionAreAdjoint) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int N = c.N, no = c.no;
  const std::vector<double> C = random_vec(i64(N) * N, 71);
  const lri_row_layout R = lri_read_row_layout(rec::Iman);
  ri_sparse3_layout in(rec::IMNN);
  i64 nint = 0, nrow = 0;
  std::vector<double> norms(no, 0.0);
  for (int r = 0; r < in.nRows; ++r) {
    in.read_row(rec::IMNN, r);
    const int len = in.offA[in.rowShell[r] + 1] - in.offA[in.rowShell[r]];
    nint += i64(in.mB) * in.mA * len;
    const i64 blk = i64(in.mB) * R.tO[r];
    for (int f = 0; f < len; ++f) {
      std::vector<double> b(static_cast<std::size_t>(blk));
      if (blk > 0) rec_read(rec::Rman, 8 * (nrow + f * blk), b.data(), 8 * blk);
      for (int q = 0; q < R.tO[r]; ++q)
        for (int P = 0; P < in.mB; ++P)
          norms[R.listO[i64(r) * no + q]] += b[P + i64(in.mB) * q] * b[P + i64(in.mB) * q];
    }
    nrow += blk * len;
  }
  rec_alloc(rec::test::Bmnn, 8 * std::max<i64>(1, nint));
  lri_back_transform_pmon_cno(rec::Rman, rec::Iman, rec::test::Bmnn, rec::IMNN, rec::test::Cx, 1);
  const std::vector<double> b = values_of(rec::test::Bmnn, nint), v = values_of(rec::VMNN, nint);
  double sums[2] = {0.0, 0.0};
  for (i64 k = 0; k < nint; ++k) sums[0] += b[k] * v[k];
  for (int o = 0; o < no; ++o) sums[1] += norms[o];
  message(sums, 2, MSG_DOUBLE, 0, '+');
  message(norms.data(), no, MSG_DOUBLE, 0, '+');
  std::vector<double> zero(static_cast<std::size_t>(i64(N) * (no + 1)), 0.0);
  master_write(rec::Yno, zero.data(), 8 * i64(zero.size()));
  lri_contract_rmnn_yno(rec::Rman, rec::Iman, rec::VMNN, rec::IMNN, rec::Yno, 1);
  if (!run_state.master) return;
  EXPECT_NEAR(sums[0], sums[1], 1e-10 * sums[1]);
  EXPECT_GT(sums[1], 1e-3);
  std::vector<double> Y(zero.size());
  rec_read(rec::Yno, 0, Y.data(), 8 * i64(Y.size()));
  for (int o = 0; o < no; ++o) {
    double y = 0.0;
    for (int n = 0; n < N; ++n) y += Y[n + i64(N) * (1 + o)] * C[n + i64(N) * (1 + o)];
    EXPECT_NEAR(y, norms[o], 1e-10 * norms[o]) << o;
  }
  for (int n = 0; n < N; ++n) EXPECT_EQ(Y[n], 0.0);
}

// Pair blocks of the record rec (layout L) that differ from the dense
// (tk|uh) = sum_PQ B(k, t, P) V(P, Q) B(h, u, Q) over the pair domains, B
// holding W functions per orbital; returns the mismatches and the blocks
// checked, summed over the processes.
std::pair<int, int> pair_block_mismatches(const char* rec, const lri_pair_layout& L,
                                          const std::vector<double>& B, int W, int M,
                                          const std::vector<double>& Vi) {
  int bad = 0, blocks = 0;
  std::vector<int> U(2 * static_cast<std::size_t>(W) + 1);
  for (int q = 0; q < L.Nl; ++q)
    for (int k = 0; k < L.No; ++k) {
      const int h = L.items[q], n = L.pair_domain(k, h, U.data());
      std::vector<double> K(static_cast<std::size_t>(n) * n);
      if (n > 0) rec_read(rec, 8 * L.off[k + i64(L.No) * q], K.data(), 8 * i64(K.size()));
      ++blocks;
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) {
          double e = 0.0;
          for (int P = 0; P < M; ++P)
            for (int Q = 0; Q < M; ++Q)
              e += B[(i64(k) * W + U[r]) * M + P] * Vi[pk(P, Q)] * B[(i64(h) * W + U[s]) * M + Q];
          if (std::fabs(K[r + i64(n) * s] - e) > 1e-9 * (1.0 + std::fabs(e))) ++bad;
        }
    }
  message(&bad, 1, MSG_INT, 0, '+');
  message(&blocks, 1, MSG_INT, 0, '+');
  return {bad, blocks};
}

TEST(LocalMp2Mpi, PairIntegralsOverDomainsEqualDense) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int No = c.no, V = c.V, M = c.M;
  // A symmetric stand-in for the inverse metric and partial domains (one
  // of them empty).
  const std::vector<double> Vi = random_vec(tri(M), 72);
  master_write(rec::test::Vi, Vi.data(), 8 * i64(Vi.size()));
  std::vector<std::int32_t> d(static_cast<std::size_t>(No + i64(No) * V), -1);
  const std::vector<std::vector<int>> dom = {{0, 2, 3, V - 1}, {}, {1, 2, 5}};
  for (int o = 0; o < No; ++o) {
    d[o] = static_cast<int>(dom[o].size());
    std::copy(dom[o].begin(), dom[o].end(), d.begin() + No + i64(o) * V);
  }
  master_write(rec::test::Kd, d.data(), 4 * i64(d.size()));
  ri_lmp2_pair_integrals(rec::test::Rp, rec::test::Ip, rec::Rmva, rec::Imva, rec::test::Vi, rec::test::Kd);
  const auto [bad, blocks] =
      pair_block_mismatches(rec::test::Rp, lri_read_pair_layout(rec::test::Ip), c.dense, V, M, Vi);
  if (run_state.master) {
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(blocks, No * No);
  }
}

// The chain's (m|n o) transformed to all N coefficient columns, grouped
// into three "atoms" of functions, nothing screened ("Rg"/"Ig"), and atom
// domains of the three orbitals ("Ka"); returns the atom offsets.
std::vector<int> pao_chain(const Chain& c, const std::vector<std::vector<int>>& dom) {
  const std::vector<int> offT = {0, 2, 5, c.N};
  const int nat = 3;
  master_write(rec::test::Gx, offT.data(), 4 * i64(offT.size()));
  lri_transform_rmno_cnn(rec::test::Rg, rec::test::Ig, rec::RMNa, rec::IMNa, rec::test::Cx, rec::test::Gx, 0.0, nat);
  std::vector<std::int32_t> d(static_cast<std::size_t>(c.no + i64(c.no) * nat), 0);
  for (int o = 0; o < c.no; ++o) {
    d[o] = static_cast<int>(dom[o].size());
    std::copy(dom[o].begin(), dom[o].end(), d.begin() + c.no + i64(o) * nat);
  }
  master_write(rec::test::Ka_i, d.data(), 4 * i64(d.size()));
  return offT;
}

// Pair integrals over atom domains (one of them empty) against dense
// (tk|uh) over the functions of the union of the two domains; also with the
// memory stack squeezed to about three value blocks, so that the shared
// blocks come in several batches.
TEST(LocalMp2Mpi, PaoPairIntegralsOverAtomDomainsEqualDense) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int No = c.no, N = c.N, M = c.M;
  pao_chain(c, {{0, 2}, {}, {1}});
  const std::vector<double> Vi = random_vec(tri(M), 76);
  master_write(rec::test::Vi, Vi.data(), 8 * i64(Vi.size()));
  for (const bool squeezed : {false, true}) {
    std::unique_ptr<MemDoubles> hog;
    if (squeezed) {
      i64 free_bytes = 0;
      mem(&free_bytes, 0, 'm');
      hog = std::make_unique<MemDoubles>(free_bytes / 8 - 3 * i64(M) * N);
    }
    if (run_state.master) testing::internal::CaptureStdout();
    ri_lmp2_pair_integrals_pao(rec::test::Rp, rec::test::Ip, rec::test::Rg, rec::test::Ig, rec::test::Vi, rec::test::Ka_i);
    int batches = 0;
    if (run_state.master) {
      std::fflush(stdout);
      const std::string out = testing::internal::GetCapturedStdout();
      for (std::size_t at = out.find("io="); at != std::string::npos; at = out.find("io=", at + 1))
        ++batches;
    }
    hog.reset();
    const auto [bad, blocks] =
        pair_block_mismatches(rec::test::Rp, lri_read_pao_pair_layout(rec::test::Ip).functions(), c.pao, N, M, Vi);
    if (run_state.master) {
      EXPECT_EQ(bad, 0) << squeezed;
      EXPECT_EQ(blocks, No * No) << squeezed;
      if (squeezed) {
        EXPECT_GT(batches, 1);
      } else {
        EXPECT_EQ(batches, 1);
      }
    }
    rec_free(rec::test::Rp);
    rec_free(rec::test::Ip);
  }
}

// The three-index amplitude density and its two-index part as central
// differences of the pair energy <T, K>~ (K from the pair builder) with
// respect to the (m|p o) values and the inverse metric, for pair-symmetric
// random amplitudes over partial atom domains, the value blocks shared in
// several batches.
TEST(LocalMp2Mpi, ThreeIndexDensityIsPairEnergyDerivative) {
  init_runtime(64, 64);
  const Chain c = run_chain();
  const int No = c.no, V = c.N, M = c.M;
  std::vector<double> Vi = random_vec(tri(M), 73);
  master_write(rec::test::Vi, Vi.data(), 8 * i64(Vi.size()));
  pao_chain(c, {{0, 2}, {1}, {1, 2}});
  ri_lmp2_pair_integrals_pao(rec::test::Rp, rec::test::Ip, rec::test::Rg, rec::test::Ig, rec::test::Vi, rec::test::Ka_i);
  // Pair-symmetric amplitudes from one dense random array.
  const lri_pair_layout L = lri_read_pao_pair_layout(rec::test::Ip).functions();
  const std::vector<double> R = random_vec(std::size_t(No) * No * V * V, 74);
  auto t = [&](int k, int h, int a, int b) { // T_kh(a, b) = T_hk(b, a)
    if (k > h || (k == h && a > b)) std::swap(k, h), std::swap(a, b);
    return R[((i64(k) * No + h) * V + a) * V + b];
  };
  rec_alloc(rec::test::Tp, 8 * L.off.back());
  std::vector<int> U(2 * V + 1);
  for (int q = 0; q < L.Nl; ++q)
    for (int k = 0; k < No; ++k) {
      const int h = L.items[q], n = L.pair_domain(k, h, U.data());
      std::vector<double> B(std::size_t(n) * n);
      for (int s = 0; s < n; ++s)
        for (int r = 0; r < n; ++r) B[r + i64(n) * s] = t(k, h, U[r], U[s]);
      if (n > 0) rec_write(rec::test::Tp, 8 * L.off[k + i64(No) * q], B.data(), 8 * i64(B.size()));
    }
  {
    // The memory stack squeezed to about three value blocks: several batches.
    i64 free_bytes = 0;
    mem(&free_bytes, 0, 'm');
    const MemDoubles hog(free_bytes / 8 - 3 * i64(M) * V);
    ri_lmp2_three_index_density_pao(rec::test::Tp, rec::Pmva, rec::test::Rg, rec::test::Ig, rec::test::PMMo, rec::test::Vi, rec::test::Ka_i);
  }
  auto energy = [&] {
    ri_lmp2_pair_integrals_pao(rec::test::Rx, rec::test::Ix, rec::test::Rg, rec::test::Ig, rec::test::Vi, rec::test::Ka_i);
    double e = 0.0;
    lri_pao_pair_blocks_dot("Tp", rec::test::Rx, rec::test::Ip, &e);
    rec_free(rec::test::Rx);
    rec_free(rec::test::Ix);
    message(&e, 1, MSG_DOUBLE, 0, 'b');
    return e;
  };
  const double h = 1e-3;
  double err = 0.0, scale = 0.0;
  // Values: every held orbital's block, one entry in five, perturbed by
  // its owner in turn.
  const lri_grouped_target_layout T = lri_read_grouped_target_layout(rec::test::Ig);
  std::vector<int> size(No, 0), mine(No, -1);
  for (int q = 0; q < T.nOwned; ++q) {
    size[T.owned[q]] = static_cast<int>(T.blockOff[q + 1] - T.blockOff[q]);
    mine[T.owned[q]] = q;
  }
  message(size.data(), No, MSG_INT, 0, '+');
  message(size.data(), No, MSG_INT, 0, 'b');
  for (int o = 0; o < No; ++o)
    for (int e = 0; e < size[o]; e += 5) {
      double x = 0.0, g = 0.0, ep = 0.0, em = 0.0;
      const i64 at = mine[o] >= 0 ? 8 * (T.blockOff[mine[o]] + e) : 0;
      if (mine[o] >= 0) {
        rec_read(rec::test::Rg, at, &x, 8);
        rec_read(rec::Pmva, at, &g, 8);
      }
      for (const double sgn : {1.0, -1.0}) {
        const double y = x + sgn * h;
        if (mine[o] >= 0) rec_write(rec::test::Rg, at, &y, 8);
        (sgn > 0 ? ep : em) = energy();
      }
      if (mine[o] < 0) continue;
      rec_write(rec::test::Rg, at, &x, 8);
      err = std::max(err, std::fabs((ep - em) / (2 * h) - 2.0 * g));
      scale = std::max(scale, std::fabs(g));
    }
  // The inverse metric: (2 - delta) PMM for a packed slot.
  std::vector<double> P;
  if (run_state.master) P = read_doubles(rec::test::PMMo, tri(M));
  for (int p = 0; p < M; p += 3)
    for (int r = 0; r <= p; r += 2) {
      const double x = Vi[pk(p, r)];
      double ep = 0.0, em = 0.0;
      for (const double sgn : {1.0, -1.0}) {
        Vi[pk(p, r)] = x + sgn * h;
        if (run_state.master) rec_write(rec::test::Vi, 0, Vi.data(), 8 * i64(Vi.size()));
        (sgn > 0 ? ep : em) = energy();
      }
      Vi[pk(p, r)] = x;
      if (run_state.master) {
        rec_write(rec::test::Vi, 0, Vi.data(), 8 * i64(Vi.size()));
        const double an = (p == r ? 1.0 : 2.0) * P[pk(p, r)];
        err = std::max(err, std::fabs((ep - em) / (2 * h) - an));
        scale = std::max(scale, std::fabs(an));
      }
    }
  message(&err, 1, MSG_DOUBLE, 0, '>');
  message(&scale, 1, MSG_DOUBLE, 0, '>');
  if (run_state.master) {
    EXPECT_GT(scale, 1e-3);
    EXPECT_LT(err, 1e-7 * scale);
  }
}

// Pair blocks over random domains, orbital j held by process j mod P.
struct PairFixture {
  int No = 5, V = 7;
  lri_pair_layout L;
  std::vector<std::vector<int>> dom;
  std::vector<double> Fo, Fv;
  // Dense per-pair matrices over all virtuals: X[(i No + j) V V + a + V b].
  std::vector<double> dense(std::uint32_t seed, bool symmetric) const {
    std::vector<double> X = random_vec(i64(No) * No * V * V, seed);
    if (symmetric)
      for (int i = 0; i < No; ++i)
        for (int j = 0; j <= i; ++j)
          for (int a = 0; a < V; ++a)
            for (int b = 0; b < (i == j ? a : V); ++b)
              X[(i64(i) * No + j) * V * V + a + i64(V) * b] =
                  X[(i64(j) * No + i) * V * V + b + i64(V) * a];
    return X;
  }
  double at(const std::vector<double>& X, int i, int j, int a, int b) const {
    return X[(i64(i) * No + j) * V * V + a + i64(V) * b];
  }
  bool in(int i, int v) const {
    return std::find(dom[i].begin(), dom[i].end(), v) != dom[i].end();
  }
  bool in_pair(int i, int j, int v) const { return in(i, v) || in(j, v); }
  // Writes the held blocks (restrictions of the dense matrices).
  void write(const char* name, const std::vector<double>& X) const {
    rec_alloc(name, 8 * L.off.back());
    std::vector<int> U(2 * V + 1);
    for (int p = 0; p < L.Nl; ++p)
      for (int i = 0; i < No; ++i) {
        const int j = L.items[p], n = L.pair_domain(i, j, U.data());
        std::vector<double> B(static_cast<std::size_t>(n) * n);
        for (int s = 0; s < n; ++s)
          for (int r = 0; r < n; ++r) B[r + i64(n) * s] = at(X, i, j, U[r], U[s]);
        if (n > 0) rec_write(name, 8 * L.off[i + i64(No) * p], B.data(), 8 * i64(B.size()));
      }
  }
  // Largest deviation of the held blocks from expect(i, j, a, b).
  template <class F>
  double deviation(const char* name, F&& expect) const {
    std::vector<int> U(2 * V + 1);
    double err = 0.0;
    for (int p = 0; p < L.Nl; ++p)
      for (int i = 0; i < No; ++i) {
        const int j = L.items[p], n = L.pair_domain(i, j, U.data());
        std::vector<double> B(static_cast<std::size_t>(n) * n);
        if (n > 0) rec_read(name, 8 * L.off[i + i64(No) * p], B.data(), 8 * i64(B.size()));
        for (int s = 0; s < n; ++s)
          for (int r = 0; r < n; ++r)
            err = std::max(err, std::fabs(B[r + i64(n) * s] - expect(i, j, U[r], U[s])));
      }
    message(&err, 1, MSG_DOUBLE, 0, '>');
    return err;
  }

  PairFixture() {
    dom = {{0, 1, 4}, {1, 2}, {}, {3, 5, 6}, {0, 6}};
    L.No = No;
    L.W = V;
    for (int j = run_state.rank; j < No; j += run_state.nproc) L.items.push_back(j);
    L.Nl = static_cast<int>(L.items.size());
    L.dsize.assign(No, 0);
    L.dlist.assign(static_cast<std::size_t>(No) * V, -1);
    for (int i = 0; i < No; ++i) {
      L.dsize[i] = static_cast<int>(dom[i].size());
      std::copy(dom[i].begin(), dom[i].end(), L.dlist.begin() + i64(i) * V);
    }
    std::vector<int> U(2 * V + 1);
    L.off.assign(1, 0);
    for (int p = 0; p < L.Nl; ++p)
      for (int i = 0; i < No; ++i) {
        const i64 n = L.pair_domain(i, L.items[p], U.data());
        L.off.push_back(L.off.back() + n * n);
      }
    lri_write_pair_layout(rec::test::Ip, L);
    Fo = random_vec(tri(No), 81);
    Fv = random_vec(tri(V), 82);
    master_write(rec::test::Fo, Fo.data(), 8 * i64(Fo.size()));
    master_write(rec::test::Fv, Fv.data(), 8 * i64(Fv.size()));
  }
};

TEST(LocalMp2Mpi, PairAlgebraEqualsDenseSums) {
  init_runtime(64, 64);
  const PairFixture f;
  const int No = f.No, V = f.V;
  const std::vector<double> X = f.dense(91, true), Z = f.dense(92, false);
  f.write(rec::test::Xp, X);
  f.write(rec::test::Zp, Z);

  // Y = A X: occupied coupling, virtual Fock term, symmetrisation.
  lri_pair_blocks_occupied_coupling(rec::test::Yp, rec::test::Xp, rec::test::Ip, rec::test::Fo, 0.0);
  lri_pair_blocks_add_virtual_fock(rec::test::Yp, rec::test::Xp, rec::test::Ip, rec::test::Fv);
  lri_pair_blocks_symmetrize(rec::test::Yp, rec::test::Ip);
  auto AX = [&](int i, int j, int a, int b) {
    double y = 0.0;
    for (int c = 0; c < V; ++c) {
      if (f.in_pair(i, j, c)) y += f.Fv[pk(a, c)] * f.at(X, i, j, c, b);
      if (f.in_pair(i, j, c)) y += f.at(X, i, j, a, c) * f.Fv[pk(c, b)];
    }
    for (int k = 0; k < No; ++k) {
      if (f.in_pair(k, j, a) && f.in_pair(k, j, b)) y -= f.Fo[pk(i, k)] * f.at(X, k, j, a, b);
      if (f.in_pair(i, k, a) && f.in_pair(i, k, b)) y -= f.Fo[pk(k, j)] * f.at(X, i, k, a, b);
    }
    return y;
  };
  const double e1 = f.deviation(rec::test::Yp, AX);

  // Symmetrisation of blocks that do not match yet.
  lri_pair_blocks_symmetrize(rec::test::Zp, rec::test::Ip);
  const double e2 = f.deviation(rec::test::Zp, [&](int i, int j, int a, int b) {
    return 0.5 * (f.at(Z, i, j, a, b) + f.at(Z, j, i, b, a));
  });

  // Paired dot product and y := b y + a x.
  double dot = 0.0, ref = 0.0;
  lri_pair_blocks_dot(rec::test::Xp, rec::test::Zp, "Ip", &dot);
  std::vector<int> U(2 * V + 1);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      const int n = f.L.pair_domain(i, j, U.data());
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          auto z = [&](int a, int b) { return 0.5 * (f.at(Z, i, j, a, b) + f.at(Z, j, i, b, a)); };
          ref += f.at(X, i, j, U[r], U[s]) * (2.0 * z(U[r], U[s]) - z(U[s], U[r]));
        }
    }
  lri_pair_blocks_axpby(rec::test::Xp, rec::test::Zp, "Ip", 2.0, -0.5);
  const double e3 = f.deviation(rec::test::Xp, [&](int i, int j, int a, int b) {
    return -0.5 * f.at(X, i, j, a, b) + (f.at(Z, i, j, a, b) + f.at(Z, j, i, b, a));
  });
  if (run_state.master) {
    EXPECT_LT(e1, 1e-12);
    EXPECT_LT(e2, 1e-14);
    EXPECT_NEAR(dot, ref, 1e-12 * (1.0 + std::fabs(ref)));
    EXPECT_LT(e3, 1e-14);
  }
}

// The occupied coupling alone (one-sided, before symmetrisation) with the
// couplings screened by |F_ik| >= threshold: none dropped, about half
// dropped, all dropped.
TEST(LocalMp2Mpi, ScreenedOccupiedCouplingEqualsDenseSum) {
  init_runtime(64, 64);
  const PairFixture f;
  const int No = f.No;
  const std::vector<double> X = f.dense(93, true);
  f.write(rec::test::Xs, X);
  std::vector<double> mag;
  for (double v : f.Fo) mag.push_back(std::fabs(v));
  std::sort(mag.begin(), mag.end());
  for (const double t : {0.0, mag[mag.size() / 2], 2.0}) {
    lri_pair_blocks_occupied_coupling(rec::test::Ys, rec::test::Xs, rec::test::Ip, rec::test::Fo, t);
    const double err = f.deviation(rec::test::Ys, [&](int i, int j, int a, int b) {
      double y = 0.0;
      for (int k = 0; k < No; ++k) {
        const double fik = f.Fo[pk(i, k)];
        if (std::fabs(fik) >= t && f.in_pair(k, j, a) && f.in_pair(k, j, b))
          y -= 2.0 * fik * f.at(X, k, j, a, b);
      }
      return y;
    });
    if (run_state.master) {
      EXPECT_LT(err, 1e-13) << t;
    }
  }
}

// The virtual Fock term alone, y := y + F x + x F, for x whose blocks (i, j)
// and (j, i) are exact transposes (the products of one block serve both)
// and for x without that symmetry.
TEST(LocalMp2Mpi, VirtualFockTermEqualsDenseProducts) {
  init_runtime(64, 64);
  const PairFixture f;
  const int V = f.V;
  const std::vector<double> Y0 = f.dense(95, false);
  for (const bool symmetric : {true, false}) {
    const std::vector<double> X = f.dense(96, symmetric);
    f.write(rec::test::Xf, X);
    f.write(rec::test::Yf, Y0);
    lri_pair_blocks_add_virtual_fock(rec::test::Yf, rec::test::Xf, rec::test::Ip, rec::test::Fv);
    const double err = f.deviation(rec::test::Yf, [&](int i, int j, int a, int b) {
      double y = f.at(Y0, i, j, a, b);
      for (int c = 0; c < V; ++c)
        if (f.in_pair(i, j, c))
          y += f.Fv[pk(a, c)] * f.at(X, i, j, c, b) + f.at(X, i, j, a, c) * f.Fv[pk(c, b)];
      return y;
    });
    if (run_state.master) {
      EXPECT_LT(err, 1e-13) << symmetric;
    }
  }
}

// Domain selection by E = K^2 / (F_vv - F_oo) >= threshold: an estimate
// equal to the threshold is taken, 0/0 is taken, a full domain has no -1,
// an orbital with all estimates below has an empty domain.
TEST(LocalMp2Mpi, VirtualDomainsFromEstimates) {
  init_runtime(64, 64);
  if (!run_state.master) return;
  // Occupied diagonal -1, -0.5, 2, -1; virtual diagonal 1, 2, 3.
  const std::vector<double> Fo = {-1, 0, -0.5, 0, 0, 2, 0, 0, 0, -1};
  const std::vector<double> Fv = {1, 0.3, 2, -0.2, 0.1, 3};
  const std::vector<double> K = {0.5, 0.1, 2.0,  // 0.125 (= t), 0.0033, 1
                                 1.0, 1.0, 1.0,  // all above
                                 0.0, 0.0, 0.0,  // 0/3, 0/0, 0/1
                                 0.0, 0.0, 0.0}; // all zero
  master_write(rec::test::Kd, K.data(), 8 * i64(K.size()));
  master_write(rec::test::Fod, Fo.data(), 8 * i64(Fo.size()));
  master_write(rec::test::Fvd, Fv.data(), 8 * i64(Fv.size()));
  lri_select_virtual_domains(rec::test::Kd, rec::test::Fod, rec::test::Fvd, rec::test::Dd, 4, 3, 0.125);
  std::vector<int> d(4 + 4 * 3);
  rec_read(rec::test::Dd, 0, d.data(), 4 * i64(d.size()));
  EXPECT_EQ(d, (std::vector<int>{2, 3, 1, 0, 0, 2, -1, 0, 1, 2, 1, -1, -1, -1, -1, -1}));
}

} // namespace
}  // namespace local_mp2_mpi_test
} // namespace talvero::test
