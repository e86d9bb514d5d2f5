// Overlap and dipole derivative builders against central finite
// differences of the matrices they differentiate (water, cc-pVDZ), and
// their translational sum rules.
#include "integrals/one_electron/overlap_matrices.hpp"
#include "integrals/shells/basis_shells.hpp"

#include "molecule/record_names.hpp"
#include "overlap_test_support.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace overlap_derivatives_test {
namespace {

// Shifts one nuclear coordinate of water at a time, recomputes a matrix, a trace or a gradient,
// and compares the difference quotient with the analytic derivative builder. Water holds the
// loaded basis together with the coordinate array it reads, and its diff() does the shifting for
// every such test. The checks build on each other: matrices verify the first derivatives, and the
// gradient is then differenced to verify the second. Output arrays often start from a nonzero
// constant, which shows whether a builder overwrites its output or adds to it. A single-atom case
// covers the limit without two-centre pairs.
constexpr double kStep = 1e-4;
// Passed to the matrix and derivative builders alike, so both sides of a comparison are formed
// with the same value.
constexpr double kThr = 1e-15;

struct Water {
  molecule_rec *mol = nullptr;
  basis_rec *basis = nullptr;
  double coords[9];
  int n = 0;
  std::size_t U = 0;
  Water() {
    // On failure mol and basis stay null and n stays 0; each test must look at basis before it
    // uses anything else.
    if (!test::store_water_basis("cc-pVDZ"))
      return;
    mol = mol_load(0, rec::Molecule);
    basis = bas_load(0, rec::Basis, mol);
    for (int k = 0; k < 9; ++k)
      coords[k] = test::kWater[k];
    // From here on the basis reads this member array, so a shift made in diff() reaches the
    // integrals without a reload. A copied Water would still point into the original's array.
    basis->coords = coords;
    n = basis->nf;
    U = static_cast<std::size_t>(n) * (n + 1) / 2;
  }
  ~Water() {
    // mol was loaded before the basis, so releasing it covers both; it is null when the library
    // could not be stored.
    if (mol)
      mem(mol, 0, -1);
  }
  // Central difference of f() (a vector) along coordinate q.
  template <typename F> std::vector<double> diff(int q, F &&f) {
    // The callable must return its values as a new vector, because the first result is kept while
    // the second is computed. The truncation error is of order kStep squared, 1e-8, which fits the
    // 1e-7 tolerances of the tests.
    const double c = coords[q];
    coords[q] = c + kStep;
    std::vector<double> p = f();
    coords[q] = c - kStep;
    std::vector<double> m = f();
    // Restored from the saved value, so consecutive calls start from exactly the same geometry.
    coords[q] = c;
    for (std::size_t k = 0; k < p.size(); ++k)
      p[k] = (p[k] - m[k]) / (2 * kStep);
    return p;
  }
  std::vector<double> S() {
    std::vector<double> s(U);
    int1e_overlap(s.data(), basis, kThr);
    return s;
  }
  std::vector<double> dipole() {
    // Three packed triangles one after another, component k starting at k U.
    std::vector<double> d(3 * U);
    int1e_dipole(d.data(), basis, kThr);
    return d;
  }
};

// Trace of the product of two full symmetric matrices given packed.
double trace_packed(const double *A, const double *B, int n) {
  double t = 0.0;
  // q walks the triangle in storage order, and off-diagonal elements count twice. For n = 2, A =
  // {1, 2, 3} and B = {4, 5, 6} the result is 4 + 2 * 10 + 18 = 42.
  for (int I = 0, q = 0; I < n; ++I)
    for (int J = 0; J <= I; ++J, ++q)
      t += (I == J ? 1.0 : 2.0) * A[q] * B[q];
  return t;
}

// U is the number of values, not the matrix dimension; PairGradient also uses it for rectangular
// arrays.
std::vector<double> random_packed(std::size_t U, unsigned seed) {
  return test::random_vec(U, seed);
}

TEST(OverlapDerivatives, Deriv1MatchesFiniteDifferences) {
  Water w;
  if (!w.basis)
    GTEST_SKIP() << "no shipped library";
  // Nine triangles, number q = 3 * atom + direction starting at q U. The 7.0 must be overwritten.
  std::vector<double> dS(9 * w.U, 7.0);
  int1e_overlap_deriv1(dS.data(), w.basis, 0, 3, kThr);
  for (int q = 0; q < 9; ++q) {
    const auto fd = w.diff(q, [&] { return w.S(); });
    for (std::size_t k = 0; k < w.U; ++k)
      ASSERT_NEAR(dS[q * w.U + k], fd[k], 1e-7) << q << " " << k;
  }
  // A window of the last atom only gives its matrices.
  std::vector<double> last(3 * w.U);
  // The arguments 2, 1 are the first atom and the number of atoms. Output starts at the window, so
  // matrix 0 here equals matrix 6 of the full set, and the match must be exact.
  int1e_overlap_deriv1(last.data(), w.basis, 2, 1, kThr);
  for (std::size_t k = 0; k < 3 * w.U; ++k)
    EXPECT_EQ(last[k], dS[6 * w.U + k]);
  // Translational invariance: the atoms' matrices of one direction sum to 0.
  for (int a = 0; a < 3; ++a)
    for (std::size_t k = 0; k < w.U; ++k)
      EXPECT_NEAR(dS[a * w.U + k] + dS[(3 + a) * w.U + k] + dS[(6 + a) * w.U + k], 0.0, 1e-14);
}

TEST(OverlapDerivatives, GradientOfTraceWS) {
  Water w;
  if (!w.basis)
    GTEST_SKIP() << "no shipped library";
  const auto W = random_packed(w.U, 3);
  // The builder adds to g, so the initial 0.5 is taken off again in each comparison.
  std::vector<double> g(9, 0.5);
  int1e_overlap_grad(g.data(), W.data(), w.basis, kThr);
  double sum[3] = {0, 0, 0};
  for (int q = 0; q < 9; ++q) {
    // diff() works on vectors, so the scalar trace is wrapped in one of length 1.
    const auto fd =
        w.diff(q, [&] { return std::vector<double>{trace_packed(W.data(), w.S().data(), w.n)}; });
    EXPECT_NEAR(g[q] - 0.5, fd[0], 1e-7) << q;
    sum[q % 3] += g[q] - 0.5;
  }
  for (double s : sum)
    EXPECT_NEAR(s, 0.0, 1e-12);
}

// The Hessian of Tr(W S) against differences of the (tested) gradient.
TEST(OverlapDerivatives, SecondDerivativesOfTraceWS) {
  Water w;
  if (!w.basis)
    GTEST_SKIP() << "no shipped library";
  const auto W = random_packed(w.U, 4);
  // 45 = 9 * 10 / 2 elements of a packed lower triangle; the builder adds to the 0.25.
  std::vector<double> H(45, 0.25);
  int1e_overlap_second_deriv(H.data(), W.data(), w.basis, kThr);
  for (int q = 0; q < 9; ++q) {
    // Differencing the whole gradient along q gives a full row of the Hessian, of which the stored
    // part p >= q is compared.
    const auto fd = w.diff(q, [&] {
      std::vector<double> g(9, 0.0);
      int1e_overlap_grad(g.data(), W.data(), w.basis, kThr);
      return g;
    });
    for (int p = q; p < 9; ++p)
      EXPECT_NEAR(H[p * (p + 1) / 2 + q] - 0.25, fd[p], 1e-7) << p << " " << q;
  }
  // Every row of atom blocks sums to zero.
  for (int p = 0; p < 9; ++p)
    for (int a = 0; a < 3; ++a) {
      double s = 0.0;
      for (int X = 0; X < 3; ++X) {
        const int q = 3 * X + a;
        // Reads the stored half whichever index is larger: p = 2, q = 5 is element 5 * 6 / 2 + 2 =
        // 17.
        s += (p >= q ? H[p * (p + 1) / 2 + q] : H[q * (q + 1) / 2 + p]) - 0.25;
      }
      EXPECT_NEAR(s, 0.0, 1e-12) << p << " " << a;
    }
}

// sum over c of x_c^T S y_c for X, Y (f x n, column-major).
double pair_form(const std::vector<double> &S, const std::vector<double> &X,
                 const std::vector<double> &Y, int f, int n) {
  // c runs fastest in X and Y. The two are independent, so the form is not a trace with a
  // symmetric matrix, and the sum must run over all ordered pairs I, J.
  double s = 0.0;
  for (int c = 0; c < f; ++c)
    for (int I = 0; I < n; ++I)
      for (int J = 0; J < n; ++J)
        s += X[c + I * f] * test::packed(S.data(), I, J) * Y[c + J * f];
  return s;
}

TEST(OverlapDerivatives, PairGradient) {
  Water w;
  if (!w.basis)
    GTEST_SKIP() << "no shipped library";
  const int f = 3;
  auto X = random_packed(static_cast<std::size_t>(f) * w.n, 8);
  auto Y = random_packed(static_cast<std::size_t>(f) * w.n, 9);
  // The gradient is added to the 1.0 already there.
  std::vector<double> g(9, 1.0);
  int1e_overlap_pair_grad(w.basis, X.data(), Y.data(), g.data(), f, kThr);
  for (int q = 0; q < 9; ++q) {
    const auto fd = w.diff(q, [&] { return std::vector<double>{pair_form(w.S(), X, Y, f, w.n)}; });
    EXPECT_NEAR(g[q] - 1.0, fd[0], 1e-7) << q;
  }
}

TEST(OverlapDerivatives, DipoleGradientsMatchFiniteDifferences) {
  Water w;
  if (!w.basis)
    GTEST_SKIP() << "no shipped library";
  // The first builder is checked with the first triangle alone against all three dipole
  // components; the contracted one pairs triangle k with component k.
  const auto D = random_packed(3 * w.U, 5);
  std::vector<double> out(27, 9.0);
  int1e_dipole_grad(out.data(), D.data(), w.basis, kThr);
  std::vector<double> g(9, 0.0);
  int1e_dipole_grad_contract(g.data(), D.data(), w.basis, kThr);
  // Moving all atoms by d along one axis adds d S to the dipole matrix of that axis and leaves the
  // other two unchanged, hence the sum rule at the end.
  const double trDS = trace_packed(D.data(), w.S().data(), w.n);
  for (int q = 0; q < 9; ++q) {
    const auto fd = w.diff(q, [&] {
      const auto M = w.dipole();
      // Entries 0 to 2 serve the first builder and entry 3 the contracted one, so one pair of
      // displaced evaluations covers both.
      std::vector<double> t(4);
      for (int k = 0; k < 3; ++k)
        t[k] = trace_packed(D.data(), M.data() + k * w.U, w.n);
      t[3] = 0.0;
      for (int k = 0; k < 3; ++k)
        t[3] += trace_packed(D.data() + k * w.U, M.data() + k * w.U, w.n);
      return t;
    });
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(out[9 * k + q], fd[k], 1e-7) << k << " " << q;
    EXPECT_NEAR(g[q], fd[3], 1e-7) << q;
  }
  // Sum over atoms: delta_(k alpha) Tr(D S).
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(out[9 * k + a] + out[9 * k + 3 + a] + out[9 * k + 6 + a], k == a ? trDS : 0.0,
                  1e-11);
}

// One atom (s, p, d shells): the two-centre derivatives add nothing and the
// dipole derivative is Tr(D S) on the diagonal of (k, alpha).
TEST(OverlapDerivatives, OneAtom) {
  // This test has neither a fixture nor a Water, so it starts the runtime itself before
  // allocating.
  test::init_runtime(16, 1);
  auto shell = [](int L, double a) {
    // Zero initialization leaves the unused primitive slots at 0; only the first is filled.
    shell_input_rec s{};
    s.L = L;
    s.n = 1;
    s.exponent[0] = a;
    s.coef[0][0] = 1.0;
    return s;
  };
  const shell_input_rec in[3] = {shell(0, 1.1), shell(1, 0.7), shell(2, 0.9)};
  shell_set_rec *set = bas_shell_set_build(in, 3, 0);
  bas_shell_normalize(set, 0);
  double R[3] = {0.3, -0.4, 0.2};
  const int map[1] = {0};
  basis_rec *basis = bas_build(1, map, &set, R);
  const int n = basis->nf;
  const std::size_t U = static_cast<std::size_t>(n) * (n + 1) / 2;
  const auto D = random_packed(U, 11);
  // dS and out start nonzero and must be overwritten, while g and H start at zero and must stay
  // exactly there. H has 3 * 4 / 2 = 6 elements for the three coordinates.
  std::vector<double> S(U), g(3, 0.0), H(6, 0.0), dS(3 * U, 1.0), out(9, 5.0);
  int1e_overlap(S.data(), basis, kThr);
  int1e_overlap_grad(g.data(), D.data(), basis, kThr);
  int1e_overlap_second_deriv(H.data(), D.data(), basis, kThr);
  int1e_overlap_deriv1(dS.data(), basis, 0, 1, kThr);
  int1e_dipole_grad(out.data(), D.data(), basis, kThr);
  for (double v : g)
    EXPECT_EQ(v, 0.0);
  for (double v : H)
    EXPECT_EQ(v, 0.0);
  for (double v : dS)
    EXPECT_EQ(v, 0.0);
  const double trDS = trace_packed(D.data(), S.data(), n);
  for (int k = 0; k < 3; ++k)
    for (int a = 0; a < 3; ++a)
      EXPECT_NEAR(out[3 * k + a], k == a ? trDS : 0.0, 1e-13);
}

} // namespace
}  // namespace overlap_derivatives_test
} // namespace talvero
