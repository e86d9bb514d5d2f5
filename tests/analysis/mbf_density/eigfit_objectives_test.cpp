// The denominator fit objective, the denominator potential and the block
// quartic objective against dense references, closed forms and central
// differences; rotation derivatives along exact exponentials of the
// generators.
#include "analysis/mbf_density/eigfit_objectives.hpp"

#include "block_model_reference.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace eigfit_objectives_test {

using test::BlockModel;
using test::dense_at;
using test::packed_at;
using Vec = std::vector<double>;

// Each test body starts after init_runtime; the objectives are then called directly, without the
// solvers.
class EigfitObjectives : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// Every block's transform times exp(t K_b(k)), K_b from the strictly
// packed parameters k (value at p(p-1)/2 + q is (K_b)_qp).
Vec rotate_exact(const Vec& U, const Vec& k, const std::vector<int>& offs, double t) {
  // Multiplying by the exact exponential of an antisymmetric matrix keeps an orthogonal block
  // orthogonal for every t, so differences along this path measure derivatives with respect to the
  // angles alone. The result is a new vector with the blocks in their input order.
  Vec out;
  std::size_t uo = 0, ko = 0;
  for (std::size_t b = 0; b + 1 < offs.size(); ++b) {
    const int n = offs[b + 1] - offs[b];
    Vec K(static_cast<std::size_t>(n) * n, 0.0);
    for (int p = 1; p < n; ++p)
      for (int q = 0; q < p; ++q) {
        // Within a block of three the parameters come in the order (p,q) = (1,0), (2,0), (2,1);
        // for example p = 2, q = 1 gives 2 * 1 / 2 + 1 = 2.
        const double v = t * k[ko + p * (p - 1) / 2 + q];
        K[dense_at(q, p, n)] = v;
        K[dense_at(p, q, n)] = -v;
      }
    const Vec Ub(U.begin() + uo, U.begin() + uo + n * n);
    const Vec R = test::dense_mul(Ub, test::dense_exp(K, n), n, n, n);
    out.insert(out.end(), R.begin(), R.end());
    // Transforms and angles advance by different amounts. For sizes {4, 1, 3} the transforms start
    // at 0, 16, 17 and the angles at 0, 6, 6: a block of one has no angle, and its exponential is
    // the identity.
    uo += n * n;
    ko += n * (n - 1) / 2;
  }
  return out;
}

// Returns a displaced copy and leaves x alone, so the same base point serves every step of a
// difference. d must have at least as many elements as x.
Vec axpy(const Vec& x, const Vec& d, double t) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}

// The length is taken from a, so b must not be shorter.
double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// Mixed second derivative d2/dt ds of phi(t, s) at 0 (central, step h).
template <class Phi>
double mixed_difference(const Phi& phi, double h) {
  // The constant, the slopes and the pure second derivatives cancel between the four corners. For
  // phi = m * t * s the sum is 4 * m * h * h, which leaves m. Rounding is amplified by 1 / h^2, so
  // a smaller step does not make the result better without limit.
  return (phi(h, h) - phi(h, -h) - phi(-h, h) + phi(-h, -h)) / (4 * h * h);
}

// ---- denominator fit ------------------------------------------------------

struct FitCase {
  // m has to be declared before A: members are initialised in declaration order, and the
  // constructor body then sizes A from m.N.
  BlockModel m;
  Vec A;
  explicit FitCase(const std::vector<int>& sizes, unsigned seed) : m(sizes, seed) {
    A = test::random_symmetric(m.N, seed + 11);
  }
  double f(const Vec& U, const Vec& e) const {
    double v = 0.0;
    // The routine returns value and gradients together, so the buffers are needed even where only
    // the value is used.
    Vec GU(m.nU), Ge(m.N);
    oos_denominator_fit_value_grad(&v, GU.data(), Ge.data(), A.data(), m.F.data(), U.data(),
                                   e.data(), m.offs.data(), m.nblk);
    return v;
  }
};

