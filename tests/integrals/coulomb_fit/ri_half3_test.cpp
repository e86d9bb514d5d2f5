// Fitted Coulomb and exchange builds over the sparse and half-transformed
// records against dense sums over the quadrature reference (P|mn): the
// Coulomb matrix of a density sum, the exchange matrix, its restricted
// open-shell pair, K Co formed without K equal to K times Co; the second-
// index and back transformations, the slice algebra, and the integral-direct
// projection and Coulomb build against the stored records.
#include "integrals/coulomb_fit/ri_half3.hpp"

#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "ri_half_reference.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace talvero::test {
namespace ri_half3_test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

std::vector<double> read_all(const char* name, i64 count) {
  std::vector<double> v(static_cast<std::size_t>(count));
  rec_read(name, 0, v.data(), 8 * count);
  return v;
}

void write_new(const char* name, const std::vector<double>& v) {
  rec_alloc(name, 8 * static_cast<i64>(v.size()));
  rec_write(name, 0, v.data(), 8 * static_cast<i64>(v.size()));
}

TEST(RiHalf3, CoulombAndExchangeAgainstDenseSums) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = tri(N);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);

  // A symmetric stand-in for the inverse metric, coefficients, densities.
  const std::vector<double> Vinv = random_vec(tri(M), 51), C = random_vec(i64{N} * N, 52),
                            D1 = random_vec(np, 53), D2 = random_vec(np, 54);
  auto vinv = [&](int P, int Q) { return Vinv[P >= Q ? tri(P) + Q : tri(Q) + P]; };
  write_new(rec::VMM, Vinv);
  write_new(rec::Ca, C);
  write_new(rec::test::D1, D1);
  write_new(rec::test::D2, D2);

  // Coulomb matrix of D1 + D2 with its fit coefficients.
  rec_alloc(rec::test::J, 8 * np);
  rec_alloc(rec::test::c, 8 * i64{M});
  ri_coulomb_matrix(rec::test::J, rec::test::D1, rec::test::D2, rec::IMNN, rec::VMNN, rec::VMM, rec::test::c);
  std::vector<double> gamma(M, 0.0), c(M, 0.0);
  for (int P = 0; P < M; ++P)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) gamma[P] += R3(P, m, n) * (packed_at(D1.data(), m, n) + packed_at(D2.data(), m, n));
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q < M; ++Q) c[P] += vinv(P, Q) * gamma[Q];
  const std::vector<double> J = read_all(rec::test::J, np), cr = read_all(rec::test::c, M);
  for (int P = 0; P < M; ++P) EXPECT_NEAR(cr[P], c[P], 1e-8 * (1.0 + std::fabs(c[P])));
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) {
      double s = 0.0;
      for (int P = 0; P < M; ++P) s += R3(P, m, n) * c[P];
      EXPECT_NEAR(J[tri(m) + n], s, 1e-8 * (1.0 + std::fabs(s))) << m << " " << n;
    }

  // Half-transformed integrals over columns 1 ... 3 and the exchange builds.
  const int c0 = 1, nc = 3, nsub = 2;
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::Ca, c0, nc);
  // X(P, r, i) = sum_n (P|r n) C(n, c0 + i).
  std::vector<double> X(static_cast<std::size_t>(M) * N * nc, 0.0);
  for (int P = 0; P < M; ++P)
    for (int r = 0; r < N; ++r)
      for (int i = 0; i < nc; ++i)
        for (int n = 0; n < N; ++n)
          X[(static_cast<std::size_t>(P) * N + r) * nc + i] += R3(P, r, n) * C[n + i64{N} * (c0 + i)];
  auto Kdense = [&](int i0, int i1, int r, int s) {
    double k = 0.0;
    for (int i = i0; i < i1; ++i)
      for (int P = 0; P < M; ++P)
        for (int Q = 0; Q < M; ++Q)
          k -= X[(static_cast<std::size_t>(P) * N + r) * nc + i] * vinv(P, Q) *
               X[(static_cast<std::size_t>(Q) * N + s) * nc + i];
    return k;
  };
  rec_alloc(rec::test::K, 8 * np);
  rec_alloc(rec::test::K1, 8 * np);
  rec_alloc(rec::test::K2, 8 * np);
  ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, nc, 0);
  ri_exchange_matrix_uhf(rec::test::K1, rec::test::K2, rec::Vmno, rec::VMM, nc, nsub, 0);
  const std::vector<double> K = read_all(rec::test::K, np), K1 = read_all(rec::test::K1, np), K2 = read_all(rec::test::K2, np);
  for (int r = 0; r < N; ++r)
    for (int s = 0; s <= r; ++s) {
      const double k = Kdense(0, nc, r, s), k2 = Kdense(0, nsub, r, s);
      EXPECT_NEAR(K[tri(r) + s], k, 1e-8 * (1.0 + std::fabs(k))) << r << " " << s;
      EXPECT_NEAR(K1[tri(r) + s], k, 1e-8 * (1.0 + std::fabs(k))) << r << " " << s;
      EXPECT_NEAR(K2[tri(r) + s], k2, 1e-8 * (1.0 + std::fabs(k2))) << r << " " << s;
    }
  // Accumulating doubles the matrix.
  ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, nc, 1);
  const std::vector<double> KK = read_all(rec::test::K, np);
  for (i64 p = 0; p < np; ++p) EXPECT_NEAR(KK[p], 2.0 * K[p], 1e-12 * (1.0 + std::fabs(K[p])));

  // The restricted open-shell pair: K Co over all three columns, and the
  // part of the first nsub columns, against K1 and K2 times Co.
  rec_alloc(rec::test::KC1, 8 * i64{N} * nc);
  rec_alloc(rec::test::KC2, 8 * i64{N} * nsub);
  ri_exchange_from_orbitals_uhf(rec::test::KC1, rec::test::KC2, rec::Ca, rec::Vmno, rec::VMM, nc, nsub);
  const std::vector<double> KC1 = read_all(rec::test::KC1, i64{N} * nc), KC2 = read_all(rec::test::KC2, i64{N} * nsub);
  for (int v = 0; v < N; ++v)
    for (int j = 0; j < nc; ++j) {
      double s1 = 0.0, s2 = 0.0;
      for (int w = 0; w < N; ++w) {
        s1 += packed_at(K1.data(), v, w) * C[w + i64{N} * j];
        s2 += packed_at(K2.data(), v, w) * C[w + i64{N} * j];
      }
      EXPECT_NEAR(KC1[v + i64{N} * j], s1, 1e-8 * (1.0 + std::fabs(s1))) << v << " " << j;
      if (j < nsub) {
        EXPECT_NEAR(KC2[v + i64{N} * j], s2, 1e-8 * (1.0 + std::fabs(s2))) << v << " " << j;
      }
    }

  // K Co for the first a orbital columns equals K (full square) times Co.
  const int a = 4;
  rec_alloc(rec::test::KC, 8 * i64{N} * a);
  ri_exchange_from_orbitals(rec::test::KC, rec::Ca, rec::Vmno, rec::VMM, a, nc, 0);
  const std::vector<double> KC = read_all(rec::test::KC, i64{N} * a);
  for (int v = 0; v < N; ++v)
    for (int j = 0; j < a; ++j) {
      double s = 0.0;
      for (int w = 0; w < N; ++w) s += packed_at(K.data(), v, w) * C[w + i64{N} * j];
      EXPECT_NEAR(KC[v + i64{N} * j], s, 1e-8 * (1.0 + std::fabs(s))) << v << " " << j;
    }
}

} // namespace
}  // namespace ri_half3_test
} // namespace talvero::test

