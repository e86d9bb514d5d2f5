// The ionised-state operator and solver of the in-core family on random
// closed-shell systems: the operator against the Hamiltonian transformed by
// doubles amplitudes in a determinant space where the removed electron sits
// in a detached orbital, and the solver's lowest state of two electrons
// against the one-electron levels of the cation.
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "dense_incore_reference.hpp"
#include "incore_record_set.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace talvero {
namespace incore_cc_states_test {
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

// Largest deviation of the ionised-state operator at the cluster amplitudes
// (t1, t2) (the records get the doubles in their coefficient form) from
// exp(-T) (H - E0) exp(T) of the space with the detached orbital c.
// X[i][j][a] is the doubles amplitude of j -> a and i -> c, h[i] the
// singles amplitude of i -> c. The two agree where the amplitudes solve
// CCSD (or vanish: the configuration-interaction blocks).
double operator_deviation(const System& sys, const Vec& t1, const Vec& t2) {
  const int o = sys.o, v = sys.v;
  const System ext = with_detached_orbital(sys);
  const DeterminantSpace d = determinant_space(ext);
  const icc_record_set r = test::write_incore_records(sys);
  Vec c2 = t2;
  ick_t2_add_t1_outer(c2.data(), t1.data(), t1.data(), o, v, 0.5);
  rec_write_as(r.tvo, t1.data(), i64(t1.size()));
  rec_write_as(r.tvvoo, c2.data(), i64(c2.size()));
  const i64 L = o + i64(o) * o * v;
  const Vec x = random_array(std::size_t(L), 5u);
  Vec R(static_cast<std::size_t>(L));
  icc_ccsdsdi_sigma(r, x.data(), R.data());
  icc_free_records(r);

  const Ix m{o, v}, e{o, v + 1};
  Vec T1(e.n_ov(), 0.0), T2(e.n_oovv(), 0.0), x1(e.n_ov(), 0.0), x2(e.n_oovv(), 0.0);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      T1[e.ov(i, a)] = t1[m.ov(i, a)];
      for (int j = 0; j < o; ++j)
        for (int b = 0; b < v; ++b) T2[e.oovv(i, j, a, b)] = t2[m.oovv(i, j, a, b)];
    }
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
    const System sys = gapped_system(make_system(o, 3, 13u + unsigned(o), false, 0.3), 1.0);
    const Ix m{o, sys.v};
    // Without amplitudes: the configuration-interaction blocks.
    EXPECT_LT(operator_deviation(sys, Vec(m.n_ov(), 0.0), Vec(m.n_oovv(), 0.0)), 1e-12);
    // The CCSD amplitudes, singles included.
    Vec T1, T2;
    exact_cc_solution(sys, determinant_space(sys), true, T1, T2, 1e-14);
    EXPECT_GT(max_abs(T1), 1e-3);
    EXPECT_LT(operator_deviation(sys, T1, T2), 1e-11);
  }
}

// Two electrons: the one-hole and two-hole-one-particle space is the whole
// cation, so the lowest ionised state is the lowest one-electron level (less
// E0), without amplitudes and on the CCSD amplitudes, and the Koopmans
// start converges onto it.
TEST(IncoreCcStates, TwoElectronIonisedStateIsTheLowestCationLevel) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(1, 4, 13u, false, 0.3), 1.0);
  for (bool ccsd : {false, true}) {
    SCOPED_TRACE(ccsd);
    const icc_record_set r = test::write_incore_records(sys);
    double ecc = 0.0;
    if (ccsd) {
      test::capture_stdout([&] { icc_solve_ccsd(r, 1e-10, &ecc); });
      ASSERT_FALSE(icc::take_unconverged());
    } else {
      const Vec t1(std::size_t(sys.v), 0.0), t2(std::size_t(sys.v) * sys.v, 0.0);
      rec_write_as(r.tvo, t1.data(), i64(t1.size()));
      rec_write_as(r.tvvoo, t2.data(), i64(t2.size()));
    }
    double e = 0.0;
    const std::string out = test::capture_stdout([&] { icc_solve_ccsdsdi(r, 1e-10, &e, 2, 1); });
    EXPECT_NEAR(e, one_electron_levels(sys)[0] - sys.e0, 1e-10);
    EXPECT_FALSE(icc::take_unconverged()) << out;
    // The " St." line's E-E0 is the ionisation energy from the CCSD state.
    const std::size_t at = out.find(" St.  1: E=");
    ASSERT_NE(at, std::string::npos) << out;
    double printed = 0.0, ip = 0.0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, " St.  1: E=%lf,E-E0=%lf", &printed, &ip), 2);
    EXPECT_NEAR(ip, e - ecc, 1e-7);
    icc_free_records(r);
  }
}

