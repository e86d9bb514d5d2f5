// The embedded CCD+MP2 energy over fixed orbitals on any process count: its
// derivatives by the AO Fock matrix from the multipliers equal central
// differences of the energy (a random system: eight-fold symmetric AO
// integrals dealt as stored records, random orthonormal orbitals, a Fock
// matrix with an occupied-virtual gap and small couplings), for a fragment
// smaller than the molecule and for the fragment equal to it (CCD); the
// displaced Fock record is restored exactly. The amplitude histogram sorts
// by decade, with magnitudes of 1 in the first line and exact zeros in the
// last. The derivatives of the same energy by the orbital coefficients
// (fixed localised orbitals, and canonical orbitals through the Boys
// localisation) and by the dipole matrices from the Lagrangian (the density
// transformation over the molecule's and the fragment's orbital sets) and
// the localisation response equal central differences, a frozen core column
// staying zero. The orbital-response and the first-order doubles conjugate
// gradients equal dense solves of the same linear systems (the operators
// built column by column from explicit Coulomb and exchange contractions),
// and with diagonal Fock blocks the doubles solver gives -G / D at once.
// Amplitudes over rotated orbitals are listed over the canonical orbitals
// they are rotations of, with the values of the amplitudes transformed here.
#include "correlation/coupled_cluster/local_drivers.hpp"
#include "correlation/coupled_cluster/local_solvers.hpp"
#include "correlation/coupled_cluster/orbital_response.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "dense_cc_reference.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include "linear_solve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <vector>

namespace talvero::local_solvers_tests {
namespace local_solvers_mpi_test {
namespace {

using test::cc::Tensor;

constexpr const char* kEri = rec::test::t_eri;
constexpr const char* kFock = rec::test::t_F;
constexpr const char* kCoef = rec::test::t_C;

// Orthonormal columns by Gram-Schmidt of a random matrix (column-major).
Tensor orthonormal(int N, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Tensor C({N, N});
  for (int j = 0; j < N; ++j) {
    for (int p = 0; p < N; ++p) C(p, j) = u(rng) + (p == j ? 2.0 : 0.0);
    for (int k = 0; k < j; ++k) {
      double d = 0.0;
      for (int p = 0; p < N; ++p) d += C(p, k) * C(p, j);
      for (int p = 0; p < N; ++p) C(p, j) -= d * C(p, k);
    }
    double n = 0.0;
    for (int p = 0; p < N; ++p) n += C(p, j) * C(p, j);
    for (int p = 0; p < N; ++p) C(p, j) /= std::sqrt(n);
  }
  return C;
}

// Packed AO Fock matrix C F C^T of an MO Fock matrix with occupied levels
// below -0.9, virtual ones above 0.5 and couplings of at most 0.03.
Tensor fock_matrix(const Tensor& C, int N, int occupied, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.03, 0.03);
  std::vector<double> F(std::size_t(N) * N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      const double x = p == q ? (p < occupied ? -0.9 - 0.25 * (occupied - p) : 0.5 + 0.3 * (p - occupied))
                              : u(rng);
      F[std::size_t(p) * N + q] = F[std::size_t(q) * N + p] = x;
    }
  Tensor A({N * (N + 1) / 2});
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) {
      double x = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) x += C(m, p) * F[std::size_t(p) * N + q] * C(n, q);
      A(m * (m + 1) / 2 + n) = x;
    }
  return A;
}