namespace talvero::test {
namespace ri_half3_test {
namespace {

// The forward pair (first then second index), the backward pair (second
// then first index) and the dense expansion of the result against sums over
// the reference; the distributed metric multiply and the small record
// helpers against loops.
TEST(RiHalf3, SecondIndexAndBackTransformations) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5}, {0, 1}, orbital_elements(),
                      fit_elements());
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = tri(N);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int m, int n) { return ref[(static_cast<std::size_t>(P) * N + m) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const std::vector<double> C = random_vec(i64{N} * N, 91);
  write_new(rec::qm_C, C);
  const int ni = 3, m = 2;
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::qm_C, 0, ni);
  ri_transform_second_index(rec::test::Vmoo, rec::Vmno, rec::qm_C, ni, ni, m);
  // X(P, r, i) and the slices S_i(P, j) = sum_r X(P, r, i) C(r, ni + j).
  std::vector<double> X(static_cast<std::size_t>(M) * N * ni, 0.0);
  for (int P = 0; P < M; ++P)
    for (int r = 0; r < N; ++r)
      for (int i = 0; i < ni; ++i)
        for (int n = 0; n < N; ++n)
          X[(static_cast<std::size_t>(P) * N + r) * ni + i] += R3(P, r, n) * C[n + i64{N} * i];
  const std::vector<double> S = read_all(rec::test::Vmoo, i64{ni} * M * m);
  std::vector<double> Sd(S.size(), 0.0);
  for (int i = 0; i < ni; ++i)
    for (int P = 0; P < M; ++P)
      for (int j = 0; j < m; ++j) {
        double s = 0.0;
        for (int r = 0; r < N; ++r) s += X[(static_cast<std::size_t>(P) * N + r) * ni + i] * C[r + i64{N} * (ni + j)];
        Sd[i64{i} * M * m + P + i64{M} * j] = s;
        EXPECT_NEAR(S[i64{i} * M * m + P + i64{M} * j], s, 1e-8 * (1.0 + std::fabs(s)));
      }
  // Back: Y(P, r, i) = sum_j S_i(P, j) C(r, ni + j); then into the value
  // record: (P|r v) = sum_i Y(P, r, i) C(v, i).
  ri_back_transform_second_index(rec::test::Vmoo, rec::test::Pmno, rec::Vmno, rec::qm_C, ni, ni, m, 0);
  ri_back_transform_first_index(rec::test::Pmno, rec::IMNN, rec::VMNN, rec::qm_C, 0, ni, 0);
  rec_alloc(rec::test::dense, 8 * np * M);
  ri_sparse3_expand(rec::IMNN, rec::VMNN, rec::test::dense);
  const std::vector<double> dense = read_all(rec::test::dense, np * M);
  for (int r = 0; r < N; ++r)
    for (int v = 0; v <= r; ++v)
      for (int P = 0; P < M; ++P) {
        double s = 0.0;
        for (int i = 0; i < ni; ++i)
          for (int j = 0; j < m; ++j)
            s += Sd[i64{i} * M * m + P + i64{M} * j] * C[r + i64{N} * (ni + j)] * C[v + i64{N} * i];
        EXPECT_NEAR(dense[(tri(r) + v) * M + P], s, 1e-8 * (1.0 + std::fabs(s))) << r << " " << v << " " << P;
      }

  // Slices times the second packed block of a metric record.
  const int K = 4, cols = 3, slices = 2;
  const std::vector<double> metric = random_vec(2 * tri(K), 92), in = random_vec(i64{slices} * K * cols, 93);
  write_new(rec::test::metric, metric);
  write_new(rec::test::dist, in);
  ri_dist_metric_multiply(rec::test::dist2, rec::test::dist, rec::test::metric, K, cols, slices);
  const std::vector<double> out = read_all(rec::test::dist2, i64{slices} * K * cols);
  for (int sl = 0; sl < slices; ++sl)
    for (int a = 0; a < K; ++a)
      for (int c = 0; c < cols; ++c) {
        double s = 0.0;
        for (int b = 0; b < K; ++b)
          s += packed_at(metric.data() + tri(K), a, b) * in[i64{sl} * K * cols + b + i64{K} * c];
        EXPECT_NEAR(out[i64{sl} * K * cols + a + i64{K} * c], s, 1e-13);
      }

  // Rank updates of a packed matrix.
  const std::vector<double> xy = {1.0, -2.0, 0.5, 3.0, 0.25, -1.0};
  write_new(rec::test::xy, xy);
  write_new(rec::test::Dr, std::vector<double>(6, 1.0));
  ri_rec_packed_rank_update(rec::test::Dr, rec::test::xy, 3, 2, 2.0, 0.5);
  const std::vector<double> Dr = read_all(rec::test::Dr, 6);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c <= r; ++c)
      EXPECT_DOUBLE_EQ(Dr[tri(r) + c], 0.5 + (xy[r] * xy[3 + c] + xy[3 + r] * xy[c]));
  ri_rec_packed_rank_update(rec::test::Dr, rec::test::xy, 3, 1, -1.0, 0.0);
  const std::vector<double> D1 = read_all(rec::test::Dr, 6);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c <= r; ++c) EXPECT_DOUBLE_EQ(D1[tri(r) + c], -xy[r] * xy[c]);
}

