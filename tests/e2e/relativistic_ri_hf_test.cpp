// End-to-end scalar-relativistic (four = 1) runs of the density-fitted
// Hartree-Fock reference (RIHF, stored and integral-direct), of the local
// RI-HF (RILHF) and of RI-MP2: with the speed of light scaled up their
// energies and analytic gradients equal the non-relativistic ones; at the
// physical speed of light the gradients match central differences of the
// energies, the relativistic shift of the fitted energy is that of the
// four-centre (or fully fitted) one, and one and two processes agree. The
// energy words over the same integrals (RICIS, RIMP3, RICCSD, RIMP2DF,
// RILMP2, RILMP2_NO, RIHFDF) follow the shift of their four-centre counterparts; the
// words whose integrals have no scalar-relativistic form stop.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace relativistic_ri_hf_e2e {
namespace relativistic_ri_hf_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// He and H: the STO-3G s shell and two diffuse s shells each (compact:
// one, for the local pair fit); with four = 1 the small-component
// contraction (third column) repeats the large one. The fit basis carries
// s and p functions on both atoms.
std::string library(const std::string& header, bool relativistic, bool compact) {
  std::vector<std::pair<int, std::vector<SShell>>> elements = {
      {1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814}, {0.16885540, 0.44463454}},
           {{0.3, 1.0}},
           {{0.08, 1.0}}}},
      {2, {{{6.36242139, 0.15432897}, {1.15892300, 0.53532814}, {0.31364979, 0.44463454}},
           {{0.5, 1.0}},
           {{0.15, 1.0}}}}};
  if (compact)
    for (auto& e : elements) e.second.pop_back();
  return s_shell_library(header, relativistic, elements);
}

// The library with a wider fit set in place of its own: even-tempered s,
// p and d functions (ten, six and four, ratio 2.5) on both elements, for
// the words whose fitting error in the small set hides the relativistic
// shift of their own results.
std::string with_wide_fit(const std::string& lib) {
  std::string text = talvero::test::read_file(lib);
  std::ostringstream fit;
  fit.precision(17);
  fit << "$basis2\n default = F\n";
  for (const auto& [z, base] : {std::pair{1, 0.1}, std::pair{2, 0.2}}) {
    fit << " " << z << " 20\n";
    for (const auto& [L, n] : {std::pair{0, 10}, std::pair{1, 6}, std::pair{2, 4}})
      for (int k = 0; k < n; ++k)
        fit << " " << L << " 1\n   " << base * std::pow(2.5, k) * (L == 0 ? 1.0 : 2.0)
            << " 1.0\n";
  }
  fit << "$end\n";
  text.replace(text.find("$basis2"), std::string::npos, fit.str());
  return write_temp_file(text, "library_wide");
}

// c: "" (non-relativistic), "1e6" (scaled up) or "old" (physical).
// scf: more words of the $scf group; molecule: charge and multiplicity.
std::string input(const std::string& c, const std::string& control,
                  const std::string& groups = "", const std::string& scf = "",
                  const std::string& molecule = "charge=0 mult=1", bool wide = false) {
  const bool rel = !c.empty();
  std::string lib =
      library(rel ? "c137 = " + std::string(c == "old" ? "137.0359895" : c) + "\n nuc = 0" : "",
              rel, control.find("theory=le") != std::string::npos);
  if (wide) lib = with_wide_fit(lib);
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control basis=" << lib << " " << control;
  if (rel) s << " four=1 a137=" << c;
  s << " $end\n$scf convergence=1e-10 " << scf << " $end\n$integral cutij=1e-14 $end\n"
    << groups << "$molecule units=b " << molecule << "\n cartesian\n"
    << " 2 0 0 0\n 1 0 0 1.5\n 1 0.3 0 -1.4\n$end\n";
  return write_temp_file(s.str());
}

// The local-fit SCF: a pure functional.
constexpr const char* kLocalFit = "$dft functional=pbe $end\n";

struct Case {
  const char* name;
  const char* control;
  const char* groups;
  const char* scf = "";
  const char* molecule = "charge=0 mult=1";
};

constexpr const char* kOpen = "charge=1 mult=2";

const Case kCases[] = {
    {"RIHF", "theory=rihf", ""},
    {"RIHF direct", "theory=rihf", "$integral direct=1 $end\n"},
    {"RIHF atom-triple gradient", "theory=rihf", "$integral routine=0 $end\n"},
    {"RIHF unrestricted", "theory=rihf", "", "restrict=0", kOpen},
    {"RIHF unrestricted direct", "theory=rihf", "$integral direct=1 $end\n", "restrict=0", kOpen},
    {"RIMP2", "theory=rimp2", ""},
    {"RIMP2 unrestricted", "theory=rimp2", "", "restrict=0", kOpen},
    {"RILHF", "theory=rilhf", ""},
    {"RILHF unrestricted", "theory=rilhf", "", "restrict=0", kOpen},
    {"RILHF restricted open shell", "theory=rilhf", "", "restrict=1", kOpen},
};

// c = 1e6: energy and analytic gradient as without the relativistic terms.
TEST(RelativisticRiHf, LargeSpeedOfLightGivesNonRelativisticResults) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string control = std::string("task=gradient ") + k.control;
    const ChildResult nr = run(input("", control, k.groups, k.scf, k.molecule));
    const ChildResult sr = run(input("1e6", control, k.groups, k.scf, k.molecule));
    ASSERT_NO_FATAL_FAILURE(expect_same_energy_and_gradient(nr, sr, 1e-8, 1e-7));
  }
}

