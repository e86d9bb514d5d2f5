// End-to-end MP2 energies over stored integrals: closed-shell and
// unrestricted references, all electrons and frozen core, the same-spin and
// opposite-spin parts against the conventional MP2 of an established
// program (psi4 1.3.2, run as a black box; rows of the reference tables or,
// for frozen core and the unrestricted spin parts, computed the same way
// with freeze_core), the same energies on several processes, and the
// excitation classes of a restricted open-shell reference.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace mp2_energy_e2e {
namespace mp2_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.62757974, 0.62757974, 0.62757974},
                           {1, -0.62757974, -0.62757974, 0.62757974},
                           {1, -0.62757974, 0.62757974, -0.62757974},
                           {1, 0.62757974, -0.62757974, -0.62757974}};
const Geometry kCh2 = {
    {6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};

std::string input(const Geometry& g, int mult, const std::string& basis, const std::string& scf,
                  const std::string& integral = "", const std::string& theory = "mp2") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 " << integral << " $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

struct Parts {
  double e2, same, opposite, total;
};

// E2 and its spin parts as printed; same spin is E2(aa) + E2(bb).
Parts parts(const std::string& out) {
  const double aa = number_after(out, "\n E2\\(aa\\) = *(\\S+)\n");
  const double bb = number_after(out, "\n E2\\(bb\\) = *(\\S+)\n");
  return {number_after(out, "\n E2     = *(\\S+)\n"), aa + bb,
          number_after(out, "\n E2\\(ab\\) = *(\\S+)\n"), energy(out)};
}

TEST(Mp2Energy, AgainstReferenceProgram) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* basis;
    const char* scf;
    double e2, same, opposite, total;
  } cases[] = {
      {"water STO-3G", &kWater, 1, "STO-3G", "core=0", -0.03554565168558099,
       -0.0020298315646570977, -0.033515820120921094, -74.9985687902129},
      {"water 6-31G*", &kWater, 1, "6-31G*", "core=0", -0.18622962349444094,
       -0.047863634093974705, -0.13836598940047118, -76.19533765585399},
      {"water 6-31G* frozen core", &kWater, 1, "6-31G*", "", -0.184610292074197,
       -0.04730206128668086, -0.13730823078751064, -76.19371832443375},
      {"methane STO-3G", &kMethane, 1, "STO-3G", "core=0", -0.0562528535042901,
       -0.0029851079982533934, -0.053267745506036045, -39.783062968409155},
      {"methane STO-3G frozen core", &kMethane, 1, "STO-3G", "core=1", -0.05579087791516457,
       -0.0028787995986703646, -0.05291207831649583, -39.78260099282003},
      {"methane 6-31G*", &kMethane, 1, "6-31G*", "core=0", -0.13865112909289223,
       -0.027528341340416866, -0.11112278775247687, -40.33346208454048},
      {"OH UMP2 cc-pVDZ", &kHydroxyl, 2, "cc-pVDZ", "core=0 restrict=0", -0.15099904915558682,
       -0.03680966678472102, -0.1141893823708704, -75.54484508261983},
      {"OH UMP2 cc-pVDZ frozen core", &kHydroxyl, 2, "cc-pVDZ", "restrict=0",
       -0.14897593077526494, -0.03615903448584255, -0.112816896289425, -75.54282196423951},
      {"CH2 triplet UMP2 cc-pVDZ frozen core", &kCh2, 3, "cc-pVDZ", "restrict=0",
       -0.09271630142777809, -0.021186509387647785, -0.07152979204013146,
       -39.019431182887196},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(*c.g, c.mult, c.basis, c.scf));
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    const Parts p = parts(r.out);
    EXPECT_NEAR(p.e2, c.e2, 1e-8) << c.name;
    EXPECT_NEAR(p.same, c.same, 1e-8) << c.name;
    EXPECT_NEAR(p.opposite, c.opposite, 1e-8) << c.name;
    EXPECT_NEAR(p.total, c.total, 1e-8) << c.name;
  }
}

// Water cc-pVDZ, all electrons (reference table row).
TEST(Mp2Energy, WaterCcPvdz) {
  const ChildResult r = run(input(kWater, 1, "cc-pVDZ", "core=0"));
  ASSERT_EQ(r.status, 0) << r.out;
  const Parts p = parts(r.out);
  EXPECT_NEAR(p.e2, -0.20400356386593899, 1e-8);
  EXPECT_NEAR(p.total, -76.23077561723811, 1e-8);
}

