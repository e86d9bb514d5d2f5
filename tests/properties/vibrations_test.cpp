// Normal modes of projected Hessians, Raman invariants, the ideal-gas
// thermochemistry against closed forms evaluated here in SI units and
// against a peer program's values (water, and formaldehyde, ammonia and
// methane with the symmetry number of their detected point group), the
// rotational symmetry numbers of model molecules, and the "freq>" Molden
// section.
#include "properties/vibrations.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace vibrations_test {
namespace {

using test::capture_stdout;

// A symmetric positive definite Hessian that is neither translation nor
// rotation invariant, from a fixed pseudo-random sequence.
std::vector<double> packed_random_hessian(int n, std::uint32_t seed) {
  std::vector<double> B(static_cast<size_t>(n) * n);
  for (double& b : B) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
  }
  std::vector<double> H;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? 0.5 : 0.0;
      for (int k = 0; k < n; ++k) s += B[i * n + k] * B[j * n + k];
      H.push_back(s);
    }
  return H;
}

// Vibrational modes obey the Eckart conditions: no net momentum and no
// angular momentum about the centre of mass; the rigid-body directions come
// last with the marker eigenvalue.
TEST(NormalModes, RigidBodyMotionIsProjectedOut) {
  struct Case {
    const char* name;
    std::vector<double> xyz;
    std::vector<double> mass;
    int rigid;
  } cases[] = {
      {"bent", {0, 0, 0.2, 0, 1.4, -0.9, 0, -1.5, -1.0}, {16, 1, 2}, 6},
      {"linear", {0.1, 0.2, -2.2, 0.1, 0.2, 0.0, 0.1, 0.2, 2.1}, {16, 12, 16}, 5},
      {"diatomic", {0, 0, 0, 0.3, 0.4, 1.2}, {40, 20}, 5},
      {"four atoms", {0, 0, 0, 1.1, 0, 0.2, -0.3, 1.4, 0.1, 0.2, 0.3, -1.6}, {12, 1, 14, 9}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int na = static_cast<int>(c.mass.size());
    const int n = 3 * na;
    const std::vector<double> H = packed_random_hessian(n, 7u + n);
    const std::vector<double> g(n, 0.0);
    const VibModes m = prop_normal_modes({c.xyz.data(), c.mass.data(), H.data(), g.data(), na, 0});
    EXPECT_EQ(m.nrigid, c.rigid);
    EXPECT_EQ(m.nvib, n - c.rigid);
    EXPECT_EQ(m.linear, c.rigid == 5);
    double M = 0.0, com[3] = {0, 0, 0};
    for (int a = 0; a < na; ++a) {
      M += c.mass[a];
      for (int k = 0; k < 3; ++k) com[k] += c.mass[a] * c.xyz[3 * a + k];
    }
    for (double& x : com) x /= M;
    for (int j = 0; j < n; ++j) {
      if (j >= m.nvib) {
        EXPECT_EQ(m.lambda[j], 1000.0);
        continue;
      }
      EXPECT_GT(m.lambda[j], 0.0);
      double p[3] = {0, 0, 0}, l[3] = {0, 0, 0};
      for (int a = 0; a < na; ++a) {
        double L[3], r[3];
        for (int k = 0; k < 3; ++k) {
          L[k] = m.vectors[j * n + 3 * a + k] * m.weight[3 * a + k];
          r[k] = c.xyz[3 * a + k] - com[k];
          p[k] += c.mass[a] * L[k];
        }
        l[0] += c.mass[a] * (r[1] * L[2] - r[2] * L[1]);
        l[1] += c.mass[a] * (r[2] * L[0] - r[0] * L[2]);
        l[2] += c.mass[a] * (r[0] * L[1] - r[1] * L[0]);
      }
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(p[k], 0.0, 1e-10) << j;
        EXPECT_NEAR(l[k], 0.0, 1e-10) << j;
      }
    }
  }
}

