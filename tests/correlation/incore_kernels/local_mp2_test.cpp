// The local MP2 kernels over a non-orthogonal virtual basis against a dense
// operator written here from its definition: the Fock action (and, for a
// unit metric, the orthonormal Fock action), the pair-domain amplitudes
// (exact inside the domain for a diagonal occupied block, nothing outside),
// and the descent, whose energy equals that of the dense solution of
// K + A T = 0.
#include "correlation/incore_kernels/incore_kernels.hpp"

#include "dense_incore_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::incore_local_mp2_test {
namespace local_mp2_test {
namespace {

using Vec = std::vector<double>;

struct Problem {
  int o = 2, v = 4;
  Vec Foo, Fvv, S, K;
  size_t n() const { return size_t(o) * o * v * v; }
  size_t at(int i, int j, int a, int b) const { return ((size_t(i) * o + j) * v + a) * v + b; }
};

// Metric 1 + small symmetric part (positive definite), a gapped Fock
// matrix, occupied energies near -1 (off-diagonal coupling c) and
// pair-symmetric K.
Problem make_problem(unsigned seed, double c, bool unit_metric = false) {
  Problem p;
  const int o = p.o, v = p.v;
  const Vec r = test::random_values(size_t(3) * v * v, seed, -1.0, 1.0);
  p.S.assign(size_t(v) * v, 0.0);
  p.Fvv.assign(size_t(v) * v, 0.0);
  for (int a = 0; a < v; ++a)
    for (int b = 0; b <= a; ++b) {
      const double s = unit_metric ? 0.0 : 0.15 * r[a * v + b];
      p.S[a * v + b] = p.S[b * v + a] = (a == b ? 1.0 : s);
      const double f = 0.2 * r[v * v + a * v + b] + (a == b ? 1.0 + 0.5 * a : 0.0);
      p.Fvv[a * v + b] = p.Fvv[b * v + a] = f;
    }
  p.Foo = {-1.2, c, c, -0.8};
  p.K.assign(p.n(), 0.0);
  const Vec k = test::random_values(p.n(), seed + 1, -0.1, 0.1);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const double x = k[p.at(i, j, a, b)] + k[p.at(j, i, b, a)];
          p.K[p.at(i, j, a, b)] = x;
        }
  return p;
}

// The dense operator: (A T)_ijab = sum_klcd A[ijab][klcd] T_klcd.
Vec dense_operator(const Problem& p) {
  const int o = p.o, v = p.v;
  const size_t n = p.n();
  Vec A(n * n, 0.0);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          for (int k = 0; k < o; ++k)
            for (int l = 0; l < o; ++l)
              for (int c = 0; c < v; ++c)
                for (int d = 0; d < v; ++d) {
                  const double ss = p.S[a * v + c] * p.S[d * v + b];
                  double x = 0.0;
                  if (i == k) x -= p.Foo[j * o + l] * ss;
                  if (j == l) x -= p.Foo[i * o + k] * ss;
                  if (i == k && j == l)
                    x += p.S[a * v + c] * p.Fvv[d * v + b] + p.Fvv[a * v + c] * p.S[d * v + b];
                  A[p.at(i, j, a, b) * n + p.at(k, l, c, d)] = x;
                }
  return A;
}

// T solving A T = -K by Gaussian elimination with partial pivoting.
Vec dense_solve(Vec A, const Problem& p) {
  const size_t n = p.n();
  Vec y(n);
  for (size_t k = 0; k < n; ++k) y[k] = -p.K[k];
  for (size_t c = 0; c < n; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > std::fabs(A[piv * n + c])) piv = r;
    for (size_t k = 0; k < n; ++k) std::swap(A[c * n + k], A[piv * n + k]);
    std::swap(y[c], y[piv]);
    for (size_t r = c + 1; r < n; ++r) {
      const double f = A[r * n + c] / A[c * n + c];
      for (size_t k = c; k < n; ++k) A[r * n + k] -= f * A[c * n + k];
      y[r] -= f * y[c];
    }
  }
  for (size_t c = n; c-- > 0;) {
    for (size_t k = c + 1; k < n; ++k) y[c] -= A[c * n + k] * y[k];
    y[c] /= A[c * n + c];
  }
  return y;
}

double pair_energy(const Problem& p, const Vec& T, const Vec& X) {
  double e = 0.0;
  for (int i = 0; i < p.o; ++i)
    for (int j = 0; j < p.o; ++j)
      for (int a = 0; a < p.v; ++a)
        for (int b = 0; b < p.v; ++b)
          e += (2.0 * T[p.at(i, j, a, b)] - T[p.at(i, j, b, a)]) * X[p.at(i, j, a, b)];
  return e;
}

