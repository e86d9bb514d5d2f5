// Density analyses on several processes: the critical points of water,
// gathered from the processes' shares of the grid nodes, and the isodensity
// surface, whose rays are dealt over the processes, are the same on any
// process count: two displaced hydrogen maxima and two bond points, and
// surface points on rho = f with the area of their elements.
#include "analysis/density/critical_points.hpp"
#include "analysis/density/density_points.hpp"
#include "analysis/density/isodensity.hpp"

#include "../density_analysis_support.hpp"
#include "runtime/message.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace density_analysis_mpi_test {
namespace {

TEST(DensityAnalysesMpi, CriticalPointsAndSurfaceDoNotDependOnTheProcessCount) {
  test::init_runtime(64, 64);
  const test::hf::HfSystem s = test::hf::hf_prepare(test::hf::to_bohr(test::hf::water()), "STO-3G");
  test::hf::hf_core_guess(s.n);
  test::hf::hf_run(s.n, s.enuc, 5, 5, 1, 100, 1e-8);
  std::vector<double> D(std::size_t(s.n) * (s.n + 1) / 2);
  if (run_state.master) D = test::read_doubles(rec::D, std::int64_t(D.size()));
  message(D.data(), static_cast<int>(D.size()), MSG_DOUBLE, 0, 'b');
  test::dens::Loaded in;

  std::vector<double> list;
  test::capture_stdout([&] { list = prop_critical_points_search(in.mol, in.bas, D.data(), 2, 0.1); });
  const int n = 110;
  const double f = 0.002, fa[2] = {f, 0.0};
  const std::string out = test::capture_stdout(
      [&] { prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::test::surface, fa, n, 1e-10, 1e-15, 0); });
  if (!run_state.master) {
    EXPECT_TRUE(list.empty());
    return;
  }
  ASSERT_EQ(list.size(), 40u);
  int bonds = 0;
  for (int e = 0; e < 4; ++e) {
    double rho, g[3], H[6];
    prop_density_at_point(&rho, g, H, &list[10 * e], in.bas, D.data(), 0.0);
    EXPECT_LT(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), 1e-8);
    bonds += list[10 * e + 3] < 0.38; // the bond points lie below the maxima
  }
  EXPECT_EQ(bonds, 2);
  const std::vector<double> rec = test::read_doubles(rec::test::surface, 7 * n);
  double area = 0;
  for (int i = 0; i < n; ++i) {
    double rho, g[3];
    prop_density_at_point(&rho, g, nullptr, &rec[3 * i], in.bas, D.data(), 0.0);
    EXPECT_NEAR(rho, f, 1e-9 * f);
    area += rec[3 * n + i];
  }
  double A = 0, V = 0;
  const std::size_t at = out.rfind(" surface area = ");
  ASSERT_NE(at, std::string::npos);
  std::sscanf(out.c_str() + at, " surface area = %lf, volume = %lf", &A, &V);
  EXPECT_NEAR(A, area, 1e-5);
  EXPECT_GT(V, 0.0);
}

} // namespace
}  // namespace density_analysis_mpi_test
} // namespace talvero
