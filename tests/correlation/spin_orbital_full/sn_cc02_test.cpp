// The Lagrangian derivatives of CC02 and CC02C on a model in an orthonormal
// basis (random integrals, random unconverged doubles and multipliers): the
// rotation derivatives against central differences of the Lagrangian built
// from the forward residuals, the doubles derivative against the central
// difference along one antisymmetric amplitude direction, and the AO
// densities against the Lagrangian itself, which is linear in H and V.
#include "correlation/spin_orbital_full/sn_cc02.hpp"

#include "ci_reference.hpp"
#include "full_spin_basis_model.hpp"
#include "random_data.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::sn_cc02_tests {
namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

struct State {
  int n, nc, No, Nv;
  Vec H, V, C, T2, Loc, Lvc, Lvo, L2;
  so_dims d() const { return {No, Nv}; }
};

State state(int N, int nc, int No, unsigned seed) {
  test::ActiveIntegrals I = test::random_active_integrals(N, seed);
  const test::SpinBlocked sb = test::spin_blocked(I);
  State s{sb.n, nc, No, sb.n - nc - No, sb.H, sb.V, {}, {}, {}, {}, {}, {}};
  // Orbitals: an orthogonal matrix near the identity (orthonormal basis).
  const int n = s.n;
  s.C.assign(std::size_t(n * n), 0.0);
  for (int p = 0; p < n; ++p) s.C[std::size_t(p + n * p)] = 1.0;
  const Vec A = test::random_values(std::size_t(n * n), seed + 1, -0.1, 0.1);
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < q; ++p) {
      // Givens rotations of columns p, q by small angles.
      const double t = A[std::size_t(p + n * q)], c = std::cos(t), sn = std::sin(t);
      for (int mu = 0; mu < n; ++mu) {
        double& x = s.C[std::size_t(mu + n * p)];
        double& y = s.C[std::size_t(mu + n * q)];
        const double x0 = x, y0 = y;
        x = c * x0 + sn * y0;
        y = c * y0 - sn * x0;
      }
    }
  const so_dims d = s.d();
  s.T2 = test::so::random_doubles(d, seed + 2, 0.1).v;
  s.L2 = test::so::random_doubles(d, seed + 3, 0.1).v;
  s.Loc = test::random_values(std::size_t(No * nc), seed + 4, -0.1, 0.1);
  s.Lvc = test::random_values(std::size_t(s.Nv * nc), seed + 5, -0.1, 0.1);
  s.Lvo = test::random_values(std::size_t(s.Nv * No), seed + 6, -0.1, 0.1);
  return s;
}

so_cc02_inputs inputs(const State& s, const Vec& C, const Vec& T2) {
  return {s.H.data(), s.V.data(), C.data(), T2.data(), s.n, s.nc, s.No};
}

double dot(const double* a, const Vec& b) {
  double x = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) x += a[i] * b[i];
  return x;
}

// E0 + E2 + sum L R from the forward residuals.
double lagrangian(const State& s, const Vec& C, const Vec& T2) {
  const so_dims d = s.d();
  Vec Roc(std::size_t(s.No * s.nc)), Rvc(std::size_t(s.Nv * s.nc)), Rvo(std::size_t(d.vo())),
      R2(std::size_t(d.vvoo())), Fcc(std::size_t(s.nc * s.nc)), Foo(std::size_t(d.oo())),
      Fvv(std::size_t(d.vv()));
  so_cc02_evaluation e{0.0,       0.0,        Roc.data(), Rvc.data(), Rvo.data(),
                       R2.data(), Fcc.data(), Foo.data(), Fvv.data()};
  so_cc02c_build_residuals(e, inputs(s, C, T2));
  return e.E0 + e.E2 + dot(Roc.data(), s.Loc) + dot(Rvc.data(), s.Lvc) +
         dot(Rvo.data(), s.Lvo) + dot(R2.data(), s.L2);
}

Vec rotated(const State& s, int x, int y, double t) {
  Vec C = s.C;
  const int n = s.n;
  for (int mu = 0; mu < n; ++mu) {
    const double a = C[std::size_t(mu + n * x)], b = C[std::size_t(mu + n * y)];
    C[std::size_t(mu + n * x)] = std::cos(t) * a + std::sin(t) * b;
    C[std::size_t(mu + n * y)] = std::cos(t) * b - std::sin(t) * a;
  }
  return C;
}

