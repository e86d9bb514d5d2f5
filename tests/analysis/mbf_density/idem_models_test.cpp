// The idempotent density model: the explicit Hessian and multiplier kernel
// against their defining products, the quadratic Lagrangian and constraint
// against exact central differences and a dense reference, the
// trace-projected solver and its responses (transpose identity, finite
// differences, guards), the explicit-matrix density and its derivative,
// and the two multiplier fits reaching the exact projector of a gapped case.
#include "analysis/mbf_density/idem_cg_solver.hpp"
#include "analysis/mbf_density/idem_direct.hpp"
#include "analysis/mbf_density/idem_lagrangian.hpp"
#include "analysis/mbf_density/idem_multiplier_fit.hpp"

#include "idem_density_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace idem_models_test {

namespace ic = test::idemc;
using ic::dvec;
using ic::packed_at;
using ic::packed_len;

// Checks the idempotent density routines by setting their output against results the tests build
// themselves from plain packed-matrix products. A test draws its matrices from fixed seeds, calls
// the routine with stdout captured, and compares the numbers and, where the stopping behaviour
// matters, the printed lines. Quadratic quantities are differenced with large steps, because their
// central differences have no truncation error; solved densities need small steps and looser
// bounds. The later tests build on the earlier ones: once density and residual agree with their
// references, the multiplier fits are judged by the density that their final multiplier gives.
class IdemModels : public ::testing::Test {
protected:
  // The 16 is the work memory in MiB on which the n = 40 refusal test depends. With a larger value
  // that call would no longer be refused.
  void SetUp() override { test::init_runtime(16, 1); }
};

// EXPECT_EXIT matches its pattern against stderr only, so this is run in the child, ahead of the
// call under test, to point stdout at stderr. The flush comes first so that text already buffered
// still goes to the old stdout.
void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

// Inputs of the Lagrangian, with symmetric matrices as packed triangles. Y is the free variable
// and P = W*Y, element by element, is the density built from it; A is the multiplier of P^2 - P =
// 0, mu that of tr P = N, and s weights the penalty on masked elements. The struct is filled by
// position, so the field order must match model() and the brace list in the Lagrangian test.
struct Model {
  int n;
  dvec F, Y, A, W;
  double N, mu, s;
};

// F, Y and A take the seeds seed, seed + 1 and seed + 2, so calls with neighbouring seeds share
// random streams. N = n/2 is a default that a test may overwrite.
Model model(int n, bool zeros, double s, unsigned seed) {
  return {n,
          test::random_symmetric(n, seed),
          ic::shifted_random(n, seed + 1, 0.4, 0.3),
          ic::shifted_random(n, seed + 2, 0.8, 0.2),
          ic::mask_weights(n, zeros),
          0.5 * n,
          0.3,
          s};
}

// Dense reference of L(Y) from its definition.
double lagrangian_reference(const Model& m, const dvec& Y) {
  const int n = m.n;
  const dvec P = ic::hadamard(Y, m.W);
  // sym_product adds both orders of the factors, so equal factors give 2 P^2 and the half restores
  // P^2.
  dvec P2 = ic::sym_product(P, P, n);
  for (double& x : P2) x *= 0.5;
  const dvec Q = ic::axpy(P2, P, -1.0);
  // The last term equals +s/2 times the sum of (1 - W) Y^2 over the full matrix. Where W = 0 the
  // element drops out of P, and this penalty is the only term that still gives it curvature.
  return ic::trace_product(m.F, P, n) - m.mu * (ic::packed_trace(P, n) - m.N) +
         ic::trace_product(m.A, Q, n) - 0.5 * m.s * ic::trace_product(ic::axpy(P, Y, -1.0), Y, n);
}