// A diatomic spring k between masses m1 and m2: one mode, omega^2 = k/mu,
// whatever the direction of the bond.
TEST(NormalModes, DiatomicSpring) {
  const double k = 0.7, m1 = 3.0, m2 = 5.0;
  const double u[3] = {0.36, 0.48, 0.8}; // unit bond direction
  const std::vector<double> xyz = {0, 0, 0, 2 * u[0], 2 * u[1], 2 * u[2]};
  std::vector<double> H;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j)
      H.push_back(((i / 3) == (j / 3) ? 1.0 : -1.0) * k * u[i % 3] * u[j % 3]);
  const std::vector<double> mass = {m1, m2}, g(6, 0.0);
  const VibModes m = prop_normal_modes({xyz.data(), mass.data(), H.data(), g.data(), 2, 0});
  ASSERT_EQ(m.nvib, 1);
  EXPECT_NEAR(prop_mode_frequency(m.lambda[0]), std::sqrt(k * (m1 + m2) / (m1 * m2)), 1e-12);
  EXPECT_EQ(prop_mode_frequency(-4.0), -2.0);
}

// Projecting the gradient direction removes one more mode, orthogonal to it
// in mass-weighted coordinates. The gradient is a pair force along the first
// bond: no net force, no torque.
TEST(NormalModes, GradientProjectionRemovesOneMode) {
  const std::vector<double> xyz = {0, 0, 0.2, 0, 1.4, -0.9, 0, -1.5, -1.0}, mass = {16, 1, 2};
  const std::vector<double> H = packed_random_hessian(9, 3u);
  const std::vector<double> g = {0, -0.14, 0.11, 0, 0.14, -0.11, 0, 0, 0};
  const VibModes m = prop_normal_modes({xyz.data(), mass.data(), H.data(), g.data(), 3, 1});
  ASSERT_EQ(m.nvib, 2);
  for (int j = 0; j < m.nvib; ++j) {
    double s = 0.0;
    for (int c = 0; c < 9; ++c) s += m.vectors[j * 9 + c] * g[c] * m.weight[c];
    EXPECT_NEAR(s, 0.0, 1e-10);
  }
}