TEST(SpinOrbitalFullCc02, LagrangianDerivativesAreCentralDifferences) {
  test::init_runtime(32, 32);
  // CC02 (no core) and CC02C with one core spatial orbital.
  for (const int nc : {0, 2}) {
    SCOPED_TRACE(nc);
    const State s = state(4, nc, 2, 40 + unsigned(nc));
    const so_dims d = s.d();
    Vec Roc(std::size_t(s.No * nc)), Rvc(std::size_t(s.Nv * nc)), Rvo(std::size_t(d.vo())),
        R2(std::size_t(d.vvoo()));
    const i64 n2 = i64(s.n) * s.n;
    Vec D(static_cast<std::size_t>(n2)), P(static_cast<std::size_t>(n2 * n2));
    so_cc02_evaluation g;
    g.Roc = Roc.data();
    g.Rvc = Rvc.data();
    g.Rvo = Rvo.data();
    g.R2 = R2.data();
    const so_cc02_inputs in = inputs(s, s.C, s.T2);
    so_cc02_lagrangian_derivatives(g, in, so_cc02_prepare(in),
                                   {s.Loc.data(), s.Lvc.data(), s.Lvo.data(), s.L2.data()},
                                   D.data(), P.data());
    const double h = 1e-4;
    auto fd = [&](int x, int y) {
      return (lagrangian(s, rotated(s, x, y, h), s.T2) -
              lagrangian(s, rotated(s, x, y, -h), s.T2)) /
             (2 * h);
    };
    const int k = nc + s.No;
    EXPECT_GT(std::abs(Rvo[0]), 1e-3); // a nontrivial point of the Lagrangian
    // Occupied-virtual pairs, and with a core the core-occupied and
    // core-virtual ones.
    EXPECT_NEAR(Rvo[0], fd(nc, k), 1e-8);
    EXPECT_NEAR(Rvo[std::size_t(s.Nv - 1 + s.Nv)], fd(nc + 1, k + s.Nv - 1), 1e-8);
    if (nc > 0) {
      EXPECT_NEAR(Roc[1], fd(0, nc + 1), 1e-8);
      EXPECT_NEAR(Rvc[std::size_t(2 + s.Nv)], fd(1, k + 2), 1e-8);
    }
    // One amplitude class (a, b, i, j) = (0, 2, 0, 1), moved antisymmetrically.
    const so_index ix(d);
    auto moved = [&](double t) {
      Vec T = s.T2;
      T[std::size_t(ix.vvoo(0, 2, 0, 1))] += t;
      T[std::size_t(ix.vvoo(2, 0, 0, 1))] -= t;
      T[std::size_t(ix.vvoo(0, 2, 1, 0))] -= t;
      T[std::size_t(ix.vvoo(2, 0, 1, 0))] += t;
      return T;
    };
    const double g2 = (lagrangian(s, s.C, moved(h)) - lagrangian(s, s.C, moved(-h))) / (2 * h);
    EXPECT_NEAR(R2[std::size_t(ix.vvoo(0, 2, 0, 1))], 0.25 * g2, 1e-9);
    EXPECT_NEAR(R2[std::size_t(ix.vvoo(2, 0, 0, 1))], -0.25 * g2, 1e-9);
    // The Lagrangian is linear in H and V: the densities rebuild it.
    double hv = 0.0;
    for (i64 e = 0; e < n2; ++e) hv += s.H[std::size_t(e)] * D[std::size_t(e)];
    for (i64 e = 0; e < n2 * n2; ++e) hv += s.V[std::size_t(e)] * P[std::size_t(e)];
    EXPECT_NEAR(hv, lagrangian(s, s.C, s.T2), 1e-12);
    // D is symmetric and P has the eight-fold symmetry of (ab|cd).
    const int n = s.n;
    EXPECT_DOUBLE_EQ(D[std::size_t(1 + n * 3)], D[std::size_t(3 + n * 1)]);
    auto at = [n](int a, int b, int c, int e) {
      return std::size_t(a + n * (b + n * (c + n * e)));
    };
    EXPECT_NEAR(P[at(0, 1, 2, 3)], P[at(3, 2, 0, 1)], 1e-15);
  }
}

} // namespace
} // namespace talvero::sn_cc02_tests
