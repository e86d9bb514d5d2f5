// Isodensity surfaces: a spherical density, non-relativistic or with small
// components, gives the sphere of the closed form (area 4 pi R^2, volume
// 4 pi R^3 / 3) in one pass; on water the area
// and volume converge as the rays grow and every point lies on rho = f; the
// model density of one atom puts the surface at r_Z/2 - ln(f)/2 with both
// curvatures -1/r, and the axis and plane searches keep their line or plane.
#include "analysis/density/isodensity.hpp"

#include "../density_analysis_support.hpp"
#include "analysis/density/density_points.hpp"
#include "molecules.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace isodensity_test {
namespace {

struct Surface {
  double area = 0, volume = 0;
  int passes = 0;
};

// The last area and volume printed, and the number of passes.
Surface parse_surface(const std::string& out) {
  Surface s;
  std::size_t pos = 0;
  while ((pos = out.find(" surface area = ", pos)) != std::string::npos) {
    std::sscanf(out.c_str() + pos, " surface area = %lf, volume = %lf", &s.area, &s.volume);
    ++s.passes;
    ++pos;
  }
  return s;
}

TEST(Isodensity, SphericalDensityGivesTheClosedFormSphereInOnePass) {
  // four = 1: the small contraction 0.8 times the large one adds
  // 1/4 |grad S|^2 = 0.64 alpha^2 r^2 rho_L, so rho(R) = rho0 exp(-2 alpha R^2)
  // (1 + 0.64 alpha^2 R^2) = f, solved here by bisection; the large
  // components alone would put the sphere at the four = 0 radius.
  for (const int four : {0, 1}) {
    SCOPED_TRACE(four);
    test::init_runtime(64, 64);
    const double alpha = 0.8, f = 1e-3;
    const std::vector<double> at = test::store_molecule_and_basis(
        "$molecule cartesian\n 2 0.3 -0.2 0.1\n$end\n", {{test::shell_input(0, {alpha}, {1.0})}}, {0});
    if (four) test::make_stored_basis_relativistic();
    test::write_doubles(rec::D, {1.0});
    double rho0, g[3];
    {
      test::dens::Loaded in(1e-15);
      prop_density_at_point(&rho0, g, nullptr, at.data(), in.bas, std::vector<double>{1.0}.data(), 0);
    }
    const double R_large = std::sqrt(std::log(rho0 / f) / (2 * alpha));
    double R = R_large;
    if (four) {
      auto excess = [&](double r) {
        return std::log(rho0 / f) - 2 * alpha * r * r + std::log1p(0.64 * alpha * alpha * r * r);
      };
      double lo = R_large, hi = R_large + 5.0;
      for (int it = 0; it < 200; ++it) (excess(0.5 * (lo + hi)) > 0 ? lo : hi) = 0.5 * (lo + hi);
      R = 0.5 * (lo + hi);
      ASSERT_GT(R - R_large, 0.05);
    }
    const int n = 110;
    const double fa[2] = {f, 0.0};
    const std::string out = test::capture_stdout(
        [&] { prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, fa, n, 1e-10, 1e-15, four); });
    const Surface s = parse_surface(out);
    EXPECT_EQ(s.passes, 1) << out;
    EXPECT_NEAR(s.area, 4 * M_PI * R * R, 1e-5);
    EXPECT_NEAR(s.volume, 4 * M_PI * R * R * R / 3, 1e-5);
    const std::vector<double> rec = test::read_doubles(rec::esp_rwg, 7 * n);
    double area = 0;
    for (int i = 0; i < n; ++i) {
      const double* x = &rec[3 * i];
      const double* nrm = &rec[4 * n + 3 * i];
      const double d[3] = {x[0] - at[0], x[1] - at[1], x[2] - at[2]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      EXPECT_NEAR(r, R, 1e-9);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(nrm[c], d[c] / r, 1e-8);
      area += rec[3 * n + i];
    }
    EXPECT_NEAR(area, 4 * M_PI * R * R, 1e-7);
    rec_free(rec::esp_rwg);
  }
}

TEST(Isodensity, WaterSurfaceConvergesAsTheRaysGrowAndItsPointsLieOnTheSurface) {
  test::init_runtime(64, 64);
  const std::vector<double> D = test::dens::hf_density(test::hf::water(), "6-31G", 10);
  const double f = 0.001, fa[2] = {f, 0.0};
  const int counts[] = {50, 110, 194, 302, 590};
  std::vector<Surface> s;
  for (int n : counts) {
    const std::string out = test::capture_stdout(
        [&] { prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, fa, n, 1e-10, 1e-15, 0); });
    s.push_back(parse_surface(out));
    EXPECT_EQ(out.find(" ??"), std::string::npos);
    test::dens::Loaded in(1e-15);
    const std::vector<double> rec = test::read_doubles(rec::esp_rwg, 3 * n);
    for (int i = 0; i < n; ++i) {
      double rho, g[3];
      prop_density_at_point(&rho, g, nullptr, &rec[3 * i], in.bas, D.data(), 0.0);
      EXPECT_NEAR(rho, f, 1e-9 * f);
    }
    rec_free(rec::esp_rwg);
  }
  const std::size_t last = s.size() - 1;
  EXPECT_LT(std::fabs(s[last].area - s[last - 1].area), std::fabs(s[1].area - s[0].area));
  EXPECT_LT(std::fabs(s[last].area - s[last - 1].area), 1e-6 * s[last].area);
  EXPECT_LT(std::fabs(s[last].volume - s[last - 1].volume), 1e-6 * s[last].volume);
  for (std::size_t k = 0; k < s.size(); ++k)
    std::printf("   N=%4d  area=%12.6f  volume=%12.6f\n", counts[k], s[k].area, s[k].volume);
}

