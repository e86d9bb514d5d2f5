// Explicit-primitive, point-Gaussian and atomic-orbital one-electron
// integrals: s-s closed forms of the overlap, its first derivative and the
// kinetic energy; every derivative order against central differences of
// the order below (shells to f, two and three primitives); the explicit
// overlap against the shell-set overlap block; the moments of coinciding s
// functions; the point overlaps and their derivatives against differences;
// the atomic-orbital matrices with identity orbitals against the plain
// overlap and dipole matrices.
#include "integrals/one_electron/explicit_primitives.hpp"

#include "../estimate_test_support.hpp"
#include "finite_difference.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace explicit_primitives_test {
namespace {

// Tests the kernels from the simplest case upwards: closed s-s formulas fix the absolute values,
// and differences then carry them to higher shells and derivative orders. The difference tests
// share one pattern, in which a lambda reads a centre by reference, the test displaces one
// coordinate of it, collects two orders at four steps and restores it before comparing. The
// remaining tests tie these kernels to the shell-set and plain matrix routines, so both sides must
// keep the same component order and normalisation.
class ExplicitPrimitives : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 4); }
};

using Kernel = void (*)(double*, const double*, const double*, const double*, const double*,
                        const double*, double, const double*, int, int, int, int, int);

TEST_F(ExplicitPrimitives, SsClosedForms) {
  const double R1[3] = {0.3, -0.2, 0.5}, R2[3] = {1.1, 0.4, -0.3};
  const double a = 0.9, b = 1.7, ca = 0.8, cb = 1.3;
  // By the Gaussian product rule p is the exponent of the product and mu the one that damps it
  // with the distance of the centres.
  const double p = a + b, mu = a * b / p;
  double R2sq = 0.0, d[3];
  for (int k = 0; k < 3; ++k) {
    d[k] = R1[k] - R2[k];
    R2sq += d[k] * d[k];
  }
  const double S = ca * cb * std::pow(M_PI / p, 1.5) * std::exp(-mu * R2sq);
  double v[3];
  int1e_overlap_lderiv(v, R1, R2, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 0);
  EXPECT_NEAR(v[0], S, 1e-14 * S);
  int1e_overlap_lderiv(v, R1, R2, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 1);
  // The derivative is taken with respect to the first centre. Since S depends on the distance
  // through exp(-mu R^2), each component is -2 mu (R1 - R2) S.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], -2.0 * mu * d[k] * S, 1e-13 * S);
  const double T =
      ca * cb * mu * (3.0 - 2.0 * mu * R2sq) * std::pow(M_PI / p, 1.5) * std::exp(-mu * R2sq);
  int1e_kinetic_lderiv(v, R1, R2, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 0);
  EXPECT_NEAR(v[0], T, 1e-13 * std::fabs(T));
  // Coinciding centres: zero first derivatives; exchanged centres: sign.
  int1e_overlap_lderiv(v, R1, R1, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 1);
  // The derivative is proportional to the difference of the centres, which is exactly zero here,
  // so no rounding error is allowed for.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], 0.0);
  double w[3];
  int1e_overlap_lderiv(v, R1, R2, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 1);
  int1e_overlap_lderiv(w, R2, R1, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 1);
  // The overlap depends on R1 - R2 only, and exchanging the centres reverses that vector.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k], -w[k], 1e-14 * S);
  // A pair beyond the cut-off adds nothing (threshold 0: cut-off 50).
  const double far[3] = {30.0, 0.0, 0.0};
  int1e_overlap_lderiv(v, R1, far, &a, &b, &ca, 0.0, &cb, 1, 1, 0, 0, 0);
  // The exponent mu R^2 is about 0.588 * 882.4 = 519, far above 50. exp(-519) is still
  // representable as a double, so an exact zero shows that the pair was skipped and did not merely
  // underflow. v held a derivative before the call, so the output is also shown to be overwritten.
  EXPECT_EQ(v[0], 0.0);
}