TEST_F(IdemModels, HessianMatrixColumnsAreProductsOnUnitMatrices) {
  // With s = 0 masked elements have no curvature and their columns are zero; s = 0.7 puts the
  // penalty on the diagonal of H.
  for (const int n : {1, 3, 4})
    for (const double s : {0.0, 0.7}) {
      const Model m = model(n, true, s, 11u + n);
      const std::size_t c = packed_len(n);
      // H is symmetric, so only its packed lower triangle is stored: for n = 4, c = 10 and H has
      // 55 elements.
      dvec H(c * (c + 1) / 2), R(c);
      oos_idem_hessian_matrix(H.data(), m.A.data(), m.W.data(), n, s);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          const dvec E = ic::unit_matrix(n, i, j);
          oos_idem_hessian_product(R.data(), E.data(), m.A.data(), m.W.data(), n, s);
          const std::size_t b = packed_at(i, j);
          // Column b is read from the stored triangle, swapping the indices above the diagonal: p
          // = 3, b = 1 and p = 1, b = 3 both read element 3*4/2 + 1 = 7.
          for (std::size_t p = 0; p < c; ++p)
            EXPECT_NEAR(H[p >= b ? p * (p + 1) / 2 + b : b * (b + 1) / 2 + p], R[p], 1e-14)
                << "n=" << n << " s=" << s << " column " << b << " row " << p;
        }
    }
}

TEST_F(IdemModels, HessianMatrixEdgeCases) {
  const int n = 3;
  const std::size_t c = packed_len(n);
  const Model m = model(n, true, 0.9, 5);
  dvec H(c * (c + 1) / 2), zero(c, 0.0), one(c, 1.0);
  // With A = 0 the idempotency term drops out and H reduces to the penalty, which couples no two
  // elements.
  oos_idem_hessian_matrix(H.data(), zero.data(), m.W.data(), n, 0.9);
  for (std::size_t p = 0; p < c; ++p)
    for (std::size_t q = 0; q <= p; ++q) {
      // Tells whether packed index p is a diagonal matrix element; for n = 3 these are 0, 2 and 5.
      const bool diag_pos = [&] {
        for (int i = 0; i < n; ++i)
          if (p == packed_at(i, i)) return true;
        return false;
      }();
      // An off-diagonal unit matrix carries 0.5 in both mirrored places, hence the factor 0.5.
      // Where W = 0 the expected value is 0.9 on the matrix diagonal and 0.45 off it.
      const double want = p == q ? 0.9 * (1.0 - m.W[p]) * (diag_pos ? 1.0 : 0.5) : 0.0;
      EXPECT_NEAR(H[p * (p + 1) / 2 + q], want, 1e-15);
    }
}

TEST_F(IdemModels, MultiplierKernelColumnsMatchTheirDefinition) {
  for (const int n : {1, 3, 4}) {
    const Model m = model(n, true, 0.0, 21u + n);
    const std::size_t c = packed_len(n);
    const dvec B = test::random_symmetric(n, 99);
    dvec X = B; // the matrix the coefficients stand for
    // An off-diagonal coefficient is shared by two mirrored elements, so the matrix holds half of
    // it in each.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) X[packed_at(i, j)] *= 0.5;
    const dvec XW = ic::hadamard(X, m.W);
    // Unlike the Hessian, the kernel is not symmetric in general, so it is stored in full by
    // columns: row p of column b is at p + c*b.
    dvec K(c * c);
    // The expected columns do not contain the 7.0 passed here, so the result must not depend on
    // it.
    oos_idem_multiplier_kernel_matrix(K.data(), B.data(), m.W.data(), n, 7.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // The change of W*(P^2) type products when the density moves along one unit matrix: E XW +
        // XW E, masked once more by W.
        const dvec col = ic::hadamard(m.W, ic::sym_product(ic::unit_matrix(n, i, j), XW, n));
        const std::size_t b = packed_at(i, j);
        for (std::size_t p = 0; p < c; ++p) EXPECT_NEAR(K[p + c * b], col[p], 1e-14) << n;
      }
  }
}

