// End-to-end runs of the full-spin-basis family for water in STO-3G, every
// electron correlated. With the second basis equal to the orbital basis
// SN_CCD&MP2 and SN_CCSD&MP2 are CCD and CCSD: the water-sto3g-ccd and
// water-sto3g-ccsd rows of values2.tsv, and the first MP2 pass the
// water-sto3g-mp2 row of values.tsv (psi4 1.3.2 run as a black box).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace full_spin_basis_e2e {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kMp2 = -74.9985687902129;   // water-sto3g-mp2
constexpr double kCcd = -75.01221377044861;  // water-sto3g-ccd
constexpr double kCcsd = -75.01246170161727; // water-sto3g-ccsd

// A library directory with the file PAIR: sets SMALL (STO-3G, the default)
// and BIG (6-31G).
const std::string& library() {
  static const std::string dir = [] {
    const std::string d = talvero::test::make_temp_dir();
    std::ofstream f(d + "/PAIR");
    f << "$basis\n default = SMALL\n set = SMALL\n"
      << orbital_blocks("STO-3G") << " set = BIG\n"
      << orbital_blocks("6-31G") << "$end\n";
    return d;
  }();
  return dir;
}

ChildResult run_word(const std::string& word, const std::string& sets,
                     const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << word << " basis=PAIR $end\n"
    << "$scf convergence=1e-10 core=0,0 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(kWater, 1, sets);
  const std::string input = write_temp_file(s.str());
  return run_command("basis=" + library() + " " + talvero::test::talvero_exe() + " " + input);
}

TEST(FullSpinBasis, EqualSecondBasisGivesCcdAndCcsd) {
  const struct {
    const char* word;
    double expected;
  } cases[] = {{"SN_CCD&MP2", kCcd}, {"SN_CCSD&MP2", kCcsd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const ChildResult r = run_word(c.word, "SMALL&SMALL");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Nc=0 No=10 Nv=4 N=14,14\n"), std::string::npos) << r.out;
    EXPECT_NEAR(energy(r.out), c.expected, 1e-8);
    // The first pass over the first-order amplitudes of the canonical
    // reference is MP2, with a vanishing first-order residual.
    const double e0 = number_after(r.out, "\n E0=(\\S+)\n");
    const double e2 = number_after(r.out, "\n iter= 0: E=(\\S+), g=0\\.00000000\n");
    EXPECT_NEAR(e0 + e2, kMp2, 1e-8);
  }
}

TEST(FullSpinBasis, RefusesGradientsAndUnfitSecondBases) {
  const struct {
    const char* word;
    const char* sets;
    const char* task;
    const char* message;
  } cases[] = {
      {"SN_CCD&MP2", "SMALL&SMALL", "gradient",
       "not available in this version: analytic derivatives of the full-spin-basis family"},
      {"SN_CCSD&MP2", "SMALL&BIG", "energy", "the second basis has 26 spin functions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.sets + " " + c.task);
    const ChildResult r = run_word(c.word, c.sets, c.task);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

} // namespace full_spin_basis_e2e