// Four-index blocks of distributed slices against loops (one process: slice
// i at offset i times its size).
TEST(RiHalf3, PairBlocksOfSlices) {
  init_runtime(16, 16);
  const int K = 5, n = 3, b = 2, count = 4;
  const std::vector<double> Xb = random_vec(i64{count} * K * b, 101), Xn = random_vec(i64{n} * K * n, 102),
                            Yn = random_vec(i64{count} * K * n, 103), Xm = random_vec(i64{n} * K * b, 104),
                            Yc = random_vec(i64{count} * K * count, 105);
  write_new(rec::test::Xb, Xb);
  write_new(rec::test::Xn, Xn);
  write_new(rec::test::Yn, Yn);
  write_new(rec::test::Xm, Xm);
  write_new(rec::test::Yc, Yc);
  auto dot = [&](const double* x, int xc, const double* y, int yc) {
    double s = 0.0;
    for (int P = 0; P < K; ++P) s += x[P + i64{K} * xc] * y[P + i64{K} * yc];
    return s;
  };
  // self: count blocks b x b per slice.
  rec_alloc(rec::test::Oself, 8 * i64{count} * count * b * b);
  ri_pair_blocks_self(rec::test::Oself, rec::test::Xb, K, count, b);
  std::vector<double> o = read_all(rec::test::Oself, i64{count} * count * b * b);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < count; ++k)
      for (int x = 0; x < b; ++x)
        for (int y = 0; y < b; ++y)
          EXPECT_NEAR(o[(i64{i} * count + k) * b * b + x + i64{b} * y],
                      dot(Xb.data() + i64{k} * K * b, x, Xb.data() + i64{i} * K * b, y), 1e-13);
  // cross: n blocks n x n per slice.
  rec_alloc(rec::test::Ocross, 8 * i64{count} * n * n * n);
  ri_pair_blocks_cross(rec::test::Ocross, rec::test::Xn, "Yn", K, count, n);
  o = read_all(rec::test::Ocross, i64{count} * n * n * n);
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < n; ++j)
      for (int x = 0; x < n; ++x)
        for (int y = 0; y < n; ++y)
          EXPECT_NEAR(o[(i64{i} * n + j) * n * n + x + i64{n} * y],
                      dot(Xn.data() + i64{j} * K * n, x, Yn.data() + i64{i} * K * n, y), 1e-13);
  // mixed: n blocks b x n per slice, n slices.
  rec_alloc(rec::test::Omixed, 8 * i64{n} * n * b * n);
  ri_pair_blocks_mixed("Omixed", rec::test::Xm, rec::test::Yn, K, n, b);
  o = read_all(rec::test::Omixed, i64{n} * n * b * n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int x = 0; x < b; ++x)
        for (int y = 0; y < n; ++y)
          EXPECT_NEAR(o[(i64{i} * n + k) * b * n + x + i64{b} * y],
                      dot(Xm.data() + i64{k} * K * b, x, Yn.data() + i64{i} * K * n, y), 1e-13);
  // stacked: one n^2 x count block per slice.
  rec_alloc(rec::test::Ostack, 8 * i64{count} * n * n * count);
  ri_pair_blocks_stacked("Ostack", rec::test::Xn, rec::test::Yc, K, count, n);
  o = read_all(rec::test::Ostack, i64{count} * n * n * count);
  for (int i = 0; i < count; ++i)
    for (int x = 0; x < n * n; ++x)
      for (int y = 0; y < count; ++y)
        EXPECT_NEAR(o[i64{i} * n * n * count + x + i64{n} * n * y],
                    dot(Xn.data(), x, Yc.data() + i64{i} * K * count, y), 1e-13);
  // symmetric: ns slices of K x ns with column d of X_c equal to column c of
  // X_d; every block as the self product, the mirrored rows included.
  const int ns = 5;
  std::vector<double> Xs = random_vec(i64{ns} * K * ns, 106);
  for (int c = 0; c < ns; ++c)
    for (int d = 0; d < c; ++d)
      for (int P = 0; P < K; ++P) Xs[(i64{c} * ns + d) * K + P] = Xs[(i64{d} * ns + c) * K + P];
  write_new(rec::test::Xs, Xs);
  rec_alloc(rec::test::Zs, 8 * i64{ns} * ns * ns * ns);
  ri_pair_blocks_symmetric(rec::test::Zs, rec::test::Xs, K, ns);
  o = read_all(rec::test::Zs, i64{ns} * ns * ns * ns);
  for (int i = 0; i < ns; ++i)
    for (int k = 0; k < ns; ++k)
      for (int x = 0; x < ns; ++x)
        for (int y = 0; y < ns; ++y)
          EXPECT_NEAR(o[(i64{i} * ns + k) * ns * ns + x + i64{ns} * y],
                      dot(Xs.data() + i64{k} * K * ns, x, Xs.data() + i64{i} * K * ns, y), 1e-13)
              << i << " " << k << " " << x << " " << y;
  // cross over the symmetric pairs: count slices, block k = X_k^T Y_i.
  rec_alloc(rec::test::Ocsym, 8 * i64{count} * ns * ns * ns);
  const std::vector<double> Ys = random_vec(i64{count} * K * ns, 107);
  ri_pair_blocks_cross_symmetric(rec::test::Ocsym, Xs.data(), Ys.data(), K, count, ns);
  o = read_all(rec::test::Ocsym, i64{count} * ns * ns * ns);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < ns; ++k)
      for (int x = 0; x < ns; ++x)
        for (int y = 0; y < ns; ++y)
          EXPECT_NEAR(o[(i64{i} * ns + k) * ns * ns + x + i64{ns} * y],
                      dot(Xs.data() + i64{k} * K * ns, x, Ys.data() + i64{i} * K * ns, y), 1e-13)
              << i << " " << k << " " << x << " " << y;
}