// Orders 1 and 2 against central differences in R1 of orders 0 and 1.
TEST_F(ExplicitPrimitives, DerivativesMatchFiniteDifferences) {
  const std::vector<double> e1 = {1.4, 0.45, 0.2}, c1 = {0.4, 0.7, 0.3};
  const std::vector<double> e2 = {2.1, 0.6}, c2 = {0.6, 0.5};
  const double R2[3] = {0.9, -0.4, 0.35};
  for (Kernel k : {int1e_overlap_lderiv, int1e_kinetic_lderiv})
    for (int L1 = 0; L1 <= 3; ++L1)
      for (int L2 = 0; L2 <= 3; ++L2) {
        const int n = (2 * L1 + 1) * (2 * L2 + 1);
        double R1[3] = {0.1, 0.3, -0.2};
        const auto eval = [&](int b) {
          // Sized for order 2, which has six blocks of n values; order 0 fills one block and order
          // 1 three. The tail is not read for the lower orders.
          std::vector<double> v(6 * n);
          k(v.data(), R1, R2, e1.data(), e2.data(), c1.data(), 0.0, c2.data(), 3, 2, L1, L2, b);
          return v;
        };
        const auto d1 = eval(1), d2 = eval(2);
        double scale = 0.0;
        for (double x : d1) scale = std::max(scale, std::fabs(x));
        for (double x : d2) scale = std::max(scale, std::fabs(x));
        // Order of the second-derivative blocks: xx, xy, yy, xz, yz, zz, a packed lower triangle.
        const int pairs[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
        for (int c = 0; c < 3; ++c) {
          const double keep = R1[c], h = 1e-4;
          std::vector<double> f[4];
          const double steps[4] = {h, -h, 2 * h, -2 * h};
          std::vector<double> g[4];
          for (int s = 0; s < 4; ++s) {
            // Each step starts from the saved value, so rounding does not build up from one
            // displacement to the next.
            R1[c] = keep + steps[s];
            f[s] = eval(0);
            g[s] = eval(1);
          }
          R1[c] = keep;
          for (int x = 0; x < n; ++x) {
            // Four-point central formula with an error of order h^4. For f = x it gives (8 * 2h -
            // 4h) / 12h = 1.
            const double fd = (8 * (f[0][x] - f[1][x]) - (f[2][x] - f[3][x])) / (12 * h);
            EXPECT_NEAR(d1[c * n + x], fd, 1e-8 * scale) << L1 << L2;
          }
          // Second derivatives (i, j) with j = c from differences of first
          // derivative i.
          for (int q = 0; q < 6; ++q) {
            // i is the index of the pair that is not c, or c itself on the diagonal. For c = 1 the
            // pairs xy, yy and yz give i = 0, 1 and 2; pairs without c are dropped on the next
            // line. Each mixed derivative is thus reached from both of its coordinates.
            const int i = pairs[q][0] == c ? pairs[q][1] : pairs[q][0];
            if (pairs[q][0] != c && pairs[q][1] != c) continue;
            for (int x = 0; x < n; ++x) {
              const double fd =
                  (8 * (g[0][i * n + x] - g[1][i * n + x]) - (g[2][i * n + x] - g[3][i * n + x])) /
                  (12 * h);
              EXPECT_NEAR(d2[q * n + x], fd, 1e-8 * scale) << L1 << L2 << " pair " << q;
            }
          }
        }
      }
}

// The explicit overlap of one shell of each of two sets equals the block
// of the shell-set overlap kernel.
TEST_F(ExplicitPrimitives, OverlapEqualsTheShellSetBlock) {
  shell_set_rec* A = test::make_shell_set({{2, {{1.2, 0.6}, {0.4, 0.5}}}});
  shell_set_rec* B = test::make_shell_set({{3, {{0.9, 1.0}}}});
  const double RA[3] = {0.0, 0.2, -0.1}, RB[3] = {1.0, -0.3, 0.6};
  // A d shell with an f shell gives 5 * 7 = 35 values.
  std::vector<double> blk(35), v(35);
  int1e_overlap_block(blk.data(), A, B, RA, RB, 0.0);
  // Exponents and coefficients are read back from the set, so any scaling done while building it
  // enters both sides alike.
  const double ea[2] = {A->exponent[0], A->exponent[1]};
  const double ca[2] = {A->c1[0], A->c1[1]};
  int1e_overlap_lderiv(v.data(), RA, RB, ea, B->exponent, ca, 0.0, B->c1, 2, 1, 2, 3, 0);
  for (int x = 0; x < 35; ++x) EXPECT_NEAR(v[x], blk[x], 1e-14);
  mem(A, 0, -1);
}

TEST_F(ExplicitPrimitives, MomentsOfCoincidingSFunctions) {
  const double R[3] = {0.2, -0.1, 0.4};
  const double a = 0.7, c = 1.0;
  double v[10];
  int1e_pair_block_screened(v, R, R, &a, &a, &c, 0.0, &c, 1, 1, 0, 0);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(v[k], 0.0, 1e-15);
  // The product of the two functions has exponent 2a, and the mean of x^2 for exp(-p x^2) is 1 /
  // (2p), hence 1 / (4a): with a = 0.7, v[0] / 2.8. R is not the origin, so the vanishing first
  // moments show that the moments are taken about the common centre.
  for (int k = 4; k <= 6; ++k) EXPECT_NEAR(v[k], v[0] / (4.0 * a), 1e-14 * v[0]);
  for (int k = 7; k <= 9; ++k) EXPECT_NEAR(v[k], 0.0, 1e-15);
}

TEST_F(ExplicitPrimitives, PointOverlapsAndTheirDerivatives) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7});
  const basis_rec* basis = tb.basis;
  const int n = basis->nf;
  const std::vector<double> gamma = {2.0, 0.5}, dg = {0.7, 0.4};
  double Q[3] = {0.4, 0.2, -0.3};
  // Reads Q by reference, so moving a component of Q below changes what the next call returns. The
  // three orders fill one, three and six blocks of n values.
  const auto vec = [&](int order) {
    std::vector<double> v(6 * n);
    if (order == 0) int1e_point_overlap_vec(v.data(), basis, Q, gamma.data(), dg.data(), 2, 0.0);
    if (order == 1) int1e_point_overlap_vec_d1(v.data(), basis, Q, gamma.data(), dg.data(), 2, 0.0);
    if (order == 2) int1e_point_overlap_vec_d2(v.data(), basis, Q, gamma.data(), dg.data(), 2, 0.0);
    return v;
  };
  const auto v1 = vec(1), v2 = vec(2);
  const int pairs[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (int c = 0; c < 3; ++c) {
    const double keep = Q[c], h = 1e-4;
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    std::vector<double> f[4], g[4];
    for (int s = 0; s < 4; ++s) {
      Q[c] = keep + steps[s];
      f[s] = vec(0);
      g[s] = vec(1);
    }
    Q[c] = keep;
    for (int x = 0; x < n; ++x)
      EXPECT_NEAR(v1[c * n + x], (8 * (f[0][x] - f[1][x]) - (f[2][x] - f[3][x])) / (12 * h), 1e-9);
    for (int q = 0; q < 6; ++q) {
      if (pairs[q][0] != c && pairs[q][1] != c) continue;
      const int i = pairs[q][0] == c ? pairs[q][1] : pairs[q][0];
      for (int x = 0; x < n; ++x) {
        const double fd =
            (8 * (g[0][i * n + x] - g[1][i * n + x]) - (g[2][i * n + x] - g[3][i * n + x])) /
            (12 * h);
        EXPECT_NEAR(v2[q * n + x], fd, 1e-8);
      }
    }
  }
  // A point on the atom: the s functions have zero first derivatives.
  const shell_set_rec* set = basis->sets[0];
  std::vector<double> d1(3 * set->nf);
  int1e_point_overlap_d1(d1.data(), basis->coords, basis->coords, gamma.data(), dg.data(), set, 0.0,
                         2);
  for (int s = 0; s < set->ns; ++s) {
    if (set->shell_l[s] != 0) continue;
    // The gradient of an s function about its own centre is odd and integrates to zero against a
    // Gaussian on the same point. Shells with l > 0 are skipped because this symmetry does not
    // hold for p functions.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(d1[c * set->nf + set->shell_first[s]], 0.0);
  }
  mem(tb.mark, 0, -1);
}

