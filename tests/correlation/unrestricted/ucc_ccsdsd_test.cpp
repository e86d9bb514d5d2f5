// The excited states of the CCSD ground state of the unrestricted family
// (method word CCSDSD) on random determinant-reference models: each state
// solves the linear problem R(B) = E Q(B) of its map, checked on dense
// matrices of that map built here column by column from unit vectors (an
// independent dense inverse iteration pins the eigenvalue); the ground
// state is the CCSD solution; and for two electrons, where the map reduces
// to H - Eref over the singles and doubles, the states are eigenvalues of
// that matrix from the determinant projections, and E0 the lowest full CI
// root.
#include "correlation/unrestricted/ucc_ccsdsd.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero::ucc_ccsdsd_test {
namespace {

using namespace test::ucc;
using Vec = std::vector<double>;

// The independent coordinates of a singles-doubles vector in the layout of
// ucc_sd_at: every single, the same-spin doubles with a < b and i < j (four
// stored entries of signs + - - +) and every mixed double. The weighted
// inner product of two vectors is the plain one of their coordinates.
struct Coordinate {
  std::vector<std::pair<std::int64_t, double>> at; // (position, sign)
};

std::vector<Coordinate> coordinates(const ucc_dims& d) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  std::vector<Coordinate> c;
  for (std::int64_t k = 0; k < n.singles(); ++k) c.push_back({{{k, 1.0}}});
  auto same = [&](std::int64_t base, int v, int o) {
    auto pos = [&](int a, int b, int i, int j) {
      return base + a + std::int64_t(v) * (b + std::int64_t(v) * (i + std::int64_t(o) * j));
    };
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < j; ++i)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < b; ++a)
            c.push_back({{{pos(a, b, i, j), 1.0},
                          {pos(b, a, i, j), -1.0},
                          {pos(a, b, j, i), -1.0},
                          {pos(b, a, j, i), 1.0}}});
  };
  same(n.singles(), d.va, d.oa);
  same(n.singles() + n.aa, d.vb, d.ob);
  for (std::int64_t k = 0; k < n.ab; ++k) c.push_back({{{n.singles() + n.aa + n.bb + k, 1.0}}});
  return c;
}

Vec unit(const ucc_dims& d, const Coordinate& c) {
  Vec x(std::size_t(ucc_sd_sizes_of(d).total()), 0.0);
  for (auto [p, s] : c.at) x[std::size_t(p)] = s;
  return x;
}
double component(const Vec& x, const Coordinate& c) { return x[std::size_t(c.at[0].first)]; }

// The map of a state written out from its definition: Q = B + (T1 B1 + B1 T1)
// in the doubles; R = the linear terms on Q, the singles-doubles products of
// T1 with B2 and of B1 with T2, the quadratic terms Q(T2, Q2) + Q(Q2, T2)
// and -1/3 [Q(U, W) + Q(W, U)] with U, W the pair products of (T1, T1) and
// (T1, B1).
void state_map(const ucc_blocks& b, const Vec& t_in, const Vec& B_in, Vec& R_out, Vec& Q_out) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  Vec t = t_in, B = B_in, U(std::size_t(n.total()), 0.0), W = U;
  R_out.assign(std::size_t(n.total()), 0.0);
  Q_out = B;
  const ucc_sd T = ucc_sd_at(t.data(), n), X = ucc_sd_at(B.data(), n);
  const ucc_sd R = ucc_sd_at(R_out.data(), n), Q = ucc_sd_at(Q_out.data(), n);
  const ucc_sd u = ucc_sd_at(U.data(), n), w = ucc_sd_at(W.data(), n);
  using C = ucc_class;
  using S = ucc_spin;
  using P = ucc_pair;
  const double *ooa = b.f(P::oo, 0), *oob = b.f(P::oo, 1), *voa = b.f(P::vo, 0),
               *vob = b.f(P::vo, 1), *vva = b.f(P::vv, 0), *vvb = b.f(P::vv, 1);
  auto r = [&](C c, S s) { return b.r(c, s); };
  const int oa = d.oa, ob = d.ob, va = d.va, vb = d.vb;
  ucc_t2_add_t1_outer(Q.aa, Q.bb, Q.ab, T.a, T.b, X.a, 1.0, X.b, oa, ob, va, vb);
  ucc_t1_residual_t1_linear(R.a, R.b, Q.a, Q.b, ooa, oob, vva, vvb, r(C::vovo, S::aa),
                            r(C::vovo, S::bb), r(C::vvoo, S::ab), oa, ob, va, vb);
  ucc_t1_residual_from_t2(R.a, R.b, Q.aa, Q.bb, Q.ab, voa, vob, r(C::vooo, S::aa),
                          r(C::vooo, S::bb), r(C::vooo, S::ab), r(C::vooo, S::ba),
                          r(C::vvvo, S::aa), r(C::vvvo, S::bb), r(C::vvvo, S::ab),
                          r(C::vvvo, S::ba), oa, ob, va, vb);
  ucc_t2_residual_from_t1(R.aa, R.bb, R.ab, Q.a, Q.b, voa, vob, r(C::vooo, S::aa),
                          r(C::vooo, S::bb), r(C::vooo, S::ab), r(C::vooo, S::ba),
                          r(C::vvvo, S::aa), r(C::vvvo, S::bb), r(C::vvvo, S::ab),
                          r(C::vvvo, S::ba), oa, ob, va, vb);
  ucc_t2_residual_t2_linear(R.aa, R.bb, R.ab, Q.aa, Q.bb, Q.ab, ooa, oob, vva, vvb,
                            r(C::oooo, S::aa), r(C::oooo, S::bb), r(C::oooo, S::ab),
                            r(C::vovo, S::aa), r(C::vovo, S::bb), r(C::vovo, S::ab),
                            r(C::vovo, S::ba), r(C::vvoo, S::ab), r(C::vvvv, S::aa),
                            r(C::vvvv, S::bb), r(C::vvvv, S::ab), oa, ob, va, vb);
  const double *Raa = r(C::vvoo, S::aa), *Rbb = r(C::vvoo, S::bb), *Rab = r(C::vvoo, S::ab);
  for (auto [x, y] : {std::pair{T, X}, std::pair{X, T}}) {
    ucc_t1_residual_nonlinear(R.a, R.b, x.a, x.b, y.aa, y.bb, 1.0, y.ab, Raa, Rbb, Rab, oa, ob,
                              va, vb);
    ucc_t2_residual_nonlinear(R.aa, R.bb, R.ab, x.a, x.b, y.aa, 1.0, y.bb, y.ab, voa, vob,
                              r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                              r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                              r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  }
  auto quad = [&](const ucc_sd& x, const ucc_sd& y, double f) {
    ucc_t2_residual_quadratic(R.aa, R.bb, R.ab, x.aa, x.bb, x.ab, f, y.aa, y.bb, y.ab, Raa, Rbb,
                              Rab, oa, ob, va, vb);
  };
  quad(T, Q, 1.0);
  quad(Q, T, 1.0);
  ucc_t2_add_t1_outer(u.aa, u.bb, u.ab, T.a, T.b, T.a, 1.0, T.b, oa, ob, va, vb);
  ucc_t2_add_t1_outer(w.aa, w.bb, w.ab, T.a, T.b, X.a, 1.0, X.b, oa, ob, va, vb);
  quad(u, w, -1.0 / 3.0);
  quad(w, u, -1.0 / 3.0);
}