TEST(RiHalf3, DropSmallColumnsPacksTheKeptColumns) {
  // Two blocks of 2 x 4; column 1 small in both, column 3 large in one.
  std::vector<double> b = {1, 2, 1e-9, 0, 5, 6, 0, 0, /**/ 0, 0, 0, 1e-8, 0, 0, 0, 7};
  std::vector<int> kept(5, -7);
  ri_drop_small_columns(b.data(), kept.data() + 1, 2, 4, 2, 1e-6);
  EXPECT_EQ(kept[0], 3);
  EXPECT_EQ((std::vector<int>{kept[1], kept[2], kept[3]}), (std::vector<int>{0, 2, 3}));
  const std::vector<double> expect = {1, 2, 5, 6, 0, 0, 0, 0, 0, 0, 0, 7};
  EXPECT_EQ(std::vector<double>(b.begin(), b.begin() + 12), expect);
  // A zero threshold keeps every column, zero ones included.
  std::vector<double> z(8, 0.0);
  ri_drop_small_columns(z.data(), kept.data() + 1, 2, 4, 1, 0.0);
  EXPECT_EQ(kept[0], 4);
}

} // namespace
}  // namespace ri_half3_test
} // namespace talvero::test


namespace talvero::test {
namespace ri_half3_test {
namespace {

// The integral-direct projection and Coulomb build against the builds over
// the stored sparse records.
TEST(RiDirectFit, ProjectionAndCoulombMatchTheStoredRecords) {
  init_runtime(64, 64);
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0};
  const FitSystem sys(xyz, {0, 1, 1}, orbital_elements(), fit_elements());
  store_model_molecule({8, 1, 1}, xyz);
  bas_store(rec::Basis, sys.orbital);
  bas_store(rec::Basis2, sys.fit);
  const int N = sys.nbf(), M = sys.nfit();
  const i64 np = tri(N);
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const std::vector<double> D = random_vec(2 * np, 111), d = random_vec(2 * i64{M}, 112);
  write_new(rec::D, D);
  write_new(rec::d, d);
  for (const char* r : {"g1", "g2"}) rec_alloc(r, 16 * i64{M});
  for (const char* r : {"J1", "J2"}) rec_alloc(r, 16 * np);
  ri_fit_density_direct(rec::test::g1, rec::D, rec::Molecule, rec::Basis, rec::Basis2, 2, 1e-14, 0);
  ri_fit_density_projection(rec::IMNN, rec::VMNN, rec::D, rec::test::g2, 2);
  ri_coulomb_matrix_direct(rec::test::J1, rec::d, rec::Molecule, rec::Basis, rec::Basis2, 2, 1e-14, 0);
  ri_coulomb_from_fit_vectors(rec::IMNN, rec::VMNN, rec::test::J2, rec::d, 2);
  const std::vector<double> g1 = read_all(rec::test::g1, 2 * i64{M}), g2 = read_all(rec::test::g2, 2 * i64{M});
  const std::vector<double> J1 = read_all(rec::test::J1, 2 * np), J2 = read_all(rec::test::J2, 2 * np);
  for (std::size_t k = 0; k < g1.size(); ++k) EXPECT_NEAR(g1[k], g2[k], 1e-8 * (1.0 + std::fabs(g2[k])));
  for (std::size_t k = 0; k < J1.size(); ++k) EXPECT_NEAR(J1[k], J2[k], 1e-8 * (1.0 + std::fabs(J2[k])));
}

} // namespace
}  // namespace ri_half3_test
} // namespace talvero::test