TEST(Isodensity, ModelDensityOfOneAtomGivesTheSphereAndKeepsLinesAndPlanes) {
  test::init_runtime(16, 16);
  std::vector<double> radii(103, 2.0);
  radii[6] = 3.0;
  const int z[1] = {6};
  const double centre[3] = {0.5, -0.25, 0.75}, f = 0.01;
  const double R = 0.5 * radii[6] - 0.5 * std::log(f);
  const double axis[3] = {0, 0, 1};
  struct Case {
    const char* name;
    double start[3];
    int mode;
  };
  const Case cases[] = {{"free", {5.0, 1.0, 0.5}, 0},
                        {"axis", {0.8, -0.05, 9.0}, 1},
                        {"plane", {6.0, 2.0, 1.5}, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x[3] = {c.start[0], c.start[1], c.start[2]};
    ASSERT_EQ(prop_isodensity_line_search_model(x, c.mode ? axis : nullptr, centre, z, radii.data(),
                                                1, f, 1e-12, c.mode, 1024, 0),
              1);
    const double d[3] = {x[0] - centre[0], x[1] - centre[1], x[2] - centre[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    EXPECT_NEAR(r, R, 1e-10);
    if (c.mode == 1) {
      EXPECT_EQ(x[0], c.start[0]);
      EXPECT_EQ(x[1], c.start[1]);
    }
    if (c.mode == -1) {
      EXPECT_NEAR(x[2], c.start[2], 1e-14);
    }
    double frame[9], k[2];
    prop_isodensity_local_frame_model(frame, k, x, centre, z, radii.data(), 1);
    EXPECT_NEAR(k[0], -1 / R, 1e-10);
    EXPECT_NEAR(k[1], -1 / R, 1e-10);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(frame[6 + a], d[a] / r, 1e-12);
      for (int b = 0; b < 3; ++b) {
        const double dot = frame[3 * a] * frame[3 * b] + frame[3 * a + 1] * frame[3 * b + 1] +
                           frame[3 * a + 2] * frame[3 * b + 2];
        EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
      }
    }
  }
}

} // namespace
}  // namespace isodensity_test
} // namespace talvero
