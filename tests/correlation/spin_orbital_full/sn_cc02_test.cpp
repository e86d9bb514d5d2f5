// The Lagrangian derivatives of CC02 and CC02C on a model in an orthonormal
// basis (random integrals, random unconverged doubles and multipliers): the
// rotation derivatives against central differences of the Lagrangian built
// from the forward residuals, the doubles derivative against the central
// difference along one antisymmetric amplitude direction, and the AO
// densities against the Lagrangian itself, which is linear in H and V.
// The term-list kernels over MO blocks are checked against the same
// evaluation step and derivatives.
#include "correlation/spin_orbital_full/sn_cc02.hpp"
#include "correlation/spin_orbital_full/sn_cc02_kernels.hpp"
#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include "ci_reference.hpp"
#include "dense_reference.hpp"
#include "full_spin_basis_model.hpp"
#include "full_spin_basis_water.hpp"
#include "random_data.hpp"
#include "sn_cc02_lagrangian_route.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero::sn_cc02_tests {
namespace sn_cc02_test {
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
    test::so_cc02_lagrangian_derivatives(g, in, test::so_cc02_prepare(in),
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

// All four indices of (ab|cd) (layout of V) over the columns of C, by
// quarter transforms: (pq|rs) at p + n (q + n (r + n s)).
Vec mo_integrals(const Vec& V, const Vec& C, int n) {
  Vec a = V, b(V.size());
  const std::size_t un = std::size_t(n);
  for (int pass = 0; pass < 4; ++pass) {
    // b(q, r, s, p) = sum_a C(a, p) a(a, q, r, s): the transformed index
    // moves to the back, so four passes restore the order.
    std::fill(b.begin(), b.end(), 0.0);
    for (std::size_t rest = 0; rest < un * un * un; ++rest)
      for (std::size_t p = 0; p < un; ++p) {
        double x = 0.0;
        for (std::size_t m = 0; m < un; ++m) x += C[m + un * p] * a[m + un * rest];
        b[rest + un * un * un * p] = x;
      }
    std::swap(a, b);
  }
  return a;
}

// The MO density blocks of CC02, taken from the AO densities in a
// non-orthonormal metric (orbitals orthonormal in it), rebuild the
// Lagrangian with the MO one-electron and antisymmetrised integrals: sum
// h D over the one-particle blocks (h_vo once) and sum <pq||rs> P over the
// five two-particle blocks. Zero amplitudes and multipliers give the
// reference: Doo the identity, the rest of the one-particle blocks zero.
TEST(SpinOrbitalFullCc02, MoDensityBlocksRebuildTheLagrangian) {
  test::init_runtime(32, 32);
  State s = state(4, 0, 3, 60);
  const int n = s.n, o = s.No, v = s.Nv;
  const std::size_t un = std::size_t(n);
  // Metric S = A A^T and orbitals C = A^-T C0 with C0 orthogonal.
  Vec A = test::random_values(un * un, 61, -0.15, 0.15);
  for (int p = 0; p < n; ++p) A[std::size_t(p + n * p)] += 1.0;
  const Vec S = test::dense_mul(A, test::dense_transpose(A, n, n), n, n, n);
  const Vec Ait = test::dense_transpose(test::dense_inverse(A, n), n, n);
  const Vec C = test::dense_mul(Ait, s.C, n, n, n);
  for (const bool zero : {false, true}) {
    SCOPED_TRACE(zero);
    State z = s;
    if (zero)
      for (Vec* x : {&z.T2, &z.L2, &z.Lvo}) std::fill(x->begin(), x->end(), 0.0);
    const so_dims d = z.d();
    Vec Rvo(std::size_t(d.vo())), R2(std::size_t(d.vvoo()));
    Vec D(un * un), P(un * un * un * un);
    so_cc02_evaluation g;
    g.Rvo = Rvo.data();
    g.R2 = R2.data();
    const so_cc02_inputs in = inputs(z, C, z.T2);
    test::so_cc02_lagrangian_derivatives(g, in, test::so_cc02_prepare(in),
                                         {nullptr, nullptr, z.Lvo.data(), z.L2.data()}, D.data(),
                                         P.data());
    Vec B(std::size_t(test::so_cc02_mo_density_size(n, o)));
    test::so_cc02_mo_density_blocks({C.data(), S.data(), D.data(), P.data(), n, o}, B.data());

    // Reference side: h = C^T H C and <pq||rs> = (pr|qs) - (ps|qr).
    const Vec h = test::dense_mul(test::dense_mul(test::dense_transpose(C, n, n), z.H, n, n, n),
                                  C, n, n, n);
    const Vec g4 = mo_integrals(z.V, C, n);
    auto chem = [&](int p, int q, int r, int t) {
      return g4[std::size_t(p) + un * (std::size_t(q) + un * (std::size_t(r) + un * std::size_t(t)))];
    };
    auto anti = [&](int p, int q, int r, int t) { return chem(p, r, q, t) - chem(p, t, q, r); };
    double sum = 0.0;
    std::size_t at = 0;
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i) sum += h[std::size_t(i + n * j)] * B[at++];
    for (int b = 0; b < v; ++b)
      for (int a = 0; a < v; ++a) sum += h[std::size_t(o + a + n * (o + b))] * B[at++];
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) sum += h[std::size_t(o + a + n * i)] * B[at++];
    if (zero) {
      for (int j = 0; j < o; ++j)
        for (int i = 0; i < o; ++i) EXPECT_NEAR(B[std::size_t(i + o * j)], i == j, 1e-12);
      for (std::size_t e = std::size_t(o * o); e < at; ++e) EXPECT_NEAR(B[e], 0.0, 1e-12);
    }
    // Space patterns of the blocks: 0 occupied, 1 virtual.
    const int patterns[5][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}, {1, 1, 1, 0}};
    for (const auto& pat : patterns) {
      const int dim[2] = {o, v}, off[2] = {0, o};
      const int d1 = dim[pat[0]], d2 = dim[pat[1]], d3 = dim[pat[2]], d4 = dim[pat[3]];
      for (int t = 0; t < d4; ++t)
        for (int r = 0; r < d3; ++r)
          for (int q = 0; q < d2; ++q)
            for (int p = 0; p < d1; ++p)
              sum += anti(off[pat[0]] + p, off[pat[1]] + q, off[pat[2]] + r, off[pat[3]] + t) *
                     B[at++];
    }
    ASSERT_EQ(at, B.size());
    double hv = 0.0;
    for (std::size_t e = 0; e < D.size(); ++e) hv += z.H[e] * D[e];
    for (std::size_t e = 0; e < P.size(); ++e) hv += z.V[e] * P[e];
    EXPECT_NEAR(sum, hv, 1e-12);
    EXPECT_NEAR(hv, lagrangian(z, C, z.T2), 1e-12);
  }
}


