// The density fit of closed-shell orbitals in the Coulomb metric of water's
// STO-3G integrals: the gradient is a quarter of the central differences of
// the value along a rotation, the Hessian product the central differences
// of the gradient, and the Newton steps from the SCF orbitals reach the
// rotated orbitals whose density is the target (value and gradient zero).
#include "correlation/model_methods/model_reference.hpp"

#include "model_arrays.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "random_data.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace talvero::model_density_fit_tests {
namespace {

using test::model::Model;
using test::model::water_model;
using Vec = std::vector<double>;
using i64 = std::int64_t;

constexpr int kOcc = 5;

Vec rotated(const Vec& C, int n, const Vec& theta, double s) {
  Vec R = C, t = theta;
  for (double& x : t) x *= s;
  vec_rotate_by_angles(R.data(), R.data() + i64(kOcc) * n, t.data(), n, kOcc, n - kOcc);
  return R;
}

// Twice the occupied density of the orbitals: the target whose fit is exact.
Vec target_of(const Vec& C, int n) {
  Vec M(std::size_t(n) * n, 0.0);
  for (int i = 0; i < kOcc; ++i)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) M[std::size_t(p) * n + q] += 2.0 * C[std::size_t(i) * n + p] * C[std::size_t(i) * n + q];
  return M;
}

TEST(ModelDensityFit, GradientAndHessianProductAreDifferencesAndNewtonReachesTheTarget) {
  const Model m = water_model();
  const int n = m.n, l = kOcc * (n - kOcc);
  const Vec to = test::random_values(std::size_t(l), 7, -0.05, 0.05);
  const Vec M = target_of(rotated(m.C, n, to, 1.0), n);
  const Vec z = test::random_values(std::size_t(l), 8);
  const double h = 1e-4;
  auto at = [&](double s, Vec* G) {
    const Vec C = rotated(m.C, n, z, s);
    const mcm_density_fit_inputs in{m.V.data(), M.data(), C.data(), n, kOcc};
    return mcm_density_fit_value_gradient(in, G->data());
  };
  Vec G(l), Gp(l), Gm(l), Z(l);
  const double f0 = at(0.0, &G);
  EXPECT_GT(f0, 1e-4);
  const double fp = at(h, &Gp), fm = at(-h, &Gm);
  double zg = 0.0;
  for (int k = 0; k < l; ++k) zg += z[k] * G[k];
  EXPECT_NEAR((fp - fm) / (2 * h), 4.0 * zg, 1e-6 * std::fabs(4.0 * zg));
  const mcm_density_fit_inputs in{m.V.data(), M.data(), m.C.data(), n, kOcc};
  mcm_density_fit_hessian_product(in, z.data(), Z.data());
  double worst = 0.0, largest = 0.0;
  for (int k = 0; k < l; ++k) {
    worst = std::max(worst, std::fabs((Gp[k] - Gm[k]) / (2 * h) - Z[k]));
    largest = std::max(largest, std::fabs(Z[k]));
  }
  EXPECT_LT(worst, 1e-7 * largest);
  EXPECT_GT(largest, 1e-3);

  namespace r = rec::test;
  rec_write(r::t_S, 0, m.S.data(), 8 * i64(m.S.size()));
  rec_write(r::t_eri, 0, m.V.data(), 8 * i64(m.V.size()));
  rec_write(r::t_D, 0, M.data(), 8 * i64(M.size()));
  rec_write(r::t_C, 0, m.C.data(), 8 * i64(m.C.size()));
  const std::string out = test::capture_stdout(
      [&] { mcm_density_fit_newton({r::t_S, r::t_eri, r::t_D, r::t_C}, n, kOcc); });
  const std::regex line(" It=([ \\d]\\d): f=(\\S+) g=(\\S+)\n");
  std::smatch last;
  int lines = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it, ++lines)
    last = *it;
  ASSERT_GE(lines, 2) << out;
  EXPECT_LT(std::stod(last[2]), 1e-12) << out;
  EXPECT_LE(std::stod(last[3]), 1e-10) << out;
  EXPECT_NE(out.find(" it= 0: g="), std::string::npos) << out;
  EXPECT_NE(out.find(" x="), std::string::npos) << out;
  // Nothing is written back.
  Vec C(m.C.size());
  rec_read(r::t_C, 0, C.data(), 8 * i64(C.size()));
  EXPECT_EQ(C, m.C);
  for (const char* name : {r::t_C, r::t_D, r::t_eri, r::t_S}) rec_free(name);
}

} // namespace
} // namespace talvero::model_density_fit_tests
