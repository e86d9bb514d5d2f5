// End-to-end CCD_OLD and CID_OLD of water over the stored integrals: the
// CCD energies against the CCD rows of the reference tables (an established
// program, psi4 1.3.2, run as a black box: water-sto3g-ccd and
// water-631gs-sph-ccd, all electrons correlated), the same energies on
// several processes, the closed-shell CID gradient against central
// differences of its energy and on several processes, the natural orbitals
// of its relaxed density, and clear stops for
// the references and derivatives this version does not run; the closed
// shell also through the unrestricted path.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace doubles_energy_e2e {
namespace doubles_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& scf,
                  int mult = 1, const std::string& task = "energy",
                  const Geometry& geometry = kWater) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(geometry, mult);
  return write_temp_file(s.str());
}

double scf_energy(const std::string& out) {
  return number_after(out, "\n SCF Total Energy = +(\\S+)\n");
}

TEST(DoublesEnergy, CcdOfWaterAgainstReferenceProgram) {
  struct Case {
    const char* basis;
    int np;
    double total, correlation;
  } cases[] = {
      {"STO-3G", 1, -75.01221377044861, -0.04919063192137685},
      {"STO-3G", 3, -75.01221377044861, -0.04919063192137685},
      {"6-31G*", 1, -76.20376173226897, -0.1946536999094235},
      {"6-31G*", 4, -76.20376173226897, -0.1946536999094235},
  };
  // The closed shell also through the unrestricted path.
  for (const Case& c : cases) {
    if (c.np == 1) continue;
    SCOPED_TRACE(std::string(c.basis) + " unrestricted");
    const ChildResult r = run(input("CCD_OLD", c.basis, "core=0 restrict=0"), 2);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.basis) + " on " + std::to_string(c.np));
    const ChildResult r = run(input("CCD_OLD", c.basis, "core=0"), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
    EXPECT_NEAR(energy(r.out) - scf_energy(r.out), c.correlation, 1e-8);
  }
}

// CID with frozen core: the same energy on one, two and three processes and
// through the unrestricted path, and the second-order energy printed first
// equals the MP2 energy of the same reference.
TEST(DoublesEnergy, CidSameOnSeveralProcesses) {
  const ChildResult mp2 = run(input("MP2", "6-31G*", ""));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  const double e2 = energy(mp2.out) - scf_energy(mp2.out);
  double first = 0.0;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("CID_OLD", "6-31G*", ""), np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(number_after(r.out, "\n E2   = +(\\S+)  T2"), e2, 1e-8);
    if (np == 1) first = energy(r.out);
    EXPECT_NEAR(energy(r.out), first, 1e-10);
    EXPECT_GT(energy(r.out), energy(mp2.out) - 0.01);
    EXPECT_LT(energy(r.out), scf_energy(r.out) - 0.1);
  }
  // The closed shell through the unrestricted spin pairs.
  const ChildResult u = run(input("CID_OLD", "6-31G*", "restrict=0"), 2);
  ASSERT_EQ(u.status, 0) << u.out;
  EXPECT_NEAR(energy(u.out), first, 1e-8);
}

// Unrestricted triplet water: CID and CCD the same on one and three
// processes, CCD below CID below the second-order energy's reference.
TEST(DoublesEnergy, UnrestrictedSameOnSeveralProcesses) {
  double e[2][2];
  for (int np : {1, 3})
    for (int ccd : {0, 1}) {
      SCOPED_TRACE(std::to_string(np) + (ccd ? " CCD" : " CID"));
      const ChildResult r = run(input(ccd ? "CCD_OLD" : "CID_OLD", "6-31G*", "restrict=0", 3), np);
      ASSERT_EQ(r.status, 0) << r.out;
      e[np == 3][ccd] = energy(r.out);
      EXPECT_LT(energy(r.out), scf_energy(r.out) - 0.05);
    }
  EXPECT_NEAR(e[1][0], e[0][0], 1e-10);
  EXPECT_NEAR(e[1][1], e[0][1], 1e-10);
  EXPECT_LT(e[0][1], e[0][0]);
}

// The closed-shell CID gradient (relaxed densities, Lagrangian, orbital
// response and the AO pair density): against central differences of the
// energy, with the frozen oxygen 1s and with every orbital correlated.
TEST(DoublesEnergy, CidGradientMatchesDifferences) {
  for (const char* scf : {"", "core=0"}) {
    SCOPED_TRACE(scf);
    const std::string settings = std::string(scf) + " convergence=1e-10";
    expect_gradient_matches_differences(
        input("CID_OLD", "6-31G", settings, 1, "hessian derivative=numeric", kWaterDistorted));
  }
}