TEST(LocalSolversMpi, FockDerivativesFromTheMultipliersMatchDifferences) {
  test::SymTensor t = test::make_sym_tensor({1, 2, 1, 2, 1}, 7);
  for (double& x : t.T) x *= 0.1;
  const int N = t.N, O = 3, V = N - O;
  const Tensor C = orthonormal(N, 11);
  const Tensor F = fock_matrix(C, N, O, 13);
  const int P = run_state.nproc, me = run_state.rank;
  struct Case {
    int o, v;
  } cases[] = {{2, 2}, {O, V}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fragment " << c.o << " x " << c.v);
    test::write_sym_record(kEri, t, [&](int number) { return number % P == me; });
    test::cc::put_rep(kCoef, C);
    test::cc::put_rep(kFock, F);
    dcc_lccd_mp2_check_args a;
    a.quartets = kEri;
    a.fock = kFock;
    a.orbitals = kCoef;
    a.N = N;
    a.nc = 0;
    a.O = O;
    a.V = V;
    a.o = c.o;
    a.v = c.v;
    dcc_fock_derivatives d;
    const std::string text = test::capture_stdout([&] { d = dcc_check_lccd_mp2_d(a); });
    const Tensor back = test::cc::get_rep(kFock, {N * (N + 1) / 2});
    for (int k = 0; k < N * (N + 1) / 2; ++k) EXPECT_EQ(back(k), F(k)) << k;
    if (run_state.master) {
      EXPECT_NE(text.find("D(num):"), std::string::npos);
      EXPECT_EQ(d.numerical.size(), std::size_t(N * (N + 1) / 2));
      EXPECT_EQ(d.analytic.size(), d.numerical.size());
      double largest = 0.0;
      for (std::size_t k = 0; k < d.numerical.size() && k < d.analytic.size(); ++k) {
        EXPECT_NEAR(d.numerical[k], d.analytic[k], 1e-6) << k;
        largest = std::max(largest, std::fabs(d.analytic[k]));
      }
      EXPECT_GT(largest, 1e-3); // a derivative worth checking
    }
    rec_free(kFock);
    rec_free(kCoef);
    rec_free(kEri);
  }
}

TEST(LocalSolversMpi, AmplitudeHistogramCountsByDecade) {
  const int o = 2, v = 2;
  Tensor T({v, v, o, o});
  for (double& x : T.v) x = 0.003;
  T(0, 0, 0, 0) = 1.0;
  T(1, 0, 0, 0) = -0.05;
  T(0, 1, 1, 0) = 1e-12;
  T(1, 1, 1, 1) = 0.0;
  const char* name = rec::test::t_T;
  test::cc::put_dist(name, T);
  const std::string text = test::capture_stdout([&] { dcc_amplitude_histogram(name, 0, o, v); });
  rec_free(name);
  if (!run_state.master) return;
  const long long expected[10] = {1, 1, 12, 0, 0, 0, 0, 0, 0, 2};
  std::istringstream in(text);
  for (int d = 0; d < 10; ++d) {
    double decade = 0.0;
    long long count = -1;
    in >> decade >> count;
    EXPECT_NEAR(decade, std::pow(10.0, -d), 1e-12) << d;
    EXPECT_EQ(count, expected[d]) << d;
  }
}