// Dense matrices (row-major, dim x dim) over the coordinates.
struct Dense {
  int dim = 0;
  Vec A, M;
  double a(int i, int j) const { return A[std::size_t(i) * dim + j]; }
};

Dense dense_map(const ucc_blocks& b, const Vec& t, const std::vector<Coordinate>& cs) {
  Dense D;
  D.dim = int(cs.size());
  D.A.assign(std::size_t(D.dim) * D.dim, 0.0);
  D.M = D.A;
  Vec R, Q;
  for (int j = 0; j < D.dim; ++j) {
    state_map(b, t, unit(b.d, cs[std::size_t(j)]), R, Q);
    for (int i = 0; i < D.dim; ++i) {
      D.A[std::size_t(i) * D.dim + j] = component(R, cs[std::size_t(i)]);
      D.M[std::size_t(i) * D.dim + j] = component(Q, cs[std::size_t(i)]);
    }
  }
  return D;
}

Vec times(const Vec& A, const Vec& x, int n) {
  Vec y(std::size_t(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[std::size_t(i)] += A[std::size_t(i) * n + j] * x[std::size_t(j)];
  return y;
}

// Solves G y = r by elimination with partial pivoting.
Vec solve(Vec G, Vec r, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int i = c + 1; i < n; ++i)
      if (std::fabs(G[std::size_t(i) * n + c]) > std::fabs(G[std::size_t(p) * n + c])) p = i;
    for (int j = 0; j < n; ++j) std::swap(G[std::size_t(c) * n + j], G[std::size_t(p) * n + j]);
    std::swap(r[std::size_t(c)], r[std::size_t(p)]);
    for (int i = c + 1; i < n; ++i) {
      const double f = G[std::size_t(i) * n + c] / G[std::size_t(c) * n + c];
      for (int j = c; j < n; ++j) G[std::size_t(i) * n + j] -= f * G[std::size_t(c) * n + j];
      r[std::size_t(i)] -= f * r[std::size_t(c)];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = r[std::size_t(i)];
    for (int j = i + 1; j < n; ++j) s -= G[std::size_t(i) * n + j] * r[std::size_t(j)];
    r[std::size_t(i)] = s / G[std::size_t(i) * n + i];
  }
  return r;
}

double dot(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

// The generalised eigenvalue of A x = l M x nearest to the shift: inverse
// iteration from x, then the least-squares quotient of A x and M x.
double nearest_eigenvalue(const Dense& D, Vec x, double shift) {
  const int n = D.dim;
  Vec G = D.A;
  for (std::size_t k = 0; k < G.size(); ++k) G[k] -= shift * D.M[k];
  for (int it = 0; it < 6; ++it) {
    x = solve(G, times(D.M, x, n), n);
    const double s = 1.0 / std::sqrt(dot(x, x));
    for (double& v : x) v *= s;
  }
  const Vec ax = times(D.A, x, n), mx = times(D.M, x, n);
  return dot(mx, ax) / dot(mx, mx);
}

TEST(UccCcsdsd, StatesSolveTheirLinearProblemAndE0IsTheCcsdEnergy) {
  test::init_runtime(64, 16);
  struct Case {
    Spaces s;
    unsigned seed;
    int N;
  } cases[] = {{{3, 2, 2, 3}, 21, 3}, {{2, 3, 4, 3}, 22, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.oa << "," << c.s.ob << "," << c.s.va << "," << c.s.vb);
    const Model m = random_model(c.s, c.seed, 0.15);
    const ucc_blocks b = blocks_of(m);
    const ucc_ccsdsd_result r = ucc_ccsdsd_solve(b, c.N);

    const ucc_sd_sizes n = ucc_sd_sizes_of(b.d);
    Vec t(std::size_t(n.total()));
    const ucc_solution cc = ucc_ccsd_solve(b, t.data(), {});
    ASSERT_TRUE(cc.converged);
    EXPECT_NEAR(r.e0, cc.energy, 1e-10);

    const std::vector<Coordinate> cs = coordinates(b.d);
    const Dense D = dense_map(b, r.t, cs);
    ASSERT_EQ(r.energy.size(), std::size_t(c.N - 1));
    for (int k = 1; k < c.N; ++k) {
      SCOPED_TRACE(k);
      const double E = r.energy[std::size_t(k - 1)];
      Vec x(cs.size());
      const double* B = r.vectors.data() + std::size_t(k - 1) * std::size_t(n.total());
      for (std::size_t i = 0; i < cs.size(); ++i) x[i] = B[cs[i].at[0].first];
      EXPECT_NEAR(dot(x, x), 1.0, 1e-12); // states are normalised
      // The stored residual of the state's own map, and its eigenvalue.
      const Vec ax = times(D.A, x, D.dim), mx = times(D.M, x, D.dim);
      double g = 0.0;
      for (int i = 0; i < D.dim; ++i) g += std::pow(ax[std::size_t(i)] - E * mx[std::size_t(i)], 2);
      EXPECT_LT(std::sqrt(g), 2e-6);
      EXPECT_NEAR(nearest_eigenvalue(D, x, E), E, 1e-7);
    }
  }
}

// Two electrons: T1 B1 products and the quadratic terms vanish or cancel and
// the states are eigenvalues of H - Eref over the singles and doubles; the
// reference added, the lowest root is the exact E0.
TEST(UccCcsdsd, TwoElectronStatesAreSinglesDoublesEigenvalues) {
  test::init_runtime(64, 16);
  const Spaces s{1, 1, 3, 3};
  const Model m = random_model(s, 31, 0.15);
  const ucc_blocks b = blocks_of(m);
  const int N = 3;
  const ucc_ccsdsd_result r = ucc_ccsdsd_solve(b, N);

  const std::vector<Coordinate> cs = coordinates(b.d);
  // (H - Eref) over the reference and the coordinates' determinants.
  const int dim = int(cs.size()) + 1;
  auto state_of = [&](int k) {
    if (k == 0) return reference_state(m);
    const Vec x = unit(b.d, cs[std::size_t(k - 1)]);
    Singles t1 = zero_singles(s);
    Doubles t2 = zero_doubles(s);
    const double* p = x.data();
    for (Tensor* y : {&t1.a, &t1.b, &t2.aa, &t2.bb, &t2.ab})
      for (double& v : y->v) v = *p++;
    State psi = apply_singles(m, t1, reference_state(m));
    for (const auto& [det, v] : apply_doubles(m, t2, reference_state(m))) psi[det] += v;
    return psi;
  };
  std::vector<State> basis;
  for (int k = 0; k < dim; ++k) basis.push_back(state_of(k));
  auto packed = [&](int first) {
    const int d = dim - first;
    Vec H(std::size_t(d) * (d + 1) / 2);
    for (int i = first; i < dim; ++i) {
      const State hi = apply_hamiltonian(m, basis[std::size_t(i)]);
      for (int j = first; j <= i; ++j)
        H[std::size_t(i - first) * (i - first + 1) / 2 + std::size_t(j - first)] =
            test::ucc::dot(hi, basis[std::size_t(j)]);
    }
    Vec V(std::size_t(d) * d), e(static_cast<std::size_t>(d));
    eig_jacobi(H.data(), V.data(), e.data(), d, 0);
    return e;
  };
  const Vec full = packed(0), sd = packed(1);
  EXPECT_NEAR(r.e0, full[0], 1e-9);
  for (int k = 1; k < N; ++k) {
    SCOPED_TRACE(k);
    const double E = r.energy[std::size_t(k - 1)];
    double nearest = 1e300;
    for (double x : sd)
      if (std::fabs(x - E) < std::fabs(nearest - E)) nearest = x;
    EXPECT_NEAR(E, nearest, 1e-9);
  }
}

} // namespace
} // namespace talvero::ucc_ccsdsd_test