namespace talvero::test {
namespace ri_half3_test {
namespace {

// The integral-direct half transformation: the exchange over its record
// equals the one over the stored transformation, as do the exact-row
// projection, Coulomb matrix and factored exchange; its back contraction
// Y_mi = sum_P sum_n (P|mn) X(P|n i) equals the dense sum over the
// quadrature reference.
TEST(RiDirectFit, HalfTransformAndBackContractionAgainstReference) {
  init_runtime(64, 64);
  const std::vector<double> xyz = {0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 3.0};
  const FitSystem sys(xyz, {0, 1, 1}, orbital_elements(), fit_elements());
  store_model_molecule({8, 1, 1}, xyz);
  bas_store(rec::Basis, sys.orbital);
  bas_store(rec::Basis2, sys.fit);
  const int N = sys.nbf(), M = sys.nfit(), n = 3, c0 = 1;
  const std::vector<double> ref = sys.reference_tensor(); // (P N + m) N + n
  const std::vector<double> C = random_vec(static_cast<std::size_t>(N) * (c0 + n), 121);
  write_new(rec::qm_C, C);
  std::vector<double> Vinv = random_vec(static_cast<std::size_t>(tri(M)), 122);
  for (int P = 0; P < M; ++P) Vinv[tri(P) + P] += M; // positive definite
  write_new(rec::test::Vinv, Vinv);
  std::vector<std::int32_t> owners(3, 0), pairs = {0, 1, 2, 2, 0, 1, 1, 2, 0};
  rec_alloc(rec::Kpr, 12);
  rec_write(rec::Kpr, 0, owners.data(), 12);
  rec_alloc(rec::Krr, 36);
  rec_write(rec::Krr, 0, pairs.data(), 36);

  ri_half_transform_direct(rec::test::Xd, rec::qm_C, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-14, rec::Krr, c0, n,
                           1, 0);
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  ri_transform_first_index(rec::test::Xs, rec::IMNN, rec::VMNN, rec::qm_C, c0, n);
  for (const char* r : {"Kd", "Ks"}) rec_alloc(r, 8 * tri(N));
  ri_exchange_matrix(rec::test::Kd, rec::test::Xd, rec::test::Vinv, n, 0);
  ri_exchange_matrix(rec::test::Ks, rec::test::Xs, rec::test::Vinv, n, 0);
  const std::vector<double> Kd = read_all(rec::test::Kd, tri(N)), Ks = read_all(rec::test::Ks, tri(N));
  for (std::size_t k = 0; k < Kd.size(); ++k)
    EXPECT_NEAR(Kd[k], Ks[k], 1e-10 * (1.0 + std::fabs(Ks[k]))) << k;

  // The exact-row builds against the stored records: projection, Coulomb
  // matrix, and exchange through a factor W of the metric (V^-1 = W^T W).
  const int naux = M;
  std::vector<double> Wf = random_vec(static_cast<std::size_t>(naux) * M, 123), Vw(tri(M), 0.0);
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q)
      for (int a = 0; a < naux; ++a) Vw[tri(P) + Q] += Wf[i64{a} * M + P] * Wf[i64{a} * M + Q];
  write_new(rec::test::Vw, Vw);
  const std::vector<double> Dr = random_vec(tri(N), 124);
  write_new(rec::test::Dr, Dr);
  for (const char* r : {"gr", "gs"}) rec_alloc(r, 8 * i64{M});
  ri_fit_density_rows(rec::test::gr, rec::test::Dr, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-17, rec::Krr);
  ri_fit_density_projection(rec::IMNN, rec::VMNN, rec::test::Dr, rec::test::gs, 1);
  for (const char* r : {"Jr", "Js", "Kr", "K2r", "Kw"}) rec_alloc(r, 8 * tri(N));
  ri_coulomb_matrix_rows(rec::test::Jr, rec::test::gs, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-17, rec::Krr);
  ri_coulomb_from_fit_vectors(rec::IMNN, rec::VMNN, rec::test::Js, rec::test::gs, 1);
  ri_exchange_rows(rec::test::Kr, rec::test::K2r, rec::qm_C, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-17, rec::Krr, c0 + n,
                   c0, Wf.data(), naux);
  ri_transform_first_index(rec::test::Xw, rec::IMNN, rec::VMNN, rec::qm_C, 0, c0 + n);
  ri_exchange_matrix(rec::test::Kw, rec::test::Xw, rec::test::Vw, c0 + n, 0);
  const auto expect_same = [&](const char* a, const char* b, i64 count) {
    const std::vector<double> x = read_all(a, count), y = read_all(b, count);
    for (i64 k = 0; k < count; ++k)
      EXPECT_NEAR(x[k], y[k], 1e-10 * (1.0 + std::fabs(y[k]))) << a << " " << k;
  };
  expect_same(rec::test::gr, rec::test::gs, M);
  expect_same(rec::test::Jr, rec::test::Js, tri(N));
  expect_same(rec::test::Kr, rec::test::Kw, tri(N));

