// The Eha term on O, H, O, H: its value against the s and mean occupations
// of the occupation blocks, and every derivative against central
// differences (coordinates, variables, populations, and the half-weighted
// variable Hessian along column steps).
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_blocks/dm_eha_term.hpp"
#include "models/dm_blocks/dm_occ_term_checks.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_eha_term_test {

// Checks the Eha term on a fixed four-atom geometry by evaluating it at displaced inputs. The
// fixture holds one reference point and two wrappers, one returning energy, variable gradient and
// populations gradient in a single vector, the other the coordinate gradient. The tests difference
// those wrappers to judge the analytic kernels, so the energy comes first: it is tied to the
// occupation blocks, its gradients to it, and the second derivatives to the gradients.
class DmEhaTerm : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 1); }
  // Pair coordinates (11) and three atom variables the term does not read.
  static constexpr int N = 4, P = 11, L = 14;
  const int flags[N] = {1, 0, 1, 0};
  // One entry per flagged atom, not per atom: h[0] belongs to atom 0 and h[1] to atom 2. The
  // unequal values make a mix-up of the two visible.
  const double h[2] = {0.3, -0.5};
  const std::vector<double> X0 = {0.0, 0.1, -0.05, 1.75, 0.2, 0.1, 0.3, 2.55, 0.4, -0.5, 2.9, 1.6};
  const std::vector<double> W0 = {1.0, 0.95, 0.7, 0.9, 0.2, -0.3, 0.25, 0.1, 0.6, 0.15, 0.3, 0.4, -0.2, 0.1};
  const std::vector<double> G0 = {6.1, 0.8, 5.7, 1.1};
  // (E, gW, phi) at W, G, X.
  std::vector<double> energy(const std::vector<double>& W, const std::vector<double>& G,
                             const std::vector<double>& X) const {
    std::vector<double> out(1 + L + N, 0.0);
    // Layout of out: the energy at 0, dE/dW at 1 to 14, dE/dG at 15 to 18. Callers skip the first
    // entry to get the gradients.
    dm_eha_energy(out.data(), out.data() + 1, W.data(), out.data() + 1 + L, G.data(), X.data(), h,
                  flags, N);
    return out;
  }
  std::vector<double> grad(const std::vector<double>& X) const {
    std::vector<double> g(3 * N, 0.0);
    // W0 and G0 stay fixed here, so differencing this wrapper gives the pure coordinate Hessian.
    dm_eha_grad(g.data(), W0.data(), G0.data(), X.data(), h, flags, N);
    return g;
  }
};