TEST(RamanInvariants, ClosedForms) {
  struct Case {
    double alpha[6];
    double activity, ratio;
  } cases[] = {
      {{2, 0, 2, 0, 0, 2}, 180.0, 0.0},                         // isotropic: 45 a^2
      {{0, 0, 0, 0, 0, 1}, 12.0, 1.0 / 3.0},                    // uniaxial
      {{0, 1, 0, 0, 0, 0}, 21.0, 0.75},                         // pure off-diagonal
      {{0, 0, 0, 0, 0, 0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    double activity = -1.0, ratio = -1.0;
    prop_raman_invariants(activity, ratio, c.alpha);
    EXPECT_NEAR(activity, c.activity, 1e-12);
    EXPECT_NEAR(ratio, c.ratio, 1e-12);
  }
}

// Invariants bA = 1, bG from the trace-free part of G, bQ from one
// quadrupole component: ROA(90) = -(6 bG - 2 bQ)/(3 bA c),
// ROA(180) = -(24 bG + 8 bQ)/(3 bA c).
TEST(RoaInvariants, ClosedForms) {
  const double c = 137.0, omega = 0.08, g = 0.3, a = 0.5;
  struct Case {
    double alpha[6];
    double G[9];
    double A[18];
    double roa90, roa180;
  } cases[] = {
      {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 0, g}, {}, -2 * g / c, -8 * g / c},
      // A(y, xz) at 1 + 3 * 3 gives bQ = 1.5 omega a.
      {{1, 0, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, a}, omega * a / c,
       -4 * omega * a / c},
      {{1, 0, 1, 0, 0, 1}, {}, {}, 0.0, 0.0}, // isotropic: bA = 0
  };
  for (const Case& k : cases) {
    double r90 = -1.0, r180 = -1.0;
    const std::string out =
        capture_stdout([&] { prop_roa_invariants(r90, r180, k.alpha, k.G, k.A, c, omega); });
    EXPECT_NEAR(r90, k.roa90, 1e-14);
    EXPECT_NEAR(r180, k.roa180, 1e-14);
    EXPECT_EQ(out.rfind("aa=", 0), 0u) << out;
  }
}

// Inertia of a bent triatomic A-B2 about its centre of mass, closed form.
TEST(Inertia, BentTriatomic) {
  const double mA = 16.0, mB = 1.0, r = 1.8, half = 0.9;
  const double y = r * std::sin(half), z = r * std::cos(half);
  const double xyz[9] = {0, 0, 0, 0, y, -z, 0, -y, -z}, mass[3] = {mA, mB, mB};
  double t[6];
  prop_inertia_tensor(t, xyz, mass, 3);
  const double Iz = 2 * mB * y * y, Iy = 2 * mB * mA / (mA + 2 * mB) * z * z;
  EXPECT_NEAR(t[0], Iy + Iz, 1e-12);
  EXPECT_NEAR(t[2], Iy, 1e-12);
  EXPECT_NEAR(t[5], Iz, 1e-12);
  for (int k : {1, 3, 4}) EXPECT_NEAR(t[k], 0.0, 1e-12);
  prop_inertia_tensor(t, xyz, mass, 0);
  for (double x : t) EXPECT_EQ(x, 0.0);
}

// Ideal gas, rigid rotor and harmonic oscillator in SI units with the same
// constants: h-bar follows from the hartree, the bohr and the electron mass.
struct SiThermo {
  double S[3], U[3]; // J/(mol K), J/mol: translation, rotation, vibration
};
constexpr double kB = 1.380658e-23, kEh = 4.3597482e-18, kA0 = 0.529177249e-10,
                 kMe = 9.1093897e-31, kNA = 6.0221367e23, kCalorie = 4.184;

SiThermo si_thermo(double T, double M, const double I[3], double sigma, bool linear,
                   const std::vector<double>& omega) {
  const double hbar = std::sqrt(kEh * kMe) * kA0, h = 2 * M_PI * hbar, R = kB * kNA;
  const double m = M * kMe, kT = kB * T;
  SiThermo s{};
  const double lam3 = std::pow(h * h / (2 * M_PI * m * kT), 1.5);
  s.S[0] = R * (std::log(kT / 101325.0 / lam3) + 2.5);
  s.U[0] = 1.5 * R * T;
  const double to_si = kMe * kA0 * kA0;
  if (linear) {
    s.S[1] = R * (std::log(2 * I[2] * to_si * kT / (sigma * hbar * hbar)) + 1.0);
    s.U[1] = R * T;
  } else {
    const double theta = hbar * hbar / (2 * kB);
    double prod = 1.0;
    for (int k = 0; k < 3; ++k) prod *= T / (theta / (I[k] * to_si));
    s.S[1] = R * (std::log(std::sqrt(M_PI * prod) / sigma) + 1.5);
    s.U[1] = 1.5 * R * T;
  }
  for (double w : omega) {
    const double x = w * kEh / kT;
    s.S[2] += R * (x / std::expm1(x) - std::log1p(-std::exp(-x)));
    s.U[2] += kNA * w * kEh * (0.5 + 1.0 / std::expm1(x));
  }
  return s;
}

TEST(Thermochemistry, ClosedFormsInSi) {
  struct Case {
    const char* name;
    double T, M;
    double I[3];
    double sigma;
    bool linear;
    std::vector<double> omega; // hartree
  } cases[] = {
      {"bent", 298.15, 32800.0, {1.1e4, 2.1e4, 3.2e4}, 2.0, false, {0.0073, 0.0166, 0.0171}},
      {"linear", 500.0, 80000.0, {0.0, 4.0e5, 4.0e5}, 2.0, true, {0.0030, 0.0030, 0.0061, 0.0107}},
      {"cold", 50.0, 3600.0, {0.0, 1.2e3, 1.2e3}, 1.0, true, {0.019}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double zpve = 0.0;
    for (double w : c.omega) zpve += 0.5 * w;
    const ThermoInput in{c.M, {c.I[0], c.I[1], c.I[2]}, c.sigma, c.linear, c.omega.data(),
                         static_cast<int>(c.omega.size()), zpve};
    const ThermoRows t = prop_thermochemistry_rows(c.T, in);
    const SiThermo s = si_thermo(c.T, c.M, c.I, c.sigma, c.linear, c.omega);
    const double kcal = 1000.0 * kCalorie;
    for (int r = 0; r < 3; ++r) {
      EXPECT_NEAR(t.S[r] * kcal, s.S[r], 1e-6 * s.S[0]) << r;
      EXPECT_NEAR(t.U[r] * kcal, s.U[r], 1e-6 * s.U[2]) << r;
    }
    const double Stot = s.S[0] + s.S[1] + s.S[2];
    const double Htot = s.U[0] + s.U[1] + s.U[2] + kB * kNA * c.T;
    EXPECT_NEAR(t.H[3] * kcal, Htot, 1e-6 * Htot);
    EXPECT_NEAR(t.G[3] * kcal, Htot - c.T * Stot, 1e-6 * Htot);
    // Doubling sigma lowers ln q_r by ln 2.
    ThermoInput twice = in;
    twice.sigma *= 2.0;
    EXPECT_NEAR(prop_thermochemistry_rows(c.T, twice).lnq[1], t.lnq[1] - std::log(2.0), 1e-12);
  }
}

// Far from room temperature the logarithms stay finite where the partition
// functions as products would not: 60 soft modes at 1.6e9 K (q_v beyond
// 1e400) and the bent molecule at 1e-90 K (q_t q_r below 1e-320) against
// the closed forms. Temperatures at which the model does not hold (rows
// that are not finite, above 10000 K, a negative translational or
// rotational entropy) are refused, saying why, with the range this
// molecule takes: its ends hold, half the lower end and twice the upper
// do not.
TEST(Thermochemistry, ExtremeTemperaturesKeepFiniteLogarithmsOrAreRefused) {
  const double I[3] = {1.1e4, 2.1e4, 3.2e4};
  const double R = kB * kNA, kcal = 1000.0 * kCalorie;
  const std::vector<double> soft(60, 1e-3);
  const ThermoInput hot{32800.0, {I[0], I[1], I[2]}, 2.0, false, soft.data(), 60, 0.03};
  const double T_hot = 1.58e9;
  const ThermoRows h = prop_thermochemistry_rows(T_hot, hot);
  const SiThermo sh = si_thermo(T_hot, 32800.0, I, 2.0, false, soft);
  EXPECT_GT(h.lnq[2], 400 * std::log(10.0));
  EXPECT_NEAR(h.S[2] * kcal, sh.S[2], 1e-9 * sh.S[2]);

  const ThermoInput bent{32800.0, {I[0], I[1], I[2]}, 2.0, false, nullptr, 0, 0.0};
  const double T_cold = 1e-90;
  const ThermoRows c = prop_thermochemistry_rows(T_cold, bent);
  const SiThermo sc = si_thermo(T_cold, 32800.0, I, 2.0, false, {});
  const double lnQ = (sc.S[0] / R - 2.5) + (sc.S[1] / R - 1.5);
  EXPECT_LT(lnQ, std::log(1e-320));
  EXPECT_NEAR(c.lnq[3], lnQ, 1e-9 * std::fabs(lnQ));

  const double good[] = {298.15, 1000.0, 10000.0, -1.0};
  EXPECT_TRUE(prop_thermo_temperatures_hold(good, bent));
  auto holds_at = [&](double T) {
    const ThermoRows t = prop_thermochemistry_rows(T, bent);
    return std::isfinite(t.lnq[3]) && std::isfinite(t.S[3]) && std::isfinite(t.G[3]) &&
           T <= 10000.0 && t.S[0] >= 0.0 && t.S[1] >= 0.0;
  };
  const struct {
    double T;
    const char* why;
  } refused[] = {
      {1e-300, "1e-300 K: the partition functions of this molecule or its energies there are not"
               " finite numbers; the thermochemistry takes "},
      {1e-20, "1e-20 K: there the ideal-gas model gives this molecule a negative translational"
              " entropy (the classical translation and rotation of the model do not hold so"
              " cold); the thermochemistry takes "},
      {20000.0, "20000 K: above 10000 K no molecule holds together, and the energies of the table"
                " outgrow its columns; the thermochemistry takes "},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.T);
    const double bad[] = {298.15, r.T, -1.0};
    bool hold = true;
    const std::string out = capture_stdout([&] { hold = prop_thermo_temperatures_hold(bad, bent); });
    EXPECT_FALSE(hold);
    const std::string head = std::string("*** error in '$thermo' reading variable 'temperature'\n"
                                         " temperature 2 is ") + r.why;
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    std::istringstream range(out.substr(head.size()));
    double lo = 0.0, hi = 0.0;
    std::string to;
    range >> lo >> to >> hi;
    ASSERT_EQ(to, "to") << out;
    EXPECT_EQ(hi, 10000.0) << out;
    EXPECT_TRUE(holds_at(lo)) << lo;
    EXPECT_TRUE(holds_at(hi)) << hi;
    EXPECT_FALSE(holds_at(lo / 2)) << lo;
    EXPECT_FALSE(holds_at(hi * 2)) << hi;
  }
  // A linear rotor below its rotational temperature: a negative rotational
  // entropy while the translation still holds.
  const ThermoInput rotor{3674.0, {0.0, 1.0, 1.0}, 2.0, true, nullptr, 0, 0.0};
  const double cold[] = {5.0, -1.0};
  ASSERT_GE(prop_thermochemistry_rows(5.0, rotor).S[0], 0.0);
  ASSERT_LT(prop_thermochemistry_rows(5.0, rotor).S[1], 0.0);
  const std::string out = capture_stdout([&] { EXPECT_FALSE(prop_thermo_temperatures_hold(cold, rotor)); });
  EXPECT_NE(out.find(" temperature 1 is 5 K: there the ideal-gas model gives this molecule a"
                     " negative rotational entropy"),
            std::string::npos)
      << out;
}

// Water RHF/6-31G* (spherical) at the peer program's optimised geometry with
// its frequencies, masses and amu: enthalpy, Gibbs energy and entropies.
TEST(Thermochemistry, WaterAgainstPeer) {
  const double amu = 1822.888486192, bohr = 0.52917721067, cm = 219474.6313702;
  const double mO = 15.99491461957, mH = 1.00782503223;
  const double r = 0.9475631004870952 / bohr, half = 105.58468341056387 * M_PI / 360.0;
  const double y = r * std::sin(half), z = r * std::cos(half), M = mO + 2 * mH;
  double I[3] = {2 * mH * mO / M * z * z * amu, 2 * mH * y * y * amu, 0.0};
  I[2] = I[0] + I[1];
  if (I[0] > I[1]) std::swap(I[0], I[1]);
  const std::vector<double> omega = {1826.5069165306331 / cm, 4056.399333556904 / cm,
                                     4174.513007331485 / cm};
  const double zpve = 0.5 * (omega[0] + omega[1] + omega[2]);
  EXPECT_NEAR(zpve, 0.022912486787720523, 1e-8);
  const ThermoInput in{M * amu, {I[0], I[1], I[2]}, 2.0, false, omega.data(), 3, zpve};
  const ThermoRows t = prop_thermochemistry_rows(298.15, in);
  const double kcal = 627.5095515769344;
  EXPECT_NEAR(t.H[3] / kcal, 0.02669046206666821, 1e-6);
  EXPECT_NEAR(t.U[3] / kcal, 0.02574627751862193, 1e-6);
  EXPECT_NEAR(t.G[3] / kcal, 0.005315332560653974, 1e-6);
  EXPECT_NEAR(1000 * t.S[3], 44.987745323648184, 1e-3);
  EXPECT_NEAR(1000 * t.S[0], 34.60825817059977, 1e-3);
  EXPECT_NEAR(1000 * t.S[1], 10.376584509711689, 1e-3);
  EXPECT_NEAR(1000 * t.S[2], 0.002899093768852223, 1e-5);
}

// Model molecules (bohr) of known point groups; atoms of one element but
// different masses are not equivalent (HDO). A rotated copy finds the same.
struct Atoms {
  std::vector<int> z;
  std::vector<double> mass, xyz;
  void add(int zi, double m, double x, double y, double zc) {
    z.push_back(zi);
    mass.push_back(m);
    xyz.insert(xyz.end(), {x, y, zc});
  }
};

Atoms ring(int z, double m, int n, double r, double height, double phase) {
  Atoms a;
  for (int k = 0; k < n; ++k) {
    const double t = phase + 2 * M_PI * k / n;
    a.add(z, m, r * std::cos(t), r * std::sin(t), height);
  }
  return a;
}

Atoms join(std::initializer_list<Atoms> parts) {
  Atoms a;
  for (const Atoms& p : parts)
    for (size_t i = 0; i < p.z.size(); ++i)
      a.add(p.z[i], p.mass[i], p.xyz[3 * i], p.xyz[3 * i + 1], p.xyz[3 * i + 2]);
  return a;
}

TEST(RotationalSymmetry, NumberFromTheDetectedPointGroup) {
  const double mC = 12.0, mH = 1.007825, mD = 2.014102, mO = 15.99491, mN = 14.00307,
               mF = 18.998403, mS = 31.97207;
  Atoms water, hdo, ammonia, methane, benzene, ethane, allene, co2, hcn, sf6, diazene;
  water.add(8, mO, 0, 0, 0.12), water.add(1, mH, 0, 1.43, -0.98), water.add(1, mH, 0, -1.43, -0.98);
  hdo = water, hdo.mass[2] = mD;
  ammonia = join({ring(1, mH, 3, 1.77, -0.7, 0.3), Atoms{{7}, {mN}, {0, 0, 0.06}}});
  const double a = 1.18;
  methane.add(6, mC, 0, 0, 0);
  for (double sx : {1.0, -1.0})
    for (double sy : {1.0, -1.0}) methane.add(1, mH, sx * a, sy * a, sx * sy * a);
  benzene = join({ring(6, mC, 6, 2.64, 0, 0.1), ring(1, mH, 6, 4.69, 0, 0.1)});
  ethane = join({ring(1, mH, 3, 1.92, 2.2, 0), ring(6, mC, 1, 0, 1.45, 0),
                 ring(6, mC, 1, 0, -1.45, 0), ring(1, mH, 3, 1.92, -2.2, M_PI / 3)});
  allene.add(6, mC, 0, 0, 0), allene.add(6, mC, 0, 0, 2.48), allene.add(6, mC, 0, 0, -2.48);
  allene.add(1, mH, 1.75, 0, 3.5), allene.add(1, mH, -1.75, 0, 3.5);
  allene.add(1, mH, 0, 1.75, -3.5), allene.add(1, mH, 0, -1.75, -3.5);
  co2.add(6, mC, 0, 0, 0), co2.add(8, mO, 0, 0, 2.2), co2.add(8, mO, 0, 0, -2.2);
  hcn.add(1, mH, 0, 0, -2.0), hcn.add(6, mC, 0, 0, 0), hcn.add(7, mN, 0, 0, 2.18);
  sf6.add(16, mS, 0, 0, 0);
  for (int k = 0; k < 3; ++k)
    for (double sgn : {1.0, -1.0}) {
      double x[3] = {0, 0, 0};
      x[k] = 2.95 * sgn;
      sf6.add(9, mF, x[0], x[1], x[2]);
    }
  diazene.add(7, mN, 1.17, 0, 0), diazene.add(7, mN, -1.17, 0, 0);
  diazene.add(1, mH, 1.9, 1.8, 0), diazene.add(1, mH, -1.9, -1.8, 0);
  struct Case {
    const char* name;
    const Atoms& atoms;
    int sigma;
    const char* group;
  } cases[] = {
      {"water", water, 2, "C2v"},     {"HDO", hdo, 1, "Cs"},         {"ammonia", ammonia, 3, "C3v"},
      {"methane", methane, 12, "Td"}, {"benzene", benzene, 12, "D6h"}, {"ethane", ethane, 6, "D3d"},
      {"allene", allene, 4, "D2d"},   {"CO2", co2, 2, "D*h"},        {"HCN", hcn, 1, "C*v"},
      {"SF6", sf6, 24, "Oh"},         {"trans-diazene", diazene, 2, "C2h"},
  };
  // A rotation about an oblique axis and a shift.
  const double c = std::cos(0.7), s = std::sin(0.7), u = std::cos(0.4), v = std::sin(0.4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int n = static_cast<int>(k.atoms.z.size());
    const RotationalSymmetry r =
        prop_rotational_symmetry(k.atoms.z.data(), k.atoms.mass.data(), k.atoms.xyz.data(), n, 0.01);
    EXPECT_EQ(r.sigma, k.sigma);
    EXPECT_EQ(r.group, k.group);
    std::vector<double> moved(k.atoms.xyz.size());
    for (int i = 0; i < n; ++i) {
      const double* x = &k.atoms.xyz[3 * i];
      const double y1 = c * x[1] - s * x[2], z1 = s * x[1] + c * x[2];
      moved[3 * i] = u * x[0] - v * y1 + 0.3;
      moved[3 * i + 1] = v * x[0] + u * y1 - 1.2;
      moved[3 * i + 2] = z1 + 2.0;
    }
    EXPECT_EQ(prop_rotational_symmetry(k.atoms.z.data(), k.atoms.mass.data(), moved.data(), n, 0.01)
                  .sigma,
              k.sigma);
  }
}

// RHF/STO-3G at the peer program's optimised geometries (psi4 1.3.2 run by
// hand as a black box: optimize('scf') with gau_verytight, then
// frequency('scf') with rotational_symmetry_number 2, 3 and 12; its masses,
// its amu (CODATA 2014) and its frequencies). Entropies in cal/(mol K), H
// and G corrections (including the zero-point energy) in kcal/mol.
// The symmetry number comes from the detected point group.
TEST(Thermochemistry, AgainstPeerWithDetectedSymmetryNumber) {
  const double amu = 1822.888486192, cm = 219474.6313702, kcal = 627.509474;
  const double mH = 1.00782503223;
  struct Case {
    const char* name;
    std::vector<int> z;
    std::vector<double> mass, xyz, freq;
    int sigma;
    double S, St, Sr, Sv, H, G;  // (H - G) / T; components to 1e-8 mEh/K; corrections
  } cases[] = {
      {"formaldehyde",
       {6, 8, 1, 1},
       {12.0, 15.99491461957, mH, mH},
       {0, -1.9421848050651731e-13, -1.1498574679664175, 0, 1.5963558048698764e-13,
        1.1494101465416384, 0, 1.7507120043194313, -2.2754086247764955, 0, -1.7507120043196522,
        -2.275408624776849},
       {1278.8453559335542, 1397.6169297015172, 1767.3023522907047, 2099.8574599064318,
        3498.7642195679641, 3645.7032012120335},
       2,
       (0.034982175866692257 - 0.010176208713338995) / 298.15 * 1000,
       0.05757719, 0.02553863, 0.00008380, 0.034982175866692257, 0.010176208713338995},
      {"ammonia",
       {7, 1, 1, 1},
       {14.003074004429999, mH, mH, mH},
       {1.0168192828670564e-12, -0.14294123371647918, -1.4001597569615399e-12,
        0.88870011190885523, 0.6620251895622925, -1.5392737491107782, 0.88870011414526917,
        0.66202518955868905, 1.5392737478260849, -1.7774002260682524, 0.66202518955926226,
        1.3041477257796361e-09},
       {1411.6569239353807, 2076.3086718838417, 2076.3086718957243, 3833.2692837167488,
        4108.2250466805908, 4108.2250467072736},
       3,
       (0.043912295248345362 - 0.022053053973111053) / 298.15 * 1000,
       0.05488488, 0.01840102, 0.00003036, 0.043912295248345362, 0.022053053973111053},
      {"methane",
       {6, 1, 1, 1, 1},
       {12.0, mH, mH, mH, mH},
       {-3.3096550147917657e-16, -1.0173289242959843e-15, 1.3884506041017546e-16,
        1.6710358738799083, 5.0556516530280478e-15, 1.181600798026482, -1.6710358738799005,
        4.2362962895588466e-15, 1.1816007980264738, -1.4863738167721341e-15,
        1.6710358738799058, -1.181600798026476, -2.3057291802413203e-15, -1.6710358738799029,
        -1.1816007980264813},
       {1675.7556145834005, 1675.7556145834087, 1675.7556145835131, 1903.7186734232284,
        1903.7186734232776, 3525.9159408174132, 3786.6276163498565, 3786.6276163498787,
        3786.6276163498883},
       12,
       (0.057824845766204676 - 0.036746362618120414) / 298.15 * 1000,
       0.05459877, 0.01606563, 0.00003317, 0.057824845766204676, 0.036746362618120414},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.z.size());
    const RotationalSymmetry sym =
        prop_rotational_symmetry(c.z.data(), c.mass.data(), c.xyz.data(), n, 0.01);
    EXPECT_EQ(sym.sigma, c.sigma);
    double t[6], V[9], I[3], M = 0.0;
    prop_inertia_tensor(t, c.xyz.data(), c.mass.data(), n);
    eig_jacobi(t, V, I, 3, 0);
    for (double& x : I) x *= amu;
    for (double m : c.mass) M += m * amu;
    std::vector<double> omega;
    double zpve = 0.0;
    for (double f : c.freq) omega.push_back(f / cm), zpve += 0.5 * f / cm;
    const ThermoInput in{M, {I[0], I[1], I[2]}, static_cast<double>(sym.sigma), false,
                         omega.data(), static_cast<int>(omega.size()), zpve};
    const ThermoRows r = prop_thermochemistry_rows(298.15, in);
    // mEh/K to cal/(mol K).
    EXPECT_NEAR(1000 * r.S[3], c.S * kcal, 2e-3);
    EXPECT_NEAR(1000 * r.S[0], c.St * kcal, 2e-3);
    EXPECT_NEAR(1000 * r.S[1], c.Sr * kcal, 2e-3);
    EXPECT_NEAR(1000 * r.S[2], c.Sv * kcal, 2e-5);
    EXPECT_NEAR(r.H[3], c.H * kcal, 2e-4);
    EXPECT_NEAR(r.G[3], c.G * kcal, 5e-4);
  }
}