// The same gradient on one and three processes (four occupied orbitals
// dealt unevenly) and from the CID of the closed-shell family, another
// implementation of the same energy; the relaxed dipole moments of all
// three, and of the energy run (the moments of its relaxed density), agree.
TEST(DoublesEnergy, CidGradientSameOnSeveralProcesses) {
  const std::string in = input("CID_OLD", "6-31G", "", 1, "gradient", kWaterDistorted);
  const ChildResult one = run(in), three = run(in, 3);
  const ChildResult family = run(input("CID", "6-31G", "", 1, "gradient", kWaterDistorted));
  const ChildResult energy_run = run(input("CID_OLD", "6-31G", "", 1, "energy", kWaterDistorted));
  expect_same_energy_and_gradient(one, three, 1e-10, 1e-9);
  expect_same_energy_and_gradient(family, one, 1e-9, 1e-8);
  const std::vector<double> d1 = dipole(one.out);
  ASSERT_EQ(d1.size(), 3u) << one.out;
  for (const ChildResult* r : {&three, &family, &energy_run}) {
    const std::vector<double> d = dipole(r->out);
    ASSERT_EQ(d.size(), 3u) << r->out;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], d1[k], 1e-8);
  }
}

// The natural orbitals of the relaxed density. H2 in a minimal basis: CID
// is the full CI of c0 |g g| + c1 |u u| (the g-u rotation is forbidden by
// symmetry, so the orbital response leaves the density as it is), whose
// natural occupations are 2 c0^2 and 2 c1^2, c0 the printed reference
// weight T0; they reach the file of the `save` key, and the Molden section
// of the print option NATURAL carries them.
TEST(DoublesEnergy, NaturalOrbitalsOfTheRelaxedDensity) {
  const std::string file = talvero::test::make_temp_dir() + "/natural";
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=CID_OLD basis=STO-3G save=:" << file
    << " print=NATURAL+MOLDEN $end\n"
    << "$scf convergence=1e-10 $end\n"
    << molecule_group({{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}}, 1);
  const ChildResult r = run(write_temp_file(s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  const double t0 = number_after(r.out, "\n T0  = +(\\S+)\n");
  const std::string bytes = talvero::test::read_file(file);
  ASSERT_EQ(bytes.size(), 4u + 8u * 2u * (2u + 4u)) << r.out;
  int n = 0;
  std::memcpy(&n, bytes.data(), 4);
  ASSERT_EQ(n, 2);
  double occupations[2];
  std::memcpy(occupations, bytes.data() + 4, sizeof occupations);
  EXPECT_NEAR(occupations[0], 2.0 * t0 * t0, 5e-8);
  EXPECT_NEAR(occupations[1], 2.0 * (1.0 - t0 * t0), 5e-8);
  EXPECT_LT(occupations[1], 0.05);
  EXPECT_GT(occupations[1], 1e-3);
  EXPECT_NEAR(number_after(r.out, "\nnos>Occup= *(\\S+)\n"), occupations[0], 1e-8);
}

TEST(DoublesEnergy, StopsForWhatThisVersionLacks) {
  struct Case {
    const char* theory;
    const char* scf;
    int mult;
    const char* task;
    const char* message;
  } cases[] = {
      {"CCD_OLD", "restrict=1", 3, "energy",
       "not available in this version: a restricted open-shell reference for CCD_OLD: CCD_OLD of"
       " the unrestricted reference runs (restrict=0 in $scf)"},
      {"CID_OLD", "restrict=1", 3, "energy",
       "not available in this version: a restricted open-shell reference for CID_OLD: CID_OLD of"
       " the unrestricted reference runs (restrict=0 in $scf)"},
      {"CID_OLD", "restrict=0", 3, "gradient",
       "not available in this version: analytic derivatives of an open-shell reference for"
       " CID_OLD: CID_OLD of open shells gives energies (task=energy); theory=cid (restrict=0)"
       " has gradients"},
      {"CCD_OLD", "", 1, "gradient", "theory CCD_OLD: this version has no analytic gradient of it"},
      {"CID_OLD", "", 1, "hessian derivative=analytic",
       "theory CID_OLD: this version has no analytic second derivatives of it; use"
       " derivative=numeric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, "STO-3G", c.scf, c.mult, c.task));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace doubles_energy_test
} // namespace