// The orbital rotations X (a, i) of (e_a - e_i) X + Cv^T G(Cv X Co^T + Co X^T
// Cv^T) Co = -W, G = 2J - K of the random integrals, by conjugate gradients
// and by a dense solve; with no pass allowed X stays zero.
// Doubles amplitudes over rotated ("local") orbitals are listed over the
// canonical orbitals they are rotations of: every printed line names the
// orbitals and the value of the amplitude transformed here by the
// rotations, in a non-orthogonal basis (S = A^T A, canonical orbitals
// A^-1 Q) with a frozen core column; the lines are the largest ones, and
// the record is left as it was.
TEST(LocalSolversMpi, LocalAmplitudesAreListedOverTheCanonicalOrbitals) {
  const int N = 9, nc = 1, O = 3, V = 5;
  std::mt19937 rng(59);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // A unit upper triangular, its inverse by back substitution.
  Tensor A({N, N}), Ainv({N, N});
  for (int q = 0; q < N; ++q) {
    A(q, q) = 1.0;
    for (int p = 0; p < q; ++p) A(p, q) = 0.3 * u(rng);
  }
  for (int c = 0; c < N; ++c)
    for (int p = N - 1; p >= 0; --p) {
      double x = p == c ? 1.0 : 0.0;
      for (int q = p + 1; q < N; ++q) x -= A(p, q) * Ainv(q, c);
      Ainv(p, c) = x;
    }
  Tensor S({N * (N + 1) / 2});
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      for (int p = 0; p < N; ++p) S(m * (m + 1) / 2 + n) += A(p, m) * A(p, n);
  const Tensor Q = orthonormal(N, 61), Ro = orthonormal(O, 67), Rv = orthonormal(V, 71);
  Tensor Cc({N, N}), Cl({N, N});
  for (int j = 0; j < N; ++j)
    for (int m = 0; m < N; ++m)
      for (int p = 0; p < N; ++p) Cc(m, j) += Ainv(m, p) * Q(p, j);
  // Local column k of a range = sum_i canonical column i R(i, k).
  Cl = Cc;
  for (int m = 0; m < N; ++m) {
    for (int k = 0; k < O; ++k) {
      double x = 0.0;
      for (int i = 0; i < O; ++i) x += Cc(m, nc + i) * Ro(i, k);
      Cl(m, nc + k) = x;
    }
    for (int c = 0; c < V; ++c) {
      double x = 0.0;
      for (int a = 0; a < V; ++a) x += Cc(m, nc + O + a) * Rv(a, c);
      Cl(m, nc + O + c) = x;
    }
  }
  // Pair-symmetric local amplitudes and their canonical form, one index at
  // a time: T'(ab, ij) = sum Rv(a, c) Rv(b, d) Ro(i, k) Ro(j, l) T(cd, kl).
  const Tensor X = test::cc::random_tensor({V, V, O, O}, 73);
  Tensor T({V, V, O, O});
  for (int l = 0; l < O; ++l)
    for (int k = 0; k < O; ++k)
      for (int d = 0; d < V; ++d)
        for (int c = 0; c < V; ++c) T(c, d, k, l) = 0.15 * (X(c, d, k, l) + X(d, c, l, k));
  Tensor W = T;
  for (int index = 0; index < 4; ++index) {
    const Tensor& R = index < 2 ? Rv : Ro;
    Tensor Y({V, V, O, O});
    for (int l = 0; l < O; ++l)
      for (int k = 0; k < O; ++k)
        for (int d = 0; d < V; ++d)
          for (int c = 0; c < V; ++c) {
            int at[4] = {c, d, k, l};
            const int n = index < 2 ? V : O, out = at[index];
            double x = 0.0;
            for (int e = 0; e < n; ++e) {
              at[index] = e;
              x += R(out, e) * W(at[0], at[1], at[2], at[3]);
            }
            Y(c, d, k, l) = x;
          }
    W = Y;
  }
  test::cc::put_rep(rec::test::t_S, S);
  test::cc::put_rep(rec::test::t_C, Cc);
  test::cc::put_rep(rec::test::t_L, Cl);
  test::cc::put_dist(rec::test::t_T, T);
  const dcc_listing_orbitals m{rec::test::t_L, rec::test::t_C, rec::test::t_S, N, nc};
  const std::string text =
      test::capture_stdout([&] { dcc_list_local_doubles(rec::test::t_T, m, O, V); });
  EXPECT_EQ(test::cc::max_abs_diff(test::cc::get_dist(rec::test::t_T, {V, V, O, O}), T), 0.0);
  for (const char* name : {rec::test::t_T.text, rec::test::t_L.text, rec::test::t_C.text,
                           rec::test::t_S.text})
    rec_free(name);
  if (!run_state.master) return;
  EXPECT_GT(test::cc::max_abs_diff(W, T), 0.1); // the rotation changes the amplitudes
  std::vector<double> magnitudes;
  for (double x : W.v) magnitudes.push_back(std::fabs(x));
  std::sort(magnitudes.rbegin(), magnitudes.rend());
  const std::size_t above =
      std::size_t(std::count_if(magnitudes.begin(), magnitudes.end(), [](double x) { return x >= 0.1; }));
  const std::size_t want = std::min<std::size_t>(32, above);
  ASSERT_GE(want, 8u);
  ASSERT_GT(magnitudes[want - 1] - magnitudes[want], 1e-6); // a clear cut
  std::istringstream in(text);
  std::string line;
  std::vector<std::vector<int>> named;
  double last = 1e9;
  while (std::getline(in, line)) {
    int i = 0, j = 0, a = 0, b = 0;
    double t = 0.0;
    if (std::sscanf(line.c_str(), " %d, %d -> %d, %d : %lf", &i, &j, &a, &b, &t) != 5) continue;
    SCOPED_TRACE(line);
    ASSERT_TRUE(i >= 1 && i <= O && j >= 1 && j <= O);
    ASSERT_TRUE(a > O && a <= O + V && b > O && b <= O + V);
    EXPECT_NEAR(t, W(a - O - 1, b - O - 1, i - 1, j - 1), 6e-8);
    EXPECT_LE(std::fabs(t), last + 1e-7);
    last = std::fabs(t);
    named.push_back({i, j, a, b});
  }
  EXPECT_EQ(named.size(), want) << text;
  std::sort(named.begin(), named.end());
  EXPECT_EQ(std::adjacent_find(named.begin(), named.end()), named.end()) << text;
}