// A single atom has translation only: finite rows, the rotational and
// vibrational shares zero, and the Sackur-Tetrode entropy.
TEST(Thermochemistry, SingleAtomHasNoRotation) {
  const double M = 39.948 * 1822.888486;
  const ThermoInput in{M, {0.0, 0.0, 0.0}, 1.0, true, nullptr, 0, 0.0};
  const ThermoRows t = prop_thermochemistry_rows(298.15, in);
  const double I0[3] = {0.0, 0.0, 0.0};
  const SiThermo s = si_thermo(298.15, M, I0, 1.0, false, {});
  const double kcal = 1000.0 * kCalorie;
  EXPECT_EQ(t.lnq[1], 0.0);
  EXPECT_EQ(t.S[1], 0.0);
  EXPECT_EQ(t.U[1], 0.0);
  EXPECT_NEAR(t.S[3] * kcal, s.S[0], 1e-6 * s.S[0]);
  EXPECT_NEAR(t.H[3] * kcal, s.U[0] + kB * kNA * 298.15, 1e-6 * s.U[0]);
  EXPECT_TRUE(std::isfinite(t.G[3]));
}

TEST(Thermochemistry, TableStopsAtFirstNegativeTemperature) {
  const double omega[1] = {0.01};
  const ThermoInput in{3600.0, {0.0, 1200.0, 1200.0}, 1.0, true, omega, 1, 0.005};
  const double list[5] = {100.0, 200.0, 300.0, -1.0, 400.0};
  const std::string out = capture_stdout([&] { prop_thermochemistry_table(list, in); });
  EXPECT_EQ(test::count_of(out, " T = "), 3);
  const size_t a = out.find(" T =  100.000 K"), b = out.find(" T =  200.000 K"),
               c = out.find(" T =  300.000 K");
  EXPECT_TRUE(a < b && b < c && c != std::string::npos) << out;
  EXPECT_EQ(out.find("400.000"), std::string::npos);
}

