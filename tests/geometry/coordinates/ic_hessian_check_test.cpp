// The internal-Hessian check on water (two bonds and the angle, no
// redundancy), with a gradient that moves no atom rigidly (B^T times random
// internal forces) and a random Cartesian Hessian: every printed element
// equals a dense reference x_a^T (H - sum_c g_c D2_c) x_b with the
// directions x_a = M^+ B^T W e_a (M = B^T W B, pseudo-inverse by Jacobi
// eigenvectors); every column equals the Hessian-vector product; every
// element agrees with the second difference of the quadratic model along
// back-transformed displacements (step 0.001). That agreement is limited by
// the back-transformation, which ends once its next Cartesian step is below
// 1e-10 bohr without taking it: up to about 1e-10 left in the coordinate
// values, magnified by the division by 4e-6 to a few 1e-5.
#include "geometry/coordinates/ic_hessian_check.hpp"

#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "jacobi_eigen.hpp"
#include "molecules.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "report/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero {
namespace ic_hessian_check_test {
namespace {

using Vec = std::vector<double>;

// Dense internal Hessian (nr x nr) of the list at x for Cartesian gradient
// B^T gq and packed Cartesian Hessian Hx, weights W.
Vec reference_internal_hessian(const std::vector<int>& list, const Vec& x, const Vec& gq,
                               const Vec& Hx, const Vec& W) {
  const int nr = static_cast<int>(gq.size()), n = static_cast<int>(x.size());
  Vec q(nr), B(12 * nr), D2(78 * nr);
  ic_evaluate(q.data(), B.data(), D2.data(), x.data(), list.data());
  Vec Bd(static_cast<std::size_t>(nr) * n, 0.0); // row c: dq_c/dx
  for (int c = 0; c < nr; ++c) {
    Vec e(nr, 0.0);
    e[c] = 1.0;
    ic_bmatrix_multiply(B.data(), Bd.data() + c * n, e.data(), list.data(), 1);
  }
  Vec M(static_cast<std::size_t>(n) * n, 0.0), w, V;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int c = 0; c < nr; ++c) M[i * n + j] += Bd[c * n + i] * W[c] * Bd[c * n + j];
  test::jacobi_eigen(M, n, w, &V);
  Vec Mp(M.size(), 0.0);
  for (int k = 0; k < n; ++k)
    if (w[k] > 1e-8)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Mp[i * n + j] += V[i + n * k] * V[j + n * k] / w[k];
  Vec X(static_cast<std::size_t>(nr) * n, 0.0); // row a: x_a
  for (int a = 0; a < nr; ++a)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) X[a * n + i] += Mp[i * n + j] * Bd[a * n + j] * W[a];
  // A = H - sum_c g_c D2_c, D2_c column by column from its products.
  Vec A(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = Hx[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
  for (int k = 0; k < n; ++k) {
    Vec e(n, 0.0), out(12 * nr, 0.0);
    e[k] = 1.0;
    ic_second_derivative_product(D2.data(), e.data(), out.data(), list.data());
    for (int c = 0; c < nr; ++c)
      for (int s = 0; s < 4; ++s) {
        const int atom = list[5 * c + 1 + s];
        if (atom < 0) continue;
        for (int u = 0; u < 3; ++u) A[(3 * atom + u) * n + k] -= gq[c] * out[12 * c + 3 * s + u];
      }
  }
  Vec Hq(static_cast<std::size_t>(nr) * nr, 0.0);
  for (int a = 0; a < nr; ++a)
    for (int b = 0; b < nr; ++b)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) Hq[a * nr + b] += X[a * n + i] * A[i * n + j] * X[b * n + j];
  return Hq;
}

TEST(InternalHessianCheck, ElementsColumnsAndSecondDifferences) {
  test::init_runtime(16, 4);
  const Vec x = {0.0, 0.0, 0.22, 0.0, 1.43, -0.88, 0.1, -1.5, -0.93};
  const std::vector<int> z = {8, 1, 1};
  test::store_model_molecule(z, x);
  std::vector<int> list(5 * (128 * 9 + 2));
  const int nr = ic_generate_coordinates(list.data(), x.data(), z.data(), 3, 128 * 9);
  ASSERT_EQ(nr, 3);
  Vec q(nr), B(12 * nr), g(9, 0.0), W(nr);
  ic_evaluate(q.data(), B.data(), nullptr, x.data(), list.data());
  Vec gq = test::random_vec(nr, 3);
  const Vec Hx = test::random_vec(45, 4);
  ic_bmatrix_multiply(B.data(), g.data(), gq.data(), list.data(), 1);
  test::write_doubles(rec::Gradient, g);
  test::write_doubles(rec::Hessian, Hx);
  ic_set_per_kind_values(list.data(), W.data(), 1.0, 0.25, 0.0625);
  const Vec ref = reference_internal_hessian(list, x, gq, Hx, W);

  double worst = 1.0;
  const std::string out = test::capture_stdout([&] { worst = test_internal_hessian_check(); });
  EXPECT_LT(worst, 1e-4) << out;
  EXPECT_NE(out.find(" Nx=  9, Nr=   3, Nv=  3"), std::string::npos) << out;
  const std::regex column(R"( hr\(\s*(\d+)\)=\s*([0-9.eE+-]+))");
  int columns = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), column); it != std::sregex_iterator();
       ++it, ++columns)
    EXPECT_LT(std::stod((*it)[2]), 1e-10) << (*it)[0];
  EXPECT_EQ(columns, nr);
  const std::regex element(R"( H\(\s*(\d+),\s*(\d+)\)=\s*(-?[0-9.]+) \(\s*(-?[0-9.]+)\))");
  int elements = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), element); it != std::sregex_iterator();
       ++it, ++elements) {
    const int j = std::stoi((*it)[1]), v = std::stoi((*it)[2]);
    EXPECT_NEAR(std::stod((*it)[3]), ref[v * nr + j], 1e-10) << (*it)[0];
    EXPECT_LT(std::fabs(std::stod((*it)[4])), 1e-4) << (*it)[0];
  }
  EXPECT_EQ(elements, nr * (nr + 1) / 2);
}

} // namespace
}  // namespace ic_hessian_check_test
} // namespace talvero