// The objective as 1/2 ||X - A||^2 with the reference model density.
TEST_F(EigfitObjectives, FitValueIsHalfTheSquaredMisfitOfTheModelDensity) {
  const FitCase fc({2, 1, 3}, 41);
  // The reference works on a copy, since its block targets are overwritten below while fc is
  // const.
  BlockModel m = fc.m;
  // Block targets of the reference: the traces of A's diagonal blocks.
  for (int b = 0; b < m.nblk; ++b) {
    m.c[b] = 0.0;
    for (int i = m.offs[b]; i < m.offs[b + 1]; ++i) m.c[b] += fc.A[packed_at(i, i)];
  }
  const Vec X = test::block_model_density(m, m.U, m.eps, false);
  double ref = 0.0;
  // The sum runs over both triangles, so each off-diagonal pair enters twice and, with the factor
  // 0.5, counts with weight one. A sum over packed elements would have to weight the diagonal
  // differently.
  for (int i = 0; i < m.N; ++i)
    for (int j = 0; j < m.N; ++j) {
      const double r = X[dense_at(i, j, m.N)] - fc.A[packed_at(i, j)];
      ref += 0.5 * r * r;
    }
  EXPECT_NEAR(fc.f(m.U, m.eps), ref, 1e-12 * (1 + ref));
}

TEST_F(EigfitObjectives, FitReproducedDensityHasZeroValueAndGradient) {
  BlockModel m({1, 3, 2}, 7);
  const Vec X = test::block_model_density(m, m.U, m.eps, false);
  const Vec A = test::dense_to_packed(X, m.N);
  // The outputs start at 1 and 9, so a routine that left them unwritten could not pass the
  // comparisons with zero.
  double f = 1.0;
  Vec GU(m.nU, 9.0), Ge(m.N, 9.0);
  oos_denominator_fit_value_grad(&f, GU.data(), Ge.data(), A.data(), m.F.data(), m.U.data(),
                                 m.eps.data(), m.offs.data(), m.nblk);
  // The value is quadratic in the residual and the gradient linear in it: a residual near 1e-12
  // leaves a value near 1e-24, hence the two very different tolerances.
  EXPECT_NEAR(f, 0.0, 1e-24);
  for (double g : GU) EXPECT_NEAR(g, 0.0, 1e-12);
  for (double g : Ge) EXPECT_NEAR(g, 0.0, 1e-12);
  // The Hessian is not zero there (the Gauss-Newton part remains).
  const Vec dU = test::random_values(m.nU, 3), de = test::random_values(m.N, 4);
  Vec HU(m.nU), He(m.N);
  oos_denominator_fit_hessvec(HU.data(), He.data(), A.data(), m.F.data(), m.U.data(),
                              m.eps.data(), dU.data(), de.data(), m.offs.data(), m.nblk);
  // With a zero residual the curvature along d is the squared norm of the first-order change of
  // the model density, so it cannot be negative, and for a random direction it should be clearly
  // positive.
  EXPECT_GT(dot(HU, dU) + dot(He, de), 1e-6);
}