TEST(LocalSolversMpi, OrbitalResponseEqualsTheDenseSolve) {
  test::SymTensor t = test::make_sym_tensor({1, 2, 1, 2, 1}, 17);
  for (double& x : t.T) x *= 0.1;
  const int N = t.N, No = 3, Nv = N - No, nvo = Nv * No, P = run_state.nproc,
            me = run_state.rank;
  const Tensor C = orthonormal(N, 19);
  Tensor e({N});
  for (int p = 0; p < N; ++p) e(p) = p < No ? -1.1 + 0.2 * p : 0.3 + 0.25 * (p - No);
  const Tensor W = test::cc::random_tensor({Nv, No}, 23);
  // Column u of the dense operator.
  std::vector<double> A(std::size_t(nvo) * nvo);
  for (int u = 0; u < nvo; ++u) {
    const int ua = u % Nv, ui = u / Nv;
    std::vector<double> D(std::size_t(N) * (N + 1) / 2);
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n)
        D[std::size_t(test::tri_index(m, n))] =
            C(m, No + ua) * C(n, ui) + C(m, ui) * C(n, No + ua);
    const std::vector<double> J = test::coulomb_explicit(t, D), K = test::exchange_explicit(t, D);
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double g = 0.0;
        for (int m = 0; m < N; ++m)
          for (int n = 0; n < N; ++n) {
            const std::size_t mn = std::size_t(test::tri_index(m, n));
            g += C(m, No + a) * (2.0 * J[mn] - K[mn]) * C(n, i);
          }
        if (a == ua && i == ui) g += e(No + a) - e(i);
        A[std::size_t(a + Nv * i) + std::size_t(nvo) * u] = g;
      }
  }
  std::vector<double> rhs(W.v);
  for (double& x : rhs) x = -x;
  const std::vector<double> dense = test::solve_linear(A, rhs, nvo);
  for (int limit : {64, 0}) {
    SCOPED_TRACE(testing::Message() << "limit " << limit);
    test::write_sym_record(kEri, t, [&](int number) { return number % P == me; });
    test::cc::put_rep(kCoef, C);
    test::cc::put_rep(rec::test::t_eo, e);
    test::cc::put_rep(rec::test::t_W, W);
    test::cc::put_rep(rec::test::t_X, Tensor({Nv, No}, 7.0));
    test::cc::put_rep(rec::test::t_D, Tensor({N * (N + 1) / 2}));
    test::cc::put_rep(rec::test::t_G, Tensor({N * (N + 1) / 2}));
    const dcc_orbital_response_records r{kEri, rec::test::t_G, rec::test::t_D, kCoef,
                                         rec::test::t_eo, rec::test::t_X, rec::test::t_W};
    int passes = -1;
    const std::string text =
        test::capture_stdout([&] { passes = dcc_orbital_response_cg(r, 1e-13, N, No, limit, nullptr); });
    const Tensor X = test::cc::get_rep(rec::test::t_X, {Nv, No});
    for (const char* name : {rec::test::t_G.text, rec::test::t_D.text, rec::test::t_X.text,
                             rec::test::t_W.text, rec::test::t_eo.text, kCoef, kEri})
      rec_free(name);
    for (int k = 0; k < nvo; ++k) EXPECT_NEAR(X.v[std::size_t(k)], limit > 0 ? dense[std::size_t(k)] : 0.0, 1e-10) << k;
    if (limit > 0) {
      EXPECT_GT(passes, 1);
      EXPECT_LT(passes, limit);
      if (run_state.master) {
        EXPECT_NE(text.find(" it.  0: g="), std::string::npos);
      }
    }
  }
}