// The commutator <mu| [exp(-T) (H - E0) exp(T), X] |0> of the cluster
// amplitudes (T1, T2) and the excitation X = (x1, x2), projected on the
// singles and doubles: the derivative of the linked CCSD residual along X.
void cc_jacobian(const DeterminantSpace& d, const Vec& T1, const Vec& T2, const Vec& x1,
                 const Vec& x2, Vec& S1, Vec& S2) {
  const Vec ref = reference_vector(d);
  auto hbar = [&](const Vec& in) {
    return apply_exp_cluster(d, T1, T2, apply_h(d, apply_exp_cluster(d, T1, T2, in, 1.0)), -1.0);
  };
  Vec a = hbar(apply_cluster(d, x1, x2, ref));
  const Vec b = apply_cluster(d, x1, x2, hbar(ref));
  for (std::size_t k = 0; k < a.size(); ++k) a[k] -= b[k];
  project(d, a, S1, S2);
}

// Ascending singlet levels of the determinant space (less E0): the
// eigenvalues of H + 100 S^2 below 50 (the triplets are lifted by 200).
Vec singlet_levels(const DeterminantSpace& d) {
  const std::size_t F = d.F();
  const std::vector<double> S2 = test::reference_spin_square(d.basis, d.o, d.o);
  Vec A = d.H;
  for (std::size_t k = 0; k < F * F; ++k) A[k] += 100.0 * S2[k];
  Vec U;
  jacobi_eigenvectors(A, int(F), U);
  Vec w;
  for (std::size_t k = 0; k < F; ++k) {
    double e = 0.0;
    for (std::size_t p = 0; p < F; ++p)
      for (std::size_t q = 0; q < F; ++q) e += U[p * F + k] * A[p * F + q] * U[q * F + k];
    if (e < 50.0) w.push_back(e);
  }
  std::sort(w.begin(), w.end());
  return w;
}

// The records of sys with its converged CCSD amplitudes (cluster singles,
// coefficient-form doubles), from the determinant-space solution.
struct cc_records {
  icc_record_set r;
  Vec T1, T2, C2;
  double ecc = 0.0;
};
cc_records records_with_cc_solution(const System& sys, const DeterminantSpace& d) {
  cc_records c;
  c.ecc = exact_cc_solution(sys, d, true, c.T1, c.T2, 1e-14);
  c.C2 = c.T2;
  ick_t2_add_t1_outer(c.C2.data(), c.T1.data(), c.T1.data(), sys.o, sys.v, 0.5);
  c.r = test::write_incore_records(sys);
  rec_write_as(c.r.tvo, c.T1.data(), i64(c.T1.size()));
  rec_write_as(c.r.tvvoo, c.C2.data(), i64(c.C2.size()));
  return c;
}

