// Fock matrix projected onto the primary set: for F = K diag(eps) K^T over
// random orthonormal orbitals K, without secondary functions the projected
// matrix has all of F's eigenvalues; with them it keeps the occupied
// eigenvalues (the occupied space lies in the projected set), all of them
// when every primary function is occupied; an occupied orbital without
// primary weight is refused.
#include "models/qm_scf/qm_project_fock.hpp"

#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_project_fock_test {

using Vec = std::vector<double>;

std::size_t pk(int r, int c) { return static_cast<std::size_t>(std::max(r, c)) * (std::max(r, c) + 1) / 2 + std::min(r, c); }

Vec eigenvalues(Vec packed, int n) {
  Vec V(static_cast<std::size_t>(n) * n), w(n);
  eig_jacobi(packed.data(), V.data(), w.data(), n, 0);
  return w;
}

TEST(QmProjectFock, OccupiedLevelsKept) {
  test::init_runtime();
  const Vec eps = {-1.1, -0.6, -0.35, 0.2, 0.45, 0.8, 1.3};
  struct Case {
    int no, nb, n;
  } cases[] = {{2, 5, 5}, {2, 4, 7}, {4, 4, 7}, {0, 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.no * 100 + c.nb * 10 + c.n);
    Vec K = test::random_vec(static_cast<std::size_t>(c.n) * c.n, 91u);
    ASSERT_EQ(orth_gram_schmidt_drop(nullptr, K.data(), c.n, c.n, 0.0), c.n);
    Vec F(static_cast<std::size_t>(c.n) * (c.n + 1) / 2, 0.0);
    for (int i = 0; i < c.n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < c.n; ++k) F[pk(i, j)] += K[k * c.n + i] * eps[k] * K[k * c.n + j];
    Vec out(static_cast<std::size_t>(c.nb) * (c.nb + 1) / 2);
    qm_project_fock(out.data(), F.data(), K.data(), c.no, c.nb, c.n);
    const Vec w = eigenvalues(out, c.nb);
    if (c.n == c.nb) {
      for (int k = 0; k < c.n; ++k) EXPECT_NEAR(w[k], eps[k], 1e-12);
    } else {
      for (int k = 0; k < c.no; ++k) {
        double best = 1.0;
        for (double x : w) best = std::min(best, std::fabs(x - eps[k]));
        EXPECT_LT(best, 1e-12) << k;
      }
      // The projected levels lie within the range of F.
      EXPECT_GE(w.front(), eps.front() - 1e-12);
      EXPECT_LE(w.back(), eps[c.n - 1] + 1e-12);
    }
  }
}

TEST(QmProjectFock, OccupiedOrbitalWithoutPrimaryWeightIsRefused) {
  test::init_runtime();
  // Three functions, two primary; the occupied orbital is the secondary one.
  const Vec K = {0, 0, 1, 1, 0, 0, 0, 1, 0};
  const Vec F = {1, 0, 2, 0, 0, 3};
  const test::ChildResult r = test::run_in_child([&] {
    Vec out(3);
    qm_project_fock(out.data(), F.data(), K.data(), 1, 2, 3);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("do not span the occupied space"), std::string::npos) << r.out;
}

} // namespace qm_project_fock_test
} // namespace talvero