// Non-canonical doubles A X = -G (A X = Fvv X + X Fvv - X Foo - Foo X per
// pair) of o = 3, v = 4 with off-diagonal Fock couplings of the given size,
// and its dense solution.
struct doubles_fock_system {
  static constexpr int o = 3, v = 4, n = v * v * o * o;
  Tensor Foo{{o, o}}, Fvv{{v, v}}, eo{{o}}, ev{{v}}, G{{v, v, o, o}};
  std::vector<double> dense;

  explicit doubles_fock_system(double coupling) {
    const Tensor ro = test::cc::random_tensor({o, o}, 29), rv = test::cc::random_tensor({v, v}, 31);
    for (int i = 0; i < o; ++i)
      for (int j = 0; j < o; ++j)
        Foo(i, j) = i == j ? -1.0 + 0.15 * i : coupling * (ro(i, j) + ro(j, i));
    for (int a = 0; a < v; ++a)
      for (int b = 0; b < v; ++b)
        Fvv(a, b) = a == b ? 0.4 + 0.2 * a : coupling * (rv(a, b) + rv(b, a));
    for (int i = 0; i < o; ++i) eo(i) = Foo(i, i);
    for (int a = 0; a < v; ++a) ev(a) = Fvv(a, a);
    const Tensor r = test::cc::random_tensor({v, v, o, o}, 37);
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a) G(a, b, i, j) = 0.1 * (r(a, b, i, j) + r(b, a, j, i));
    std::vector<double> A(std::size_t(n) * n, 0.0), rhs(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a) {
            const std::size_t row = G.offset({a, b, i, j});
            rhs[row] = -G.v[row];
            for (int c = 0; c < v; ++c) {
              A[row + std::size_t(n) * G.offset({c, b, i, j})] += Fvv(a, c);
              A[row + std::size_t(n) * G.offset({a, c, i, j})] += Fvv(b, c);
            }
            for (int k = 0; k < o; ++k) {
              A[row + std::size_t(n) * G.offset({a, b, k, j})] -= Foo(k, i);
              A[row + std::size_t(n) * G.offset({a, b, i, k})] -= Foo(k, j);
            }
          }
    dense = test::solve_linear(A, rhs, n);
  }

  void put() const {
    test::cc::put_rep(rec::test::t_eo, eo);
    test::cc::put_rep(rec::test::t_ev, ev);
    test::cc::put_rep(rec::test::t_F, Foo);
    test::cc::put_rep(rec::test::t_Fb, Fvv);
    test::cc::put_dist(rec::test::t_G, G);
  }
};