  // The projection and two orbital sets from one computation of the rows:
  // exactly the results of the separate calls.
  write_new(rec::test::C2, random_vec(static_cast<std::size_t>(N) * 2, 125));
  rec_alloc(rec::test::gx, 8 * i64{M});
  for (const char* r : {"Ky", "Kx", "K2x", "Kz"}) rec_alloc(r, 8 * tri(N));
  ri_exchange_rows(rec::test::Ky, no_record, rec::test::C2, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-17, rec::Krr, 2, 0,
                   Wf.data(), naux);
  ri_density_exchange_rows_args x;
  x.fit_vector_rec = "gx";
  x.density_rec = "Dr";
  x.sets = {{rec::test::Kx, rec::test::K2x, rec::qm_C, c0 + n, c0},
            {rec::test::Kz, nullptr, rec::test::C2, 2, 0}};
  x.molecule = rec::Molecule;
  x.basis = rec::Basis;
  x.fit_basis = rec::Basis2;
  x.owners = rec::Kpr;
  x.atom_pairs = rec::Krr;
  x.threshold = 1e-17;
  x.W = Wf.data();
  x.naux = naux;
  ri_fit_density_exchange_rows(x);
  for (auto [a, b, count] : {std::tuple{"gx", "gr", i64{M}}, std::tuple{"Kx", "Kr", tri(N)},
                             std::tuple{"K2x", "K2r", tri(N)}, std::tuple{"Kz", "Ky", tri(N)}})
    EXPECT_EQ(read_all(a, count), read_all(b, count)) << a;