// At converged amplitudes the excited-state operator on x = (x1, coefficient
// doubles x2) is the commutator with the transformed Hamiltonian plus the
// correlation energy, in the coordinates of the coefficients: with x2t =
// x2 - (x1 T1 + T1 x1) and S = [Hbar, X(x1, x2t)] projected, R1 = S1 +
// Ecc x1 and R2 = S2 + T1 S1 + S1 T1 + Ecc x2. The left operator is its
// transpose in the closed-shell product.
TEST(IncoreCcStates, ExcitedOperatorIsTheTransformedHamiltonian) {
  test::init_runtime(16, 16);
  for (auto [o, v] : {std::pair{1, 3}, std::pair{2, 2}}) {
    SCOPED_TRACE(o);
    const System sys = gapped_system(make_system(o, v, 41u + unsigned(o), false, 0.3), 1.0);
    const DeterminantSpace d = determinant_space(sys);
    const Ix m{o, v};
    const cc_records c = records_with_cc_solution(sys, d);
    const std::size_t ov = m.n_ov(), L = ov + m.n_oovv();
    auto vector_of = [&](unsigned seed) {
      Vec x = random_array(L, seed);
      const Vec x2 = pair_symmetric(Vec(x.begin() + long(ov), x.end()), o, v);
      std::copy(x2.begin(), x2.end(), x.begin() + long(ov));
      return x;
    };
    const Vec x = vector_of(7u), y = vector_of(17u);
    Vec R(L), B(L);
    icc_ccsdsd_sigma(c.r, x.data(), R.data(), false);
    icc_ccsdsd_sigma(c.r, y.data(), B.data(), true);
    icc_free_records(c.r);

    const Vec x1(x.begin(), x.begin() + long(ov));
    Vec x2t(x.begin() + long(ov), x.end());
    ick_t2_add_t1_outer(x2t.data(), x1.data(), c.T1.data(), o, v, -1.0);
    Vec S1, S2;
    cc_jacobian(d, c.T1, c.T2, x1, x2t, S1, S2);
    ick_t2_add_t1_outer(S2.data(), S1.data(), c.T1.data(), o, v, 1.0);
    double worst = 0.0;
    for (std::size_t k = 0; k < L; ++k) {
      const double want = (k < ov ? S1[k] : S2[k - ov]) + c.ecc * x[k];
      worst = std::max(worst, std::fabs(R[k] - want));
    }
    EXPECT_LT(worst, 1e-11);
    auto dot = [&](const Vec& a, const Vec& b) {
      double p1 = 0.0, p2 = 0.0;
      ick_energy_t1_closed(a.data(), b.data(), &p1, o, v);
      ick_energy_t2_closed(a.data() + ov, b.data() + ov, &p2, o, v);
      return p1 + p2;
    };
    EXPECT_NEAR(dot(y, R), dot(B, x), 1e-12 * std::fabs(dot(y, R)));
  }
}

// Two electrons: CCSD is full CI, so each excited state from a CIS start
// lies on a singlet level of the full space (less E0), and its left vector
// converges to the same eigenvalue.
TEST(IncoreCcStates, TwoElectronExcitedStatesAreFullCiLevels) {
  test::init_runtime(16, 16);
  const System sys = gapped_system(make_system(1, 3, 23u, false, 0.3), 1.0);
  const DeterminantSpace d = determinant_space(sys);
  const Vec w = singlet_levels(d);
  const icc_record_set r = test::write_incore_records(sys);
  double ecc = 0.0;
  test::capture_stdout([&] { icc_solve_ccsd(r, 1e-10, &ecc); });
  EXPECT_NEAR(ecc, w[0], 1e-10);
  for (int state = 1; state <= 3; ++state) {
    SCOPED_TRACE(state);
    double e = 0.0;
    const std::string out =
        test::capture_stdout([&] { icc_solve_ccsdsd(r, 1e-10, &e, 4, state); });
    double nearest = 1e300;
    for (std::size_t k = 1; k < w.size(); ++k) nearest = std::min(nearest, std::fabs(e - w[k]));
    EXPECT_LT(nearest, 1e-9) << out;
    if (state == 1) {
      EXPECT_NEAR(e, w[1], 1e-9);
    }
    EXPECT_NE(out.find(" St."), std::string::npos);
    EXPECT_FALSE(icc::take_unconverged()) << out;
  }
  icc_free_records(r);
}

} // namespace
}  // namespace incore_cc_states_test
} // namespace talvero
