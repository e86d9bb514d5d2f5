// The overlap rotation chain of two orbital sets on any process count
// against a slow dense evaluation of its formulas written here (element
// loops over random orbitals, energies and diagonal values), with the
// two-electron matrix of the updated density checked against the explicit
// contraction of a random eight-fold symmetric integral tensor dealt over
// the processes (G = 2 J[P] - K[P]).
#include "correlation/incore/overlap_rotation.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "scf/record_names.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace overlap_rotation_mpi_test {

using namespace talvero;
using Vec = std::vector<double>;
using i64 = std::int64_t;

TEST(OverlapRotationMpi, ChainAgainstDenseFormulas) {
  const int P_ = run_state.nproc, me = run_state.rank;
  const test::SymTensor t = test::make_sym_tensor({1, 3, 1, 1}, 31);
  const int N = t.N, No = 2, Nv = N - No, nf = 1;
  test::write_sym_record(rec::VNNNN, t, [&](int k) { return k % P_ == me; });
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  const Vec C1 = test::random_values(n2, 1), C2 = test::random_values(n2, 2);
  const Vec eo = {-1.1, -0.6}, ev = {0.2, 0.5, 0.9, 1.4}, no_in = {0.3}, nv = test::random_values(Nv, 3);
  const Vec P0 = test::random_values(np, 4), W0 = test::random_values(np, 5);
  auto put = [](record_name<double> r, const Vec& x) {
    if (rec_exists(r)) rec_free(r);
    rec_alloc(r, 8 * i64(x.size()));
    rec_write_as(r, x.data(), i64(x.size()));
  };
  put(rec::test::C1, C1);
  put(rec::test::C2, C2);
  put(rec::test::t_eo, eo);
  put(rec::test::t_ev, ev);
  put(rec::test::D1, no_in);
  put(rec::test::D2, nv);
  put(rec::test::P, P0);
  put(rec::test::t_W, W0);
  put(rec::test::Y1, Vec(i64(Nv) * No, 0.0));
  put(rec::test::G, Vec(np, 0.0));
  const icc_overlap_rotation_args a{.p_ao = rec::test::P, .w_ao = rec::test::t_W,
                                    .c1 = rec::test::C1, .c2 = rec::test::C2,
                                    .y = rec::test::Y1, .n_o = rec::test::D1,
                                    .n_v = rec::test::D2, .eps_o = rec::test::t_eo,
                                    .eps_v = rec::test::t_ev, .eri = rec::VNNNN,
                                    .g_ao = rec::test::G, .N = N, .nf = nf, .No = No};
  const std::string out = test::capture_stdout([&] { icc_overlap_rotation_chain(a); });
  if (!run_state.master) return;
  EXPECT_NE(out.find("Yvo:\n"), std::string::npos);

  // Dense reference. c(k, mu): coefficient mu of orbital k.
  auto c1 = [&](int k, int mu) { return C1[i64(k) * N + mu]; };
  auto c2 = [&](int k, int mu) { return C2[i64(k) * N + mu]; };
  auto ov = [&](int r, int s) {  // <orbital r of set 2 | orbital s of set 1>
    double x = 0.0;
    for (int mu = 0; mu < N; ++mu) x += c2(r, mu) * c1(s, mu);
    return x;
  };
  const Vec eps = {eo[0], eo[1], ev[0], ev[1], ev[2], ev[3]};
  const Vec nd = {0.0, no_in[0], nv[0], nv[1], nv[2], nv[3]};
  Vec Zf(n2, 0.0), Wf(n2, 0.0);  // full matrices over the orbitals of set 2, block-diagonal
  for (int s = 0; s < 2; ++s) {
    const int lo = s == 0 ? 0 : No, hi = s == 0 ? No : N;
    for (int n = lo; n < hi; ++n)
      for (int i = lo; i <= n; ++i) {
        double z, w;
        if (i == n) {
          z = nd[n];
          w = -0.5 * ov(n, n) - eps[n] * nd[n];
        } else {
          z = (ov(n, i) - ov(i, n)) / (2 * (eps[i] - eps[n]));
          w = -0.25 * (ov(i, n) + ov(n, i)) - 0.5 * z * (eps[i] + eps[n]);
        }
        Zf[n * N + i] = Zf[i * N + n] = z;
        Wf[n * N + i] = Wf[i * N + n] = w;
      }
  }
  Vec P(np), Wq(np), Y(i64(Nv) * No);
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      double p = P0[test::pk(mu, nu)], w = 0.0;
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          p += c2(r, mu) * Zf[r * N + s] * c2(s, nu);
          w += c2(r, mu) * Wf[r * N + s] * c2(s, nu);
        }
      // The symmetric part of -C2_v Q C2_o^T, Q(a, i) = <C1 virtual a | C2 occupied i>.
      for (int b = 0; b < Nv; ++b)
        for (int i = 0; i < No; ++i) {
          double q = 0.0;
          for (int l = 0; l < N; ++l) q += c1(No + b, l) * c2(i, l);
          w -= 0.5 * (c2(No + b, mu) * c2(i, nu) + c2(No + b, nu) * c2(i, mu)) * q;
        }
      P[test::pk(mu, nu)] = p;
      Wq[test::pk(mu, nu)] = w;
    }
  for (int b = 0; b < Nv; ++b)
    for (int i = 0; i < No; ++i) Y[b + i64(i) * Nv] = ov(No + b, i) - ov(i, No + b);
  // Two-electron matrix of P (explicit contraction), then the update.
  const Vec J = test::coulomb_explicit(t, P), K = test::exchange_explicit(t, P);
  Vec G(np);
  for (i64 x = 0; x < np; ++x) G[x] = 2 * J[x] - K[x];
  auto g = [&](int mu, int nu) { return G[test::pk(mu, nu)]; };
  Vec X(i64(N) * No, 0.0);  // X[mu][i] = (G C2_o)
  for (int mu = 0; mu < N; ++mu)
    for (int i = 0; i < No; ++i)
      for (int nu = 0; nu < N; ++nu) X[mu * No + i] += g(mu, nu) * c2(i, nu);
  for (int b = 0; b < Nv; ++b)
    for (int i = 0; i < No; ++i)
      for (int mu = 0; mu < N; ++mu) Y[b + i64(i) * Nv] += 4 * c2(No + b, mu) * X[mu * No + i];
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu)
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j) {
          double mij = 0.0;
          for (int l = 0; l < N; ++l) mij += c2(i, l) * X[l * No + j];
          Wq[test::pk(mu, nu)] += 2 * c2(i, mu) * mij * c2(j, nu);
        }

  auto expect_rec = [&](record_name<double> r, const Vec& want, const char* what) {
    Vec got(want.size());
    rec_read_as(r, got.data(), i64(got.size()));
    for (std::size_t x = 0; x < want.size(); ++x)
      EXPECT_NEAR(got[x], want[x], 1e-11 * (1 + std::fabs(want[x]))) << what << " " << x;
  };
  expect_rec(rec::test::P, P, "P");
  expect_rec(rec::test::G, G, "G");
  expect_rec(rec::test::Y1, Y, "the Y block");
  expect_rec(rec::test::t_W, Wq, "the W matrix");
}

} // namespace overlap_rotation_mpi_test
