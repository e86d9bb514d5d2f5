// Electrostatic potential of Hartree-Fock water (STO-3G): the gradient
// against central differences of the potential, far points against the
// multipole expansion from the moment integrals, the point-charge
// integrals against the potential (first-order energy), the nuclear blocks
// against differences, the charge fit on potentials of known charges and
// Gauss's law on a sphere.
#include "properties/electrostatic_potential.hpp"

#include "../analysis/density_analysis_support.hpp"
#include "analysis/charges/point_charge_fit.hpp"
#include "dft/grids/lebedev.hpp"
#include "finite_difference.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace talvero {
namespace electrostatic_potential_test {
namespace {

using i64 = std::int64_t;

class ElectrostaticPotential : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 64); }
};

// Converged HF water; the packed density stays in "D".
std::vector<double> water_density() {
  return test::dens::hf_density(test::hf::water(), "STO-3G", 10);
}

// Writes the points record (coordinates, unit weights, zero normals) and
// returns the potential (level 0) or potential and gradient (level 1).
std::vector<double> esp(const std::vector<double>& xyz, int level) {
  const int n = static_cast<int>(xyz.size() / 3);
  std::vector<double> rwg(7 * static_cast<std::size_t>(n), 0.0);
  std::copy(xyz.begin(), xyz.end(), rwg.begin());
  test::write_doubles(rec::test::pts, rwg);
  test::write_doubles(rec::test::vals, std::vector<double>(4 * static_cast<std::size_t>(n), 0.0));
  test::capture_stdout(
      [&] { prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::test::pts, rec::test::vals, n, 1e-15, level, 0); });
  return test::read_doubles(rec::test::vals, (level >= 1 ? 4 : 1) * static_cast<i64>(n));
}

double trace(const std::vector<double>& D, const double* M, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * M[test::pk(i, j)];
  return t;
}

TEST_F(ElectrostaticPotential, GradientMatchesDifferencesOfThePotential) {
  water_density();
  const std::vector<double> xyz = {1.5, 0.3, -2.0, -0.4, 2.2, 0.9, 0.0, 0.0, 3.1};
  const int n = 3;
  const std::vector<double> vg = esp(xyz, 1);
  // The record holds the n potentials first, then the gradients.
  const std::vector<double> v0 = esp(xyz, 0);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(vg[i], v0[i], 1e-14);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double fd = test::central_difference(
          [&](double u) {
            std::vector<double> p(xyz.begin() + 3 * i, xyz.begin() + 3 * i + 3);
            p[c] = u;
            return esp(p, 0)[0];
          },
          xyz[3 * i + c], 1e-4);
      EXPECT_NEAR(vg[n + 3 * i + c], fd, 1e-9) << i << " " << c;
    }
}

TEST_F(ElectrostaticPotential, FarPotentialApproachesTheMultipoleExpansion) {
  const std::vector<double> D = water_density();
  test::dens::Loaded in;
  const int nf = in.bas->nf;
  const i64 U = in.packed();
  // Charge, dipole and second moments of nuclei and electrons.
  std::vector<double> S(U), M1(3 * U), M2(6 * U);
  int1e_overlap(S.data(), in.bas, 0.0);
  int1e_dipole(M1.data(), in.bas, 0.0);
  int1e_second_moments(in.bas, M2.data(), 0.0);
  double q = -trace(D, S.data(), nf), mu[3], th[6];
  const int ij[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {0, 2}, {1, 2}};
  for (int c = 0; c < 3; ++c) mu[c] = -trace(D, M1.data() + c * U, nf);
  for (int k = 0; k < 6; ++k) th[k] = -trace(D, M2.data() + k * U, nf);
  for (int a = 0; a < in.mol->natom; ++a) {
    const double Z = in.mol->charge[a], *R = in.mol->coords + 3 * a;
    q += Z;
    for (int c = 0; c < 3; ++c) mu[c] += Z * R[c];
    for (int k = 0; k < 6; ++k) th[k] += Z * R[ij[k][0]] * R[ij[k][1]];
  }
  EXPECT_NEAR(q, 0.0, 1e-8);
  for (double r : {20.0, 40.0}) {
    const double u[3] = {0.48, -0.6, 0.64};  // unit direction
    const std::vector<double> p = {r * u[0], r * u[1], r * u[2]};
    const double v = esp(p, 0)[0];
    const double dip = (mu[0] * u[0] + mu[1] * u[1] + mu[2] * u[2]) / (r * r);
    double quad = 0.0;
    for (int k = 0; k < 6; ++k) {
      const int i = ij[k][0], j = ij[k][1];
      quad += (k < 3 ? 1.0 : 2.0) * th[k] * (3.0 * u[i] * u[j] - (i == j ? 1.0 : 0.0));
    }
    quad /= 2.0 * r * r * r;
    // Left over: the octupole, ~ 1/r^4.
    EXPECT_GT(std::fabs(dip), 1e-4);
    EXPECT_LT(std::fabs(v - q / r - dip), 2.0 * std::fabs(quad)) << r;
    // (about 0.5/r^4 here: the error falls by 16 from r = 20 to 40).
    EXPECT_LT(std::fabs(v - q / r - dip - quad), 0.75 / std::pow(r, 4)) << r;
  }
}