  rec_alloc(rec::Y, 8 * i64{N} * (c0 + n));
  ri_half_transform_direct(rec::test::Xd, rec::Y, rec::Molecule, rec::Basis, rec::Basis2, rec::Kpr, 1e-14, rec::Krr, c0, n,
                           0, 0);
  const std::vector<double> Y = read_all(rec::Y, i64{N} * (c0 + n));
  const auto r = [&](int P, int a, int b) {
    return ref[(static_cast<std::size_t>(P) * N + a) * N + b];
  };
  for (int i = 0; i < n; ++i)
    for (int m = 0; m < N; ++m) {
      double y = 0.0;
      for (int P = 0; P < M; ++P)
        for (int v = 0; v < N; ++v) {
          double x = 0.0;
          for (int k = 0; k < N; ++k) x += r(P, v, k) * C[i64{N} * (c0 + i) + k];
          y += r(P, m, v) * x;
        }
      EXPECT_NEAR(Y[i64{N} * (c0 + i) + m], y, 1e-9 * (1.0 + std::fabs(y))) << m << " " << i;
    }
}

} // namespace
}  // namespace ri_half3_test
} // namespace talvero::test

namespace talvero::test {
namespace ri_half3_test {
namespace {

// A block taken from the memory stack so that exactly `slices` slices of
// per_slice doubles fit in what is left (no block for slices < 0).
class SqueezedStack {
public:
  SqueezedStack(int slices, i64 per_slice) {
    if (slices < 0) return;
    i64 left = 0;
    mem(&left, 0, 'm');
    // Leaves slices x per_slice doubles, the 64-byte rounding slack and a
    // little more than nothing, well below one further slice.
    const i64 keep = 8 * (i64{slices} * per_slice) + 64 + 32;
    block_ = mem_take_doubles((left - keep) / 64 * 8);
  }
  ~SqueezedStack() {
    if (block_) mem(block_, 0, -1);
  }
  SqueezedStack(const SqueezedStack&) = delete;
  SqueezedStack& operator=(const SqueezedStack&) = delete;

private:
  double* block_ = nullptr;
};

// A half record's ni columns in the dense layout: column i, function r, fit
// P at (i N + r) M + P.
std::vector<double> dense_half(const char* name, int ni, int N) {
  const ri_half_rows h = ri_load_half_rows(name, ni);
  std::vector<double> d(static_cast<std::size_t>(i64{ni} * N * h.M), 0.0);
  for (int i = 0; i < ni; ++i)
    for (i64 l = 0; l < h.L; ++l)
      for (int P = 0; P < h.M; ++P)
        d[(i64{i} * N + h.global[l]) * h.M + P] = h.column(i)[l * h.M + P];
  return d;
}

struct SecondIndexResults {
  std::vector<double> S, P, P2, K, K1, K2, KC, KC1, KC2;
};

// The second-index pair and the exchange builds over "Vmno" (ni columns)
// with memory left for `slices` Nfit x L slices (all when negative).
SecondIndexResults second_index_runs(int slices, i64 per_slice, int N, int M, int ni, int m) {
  const int nsub = 1, a = 2;
  const i64 np = tri(N);
  SecondIndexResults r;
  {
    SqueezedStack squeeze(slices, per_slice);
    ri_transform_second_index(rec::test::Vmoo, rec::Vmno, rec::qm_C, ni, ni, m);
    ri_back_transform_second_index(rec::test::Vmoo, rec::test::Pmno, rec::Vmno, rec::qm_C, ni, ni, m, 0);
  }
  r.S = read_all(rec::test::Vmoo, i64{ni} * M * m);
  r.P = dense_half(rec::test::Pmno, ni, N);
  {
    SqueezedStack squeeze(slices, per_slice);
    ri_back_transform_second_index(rec::test::Vmoo, rec::test::Pmno, rec::test::unused, rec::qm_C, ni, ni, m, 1);
  }
  r.P2 = dense_half(rec::test::Pmno, ni, N);
  {
    SqueezedStack squeeze(slices, per_slice);
    ri_exchange_matrix(rec::test::K, rec::Vmno, rec::VMM, ni, 0);
    ri_exchange_matrix_uhf(rec::test::K1, rec::test::K2, rec::Vmno, rec::VMM, ni, nsub, 0);
    ri_exchange_from_orbitals(rec::test::KC, rec::qm_C, rec::Vmno, rec::VMM, a, ni, 0);
    ri_exchange_from_orbitals_uhf(rec::test::KC1, rec::test::KC2, rec::qm_C, rec::Vmno, rec::VMM, ni, nsub);
  }
  r.K = read_all(rec::test::K, np);
  r.K1 = read_all(rec::test::K1, np);
  r.K2 = read_all(rec::test::K2, np);
  r.KC = read_all(rec::test::KC, i64{N} * a);
  r.KC1 = read_all(rec::test::KC1, i64{N} * ni);
  r.KC2 = read_all(rec::test::KC2, i64{N} * nsub);
  return r;
}

// The steps that hold Nfit x L slices run in batches sized from the memory
// left: with room for one slice, two, or all, the results are the same bit
// for bit, and equal to dense sums over the reference integrals.
TEST(RiHalf3, SecondIndexStepsInBatchesOfSlices) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5}, {0, 1}, orbital_elements(),
                      fit_elements());
  const int N = sys.nbf(), M = sys.nfit(), ni = 5, m = 3;
  ASSERT_GE(N, ni + m);
  const std::vector<double> ref = sys.reference_tensor();
  auto R3 = [&](int P, int r, int n) { return ref[(static_cast<std::size_t>(P) * N + r) * N + n]; };
  ri_sparse3_write(rec::IMNN, rec::VMNN, sys.orbital, sys.fit, 0.0);
  const std::vector<double> C = random_vec(i64{N} * N, 111), Vinv = random_vec(tri(M), 112);
  write_new(rec::qm_C, C);
  write_new(rec::VMM, Vinv);
  for (const char* k : {"K", "K1", "K2"}) rec_alloc(k, 8 * tri(N));
  rec_alloc(rec::test::KC, 8 * i64{N} * 2);
  rec_alloc(rec::test::KC1, 8 * i64{N} * ni);
  rec_alloc(rec::test::KC2, 8 * i64{N});
  ri_transform_first_index(rec::Vmno, rec::IMNN, rec::VMNN, rec::qm_C, 0, ni);
  const i64 per_slice = i64{M} * N; // one process holds all N functions

