// End-to-end density-fitted (RI) Hartree-Fock energies: against the
// density-fitted RHF of an established program (same fit sets), on one and
// several processes and with each inversion mode that gives the exact fit;
// open shells against exact Hartree-Fock within the fit error; the fit error
// shrinking as the fit set grows; and the stops of what is not available.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace rihf_energy_e2e {
namespace rihf_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Input of an energy job with the theory, basis and fit set named.
std::string input(const std::string& theory, const std::string& basis, const std::string& sets,
                  int mult, const std::string& scf_extra = "", const std::string& invert = "0",
                  const std::string& integral_extra = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf_extra << " $end\n"
    << "$integral cutij=1e-14 invert=" << invert << " " << integral_extra << " $end\n"
    << molecule_group(mult == 1 ? kWater : kHydroxyl, mult, sets);
  return write_temp_file(s.str());
}

double energy_of(const std::string& in, int np = 1) {
  const ChildResult r = run(in, np);
  EXPECT_EQ(r.status, 0) << r.out;
  return energy(r.out);
}

TEST(RiHfEnergy, ClosedShellAgainstReferenceFits) {
  struct Case {
    const char* name;
    const char* basis;
    const char* sets;
    const char* invert;
    const char* scf;
    int np;
    double expect;
  } cases[] = {
      {"cc-pVDZ/cc-pVDZ-JKFIT", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", "0", "", 1,
       -76.02675114052221},
      {"cc-pVDZ/cc-pVDZ-JKFIT, 3 processes", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", "0", "", 3,
       -76.02675114052221},
      {"cc-pVDZ/cc-pVDZ-JKFIT, eigen mode", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", "-1", "", 2,
       -76.02675114052221},
      {"cc-pVDZ/cc-pVDZ-JKFIT, DIIS", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", "0", "procedure=diis",
       2, -76.02675114052221},
      {"def2-SVP/def2-universal-JKFIT", "def2-SVP", "", "0", "", 1, -75.96092810961346},
  };
  for (const Case& c : cases) {
    const double e = energy_of(input("rihf", c.basis, c.sets, 1, c.scf, c.invert), c.np);
    EXPECT_NEAR(e, c.expect, 1e-7) << c.name;
  }
}