// The first-order energy of a charge q at p: tr(D dH) + dEnuc = q V(p).
TEST_F(ElectrostaticPotential, PointChargeIntegralsGiveThePotential) {
  const std::vector<double> D = water_density();
  const int nf = static_cast<int>(std::lround((std::sqrt(8.0 * D.size() + 1.0) - 1.0) / 2.0));
  const std::vector<double> H0 = test::read_doubles(rec::H, static_cast<i64>(D.size()));
  const std::vector<double> p = {0.7, -1.9, 1.2, 2.5, 0.0, 0.0};
  std::vector<double> rwg(14, 0.0);
  std::copy(p.begin(), p.end(), rwg.begin());
  test::write_doubles(rec::test::pts, rwg);
  const std::vector<double> v = esp(p, 0);
  for (const std::vector<double>& q : {std::vector<double>{0.0, 0.0},
                                       std::vector<double>{0.3, -0.2}}) {
    test::write_doubles(rec::H, H0);
    test::write_doubles(rec::test::pts, rwg);
    test::write_doubles(rec::test::q, q);
    double e = 1.5;
    test::capture_stdout(
        [&] { prop_add_point_charges(rec::Molecule, rec::Basis, rec::H, rec::test::pts, rec::test::q, &e, 1e-15, 2, 0); });
    std::vector<double> dH = test::read_doubles(rec::H, static_cast<i64>(D.size()));
    for (std::size_t x = 0; x < dH.size(); ++x) dH[x] -= H0[x];
    const double first = trace(D, dH.data(), nf) + (e - 1.5);
    EXPECT_NEAR(first, q[0] * v[0] + q[1] * v[1], 1e-10);
    if (q[0] == 0.0) {
      EXPECT_EQ(e, 1.5);
      for (double x : dH) EXPECT_EQ(x, 0.0);
    }
  }
}