TEST_F(EigfitObjectives, FitEdgeCases) {
  // No blocks: f = 0 and nothing else written.
  double f = 5.0;
  // With zero blocks the data pointers may be null, as only the value is written. Both gradient
  // arguments point to the same G, whose entries must keep their 7.
  Vec G(3, 7.0);
  const int offs0[1] = {0};
  oos_denominator_fit_value_grad(&f, G.data(), G.data(), nullptr, nullptr, nullptr, nullptr,
                                 offs0, 0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(G, Vec(3, 7.0));
  // One block of one function: the fixed trace reproduces A_00.
  BlockModel m({1}, 5);
  // The trace of a 1 x 1 block is its only element, so the residual vanishes whatever the
  // eigenvalue is, and both gradients vanish with it.
  const Vec A{0.37};
  Vec GU(1, 3.0), Ge(1, 3.0);
  oos_denominator_fit_value_grad(&f, GU.data(), Ge.data(), A.data(), m.F.data(), m.U.data(),
                                 m.eps.data(), m.offs.data(), 1);
  EXPECT_NEAR(f, 0.0, 1e-28);
  EXPECT_NEAR(GU[0], 0.0, 1e-14);
  EXPECT_NEAR(Ge[0], 0.0, 1e-14);
}

TEST_F(EigfitObjectives, FitGradientAndHessianAgainstDifferences) {
  const FitCase fc({2, 1, 3}, 23);
  const BlockModel& m = fc.m;
  // All variables go into one vector, transform entries first and eigenvalues from m.nU on; the
  // gradient and Hessian buffers below are split at the same place.
  Vec x = m.U;
  x.insert(x.end(), m.eps.begin(), m.eps.end());
  auto split_f = [&](const Vec& y) {
    return fc.f(Vec(y.begin(), y.begin() + m.nU), Vec(y.begin() + m.nU, y.end()));
  };
  auto grad = [&](const Vec& y) {
    double v = 0.0;
    Vec g(y.size());
    oos_denominator_fit_value_grad(&v, g.data(), g.data() + m.nU, fc.A.data(), m.F.data(),
                                   y.data(), y.data() + m.nU, m.offs.data(), m.nblk);
    return g;
  };
  // Single entries of U are displaced here, which breaks orthogonality. The plain gradient must
  // therefore be right for U as free variables, unlike the rotation form tested next.
  test::expect_gradient_coordinates(split_f, x, grad(x), {0, 3, 5, 9, 13, 14, m.nU, m.nU + 5},
                                    1e-8);
  const Vec d = test::random_values(x.size(), 77, -0.5, 0.5);
  Vec H(x.size());
  oos_denominator_fit_hessvec(H.data(), H.data() + m.nU, fc.A.data(), m.F.data(), m.U.data(),
                              m.eps.data(), d.data(), d.data() + m.nU, m.offs.data(), m.nblk);
  // The derivative of grad(x + t * d) at t = 0 is the Hessian times d, so a single random
  // direction involves every column, including the coupling between transforms and eigenvalues.
  const Vec ref = test::central_difference_vector([&](double t) { return grad(axpy(x, d, t)); });
  EXPECT_LT(test::max_abs_difference(H, ref), 1e-8);
}

TEST_F(EigfitObjectives, FitRotationDerivativesAlongExactExponentials) {
  const FitCase fc({4, 1, 3}, 31);
  const BlockModel& m = fc.m;
  // Sizes {4, 1, 3} give 6 + 0 + 3 = 9 angles and 8 eigenvalues. Directions hold the angles first,
  // the order in which part() cuts them.
  const int Nr = m.nth, n = Nr + m.N;
  Vec Gk(Nr), Ge(m.N);
  double f0 = 0.0;
  oos_denominator_fit_value_grad_rot(&f0, Gk.data(), Ge.data(), fc.A.data(), m.F.data(),
                                     m.U.data(), m.eps.data(), m.offs.data(), m.nblk);
  EXPECT_NEAR(f0, fc.f(m.U, m.eps), 1e-14);
  const Vec v = test::random_values(n, 5), w = test::random_values(n, 6);
  auto part = [&](const Vec& z, bool k) {
    return k ? Vec(z.begin(), z.begin() + Nr) : Vec(z.begin() + Nr, z.end());
  };
  // phi(t, s) = f(U exp(K(t v_k + s w_k)), e + t v_e + s w_e).
  auto phi = [&](double t, double s) {
    // Both directions are added before one exponential is taken. A product of two exponentials
    // would bring in their commutator, and the mixed derivative would then differ from w^T H v
    // wherever the gradient is not zero.
    const Vec kk = axpy(axpy(Vec(Nr, 0.0), part(v, true), t), part(w, true), s);
    const Vec ee = axpy(axpy(m.eps, part(v, false), t), part(w, false), s);
    return fc.f(rotate_exact(m.U, kk, m.offs, 1.0), ee);
  };
  const double slope = test::central_difference([&](double t) { return phi(t, 0.0); }, 0.0, 1e-3);
  EXPECT_NEAR(dot(Gk, part(v, true)) + dot(Ge, part(v, false)), slope, 1e-9);
  Vec Hk(Nr), He(m.N);
  oos_denominator_fit_hessvec_rot(Hk.data(), He.data(), fc.A.data(), m.F.data(), m.U.data(),
                                  m.eps.data(), v.data(), v.data() + Nr, m.offs.data(), m.nblk);
  // The Hessian is applied to v and contracted with w, which matches the mixed difference of phi
  // in t and s. Two independent directions also reach elements that a single one would only see in
  // sums.
  const double wHv = dot(Hk, part(w, true)) + dot(He, part(w, false));
  EXPECT_NEAR(wHv, mixed_difference(phi, 1e-4), 2e-6 * (1 + std::fabs(wHv)));
}

// ---- denominator potential ------------------------------------------------

TEST_F(EigfitObjectives, PotentialOfOneFunctionHasClosedForm) {
  for (const double x : {0.2, 0.5, 0.9}) {
    const double a = 0.7, F = -0.4, W = 1.0, V = 0.0;
    double E = 0.0, g = 0.0, H = 1.0;
    ASSERT_EQ(oos_denominator_potential(&E, &g, &a, &F, &W, &V, x, 1), 0);
    ASSERT_EQ(oos_denominator_potential_hessian(&H, &a, &F, &W, &V, x, 1), 0);
    // The energy is linear in the width a, so its second derivative is zero and its slope is 1/4 -
    // c^2 = x - x^2. For x = 0.2: c = -0.3, g = 0.25 - 0.09 = 0.16 and E = 0.08 + 0.112 = 0.192.
    const double c = x - 0.5;
    EXPECT_NEAR(g, 0.25 - c * c, 1e-15);
    EXPECT_NEAR(E, -((c + 0.5) * F + a * (c * c - 0.25)), 1e-15);
    EXPECT_NEAR(H, 0.0, 1e-15);
  }
}

// With W = 1 and V = 0 the gradient is the diagonal of P - P P for the
// model density P (P_ii = n_i with sum n_i = x, P_ij = -F_ij/(a_i + a_j)).
TEST_F(EigfitObjectives, PotentialGradientIsTheDiagonalIdempotencyResidual) {
  const int N = 4;
  const double x = 1.7;
  const Vec a = test::random_values(N, 3, 0.5, 1.5);
  const Vec F = test::random_symmetric(N, 4);
  const Vec W(N * (N + 1) / 2, 1.0), V(N * (N + 1) / 2, 0.0);
  // mu from sum n_i = x with n_i = 1/2 - (F_ii - mu)/(2 a_i).
  double s1 = 0.0, s2 = 0.0;
  for (int i = 0; i < N; ++i) s1 += 0.5 / a[i], s2 += 0.5 * F[packed_at(i, i)] / a[i];
  // Summing n_i gives N/2 - s2 + mu * s1, and setting that equal to x gives this mu.
  const double mu = (x - 0.5 * N + s2) / s1;
  Vec P(N * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      P[dense_at(i, j, N)] = i == j ? 0.5 - 0.5 * (F[packed_at(i, i)] - mu) / a[i]
                                    : -F[packed_at(i, j)] / (a[i] + a[j]);
  // The trace is tested first, so a mistake in the reference mu shows up here and is not taken for
  // an error of the potential.
  double tr = 0.0;
  for (int i = 0; i < N; ++i) tr += P[dense_at(i, i, N)];
  EXPECT_NEAR(tr, x, 1e-14);
  const Vec PP = test::dense_mul(P, P, N, N, N);
  double E = 0.0;
  Vec g(N);
  ASSERT_EQ(oos_denominator_potential(&E, g.data(), a.data(), F.data(), W.data(), V.data(), x, N), 0);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(g[i], P[dense_at(i, i, N)] - PP[dense_at(i, i, N)], 1e-14);
}

TEST_F(EigfitObjectives, PotentialEqualDiagonalAtHalfFilling) {
  const int N = 3;
  const Vec a{0.6, 0.9, 1.3};
  Vec F(6, 0.0);
  for (int i = 0; i < N; ++i) F[packed_at(i, i)] = -0.8;
  const Vec W(6, 1.0), V(6, 0.0);
  double E = 0.0;
  Vec g(N);
  ASSERT_EQ(oos_denominator_potential(&E, g.data(), a.data(), F.data(), W.data(), V.data(), 1.5, N), 0);
  // At x = N/2 with equal diagonals mu equals the common F_ii, so every n_i is 1/2 and contributes
  // -F_ii/2 + a_i/4. The total is 1.2 + 0.7 = 1.9, and each gradient element is 1/2 - 1/4.
  EXPECT_NEAR(E, 3 * 0.8 / 2 + (0.6 + 0.9 + 1.3) / 4, 1e-15);
  for (double gi : g) EXPECT_NEAR(gi, 0.25, 1e-15);
}

TEST_F(EigfitObjectives, PotentialGradientAndHessianAgainstDifferences) {
  const int N = 4, c = N * (N + 1) / 2;
  const double x = 2.2;
  const Vec a = test::random_values(N, 8, 0.5, 1.5), F = test::random_symmetric(N, 9);
  // Positive widths and weights with non-negative shifts stay away from the zero denominators that
  // the potential reports as faults.
  const Vec W = test::random_values(c, 10, 0.3, 1.0), V = test::random_values(c, 11, 0.0, 0.5);
  auto grad = [&](const Vec& y, double* E) {
    Vec g(N);
    // ASSERT_EQ returns without a value and so cannot be used in a lambda that returns a vector;
    // EXPECT_EQ records the failure and goes on.
    EXPECT_EQ(oos_denominator_potential(E, g.data(), y.data(), F.data(), W.data(), V.data(), x, N), 0);
    return g;
  };
  double E0 = 0.0;
  const Vec g = grad(a, &E0);
  test::expect_gradient_coordinates(
      [&](const Vec& y) {
        double E = 0.0;
        grad(y, &E);
        return E;
      },
      a, g, {0, 1, 2, 3}, 1e-9);
  Vec H(c);
  ASSERT_EQ(oos_denominator_potential_hessian(H.data(), a.data(), F.data(), W.data(), V.data(), x, N), 0);
  // Each difference along a_j yields a whole Hessian column. As i runs over all rows, a packed
  // off-diagonal element is compared with two separate columns, which tests its symmetry as well.
  for (int j = 0; j < N; ++j) {
    Vec ej(N, 0.0);
    ej[j] = 1.0;
    double E = 0.0;
    const Vec col = test::central_difference_vector([&](double t) { return grad(axpy(a, ej, t), &E); });
    for (int i = 0; i < N; ++i) EXPECT_NEAR(H[packed_at(i, j)], col[i], 1e-8) << i << "," << j;
  }
}

// Zero widths and pairs of zero weight and zero shift are reported, and
// nothing is written.
TEST_F(EigfitObjectives, PotentialReportsZeroDenominators) {
  const int N = 2;
  const Vec F{-0.5, 0.2, 0.4};
  struct Case {
    Vec a, W, V;
    int faults;
  };
  // The first case zeroes only the weight of pair (1,0), packed index 1; the second has one zero
  // width. In the third, a_0 + a_1 = 0, and the sum of 1/(2 a_i), by which mu is divided, is 1 - 1
  // = 0 too.
  const std::vector<Case> cases{{{0.5, 0.7}, {1.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, 1},
                                {{0.0, 0.7}, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 1},
                                {{0.5, -0.5}, {1.0, 1.0, 1.0}, {0.0, 0.0, 0.0}, 2}};
  for (const Case& cs : cases) {
    double E = 3.0;
    Vec g(N, 3.0), H(3, 3.0);
    EXPECT_EQ(oos_denominator_potential(&E, g.data(), cs.a.data(), F.data(), cs.W.data(), cs.V.data(), 1.0, N),
              cs.faults);
    EXPECT_EQ(oos_denominator_potential_hessian(H.data(), cs.a.data(), F.data(), cs.W.data(), cs.V.data(), 1.0, N),
              cs.faults);
    // The marker 3.0 must survive exactly: faults have to be found before the first output is
    // stored, so a caller keeps its old values when the count is not zero.
    EXPECT_EQ(E, 3.0);
    EXPECT_EQ(g, Vec(N, 3.0));
    EXPECT_EQ(H, Vec(3, 3.0));
  }
}

// ---- block quartic objective ----------------------------------------------

struct QuarticCase {
  BlockModel m;
  // The weights are plain members, so a test can change them between calls; value, gradient and
  // reference all read the current ones.
  double A = 0.7, B = 0.3;
  explicit QuarticCase(const std::vector<int>& sizes, unsigned seed) : m(sizes, seed) {}
  double f(const Vec& U) const {
    double v = 0.0;
    Vec G(m.nU);
    oos_block_quartic_value_grad(&v, G.data(), U.data(), m.F.data(), m.offs.data(), m.nblk, A, B);
    return v;
  }
  Vec grad(const Vec& U) const {
    double v = 0.0;
    Vec G(m.nU);
    oos_block_quartic_value_grad(&v, G.data(), U.data(), m.F.data(), m.offs.data(), m.nblk, A, B);
    return G;
  }
  // The objective from its definition with dense blocks.
  double reference(const Vec& U) const {
    const Vec Fd = test::packed_to_dense(m.F, m.N);
    double s = 0.0;
    // Only block pairs with j <= i are visited, so each off-diagonal block enters once, as D =
    // U_j^T F_ji U_i with nj rows and ni columns.
    for (int i = 0; i < m.nblk; ++i)
      for (int j = 0; j <= i; ++j) {
        const int nj = m.size(j), ni = m.size(i);
        Vec Fb(nj * ni);
        for (int l = 0; l < ni; ++l)
          for (int k = 0; k < nj; ++k) Fb[dense_at(k, l, nj)] = Fd[dense_at(m.offs[j] + k, m.offs[i] + l, m.N)];
        const Vec Uj(U.begin() + m.uoff(j), U.begin() + m.uoff(j) + nj * nj);
        const Vec Ui(U.begin() + m.uoff(i), U.begin() + m.uoff(i) + ni * ni);
        const Vec D = test::dense_mul(test::dense_mul(Uj, Fb, nj, nj, ni, true), Ui, nj, ni, ni);
        for (int l = 0; l < ni; ++l)
          for (int k = 0; k < nj; ++k) {
            const double d = D[dense_at(k, l, nj)];
            // Inside a diagonal block both (k,l) and (l,k) are visited, so the factor 0.5 leaves A
            // * d^2 per pair. Between blocks each element is met once and needs no such factor.
            if (i != j) s -= d * d * d * d;
            else if (k != l) s += 0.5 * A * d * d;
          }
        // The term in the transform entries belongs to a block and not to a pair, so it is added
        // only when the pair is diagonal.
        if (i == j)
          for (double u : Ui) s -= B * u * u * u * u;
      }
    return s;
  }
};

TEST_F(EigfitObjectives, QuarticValueAgainstDefinition) {
  QuarticCase qc({4, 1, 3}, 13);
  EXPECT_NEAR(qc.f(qc.m.U), qc.reference(qc.m.U), 1e-13);
  // Identity blocks: quartic term -B N, pair blocks of F itself.
  Vec I(qc.m.nU, 0.0);
  for (int b = 0; b < qc.m.nblk; ++b)
    for (int k = 0; k < qc.m.size(b); ++k) I[qc.m.uoff(b) + k * (qc.m.size(b) + 1)] = 1.0;
  // An identity block has one unit entry per function, so the term is -0.3 * 8 = -2.4 for these
  // sizes.
  double ref = -qc.B * qc.m.N;
  for (int i = 0; i < qc.m.N; ++i)
    for (int j = 0; j < i; ++j) {
      const double Fij = qc.m.F[packed_at(i, j)];
      // The two searches find the blocks of i and j: with offsets 0, 4, 5, 8, function 4 lies in
      // block 1 and function 5 in block 2. They end because the last offset exceeds every index.
      int bi = 0, bj = 0;
      while (qc.m.offs[bi + 1] <= i) ++bi;
      while (qc.m.offs[bj + 1] <= j) ++bj;
      ref += bi == bj ? qc.A * Fij * Fij : -Fij * Fij * Fij * Fij;
    }
  EXPECT_NEAR(qc.f(I), ref, 1e-13);
  // A = B = 0 leaves the pair term alone.
  qc.A = qc.B = 0.0;
  EXPECT_NEAR(qc.f(qc.m.U), qc.reference(qc.m.U), 1e-13);
  // No blocks: f = 0, G untouched.
  double f = 4.0;
  Vec G(2, 6.0);
  const int offs0[1] = {0};
  oos_block_quartic_value_grad(&f, G.data(), nullptr, nullptr, offs0, 0, 1.0, 1.0);
  EXPECT_EQ(f, 0.0);
  EXPECT_EQ(G, Vec(2, 6.0));
}

TEST_F(EigfitObjectives, QuarticGradientAndHessianAgainstDifferences) {
  const QuarticCase qc({1, 4, 2}, 17);
  const BlockModel& m = qc.m;
  const Vec G = qc.grad(m.U);
  // For sizes {1, 4, 2} the blocks start at 0, 1 and 17. The coordinates take the first and last
  // entry of each block, plus entry 6, a diagonal element of the block of four.
  test::expect_gradient_coordinates([&](const Vec& U) { return qc.f(U); }, m.U, G,
                                    {0, 1, 6, 16, 17, 20}, 1e-9);
  const Vec dU = test::random_values(m.nU, 19);
  Vec G2(m.nU), HV(m.nU);
  oos_block_quartic_hessvec(G2.data(), HV.data(), m.U.data(), dU.data(), m.F.data(), m.offs.data(),
                            m.nblk, qc.A, qc.B);
  // The Hessian product also returns the gradient, which must match the one from the value routine
  // almost to the last bit.
  EXPECT_LT(test::max_abs_difference(G2, G), 1e-15);
  const Vec ref = test::central_difference_vector([&](double t) { return qc.grad(axpy(m.U, dU, t)); });
  EXPECT_LT(test::max_abs_difference(HV, ref), 1e-8);
}

TEST_F(EigfitObjectives, QuarticRotationDerivativesAlongExactExponentials) {
  const QuarticCase qc({4, 1, 3}, 29);
  const BlockModel& m = qc.m;
  const int Nr = m.nth;
  Vec Gk(Nr);
  double f0 = 0.0;
  oos_block_quartic_value_grad_rot(&f0, Gk.data(), m.U.data(), m.F.data(), m.offs.data(), m.nblk,
                                   qc.A, qc.B);
  EXPECT_NEAR(f0, qc.f(m.U), 1e-14);
  const Vec v = test::random_values(Nr, 2), w = test::random_values(Nr, 3);
  auto phi = [&](double t, double s) {
    // The angles are the only variables here, so the path starts from a zero angle vector. As in
    // the fit test, v and w are summed before the exponential is taken.
    return qc.f(rotate_exact(m.U, axpy(axpy(Vec(Nr, 0.0), v, t), w, s), m.offs, 1.0));
  };
  const double slope = test::central_difference([&](double t) { return phi(t, 0.0); }, 0.0, 1e-3);
  EXPECT_NEAR(dot(Gk, v), slope, 1e-9);
  Vec Hk(Nr);
  oos_block_quartic_hessvec_rot(Hk.data(), m.U.data(), v.data(), m.F.data(), m.offs.data(), m.nblk,
                                qc.A, qc.B);
  const double wHv = dot(Hk, w);
  EXPECT_NEAR(wHv, mixed_difference(phi, 1e-4), 2e-6 * (1 + std::fabs(wHv)));
}

TEST_F(EigfitObjectives, BlockTransformAgainstDenseProduct) {
  const BlockModel m({2, 1, 3}, 37);
  // Dense block-diagonal U; P = U^T Q U.
  Vec Ud(m.N * m.N, 0.0);
  // The packed blocks are spread into a full matrix that is zero outside them, so the dense
  // product also tests the off-diagonal blocks, U_j^T Q_ji U_i.
  for (int b = 0; b < m.nblk; ++b)
    for (int l = 0; l < m.size(b); ++l)
      for (int k = 0; k < m.size(b); ++k)
        Ud[dense_at(m.offs[b] + k, m.offs[b] + l, m.N)] = m.U[m.uoff(b) + k + l * m.size(b)];
  const Vec ref = test::dense_to_packed(
      test::dense_mul(test::dense_mul(Ud, test::packed_to_dense(m.F, m.N), m.N, m.N, m.N, true), Ud,
                      m.N, m.N, m.N),
      m.N);
  Vec P(m.F.size());
  oos_blockdiag_transform(P.data(), m.F.data(), m.U.data(), m.offs.data(), m.nblk);
  EXPECT_LT(test::max_abs_difference(P, ref), 1e-14);
  // Source and destination are the same array here. Exact equality is required, so no element may
  // be overwritten while a later product still needs it.
  Vec Q = m.F; // in place
  oos_blockdiag_transform(Q.data(), Q.data(), m.U.data(), m.offs.data(), m.nblk);
  EXPECT_EQ(Q, P);
  // Identity blocks copy Q.
  Vec I(m.nU, 0.0);
  for (int b = 0; b < m.nblk; ++b)
    for (int k = 0; k < m.size(b); ++k) I[m.uoff(b) + k * (m.size(b) + 1)] = 1.0;
  oos_blockdiag_transform(P.data(), m.F.data(), I.data(), m.offs.data(), m.nblk);
  // Products with 0 and 1 are exact in floating point, so the copy can be compared without a
  // tolerance.
  EXPECT_EQ(P, m.F);
}

} // namespace eigfit_objectives_test
} // namespace talvero
