// End-to-end optimisations in redundant internal coordinates (the default
// optimiser): the RHF/6-31G* water minimum against the peer's values and a
// second optimisation that stays put, and constrained bonds, angles and
// torsions that hold while the rest relaxes on HF and 6-12 surfaces.
#include "nddo_hydrogen_terms.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace optimize_internal_e2e {
namespace optimize_internal_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

constexpr double kAngstrom = 0.529177249; // per bohr, as printed in the xyz block
constexpr double kDegree = 57.29577951308232;

ChildResult run(int np, const std::string& control, const std::string& optimize,
                const std::string& molecule, const std::string& system = "memory=32 disk=-64") {
  const std::string input = "$system " + system + " $end\n$control task=optimize " + control +
                            " $end\n$scf convergence=1e-10 $end\n$optimize " + optimize +
                            " $end\n" + molecule;
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1)
    line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero::test::talvero_exe() + " " + write_temp_file(input));
}

// Coordinates (bohr) of the "xyz>" block.
std::vector<double> xyz_bohr(const std::string& out) {
  std::istringstream in(out);
  std::string line, symbol;
  std::vector<double> x;
  int row = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("xyz> ") || row++ < 2)
      continue;
    std::istringstream f(line.substr(5));
    double c[3];
    f >> symbol >> c[0] >> c[1] >> c[2];
    for (double v : c)
      x.push_back(v / kAngstrom);
  }
  return x;
}

std::vector<double> sub(const std::vector<double>& x, int a, int b) {
  return {x[3 * a] - x[3 * b], x[3 * a + 1] - x[3 * b + 1], x[3 * a + 2] - x[3 * b + 2]};
}
std::vector<double> cross(const std::vector<double>& u, const std::vector<double>& v) {
  return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}