// Unrestricted and restricted open-shell RI-HF of OH against exact HF: the
// fit error of a JK set is about 1e-5 hartree. The DIIS solver reaches the
// same energy as the rotation solver.
TEST(RiHfEnergy, OpenShellsWithinFitErrorOfExactHf) {
  for (std::string extra : {"", "restrict=1"}) {
    const double ri = energy_of(input("rihf", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", 2, extra), 2);
    const double exact = energy_of(input("hf", "cc-pVDZ", "", 2, extra));
    EXPECT_LT(std::fabs(ri - exact), 3e-5) << extra << " " << ri << " " << exact;
    EXPECT_GT(std::fabs(ri - exact), 1e-8) << extra; // a fitted result, not the exact one
    const double diis =
        energy_of(input("rihf", "cc-pVDZ", "cc-pVDZ&cc-pVDZ-JKFIT", 2, extra + " procedure=diis"));
    EXPECT_NEAR(diis, ri, 1e-8) << extra;
  }
}

// The integral-direct solver recomputes the three-centre integrals in every
// iteration and reaches the stored solver's energy: closed shell on one and
// three processes, unrestricted and restricted open-shell OH.
TEST(RiHfEnergy, IntegralDirectEqualsStored) {
  struct Case {
    int mult;
    const char* scf;
    int np;
  } cases[] = {{1, "", 1}, {1, "", 3}, {2, "", 2}, {2, "restrict=1", 1}};
  for (const Case& c : cases) {
    const std::string sets = "cc-pVDZ&cc-pVDZ-JKFIT";
    const double stored = energy_of(input("rihf", "cc-pVDZ", sets, c.mult, c.scf), c.np);
    const double direct =
        energy_of(input("rihf", "cc-pVDZ", sets, c.mult, c.scf, "0", "direct=1"), c.np);
    EXPECT_NEAR(direct, stored, 1e-9) << c.mult << " " << c.scf << " np=" << c.np;
  }
}

// Water cc-pVDZ: fit sets of 84 (cc-pVDZ-RI), 113 (def2-universal-JKFIT) and
// 116 (cc-pVDZ-JKFIT) functions; the error against exact HF falls.
TEST(RiHfEnergy, FitErrorShrinksAsTheFitSetGrows) {
  const double exact = -76.02677205337217;
  double previous = 1.0;
  for (const char* set : {"cc-pVDZ-RI", "def2-universal-JKFIT", "cc-pVDZ-JKFIT"}) {
    const double e = energy_of(input("rihf", "cc-pVDZ", std::string("cc-pVDZ&") + set, 1));
    const double err = std::fabs(e - exact);
    EXPECT_LT(err, previous) << set;
    previous = err;
  }
  EXPECT_LT(previous, 3e-5);
}

// Theory HF with fit=v runs the density-fitted SCF: the energy of RIHF (the
// peer's density-fitted RHF with invert=0; closed shell on two processes,
// unrestricted and restricted open-shell OH), and the report options take
// its density: the fit-basis fragments (CHARGE_B) and the critical points
// of the orbital-basis density print as after RIHF. Its gradient stops on
// every process before any integral, naming what has one.
TEST(RiHfEnergy, HartreeFockWithFitIsTheFittedScf) {
  const std::string sets = "cc-pVDZ&cc-pVDZ-JKFIT";
  struct Case {
    int mult;
    const char* scf;
    int np;
  } cases[] = {{1, "", 2}, {2, "restrict=0", 1}, {2, "restrict=1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scf) + " np=" + std::to_string(c.np));
    const double hf = energy_of(input("hf fit=v", "cc-pVDZ", sets, c.mult, c.scf), c.np);
    const double ri = energy_of(input("rihf", "cc-pVDZ", sets, c.mult, c.scf), c.np);
    EXPECT_NEAR(hf, ri, 1e-10);
    if (c.mult == 1) {
      EXPECT_NEAR(hf, -76.02675114052221, 1e-7);
    }
  }
  // The numbers of the report lines of the density: the fragment charges
  // and dipoles, and the critical points with their densities and Hessian
  // eigenvalues.
  auto numbers = [](const std::string& out) {
    const std::regex line(R"(\n(  charges dipole = | r= |   [18] +-?\d\.\d{8} )[^\n]*)");
    const std::regex number(R"(-?\d+\.\d+)");
    std::vector<double> v;
    for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
      const std::string text = it->str();
      for (std::sregex_iterator n(text.begin(), text.end(), number); n != end; ++n)
        v.push_back(std::stod(n->str()));
    }
    return v;
  };
  const ChildResult hf = run(input("hf fit=v print=charge_b+density", "STO-3G", "", 1));
  const ChildResult ri = run(input("rihf print=charge_b+density", "STO-3G", "", 1));
  ASSERT_EQ(hf.status, 0) << hf.out;
  ASSERT_EQ(ri.status, 0) << ri.out;
  EXPECT_NE(hf.out.find(" Critical Points of the Density\n"), std::string::npos) << hf.out;
  EXPECT_NE(hf.out.find("charges dipole ="), std::string::npos) << hf.out;
  const std::vector<double> a = numbers(hf.out), b = numbers(ri.out);
  ASSERT_EQ(a.size(), b.size()) << hf.out;
  EXPECT_GT(a.size(), 40u) << hf.out;
  for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-7) << k;
  // The gradient.
  std::string text = talvero::test::read_file(input("hf fit=v", "STO-3G", "", 1));
  text.replace(text.find("task=energy"), 11, "task=gradient");
  const ChildResult g = run(write_temp_file(text), 2);
  EXPECT_EQ(g.status, 1) << g.out;
  EXPECT_NE(g.out.find(" not available in this version: the gradient over density-fitted"
                       " integrals for HF: fit=v gives the energy of the density-fitted SCF"
                       " only; theory=rihf gives that energy with its gradient, and fit=0 (or"
                       " fit left out) the HF derivatives over conventional integrals\n"),
            std::string::npos)
      << g.out;
  EXPECT_EQ(g.out.find("Integrals"), std::string::npos) << g.out;
  EXPECT_EQ(g.out.find("eng>"), std::string::npos) << g.out;
  EXPECT_EQ(g.out.find("Abort"), std::string::npos) << g.out;
}

// Words and settings whose density-fitted route is not part of this version
// stop before any integral saying what runs instead.
TEST(RiHfEnergy, MissingRoutesStopSayingWhatRuns) {
  struct Case {
    const char* theory;
    const char* integral_extra;
    const char* owner;  // what runs instead
    int mult;
  } cases[] = {
      // The local-fit MP2 runs for closed shells only.
      {"le2mp2_n3", "", "for LE2MP2_N3: the local fit of the MP2 pairs takes a closed shell;"
                        " theory=rimp2 (restrict=0)", 2},
      {"lemp2_n3", "", "for LEMP2_N3: the local fit of the MP2 pairs takes a closed shell;"
                       " theory=rimp2 (restrict=0)", 2},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(c.theory, "cc-pVDZ", "", c.mult, "", "0", c.integral_extra));
    EXPECT_EQ(r.status, 1) << c.theory;
    EXPECT_NE(r.out.find("not available in this version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.owner), std::string::npos) << r.out;
  }
  // A fit set without functions for an atom of the molecule.
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n$control task=energy theory=rihf basis=cc-pVDZ $end\n"
    << molecule_group({{3, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 1.6}}, 1, "cc-pVDZ&cc-pVDZ-JKFIT");
  const ChildResult r = run(write_temp_file(s.str()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("no fit functions on atom 1 (Li)"), std::string::npos) << r.out;
  // The DIIS solver reads the stored fitted integrals.
  const ChildResult d =
      run(input("rihf", "cc-pVDZ", "", 1, "procedure=diis", "0", "direct=1"));
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("theory RIHF: the DIIS procedure of the fitted reference runs over stored"
                       " fitted integrals only"),
            std::string::npos)
      << d.out;
}

}  // namespace rihf_energy_test
} // namespace