// The first-order doubles (A X)(ab, ij) = sum_c (F_ac X_cb,ij + F_bc X_ac,ij)
// - sum_k (F_ki X_ab,kj + F_kj X_ab,ik) = -G for pair-symmetric G: with
// couplings in both Fock blocks the conjugate gradient equals a dense solve;
// with diagonal blocks the first pass gives the canonical first-order
// amplitudes -G / (e_a + e_b - e_i - e_j) and reports convergence.
TEST(LocalSolversMpi, DoublesFockSolverEqualsTheDenseSolve) {
  constexpr int o = doubles_fock_system::o, v = doubles_fock_system::v;
  for (double coupling : {0.04, 0.0}) {
    SCOPED_TRACE(testing::Message() << "coupling " << coupling);
    const doubles_fock_system sys(coupling);
    const Tensor &eo = sys.eo, &ev = sys.ev, &G = sys.G;
    const std::vector<double>& dense = sys.dense;
    sys.put();
    test::cc::put_dist(rec::test::t_X, Tensor({v, v, o, o}, 3.0));
    dcc_doubles_fock_cg_args a;
    a.Foo = rec::test::t_F;
    a.Fvv = rec::test::t_Fb;
    a.eo = rec::test::t_eo;
    a.ev = rec::test::t_ev;
    a.G = rec::test::t_G;
    a.X = rec::test::t_X;
    a.threshold = 1e-12;
    a.o = o;
    a.v = v;
    dcc_solver_result out;
    const std::string text = test::capture_stdout([&] { out = dcc_doubles_fock_cg(a); });
    const Tensor X = test::cc::get_dist(rec::test::t_X, {v, v, o, o});
    const Tensor G_after = test::cc::get_dist(rec::test::t_G, {v, v, o, o});
    for (const char* name : {rec::test::t_X.text, rec::test::t_G.text, rec::test::t_Fb.text,
                             rec::test::t_F.text, rec::test::t_ev.text, rec::test::t_eo.text})
      rec_free(name);
    EXPECT_EQ(out.converged, 1);
    EXPECT_EQ(test::cc::max_abs_diff(G_after, G), 0.0);
    for (int j = 0; j < o; ++j)
      for (int i = 0; i < o; ++i)
        for (int b = 0; b < v; ++b)
          for (int c = 0; c < v; ++c) {
            const std::size_t k = X.offset({c, b, i, j});
            EXPECT_NEAR(X.v[k], dense[k], 1e-10) << k;
            if (coupling == 0.0) {
              EXPECT_NEAR(X.v[k], -G.v[k] / (ev(c) + ev(b) - eo(i) - eo(j)), 1e-14) << k;
            }
          }
    if (coupling == 0.0) {
      EXPECT_EQ(out.passes, 1);
      if (run_state.master) {
        EXPECT_NE(text.find(" it= 0: g="), std::string::npos);
      }
    } else {
      EXPECT_GT(out.passes, 1);
    }
  }
}

// Local MP2 without domains over the same non-canonical system (R = G):
// the amplitudes equal the dense solve, the pair energies sum_ab R (2 T -
// T^T) of the dense amplitudes land in the pair-energy record, and their
// sum is the printed "E=".
TEST(LocalSolversMpi, UnmaskedLocalMp2GivesTheDensePairEnergies) {
  constexpr int o = doubles_fock_system::o, v = doubles_fock_system::v;
  const doubles_fock_system sys(0.04);
  sys.put();
  test::cc::put_dist(rec::test::t_T, Tensor({v, v, o, o}, 3.0));
  test::cc::put_rep(rec::test::t_P, Tensor({o, o}, 7.0));
  dcc_lmp2_pcg_request r;
  r.Foo = rec::test::t_F;
  r.Fvv = rec::test::t_Fb;
  r.eo = rec::test::t_eo;
  r.ev = rec::test::t_ev;
  r.R = rec::test::t_G;
  r.T = rec::test::t_T;
  r.threshold = 1e-12;
  r.pair_energies = rec::test::t_P;
  r.o = o;
  r.v = v;
  dcc_solver_result out;
  const std::string text = test::capture_stdout([&] { out = dcc_solve_lmp2_pcg(r); });
  const Tensor E = test::cc::get_rep(rec::test::t_P, {o, o});
  const Tensor T = test::cc::get_dist(rec::test::t_T, {v, v, o, o});
  for (const char* name : {rec::test::t_P.text, rec::test::t_T.text, rec::test::t_G.text,
                           rec::test::t_Fb.text, rec::test::t_F.text, rec::test::t_ev.text,
                           rec::test::t_eo.text})
    rec_free(name);
  EXPECT_EQ(out.converged, 1);
  const Tensor& R = sys.G;
  double total = 0.0;
  for (int j = 0; j < o; ++j)
    for (int i = 0; i < o; ++i) {
      double e = 0.0;
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const std::size_t ab = R.offset({a, b, i, j}), ba = R.offset({b, a, i, j});
          EXPECT_NEAR(T.v[ab], sys.dense[ab], 1e-10);
          e += R.v[ab] * (2.0 * sys.dense[ab] - sys.dense[ba]);
        }
      EXPECT_NEAR(E(i, j), e, 1e-10) << i << " " << j;
      total += e;
    }
  if (!run_state.master) return;
  for (const char* line : {"Rvo:\n", " converged.\n", "Eoo:\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  const std::size_t at = text.find("\nE=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(text.substr(at + 3)), total, 1e-10);
}