// The MO blocks of a state at its orbitals: h_xy and <xy||zw> over the
// core (0), occupied (1) and virtual (2) columns, from the full
// transformation.
struct MoBlocks {
  Vec h[3][3];
  std::vector<Vec> g; // indexed by the space pattern x + 3 (y + 3 (z + 3 w))
  so_cc02_one_electron one() const {
    return {h[0][0].data(), h[1][0].data(), h[2][0].data(),
            h[1][1].data(), h[2][1].data(), h[2][2].data()};
  }
  const double* at(int x, int y, int z, int w) const {
    return g[std::size_t(x + 3 * (y + 3 * (z + 3 * w)))].data();
  }
  so_cc02_two_electron two() const {
    so_cc02_two_electron t;
    t.cccc = at(0, 0, 0, 0), t.occc = at(1, 0, 0, 0), t.vccc = at(2, 0, 0, 0);
    t.ococ = at(1, 0, 1, 0), t.vcoc = at(2, 0, 1, 0), t.vocc = at(2, 1, 0, 0);
    t.vcvc = at(2, 0, 2, 0), t.vvcc = at(2, 2, 0, 0), t.oooc = at(1, 1, 1, 0);
    t.vooc = at(2, 1, 1, 0), t.oovc = at(1, 1, 2, 0), t.vovc = at(2, 1, 2, 0);
    t.vvoc = at(2, 2, 1, 0), t.vvvc = at(2, 2, 2, 0), t.oooo = at(1, 1, 1, 1);
    t.vooo = at(2, 1, 1, 1), t.vovo = at(2, 1, 2, 1), t.vvoo = at(2, 2, 1, 1);
    t.vvvo = at(2, 2, 2, 1), t.vvvv = at(2, 2, 2, 2);
    return t;
  }
};

