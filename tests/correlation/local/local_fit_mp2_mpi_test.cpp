// Local-fit MP2 pair kernels on any process count against dense sums over
// random slices: the robust integrals S_i^T R_j + R_i^T S_j - S_i^T M S_j
// and the fitted S_i^T M S_j, the energy, the amplitude contractions, the
// density diagonal and the two-index term; the slice metric update.
#include "correlation/local/local_fit_mp2.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace local_fit_mp2_mpi_test {
namespace {

using i64 = std::int64_t;

// kNa counts the core orbital too, so the kernels receive kNa - kCore = 3 correlated orbitals and
// orbital 0 takes no part in the pair sums.
constexpr int kCore = 1, kNa = 4, kNva = 5, kNfit = 6, kNbf = kNa + kNva;
// One slice is a 6 x 5 column-major block of 30 doubles, with element (P, a) at P + 6 a.
constexpr i64 kSize = i64(kNfit) * kNva;

// Serves both as the size of a packed lower triangle of n rows and as the offset of row n: tri(6)
// = 21 values, and row 4 starts at 10.
i64 tri(i64 n) { return n * (n + 1) / 2; }

// Writes the held slices of na slices (slice i = x + i kSize).
void write_slices(const char* name, const std::vector<double>& x) {
  const int P = run_state.nproc, r = run_state.rank;
  // Counts the slices with i mod P = r. Four slices on three processes give (2 + 4) / 3 = 2 on
  // rank 0 and 1 on ranks 1 and 2. With more processes than slices a rank can hold none, and the
  // maximum with 1 keeps its record at a nonzero size.
  rec_alloc(name, 8 * std::max<i64>(1, kSize * ((P - 1 - r + kNa) / P)));
  for (int i = r; i < kNa; i += P)
    rec_write(name, 8 * (i / P) * kSize, x.data() + i * kSize, 8 * kSize);
}

// Slices gathered on the master.
std::vector<double> gather_slices(const char* name) {
  // The zeros matter: each slice is filled by one process only, so the sum below acts as a gather.
  // Other ranks must not use the returned values as the full set.
  std::vector<double> x(static_cast<std::size_t>(kSize * kNa), 0.0);
  const int P = run_state.nproc;
  for (int i = run_state.rank; i < kNa; i += P)
    rec_read(name, 8 * (i / P) * kSize, x.data() + i * kSize, 8 * kSize);
  message(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, '+');
  return x;
}

TEST(LocalFitMp2Mpi, PairKernelsEqualDenseSums) {
  init_runtime(64, 64);
  // Every process builds the full arrays but stores only its own slices, so the values must agree
  // on all ranks.
  const std::vector<double> R = random_vec(kSize * kNa, 11), S = random_vec(kSize * kNa, 12);
  // Metric: a random packed matrix in the third block; energies with gaps.
  std::vector<double> V(static_cast<std::size_t>(3 * tri(kNfit)), 0.0), e(kNbf);
  const std::vector<double> m = random_vec(tri(kNfit), 13);
  // The metric starts at 2 * 21 = 42; the two blocks before it stay zero.
  std::copy(m.begin(), m.end(), V.begin() + 2 * tri(kNfit));
  // Occupied energies run from -2.0 to -1.1 and virtual ones from 0.5 to 1.3, so a pair
  // denominator is at most -2.2 - 1.0 = -3.2 and cannot vanish.
  for (int p = 0; p < kNbf; ++p) e[p] = p < kNa ? -2.0 + 0.3 * p : 0.5 + 0.2 * (p - kNa);
  auto M = [&](int P, int Q) { return m[P >= Q ? tri(P) + Q : tri(Q) + P]; };
  if (run_state.master) {
    for (auto [n, v] : {std::pair{rec::VMM, &V}, std::pair{rec::ea, &e}}) {
      rec_alloc(n, 8 * i64(v->size()));
      rec_write(n, 0, v->data(), 8 * i64(v->size()));
    }
    rec_alloc(rec::test::pa, 8 * kNbf);
    // All entries start at 7.0. The checks below expect bare sums in the correlated and virtual
    // entries, so the kernels must overwrite those, while entry 0 has to keep its mark.
    std::vector<double> mark(kNbf, 7.0);
    rec_write(rec::test::pa, 0, mark.data(), 8 * kNbf);
  }
  write_slices(rec::test::R, R);
  write_slices(rec::S, S);
  auto s = [&](const std::vector<double>& x, int i, int P, int a) {
    return x[i * kSize + P + i64(kNfit) * a];
  };
  // M S_i (fit index P, column a).
  auto MS = [&](int i, int P, int a) {
    double v = 0.0;
    for (int Q = 0; Q < kNfit; ++Q) v += M(P, Q) * s(S, i, Q, a);
    return v;
  };
  // Both passes use the same output record names, and pa is not reset in between, so the fitted
  // pass must replace what the robust pass left there.
  for (int robust : {1, 0}) {
    double e2 = 0.0;
    if (robust)
      lri_mp2_pair_kernel_robust(rec::test::R, rec::S, rec::test::P, rec::test::Q, rec::test::A, rec::VMM, rec::PMM, rec::ea, rec::test::pa, &e2, kCore,
                                 kNa - kCore, kNva, kNfit);
    else
      lri_mp2_pair_kernel_fitted(rec::S, rec::test::Q, rec::test::A, rec::VMM, rec::PMM, rec::ea, rec::test::pa, &e2, kCore,
                                 kNa - kCore, kNva, kNfit);
    // A collective sum, so it has to run on every process, ahead of the master-only checks.
    const std::vector<double> Q = gather_slices(rec::test::Q);
    std::vector<double> H(static_cast<std::size_t>(tri(kNfit)));
    std::vector<double> pa(kNbf);
    if (run_state.master) {
      rec_read(rec::PMM, 0, H.data(), 8 * i64(H.size()));
      rec_read(rec::test::pa, 0, pa.data(), 8 * kNbf);
    }
    // Dense reference.
    auto K = [&](int i, int j, int a, int b) {
      // Both forms satisfy K(i, j, a, b) = K(j, i, b, a) because M is symmetric; the one-sided
      // sums for G and H below rely on this.
      double v = 0.0;
      for (int P = 0; P < kNfit; ++P)
        v += robust ? s(S, i, P, a) * s(R, j, P, b) + s(R, i, P, a) * s(S, j, P, b) -
                          s(S, i, P, a) * MS(j, P, b)
                    : s(S, i, P, a) * MS(j, P, b);
      return v;
    };
    double E = 0.0;
    std::vector<double> G(static_cast<std::size_t>(kSize * kNa), 0.0), po(kNa, 0.0),
        pv(kNva, 0.0);
    for (int i = kCore; i < kNa; ++i)
      for (int j = kCore; j < kNa; ++j)
        for (int a = 0; a < kNva; ++a)
          for (int b = 0; b < kNva; ++b) {
            const double d = e[i] + e[j] - e[kNa + a] - e[kNa + b];
            const double k = K(i, j, a, b), kt = K(i, j, b, a);
            // The loops visit (i, j) and (j, i) separately, so the energy needs no extra factor
            // for i != j.
            E += k * (2.0 * k - kt) / d;
            const double t = k / d, u = (k - kt) / d;
            // Each amplitude term is taken from both occupied entries and added to both virtual
            // ones, so the two diagonals sum to zero together. For i = j the same entry is lowered
            // twice.
            po[i] -= t * t + 0.5 * u * u;
            po[j] -= t * t + 0.5 * u * u;
            pv[a] += t * t + 0.5 * u * u;
            pv[b] += t * t + 0.5 * u * u;
            // 4 sum_i X_i Tt_ij, X = S (robust P) or the fitted S.
            for (int P = 0; P < kNfit; ++P) G[j * kSize + P + i64(kNfit) * b] += 4.0 * s(S, i, P, a) * (2.0 * k - kt) / d;
          }
    // Other ranks go on instead of returning, since they must still take part in the second kernel
    // call.
    if (!run_state.master) continue;
    EXPECT_NEAR(e2, E, 1e-10 * std::fabs(E));
    for (int i = kCore; i < kNa; ++i) EXPECT_NEAR(pa[i], po[i], 1e-10);
    for (int a = 0; a < kNva; ++a) EXPECT_NEAR(pa[kNa + a], pv[a], 1e-10);
    EXPECT_EQ(pa[0], 7.0); // the core entry stays
    // Fitted: Q_j = M G_j and H = +1/2 sum G_i S_i^T.
    if (!robust) {
      for (int j = kCore; j < kNa; ++j)
        for (int b = 0; b < kNva; ++b)
          for (int P = 0; P < kNfit; ++P) {
            double q = 0.0;
            for (int R2 = 0; R2 < kNfit; ++R2) q += M(P, R2) * G[j * kSize + R2 + i64(kNfit) * b];
            EXPECT_NEAR(Q[j * kSize + P + i64(kNfit) * b], q, 1e-9 * (1.0 + std::fabs(q)));
          }
      // H equals 2 sum S_i Tt_ij S_j^T, which is symmetric, so comparing the packed lower triangle
      // covers the whole matrix.
      for (int P = 0; P < kNfit; ++P)
        for (int R2 = 0; R2 <= P; ++R2) {
          double h = 0.0;
          for (int i = kCore; i < kNa; ++i)
            for (int a = 0; a < kNva; ++a)
              h += 0.5 * G[i * kSize + P + i64(kNfit) * a] * s(S, i, R2, a);
          EXPECT_NEAR(H[tri(P) + R2], h, 1e-9 * (1.0 + std::fabs(h)));
        }
    }
  }
}

TEST(LocalFitMp2Mpi, SliceMetricUpdate) {
  init_runtime(64, 64);
  const std::vector<double> X = random_vec(kSize * kNa, 21), Y = random_vec(kSize * kNa, 22);
  std::vector<double> V(static_cast<std::size_t>(3 * tri(kNfit)), 0.0);
  const std::vector<double> m = random_vec(tri(kNfit), 23);
  std::copy(m.begin(), m.end(), V.begin() + 2 * tri(kNfit));
  if (run_state.master) {
    rec_alloc(rec::VMM, 8 * i64(V.size()));
    rec_write(rec::VMM, 0, V.data(), 8 * i64(V.size()));
  }
  write_slices(rec::X, X);
  write_slices(rec::Y, Y);
  // Replaces Y by Y - M X in place. All four slices are updated, slice 0 included, unlike the pair
  // kernels, which leave out the core orbital.
  lri_slices_metric_axpby(rec::Y, rec::X, rec::VMM, kNfit, kNva, kNa, -1.0, 1.0);
  const std::vector<double> got = gather_slices(rec::Y);
  if (!run_state.master) return;
  double err = 0.0;
  for (int i = 0; i < kNa; ++i)
    for (int a = 0; a < kNva; ++a)
      for (int P = 0; P < kNfit; ++P) {
        // The reference starts from the Y kept in memory, because the record already holds the
        // updated slices.
        double y = Y[i * kSize + P + i64(kNfit) * a];
        for (int Q = 0; Q < kNfit; ++Q)
          y -= m[P >= Q ? tri(P) + Q : tri(Q) + P] * X[i * kSize + Q + i64(kNfit) * a];
        err = std::max(err, std::fabs(got[i * kSize + P + i64(kNfit) * a] - y));
      }
  EXPECT_LT(err, 1e-12);
}

} // namespace
}  // namespace local_fit_mp2_mpi_test
} // namespace talvero::test