TEST_F(DmEhaTerm, ValueAndDerivatives) {
  // Value: h (Tr Y / 4 - Y_ss) per p-atom.
  std::vector<double> Y(22);
  const double w[N] = {1, 1, 1, 1};
  dm_density_blocks(Y.data(), W0.data(), G0.data(), X0.data(), w, flags, 0.0, N);
  const std::vector<double> e0 = energy(W0, G0, X0);
  // Y packs 10 + 1 + 10 + 1 entries, so the ss elements of the two p-atoms sit at 0 and 11. The
  // populations stand in for the traces: 6.1 / 4 = 1.525 and 5.7 / 4 = 1.425.
  EXPECT_NEAR(e0[0], 0.3 * (6.1 / 4 - Y[0]) - 0.5 * (5.7 / 4 - Y[11]), 1e-14);
  // Variables and populations.
  std::vector<double> y = W0;
  // W followed by G matches the order of the gradients in e0, so one Jacobian covers both.
  y.insert(y.end(), G0.begin(), G0.end());
  auto e_of_y = [&](const std::vector<double>& yy) {
    return std::vector<double>{energy(std::vector<double>(yy.begin(), yy.begin() + L),
                                      std::vector<double>(yy.begin() + L, yy.end()), X0)[0]};
  };
  test::mm_expect_close(std::vector<double>(e0.begin() + 1, e0.end()), test::mm_fd_jacobian(e_of_y, y, 1e-3),
                        1e-8, "dE/dW, dE/dG");
  // Coordinates: gradient, Hessian, mixed blocks.
  test::mm_expect_close(
      grad(X0),
      test::mm_fd_jacobian([&](const std::vector<double>& X) { return std::vector<double>{energy(W0, G0, X)[0]}; }, X0, 1e-3),
      1e-8, "dE/dX");
  std::vector<double> H(3 * N * (3 * N + 1) / 2, 0.0), CX(3 * N * L, 0.0), Z(3 * N * N, 0.0);
  dm_eha_hess(H.data(), W0.data(), G0.data(), X0.data(), h, flags, N);
  dm_eha_cross(CX.data(), W0.data(), Z.data(), G0.data(), X0.data(), h, flags, L, N);
  const std::vector<double> Hn = test::mm_fd_jacobian([&](const std::vector<double>& X) { return grad(X); }, X0, 1e-3);
  // H is a packed lower triangle while Hn is a full matrix with the displaced coordinate as
  // column. For i = 3, j = 1 that compares H[7] with Hn[15].
  for (int i = 0; i < 3 * N; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(H[i * (i + 1) / 2 + j], Hn[i + 3 * N * j], 1e-7) << i << " " << j;
  const std::vector<double> M = test::mm_fd_jacobian_rows(
      [&](const std::vector<double>& X) {
        const std::vector<double> e = energy(W0, G0, X);
        return std::vector<double>(e.begin() + 1, e.end());
      },
      X0, 1e-3);
  for (int c = 0; c < 3 * N; ++c) {
    for (int k = 0; k < L; ++k) EXPECT_NEAR(CX[c * L + k], M[c * (L + N) + k], 1e-7) << c << " " << k;
    // Each row of M has 18 entries, the populations after the 14 variables. For c = 2, a = 1 that
    // is M[51] against Z[9].
    for (int a = 0; a < N; ++a) EXPECT_NEAR(Z[c * N + a], M[c * (L + N) + L + a], 1e-7) << c << " " << a;
  }
}

TEST_F(DmEhaTerm, HalfTheVariableHessianAlongColumnSteps) {
  const int cols = 3 * N;
  std::vector<double> A(cols * L), O(cols * N), CX(cols * L, 0.0), Z(cols * N, 0.0);
  // Steps for the three variables the term does not read are zero in every column.
  for (int k = 0; k < cols * L; ++k) A[k] = (k % L) < P ? std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < cols * N; ++k) O[k] = 0.1 * std::cos(0.7 * k);
  dm_eha_coord_hess(CX.data(), A.data(), W0.data(), Z.data(), O.data(), G0.data(), X0.data(), h, flags, L, N, cols);
  // Samples columns 0, 5 and 10 of the 12.
  for (int c = 0; c < cols; c += 5) {
    const std::vector<double> d = test::mm_fd_jacobian(
        [&](const std::vector<double>& s) {
          std::vector<double> W = W0, G = G0;
          for (int k = 0; k < L; ++k) W[k] += s[0] * A[c * L + k];
          // W and G move together with one scalar s, so the derivative at s = 0 includes the mixed
          // W-G part of the Hessian.
          for (int a = 0; a < N; ++a) G[a] += s[0] * O[c * N + a];
          const std::vector<double> e = energy(W, G, X0);
          return std::vector<double>(e.begin() + 1, e.end());
        },
        {0.0}, 1e-3);
    // The kernel returns half the Hessian-vector product, hence the 0.5 on the differences.
    for (int k = 0; k < L; ++k) EXPECT_NEAR(CX[c * L + k], 0.5 * d[k], 1e-8) << c << " " << k;
    for (int a = 0; a < N; ++a) EXPECT_NEAR(Z[c * N + a], 0.5 * d[L + a], 1e-8) << c << " " << a;
  }
  // All h = 0: nothing.
  const double h0[2] = {0, 0};
  std::vector<double> gW(L, 0.0), phi(N, 0.0);
  double E = 0;
  dm_eha_energy(&E, gW.data(), W0.data(), phi.data(), G0.data(), X0.data(), h0, flags, N);
  // Exact equality, since zero weights must leave no rounding residue.
  EXPECT_EQ(E, 0.0);
  for (double v : gW) EXPECT_EQ(v, 0.0);
}

TEST_F(DmEhaTerm, DeveloperChecksAtTheirStepSquared) {
  const int cols = 3 * N;
  std::vector<double> A(cols * L), O(cols * N);
  for (int k = 0; k < cols * L; ++k) A[k] = (k % L) < P ? std::sin(0.3 + 0.41 * k) : 0.0;
  for (int k = 0; k < cols * N; ++k) O[k] = 0.1 * std::cos(0.7 * k);
  double w[2];
  const std::string out = test::capture_stdout([&] {
    w[0] = dm_test_eha(W0.data(), G0.data(), X0.data(), h, flags, L, N);
    w[1] = dm_test_eha_coord_hess(A.data(), W0.data(), O.data(), G0.data(), X0.data(), h, flags, L, N);
  });
  // Step 2^-12: its square is 6.0e-8.
  EXPECT_LT(w[0], 1e-6) << w[0];
  EXPECT_LT(w[1], 1e-6) << w[1];
  EXPECT_NE(out.find("h: max="), std::string::npos);
}

} // namespace dm_eha_term_test
} // namespace talvero