MoBlocks mo_blocks(const State& s) {
  const int n = s.n, dim[3] = {s.nc, s.No, s.Nv}, off[3] = {0, s.nc, s.nc + s.No};
  const std::size_t un = std::size_t(n);
  const Vec h = test::dense_mul(test::dense_mul(test::dense_transpose(s.C, n, n), s.H, n, n, n),
                                s.C, n, n, n);
  const Vec g4 = mo_integrals(s.V, s.C, n);
  auto chem = [&](int p, int q, int r, int t) {
    return g4[std::size_t(p) + un * (std::size_t(q) + un * (std::size_t(r) + un * std::size_t(t)))];
  };
  MoBlocks B;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      for (int q = 0; q < dim[y]; ++q)
        for (int p = 0; p < dim[x]; ++p)
          B.h[x][y].push_back(h[std::size_t(off[x] + p) + un * std::size_t(off[y] + q)]);
  B.g.resize(81);
  for (int pat = 0; pat < 81; ++pat) {
    const int x = pat % 3, y = pat / 3 % 3, z = pat / 9 % 3, w = pat / 27;
    Vec& b = B.g[std::size_t(pat)];
    for (int t = 0; t < dim[w]; ++t)
      for (int r = 0; r < dim[z]; ++r)
        for (int q = 0; q < dim[y]; ++q)
          for (int p = 0; p < dim[x]; ++p) {
            const int P = off[x] + p, Q = off[y] + q, R = off[z] + r, T = off[w] + t;
            b.push_back(chem(P, R, Q, T) - chem(P, T, Q, R));
          }
    if (b.empty()) b.push_back(0.0); // a valid pointer for an empty block
  }
  return B;
}

struct Residuals {
  Vec Roc, Rvc, Rvo, R2, Fcc, Foo, Fvv;
  double E0 = 0.0, E2 = 0.0;
  explicit Residuals(const State& s)
      : Roc(std::size_t(s.No * s.nc) + 1), Rvc(std::size_t(s.Nv * s.nc) + 1),
        Rvo(std::size_t(s.Nv * s.No)), R2(std::size_t(s.d().vvoo())),
        Fcc(std::size_t(s.nc * s.nc) + 1), Foo(std::size_t(s.No * s.No)),
        Fvv(std::size_t(s.Nv * s.Nv)) {}
  so_cc02_evaluation evaluation() {
    return {0.0,       0.0,        Roc.data(), Rvc.data(), Rvo.data(),
            R2.data(), Fcc.data(), Foo.data(), Fvv.data()};
  }
  so_cc02_parameter_blocks parameters() { return {Roc.data(), Rvc.data(), Rvo.data(), R2.data()}; }
};

void expect_close(const Vec& a, const Vec& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t e = 0; e < a.size(); ++e) EXPECT_NEAR(a[e], b[e], tol) << e;
}