// Every printed displacement vector has unit norm; an imaginary mode keeps
// its sign in the frequency block.
TEST(FreqMolden, UnitVectorsAndSignedFrequencies) {
  const int Z[2] = {1, 8};
  const double xyz[6] = {0, 0, 0, 0, 0, 1.8};
  const double L[12] = {0, 0, 3, 0, 0, -4, 1, 2, 0, 2, 0, 0};
  const double freq[2] = {-0.001, 0.02};
  const std::string out = capture_stdout([&] { prop_write_freq_molden(Z, xyz, L, freq, 2, 2); });
  EXPECT_EQ(out.rfind("freq>[Molden Format]\nfreq>[FREQ]\nfreq> -219.47\nfreq> 4389.49\n", 0), 0u)
      << out;
  EXPECT_NE(out.find("freq>  O    0.0000000    0.0000000    1.8000000\n"), std::string::npos);
  std::istringstream lines(out.substr(out.find("[FR-NORM-COORD]")));
  std::string line;
  std::getline(lines, line);
  for (int j = 0; j < 2; ++j) {
    std::getline(lines, line);
    EXPECT_EQ(line, "freq>vibration   " + std::to_string(j + 1));
    double s = 0.0;
    for (int a = 0; a < 2; ++a) {
      std::getline(lines, line);
      std::istringstream w(line.substr(5));
      double x;
      while (w >> x) s += x * x;
    }
    EXPECT_NEAR(s, 1.0, 1e-6);
  }
}

} // namespace
}  // namespace vibrations_test
} // namespace talvero
