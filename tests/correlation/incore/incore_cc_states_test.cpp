// The ionised-state operator and solver of the in-core family on random
// closed-shell systems: the operator against the Hamiltonian transformed by
// doubles amplitudes in a determinant space where the removed electron sits
// in a detached orbital, and the solver's lowest state of two electrons
// against the one-electron levels of the cation.
#include "correlation/incore/incore_solvers.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace talvero {
namespace {

using namespace test::dense_incore;
using i64 = std::int64_t;

// s with one more virtual orbital, last, that has no integrals at all: an
// electron put there is removed from the molecule.
System with_detached_orbital(const System& s) {
  const int n = s.o + s.v, m = n + 1;
  System x;
  x.o = s.o;
  x.v = s.v + 1;
  test::ActiveIntegrals& I = x.ints;
  I.n = m;
  I.h1.assign(std::size_t(m) * m, 0.0);
  I.full.assign(std::size_t(m) * m * m * m, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      I.h1[std::size_t(p) * m + q] = s.ints.h1[std::size_t(p) * n + q];
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t)
          I.full[((std::size_t(p) * m + q) * m + r) * m + t] = eri(s.ints, p, q, r, t);
    }
  const int m2 = m * (m + 1) / 2;
  I.h.assign(std::size_t(m2), 0.0);
  I.g.assign(std::size_t(m2) * (m2 + 1) / 2, 0.0);
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      I.h[std::size_t(test::ci_pack(p, q))] = I.h1[std::size_t(p) * m + q];
      for (int r = 0; r < m; ++r)
        for (int t = 0; t <= r; ++t)
          I.g[std::size_t(test::ci_pack(test::ci_pack(p, q), test::ci_pack(r, t)))] =
              I.full[((std::size_t(p) * m + q) * m + r) * m + t];
    }
  fill_system_blocks(x);
  return x;
}

// Largest deviation of the ionised-state operator at the cluster doubles t2
// (no singles; the records get them in their coefficient form, which is the
// same without singles) from exp(-T2) (H - E0) exp(T2) of the space with
// the detached orbital c. X[i][j][a] is the doubles amplitude of j -> a and
// i -> c, h[i] the singles amplitude of i -> c.
double operator_deviation(const System& sys, const Vec& t2) {
  const int o = sys.o, v = sys.v;
  const System ext = with_detached_orbital(sys);
  const DeterminantSpace d = determinant_space(ext);
  const icc_record_set r = test::write_incore_records(sys);
  const Vec t1(std::size_t(o) * v, 0.0);
  rec_write_as(r.tvo, t1.data(), i64(t1.size()));
  rec_write_as(r.tvvoo, t2.data(), i64(t2.size()));
  const i64 L = o + i64(o) * o * v;
  const Vec x = random_array(std::size_t(L), 5u);
  Vec R(static_cast<std::size_t>(L));
  icc_ccsdsdi_sigma(r, x.data(), R.data());
  icc_free_records(r);

  const Ix m{o, v}, e{o, v + 1};
  Vec T1(e.n_ov(), 0.0), T2(e.n_oovv(), 0.0), x1(e.n_ov(), 0.0), x2(e.n_oovv(), 0.0);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) T2[e.oovv(i, j, a, b)] = t2[m.oovv(i, j, a, b)];
  for (int i = 0; i < o; ++i) {
    x1[e.ov(i, v)] = x[std::size_t(i)];
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a) {
        const double c = x[std::size_t(o + (i * o + j) * v + a)];
        x2[e.oovv(j, i, a, v)] = c;
        x2[e.oovv(i, j, v, a)] = c;
      }
  }
  const Vec ref = reference_vector(d);
  const Vec HX = apply_exp_cluster(
      d, T1, T2, apply_h(d, apply_exp_cluster(d, T1, T2, apply_cluster(d, x1, x2, ref), 1.0)),
      -1.0);
  Vec S1, S2;
  project(d, HX, S1, S2);
  double worst = 0.0;
  for (int i = 0; i < o; ++i) {
    worst = std::max(worst, std::fabs(R[std::size_t(i)] - S1[e.ov(i, v)]));
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        worst = std::max(worst, std::fabs(R[std::size_t(o + (i * o + j) * v + a)] -
                                          S2[e.oovv(j, i, a, v)]));
  }
  return worst;
}

TEST(IncoreCcStates, IonisedOperatorIsTheTransformedHamiltonian) {
  test::init_runtime(16, 16);
  for (int o : {1, 2}) {
    SCOPED_TRACE(o);
    const System sys = make_system(o, 3, 13u + unsigned(o), false, 0.6);
    const std::size_t n2 = std::size_t(o) * o * sys.v * sys.v;
    // Without amplitudes: the configuration-interaction blocks.
    EXPECT_LT(operator_deviation(sys, Vec(n2, 0.0)), 1e-12);
    EXPECT_LT(operator_deviation(sys, pair_symmetric(random_array(n2, 78u, 0.1), o, sys.v)), 1e-12);
  }
}

// Two electrons without amplitudes: the one-hole and two-hole-one-particle
// space is the whole cation, so the lowest state is the lowest one-electron
// level (less E0), and the Koopmans start converges onto it.
TEST(IncoreCcStates, TwoElectronIonisedStateIsTheLowestCationLevel) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(1, 4, 13u, false, 0.6), 0.5);
  const icc_record_set r = test::write_incore_records(sys);
  const Vec t1(std::size_t(sys.v), 0.0), t2(std::size_t(sys.v) * sys.v, 0.0);
  rec_write_as(r.tvo, t1.data(), i64(t1.size()));
  rec_write_as(r.tvvoo, t2.data(), i64(t2.size()));
  double e = 0.0;
  const std::string out = test::capture_stdout([&] { icc_solve_ccsdsdi(r, 1e-10, &e, 2, 1); });
  EXPECT_NEAR(e, one_electron_levels(sys)[0] - sys.e0, 1e-10);
  EXPECT_NE(out.find(" St.  1: E="), std::string::npos) << out;
  icc_free_records(r);
}

} // namespace
} // namespace talvero