// The evaluation by a second route: the AO Fock matrix of the determinant
// (its energy and Fock blocks) and the occupied-virtual and doubles
// residuals from the three correlation blocks.
void fock_route_residuals(so_cc02_evaluation& out, const so_cc02_inputs& in) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No, k = nc + No;
  const so_dims d{No, Nv};
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  const double* Cc = in.Cno;
  const double* Co = Cc + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  MemDoubles D(n2), F(n2), work(n2), fvo(d.vo()), vooo(d.vooo()), vvoo(M2), vvvo(d.vvvo());
  // The Fock matrix of the determinant of the core and occupied orbitals.
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 o = 0; o < k; ++o) v += in.Cno[p + n * o] * in.Cno[q + n * o];
      D[p + n * q] = v;
    }
  vec_copy(F.data(), in.H, n2);
  mcm_coulomb_contract(F.data(), D.data(), in.V, n, 1.0);
  mcm_exchange_contract(F.data(), D.data(), in.V, n, 1.0);
  out.E0 = 0.5 * vec_dot(D.data(), in.H, n2) + 0.5 * vec_dot(D.data(), F.data(), n2);
  so_nn_orbital_product(out.Fcc, Cc, F.data(), Cc, n, nc, nc, work.data());
  so_nn_orbital_product(out.Foo, Co, F.data(), Co, n, No, No, work.data());
  so_nn_orbital_product(out.Fvv, Cv, F.data(), Cv, n, Nv, Nv, work.data());
  so_nn_orbital_product(out.Roc, Co, F.data(), Cc, n, No, nc, work.data());
  so_nn_orbital_product(out.Rvc, Cv, F.data(), Cc, n, Nv, nc, work.data());
  so_nn_orbital_product(fvo.data(), Cv, F.data(), Co, n, Nv, No, work.data());
  so_nn_vooo_vvoo_vvvo_blocks(vooo.data(), vvoo.data(), vvvo.data(), in.V, Co, Cv, n, No, Nv);
  out.E2 = 0.25 * vec_dot(vvoo.data(), in.T2, M2);
  // The occupied-virtual gradient: the Fock coupling plus the doubles terms.
  vec_copy(out.Rvo, fvo.data(), d.vo());
  so_t1_residual_from_t2(out.Rvo, in.T2, fvo.data(), vooo.data(), vvvo.data(), d);
  vec_copy(out.R2, vvoo.data(), M2);
  so_t2_add_oo_vv_terms(out.R2, in.T2, out.Foo, out.Fvv, d);
}

// The evaluation step (MO blocks and the term-list kernel) equals the
// Fock-matrix route, with and without a core space.
TEST(SpinOrbitalFullCc02, EnergyKernelMatchesTheFockRoute) {
  test::init_runtime(32, 32);
  for (const int nc : {0, 2}) {
    SCOPED_TRACE(nc);
    const State s = state(4, nc, 2, 70 + unsigned(nc));
    Residuals ref(s), k(s), step(s);
    so_cc02_evaluation e = ref.evaluation();
    fock_route_residuals(e, inputs(s, s.C, s.T2));
    const MoBlocks B = mo_blocks(s);
    so_cc02_evaluation f = k.evaluation();
    so_cc02c_energy_and_residuals(f, s.T2.data(), B.one(), B.two(), {nc, s.No, s.Nv});
    so_cc02_evaluation t = step.evaluation();
    so_cc02c_build_residuals(t, inputs(s, s.C, s.T2));
    EXPECT_NEAR(t.E0, e.E0, 1e-12);
    EXPECT_NEAR(t.E2, e.E2, 1e-13);
    EXPECT_NEAR(f.E0, e.E0, 1e-12);
    EXPECT_NEAR(f.E2, e.E2, 1e-13);
    EXPECT_GT(std::abs(f.E2), 1e-5);
    for (Vec Residuals::*m : {&Residuals::Roc, &Residuals::Rvc, &Residuals::Rvo, &Residuals::R2,
                              &Residuals::Fcc, &Residuals::Foo, &Residuals::Fvv})
    {
      expect_close(k.*m, ref.*m, 1e-12);
      expect_close(step.*m, ref.*m, 1e-12);
    }
  }
}

