// Contact repulsion of two rigid molecules, the separation search and the
// placement in an orientation frame, against closed forms and finite
// differences.
#include "geometry/dimer/orient_contact.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace orient_contact_test {
namespace {

// Indexed directly by atomic number, so slot 0 is unused and elements other than 1, 6 and 18 have
// radius zero. A new element in a test needs its entry here first.
std::vector<double> radii() {
  std::vector<double> R(103, 0.0);
  R[1] = 1.0;
  R[6] = 2.5;
  R[18] = 3.5;
  return R;
}

// g and h receive the first and second derivative of E for molecule A moving along z with B fixed.
// Of the three values in hz only hz[0] is passed on. The counts come from za and zb, so a and b
// must hold three coordinates per entry.
double energy(const std::vector<double>& a, const std::vector<double>& b, const std::vector<int>& za,
              const std::vector<int>& zb, double* g = nullptr, double* h = nullptr) {
  double E, gz, hz[3];
  path_orient_contact_energy(&E, &gz, hz, a.data(), b.data(), za.data(), zb.data(), radii().data(),
                             static_cast<int>(za.size()), static_cast<int>(zb.size()));
  if (g) *g = gz;
  if (h) *h = hz[0];
  return E;
}

TEST(OrientContact, PairEnergyAndSlopesInClosedForm) {
  struct Case { int z1, z2; double d[3]; };
  const Case cases[] = {{18, 18, {0.0, 0.0, 3.5}}, {1, 18, {0.4, -0.3, 2.0}},
                        {6, 1, {1.0, 0.5, -2.2}}};
  const auto R = radii();
  for (const Case& c : cases) {
    const std::vector<double> a = {0.2, -0.1, 0.3};
    const std::vector<double> b = {a[0] + c.d[0], a[1] + c.d[1], a[2] + c.d[2]};
    const double r = std::sqrt(c.d[0] * c.d[0] + c.d[1] * c.d[1] + c.d[2] * c.d[2]);
    // The contact distance is the mean of the two radii: for elements 1 and 18 it is 0.5 * (1.0 +
    // 3.5) = 2.25.
    const double e = std::exp(-2.0 * (r - 0.5 * (R[c.z1] + R[c.z2])));
    double g, h;
    EXPECT_NEAR(energy(a, b, {c.z1}, {c.z2}, &g, &h), e, 1e-14 * e);
    // Raising A shortens r by dz/r per unit, hence the positive sign when B is above. The first
    // case has r = 3.5 and e = 1, giving g = 2 and h = 4; the third has dz = -2.2 and so a
    // negative g.
    EXPECT_NEAR(g, 2.0 * e * c.d[2] / r, 1e-13 * e);
    // d2E/dz2 = (4E + 2E/r) dz^2/r^2 - 2E/r
    EXPECT_NEAR(h, (4.0 * e + 2.0 * e / r) * c.d[2] * c.d[2] / (r * r) - 2.0 * e / r, 1e-12 * e);
  }
  // Same element at the contact radius: E = 1; B above A raises E as A rises.
  double g;
  EXPECT_NEAR(energy({0, 0, 0}, {0, 0, 3.5}, {18}, {18}, &g), 1.0, 1e-15);
  EXPECT_GT(g, 0.0);
}

TEST(OrientContact, SlopesOfMoleculesMatchFiniteDifferences) {
  const std::vector<double> a = {0.0, 0.0, 0.0, 1.1, 0.3, -0.4, -0.5, 0.9, 0.2};
  const std::vector<double> b = {0.3, 0.2, 4.0, 1.5, -0.6, 4.8};
  const std::vector<int> za = {6, 1, 1}, zb = {18, 1};
  double g, h;
  const double e0 = energy(a, b, za, zb, &g, &h);
  const double s = 1e-4;
  auto shifted = [&](double t) {
    std::vector<double> m = a;
    // Starting at 2 with stride 3 touches just the z coordinates, so A moves rigidly, as the
    // analytic slopes assume.
    for (std::size_t i = 2; i < m.size(); i += 3) m[i] += t;
    return energy(m, b, za, zb);
  };
  const double ep = shifted(s), em = shifted(-s);
  EXPECT_NEAR(g, (ep - em) / (2 * s), 1e-7 * std::fabs(g));
  // The second difference divides rounding error by s * s = 1e-8, hence a looser tolerance than
  // for the slope.
  EXPECT_NEAR(h, (ep - 2 * e0 + em) / (s * s), 1e-5 * std::fabs(h));
  // Rotating both molecules together leaves E unchanged; about z also g and h.
  for (double t : {0.7, 2.9}) {
    const double c = std::cos(t), sn = std::sin(t);
    auto turn_z = [&](std::vector<double> m) {
      for (std::size_t i = 0; i < m.size(); i += 3) {
        const double x = m[i], y = m[i + 1];
        m[i] = c * x - sn * y;
        m[i + 1] = sn * x + c * y;
      }
      return m;
    };
    auto turn_x = [&](std::vector<double> m) {
      for (std::size_t i = 0; i < m.size(); i += 3) {
        const double y = m[i + 1], z = m[i + 2];
        m[i + 1] = c * y - sn * z;
        m[i + 2] = sn * y + c * z;
      }
      return m;
    };
    double gr, hr;
    EXPECT_NEAR(energy(turn_z(a), turn_z(b), za, zb, &gr, &hr), e0, 1e-14 * e0);
    EXPECT_NEAR(gr, g, 1e-13 * std::fabs(g));
    EXPECT_NEAR(hr, h, 1e-13 * std::fabs(h));
    // A turn about x mixes y into z, which changes the slopes along z, so only the energy is
    // compared.
    EXPECT_NEAR(energy(turn_x(a), turn_x(b), za, zb), e0, 1e-14 * e0);
  }
}

TEST(OrientContact, SeparationReachesTheTargetDistance) {
  // Two argon atoms: exp(-2 (r - R)) = e at r = R - ln(e)/2.
  const double R = 3.5, target = 0.015625;
  // The target is not passed to the search, so it must equal the one the search uses by itself.
  // Here r = 3.5 + 2.0794 = 5.5794.
  const double r = R - 0.5 * std::log(target);
  struct Case { double a[3], b[3]; };
  const Case cases[] = {{{0, 0, 0}, {0, 0, 0}},           // centre on centre
                        {{0, 0, 0}, {0.8, -0.4, 1.0}},    // B above, off axis
                        {{0.3, 0, 2.0}, {0, 0.5, -1.0}}}; // B below
  for (const Case& c : cases) {
    std::vector<double> a(c.a, c.a + 3), b(c.b, c.b + 3);
    // Taken before the search, which moves a and b in place.
    const double dz0 = b[2] - a[2];
    OrientSearch s;
    s.print = 0;
    double z = 0;
    const int zs[1] = {18};
    ASSERT_EQ(path_orient_separate(&z, a.data(), b.data(), zs, zs, radii().data(), 1, 1, s), 0);
    const double dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    // Only z may change, so the second case keeps dx = 0.8 and dy = -0.4 and needs |dz| =
    // sqrt(31.130 - 0.8) = 5.507. The sign of dz is left open.
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), r, 1e-7);
    EXPECT_NEAR(z, dz - dz0, 1e-12);
    EXPECT_NEAR(a[2] + b[2], c.a[2] + c.b[2], 1e-12); // both moved by half
  }
  // Too few evaluations: a failure.
  std::vector<double> a = {0, 0, 0}, b = {0, 0, 0};
  OrientSearch s;
  s.print = 0;
  // Coincident atoms start at E = exp(7), about 1097, far above the target of 1/64, so three
  // evaluations do not suffice.
  s.limit = 3;
  double z;
  const int zs[1] = {18};
  EXPECT_EQ(path_orient_separate(&z, a.data(), b.data(), zs, zs, radii().data(), 1, 1, s), -1);
}