TEST_F(IdemModels, LagrangianAgainstReferenceAndExactDifferences) {
  for (const bool unit : {false, true}) {
    Model m = model(4, true, 0.6, 31);
    // W = 1 makes P equal to Y, which removes the mask from the checks that follow.
    if (unit) m.W.assign(m.W.size(), 1.0);
    const int n = m.n;
    const std::size_t c = packed_len(n);
    dvec G(c), GA(c), Gp(c), Gm(c), R(c), scratch(c);
    double E = 0, dmu = 0, Ep = 0, Em = 0, t = 0;
    oos_idem_lagrangian(&E, G.data(), GA.data(), &dmu, m.F.data(), m.Y.data(), m.N, m.mu, m.s,
                        m.A.data(), m.W.data(), n);
    EXPECT_NEAR(E, lagrangian_reference(m, m.Y), 1e-13);
    const dvec P = ic::hadamard(m.Y, m.W);
    // The derivative in mu is minus the trace error, so it is zero exactly when tr P = N.
    EXPECT_NEAR(dmu, -(ic::packed_trace(P, n) - m.N), 1e-14);
    dvec P2 = ic::sym_product(P, P, n);
    for (double& x : P2) x *= 0.5;
    EXPECT_LT(ic::dense_max_diff(GA, ic::axpy(P2, P, -1.0)), 1e-14);
    // L is quadratic: central differences along D are exact to rounding.
    const dvec D = test::random_symmetric(n, 77);
    // With h = 0.5 the divisor 2h is 1, so the difference is not magnified by a small divisor as
    // it would be with a tiny step.
    const double h = 0.5;
    const dvec Yp = ic::axpy(m.Y, D, h), Ym = ic::axpy(m.Y, D, -h);
    oos_idem_lagrangian(&Ep, Gp.data(), scratch.data(), &t, m.F.data(), Yp.data(), m.N, m.mu, m.s,
                        m.A.data(), m.W.data(), n);
    oos_idem_lagrangian(&Em, Gm.data(), scratch.data(), &t, m.F.data(), Ym.data(), m.N, m.mu, m.s,
                        m.A.data(), m.W.data(), n);
    EXPECT_NEAR((Ep - Em) / (2 * h), ic::trace_product(G, D, n), 1e-12);
    oos_idem_hessian_product(R.data(), D.data(), m.A.data(), m.W.data(), n, m.s);
    // The gradient is linear in Y, so its difference along D must equal the Hessian product,
    // whatever the size of h.
    for (std::size_t k = 0; k < c; ++k) EXPECT_NEAR((Gp[k] - Gm[k]) / (2 * h), R[k], 1e-12);
    if (unit) { // W = 1: the penalty vanishes
      EXPECT_NEAR(E, lagrangian_reference({n, m.F, m.Y, m.A, m.W, m.N, m.mu, 0.0}, m.Y), 1e-13);
    }
  }
}

TEST_F(IdemModels, ConstraintJacobianTransposeAndDifferences) {
  const Model m = model(4, true, 0.0, 41);
  const int n = m.n;
  const std::size_t c = packed_len(n);
  const dvec D = test::random_symmetric(n, 3), X = test::random_symmetric(n, 4);
  dvec JD(c), JtX(c), JtX2(c), Rp(c), Rm(c);
  // One routine serves both directions: flag 1 reads the second buffer and fills the first, flag
  // -1 does the reverse. The copies keep D and X intact for the identity below.
  dvec Dm = D;
  oos_idem_constraint_jacobian(JD.data(), Dm.data(), m.Y.data(), m.W.data(), n, 1);
  dvec Xm = X;
  oos_idem_constraint_jacobian(Xm.data(), JtX.data(), m.Y.data(), m.W.data(), n, -1);
  oos_idem_constraint_adjoint(X.data(), JtX2.data(), m.Y.data(), m.W.data(), n);
  // Exact equality: the adjoint entry point must give the same bits as the flag form.
  EXPECT_EQ(JtX, JtX2);
  // The defining property of a transpose, tr(J(D) X) = tr(D J^T(X)). It catches a wrong weight on
  // off-diagonal elements, which count twice in the trace.
  EXPECT_NEAR(ic::trace_product(JD, X, n), ic::trace_product(D, JtX, n), 1e-13);
  // P^2 - P is quadratic in Y: its central difference is J(D) to rounding.
  const double h = 0.25;
  oos_idem_residual(Rp.data(), ic::axpy(m.Y, D, h).data(), m.W.data(), n);
  oos_idem_residual(Rm.data(), ic::axpy(m.Y, D, -h).data(), m.W.data(), n);
  for (std::size_t k = 0; k < c; ++k) EXPECT_NEAR((Rp[k] - Rm[k]) / (2 * h), JD[k], 1e-13);
  // An idempotent P gives a zero residual.
  const ic::GappedCase g = ic::gapped_case(4, 2, 8);
  const dvec one(c, 1.0);
  oos_idem_residual(Rp.data(), g.P.data(), one.data(), n);
  EXPECT_LT(ic::max_abs(Rp), 1e-14);
}

