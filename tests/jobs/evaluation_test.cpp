// The evaluation routine: theory routing, print rule, evaluation counter and
// the theory-feature predicate.
#include "jobs/evaluation.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "scf/theory_features.hpp"

#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace evaluation_test {
namespace {

using test::capture_stdout;
using test::write_doubles;
using test::write_int;
using test::write_text;

int read_int(const char* name) {
  int v = 0;
  rec_read(name, 0, &v, 4);
  return v;
}

// The child stopped with exit status 1 in the placeholder that names what,
// and printed nothing else after the given preamble.
::testing::AssertionResult stopped_in(const test::ChildResult& r, const std::string& what,
                                      const std::string& preamble = "") {
  if (r.status == 1 && r.out.starts_with(preamble)) {
    const std::string rest = r.out.substr(preamble.size());
    const size_t first = rest.find_first_not_of(" \n");
    const size_t last = rest.find_last_not_of(" \n");
    const std::string line = first == std::string::npos ? "" : rest.substr(first, last - first + 1);
    if (line.find('\n') == std::string::npos && line.ends_with(what))
      return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "status " << r.status << ", output '" << r.out << "'";
}

TEST(NeedsFeature, TableOfTheoryWords) {
  struct Case {
    const char* theory;
    const char* feature;
    int expect;
  } cases[] = {
      {"DFT", "DFT", 1},       {"TDDFT", "DFT", 1},       {"DFT_CNO", "DFT", 1},
      {"LEDFT", "DFT", 1},     {"LE1DFT", "DFT", 1},      {"RIDFT", "DFT", 1},
      {"DFT_N4", "DFT", 2},    {"OSDFT", "DFT", 1},       {"DFCIS", "DFT", 1},
      {"DFCIS", "GRID", 1},    {"DFCIS", "FIT", 1},       {"DFTX", "DFT", 0},
      {"dft", "DFT", 0},       {"HF", "DFT", 0},          {"DFT", "GRID", 1},
      {"TDDFT", "GRID", 1},    {"DFT_N4", "GRID", 1},     {"DFT_CNO", "GRID", 1},
      {"RIDFT", "GRID", 1},    {"LEDFT", "GRID", 1},      {"LE1DFT", "GRID", 1},
      {"RIHFDF", "GRID", 1},   {"R_CCSD", "GRID", 1},     {"R_", "GRID", 1},
      {"RN_CCSD", "GRID", 0},  {"OSDFT", "GRID", 1},      {"RIMP2", "GRID", 0},
      {"RIMP2", "FIT", 1},     {"RI", "FIT", 1},          {"MP2", "FIT", 0},
      {"DFT", "FIT", 1},       {"TDDFT", "FIT", 1},       {"OSDFT", "FIT", 1},
      {"DFT_CNO", "FIT", 1},   {"LEDFT", "FIT", 1},       {"LE1DFT", "FIT", 1},
      {"LEHF", "FIT", 1},      {"LEHF_N3", "FIT", 1},     {"LEMP2_N3", "FIT", 1},
      {"LE2HF_N3", "FIT", 1},  {"LE2MP2_N3", "FIT", 1},   {"TEST_VMNN", "FIT", 1},
      {"TEST_VNNNN", "FIT", 1}, {"DFT_N4", "FIT", 0},     {"LEMP2", "FIT", 0},
      {"R_CCSD", "FIT", 0},    {"MP3", "CI", 1},          {"MP4D", "CI", 1},
      {"MP4DQ", "CI", 1},      {"MP4SDQ", "CI", 1},       {"MP4SDTQ", "CI", 1},
      {"PT3", "CI", 1},        {"PT4DQ", "CI", 1},        {"PT4SDQ", "CI", 1},
      {"PT4SDTQ", "CI", 1},    {"CCD", "CI", 1},          {"CID", "CI", 1},
      {"CISD", "CI", 1},       {"CCD4S", "CI", 1},        {"CCD4ST", "CI", 1},
      {"CCSD4T#1", "CI", 1},   {"CCSD4T#2", "CI", 1},     {"CCSD4T", "CI", 1},
      {"CCSD", "CI", 1},       {"CCSDSD", "CI", 1},       {"CCD&MP2", "CI", 1},
      {"LCCD+MP2", "CI", 1},   {"MP2", "CI", 0},          {"CIS", "CI", 0},
      {"CCSD(T)", "CI", 0},    {"CCD&MP2", "DUAL", 1},    {"SN_CCD&MP2", "DUAL", 1},
      {"SN_CCSD&MP2", "DUAL", 1}, {"CCSD&MP2", "DUAL", 0}, {"CCD", "DUAL", 0},
      {"DFT", "ORBITAL", 0},   {"DFT", "dft", 0},         {"", "FIT", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(needs_feature(c.theory, c.feature), c.expect) << c.theory << " " << c.feature;
}

TEST(EnergySectionRule, ByTheoryAndPrintList) {
  struct Case {
    const char* theory;
    const char* print;
    int expect;
  } cases[] = {
      // on: only when ENERGY is switched on
      {"NONE", "", 0},        {"NONE", "ENERGY", 1},      {"NONE", "MOLDEN+ENERGY", 1},
      {"NONE", "MOLDEN-ENERGY", 0}, {"NONE", "XENERGY", 0}, {"MM", "ENERGY", 1},
      {"MM", "", 0},          {"MM_1", "ENERGY", 1},      {"MM0", "", 0},
      {"MM0_N2", "ENERGY", 1}, {"MMA", "", 0},            {"DM_1", "ENERGY", 1},
      {"BM_1", "", 0},        {"H0", "ENERGY", 1},        {"6-12", "", 0},
      {"QM_N2", "", 0},       {"QM_N3", "ENERGY", 1},
      // not off
      {"QM", "", 1},          {"QM", "MOLDEN", 1},        {"QM", "-ENERGY", 0},
      {"QM", "MOLDEN-ENERGY", 0},
      // always
      {"SCRIPT", "-ENERGY", 1}, {"NDDO1", "", 1},
      {"CCSD", "-ENERGY", 1}, {"DFT", "", 1},             {"GUESS", "", 1},
      {"none", "", 1},
      // never (the NDDO set-ups compute no energy)
      {"FREP", "ENERGY", 0},  {"NDDO_N1", "ENERGY", 0},   {"NDDO", "ENERGY", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(job_prints_energy_section(c.theory, c.print), c.expect)
        << c.theory << " '" << c.print << "'";
}

class EvaluateTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    write_text(rec::theory, "NONE", 64);
    write_text(rec::PRINT, "", 128);
    const int natom[2] = {2, 2};
    rec_write(rec::Natom, 0, natom, sizeof natom);
    write_int(rec::NEval, 0);
    write_doubles(rec::Energy, {-1.5});
    write_doubles(rec::Dipole, {0.25, -0.5, 0.75, 0, 0, 0, 0, 0, 0});
    write_doubles(rec::E6, {0.0, 0.0});
  }
};

TEST_F(EvaluateTest, NoneWithoutEnergyOptionOnlyCounts) {
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(capture_stdout([] { job_evaluate(0); }), "");
    EXPECT_EQ(read_int(rec::NEval), n);
  }
  // NONE has no energy terms: its energy is 0, not the -1.5 the store held.
  double e = 1;
  rec_read(rec::Energy, 0, &e, 8);
  EXPECT_EQ(e, 0.0);
}

// Theory NONE computes no dipole: the "Dipole" an earlier evaluation or the
// input left is not printed, nor the energy the store held before.
TEST_F(EvaluateTest, NoneWithEnergyOptionPrintsTheSection) {
  write_text(rec::PRINT, "MOLDEN+ENERGY", 128);
  write_doubles(rec::E6, {-3.0, -0.002});
  const std::string out = capture_stdout([] { job_evaluate(0); });
  char expect[512];
  std::snprintf(expect, sizeof expect,
                "\n\neng>$Energy\neng> E=%20.13e\neng>$end\n\n"
                "\ne2r6>$E2r6 E=%15.8e $end\n\n",
                0.0, -0.002);
  EXPECT_EQ(out, expect);
  EXPECT_EQ(read_int(rec::NEval), 1);
}

TEST_F(EvaluateTest, ModeSelectsTheItemsOfTheSection) {
  write_text(rec::PRINT, "ENERGY", 128);
  std::vector<double> g(6), h(21), dx(18), a(33, 0.0);
  for (int i = 0; i < 6; ++i) g[i] = 0.1 * (i + 1);
  for (int i = 0; i < 21; ++i) h[i] = i + 1;
  for (int i = 0; i < 18; ++i) dx[i] = -i;
  a[0] = 3.0;
  write_doubles(rec::Gradient, g);
  write_doubles(rec::Hessian, h);
  write_doubles(rec::DipoleX, dx);
  write_doubles(rec::Polariz, a);
  // The dipole, its derivatives and the polarisability in the store are
  // not this evaluation's (theory NONE writes none): never printed.
  struct Case {
    int mode;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {0, {"eng> E="}, {"eng> D=", "eng> G=", "eng> Dx=", "eng> H=", "eng> A=", "G(max)"}},
      {1, {"eng> E=", "eng> G=", "G(max)"}, {"eng> D=", "eng> Dx=", "eng> H=", "eng> A="}},
      {2, {"eng> E=", "eng> G=", "eng> H=", "G(max)"}, {"eng> D=", "eng> Dx=", "eng> A="}},
      {-4, {"eng> E="}, {"eng> D=", "eng> G=", "eng> Dx=", "eng> H=", "eng> A=", "G(max)"}},
  };
  for (const Case& c : cases) {
    const std::string out = capture_stdout([&] { job_evaluate(c.mode); });
    for (const char* s : c.present) EXPECT_NE(out.find(s), std::string::npos) << c.mode << s;
    for (const char* s : c.absent) EXPECT_EQ(out.find(s), std::string::npos) << c.mode << s;
  }
  EXPECT_EQ(read_int(rec::NEval), 4);
}

TEST_F(EvaluateTest, ModelTheoriesGoToTheirDrivers) {
  struct Case {
    const char* theory;
    const char* what;
  } cases[] = {
      {"MMA", "0: read 'Molecule'"},
  };
  for (const Case& c : cases) {
    write_text(rec::theory, c.theory, 64);
    EXPECT_TRUE(stopped_in(test::run_in_child([] { job_evaluate(1); }), c.what)) << c.theory;
  }
  // The model potentials, the external program and the MM, MM0, DM and QM
  // drivers are built: without a molecule in the store they stop where they
  // load it.
  for (const char* theory : {"SCRIPT", "FREP", "H0", "6-12", "NDDO1", "BM_1", "DM_1", "MM_1", "MM",
                             "MM0", "MM0_N2", "QM", "QM_N2", "QM_N3"}) {
    write_text(rec::theory, theory, 64);
    const test::ChildResult r = test::run_in_child([] { job_evaluate(1); });
    EXPECT_EQ(r.status, 1) << theory;
    EXPECT_NE(r.out.find("read 'Molecule'"), std::string::npos) << theory << ": " << r.out;
  }
  // The one-shot NDDO set-up has no gradient: refused before any work.
  for (const char* theory : {"NDDO", "NDDO_N1"}) {
    write_text(rec::theory, theory, 64);
    const test::ChildResult r = test::run_in_child([] { job_evaluate(1); });
    EXPECT_EQ(r.status, 1) << theory;
    EXPECT_NE(r.out.find("compute no energy or gradient"), std::string::npos) << r.out;
  }
}

// The SCF settings record with the fields the routing reads.
void write_scf_data(int four, int na, int nb, int restricted) {
  unsigned char raw[184] = {};
  const int ints[] = {na, nb, 0, 10, 40, four};  // Na, Nb, Ncore, Nbasis, Nfit, four
  std::memcpy(raw + 108, ints, sizeof ints);
  std::memcpy(raw + 136, &restricted, 4);
  rec_write(rec::scf_data, 0, raw, sizeof raw);
}

class QuantumChemicalTest : public EvaluateTest {
protected:
  void SetUp() override {
    EvaluateTest::SetUp();
    write_int(rec::NEval, 1);
    write_scf_data(0, 5, 5, 1);
    write_int(rec::fit, 0);
    write_int(rec::direct, 0);
    write_doubles(rec::field, {0, 0, 0});
    write_text(rec::scfsave, "", 128);
  }
};

TEST_F(QuantumChemicalTest, RoutesByWordHamiltonianAndIntegralSettings) {
  struct Case {
    const char* theory;
    int four, fit, direct, evaluations, mode;
    const char* what;
  } cases[] = {
      // The density-fitted dispatcher has no route for CCSD and stops before
      // any integral.
      {"CCSD", 0, 86, 0, 1, 1,
       "theory CCSD: no density-fitted method computes it, and fit=v asks for density-fitted"
       " integrals; give fit=0 (or leave fit out) for CCSD over conventional integrals, or"
       " theory=riccsd for its density-fitted form"},
      // The conventional dispatcher takes the CCSD gradient; the `ci`
      // settings (none written here) stop it before any integral.
      {"CCSD", 0, 0, 0, 1, 1,
       "theory CCSD: the iteration limit (key iterations of the ci group) is 0; it must be at"
       " least 1"},
      // The small-system path computes no MP2 over conventional integrals.
      {"MP2", 1, 0, -2047, 1, 0,
       "theory MP2: the small-system path ($integral direct=-2047) computes HF, RIHF, RIMP2,"
       " UCI(n), CI(n), CIS, CID, CCD, CISD and CISDT only; $integral direct=0 runs the other"
       " words"},
      // Nothing is computed; the property report follows and reads its
      // records: here there are none.
      {"MP2", 0, 86, -255, 1, 0, "read 'No'"},
      // The density-functional words are routed before the Hamiltonian code.
      // (The DFT/SCF driver starts by reading the functional: here there is none.)
      {"DFT", 2, 86, 0, 1, 1, "read 'functional'"},
      {"LE1DFT", 0, 0, 0, 1, 2, "read 'functional'"},
      // The two-spinor path stops derivatives it lacks before any integral.
      {"SN_MP2", 2, 0, 0, 1, 1,
       "derivatives of the spin-orbital SCF, MP2 and CISD sequence (SN_ words with four >= 2): it"
       " prints its energies and keeps the Hartree-Fock one; HF and MP2 have gradients on this"
       " path"},
      // With fit the density-fitted two-spinor path, which has no
      // derivatives and stops before any integral.
      {"RIMP2", 3, 86, -2047, 1, 1,
       "derivatives of the density-fitted two-spinor path (four >= 2 with fit): fit=0 gives the HF"
       " and MP2 gradients"},
      // The density build reads the stored orbitals: here there are none.
      {"GUESS", 2, 0, 0, 1, 0, "read 'Ca'"},
      // The first evaluation starts with the guess, which reads its settings:
      // here there are none.
      {"CCSD", 0, 86, 0, 0, 1, "read 'guess.type'"},
      {"DFT", 0, 0, 0, 0, 1, "read 'guess.type'"},
  };
  for (const Case& c : cases) {
    write_text(rec::theory, c.theory, 64);
    write_scf_data(c.four, 5, 5, 1);
    write_int(rec::fit, c.fit);
    write_int(rec::direct, c.direct);
    write_int(rec::NEval, c.evaluations);
    const int mode = c.mode;
    EXPECT_TRUE(stopped_in(test::run_in_child([&] { job_evaluate(mode); }), c.what))
        << c.theory << " four " << c.four << " fit " << c.fit;
  }
  // A pseudospectral word goes to its own route (before the Hamiltonian
  // test), which starts with the one-electron stage: here it finds no molecule.
  write_text(rec::theory, "PS_HF", 64);
  write_scf_data(2, 5, 5, 1);
  write_int(rec::NEval, 1);
  const test::ChildResult r = test::run_in_child([] { job_evaluate(0); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n S,T,V Integrals:\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("read 'Molecule'"), std::string::npos) << r.out;
  // DFT_CNO is no density-functional word here: it reaches the conventional
  // dispatcher, which has no method for it and stops before any integral
  // rather than report the Hartree-Fock energy under its name.
  write_text(rec::theory, "DFT_CNO", 64);
  write_scf_data(0, 5, 5, 1);
  write_int(rec::fit, 0);
  write_int(rec::direct, 0);
  const test::ChildResult q = test::run_in_child([] { job_evaluate(0); });
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.out.find("theory DFT_CNO: no method of this version computes it"),
            std::string::npos) << q.out;
  EXPECT_EQ(q.out.find("Integrals"), std::string::npos) << q.out;
}

TEST_F(QuantumChemicalTest, GuessAllowsOnlyEnergies) {
  write_text(rec::theory, "GUESS", 64);
  for (int mode : {1, 2, -1}) {
    auto r = test::run_in_child([&] { job_evaluate(mode); });
    EXPECT_EQ(r.status, 1) << mode;
    // What it computes instead, before any integral.
    EXPECT_NE(r.out.find("theory GUESS gives the densities and properties of the stored orbitals"
                         " (task=energy and the property tasks)"),
              std::string::npos)
        << mode << r.out;
    EXPECT_EQ(r.out.find("Integrals"), std::string::npos) << r.out;
  }
}

TEST_F(QuantumChemicalTest, FieldIsPrintedWhenSet) {
  write_text(rec::theory, "PT3", 64);
  write_doubles(rec::field, {0.0, -0.001, 0.0});
  char preamble[96];
  std::snprintf(preamble, sizeof preamble, "\n field=%9.6f,%9.6f,%9.6f\n\n", 0.0, -0.001, 0.0);
  EXPECT_EQ(std::string(preamble), "\n field= 0.000000,-0.001000, 0.000000\n\n");
  // The conventional dispatcher prints the field again.
  EXPECT_TRUE(stopped_in(test::run_in_child([] { job_evaluate(0); }),
                         "theory PT3: no method of this version computes it; theory=mp3 gives"
                         " the third-order energy (R_MP3 its in-core form)",
                         std::string(preamble) + preamble));
}

TEST_F(EvaluateTest, RestraintsRunOnlyWhenACountIsSet) {
  struct Case {
    std::vector<std::pair<const char*, int>> counts;
    const char* what;  // null: the evaluation completes unchanged
  } cases[] = {
      // A term that runs loads the molecule first; the fixture has none, so
      // its first read stops the run.
      {{}, nullptr},
      {{{rec::confine_L, 0}, {rec::confine_M, 1}, {rec::anchor_N, 0}}, nullptr},
      {{{rec::confine_L, 3}, {rec::confine_M, 0}}, nullptr},
      {{{rec::confine_L, -1}, {rec::confine_M, 2}, {rec::anchor_N, -5}}, nullptr},
      {{{rec::confine_L, 2}, {rec::confine_M, 1}}, "0: read 'Molecule'"},
      {{{rec::anchor_N, 2}}, "0: read 'Molecule'"},
      {{{rec::confine_L, 1}, {rec::confine_M, 0}, {rec::anchor_N, 1}}, "0: read 'Molecule'"},
  };
  for (const Case& c : cases) {
    SetUp();
    for (auto [name, n] : c.counts) write_int(name, n);
    auto r = test::run_in_child([] {
      job_evaluate(0);
      double e = 0;
      rec_read(rec::Energy, 0, &e, 8);
      std::printf("E=%.17g N=%d\n", e, read_int(rec::NEval));
    });
    if (c.what) {
      EXPECT_TRUE(stopped_in(r, c.what));
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "E=0 N=1\n");
    }
  }
}

} // namespace
}  // namespace evaluation_test
} // namespace talvero