Vec operator_times(const Vec& A, const Vec& T) {
  const size_t n = T.size();
  Vec y(n, 0.0);
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < n; ++c) y[r] += A[r * n + c] * T[c];
  return y;
}

TEST(IncoreLocalMp2, FockActionWithAMetric) {
  test::init_runtime(16, 16);
  for (bool unit : {false, true}) {
    SCOPED_TRACE(unit);
    const Problem p = make_problem(5, 0.07, unit);
    const Vec T = test::random_values(p.n(), 9, -1.0, 1.0);
    Vec R = test::random_values(p.n(), 11, -1.0, 1.0);
    const Vec R0 = R, AT = operator_times(dense_operator(p), T);
    ick_t2_fock_action_metric(R.data(), T.data(), p.Foo.data(), p.Fvv.data(), p.S.data(), p.o,
                              p.v);
    for (size_t k = 0; k < p.n(); ++k) EXPECT_NEAR(R[k], R0[k] + AT[k], 1e-12) << k;
    if (unit) {
      Vec U(p.n(), 0.0);
      ick_t2_fock_action(U.data(), T.data(), p.Foo.data(), p.Fvv.data(), p.o, p.v, 1.0);
      for (size_t k = 0; k < p.n(); ++k) EXPECT_NEAR(U[k], AT[k], 1e-12) << k;
    }
  }
}

TEST(IncoreLocalMp2, DomainsAndPairAmplitudes) {
  test::init_runtime(16, 16);
  const Problem p = make_problem(21, 0.0);
  const int o = p.o, v = p.v;
  // Orbital 0 owns functions 0, 1; orbital 1 owns 2.
  const Vec M = {1, 1, 0, 0, 0, 0, 1, 0};
  Vec W(p.n(), -1.0), D(size_t(o) * v, -1.0);
  ick_pair_domain_mask(W.data(), M.data(), o, v);
  ick_t2_extract_iiaa(D.data(), p.K.data(), o, v);
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) EXPECT_EQ(D[i * v + a], p.K[p.at(i, i, a, a)]);
  const bool in[2][4] = {{true, true, false, false}, {false, false, true, false}};
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          EXPECT_EQ(W[p.at(i, j, a, b)],
                    (in[i][a] || in[j][a]) && (in[i][b] || in[j][b]) ? 1.0 : 0.0);
  // Diagonal Foo: the pair amplitudes solve the equations inside the
  // domain and vanish outside.
  Vec T(p.n(), 0.0);
  ick_lmp2_pair_precondition(T.data(), p.K.data(), W.data(), p.Foo.data(), p.Fvv.data(),
                             p.S.data(), o, v);
  const Vec AT = operator_times(dense_operator(p), T);
  double largest = 0.0;
  for (size_t k = 0; k < p.n(); ++k) {
    if (W[k] == 0.0) {
      EXPECT_EQ(T[k], 0.0) << k;
    } else {
      EXPECT_NEAR(p.K[k] + AT[k], 0.0, 1e-12) << k;
      largest = std::max(largest, std::fabs(T[k]));
    }
  }
  EXPECT_GT(largest, 1e-3);
}

// Full domains: with diagonal Foo the first step is exact (c = 1) and the
// second stops; with coupled occupied orbitals eight steps reach the dense
// solution's energy.
TEST(IncoreLocalMp2, DescentReachesTheDenseSolution) {
  test::init_runtime(16, 16);
  for (double c : {0.0, 0.05}) {
    SCOPED_TRACE(c);
    const Problem p = make_problem(33, c);
    const Vec exact = dense_solve(dense_operator(p), p);
    const double e = pair_energy(p, exact, p.K);
    const Vec W(p.n(), 1.0);
    Vec T(p.n(), 0.0);
    lmp2_descent d;
    const std::string out = test::capture_stdout([&] {
      d = ick_lmp2_iterate(T.data(), p.K.data(), p.Foo.data(), p.Fvv.data(), p.S.data(),
                           W.data(), p.o, p.v);
    });
    EXPECT_NEAR(pair_energy(p, T, p.K), e, 1e-10) << out;
    EXPECT_FALSE(d.flat);
    if (c == 0.0) {
      EXPECT_TRUE(d.converged);
      EXPECT_EQ(d.steps, 1) << out;
      EXPECT_NE(out.find("c=1.00000\n"), std::string::npos) << out;
      for (size_t k = 0; k < p.n(); ++k) EXPECT_NEAR(T[k], exact[k], 1e-12) << k;
    }
  }
}

} // namespace
}  // namespace local_mp2_test
} // namespace talvero::incore_local_mp2_test