// The constant and the multiplier-dependent parts of the multiplier
// equations equal the Lagrangian derivatives (central differences check
// those above): with zero multipliers they are the derivatives of E0 + E2,
// and the multiplier part is the difference made by the multipliers. The
// CC02 kernels give the occupied-virtual and doubles blocks of the CC02C
// ones without a core.
TEST(SpinOrbitalFullCc02, MultiplierKernelsAreLagrangianDerivatives) {
  test::init_runtime(32, 32);
  for (const int nc : {0, 2}) {
    SCOPED_TRACE(nc);
    const State s = state(4, nc, 2, 80 + unsigned(nc));
    const so_cc02_inputs in = inputs(s, s.C, s.T2);
    const test::so_cc02_fixed_blocks fixed = test::so_cc02_prepare(in);
    const Vec zoc(s.Loc.size()), zvc(s.Lvc.size()), zvo(s.Lvo.size()), z2(s.L2.size());
    Residuals dE(s), dL(s);
    so_cc02_evaluation e0 = dE.evaluation(), e1 = dL.evaluation();
    test::so_cc02_lagrangian_derivatives(
        e0, in, fixed, {zoc.data(), zvc.data(), zvo.data(), z2.data()}, nullptr, nullptr);
    test::so_cc02_lagrangian_derivatives(
        e1, in, fixed, {s.Loc.data(), s.Lvc.data(), s.Lvo.data(), s.L2.data()}, nullptr, nullptr);
    const MoBlocks B = mo_blocks(s);
    const so_cc02_counts c{nc, s.No, s.Nv};
    const so_cc02_multiplier_blocks L{s.Loc.data(), s.Lvc.data(), s.Lvo.data(), s.L2.data()};
    Residuals Z(s), R(s);
    so_cc02c_multiplier_rhs(Z.parameters(), s.T2.data(), B.one(), B.two(), c);
    so_cc02c_multiplier_residual(R.parameters(), s.T2.data(), L, B.one(), B.two(), c);
    EXPECT_GT(std::abs(R.Rvo[0]), 1e-3); // the multipliers matter
    EXPECT_GT(std::abs(R.R2[std::size_t(so_index(s.d()).vvoo(0, 1, 0, 1))]), 1e-4);
    if (nc > 0) {
      EXPECT_GT(std::abs(R.Rvc[1]) + std::abs(R.Roc[1]), 1e-3);
    }
    for (Vec Residuals::*m : {&Residuals::Roc, &Residuals::Rvc, &Residuals::Rvo, &Residuals::R2}) {
      expect_close(Z.*m, dE.*m, 1e-12);
      Vec diff = dL.*m;
      for (std::size_t e = 0; e < diff.size(); ++e) diff[e] -= (dE.*m)[e];
      expect_close(R.*m, diff, 1e-12);
    }
    if (nc == 0) {
      Residuals Z1(s), R1(s);
      std::fill(R1.R2.begin(), R1.R2.end(), 7.0); // overwritten, not added to
      so_cc02_multiplier_rhs(Z1.parameters(), s.T2.data(), B.one(), B.two(), c);
      so_cc02_multiplier_residual(R1.parameters(), s.T2.data(), L, B.one(), B.two(), c);
      expect_close(Z1.Rvo, Z.Rvo, 1e-13);
      expect_close(Z1.R2, Z.R2, 1e-15);
      expect_close(R1.Rvo, R.Rvo, 1e-13);
      expect_close(R1.R2, R.R2, 1e-13);
    }
  }
}

