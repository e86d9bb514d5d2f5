// The closed-shell triples kernels against triples arrays built element by
// element in the test: the denominator update followed by the projection on
// the antisymmetric part (j <-> k, b <-> c); the triples product on closed
// forms and its symmetry; the coupling blocks preserve antisymmetry, are
// adjoint to each other under the closed-shell products (a Hermitian
// Hamiltonian over singles, doubles and triples) and equal the blocks of
// the Hamiltonian in the determinant space.
#include "correlation/incore_kernels/incore_kernels.hpp"

#include "dense_incore_reference.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include <cmath>
#include <string>

namespace talvero::incore_triples_coupling_test {
namespace triples_coupling_test {
namespace {

using namespace test::dense_incore;

struct t3_shape {
  int o, v;
  size_t at(int i, int j, int k, int a, int b, int c) const {
    return ((((size_t(i) * o + j) * o + k) * v + a) * v + b) * v + c;
  }
  size_t size() const { return size_t(o) * o * o * v * v * v; }
};

// The antisymmetric part under j <-> k and under b <-> c, element by element.
Vec antisymmetric_part(const Vec& X, const t3_shape& s) {
  Vec Y(X.size());
  for (int i = 0; i < s.o; ++i)
    for (int j = 0; j < s.o; ++j)
      for (int k = 0; k < s.o; ++k)
        for (int a = 0; a < s.v; ++a)
          for (int b = 0; b < s.v; ++b)
            for (int c = 0; c < s.v; ++c)
              Y[s.at(i, j, k, a, b, c)] =
                  0.25 * (X[s.at(i, j, k, a, b, c)] - X[s.at(i, j, k, a, c, b)] -
                          X[s.at(i, k, j, a, b, c)] + X[s.at(i, k, j, a, c, b)]);
  return Y;
}

double t3_product(const Vec& X, const Vec& Y, int o, int v) {
  double e = 0.0;
  return ick_energy_t3_closed(X.data(), Y.data(), &e, o, v);
}

const std::pair<int, int> kShapes[] = {{1, 2}, {2, 2}, {2, 3}, {3, 2}};

TEST(TriplesCoupling, UpdateProjectsOnTheAntisymmetricPart) {
  for (auto [o, v] : kShapes) {
    SCOPED_TRACE(std::to_string(o) + "," + std::to_string(v));
    const t3_shape s{o, v};
    const System sys = make_system(o, v, 3, false, 0.5);
    const Vec R = random_array(s.size(), 11), T0 = random_array(s.size(), 12);
    const double shift = 0.37;
    Vec step = T0;
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        for (int k = 0; k < o; ++k)
          for (int a = 0; a < v; ++a)
            for (int b = 0; b < v; ++b)
              for (int c = 0; c < v; ++c) {
                const double d = sys.Foo[size_t(i) * o + i] + sys.Foo[size_t(j) * o + j] +
                                 sys.Foo[size_t(k) * o + k] - sys.Fvv[size_t(a) * v + a] -
                                 sys.Fvv[size_t(b) * v + b] - sys.Fvv[size_t(c) * v + c] + shift;
                step[s.at(i, j, k, a, b, c)] += R[s.at(i, j, k, a, b, c)] / d;
              }
    const Vec expected = antisymmetric_part(step, s);
    Vec T = T0;
    ick_t3_update_denominators(T.data(), R.data(), sys.Foo.data(), sys.Fvv.data(), o, v, shift);
    EXPECT_LT(max_abs_diff(T, expected), 1e-13);
    // An antisymmetric array passes the projection unchanged.
    const Vec zero(s.size(), 0.0);
    Vec U = expected;
    ick_t3_update_denominators(U.data(), zero.data(), sys.Foo.data(), sys.Fvv.data(), o, v, 0.0);
    EXPECT_LT(max_abs_diff(U, expected), 1e-15);
  }
}

TEST(TriplesCoupling, ProductAndItsClosedForms) {
  // One occupied and one virtual orbital: E = x y.
  const double x = 0.7, y = -1.3;
  double e = 0.0;
  EXPECT_NEAR(ick_energy_t3_closed(&x, &y, &e, 1, 1), x * y, 1e-15);
  EXPECT_EQ(e, ick_energy_t3_closed(&x, &y, &e, 1, 1));
  const t3_shape s{2, 3};
  const Vec X = random_array(s.size(), 21), Y = random_array(s.size(), 22);
  EXPECT_NEAR(t3_product(X, Y, 2, 3), t3_product(Y, X, 2, 3), 1e-13);
  // Triples with the same (i, j, k) and the cyclic sum of the virtuals.
  double brute = 0.0;
  for (size_t q = 0; q < s.size(); q += 27) {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        for (int c = 0; c < 3; ++c) {
          auto el = [&](const Vec& Z, int p, int r, int t) {
            return Z[q + size_t(p) * 9 + size_t(r) * 3 + size_t(t)];
          };
          const double cx = el(X, a, b, c) + el(X, c, a, b) + el(X, b, c, a);
          const double cy = el(Y, a, b, c) + el(Y, c, a, b) + el(Y, b, c, a);
          brute += cx * cy / 18.0 + el(X, a, b, c) * el(Y, a, b, c) / 2.0;
        }
  }
  EXPECT_NEAR(t3_product(X, Y, 2, 3), brute, 1e-12);
}

// Singlet triples stored element by element from products of singles and
// pair-symmetric doubles (the triples-singles kernel); on them the blocks of
// the Hamiltonian are adjoint under the closed-shell products: <P(x)|X3> =
// <x|P+(X3)> for singles-triples, doubles-triples and triples-triples.
TEST(TriplesCoupling, CouplingBlocksAreAdjoint) {
  // (With one occupied orbital every antisymmetric triples array is zero.)
  for (auto [o, v] : {std::pair{2, 2}, std::pair{2, 3}, std::pair{3, 2}}) {
    SCOPED_TRACE(std::to_string(o) + "," + std::to_string(v));
    const t3_shape s{o, v};
    const size_t ov = size_t(o) * v, oovv = ov * ov;
    const System sys = make_system(o, v, 5, false, 0.5);
    auto singlet_triples = [&](unsigned seed) {
      Vec X3(s.size(), 0.0);
      for (unsigned k = 0; k < 2; ++k) {
        const Vec x = random_array(ov, seed + 2 * k);
        const Vec T = pair_symmetric(random_array(oovv, seed + 2 * k + 1), o, v);
        ick_t3_from_t1_t2_product(X3.data(), x.data(), T.data(), o, v);
      }
      return X3;
    };
    const Vec X3 = singlet_triples(31), Y3 = singlet_triples(37);
    const Vec T2 = pair_symmetric(random_array(oovv, 43), o, v);
    const Vec x1 = random_array(ov, 44);
    double e = 0.0;
    // The product kernel and its scaled form build antisymmetric arrays.
    Vec P(s.size(), 0.0), Ps(s.size(), 0.0);
    ick_t3_from_t1_t2_product(P.data(), x1.data(), T2.data(), o, v);
    ick_t3_add_t1_t2_antisym(Ps.data(), x1.data(), T2.data(), o, v, -0.5);
    EXPECT_LT(max_abs_diff(P, antisymmetric_part(P, s)), 1e-15);
    for (double& y : Ps) y *= -2.0;
    EXPECT_LT(max_abs_diff(P, Ps), 1e-15);
    // Singles-triples through the exchange integrals and through doubles.
    const double st = t3_product(P, X3, o, v);
    Vec r1(ov, 0.0), r1k(ov, 0.0), PK(s.size(), 0.0);
    ick_t1_from_t3_t2(r1.data(), T2.data(), X3.data(), o, v, 1.0);
    EXPECT_NEAR(ick_energy_t1_closed(x1.data(), r1.data(), &e, o, v), st, 1e-12);
    ick_t3_from_t1_t2_product(PK.data(), x1.data(), sys.Rvvoo.data(), o, v);
    ick_t1_residual_from_t3(r1k.data(), X3.data(), sys.Rvvoo.data(), o, v);
    EXPECT_NEAR(ick_energy_t1_closed(x1.data(), r1k.data(), &e, o, v), t3_product(PK, X3, o, v),
                1e-12);
    // Doubles-triples.
    Vec Z3(s.size(), 0.0), R2(oovv, 0.0);
    ick_t3_residual_from_t2(Z3.data(), T2.data(), sys.Fvo.data(), sys.Rvooo.data(),
                            sys.Rvvvo.data(), o, v);
    ick_t2_residual_from_t3(R2.data(), X3.data(), sys.Fvo.data(), sys.Rvooo.data(),
                            sys.Rvvvo.data(), o, v);
    EXPECT_LT(max_abs_diff(Z3, antisymmetric_part(Z3, s)), 1e-14);
    EXPECT_LT(max_abs_diff(R2, pair_symmetric(R2, o, v)), 1e-14);
    EXPECT_NEAR(ick_energy_t2_closed(T2.data(), R2.data(), &e, o, v), t3_product(Z3, X3, o, v),
                1e-11);
    EXPECT_GT(std::fabs(t3_product(Z3, X3, o, v)), 1e-3);
    // Triples-triples, with and without the Fock parts.
    for (bool fock : {true, false}) {
      Vec LX(s.size(), 0.0), LY(s.size(), 0.0);
      const double* Foo = fock ? sys.Foo.data() : nullptr;
      const double* Fvv = fock ? sys.Fvv.data() : nullptr;
      ick_t3_residual_t3_linear(LX.data(), X3.data(), Foo, Fvv, sys.Roooo.data(), sys.Rvovo.data(),
                                sys.Rvvoo.data(), sys.Rvvvv.data(), o, v);
      ick_t3_residual_t3_linear(LY.data(), Y3.data(), Foo, Fvv, sys.Roooo.data(), sys.Rvovo.data(),
                                sys.Rvvoo.data(), sys.Rvvvv.data(), o, v);
      EXPECT_LT(max_abs_diff(LX, antisymmetric_part(LX, s)), 1e-13);
      EXPECT_NEAR(t3_product(Y3, LX, o, v), t3_product(X3, LY, o, v), 1e-10);
    }
  }
}

// Triples stored from the determinant space of a random non-canonical,
// non-Brillouin system: psi = X U Phi0 (singles operator after doubles
// operator) holds the triples of the product kernel; (H - E0) U Phi0 those
// of the triples-doubles block; (H - E0) psi those of the triples-triples
// block and, in its doubles, those of the doubles-triples block.
TEST(TriplesCoupling, KernelsAreTheDeterminantSpaceBlocks) {
  for (auto [o, v] : {std::pair{2, 2}, std::pair{2, 3}, std::pair{3, 2}}) {
    SCOPED_TRACE(std::to_string(o) + "," + std::to_string(v));
    const size_t ov = size_t(o) * v, oovv = ov * ov;
    const t3_shape s{o, v};
    const System sys = make_system(o, v, 5, false, 0.5);
    const DeterminantSpace d = determinant_space(sys);
    const Vec x = random_array(ov, 61), U = pair_symmetric(random_array(oovv, 62), o, v);
    const Vec z1(ov, 0.0), z2(oovv, 0.0);
    const Vec du = apply_cluster(d, z1, U, reference_vector(d));
    const Vec psi = apply_cluster(d, x, z2, du);
    const Vec hpsi = apply_h(d, psi);
    Vec P(s.size(), 0.0);
    ick_t3_from_t1_t2_product(P.data(), x.data(), U.data(), o, v);
    EXPECT_LT(max_abs_diff(P, triples_block(d, psi)), 1e-14);
    Vec Z3(s.size(), 0.0);
    ick_t3_residual_from_t2(Z3.data(), U.data(), sys.Fvo.data(), sys.Rvooo.data(),
                            sys.Rvvvo.data(), o, v);
    EXPECT_LT(max_abs_diff(Z3, triples_block(d, apply_h(d, du))), 1e-13);
    Vec L(s.size(), 0.0);
    ick_t3_residual_t3_linear(L.data(), P.data(), sys.Foo.data(), sys.Fvv.data(),
                              sys.Roooo.data(), sys.Rvovo.data(), sys.Rvvoo.data(),
                              sys.Rvvvv.data(), o, v);
    const Vec Ld = triples_block(d, hpsi);
    EXPECT_LT(max_abs_diff(L, Ld), 1e-12);
    EXPECT_GT(max_abs(Ld), 0.1);
    Vec R2(oovv, 0.0), r1, r2;
    ick_t2_residual_from_t3(R2.data(), P.data(), sys.Fvo.data(), sys.Rvooo.data(),
                            sys.Rvvvo.data(), o, v);
    project(d, hpsi, r1, r2);
    EXPECT_LT(max_abs_diff(R2, r2), 1e-13);
    EXPECT_GT(max_abs(r2), 1e-2);
  }
}

} // namespace
}  // namespace triples_coupling_test
} // namespace talvero::incore_triples_coupling_test
