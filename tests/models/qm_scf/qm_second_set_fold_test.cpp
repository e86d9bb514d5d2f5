// Second-set folding of the QM model: W is half the derivative of Tr(F2 P)
// with respect to the coupling (central differences, shells of one and
// three functions), the closed form of one function coupled to one, a
// zero coupling, and the identity with the shell-normalised denominator
// terms at zero shift (the form the open-shell SCF and models 3 and -1 fold
// with).
#include "models/qm_scf/qm_second_set_fold.hpp"
#include "models/qm_scf/qm_denominator_terms.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_second_set_fold_test {

using Vec = std::vector<double>;

double fold_energy(const Vec& G, const Vec& P, const Vec& levels, const int* shells, int n, int n2, Vec* W = nullptr) {
  Vec F2(static_cast<std::size_t>(n) * (n + 1) / 2), w(G.size());
  qm_fold_second_set(F2.data(), w.data(), G.data(), P.data(), levels.data(), shells, n, n2);
  if (W) *W = w;
  double e = 0;
  for (int i = 0, at = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++at) e += (i == j ? 1.0 : 2.0) * F2[at] * P[at];
  return e;
}

TEST(QmSecondSetFold, HalfTheCouplingDerivative) {
  const int n = 4, n2 = 3, shells[] = {1, 3, 0};
  const Vec G = test::random_vec(n * n2, 81u), P = test::random_vec(n * (n + 1) / 2, 82u);
  const Vec levels = {-1.2, -0.7, -0.7, -0.7, 0.4, 0.9, 1.3};
  Vec W;
  fold_energy(G, P, levels, shells, n, n2, &W);
  const double h = 1e-5;
  double worst = 0;
  for (int k = 0; k < n * n2; ++k) {
    Vec gp = G, gm = G;
    gp[k] += h;
    gm[k] -= h;
    const double d = (fold_energy(gp, P, levels, shells, n, n2) - fold_energy(gm, P, levels, shells, n, n2)) / (2 * h);
    worst = std::max(worst, std::fabs(W[k] - 0.5 * d));
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(QmSecondSetFold, OneByOneAndZeroCoupling) {
  const int shells[] = {1, 0};
  const double g = 0.3, delta = 0.8, p = 1.7;
  const Vec G = {g}, P = {p}, levels = {-0.5, -0.5 + delta};
  Vec F2(1), W(1);
  qm_fold_second_set(F2.data(), W.data(), G.data(), P.data(), levels.data(), shells, 1, 1);
  const double w = 1 / (1 + g * g / (delta * delta));
  EXPECT_NEAR(F2[0], -w * g * g / delta, 1e-15);
  EXPECT_NEAR(W[0], -p * w * g / delta + p * w * w * g * g * g / (delta * delta * delta), 1e-15);
  const int sh[] = {2, 0};
  Vec Z(4, 0.0), F(3, 5.0), WZ(4, 5.0);
  const Vec PP = {1.0, 0.2, 0.8}, lv = {-1, -1, 0.5, 0.7};
  qm_fold_second_set(F.data(), WZ.data(), Z.data(), PP.data(), lv.data(), sh, 2, 2);
  EXPECT_EQ(F, Vec(3, 0.0));
  EXPECT_EQ(WZ, Vec(4, 0.0));
}

TEST(QmSecondSetFold, EqualsTheNormalisedDenominatorTermsAtZeroShift) {
  const int n = 4, n2 = 3, shells[] = {1, 3, 0};
  const Vec G = test::random_vec(n * n2, 91u), P = test::random_vec(n * (n + 1) / 2, 92u);
  const Vec levels = {-1.2, -0.7, -0.7, -0.7, 0.4, 0.9, 1.3};
  Vec F2(P.size()), W(G.size()), X(P.size()), Y(G.size()), T(G.size()), Z(G.size());
  qm_fold_second_set(F2.data(), W.data(), G.data(), P.data(), levels.data(), shells, n, n2);
  qm_normalised_denominator_terms(X.data(), Y.data(), T.data(), Z.data(), P.data(), G.data(), 0.0, shells,
                                  levels.data(), n, n2);
  for (std::size_t k = 0; k < F2.size(); ++k) EXPECT_NEAR(X[k], F2[k], 1e-15) << k;
  for (std::size_t k = 0; k < W.size(); ++k) EXPECT_NEAR(Y[k], W[k], 1e-15) << k;
}

} // namespace qm_second_set_fold_test
} // namespace talvero
