// Point sets on isodensity surfaces: the pair-energy gradient and Hessian in
// the tangent parameters match central differences of the position model
// (also when two points share their parameters); on the model sphere of one
// atom, 4 and 6 points settle into the regular tetrahedron and octahedron;
// symmetric sets of water (C2v) have the orbit sizes of their sites.
#include "analysis/density/isogrid.hpp"

#include "../density_analysis_support.hpp"
#include "molecules.hpp"
#include "analysis/record_names.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace isogrid_test {
namespace {

struct Point {
  double x[3], F[9], K[2];
};

// A point with an orthonormal frame turned by the angles a, b.
Point make_point(double x, double y, double z, double a, double b, double k1, double k2) {
  Point p{{x, y, z}, {}, {k1, k2}};
  const double n[3] = {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
  const double t1[3] = {std::cos(a) * std::cos(b), std::cos(a) * std::sin(b), -std::sin(a)};
  const double t2[3] = {n[1] * t1[2] - n[2] * t1[1], n[2] * t1[0] - n[0] * t1[2],
                        n[0] * t1[1] - n[1] * t1[0]};
  for (int c = 0; c < 3; ++c) {
    p.F[c] = t1[c];
    p.F[3 + c] = t2[c];
    p.F[6 + c] = n[c];
  }
  return p;
}

// The position model x(s) = x + s1 t1 + s2 t2 + (k1 s1^2 + k2 s2^2) n / 2.
void model_position(double* y, const Point& p, const double* s) {
  for (int c = 0; c < 3; ++c)
    y[c] = p.x[c] + s[0] * p.F[c] + s[1] * p.F[3 + c] +
           0.5 * (p.K[0] * s[0] * s[0] + p.K[1] * s[1] * s[1]) * p.F[6 + c];
}

TEST(IsogridEnergy, DerivativesMatchCentralDifferencesOfThePositionModel) {
  const double p = -2.0, h = 1e-4;
  const Point pts[2] = {make_point(0.3, -0.2, 1.1, 0.4, 0.3, -0.5, -0.2),
                        make_point(-0.9, 0.6, -0.4, 2.1, -1.2, -0.3, -0.7)};
  std::vector<double> X, F, K;
  for (const Point& q : pts) {
    X.insert(X.end(), q.x, q.x + 3);
    F.insert(F.end(), q.F, q.F + 9);
    K.insert(K.end(), q.K, q.K + 2);
  }
  // Own parameters (4) and shared ones (2: both points move by the same s).
  struct Case {
    const char* name;
    std::vector<int> offsets, counts;
    int S;
  };
  const Case cases[] = {{"own", {0, 2}, {2, 2}, 4}, {"shared", {0, 0}, {2, 2}, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto U_of = [&](const std::vector<double>& s) {
      double y0[3], y1[3];
      model_position(y0, pts[0], &s[c.offsets[0]]);
      model_position(y1, pts[1], &s[c.offsets[1]]);
      const double r2 = (y0[0] - y1[0]) * (y0[0] - y1[0]) + (y0[1] - y1[1]) * (y0[1] - y1[1]) +
                        (y0[2] - y1[2]) * (y0[2] - y1[2]);
      return std::pow(r2, 0.5 * p);
    };
    double U = 0;
    std::vector<double> g(c.S, 0.0), H(c.S * (c.S + 1) / 2, 0.0);
    prop_isogrid_energy(&U, g.data(), H.data(), X.data(), F.data(), K.data(), p,
                        c.offsets.data(), c.counts.data(), 2);
    const std::vector<double> zero(c.S, 0.0);
    EXPECT_NEAR(U, U_of(zero), 1e-14);
    for (int a = 0; a < c.S; ++a) {
      std::vector<double> sp(zero), sm(zero);
      sp[a] = h;
      sm[a] = -h;
      EXPECT_NEAR(g[a], (U_of(sp) - U_of(sm)) / (2 * h), 1e-8);
      for (int b = 0; b <= a; ++b) {
        std::vector<double> pp(zero), pm(zero), mp(zero), mm(zero);
        pp[a] += h, pp[b] += h, pm[a] += h, pm[b] -= h, mp[a] -= h, mp[b] += h, mm[a] -= h,
            mm[b] -= h;
        const double fd = (U_of(pp) - U_of(pm) - U_of(mp) + U_of(mm)) / (4 * h * h);
        EXPECT_NEAR(H[a * (a + 1) / 2 + b], fd, 1e-6) << a << "," << b;
      }
    }
  }
}

TEST(IsogridOptimise, PointsOnTheModelSphereFormRegularPolyhedra) {
  const double f = 0.05, rz = 3.0;
  const double R = 0.5 * rz - 0.5 * std::log(f);
  struct Case {
    int n;
    double nearest; // nearest-neighbour distance on the unit sphere
    int anneal;     // annealing steps per cycle (two cycles), 0 for none
  };
  for (const Case& c : {Case{4, std::sqrt(8.0 / 3.0), 0}, Case{6, std::sqrt(2.0), 0},
                        Case{4, std::sqrt(8.0 / 3.0), 6}}) {
    SCOPED_TRACE(c.n);
    test::init_runtime(16, 16);
    test::store_model_molecule({6}, {0.0, 0.0, 0.0});
    std::vector<double> radii(103, 2.0);
    radii[6] = rz;
    test::write_doubles(rec::frep, radii);
    std::vector<double> start;
    for (int i = 0; i < c.n; ++i) // spread but irregular start points
      start.insert(start.end(), {std::cos(1.7 * i + 0.2) * 5, std::sin(1.3 * i) * 5, 2.0 * i - c.n});
    rec_alloc(rec::iso_r, 112 * c.n);
    rec_write(rec::iso_r, 0, start.data(), 24 * c.n);
    rec_alloc(rec::iso_c, 8);
    isogrid_settings set;
    set.fa[0] = f;
    set.electron = 0;
    set.n = c.n;
    set.iter[0] = 200;
    if (c.anneal > 0) {
      set.T = 0.01;
      set.iter[1] = c.anneal;
      set.iter[2] = 2;
    }
    const std::string out = test::capture_stdout([&] {
      prop_isogrid_optimise(rec::Molecule, rec::frep, no_record, rec::iso_r, rec::iso_c, set);
    });
    double rmin = 0, rmax = 0, ratio = 0;
    const std::size_t at = out.find("ig>rmin=");
    ASSERT_NE(at, std::string::npos) << out;
    std::sscanf(out.c_str() + at, "ig>rmin=%lf rmax=%lf ratio=%lf", &rmin, &rmax, &ratio);
    EXPECT_NEAR(ratio, 1.0, 1e-6);
    EXPECT_NEAR(rmin, c.nearest * R, 1e-6);
    EXPECT_NE(out.find(" It="), std::string::npos);
    if (c.anneal > 0) { // the first step of each walk is taken
      EXPECT_EQ(test::count_of(out, " step=   0 "), 2) << out;
      EXPECT_EQ(test::count_of(out, " step=   0 U="), test::count_of(out, " +\n step=   1"));
      EXPECT_EQ(test::count_of(out, " step="), 2 * c.anneal);
    }
    const std::vector<double> x = test::read_doubles(rec::iso_r, 3 * c.n);
    for (int i = 0; i < c.n; ++i)
      EXPECT_NEAR(std::sqrt(x[3 * i] * x[3 * i] + x[3 * i + 1] * x[3 * i + 1] +
                            x[3 * i + 2] * x[3 * i + 2]),
                  R, 2e-7);
    rec_free(rec::iso_c);
    rec_free(rec::iso_r);
  }
}

TEST(IsogridSymmetry, ImagesOfUniquePointsFollowTheirSites) {
  // Water in the yz plane, its C2 axis along z.
  const std::vector<double> water = {0.0, 0.0, 0.2217, 0.0, 1.4309, -0.8867, 0.0, -1.4309, -0.8867};
  const int zw[3] = {8, 1, 1};
  // A molecule without symmetry.
  const std::vector<double> skew = {0.0, 0.0, 0.0, 1.9, 0.1, 0.0, -0.4, 1.7, 0.3, 0.5, 0.4, 1.6};
  const int zs[4] = {8, 1, 9, 17};
  struct Case {
    const char* name;
    const std::vector<double>* coords;
    const int* z;
    int natom;
    double point[3];
    int site, images;
  };
  const Case cases[] = {{"axis", &water, zw, 3, {0.0, 0.0, 4.0}, 1, 1},
                        {"molecular plane", &water, zw, 3, {0.0, 3.0, 1.0}, 2, 2},
                        {"other plane", &water, zw, 3, {3.0, 0.0, 1.0}, 2, 2},
                        {"general", &water, zw, 3, {1.0, 2.0, 3.0}, 3, 4},
                        {"no symmetry", &skew, zs, 4, {1.0, 2.0, 3.0}, 3, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> ops(9 * sym_max_operations), dirs(3);
    std::vector<int> unique_of(sym_max_operations);
    int site = -1;
    double centre[3];
    int n = -1;
    test::capture_stdout([&] {
      n = prop_isogrid_symmetric_set(ops.data(), dirs.data(), unique_of.data(), &site, centre,
                                     c.point, c.coords->data(), 1e-6, c.z, c.natom, 1);
    });
    EXPECT_EQ(n, c.images);
    EXPECT_EQ(site, c.site);
    if (n < 1) continue;
    // The images with their frames: a frame whose normal lies in the site's
    // plane (or along its axis) fits; the images are distinct and keep the
    // distance to the centre.
    double uF[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, uK[2] = {-0.3, -0.2};
    if (c.site == 1) std::copy(dirs.begin(), dirs.end(), uF + 6);
    if (c.site == 2) {
      const double* u = dirs.data();
      const double inplane[3] = {u[1] - u[2], u[2] - u[0], u[0] - u[1]};
      const double norm = std::sqrt(inplane[0] * inplane[0] + inplane[1] * inplane[1] +
                                    inplane[2] * inplane[2]);
      for (int k = 0; k < 3; ++k) uF[6 + k] = inplane[k] / norm;
    }
    std::vector<double> x(3 * n), F(9 * n), K(2 * n);
    std::vector<int> off(n), cnt(n);
    const int S = prop_isogrid_expand_set(x.data(), F.data(), K.data(), off.data(), cnt.data(),
                                          c.point, 1e-5, uF, uK, dirs.data(), ops.data(), centre,
                                          &site, unique_of.data(), 1, n);
    EXPECT_EQ(S, c.site - 1);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(cnt[i], c.site - 1);
      double r2 = 0, q2 = 0;
      for (int k = 0; k < 3; ++k) {
        r2 += (x[3 * i + k] - centre[k]) * (x[3 * i + k] - centre[k]);
        q2 += (c.point[k] - centre[k]) * (c.point[k] - centre[k]);
      }
      EXPECT_NEAR(r2, q2, 1e-12);
      for (int j = 0; j < i; ++j) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) d2 += (x[3 * i + k] - x[3 * j + k]) * (x[3 * i + k] - x[3 * j + k]);
        EXPECT_GT(d2, 1e-6);
      }
    }
    if (c.site == 2) { // a normal that leaves the plane does not fit
      double tilted[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
      for (int k = 0; k < 3; ++k) tilted[6 + k] = 0.6 * dirs[k] + 0.8 * uF[6 + k];
      EXPECT_EQ(prop_isogrid_expand_set(x.data(), F.data(), K.data(), off.data(), cnt.data(),
                                        c.point, 1e-5, tilted, uK, dirs.data(), ops.data(), centre,
                                        &site, unique_of.data(), 1, n),
                -1);
    }
  }
}

} // namespace
}  // namespace isogrid_test
} // namespace talvero