// The orbitals are dealt over the processes; every process count gives the
// same energy (closed shell and unrestricted, more processes than
// correlated orbitals of one spin included).
TEST(Mp2Energy, SameOnSeveralProcesses) {
  struct Case {
    const Geometry* g;
    int mult;
    const char* scf;
  } cases[] = {{&kWater, 1, "core=0"}, {&kCh2, 3, "restrict=0"}};
  for (const Case& c : cases) {
    const std::string in = input(*c.g, c.mult, "6-31G*", c.scf);
    const ChildResult one = run(in);
    ASSERT_EQ(one.status, 0) << one.out;
    const Parts p1 = parts(one.out);
    for (int np : {2, 4}) {
      const ChildResult r = run(in, np);
      ASSERT_EQ(r.status, 0) << r.out;
      const Parts p = parts(r.out);
      EXPECT_NEAR(p.e2, p1.e2, 1e-11) << np;
      EXPECT_NEAR(p.same, p1.same, 1e-11) << np;
    }
  }
}

// Integral-direct MP2 (closed shell): the same energy as over the stored
// integrals and as the reference rows, all electrons and frozen core, on
// one and two processes; LMP2 reports the same energy; an open-shell
// reference stops with a message.
TEST(Mp2Energy, IntegralDirect) {
  struct Case {
    const char* scf;
    double total;
  } cases[] = {{"core=0", -76.19533765585399}, {"", -76.19371832443375}};
  for (const Case& c : cases) {
    const ChildResult stored = run(input(kWater, 1, "6-31G*", c.scf));
    ASSERT_EQ(stored.status, 0) << stored.out;
    const std::string in = input(kWater, 1, "6-31G*", c.scf, "direct=1");
    for (int np : {1, 2}) {
      const ChildResult r = run(in, np);
      ASSERT_EQ(r.status, 0) << r.out;
      EXPECT_NE(r.out.find(" integrals total\n"), std::string::npos) << r.out;
      EXPECT_NEAR(energy(r.out), energy(stored.out), 1e-10) << c.scf << " " << np;
      EXPECT_NEAR(energy(r.out), c.total, 1e-8) << c.scf << " " << np;
    }
  }
  const ChildResult l = run(input(kWater, 1, "6-31G*", "core=0", "direct=1", "lmp2"));
  ASSERT_EQ(l.status, 0) << l.out;
  EXPECT_NEAR(energy(l.out), cases[0].total, 1e-8) << l.out;
  const ChildResult open = run(input(kHydroxyl, 2, "6-31G*", "restrict=0", "direct=1"));
  EXPECT_EQ(open.status, 1) << open.out;
  EXPECT_NE(open.out.find("needs a closed-shell reference"), std::string::npos) << open.out;
}

// A restricted open-shell reference: the seven excitation classes add up
// to E2 and E = E0 + E2; with one open orbital (OH) the two classes of open
// pairs vanish; the same energies on one and three processes.
TEST(Mp2Energy, RestrictedOpenShellClasses) {
  const std::string in = input(kHydroxyl, 2, "cc-pVDZ", "core=0 restrict=1");
  double first = 0.0;
  for (int np : {1, 3}) {
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    double sum = 0.0;
    std::vector<double> classes;
    for (const char* label : {"i  -> a ", "ij -> ab", "it -> sb", "it -> ab", "ij -> sb",
                              "ij -> st", "st -> ab"}) {
      std::string pattern = std::string("\n E2 \\(") + label + "\\) = *(\\S+)\n";
      pattern.replace(pattern.find("->"), 2, "->");
      const double x = number_after(r.out, pattern);
      classes.push_back(x);
      sum += x;
    }
    const double e2 = number_after(r.out, "\n E2            = *(\\S+)\n");
    const double e0 = number_after(r.out, "\n E0            = *(\\S+)\n");
    EXPECT_NEAR(sum, e2, 1e-12);
    EXPECT_NEAR(energy(r.out), e0 + e2, 1e-10);
    EXPECT_EQ(classes[5], 0.0);
    EXPECT_EQ(classes[6], 0.0);
    EXPECT_LT(classes[1], -0.05);
    EXPECT_LT(classes[3], 0.0);
    if (np == 1) first = e2;
    EXPECT_NEAR(e2, first, 1e-11) << np;
  }
}

}  // namespace mp2_energy_test
} // namespace