// The density blocks rebuild the Lagrangian E0 + E2 + sum L R for
// arbitrary amplitudes and multipliers: sum h D over the one-particle
// blocks (h_vo once for Dvo) plus sum <pq||rs> P over the two-particle
// blocks. Zero amplitudes and multipliers leave the reference determinant.
TEST(SpinOrbitalFullCc02, DensityKernelsRebuildTheLagrangian) {
  test::init_runtime(32, 32);
  for (const int nc : {0, 2}) {
    SCOPED_TRACE(nc);
    const State s = state(4, nc, 2, 90 + unsigned(nc));
    const MoBlocks B = mo_blocks(s);
    const so_cc02_counts c{nc, s.No, s.Nv};
    // One-particle blocks (x, y) and two-particle blocks (x, y, z, w).
    const int one[6][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {2, 2}};
    const int two[13][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {1, 0, 1, 0}, {2, 0, 1, 0},
                            {2, 0, 2, 0}, {1, 1, 1, 0}, {2, 1, 1, 0}, {1, 1, 1, 1}, {2, 1, 1, 1},
                            {2, 1, 2, 1}, {2, 2, 1, 1}, {2, 2, 2, 1}};
    const int dim[3] = {nc, s.No, s.Nv};
    std::vector<Vec> D(6), P(13);
    for (int b = 0; b < 6; ++b) D[std::size_t(b)].assign(std::size_t(dim[one[b][0]] * dim[one[b][1]]) + 1, 0.0);
    for (int b = 0; b < 13; ++b)
      P[std::size_t(b)].assign(std::size_t(dim[two[b][0]] * dim[two[b][1]] * dim[two[b][2]] *
                                           dim[two[b][3]]) + 1,
                               0.0);
    auto blocks = [&]() {
      return so_cc02_density_blocks{D[0].data(),  D[1].data(),  D[2].data(),  D[3].data(),
                                    D[4].data(),  D[5].data(),  P[0].data(),  P[1].data(),
                                    P[2].data(),  P[3].data(),  P[4].data(),  P[5].data(),
                                    P[6].data(),  P[7].data(),  P[8].data(),  P[9].data(),
                                    P[10].data(), P[11].data(), P[12].data()};
    };
    auto contract = [&]() {
      double sum = 0.0;
      for (int b = 0; b < 6; ++b) {
        const Vec& h = B.h[one[b][0]][one[b][1]];
        for (std::size_t e = 0; e < h.size(); ++e) sum += h[e] * D[std::size_t(b)][e];
      }
      for (int b = 0; b < 13; ++b) {
        const double* g = B.at(two[b][0], two[b][1], two[b][2], two[b][3]);
        const Vec& p = P[std::size_t(b)];
        for (std::size_t e = 0; e + 1 < p.size(); ++e) sum += g[e] * p[e];
      }
      return sum;
    };
    so_cc02c_densities(blocks(), s.T2.data(),
                       {s.Loc.data(), s.Lvc.data(), s.Lvo.data(), s.L2.data()}, c);
    const double lag = lagrangian(s, s.C, s.T2);
    EXPECT_NEAR(contract(), lag, 1e-13 * std::max(1.0, std::abs(lag)));
    if (nc == 0) {
      // CC02 kernel: the same eight blocks, written over what was there.
      const std::vector<Vec> D0 = D, P0 = P;
      for (Vec& x : D) std::fill(x.begin(), x.end(), 3.0);
      for (Vec& x : P) std::fill(x.begin(), x.end(), 3.0);
      so_cc02_densities(blocks(), s.T2.data(), {nullptr, nullptr, s.Lvo.data(), s.L2.data()}, c);
      for (int b : {3, 4, 5})
        for (std::size_t e = 0; e + 1 < D[std::size_t(b)].size(); ++e)
          EXPECT_EQ(D[std::size_t(b)][e], D0[std::size_t(b)][e]);
      for (int b = 8; b < 13; ++b)
        for (std::size_t e = 0; e + 1 < P[std::size_t(b)].size(); ++e)
          EXPECT_EQ(P[std::size_t(b)][e], P0[std::size_t(b)][e]);
    }
    // The reference determinant alone: E0.
    for (Vec& x : D) std::fill(x.begin(), x.end(), 0.0);
    for (Vec& x : P) std::fill(x.begin(), x.end(), 0.0);
    State z = s;
    for (Vec* x : {&z.T2, &z.L2, &z.Loc, &z.Lvc, &z.Lvo}) std::fill(x->begin(), x->end(), 0.0);
    so_cc02c_densities(blocks(), z.T2.data(),
                       {z.Loc.data(), z.Lvc.data(), z.Lvo.data(), z.L2.data()}, c);
    Residuals r(s);
    so_cc02_evaluation e = r.evaluation();
    so_cc02c_build_residuals(e, inputs(z, z.C, z.T2));
    EXPECT_NEAR(contract(), e.E0, 1e-12);
    for (int j = 0; j < s.No; ++j)
      for (int i = 0; i < s.No; ++i) EXPECT_EQ(D[3][std::size_t(i + s.No * j)], i == j ? 1.0 : 0.0);
  }
}


