// Scalar real <-> two-spinor shell-pair transform: closed forms for s shells
// and a spin-free unit block, and a plain term-by-term reference over the
// coupling tables for both directions.
#include "integrals/one_electron/spinor_blocks.hpp"

#include "numeric/kernels/spinor_tables.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace talvero {
namespace spinor_blocks_test {
namespace {

using cd = std::complex<double>;
using cvec = std::vector<cd>;

double* raw(cvec& v) { return reinterpret_cast<double*>(v.data()); }

struct Coupling {
  int w = 0;
  cvec U[2]; // spin up, spin down: w x 2w, column-major
};
Coupling coupling(int l) {
  const double *a = nullptr, *b = nullptr;
  spf_spin_orbit_tables(&a, &b, l);
  Coupling c;
  c.w = 2 * l + 1;
  const auto* za = reinterpret_cast<const cd*>(a);
  const auto* zb = reinterpret_cast<const cd*>(b);
  c.U[0].assign(za, za + 2 * c.w * c.w);
  c.U[1].assign(zb, zb + 2 * c.w * c.w);
  return c;
}

// The four j blocks of a 2 w1 x 2 w2 spinor block, joined and split.
struct JBlocks {
  int l1, l2;
  cvec b[4]; // (-,-), (+,-), (-,+), (+,+)
  JBlocks(int a, int c) : l1(a), l2(c) {
    for (int k = 0; k < 4; ++k) b[k].assign(rows(k) * cols(k) + 1, 0.0);
  }
  int rows(int k) const { return (k & 1) ? 2 * l1 + 2 : 2 * l1; }
  int cols(int k) const { return (k & 2) ? 2 * l2 + 2 : 2 * l2; }
  cd at(int p, int q) const { // element of the joined block
    const int k = (p >= 2 * l1 ? 1 : 0) + (q >= 2 * l2 ? 2 : 0);
    const int r = p - ((k & 1) ? 2 * l1 : 0), c = q - ((k & 2) ? 2 * l2 : 0);
    return b[k][r + rows(k) * c];
  }
  void set(int p, int q, cd v) {
    const int k = (p >= 2 * l1 ? 1 : 0) + (q >= 2 * l2 ? 2 : 0);
    const int r = p - ((k & 1) ? 2 * l1 : 0), c = q - ((k & 2) ? 2 * l2 : 0);
    b[k][r + rows(k) * c] = v;
  }
};

class SpinorBlocks : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 1); }
  std::mt19937_64 rng{4711};
  double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng); }
};

// s-s pair: the only block is (+,+), 2 x 2, equal to R times the unit matrix;
// the empty (-) blocks are never touched (null pointers).
TEST_F(SpinorBlocks, SShellPairIsScalarTimesUnit) {
  double R = 0.8125;
  cvec pp(4, cd(9.0, 9.0));
  int1e_spinor_block(nullptr, nullptr, nullptr, raw(pp), &R, 0, 0, 1);
  EXPECT_EQ(pp[0], cd(R, 0.0));
  EXPECT_EQ(pp[1], cd(0.0, 0.0));
  EXPECT_EQ(pp[2], cd(0.0, 0.0));
  EXPECT_EQ(pp[3], cd(R, 0.0));
  double back = -1.0;
  int1e_spinor_block(nullptr, nullptr, nullptr, raw(pp), &back, 0, 0, 0);
  EXPECT_DOUBLE_EQ(back, 2.0 * R);
}

// A spin-free block r 1 of one shell with itself is r 1 over the spinors:
// block-diagonal in j, and the back direction recovers 2 r 1.
TEST_F(SpinorBlocks, UnitBlockStaysUnitOverSpinors) {
  for (int l = 0; l <= 9; ++l) {
    const int w = 2 * l + 1;
    std::vector<double> R(w * w, 0.0);
    for (int i = 0; i < w; ++i) R[i + w * i] = 1.5;
    JBlocks j(l, l);
    int1e_spinor_block(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), R.data(), l, l, 1);
    double worst = 0.0;
    for (int p = 0; p < 2 * w; ++p)
      for (int q = 0; q < 2 * w; ++q)
        worst = std::max(worst, std::abs(j.at(p, q) - cd(p == q ? 1.5 : 0.0, 0.0)));
    EXPECT_LT(worst, 1e-14) << l;
    int1e_spinor_block(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), R.data(), l, l, 0);
    for (int i = 0; i < w; ++i)
      for (int k = 0; k < w; ++k)
        EXPECT_NEAR(R[i + w * k], i == k ? 3.0 : 0.0, 1e-14) << l;
  }
}

// Both directions against the plain sums for random blocks:
// forward P = sum_s U_s(l1)^H R U_s(l2), back R = Re sum_s U_s(l1) P U_s(l2)^H.
TEST_F(SpinorBlocks, BothDirectionsMatchReference) {
  for (int l1 = 0; l1 <= 4; ++l1)
    for (int l2 = 0; l2 <= 4; ++l2) {
      const Coupling u1 = coupling(l1), u2 = coupling(l2);
      const int w1 = u1.w, w2 = u2.w;
      std::vector<double> R(w1 * w2);
      for (double& x : R) x = uniform();
      JBlocks j(l1, l2);
      int1e_spinor_block(raw(j.b[0]), raw(j.b[1]), raw(j.b[2]), raw(j.b[3]), R.data(), l1, l2, 1);
      double worst = 0.0;
      for (int p = 0; p < 2 * w1; ++p)
        for (int q = 0; q < 2 * w2; ++q) {
          cd ref = 0.0;
          for (int s = 0; s < 2; ++s)
            for (int r = 0; r < w1; ++r)
              for (int c = 0; c < w2; ++c)
                ref += std::conj(u1.U[s][r + w1 * p]) * R[r + w1 * c] * u2.U[s][c + w2 * q];
          worst = std::max(worst, std::abs(j.at(p, q) - ref));
        }
      EXPECT_LT(worst, 1e-14) << l1 << l2;

      JBlocks P(l1, l2);
      for (int p = 0; p < 2 * w1; ++p)
        for (int q = 0; q < 2 * w2; ++q) P.set(p, q, {uniform(), uniform()});
      int1e_spinor_block(raw(P.b[0]), raw(P.b[1]), raw(P.b[2]), raw(P.b[3]), R.data(), l1, l2, 0);
      worst = 0.0;
      for (int r = 0; r < w1; ++r)
        for (int c = 0; c < w2; ++c) {
          cd ref = 0.0;
          for (int s = 0; s < 2; ++s)
            for (int p = 0; p < 2 * w1; ++p)
              for (int q = 0; q < 2 * w2; ++q)
                ref += u1.U[s][r + w1 * p] * P.at(p, q) * std::conj(u2.U[s][c + w2 * q]);
          worst = std::max(worst, std::abs(R[r + w1 * c] - ref.real()));
        }
      EXPECT_LT(worst, 1e-13) << l1 << l2;
    }
}

} // namespace
}  // namespace spinor_blocks_test
} // namespace talvero