  // Dense X(P, r, i), the slices S_i(P, j) over C(r, ni + j) and their back
  // transform Y(P, r, i).
  const test::SecondIndexReference dense = test::second_index_reference(R3, C, N, M, ni, m);
  const std::vector<double>&X = dense.X, &S = dense.S, &Y = dense.Y;
  auto near = [](const std::vector<double>& got, const std::vector<double>& want, double scale) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_NEAR(got[k], scale * want[k], 1e-8 * (1.0 + std::fabs(want[k]))) << k;
  };

  const SecondIndexResults all = second_index_runs(-1, per_slice, N, M, ni, m);
  near(all.S, S, 1.0);
  near(all.P, Y, 1.0);
  near(all.P2, Y, 2.0);
  // K and K Co against the dense K (the exchange builds' own dense checks
  // are above; here the full-square K times the orbitals).
  const std::vector<double> Kd = test::fitted_exchange_reference(X, Vinv, N, M, ni);
  for (std::size_t e = 0; e < Kd.size(); ++e) {
    EXPECT_NEAR(all.K[e], Kd[e], 1e-8 * (1.0 + std::fabs(Kd[e])));
    EXPECT_NEAR(all.K1[e], Kd[e], 1e-8 * (1.0 + std::fabs(Kd[e])));
  }
  for (int slices : {1, 2, 3}) {
    const SecondIndexResults b = second_index_runs(slices, per_slice, N, M, ni, m);
    EXPECT_EQ(b.S, all.S) << slices;
    EXPECT_EQ(b.P, all.P) << slices;
    EXPECT_EQ(b.P2, all.P2) << slices;
    EXPECT_EQ(b.K, all.K) << slices;
    EXPECT_EQ(b.K1, all.K1) << slices;
    EXPECT_EQ(b.K2, all.K2) << slices;
    EXPECT_EQ(b.KC, all.KC) << slices;
    EXPECT_EQ(b.KC1, all.KC1) << slices;
    EXPECT_EQ(b.KC2, all.KC2) << slices;
  }

  // Memory for less than one slice stops with the setting to raise.
  const ChildResult stop = run_in_child([&] {
    SqueezedStack squeeze(0, per_slice);
    ri_transform_second_index(rec::test::Vmoo, rec::Vmno, rec::qm_C, ni, ni, m);
  });
  EXPECT_EQ(stop.status, 1);
  EXPECT_NE(stop.out.find("the orbital transformation of the fitted three-index integrals: a batch of"), std::string::npos) << stop.out;
  EXPECT_NE(stop.out.find("raise `$system memory=`"), std::string::npos) << stop.out;
}

} // namespace
}  // namespace ri_half3_test
} // namespace talvero::test