double dot(const std::vector<double>& u, const std::vector<double>& v) {
  return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// Bond (bohr), angle at j and torsion i-j-k-l (radians; positive when
// x_k - x_l points along (x_i - x_j) x (x_j - x_k)).
double coordinate(const std::vector<double>& x, const int* r) {
  if (r[0] == 1)
    return std::sqrt(dot(sub(x, r[1], r[2]), sub(x, r[1], r[2])));
  if (r[0] == 2) {
    const auto u = sub(x, r[1], r[2]), v = sub(x, r[3], r[2]);
    const auto c = cross(u, v);
    return std::atan2(std::sqrt(dot(c, c)), dot(u, v));
  }
  const auto b1 = sub(x, r[1], r[2]), b2 = sub(x, r[2], r[3]), b3 = sub(x, r[3], r[4]);
  const auto w1 = cross(b1, b2), w2 = cross(b2, b3);
  return std::atan2(dot(b3, w1) * std::sqrt(dot(b2, b2)), dot(w1, w2));
}

double converged_energy(const std::string& out) {
  const std::size_t at = out.find("MOL> Energy = ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 14));
}

std::string converged_group(const std::string& out) {
  std::istringstream in(out);
  std::string line, group;
  while (std::getline(in, line))
    if (line.starts_with("MOL>") && !line.starts_with("MOL> Energy"))
      group += line.substr(4) + "\n";
  return group;
}

const std::string kWater =
    "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n$end\n";

TEST(OptimizeInternal, WaterMinimumMatchesThePeer) {
  const ChildResult first = run(2, "theory=hf basis=6-31G*", "tolerance=1e-6,1e-4", kWater);
  ASSERT_EQ(first.status, 0) << first.out;
  ASSERT_NE(first.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << first.out;
  // Peer: RHF/6-31G* (spherical d) optimised energy, r(OH) and HOH angle.
  EXPECT_NEAR(converged_energy(first.out), -76.00934133074216, 1e-9);
  const std::vector<double> x = xyz_bohr(first.out);
  const int oh1[] = {1, 0, 1}, oh2[] = {1, 0, 2}, hoh[] = {2, 1, 0, 2};
  EXPECT_NEAR(coordinate(x, oh1) * kAngstrom, 0.9475631004870864, 1e-6);
  EXPECT_NEAR(coordinate(x, oh2) * kAngstrom, 0.9475631004870864, 1e-6);
  EXPECT_NEAR(coordinate(x, hoh) * kDegree, 105.58468341057029, 1e-4);
  // Started from its own result the optimisation ends at once.
  const ChildResult again =
      run(1, "theory=hf basis=6-31G*", "tolerance=1e-6,1e-4", converged_group(first.out));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos) << again.out;
}

TEST(OptimizeInternal, ConstraintsHoldWhileTheRestRelaxes) {
  struct Case {
    const char* name;
    const char* control;
    const char* optimize;
    std::string molecule;
    std::vector<int> fixed;      // records of five ints, 0-based atoms
    std::vector<double> targets; // bohr and radians; empty: input values
  };
  const double deg = 1.0 / kDegree, ang = 1.0 / kAngstrom;
  const std::vector<Case> cases = {
      {"water bond and angle",
       "theory=hf basis=STO-3G",
       "fix=1,1,2,0,0, 2,2,1,3,0 value=1.05,95",
       kWater,
       {1, 0, 1, -1, -1, 2, 1, 0, 2, -1},
       {1.05 * ang, 95 * deg}},
      {"peroxide torsion",
       "theory=hf basis=STO-3G",
       "fix=3,3,1,2,4 value=100",
       "$molecule\n cartesian\n 8 0.0 0.70 0.05\n 8 0.0 -0.72 -0.04\n 1 0.85 0.90 -0.40\n"
       " 1 -0.80 -0.95 0.45\n$end\n",
       {3, 2, 0, 1, 3},
       {100 * deg}},
      {"6-12 bond, angle and torsion at their input values",
       "theory=6-12",
       "tolerance=1e-6 fix=1,1,2,0,0, 2,1,2,3,0, 3,1,2,3,4",
       "$molecule units=b\n cartesian\n 2 0.02 0.01 -0.03\n 2 1.08 0.03 0.02\n 2 0.52 0.90 -0.04\n"
       " 2 0.49 0.31 0.85\n 2 -0.5 0.5 0.6\n$end\n",
       {1, 0, 1, -1, -1, 2, 0, 1, 2, -1, 3, 0, 1, 2, 3},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two processes: the constrained block and the constraint response are
    // diagonalised by all of them.
    const ChildResult r = run(2, c.control, c.optimize, c.molecule);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
    const std::vector<double> x = xyz_bohr(r.out);
    std::vector<double> targets = c.targets;
    if (targets.empty()) {
      // The input geometry in bohr.
      std::vector<double> x0;
      std::istringstream in(c.molecule);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream f(line);
        int z = 0;
        double v[3];
        if (f >> z >> v[0] >> v[1] >> v[2])
          x0.insert(x0.end(), v, v + 3);
      }
      for (std::size_t f = 0; f < c.fixed.size(); f += 5)
        targets.push_back(coordinate(x0, &c.fixed[f]));
    }
    // The xyz block carries 1e-10 angstrom.
    for (std::size_t f = 0; f < c.fixed.size(); f += 5)
      EXPECT_NEAR(std::remainder(coordinate(x, &c.fixed[f]) - targets[f / 5], 2 * std::numbers::pi),
                  0.0, 1e-8)
          << "constraint " << f / 5;
  }
}

// Linear molecules: the bend pairs (reference atom off the chain, or the
// fixed axis) straighten a bent start.
TEST(OptimizeInternal, LinearMoleculesStraighten) {
  const struct {
    const char* name;
    const char* molecule;
    int chain[3];
  } cases[] = {
      {"carbon dioxide",
       "$molecule\n cartesian\n 8 0.0 0.05 -1.20\n 6 0.0 0.0 0.0\n 8 0.0 0.03 1.15\n$end\n",
       {0, 1, 2}},
      {"acetylene",
       "$molecule\n cartesian\n 1 0.0 0.02 -1.70\n 6 0.0 0.0 -0.62\n 6 0.0 0.0 0.60\n"
       " 1 0.01 0.0 1.64\n$end\n",
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(1, "theory=hf basis=STO-3G", "", c.molecule);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
    const int angle[] = {2, c.chain[0], c.chain[1], c.chain[2]};
    EXPECT_NEAR(coordinate(xyz_bohr(r.out), angle), std::numbers::pi, 1e-3);
  }
}

// Gradient of the 6-12 pair energy sum (r^-12 - 2 r^-6), written here.
std::vector<double> pair_6_12_gradient(const std::vector<double>& x) {
  std::vector<double> g(x.size(), 0.0);
  const int natom = static_cast<int>(x.size() / 3);
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      const std::vector<double> d = sub(x, i, j);
      const double r2 = dot(d, d), c = 1.0 / (r2 * r2 * r2);
      const double w = -12.0 * (c * c - c) / r2;
      for (int a = 0; a < 3; ++a) {
        g[3 * i + a] += w * d[a];
        g[3 * j + a] -= w * d[a];
      }
    }
  return g;
}

double first_energy(const std::string& out) {
  const std::size_t at = out.find(" Energy:  ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 9));
}

// Hydrogen chains and rings whose bonds break while they are optimised in
// internal coordinates: H4 falls into two H2 molecules (HF/STO-3G) or into
// a chain of the NDDO1 test terms. Where the coordinates stop spanning the
// molecule, or the steps stop lowering the energy, the optimiser says so and
// goes on in Cartesian steps (the chains falling apart at HF and the NDDO1
// ring do); every case converges below its start: at HF to two H2 molecules
// at their STO-3G bond length, with the NDDO1 terms to the minimum the
// Cartesian optimiser finds on its own.
TEST(OptimizeInternal, ChainsAndRingsThatChangeTheirBondingConverge) {
  const std::string nddo = " theory=nddo1 basis=" +
                           write_temp_file(talvero::test::kNddoHydrogenTerms, "nddo.dat");
  const std::string hf = " theory=hf basis=STO-3G";
  const struct {
    const char* name;
    const std::string& theory;
    const char* atoms; // bohr
    bool cartesian_steps; // known to go on in Cartesian steps
  } cases[] = {
      {"bent chain, HF", hf, " 1 0 0 0\n 1 0 0.2 1.45\n 1 0 0 2.9\n 1 0 0.2 4.35\n", true},
      {"nearly linear chain, HF", hf,
       " 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n", true},
      {"ring, HF", hf,
       " 1 1.1765 -0.1100 0.0801\n 1 -0.0503 1.1056 0.2504\n 1 -1.1170 -0.0663 -0.0063\n"
       " 1 0.0268 -1.0132 -0.2872\n",
       false},
      {"nearly linear chain, NDDO1", nddo,
       " 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n", false},
      {"ring, NDDO1", nddo,
       " 1 0.7071 0 0.04\n 1 0.02 0.7071 -0.04\n 1 -0.6671 0 0.04\n 1 0.06 -0.7071 -0.04\n",
       true},
  };
  // STO-3G H2 at its minimum: r = 0.7122 angstrom, E = -1.11750 hartree
  // (published values of the minimal-basis H2 curve).
  const double h2_bond = 0.7122 / kAngstrom, h2_energy = -1.11750;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string molecule = std::string("$molecule units=b\n cartesian\n") + c.atoms + "$end\n";
    // The NDDO1 integrals need 118 MiB of scratch.
    const std::string system = "memory=32 disk=-160";
    const ChildResult r[2] = {run(1, c.theory, "steps=300", molecule, system),
                              run(1, c.theory, "steps=300 cartesian=1", molecule, system)};
    ASSERT_EQ(r[0].status, 0) << r[0].out;
    ASSERT_NE(r[0].out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r[0].out;
    if (c.cartesian_steps) {
      EXPECT_NE(r[0].out.find(": Cartesian steps from here\n"), std::string::npos) << r[0].out;
    }
    const double energy = converged_energy(r[0].out);
    EXPECT_LT(energy, first_energy(r[0].out) - 0.05);
    if (&c.theory == &hf) {
      EXPECT_NEAR(energy, 2 * h2_energy, 2e-4);
      const std::vector<double> x = xyz_bohr(r[0].out);
      ASSERT_EQ(x.size(), 12u);
      for (int a = 0; a < 4; ++a) {
        double nearest = 1e9;
        for (int b = 0; b < 4; ++b)
          if (b != a) {
            const int bond[] = {1, a, b};
            nearest = std::min(nearest, coordinate(x, bond));
          }
        EXPECT_NEAR(nearest, h2_bond, 2e-3) << "atom " << a;
      }
    } else {
      ASSERT_EQ(r[1].status, 0) << r[1].out;
      EXPECT_NEAR(energy, converged_energy(r[1].out), 1e-6);
    }
  }
}

// He near the end of H2 (HF/6-31G), a weakly bound complex whose flat
// minimum is a straight He-H-H: on the way the three atoms form a flat
// triangle or a straight chain, whose bends about a fixed axis also change
// when the complex turns. The optimisation converges at the default
// tolerance, in fewer steps than the step limit by far, to the energy the
// Cartesian optimiser reaches with a tight tolerance.
TEST(OptimizeInternal, WeaklyBoundComplexWithFixedAxisBendsConverges) {
  const char* starts[] = {
      " 2 0.0 0.15 -2.0\n 1 0.0 0.0 0.0\n 1 0.0 0.0 0.74\n",
      " 2 0.0 0.0 0.0\n 1 2.9858 -0.0598 -1.4064\n 1 2.4384 -0.1168 -0.9116\n",
  };
  for (const char* atoms : starts) {
    SCOPED_TRACE(atoms);
    const std::string molecule = std::string("$molecule\n cartesian\n") + atoms + "$end\n";
    const ChildResult r = run(1, "theory=hf basis=6-31G", "", molecule);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find(" OPTIMIZATION CONVERGED in ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LE(std::stoi(r.out.substr(at + 27)), 60) << r.out;
    const ChildResult c =
        run(1, "theory=hf basis=6-31G", "tolerance=1e-6 cartesian=1", molecule);
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NEAR(converged_energy(r.out), converged_energy(c.out), 1e-7);
  }
}

// Ar3 with one bond fixed far from its input value: the constrained minimum
// is (nearly) linear, where the three bonds alone leave the bend without a
// coordinate. The bond reaches its target and no force is left but along it.
TEST(OptimizeInternal, ArgonTriangleWithABondFarFromItsTarget) {
  const std::string ar3 = "$molecule units=b\n cartesian\n 18 0.0 0.0 0.0\n 18 1.05 0.02 0.0\n"
                          " 18 0.5 0.9 0.03\n$end\n";
  for (const double target : {1.2, 2.0}) { // angstrom
    SCOPED_TRACE(target);
    const ChildResult r = run(1, "theory=6-12",
                              "tolerance=1e-6 fix=1,1,2,0,0 value=" + std::to_string(target), ar3);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
    const std::vector<double> x = xyz_bohr(r.out);
    ASSERT_EQ(x.size(), 9u);
    const int bond[] = {1, 0, 1};
    EXPECT_NEAR(coordinate(x, bond) * kAngstrom, target, 1e-8);
    // Gradient with its component along the bond's own gradient removed.
    std::vector<double> g = pair_6_12_gradient(x), u(9, 0.0);
    const std::vector<double> d = sub(x, 0, 1);
    const double r01 = std::sqrt(dot(d, d));
    for (int a = 0; a < 3; ++a) {
      u[a] = d[a] / r01;
      u[3 + a] = -d[a] / r01;
    }
    double gu = 0.0;
    for (int i = 0; i < 9; ++i)
      gu += g[i] * u[i];
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(g[i] - gu * u[i] / 2.0, 0.0, 1e-5) << i;
  }
}

// One atom has no internal coordinate: the optimisation ends at once.
TEST(OptimizeInternal, SingleAtomEndsAtOnce) {
  const ChildResult r =
      run(1, "theory=6-12", "saddle=1", "$molecule units=b\n cartesian\n 2 0 0 0\n$end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos) << r.out;
}

// Hydrogen peroxide from torsions of 30 and 150 degrees: a saddle search
// with exact Hessians (none supplied) follows the torsion, chosen from the
// first Hessian, to the planar barriers, cis (torsion 0) and trans (180),
// each also at the energy the Cartesian search finds. The trans top is so
// flat that the Cartesian search swings across it at its smallest trust
// radius until the radius may shrink below it.
TEST(OptimizeInternal, SaddleSearchWithExactHessiansReachesThePlanarBarriers) {
  auto peroxide = [](double torsion) {
    const double roo = 1.40, roh = 0.96, a = 100.0 / kDegree, t = torsion / kDegree;
    char text[512];
    std::snprintf(text, sizeof text,
                  "$molecule\n cartesian\n 8 0 0 0\n 8 %.8f 0 0\n 1 %.8f %.8f 0\n"
                  " 1 %.8f %.8f %.8f\n$end\n",
                  roo, -roh * std::cos(a), roh * std::sin(a), roo + roh * std::cos(a),
                  roh * std::sin(a) * std::cos(t), roh * std::sin(a) * std::sin(t));
    return std::string(text);
  };
  const int hooh[] = {3, 2, 0, 1, 3};
  for (const double start : {30.0, 150.0}) {
    SCOPED_TRACE(start);
    const ChildResult r = run(1, "theory=hf basis=STO-3G", "saddle=1 exact=1", peroxide(start));
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" the followed mode is chosen from the first exact Hessian\n"),
              std::string::npos)
        << r.out;
    const double torsion = std::fabs(coordinate(xyz_bohr(r.out), hooh)) * kDegree;
    // A gradient left below the tolerance 1e-4 moves a torsion whose
    // curvature is -0.01 (trans) by up to 1e-2 radians.
    EXPECT_NEAR(torsion, start < 90 ? 0.0 : 180.0, 0.1);
    const ChildResult c =
        run(1, "theory=hf basis=STO-3G", "saddle=1 exact=1 cartesian=1", peroxide(start));
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_NEAR(converged_energy(r.out), converged_energy(c.out), 1e-8);
    const double cartesian = std::fabs(coordinate(xyz_bohr(c.out), hooh)) * kDegree;
    EXPECT_NEAR(cartesian, start < 90 ? 0.0 : 180.0, 1.0);
    if (start > 90) {
      EXPECT_NE(c.out.find(" the search swings between two points:"), std::string::npos) << c.out;
    }
  }
}

// Given coordinates that leave the bend out are replaced by coordinates
// generated from the geometry, and the optimisation reaches the minimum of
// the generated ones.
TEST(OptimizeInternal, GivenCoordinatesThatDoNotSpanAreRebuilt) {
  const ChildResult r[2] = {
      run(1, "theory=hf basis=STO-3G", "coordinates=1,1,2,0,0, 1,1,3,0,0", kWater),
      run(1, "theory=hf basis=STO-3G", "", kWater)};
  for (const ChildResult& c : r) {
    ASSERT_EQ(c.status, 0) << c.out;
    ASSERT_NE(c.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << c.out;
  }
  EXPECT_NE(r[0].out.find(" the given coordinates span 2 of the 3 internal directions: rebuilt"
                          " from the current geometry\n"),
            std::string::npos)
      << r[0].out;
  EXPECT_NEAR(converged_energy(r[0].out), converged_energy(r[1].out), 1e-8);
}

const std::string kLinearCarbonDioxide =
    "$molecule\n cartesian\n 8 0.0 0.0 -1.18\n 6 0.0 0.0 0.0\n 8 0.0 0.0 1.16\n$end\n";

// A given bend that is linear at the geometry has no derivatives there: the
// coordinates are generated from the bonds instead, for this step and the
// next ones, and carbon dioxide reaches the peer's minimum alike on one and
// two processes. Before, the bend's derivatives went into the directions as
// numbers that are not finite, and the run reported a converged structure
// at its first step with a largest gradient of 0.069.
TEST(OptimizeInternal, GivenBendAtALinearGeometryGivesWayOnOneAndTwoProcesses) {
  // psi4 1.3.2, SCF/STO-3G (pk), optimised from this geometry to
  // gau_verytight: E = -185.0683905640, r(CO) = 1.187926 angstrom.
  constexpr double kPeerEnergy = -185.0683905640, kPeerBond = 1.187926 / kAngstrom;
  double energy[2] = {0.0, 0.0};
  for (int np : {1, 2}) {
    const ChildResult r =
        run(np, "theory=hf basis=STO-3G", "coordinates=1,1,2,0,0 1,2,3,0,0 2,1,2,3,0",
            kLinearCarbonDioxide);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" the given coordinate bend 1-2-3 (180.0000 degrees) has no derivatives"
                         " at this geometry: the coordinates are generated\n"),
              std::string::npos) << r.out;
    ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("CONVERGED in 0 steps"), std::string::npos) << r.out;
    energy[np - 1] = converged_energy(r.out);
    EXPECT_NEAR(energy[np - 1], kPeerEnergy, 1e-7) << np;
    const std::vector<double> x = xyz_bohr(r.out);
    for (const int b : {0, 2}) {
      const int bond[] = {1, b, 1};
      EXPECT_NEAR(coordinate(x, bond), kPeerBond, 2e-4) << np;
    }
  }
  EXPECT_NEAR(energy[0], energy[1], 1e-9);
}

// Held values that no step can hold, in every optimiser that holds
// coordinates: a bend at 0 or 180 degrees (given, or the input geometry's
// own), a bond of 0 (the first value or the end of a scan). Each stops
// before its first step with the reason, alike on one and two processes,
// and none reports a structure as converged. Before, water with its bend
// held at 0 ended at status 0 as converged on two processes (a Hessian
// update that was not finite set the gradient to 0) and after 121
// zero-length steps at status 1 on one. A bend held at 170 degrees that the
// input puts at 180 stops at the first step, naming it.
TEST(OptimizeInternal, HeldValuesThatNoStepCanHoldStopAlikeOnOneAndTwoProcesses) {
  const std::string water =
      "$molecule\n cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572"
      " -0.4692\n$end\n";
  const std::string bend = " a bend held in `$optimize fix=` takes values between 0 and 180 degrees";
  const std::string bond = " a bond held in `$optimize fix=` keeps its two atoms at least 0.0529";
  const struct {
    const char* name;
    std::string task, groups, molecule, line;
  } cases[] = {
      {"bend at 0", "optimize", "$optimize fix=2,1,2,3 value=0 $end\n", water,
       "\n held coordinate 1 (bend 1-2-3): 0.000000 degrees?\n" + bend},
      {"bend at 180, exact Hessians", "optimize", "$optimize exact=1 fix=2,2,1,3 value=180 $end\n",
       water, "\n held coordinate 1 (bend 2-1-3): 180.000000 degrees?\n" + bend},
      {"bend beyond 180", "optimize", "$optimize fix=2,2,1,3 value=200 $end\n", water,
       "\n held coordinate 1 (bend 2-1-3): 200.000000 degrees?\n" + bend},
      {"bond of 0", "optimize", "$optimize fix=1,1,2 value=0 $end\n", water,
       "\n held coordinate 1 (stretch 1-2): 0.000000 angstrom?\n" + bond},
      {"bend the input holds at 180", "optimize", "$optimize fix=2,1,2,3 $end\n",
       kLinearCarbonDioxide,
       "\n held coordinate 1 (bend 1-2-3): 180.000000 degrees (its value in the input geometry)?\n" +
           bend},
      {"scan to a bond of 0", "scan", "$optimize fix=1,1,2 value=0.96,0.0 $end\n", water,
       "\n held coordinate 1 (stretch 1-2): 0.000000 angstrom?\n" + bond},
      {"stretch to a bend of 180", "stretch", "$optimize fix=2,2,1,3 value=104,180 $end\n", water,
       "\n held coordinate 1 (bend 2-1-3): 180.000000 degrees?\n" + bend},
      {"conjugate gradients, bend at 0", "opt_n1", "$geometry fix=2,1,2,3 value=0 $end\n", water,
       "\n held coordinate 1 (bend 1-2-3): 0.000000 degrees?\n a bend held in `$geometry fix=`"},
      {"dynamics, bond of 0", "dynamic",
       "$dynamic t=0.5,0.5 $end\n$geometry fix=1,1,2 value=0 $end\n", water,
       "\n held coordinate 1 (stretch 1-2): 0.000000 angstrom?\n a bond held in `$geometry fix=`"},
      {"bend at 180 that is to reach 170", "optimize", "$optimize fix=2,1,2,3 value=170 $end\n",
       kLinearCarbonDioxide,
       "\n the held coordinate bend 1-2-3 (180.0000 degrees) has no derivatives at this geometry:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input =
        write_temp_file("$system memory=32 disk=-64 $end\n$control task=" + c.task +
                        " theory=hf basis=STO-3G $end\n" + c.groups + c.molecule);
    for (int np : {1, 2}) {
      std::string line = "basis=" + talvero::test::source_dir() + "/data/basis timeout 120 ";
      if (np > 1) line += talvero::test::mpiexec_exe() + " -n 2 ";
      const ChildResult r = run_command(line + talvero::test::talvero_exe() + " " + input);
      EXPECT_EQ(r.status, 1) << np << " processes\n" << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << np << " processes\n" << r.out;
      EXPECT_EQ(r.out.find("CONVERGED"), std::string::npos) << np << " processes\n" << r.out;
      EXPECT_EQ(r.out.find("Abort("), std::string::npos) << np << " processes\n" << r.out;
      EXPECT_EQ(r.out.find("\n Step "), std::string::npos) << np << " processes\n" << r.out;
    }
  }
}

// Hydrogen peroxide, skewed by 120 degrees: in MP2/6-31G its O-O bond grows
// past the bond limit (1.56 angstrom) on the way to the trans-planar
// minimum. The bond keeps its coordinate, and the minimum is the one the
// Cartesian optimiser finds with a tight tolerance; a coordinate set that
// traded the bond for hydrogen bonds stopped 1.8e-6 hartree above it.
const std::string kPeroxide = "$molecule\n cartesian\n 8 0 0 0\n 8 1.4 0 0\n"
                              " 1 0.16670225 0.94541544 0\n"
                              " 1 1.23329775 -0.47270772 0.81875379\n$end\n";

TEST(OptimizeInternal, PeroxideBondStretchedPastItsLimitReachesTheMinimum) {
  const std::string mp2 = "theory=mp2 basis=6-31G";
  const ChildResult r = run(1, mp2, "", kPeroxide);
  const ChildResult c = run(1, mp2, "cartesian=1 tolerance=1e-5", kPeroxide);
  for (const ChildResult* x : {&r, &c}) {
    ASSERT_EQ(x->status, 0) << x->out;
    ASSERT_NE(x->out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << x->out;
  }
  const int oo[] = {1, 0, 1, -1, -1};
  EXPECT_GT(coordinate(xyz_bohr(r.out), oo) * kAngstrom, 1.56);
  EXPECT_EQ(r.out.find(" 8 internal coordinates"), std::string::npos) << r.out;
  EXPECT_NEAR(converged_energy(r.out), converged_energy(c.out), 2e-8);
}

TEST(OptimizeInternal, StopsWithAReason) {
  const struct {
    const char* optimize;
    const char* message;
  } cases[] = {
      {"saddle=1", " H for saddle"},
      {"fix=1,1,2,0,0, 1,2,1,0,0", "\n Constraints are not independent!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.optimize);
    const ChildResult r = run(1, "theory=hf basis=STO-3G", c.optimize, kWater);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace optimize_internal_test
} // namespace
