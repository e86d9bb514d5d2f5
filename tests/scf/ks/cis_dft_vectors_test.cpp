// Vector steps of the CIS-DFT iterations on small synthetic records, each
// against the same algebra written out with plain loops here.
#include "scf/ks/cis_dft_vectors.hpp"

#include "correlation/excited/singles_initial_vectors.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "correlation/record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

namespace talvero {
namespace cis_dft_vectors_test {
namespace {

using Vec = std::vector<double>;

constexpr int kN = 6, kOcc = 2, kVirt = kN - kOcc, kL = kOcc * kVirt;

double pseudo(int i, double a) { return std::sin(a * (i + 1)) + 0.1 * std::cos(3.1 * i); }

// Element (i, j) of a dense n x n matrix from a packed one.
double packed(const Vec& P, int i, int j) {
  return i >= j ? P[i * (i + 1) / 2 + j] : P[j * (j + 1) / 2 + i];
}

// Orbitals (column after column) and two orthonormal trial vectors.
struct Fixture {
  Vec C = Vec(kN * kN), T = Vec(2 * kL);
  Fixture() {
    for (int q = 0; q < kN * kN; ++q) C[q] = pseudo(q, 0.37);
    for (int k = 0; k < 2; ++k) {
      double s = 0.0;
      for (int q = 0; q < kL; ++q) T[k * kL + q] = pseudo(q + 11 * k, 0.71);
      if (k == 1) {  // orthogonal to state 0, as the solver keeps them
        double d = 0.0;
        for (int q = 0; q < kL; ++q) d += T[q] * T[kL + q];
        for (int q = 0; q < kL; ++q) T[kL + q] -= d * T[q];
      }
      for (int q = 0; q < kL; ++q) s += T[k * kL + q] * T[k * kL + q];
      for (int q = 0; q < kL; ++q) T[k * kL + q] /= std::sqrt(s);
    }
    test::init_runtime(8, 8);
    test::write_doubles(rec::qm_C, C);
    test::write_doubles(rec::T, T);
  }
  double c(int mu, int p) const { return C[p * kN + mu]; }
  double x(int k, int a, int i) const { return T[k * kL + i * kVirt + a]; }
};

TEST(CisDftVectors, StateDensitiesAreHoleAndParticleProducts) {
  Fixture f;
  rec_alloc(rec::D, 8 * 5 * kN * (kN + 1) / 2);
  scf_cis_state_densities(rec::D, rec::qm_C, rec::T, kN, kOcc, 2);
  const int t = kN * (kN + 1) / 2;
  const Vec D = test::read_doubles(rec::D, 5 * t);
  for (int mu = 0; mu < kN; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      double d0 = 0.0;
      for (int i = 0; i < kOcc; ++i) d0 += f.c(mu, i) * f.c(nu, i);
      EXPECT_NEAR(packed(D, mu, nu), d0, 1e-13);
      for (int k = 0; k < 2; ++k) {
        double hole = 0.0, particle = 0.0;
        for (int a = 0; a < kVirt; ++a)
          for (int i = 0; i < kOcc; ++i)
            for (int j = 0; j < kOcc; ++j)
              hole -= f.c(mu, i) * f.x(k, a, i) * f.x(k, a, j) * f.c(nu, j);
        for (int i = 0; i < kOcc; ++i)
          for (int a = 0; a < kVirt; ++a)
            for (int b = 0; b < kVirt; ++b)
              particle += f.c(mu, kOcc + a) * f.x(k, a, i) * f.x(k, b, i) * f.c(nu, kOcc + b);
        const int ij = mu * (mu + 1) / 2 + nu;
        EXPECT_NEAR(D[(2 * k + 1) * t + ij], hole, 1e-13);
        EXPECT_NEAR(D[(2 * k + 2) * t + ij], particle, 1e-13);
      }
    }
  // No states: the occupied density alone.
  scf_cis_state_densities(rec::D0, rec::qm_C, rec::T, kN, kOcc, 0);
  EXPECT_TRUE(test::record_has_size(rec::D0, 8 * t));
}

TEST(CisDftVectors, ResidualsApplyTheOrbitalBlocksAndAreOrthogonalToLowerStates) {
  Fixture f;
  const int t = kN * (kN + 1) / 2;
  Vec F(5 * t);
  for (int q = 0; q < 5 * t; ++q) F[q] = pseudo(q, 0.23);
  test::write_doubles(rec::F, F);
  double norms[2] = {0.0, 0.0};
  rec_alloc(rec::test::G, 8 * 2 * kL);
  scf_cis_residuals(rec::F, rec::qm_C, rec::T, rec::test::G, norms, kN, kOcc, 2);
  const Vec G = test::read_doubles(rec::test::G, 2 * kL);
  Vec R(kL);
  for (int k = 0; k < 2; ++k) {
    // Q_oo = C_o^T F_h C_o, Q_vv = C_v^T F_p C_v, R = Q_vv X - X Q_oo.
    auto q = [&](int slot, int p, int r) {
      double s = 0.0;
      for (int mu = 0; mu < kN; ++mu)
        for (int nu = 0; nu < kN; ++nu)
          s += f.c(mu, p) * packed(Vec(F.begin() + slot * t, F.begin() + (slot + 1) * t), mu, nu) *
               f.c(nu, r);
      return s;
    };
    for (int i = 0; i < kOcc; ++i)
      for (int a = 0; a < kVirt; ++a) {
        double s = 0.0;
        for (int b = 0; b < kVirt; ++b) s += q(2 * k + 2, kOcc + a, kOcc + b) * f.x(k, b, i);
        for (int j = 0; j < kOcc; ++j) s -= f.x(k, a, j) * q(2 * k + 1, j, i);
        R[i * kVirt + a] = s;
      }
    // Projections: along X_k, then along the lower states.
    for (int j : k == 0 ? std::vector<int>{0} : std::vector<int>{1, 0}) {
      double d = 0.0;
      for (int p = 0; p < kL; ++p) d += f.T[j * kL + p] * R[p];
      for (int p = 0; p < kL; ++p) R[p] -= d * f.T[j * kL + p];
    }
    double n2 = 0.0;
    for (int p = 0; p < kL; ++p) {
      EXPECT_NEAR(G[k * kL + p], R[p], 1e-12);
      n2 += R[p] * R[p];
    }
    EXPECT_NEAR(norms[k], std::sqrt(n2), 1e-12);
    for (int j = 0; j <= k; ++j) {
      double d = 0.0;
      for (int p = 0; p < kL; ++p) d += f.T[j * kL + p] * G[k * kL + p];
      EXPECT_NEAR(d, 0.0, 1e-12);
    }
  }
}

TEST(CisDftVectors, DiisKeepsTheFirstSetAndWrapsAroundItsRing) {
  Fixture f;
  const int n = 2 * kL;
  Vec G(n);
  int slot = 0, count = 0;
  rec_alloc(rec::test::TK, 8 * 5 * n);
  rec_alloc(rec::test::GK, 8 * 5 * n);
  for (int call = 0; call < 6; ++call) {
    for (int q = 0; q < n; ++q) G[q] = pseudo(q + 7 * call, 0.53) / (call + 1);
    test::write_doubles(rec::test::G, G);
    const Vec T = test::read_doubles(rec::T, n);
    test::capture_stdout([&] { scf_cis_diis(rec::T, rec::test::G, rec::test::TK, rec::test::GK, &slot, &count, 5, n); });
    EXPECT_EQ(slot, (call + 1) % 5);
    EXPECT_EQ(count, std::min(call + 1, 5));
    if (call == 0) {
      EXPECT_EQ(test::read_doubles(rec::T, n), T);
      EXPECT_EQ(test::read_doubles(rec::test::G, n), G);
    }
  }
  // The sixth call stored its residual in slot 0.
  EXPECT_EQ(test::read_doubles(rec::test::GK, n), G);
}

// Trial and residual of call `call` for the len doubles from `first` on.
std::pair<Vec, Vec> diis_history(int call, int first, int len) {
  Vec T(len), G(len);
  for (int q = 0; q < len; ++q) {
    T[q] = pseudo(q + first + 3 * call, 0.29);
    G[q] = pseudo(q + first + 5 * call, 0.61 + 0.2 * (first > 0)) / (1 + call * (1 + (first > 0)));
  }
  return std::pair{T, G};
}

// Calls from..to-1 of diis_history (blocks of kL side by side) over a fresh
// ring of 5 slots; returns T and G after the last.
std::pair<Vec, Vec> diis_ring(int from, int to, int first, int len, int parts,
                              std::span<const int> depth = {}) {
  test::init_runtime(8, 8);
  rec_alloc(rec::test::TK, 8 * 5 * len);
  rec_alloc(rec::test::GK, 8 * 5 * len);
  int slot = 0, count = 0;
  for (int call = from; call < to; ++call) {
    Vec T, G;
    for (int at = first; at < first + len; at += kL) {
      const auto [Tp, Gp] = diis_history(call, at, kL);
      T.insert(T.end(), Tp.begin(), Tp.end());
      G.insert(G.end(), Gp.begin(), Gp.end());
    }
    test::write_doubles(rec::T, T);
    test::write_doubles(rec::test::G, G);
    test::capture_stdout([&] {
      scf_cis_diis(rec::T, rec::test::G, rec::test::TK, rec::test::GK, &slot, &count, 5, len,
                   parts, depth);
    });
  }
  return std::pair{test::read_doubles(rec::T, len), test::read_doubles(rec::test::G, len)};
}

// Each state's own weights: a step over two states is, state by state, the
// step that a ring of that state alone takes (three calls, so that the
// weights are neither the first call's 1 nor shared).
TEST(CisDftVectors, DiisWeighsEachStateOnItsOwn) {
  const int n = 2 * kL;
  const auto own = diis_ring(0, 3, 0, n, 2), shared = diis_ring(0, 3, 0, n, 1);
  const auto s0 = diis_ring(0, 3, 0, kL, 1), s1 = diis_ring(0, 3, kL, kL, 1);
  double apart = 0.0;
  for (int q = 0; q < kL; ++q) {
    EXPECT_NEAR(own.first[q], s0.first[q], 1e-13);
    EXPECT_NEAR(own.second[q], s0.second[q], 1e-13);
    EXPECT_NEAR(own.first[kL + q], s1.first[q], 1e-13);
    EXPECT_NEAR(own.second[kL + q], s1.second[q], 1e-13);
    apart = std::max(apart, std::fabs(shared.first[kL + q] - s1.first[q]));
  }
  EXPECT_GT(apart, 1e-3);
}

// A state held to its newest slots: at depth 1 it keeps its current trial
// and residual (the plain step of a state whose energy rose), at depth 3,
// after seven calls that wrapped the ring, it takes the step of a ring
// that holds its last three calls alone.
TEST(CisDftVectors, DiisHoldsEachStateToItsNewestSlots) {
  const int n = 2 * kL;
  const std::vector<int> depth = {1, 3};
  const auto held = diis_ring(0, 7, 0, n, 2, depth);
  const auto [T6, G6] = diis_history(6, 0, kL);
  const auto last3 = diis_ring(4, 7, kL, kL, 1), all = diis_ring(0, 7, kL, kL, 1);
  double apart = 0.0;
  for (int q = 0; q < kL; ++q) {
    EXPECT_EQ(held.first[q], T6[q]);
    EXPECT_EQ(held.second[q], G6[q]);
    EXPECT_NEAR(held.first[kL + q], last3.first[q], 1e-13);
    EXPECT_NEAR(held.second[kL + q], last3.second[q], 1e-13);
    apart = std::max(apart, std::fabs(all.first[q] - last3.first[q]));
  }
  EXPECT_GT(apart, 1e-3);
}

// The step of a state at its own orbital-energy difference w = sum A x^2:
// denominators |A - w|, raised to 0.25 hartree where they are smaller.
TEST(CisDftVectors, UpdateStepsAtTheStatesOwnDifferenceAndOrthonormalises) {
  for (double spread : {0.05, 0.3}) {
    SCOPED_TRACE(spread);
    Fixture f;
    Vec A(kL), G(2 * kL);
    for (int q = 0; q < kL; ++q) A[q] = 0.2 + spread * q;
    for (int q = 0; q < 2 * kL; ++q) G[q] = 0.01 * pseudo(q, 1.3);
    test::write_doubles(rec::test::A, A);
    test::write_doubles(rec::test::G, G);
    scf_cis_update_vectors(rec::T, rec::test::G, rec::test::A, kOcc, kVirt, 2);
    const Vec T = test::read_doubles(rec::T, 2 * kL);
    // State 0 is the normalised step; state 1 is orthonormal to it.
    double w = 0.0;
    for (int q = 0; q < kL; ++q) w += A[q] * f.T[q] * f.T[q];
    Vec x(kL);
    double n2 = 0.0;
    int raised = 0;
    for (int q = 0; q < kL; ++q) {
      const double d = std::fabs(A[q] - w);
      raised += d < 0.25;
      x[q] = f.T[q] - G[q] / std::max(d, 0.25);
      n2 += x[q] * x[q];
    }
    // Both kinds of denominator occur at the larger spread.
    if (spread > 0.1) {
      EXPECT_GT(raised, 0);
      EXPECT_LT(raised, kL);
    }
    double d01 = 0.0, n1 = 0.0;
    for (int q = 0; q < kL; ++q) {
      EXPECT_NEAR(T[q], x[q] / std::sqrt(n2), 1e-14);
      d01 += T[q] * T[kL + q];
      n1 += T[kL + q] * T[kL + q];
    }
    EXPECT_NEAR(d01, 0.0, 1e-14);
    EXPECT_NEAR(n1, 1.0, 1e-14);
  }
}

TEST(CisDftVectors, UpdateStopsWhenAStateLosesItsLength) {
  const test::ChildResult r = test::run_in_child([] {
    Fixture f;
    // State 1 equals state 0 and has no residual: nothing is left of it.
    Vec T(f.T.begin(), f.T.begin() + kL);
    T.insert(T.end(), T.begin(), T.end());
    test::write_doubles(rec::T, T);
    test::write_doubles(rec::test::G, Vec(2 * kL, 0.0));
    test::write_doubles(rec::test::A, Vec(kL, 1.0));
    scf_cis_update_vectors(rec::T, rec::test::G, rec::test::A, kOcc, kVirt, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("depends linearly on the lower states"), std::string::npos) << r.out;
}

TEST(CisDftVectors, InitialVectorsSitAtTheSmallestDifferences) {
  test::init_runtime(8, 8);
  // Occupied -1, -0.5; virtual 0.2, 0.2, 0.7: differences 1.2 1.2 1.7 / 0.7 0.7 1.2.
  test::write_doubles(rec::test::e, {-1.0, -0.5, 0.2, 0.2, 0.7});
  rec_alloc(rec::T, 8 * 18);
  const std::string out = test::capture_stdout(
      [] { corr_initial_singles_vectors(rec::T, rec::test::A, rec::test::e, rec::test::e, 0, 2, 2, 3, 3, 1, 3, 1); });
  EXPECT_EQ(test::read_doubles(rec::test::A, 6), (Vec{1.2, 1.2, 1.7, 0.7, 0.7, 1.2}));
  const Vec T = test::read_doubles(rec::T, 18);
  const int expected[3] = {3, 4, 0};  // ties go to the first position
  for (int j = 0; j < 3; ++j)
    for (int q = 0; q < 6; ++q) EXPECT_EQ(T[j * 6 + q], q == expected[j] ? 1.0 : 0.0);
  EXPECT_NE(out.find(" initial vectors:\n   2  ->    3   e =  0.7000000\n"), std::string::npos)
      << out;
}

} // namespace
}  // namespace cis_dft_vectors_test
} // namespace talvero
