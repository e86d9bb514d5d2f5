// Exchange matrices of general (non-symmetric) densities from the fitted
// tensor against dense sums of the in-core three-index integrals and the
// inverse metric: K(m, n) = sum_ls sum_PQ (ml|P) V^-1_PQ (Q|sn) P(l, s).
#include "scf/ri/ri_hf.hpp"

#include "../../integrals/coulomb_fit/fit_gradient_support.hpp"
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::test {
namespace ri_exchange_dense_test {
namespace {

using i64 = std::int64_t;

TEST(RiExchangeDense, GeneralDensitiesMatchDenseSums) {
  init_runtime(256, 64);
  FitSystem sys({0.0, 0.0, 0.0, 0.3, -0.4, 1.6}, {0, 1}, orbital_elements(), fit_elements());
  // Two densities are passed in one call, so the second one also exercises the offset c * n * n at
  // which each density and its K matrix start.
  const int n = sys.nbf(), M = sys.nfit(), count = 2;
  const i64 U = static_cast<i64>(n) * (n + 1) / 2, UM = static_cast<i64>(M) * (M + 1) / 2;
  // T keeps the fit index fastest: element (ml|Q) sits at pk(m, l) * M + Q, giving U * M values in
  // all.
  std::vector<double> V(UM), Vinv(UM), T(static_cast<std::size_t>(U * M));
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, 0, 0.0);
  // Reference and fitted tensor both start from the factor f, so a difference in K cannot come
  // from two separate factorizations of V.
  ri_metric_inverse_from_factor(Vinv.data(), f);
  int2e_coulomb3c_full_incore(sys.orbital, sys.fit, T.data(), 1e-16);
  ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-16);
  // Packed index that accepts either order, needed because the loops below run over full squares:
  // pk(2, 1) and pk(1, 2) both give 2 * 3 / 2 + 1 = 4.
  auto pk = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  // The random values are not symmetrised, so an exchange of l and s in P, or of m and n in K,
  // would show up in the comparison.
  const std::vector<double> P = random_vec(static_cast<std::size_t>(count) * n * n, 17);
  std::vector<double> K(P.size());
  ri_tensor_exchange_dense(t, P.data(), count, K.data());
  double err = 0.0, big = 0.0;
  for (int c = 0; c < count; ++c) {
    // X_P(m, s) = sum_l (ml|P) P(l, s); W_Q(n, s) = sum_P V^-1_QP (sn|P).
    std::vector<double> X(static_cast<std::size_t>(M) * n * n, 0.0), W(X.size(), 0.0);
    for (int Q = 0; Q < M; ++Q)
      for (int m = 0; m < n; ++m)
        for (int s = 0; s < n; ++s) {
          double x = 0.0, w = 0.0;
          // P is stored by rows, with l as the row. Summing over the column instead would give the
          // exchange of the transposed density.
          for (int l = 0; l < n; ++l)
            x += T[static_cast<std::size_t>(pk(m, l)) * M + Q] * P[(static_cast<std::size_t>(c) * n + l) * n + s];
          // W does not contain P. Putting the inverse metric wholly on this side leaves X as a
          // plain contraction, and the product below then applies V^-1 exactly once.
          for (int R = 0; R < M; ++R) w += Vinv[pk(Q, R)] * T[static_cast<std::size_t>(pk(m, s)) * M + R];
          X[(static_cast<std::size_t>(Q) * n + m) * n + s] = x;
          W[(static_cast<std::size_t>(Q) * n + m) * n + s] = w;
        }
    for (int m = 0; m < n; ++m)
      for (int k = 0; k < n; ++k) {
        double ref = 0.0;
        for (int Q = 0; Q < M; ++Q)
          for (int s = 0; s < n; ++s)
            ref += X[(static_cast<std::size_t>(Q) * n + m) * n + s] * W[(static_cast<std::size_t>(Q) * n + k) * n + s];
        big = std::max(big, std::fabs(ref));
        // The error is absolute and later compared with the largest reference element, so elements
        // that nearly cancel do not need ten correct digits of their own.
        err = std::max(err, std::fabs(K[(static_cast<std::size_t>(c) * n + m) * n + k] - ref));
      }
  }
  EXPECT_GT(big, 1e-2);
  EXPECT_LT(err, 1e-10 * big);
}

} // namespace
}  // namespace ri_exchange_dense_test
} // namespace talvero::test