// The pair-dispersion table of three orbitals: the pair whose centroids lie
// 1 bohr apart is left out; for the others r, r^6, the tensor contraction
// (off-diagonal components twice), sqrt(b_i b_j) and the spreads by hand.
TEST(LocalSolversMpi, PairDispersionTableFollowsTheMoments) {
  const int n = 3;
  Tensor E({n, n});
  E(0, 1) = -0.001;
  E(0, 2) = -0.002;
  E(1, 2) = -0.003;
  // x, y, z, xx, yy, zz, xy, xz, yz per orbital.
  Tensor xo({9, n});
  const double moments[3][9] = {{0, 0, 0, 1, 2, 3, 0, 0, 0},
                                {0, 0, 3, 0.5, 0.5, 10, 0, 0, 0},
                                {1, 0, 0, 1.25, 0.25, 0.25, 0, 0, 0}};
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < 9; ++c) xo(c, k) = moments[k][c];
  // xx, xy, yy, xz, yz, zz per orbital, then b per orbital.
  const std::vector<double> A = {1, 0.1, 2, 0.2, 0.3, 3, 2, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 4, 9, 1};
  Tensor At({int(A.size())});
  At.v = A;
  test::cc::put_rep(rec::test::t_P, E);
  test::cc::put_rep(rec::test::t_M, xo);
  test::cc::put_rep(rec::test::t_A, At);
  const std::string text =
      test::capture_stdout([&] { dcc_print_pair_dispersion(rec::test::t_P, rec::test::t_M, rec::test::t_A, n); });
  for (const char* name : {rec::test::t_A.text, rec::test::t_M.text, rec::test::t_P.text}) rec_free(name);
  if (!run_state.master) {
    EXPECT_TRUE(text.empty());
    return;
  }
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "  i  j   E            E*r^6        E*r^6/a      r          a*a         b         q"
                    "          q      ");
  // j, i, E, E r^6, E r^6 / a, r, a, b, q_j, q_i.
  const double want[2][10] = {{1, 2, -0.001, -0.729, -0.729 / 7.0, 3.0, 7.0, 6.0, 6.0, 2.0},
                              {2, 3, -0.003, -3.0, -0.75, std::sqrt(10.0), 4.0, 3.0, 2.0, 0.75}};
  for (const auto& w : want) {
    double got[10];
    for (double& x : got) in >> x;
    for (int c = 0; c < 10; ++c) EXPECT_NEAR(got[c], w[c], 2e-6) << c;
  }
  std::string rest;
  in >> rest;
  EXPECT_TRUE(rest.empty()) << rest;
}