// A case with a positive definite Hessian: A near 0.8 I, s = 0.5.
Model solvable(int n, unsigned seed) { return model(n, true, 0.5, seed); }

// max|traceless part of H X + B|.
double projected_residual(const Model& m, const dvec& X, const dvec& B) {
  dvec R(X.size());
  oos_idem_hessian_product(R.data(), X.data(), m.A.data(), m.W.data(), m.n, m.s);
  // B enters as a gradient, so the equation solved is H X = -B and the residual is a sum.
  R = ic::axpy(R, B, 1.0);
  // X may only move within traceless matrices, so at the solution H X + B can still be a multiple
  // of the identity. Taking off the mean diagonal removes it: a diagonal of 3, 1, 1, 3 has t = 2
  // and leaves 1, -1, -1, 1.
  const double t = ic::packed_trace(R, m.n) / m.n;
  for (int i = 0; i < m.n; ++i) R[packed_at(i, i)] -= t;
  return ic::max_abs(R);
}

TEST_F(IdemModels, CgSolveIsTracelessAndSolves) {
  const Model m = solvable(4, 51);
  const dvec B = test::random_symmetric(4, 52);
  dvec X(B.size());
  // Traceless symmetric 4 x 4 matrices have 9 free elements, so conjugate gradients would finish
  // within 9 steps in exact arithmetic; the limit of 64 leaves room for rounding.
  const std::string out = test::capture_stdout(
      [&] { oos_idem_cg_solve(X.data(), B.data(), m.A.data(), m.W.data(), 4, 64, m.s, 1e-12); });
  EXPECT_NEAR(ic::packed_trace(X, 4), 0.0, 1e-14);
  EXPECT_LT(projected_residual(m, X, B), 1e-11);
  EXPECT_NE(out.find("it=   0: gn="), std::string::npos);
}