// The multipliers and relaxed densities of CC02 and CC02C on water
// (STO-3G, SCF orbitals; CC02C with a frozen O 1s) by the term-list kernels
// over MO blocks transformed once per solve equal those of the derivative
// route (Lagrangian derivatives through the AO Fock matrix), and the
// densities rebuild the energy of the converged orbital passes.
TEST(SpinOrbitalFullCc02, KernelRouteEqualsTheDerivativeRouteOnWater) {
  test::init_runtime(64, 64);
  test::run_spin_water_job("HF", "0,0");
  const struct {
    bool core;
    int Nc;
    double tolerance;
    int passes;
  } cases[] = {{false, 0, 1e-8, 64}, {true, 1, 1e-9, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.core);
    const so_nn_counts counts{7, 0, c.Nc, 5 - c.Nc, 5 - c.Nc};
    test::SpinBasisArrays w = test::spin_basis_arrays(counts);
    const int n = w.n, nc = counts.nc(), No = counts.No(), Nv = counts.Nv();
    const so_dims d{No, Nv}, dc{nc, No}, dv{nc, Nv};
    const i64 n2 = i64(n) * n;
    Vec T2(std::size_t(d.vvoo())), Fcc(std::size_t(dc.oo()) + 1), Foo(std::size_t(d.oo())),
        Fvv(std::size_t(d.vv()));
    const double e_nuc = test::spin_water_nuclear_repulsion();
    so_nn_result passes;
    test::capture_stdout([&] {
      passes = so_cc02_orbital_passes({w.H.data(), w.V.data(), w.C.data(), T2.data(), Fcc.data(),
                                       Foo.data(), Fvv.data(), e_nuc, n, nc, No, c.core,
                                       c.tolerance, c.passes});
    });
    ASSERT_TRUE(passes.converged);
    const so_cc02_inputs in{w.H.data(), w.V.data(), w.C.data(), T2.data(), n, nc, No};
    Vec Loc(std::size_t(dc.vo()) + 1), Lvc(std::size_t(dv.vo()) + 1), Lvo(std::size_t(d.vo())),
        L2(std::size_t(d.vvoo())), D(static_cast<std::size_t>(n2)),
        P(static_cast<std::size_t>(n2 * n2));
    bool solved = false;
    const std::string out = test::capture_stdout([&] {
      const so_cc02_fixed_mo_blocks blocks(in, c.core);
      solved = so_cc02_solve_multipliers(blocks, T2.data(), {Fcc.data(), Foo.data(), Fvv.data()},
                                         {Loc.data(), Lvc.data(), Lvo.data(), L2.data()},
                                         c.tolerance, c.passes);
      const so_cc02_multiplier_blocks L{Loc.data(), Lvc.data(), Lvo.data(), L2.data()};
      if (c.core)
        so_cc02c_build_densities(D.data(), P.data(), w.C.data(), T2.data(), L, n, nc, No);
      else
        so_cc02_build_densities(D.data(), P.data(), w.C.data(), T2.data(), L, n, No);
    });
    ASSERT_TRUE(solved) << out;
    const test::so_cc02_route_result ref =
        test::so_cc02_derivative_route(in, Fcc.data(), Foo.data(), Fvv.data(), c.core,
                                       c.tolerance, c.passes);
    ASSERT_TRUE(ref.converged);
    double big = 0.0;
    for (const double x : Lvo) big = std::max(big, std::abs(x));
    EXPECT_GT(big, 1e-4); // the multipliers matter
    for (std::size_t e = 0; e < ref.Loc.size(); ++e) EXPECT_NEAR(Loc[e], ref.Loc[e], 1e-10);
    for (std::size_t e = 0; e < ref.Lvc.size(); ++e) EXPECT_NEAR(Lvc[e], ref.Lvc[e], 1e-10);
    expect_close(Lvo, ref.Lvo, 1e-10);
    expect_close(L2, ref.L2, 1e-10);
    expect_close(D, ref.D, 1e-10);
    expect_close(P, ref.P, 1e-10);
    double e = e_nuc;
    for (i64 k = 0; k < n2; ++k) e += w.H[std::size_t(k)] * D[std::size_t(k)];
    for (i64 k = 0; k < n2 * n2; ++k) e += w.V[std::size_t(k)] * P[std::size_t(k)];
    EXPECT_NEAR(e, passes.energy, 1e-10);
    // CC02 prints its MO density blocks as the kernel defines them (Pvvoo
    // = 1/4 T2 + L2 element by element) and the AO one-particle density.
    EXPECT_EQ(out.find("\nPvvvo:\n") != std::string::npos, !c.core) << out;
    if (c.core) continue;
    const Vec pvvoo = test::printed_spin_block(out, "Pvvoo:", Nv * Nv, No * No);
    for (std::size_t e = 0; e < L2.size(); ++e)
      EXPECT_NEAR(pvvoo[e], 0.25 * T2[e] + L2[e], 6e-9) << e;
    const Vec dnn = test::printed_spin_block(out, "Dnn:", n, n);
    for (std::size_t e = 0; e < D.size(); ++e) EXPECT_NEAR(dnn[e], D[e], 6e-9) << e;
  }
}

} // namespace
}  // namespace sn_cc02_test
} // namespace talvero::sn_cc02_tests