// A frozen core orbital, two active occupied and three virtual orbitals,
// the fragment one occupied and two virtual ones; dipole matrices whose MO
// diagonals spread the orbitals apart (a well-defined Boys maximum), the
// overlap the identity of the orthonormal orbitals.
TEST(LocalSolversMpi, OrbitalAndDipoleDerivativesMatchDifferences) {
  test::SymTensor t = test::make_sym_tensor({1, 2, 1, 2}, 41);
  for (double& x : t.T) x *= 0.1;
  const int N = t.N, nc = 1, O = 2, V = N - nc - O, P = run_state.nproc, me = run_state.rank;
  const int np = N * (N + 1) / 2;
  const Tensor C = orthonormal(N, 43);
  const Tensor F = fock_matrix(C, N, nc + O, 47);
  const Tensor R = test::cc::random_tensor({3, N, N}, 53);
  Tensor dip({3 * np}), S({np});
  for (int k = 0; k < 3; ++k)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n) {
        double x = 0.0;
        for (int p = 0; p < N; ++p)
          for (int q = 0; q < N; ++q) {
            const double mo = p == q ? 0.25 * p * (k + 1) - 0.2 * (p % 2)
                                     : 0.3 * (R(k, p, q) + R(k, q, p));
            x += C(m, p) * mo * C(n, q);
          }
        dip(k * np + m * (m + 1) / 2 + n) = x;
      }
  for (int m = 0; m < N; ++m) S(m * (m + 1) / 2 + m) = 1.0;
  test::write_sym_record(kEri, t, [&](int number) { return number % P == me; });
  test::cc::put_rep(kCoef, C);
  test::cc::put_rep(kFock, F);
  test::cc::put_rep(rec::test::t_M, dip);
  test::cc::put_rep(rec::test::t_S, S);
  dcc_lccd_mp2_check_args a;
  a.quartets = kEri;
  a.fock = kFock;
  a.orbitals = kCoef;
  a.N = N;
  a.nc = nc;
  a.O = O;
  a.V = V;
  a.o = 1;
  a.v = 2;
  a.dipole = rec::test::t_M;
  a.overlap = rec::test::t_S;
  // The dipole weights are small here (the energy of a random system in a
  // stiff localisation): their tolerance is scaled down with them.
  struct Check {
    const char* title;
    dcc_fock_derivatives (*run)(const dcc_lccd_mp2_check_args&);
    double worth, tolerance;
  } checks[] = {{"Y(num):", dcc_check_lccd_mp2_y, 1e-2, 1e-6},
                {"Y(num):", dcc_check_lccd_mp2_y_localized, 1e-2, 1e-6},
                {"Wx(num):", dcc_check_lccd_mp2_wx, 1e-4, 1e-8}};
  for (const Check& c : checks) {
    SCOPED_TRACE(c.title);
    dcc_fock_derivatives d;
    const std::string text = test::capture_stdout([&] { d = c.run(a); });
    EXPECT_EQ(test::cc::max_abs_diff(test::cc::get_rep(kCoef, {N, N}), C), 0.0);
    EXPECT_EQ(test::cc::max_abs_diff(test::cc::get_rep(rec::test::t_M, {3 * np}), dip), 0.0);
    if (!run_state.master) continue;
    EXPECT_NE(text.find(c.title), std::string::npos);
    ASSERT_EQ(d.numerical.size(), d.analytic.size());
    double largest = 0.0;
    for (std::size_t k = 0; k < d.numerical.size(); ++k) {
      EXPECT_NEAR(d.numerical[k], d.analytic[k], c.tolerance) << k;
      largest = std::max(largest, std::fabs(d.analytic[k]));
    }
    EXPECT_GT(largest, c.worth); // derivatives worth checking
    if (c.title[0] == 'Y') {
      for (int m = 0; m < N; ++m) EXPECT_EQ(d.numerical[std::size_t(m)], 0.0) << m; // core column
    }
  }
  for (const char* name : {rec::test::t_S.text, rec::test::t_M.text, kFock, kCoef, kEri})
    rec_free(name);
}

} // namespace
}  // namespace local_solvers_mpi_test
} // namespace talvero::local_solvers_tests