// The map driver: points on the surface of the `espmap` group, potential
// and gradient on them, the section and the charges without the enclosed
// charge.
TEST_F(ElectrostaticPotential, MapDriverOnTheIsodensitySurface) {
  water_density();
  test::set_input("$espmap n=26 d=0.002 $end\n");
  const std::string out = test::capture_stdout([] { prop_espmap_isodensity(); });
  EXPECT_NE(out.find(" Isodensity Surface: f=0.00200000 a=0.00000000 N=26\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\nesp>$esp\nesp> N=26\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" charge = "), std::string::npos) << out;
  EXPECT_NE(out.find("\nsum="), std::string::npos) << out;
  const std::vector<double> rwg = test::read_doubles(rec::iso_rwg, 7 * 26);
  const std::vector<double> v = test::read_doubles(rec::iso_v, 4 * 26);
  const std::vector<double> xyz(rwg.begin(), rwg.begin() + 3 * 26);
  const std::vector<double> ref = esp(xyz, 1);
  for (int k = 0; k < 4 * 26; ++k) EXPECT_NEAR(v[k], ref[k], 1e-12) << k;
}

TEST_F(ElectrostaticPotential, NuclearBlocksMatchDifferencesAndSkipTheNucleus) {
  const double R[6] = {0.0, 0.0, 0.0, 1.1, -0.4, 0.8};
  const double Z[2] = {8.0, 1.0};
  const auto block = [&](const double* x, int level) {
    std::vector<double> b(level == 2 ? 10 : (level == 1 ? 4 : 1), 0.0);
    prop_nuclear_potential_at_points(b.data(), x, R, Z, level, 1, 2);
    return b;
  };
  const double x[3] = {0.9, 1.3, -0.7};
  const std::vector<double> b = block(x, 2);
  // Second derivatives xx, yy, zz, xy, xz, yz against differences of the
  // first ones.
  const int second[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
  for (int i = 0; i < 3; ++i) {
    const auto fd = [&](int comp) {
      return test::central_difference(
          [&](double u) {
            double y[3] = {x[0], x[1], x[2]};
            y[i] = u;
            return block(y, 1)[comp];
          },
          x[i], 1e-4);
    };
    EXPECT_NEAR(b[1 + i], fd(0), 1e-9) << i;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(b[second[i][j]], fd(1 + j), 1e-8) << i << j;
  }
  EXPECT_NEAR(b[4] + b[5] + b[6], 0.0, 1e-12);
  // On the first nucleus only the second one counts.
  const std::vector<double> on = block(R, 2);
  const std::vector<double> other = [&] {
    std::vector<double> o(10, 0.0);
    prop_nuclear_potential_at_points(o.data(), R, R + 3, Z + 1, 2, 1, 1);
    return o;
  }();
  for (int k = 0; k < 10; ++k) EXPECT_EQ(on[k], other[k]) << k;
}

// Potentials of known charges on three centres (points on two spheres):
// the fit returns the charges, so the total charge and the dipole too, and
// zero residuals.
TEST_F(ElectrostaticPotential, ChargeFitRecoversChargesOfTheirOwnPotential) {
  const double R[9] = {0.0, 0.0, 0.2, 0.0, 1.4, -0.9, 0.0, -1.4, -0.9};
  struct Case {
    int m;
    double q[3];
  } cases[] = {{1, {-1.5}}, {3, {-0.8, 0.45, 0.3}}};
  const int n = 50;
  std::vector<double> pts(3 * n * 2), w(2 * n);
  const auto directions = test::random_vec(3 * n, 21);
  for (int s = 0; s < 2; ++s)
    for (int i = 0; i < n; ++i) {
      const double* d = &directions[3 * i];
      const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int c = 0; c < 3; ++c) pts[3 * (s * n + i) + c] = (3.0 + s) * d[c] / len;
      w[s * n + i] = 0.5 + 0.01 * i;
    }
  for (const Case& c : cases) {
    std::vector<double> v(2 * n, 0.0), res(2 * n), q(c.m);
    for (int i = 0; i < 2 * n; ++i)
      for (int a = 0; a < c.m; ++a) {
        const double* p = &pts[3 * i];
        const double dx = p[0] - R[3 * a], dy = p[1] - R[3 * a + 1], dz = p[2] - R[3 * a + 2];
        v[i] += c.q[a] / std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    const std::string out = test::capture_stdout([&] {
      prop_fit_point_charges(res.data(), v.data(), pts.data(), w.data(), R, q.data(), 2 * n, c.m);
    });
    double sum = 0.0, want = 0.0, dip = 0.0, want_dip = 0.0;
    for (int a = 0; a < c.m; ++a) {
      EXPECT_NEAR(q[a], c.q[a], 1e-9) << a;
      sum += q[a];
      want += c.q[a];
      dip += q[a] * R[3 * a + 2];
      want_dip += c.q[a] * R[3 * a + 2];
    }
    EXPECT_NEAR(sum, want, 1e-9);
    EXPECT_NEAR(dip, want_dip, 1e-9);
    for (double r : res) EXPECT_NEAR(r, 0.0, 1e-10);
    char line[32];
    std::snprintf(line, sizeof line, "sum=%10.7lf\n", want);
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  // Two coinciding centres cannot be told apart: the fit splits the charge
  // between them instead of dividing by a zero eigenvalue.
  const double twice[6] = {0.0, 0.0, 0.2, 0.0, 0.0, 0.2};
  std::vector<double> v(2 * n), q(2);
  for (int i = 0; i < 2 * n; ++i) {
    const double* p = &pts[3 * i];
    v[i] = -1.0 / std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] - 0.2) * (p[2] - 0.2));
  }
  test::capture_stdout([&] {
    prop_fit_point_charges(nullptr, v.data(), pts.data(), w.data(), twice, q.data(), 2 * n, 2);
  });
  EXPECT_NEAR(q[0], -0.5, 1e-9);
  EXPECT_NEAR(q[1], -0.5, 1e-9);
}

TEST_F(ElectrostaticPotential, GaussLawGivesTheEnclosedCharge) {
  const int n = 110;
  std::vector<double> xyz(3 * n), w(n), g(3 * n);
  ASSERT_EQ(grid_lebedev_points(xyz.data(), w.data(), n), n);
  // Charges 0.7 at the centre and -0.2 off it, inside a sphere of radius 2.
  const double R = 2.0, off[3] = {0.3, -0.2, 0.1};
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    double* p = &xyz[3 * i];
    for (int c = 0; c < 3; ++c) p[c] *= R;
    w[i] *= 4.0 * M_PI * R * R;
    const double d[3] = {p[0] - off[0], p[1] - off[1], p[2] - off[2]};
    const double r3 = std::pow(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], 1.5);
    for (int c = 0; c < 3; ++c) g[3 * i + c] = -0.7 * p[c] / (R * R * R) + 0.2 * d[c] / r3;
    total += w[i];
  }
  ASSERT_NEAR(total, 4.0 * M_PI * R * R, 1e-10);
  std::vector<double> normals(xyz);
  for (double& x : normals) x /= R;
  EXPECT_NEAR(prop_gauss_enclosed_charge(g.data(), normals.data(), w.data(), n), 0.5, 1e-6);
  const double none = prop_gauss_enclosed_charge(g.data(), normals.data(), w.data(), 0);
  EXPECT_EQ(none, 0.0);
  EXPECT_TRUE(std::signbit(none));
}

} // namespace
}  // namespace electrostatic_potential_test
} // namespace talvero