// At the physical speed of light: the analytic gradient against central
// differences of the energies of a numeric-Hessian run (+h along each
// coordinate, then -h).
TEST(RelativisticRiHf, GradientMatchesDifferences) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    ASSERT_NO_FATAL_FAILURE(expect_gradient_matches_differences(input(
        "old", std::string("task=hessian derivative=numeric ") + k.control, k.groups, k.scf,
        k.molecule)));
  }
}

// The relativistic shift E(four=1) - E(four=0) of the fitted Hartree-Fock
// and MP2 energies equals that of the four-centre ones: the fitting errors
// (about 6e-3 in this small fit basis) cancel in the shift (here -9.5e-5
// for HF, -2.6e-6 more for the MP2 correlation), which is far larger than
// its difference between the two.
TEST(RelativisticRiHf, ShiftMatchesFourCentreEnergies) {
  const char* words[2][2] = {{"theory=hf", "theory=rihf"}, {"theory=mp2", "theory=rimp2"}};
  double shift[2][2];
  for (int m = 0; m < 2; ++m)
    for (int ri = 0; ri < 2; ++ri) {
      const std::string control = std::string("task=energy ") + words[m][ri];
      const ChildResult nr = run(input("", control));
      const ChildResult sr = run(input("old", control));
      ASSERT_EQ(nr.status, 0) << nr.out;
      ASSERT_EQ(sr.status, 0) << sr.out;
      shift[m][ri] = energy(sr.out) - energy(nr.out);
    }
  EXPECT_LT(shift[0][0], -5e-5);
  EXPECT_NEAR(shift[0][1], shift[0][0], 1e-6);
  // The correlation energy's own shift.
  const double corr = shift[1][0] - shift[0][0], corr_ri = shift[1][1] - shift[0][1];
  EXPECT_LT(corr, -1e-6);
  EXPECT_NEAR(corr_ri, corr, 1e-7);
}

// The same energies and gradients on one and two processes at the physical
// speed of light.
TEST(RelativisticRiHf, SameOnTwoProcesses) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    const std::string in = input("old", std::string("task=gradient ") + k.control, k.groups, k.scf, k.molecule);
    const ChildResult one = run(in, 1), two = run(in, 2);
    ASSERT_NO_FATAL_FAILURE(expect_same_energy_and_gradient(one, two, 1e-9, 1e-8));
  }
}

// The energy words over the fitted tensor or the sparse three-index records
// of the reference: with the speed of light scaled up the non-relativistic
// energy (CI singles: its first excitation energy); at the physical one the
// relativistic shift of that energy is the shift of the word over
// four-centre integrals (with the wide fit set the fitting errors cancel in
// the shift, as for RIHF above; the small set is off by 1.7e-2 in the
// excitation energy and 13 per cent in its shift).
TEST(RelativisticRiHf, EnergyWordsFollowTheFourCentreShift) {
  const struct {
    const char* fitted;
    const char* conventional;
  } cases[] = {
      {"theory=ricis state=1,3", "theory=cis state=1,3"},
      {"theory=rimp3", "theory=mp3"},
      {"theory=riccsd", "theory=ccsd"},
      {"theory=rimp2df", "theory=mp2df"},
      {"theory=rilmp2", "theory=mp2"},
      {"theory=rilmp2_no", "theory=mp2"},
      {"theory=rihfdf", "theory=hf"},
  };
  // The first excitation energy of a CI-singles table, else the energy.
  auto value = [](const ChildResult& r) {
    const std::size_t at = r.out.find(" No.      Energy");
    if (at == std::string::npos) return energy(r.out);
    std::istringstream row(r.out.substr(r.out.find('\n', at) + 1));
    int k = 0;
    double total = 0.0, omega = 0.0;
    row >> k >> total >> omega;
    return omega;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fitted);
    double shift[2] = {0.0, 0.0};
    for (int conventional = 0; conventional < 2; ++conventional) {
      const std::string control =
          std::string("task=energy ") + (conventional ? c.conventional : c.fitted);
      const ChildResult nr = run(input("", control, "", "", "charge=0 mult=1", true));
      const ChildResult sr = run(input("old", control, "", "", "charge=0 mult=1", true));
      ASSERT_EQ(nr.status, 0) << nr.out;
      ASSERT_EQ(sr.status, 0) << sr.out;
      if (!conventional) {
        const ChildResult big = run(input("1e6", control, "", "", "charge=0 mult=1", true));
        ASSERT_EQ(big.status, 0) << big.out;
        EXPECT_NEAR(value(big), value(nr), 1e-8);
      }
      shift[conventional] = value(sr) - value(nr);
    }
    EXPECT_GT(std::fabs(shift[1]), 1e-6);
    EXPECT_NEAR(shift[0], shift[1], 5e-8 + 1e-2 * std::fabs(shift[1]));
  }
}

// The density-fitted words whose integrals have no scalar-relativistic
// form stop naming what is missing; so does the local-fit Kohn-Sham SCF,
// whose pair fit would fit non-relativistic pair densities.
TEST(RelativisticRiHf, OtherFittedWordsStop) {
  for (const char* control : {"task=energy theory=ri_r_hf", "task=energy theory=lehf_n3"}) {
    const ChildResult r = run(input("old", control));
    EXPECT_EQ(r.status, 1) << control;
    EXPECT_NE(r.out.find("not available in this version: the relativistic Hamiltonian over"
                         " density-fitted integrals"),
              std::string::npos)
        << r.out;
  }
  for (const char* word : {"theory=ledft", "theory=le1dft"}) {
    const ChildResult r = run(input("old", std::string("task=energy ") + word, kLocalFit));
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_NE(r.out.find("not available in this version: the local-fit Kohn-Sham SCF (LEDFT,"
                         " LE1DFT) with a relativistic Hamiltonian (four != 0)"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace relativistic_ri_hf_test
} // namespace