TEST_F(ExplicitPrimitives, AtomicMatricesWithIdentityOrbitalsArePlainMatrices) {
  test::TestBasis tb({0.0, 0.1, -0.2, 1.3, -0.4, 0.7, -0.9, 1.1, 0.5});
  basis_rec* basis = tb.basis;
  // Atomic orbitals = the functions themselves.
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* s = basis->sets[a];
    std::fill(s->work, s->work + s->nf * s->nf, 0.0);
    // An identity matrix in work makes each atomic orbital equal to one basis function, so the
    // transformation to atomic orbitals must change nothing.
    for (int f = 0; f < s->nf; ++f) s->work[f * s->nf + f] = 1.0;
    s->nf_active = s->nf;
    // Running offsets of the active orbitals: each atom builds on the entry before it, so the loop
    // has to go through the atoms in order. These offsets, the per-set counts and the total below
    // must agree with each other.
    basis->atom_active[a + 1] = basis->atom_active[a] + s->nf;
  }
  basis->nf_active = basis->nf;
  const int n = basis->nf;
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  std::vector<double> S(U), Sa(U), M(3 * U), Ma(3 * U);
  int1e_overlap(S.data(), basis, 0.0);
  int1e_overlap_atomic(basis, Sa.data(), 0.0);
  int1e_dipole(M.data(), basis, 0.0);
  int1e_dipole_atomic(basis, Ma.data(), 0.0);
  for (std::size_t e = 0; e < U; ++e) EXPECT_NEAR(Sa[e], S[e], 1e-14);
  // The three dipole components follow one another as packed matrices of U elements, so one loop
  // over 3 * U compares them all.
  for (std::size_t e = 0; e < 3 * U; ++e) EXPECT_NEAR(Ma[e], M[e], 1e-13);
  mem(tb.mark, 0, -1);
}

} // namespace
}  // namespace explicit_primitives_test
} // namespace talvero