TEST_F(IdemModels, CgSolveEdgeCases) {
  const Model m = solvable(4, 53);
  const std::size_t c = packed_len(4);
  // X starts at 9 so that a zero result proves the solver wrote it.
  dvec X(c, 9.0), B(c, 0.0);
  // B = 0: one converged line, X = 0.
  std::string out = test::capture_stdout(
      [&] { oos_idem_cg_solve(X.data(), B.data(), m.A.data(), m.W.data(), 4, 10, m.s, 1e-10); });
  EXPECT_EQ(out, "it=   0: gn= 0.0000000000 gm=0.0000000000\n");
  EXPECT_EQ(ic::max_abs(X), 0.0);
  // maxit <= 0: nothing printed, X = 0.
  X.assign(c, 9.0);
  B = test::random_symmetric(4, 54);
  out = test::capture_stdout(
      [&] { oos_idem_cg_solve(X.data(), B.data(), m.A.data(), m.W.data(), 4, 0, m.s, 1e-10); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(ic::max_abs(X), 0.0);
  // A multiple of the identity has no traceless part.
  B.assign(c, 0.0);
  // The projection subtracts the mean diagonal 2.5 and leaves a zero right-hand side.
  for (int i = 0; i < 4; ++i) B[packed_at(i, i)] = 2.5;
  // No norm can fall below a tolerance of -1, yet one printed line out of 10 allowed is expected:
  // a zero residual has to end the loop by itself.
  out = test::capture_stdout(
      [&] { oos_idem_cg_solve(X.data(), B.data(), m.A.data(), m.W.data(), 4, 10, m.s, -1.0); });
  EXPECT_EQ(ic::max_abs(X), 0.0);
  EXPECT_EQ(test::count_of(out, "it="), 1);
  // Zero curvature (A = 0, s = 0): a message, no NaN.
  const dvec zero(c, 0.0);
  B = test::random_symmetric(4, 55);
  // The step length divides by the curvature along the search direction, which is zero here;
  // unguarded, it would fill X with NaN or infinity.
  out = test::capture_stdout(
      [&] { oos_idem_cg_solve(X.data(), B.data(), zero.data(), m.W.data(), 4, 10, 0.0, 1e-10); });
  EXPECT_NE(out.find("zero or non-finite curvature"), std::string::npos);
  for (double x : X) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(IdemModels, DensitiesHaveTraceNAndAgree) {
  for (const int n : {1, 4}) {
    Model m = solvable(n, 61u + n);
    // For n = 1 the trace condition alone fixes Y. For n = 4 the 1.7 replaces the default N = 2.
    m.N = n == 1 ? 1.0 : 1.7;
    const std::size_t c = packed_len(n);
    dvec Yc(c), Yd(c), Yr(c), R(c);
    double mu = 0;
    test::capture_stdout([&] {
      oos_idem_density_solve(Yc.data(), m.F.data(), m.A.data(), m.W.data(), n, 64, m.N, m.s, 1e-13);
      oos_idem_density_direct(Yd.data(), &mu, m.F.data(), m.A.data(), m.W.data(), n, m.N, m.s, 0);
      // The last argument selects the output: 0 returns the density Y, 1 returns P^2 - P of that
      // same density.
      oos_idem_density_direct(Yr.data(), &mu, m.F.data(), m.A.data(), m.W.data(), n, m.N, m.s, 1);
    });
    EXPECT_NEAR(ic::packed_trace(Yc, n), m.N, 1e-13);
    EXPECT_NEAR(ic::packed_trace(Yd, n), m.N, 1e-13);
    EXPECT_LT(ic::dense_max_diff(Yc, Yd), 1e-11) << n;
    oos_idem_residual(R.data(), Yd.data(), m.W.data(), n);
    EXPECT_LT(ic::dense_max_diff(Yr, R), 1e-14);
    // Not converged, still of trace N.
    test::capture_stdout([&] {
      // One iteration is too few to converge, but the corrections are traceless, so stopping early
      // must not spoil the trace.
      oos_idem_density_solve(Yc.data(), m.F.data(), m.A.data(), m.W.data(), n, 1, m.N, m.s, 1e-13);
    });
    EXPECT_NEAR(ic::packed_trace(Yc, n), m.N, 1e-13);
  }
  // F = 0, A = 0 gives (N/n) I.
  const std::size_t c = packed_len(3);
  const dvec zero(c, 0.0), W = ic::mask_weights(3, false);
  dvec Y(c);
  test::capture_stdout(
      [&] { oos_idem_density_solve(Y.data(), zero.data(), zero.data(), W.data(), 3, 8, 1.2, 0.4, 1e-10); });
  // 1.2 / 3 = 0.4 on the diagonal. Neighbouring doubles near 0.4 are 5.6e-17 apart, so the bound
  // of 1e-16 lets the result be off by one last place.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(Y[packed_at(i, j)], i == j ? 0.4 : 0.0, 1e-16);
}

TEST_F(IdemModels, ResponsesTransposeAndDifferences) {
  const Model m = solvable(4, 71);
  const std::size_t c = packed_len(4);
  const double tol = 1e-13;
  dvec D(c), Dx(c), T(c), Dp(c), Dm(c);
  const dvec Q = test::random_symmetric(4, 72), R = test::random_symmetric(4, 73);
  test::capture_stdout([&] {
    oos_idem_density_solve(D.data(), m.F.data(), m.A.data(), m.W.data(), 4, 64, m.N, m.s, tol);
    // Despite its name, this call gives the change of the density when A moves along Q, as the
    // differences below confirm. The forward call maps a weight R on the density back to a weight
    // T on A. Both need the solved density D, so they come after the solve.
    oos_idem_response_adjoint(Dx.data(), Q.data(), D.data(), m.A.data(), m.W.data(), 4, m.s, tol, 64);
    oos_idem_response_forward(R.data(), T.data(), D.data(), m.A.data(), m.W.data(), 4, m.s, tol, 64);
    // The density is not quadratic in A, so the differences carry an error of order h^2 = 1e-8,
    // and a solver error near 1e-13 / 1e-4 = 1e-9. The bound of 1e-7 covers both.
    const double h = 1e-4;
    oos_idem_density_solve(Dp.data(), m.F.data(), ic::axpy(m.A, Q, h).data(), m.W.data(), 4, 64,
                           m.N, m.s, tol);
    oos_idem_density_solve(Dm.data(), m.F.data(), ic::axpy(m.A, Q, -h).data(), m.W.data(), 4, 64,
                           m.N, m.s, tol);
    // Dp is reused to hold the central difference.
    for (std::size_t k = 0; k < c; ++k) Dp[k] = (Dp[k] - Dm[k]) / (2 * h);
  });
  // Both sides are the first-order change of tr(R D) when A moves along Q, reached from opposite
  // ends.
  EXPECT_NEAR(ic::trace_product(R, Dx, 4), ic::trace_product(T, Q, 4), 1e-11);
  EXPECT_LT(ic::dense_max_diff(Dx, Dp), 1e-7);
  // The flag form and the in-place forward form.
  dvec M1(c), M2 = Q, B = R;
  test::capture_stdout([&] {
    oos_idem_response(M1.data(), M2.data(), D.data(), m.A.data(), m.W.data(), 4, m.s, tol, 0, 64);
    // Input and output are the same buffer here, so the routine has to be done with R before it
    // overwrites it; the exact comparison with T shows that it is.
    oos_idem_response_forward(B.data(), B.data(), D.data(), m.A.data(), m.W.data(), 4, m.s, tol, 64);
  });
  EXPECT_EQ(M1, Dx);
  EXPECT_EQ(B, T);
}

TEST_F(IdemModels, DirectDerivativeAgainstDifferences) {
  const Model m = solvable(3, 81);
  const std::size_t c = packed_len(3);
  for (const int flag : {0, 1}) {
    // dY holds c x c derivatives by columns: dY[k + c*a] is the change of output element k with
    // coefficient a of A.
    dvec Y(c), dY(c * c), Yp(c), Ym(c), Y0(c);
    double mu = 0;
    test::capture_stdout([&] {
      oos_idem_density_direct_deriv(Y.data(), dY.data(), m.F.data(), m.A.data(), m.W.data(), 3,
                                    m.N, m.s, flag);
      oos_idem_density_direct(Y0.data(), &mu, m.F.data(), m.A.data(), m.W.data(), 3, m.N, m.s, flag);
    });
    EXPECT_LT(ic::dense_max_diff(Y, Y0), 1e-13);
    // One diagonal and one off-diagonal coefficient, since only the latter is split over two
    // mirrored elements. For (2, 1), a = 4, and with c = 6 its column starts at 24.
    for (const auto& ij : {std::pair{0, 0}, std::pair{2, 1}}) {
      const dvec E = ic::unit_matrix(3, ij.first, ij.second);
      const double h = 1e-4;
      test::capture_stdout([&] {
        oos_idem_density_direct(Yp.data(), &mu, m.F.data(), ic::axpy(m.A, E, h).data(),
                                m.W.data(), 3, m.N, m.s, flag);
        oos_idem_density_direct(Ym.data(), &mu, m.F.data(), ic::axpy(m.A, E, -h).data(),
                                m.W.data(), 3, m.N, m.s, flag);
      });
      const std::size_t a = packed_at(ij.first, ij.second);
      for (std::size_t k = 0; k < c; ++k)
        EXPECT_NEAR((Yp[k] - Ym[k]) / (2 * h), dY[k + c * a], 1e-8) << flag << " " << a;
    }
  }
}

TEST_F(IdemModels, DirectDensityLeavesOutZeroEigenvalues) {
  // s = 0 with masked-out elements: the Hessian is exactly singular there.
  Model m = model(4, true, 0.0, 91);
  const std::size_t c = packed_len(4);
  dvec Y(c);
  double mu = 0;
  const std::string out = test::capture_stdout([&] {
    oos_idem_density_direct(Y.data(), &mu, m.F.data(), m.A.data(), m.W.data(), 4, m.N, 0.0, 0);
  });
  // Dividing by a zero eigenvalue would give infinity or NaN; those directions are left out and
  // reported, and the trace must still come out as N.
  EXPECT_NE(out.find("Hessian eigenvalues are zero"), std::string::npos);
  EXPECT_NEAR(ic::packed_trace(Y, 4), m.N, 1e-12);
  for (double y : Y) EXPECT_TRUE(std::isfinite(y));
}

TEST_F(IdemModels, DirectRouteRefusesBeyondTheMemory) {
  // n = 40: c = 820, three dense c x c arrays of 5.4 MB in 16 MiB.
  const int n = 40;
  const std::size_t c = packed_len(n);
  const dvec F(c, 0.0), W(c, 1.0);
  // One element is enough for dY only because the memory check ends the run before anything is
  // written; the full derivative would need 820 * 820 = 672400.
  dvec Y(c), dY(1);
  double mu = 0;
  EXPECT_EXIT((to_stderr(), oos_idem_density_direct_deriv(Y.data(), dY.data(), F.data(), F.data(),
                                                           W.data(), n, 20.0, 0.0, 0)),
              testing::ExitedWithCode(1), "n = 40 \\(c = n\\(n\\+1\\)/2 = 820\\) needs 18 MiB");
  EXPECT_EXIT((to_stderr(), oos_idem_multiplier_newton(Y.data(), F.data(), W.data(), n, 3, 20.0,
                                                        0.0, 1e-3)),
              testing::ExitedWithCode(1), "needs .* MiB of work space");
  (void)mu;
}

// The gapped case with W = 1 and a perturbed stationary multiplier.
struct FitStart {
  ic::GappedCase g;
  dvec W, A0;
};
// Perturbation 0 starts at the multiplier whose density is already the projector; 0.05 adds that
// multiple of a random symmetric matrix, so the fit has work to do.
FitStart fit_start(double perturbation) {
  FitStart f{ic::gapped_case(4, 2, 101), {}, {}};
  f.W.assign(packed_len(4), 1.0);
  f.A0 = ic::axpy(f.g.A, test::random_symmetric(4, 102), perturbation);
  return f;
}

TEST_F(IdemModels, NewtonFitReachesTheExactProjector) {
  FitStart f = fit_start(0.05);
  dvec A = f.A0, Y(packed_len(4));
  double mu = 0;
  const std::string out = test::capture_stdout([&] {
    oos_idem_multiplier_newton(A.data(), f.g.F.data(), f.W.data(), 4, 60, 2.0, 0.3, 1e-10);
    // The fit hands back only the multiplier, in place, so the density is solved again from it.
    // The projector has trace 2, the N passed to both calls.
    oos_idem_density_direct(Y.data(), &mu, f.g.F.data(), A.data(), f.W.data(), 4, 2.0, 0.3, 0);
  });
  EXPECT_NE(out.find("IT= -"), std::string::npos) << out.substr(out.size() - 2000);
  EXPECT_LT(ic::dense_max_diff(Y, f.g.P), 1e-9);
  // One step moves no element of A by more than 1/16.
  dvec A1 = f.A0;
  test::capture_stdout(
      [&] { oos_idem_multiplier_newton(A1.data(), f.g.F.data(), f.W.data(), 4, 1, 2.0, 0.3, 1e-10); });
  // The factor 1 + 1e-11 allows for rounding when the step is added to A. The check after it
  // ensures that the bound is not met merely by standing still.
  EXPECT_LE(ic::dense_max_diff(A1, f.A0), 0.0625 * (1 + 1e-11));
  EXPECT_GT(ic::dense_max_diff(A1, f.A0), 0.0);
}

TEST_F(IdemModels, SubspaceFitReachesTheExactProjector) {
  FitStart f = fit_start(0.05);
  dvec A = f.A0, Y(packed_len(4));
  const std::string out = test::capture_stdout([&] {
    oos_idem_multiplier_fit(A.data(), f.g.F.data(), f.W.data(), 4, 60, 16, 2.0, 0.3, 1e-9, 1e-13);
    // The density is rebuilt by the iterative solver here, where the Newton test uses the explicit
    // matrix.
    oos_idem_density_solve(Y.data(), f.g.F.data(), A.data(), f.W.data(), 4, 64, 2.0, 0.3, 1e-13);
  });
  EXPECT_NE(out.find("IT="), std::string::npos);
  EXPECT_LT(ic::dense_max_diff(Y, f.g.P), 1e-8);
  // One outer iteration moves no element by more than 1/32.
  dvec A1 = f.A0;
  test::capture_stdout([&] {
    oos_idem_multiplier_fit(A1.data(), f.g.F.data(), f.W.data(), 4, 1, 16, 2.0, 0.3, 1e-9, 1e-13);
  });
  // The limit is half that of a Newton step: 0.03125 against 0.0625.
  EXPECT_LE(ic::dense_max_diff(A1, f.A0), 0.03125 * (1 + 1e-11));
  EXPECT_GT(ic::dense_max_diff(A1, f.A0), 0.0);
}

TEST_F(IdemModels, FitsLeaveAnIdempotentStartAndZeroIterationsAlone) {
  FitStart f = fit_start(0.0);
  for (const int maxit : {0, 5}) {
    dvec A = f.g.A, B = f.g.A;
    const std::string out = test::capture_stdout([&] {
      oos_idem_multiplier_fit(A.data(), f.g.F.data(), f.W.data(), 4, maxit, 8, 2.0, 0.3, 1e-8, 1e-14);
      oos_idem_multiplier_newton(B.data(), f.g.F.data(), f.W.data(), 4, maxit, 2.0, 0.3, 1e-8);
    });
    // The count covers both fits together: no line for zero iterations, three in total when five
    // are allowed.
    EXPECT_EQ(test::count_of(out, "IT="), maxit == 0 ? 0 : 3) << out;
    // The subspace fit must return A bit for bit, so it has to stop before any update. With
    // iterations allowed, the Newton fit may still shift A slightly, hence its bound of 1e-7.
    EXPECT_EQ(A, f.g.A);
    if (maxit == 0) EXPECT_EQ(B, f.g.A);
    else EXPECT_LT(ic::dense_max_diff(B, f.g.A), 1e-7);
  }
}

TEST_F(IdemModels, FitsStopOnAResidualThatIsNotFinite) {
  FitStart f = fit_start(0.0);
  // Comparisons with NaN are false, so a test for a small residual would not end the loop; the
  // single printed line shows that a separate check stops it at once.
  dvec A(f.g.A.size(), std::nan(""));
  const std::string out = test::capture_stdout([&] {
    oos_idem_multiplier_fit(A.data(), f.g.F.data(), f.W.data(), 4, 5, 8, 2.0, 0.3, 1e-8, 1e-14);
  });
  EXPECT_EQ(test::count_of(out, "IT="), 1) << out;
  EXPECT_NE(out.find("multiplier fit: the multiplier, the idempotency residual or its gradient is "
                     "not finite"),
            std::string::npos);
  // The explicit route stops the run at the density.
  EXPECT_EXIT((to_stderr(), oos_idem_multiplier_newton(A.data(), f.g.F.data(), f.W.data(), 4, 5,
                                                        2.0, 0.3, 1e-8)),
              testing::ExitedWithCode(1), "the density is not finite");
}

} // namespace idem_models_test
} // namespace talvero