TEST(OrientContact, PlacementAlongTheFrameRows) {
  const double centre[3] = {1.0, -2.0, 0.5};
  const double frame[9] = {0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0}; // e1 = y, e2 = z, axis = x
  const double atoms[9] = {1.0, -1.0, 0.5, 3.0, -2.0, 0.5, 1.0, -2.0, 1.5}; // centre + e1, + 2 axis, + e2
  const double t = 0.4;
  struct Case { int flip; double expect[9]; };
  const Case cases[] = {
      {0, {std::cos(t), -std::sin(t), 0, 0, 0, 2, std::sin(t), std::cos(t), 0}},
      {1, {std::cos(t), -std::sin(t), 0, 0, 0, -2, -std::sin(t), -std::cos(t), 0}}};
  for (const Case& c : cases) {
    double out[9];
    path_orient_place(out, atoms, centre, frame, 3, c.flip, t);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(out[k], c.expect[k], 1e-15) << c.flip << " " << k;
  }
}

TEST(OrientContact, AxisDisplayOfAnOrderOneOrientation) {
  // Centre (0, 0, 1 A), axis z, order 1: the centre, the tip 2s along the
  // axis and one point s along e1 (Angstrom).
  const double b = 1.0 / 0.529177249;
  const int Z[1] = {18}, order[1] = {1};
  const double x[3] = {b, 0, 0}, centre[3] = {0, 0, b};
  const double frame[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::string out = test::capture_stdout(
      [&] { path_orient_show_axes(Z, x, centre, frame, order, 1, 0.5 * b, 1); });
  EXPECT_EQ(out, "\n Atomic Coordinates:\n"
                 "  18     1.00000000   0.00000000   0.00000000\n"
                 "   0     0.00000000   0.00000000   1.00000000\n"
                 "   0     0.00000000   0.00000000   2.00000000\n"
                 "   0     0.50000000   0.00000000   1.00000000\n #\n");
}

TEST(OrientContact, DimerGroupMarksTheSecondMolecule) {
  std::FILE* f = std::tmpfile();
  const int Z[3] = {6, 1, 18};
  const double x[9] = {0, 0, 0, 0, 0, 2.0, 0, 0, -7.25};
  path_orient_write_dimer(f, Z, x, "charge=0", 2, 1);
  // A stream must be repositioned between writing and reading.
  std::rewind(f);
  char buf[512] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  // The separator follows the first two atoms, matching the counts 2 and 1, and coordinates print
  // without conversion. Building the string from n makes the comparison cover the full length
  // written.
  EXPECT_EQ(std::string(buf, n),
            "$molecule\n un=b\n cart\n charge=0\n   6   0.00000000   0.00000000   0.00000000\n"
            "   1   0.00000000   0.00000000   2.00000000\n/\n"
            "  18   0.00000000   0.00000000  -7.25000000\n$end\n");
}

} // namespace
}  // namespace orient_contact_test
} // namespace talvero
