// The derivative of the regularised inverse g(V) = V / (1 - exp(-V/t)):
// against central differences of g evaluated through a dense
// eigen-decomposition (eigenvalues from zero, one pair nearly equal), on any
// number of processes; the pair weight at coinciding and non-positive
// arguments against the derivative of g.
#include "integrals/coulomb_fit/regularised_inverse.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::test {
namespace regularised_inverse_mpi_test {
namespace {

using Vec = std::vector<double>;

// g(v) = v / (1 - exp(-c v)), analytic through v = 0 (where it is 1/c).
double g(double v, double c) { return v != 0.0 ? v / -std::expm1(-c * v) : 1.0 / c; }

// g of a packed symmetric matrix, packed.
Vec g_packed(const Vec& X, int n, double c) {
  Vec A = X, U(static_cast<std::size_t>(n) * n), w(n), out(X.size(), 0.0);
  eig_sym(A.data(), U.data(), w.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < n; ++k) out[i * (i + 1) / 2 + j] += U[k * n + i] * g(w[k], c) * U[k * n + j];
  return out;
}

TEST(RegularisedInverseMpi, DerivativeEqualsDifferencesOfTheMatrixFunction) {
  const int n = 6;
  const double t = 0.5, c = 1.0 / t, h = 1e-5;
  // V = U diag(v) U^T with an orthogonal U from a random symmetric matrix.
  Vec S = random_vec(static_cast<std::size_t>(n) * (n + 1) / 2, 7), U(n * n), w(n);
  eig_sym(S.data(), U.data(), w.data(), n);
  const Vec v = {0.0, 1e-4, 0.3, 0.3000001, 2.5, 4.0};
  Vec V(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < n; ++k) V[i * (i + 1) / 2 + j] += U[k * n + i] * v[k] * U[k * n + j];
  const Vec P = random_vec(V.size(), 11);
  if (run_state.master) {
    rec_alloc(rec::test::A, 8 * static_cast<std::int64_t>(P.size()));
    rec_write(rec::test::A, 0, P.data(), 8 * static_cast<std::int64_t>(P.size()));
    Vec eig(V.size(), 0.0);
    eig.insert(eig.end(), v.begin(), v.end());
    eig.insert(eig.end(), U.begin(), U.end());
    rec_alloc(rec::test::B, 8 * static_cast<std::int64_t>(eig.size()));
    rec_write(rec::test::B, 0, eig.data(), 8 * static_cast<std::int64_t>(eig.size()));
  }
  ri_regularised_inverse_derivative(rec::test::A, rec::test::B, n, t);
  if (!run_state.master) return;
  Vec D(P.size());
  rec_read(rec::test::A, 0, D.data(), 8 * static_cast<std::int64_t>(D.size()));
  rec_free(rec::test::B);
  rec_free(rec::test::A);
  // g is smooth through the zero eigenvalue, so the steps may cross it.
  Vec Vp = V, Vm = V;
  for (std::size_t k = 0; k < V.size(); ++k) {
    Vp[k] += h * P[k];
    Vm[k] -= h * P[k];
  }
  const Vec gp = g_packed(Vp, n, c), gm = g_packed(Vm, n, c);
  for (std::size_t k = 0; k < D.size(); ++k)
    EXPECT_NEAR(D[k], (gp[k] - gm[k]) / (2 * h), 2e-6) << k;
}

TEST(RegularisedInverseMpi, PairWeightAtCoincidingAndNonPositiveArguments) {
  const double c = 3.0;
  for (double a : {0.05, 0.7, 4.0}) {
    const double d = 1e-5 * a;
    EXPECT_NEAR(ri_regularised_inverse_weight(a, a, c), (g(a + d, c) - g(a - d, c)) / (2 * d), 1e-8);
    EXPECT_NEAR(ri_regularised_inverse_weight(a, 2 * a, c), (g(2 * a, c) - g(a, c)) / a, 1e-12);
  }
  // g'(0) = 1/2; a negative argument counts as zero.
  EXPECT_NEAR(ri_regularised_inverse_weight(0.0, 0.0, c), 0.5, 1e-14);
  EXPECT_EQ(ri_regularised_inverse_weight(-2.0, 0.0, c), ri_regularised_inverse_weight(0.0, 0.0, c));
  EXPECT_NEAR(ri_regularised_inverse_weight(-1.0, 1.0, c), g(1.0, c) - 1.0 / c, 1e-12);
  // The packed form weights element (i, j) with (v_j, v_i).
  Vec Pk = {1.0, 2.0, 3.0};
  const double v[2] = {0.2, 1.5};
  ri_regularised_inverse_weights_packed(Pk.data(), v, 2, c);
  EXPECT_DOUBLE_EQ(Pk[1], 2.0 * ri_regularised_inverse_weight(0.2, 1.5, c));
  EXPECT_DOUBLE_EQ(Pk[2], 3.0 * ri_regularised_inverse_weight(1.5, 1.5, c));
}

} // namespace
}  // namespace regularised_inverse_mpi_test
} // namespace talvero::test
