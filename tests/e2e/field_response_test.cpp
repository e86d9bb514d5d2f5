// The outside field ($control field) of every theory word that runs: it
// changes the energy of a theory whose energy takes it, and a theory (or
// model variant, or path of its settings) whose energy takes none refuses
// a nonzero field with one line and status 1 before any result, in every
// task and on every process count, instead of reporting the field-free
// results as those in the field. The method table decides which words take
// a field (`field` of the entry, and the model variant where it leaves it
// to the model), and every running word has a row here.
#include "bond_model_data.hpp"
#include "dm_model_data.hpp"
#include "energy_job_support.hpp"
#include "methods/method_table.hpp"
#include "mm_driver_fixtures.hpp"
#include "nddo_hydrogen_terms.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace field_response_e2e {
namespace field_response_test {

using talvero::field_use;
using talvero::method_entry;
using talvero::method_route;
using talvero::test::ChildResult;
using talvero::test::kNddoExactSwitches;
using talvero::test::nddo_sto3g_hydrogen;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Along no axis of the molecules, so that a dipole in any direction sees it.
constexpr const char* kField = "0.004,-0.003,0.006";

enum class Expect {
  by_table,    // refused when the entry takes no field, else the energy changes
  changes,     // a model variant (or a path of the settings) that takes a field
  refused,     // one that takes none
  no_energy,   // the word prints no energy (a developer report, a set-up)
  zero_energy, // its energy is zero at every converged reference, field or not
};

struct Row {
  std::string control = "";  // control keys besides task, theory, basis and field
  std::string groups = "";   // the method's groups
  std::string basis = "STO-3G";
  std::string library = "";  // a model's data file (text): the job's basis key
  std::string molecule = ""; // water unless given
  std::string scf = "";      // keys of the `scf` group
  Expect expect = Expect::by_table;
  std::string environment = ""; // variables of the command (SCRIPT's program)
};

std::string input(const std::string& word, const Row& row, const std::string& task,
                  bool field) {
  std::ostringstream s;
  s << "$system memory=300 disk=-300 $end\n$control task=" << task << " theory=" << word;
  if (!row.library.empty())
    s << " basis=" << write_temp_file(row.library, "model.lib") << " print=energy";
  else if (!row.basis.empty())
    s << " basis=" << row.basis;
  s << " " << row.control << (field ? std::string(" field=") + kField : "") << " $end\n";
  if (row.library.empty()) s << "$scf convergence=1e-10 " << row.scf << " $end\n";
  s << row.groups << (row.molecule.empty() ? molecule_group(kWater, 1) : row.molecule);
  return write_temp_file(s.str());
}

ChildResult run_row(const std::string& in, const Row& row, int np = 1) {
  return talvero::test::run_command(row.environment + " " + job_command(in, np));
}

// A molecule group in bohr: "z x y z" lines.
std::string bohr(const std::string& atoms, const std::string& keys = "") {
  return "$molecule units=b " + keys + "\n cartesian\n" + atoms + "$end\n";
}

const std::string kHydroxyl = bohr(" 8 0 0 0\n 1 0.05 0.1 1.83\n", "mult=2");
const std::string kHydrogenChain = bohr(" 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n");
const std::string kArgonDimer = bohr(" 18 0 0 0\n 18 0 0 7.1\n");

// The exact SCF over the Gaussian functions of a hydrogen data file (the
// STO-3G 1s as the o function; the switches select variant 9).
const std::string kNddoExactHydrogen = nddo_sto3g_hydrogen(kNddoExactSwitches);

// The fitted hydrogen terms with other switches.
std::string nddo_fitted(const std::string& switches) {
  std::string t = talvero::test::kNddoHydrogenTerms;
  const std::string from = "eq=0 df=0 vo=0 bf=0 nr=2,0 s=2";
  t.replace(t.find(from), from.size(), switches);
  return t;
}

// An MM0 set of fixed charges and polarisable sites of model `model`.
std::string mm0_set(int model) {
  return "$mm0data\nmodel eq " + std::to_string(model) +
         " nv 3\ntype\n O = @8\n H = @1\n"
         "atom { e cq q0 uq vq a0 r0 } O -0.3 0.5 -0.4 0.2 0.5 1.6 6.0  H -0.1 0.3 0.2 -0.1 0.4 1.2"
         " 4.0\nbond { ro ar b0 b1 b2 } O 0 H 1.8 1.1 -0.2 0.05 0.02  H 0 H 2.9 0.8 -0.01 0.0"
         " 0.01\n$end\n";
}

std::string dm_water() {
  std::ostringstream dm;
  dm.precision(17);
  for (int a = 0; a < 3; ++a)
    dm << " " << (a == 0 ? 8 : 1) << " " << talvero::test::kDmWaterXyz[3 * a] << " "
       << talvero::test::kDmWaterXyz[3 * a + 1] << " " << talvero::test::kDmWaterXyz[3 * a + 2]
       << "\n";
  return bohr(dm.str());
}

std::string bm_water() {
  std::ostringstream s;
  s.precision(17);
  const auto& w = talvero::test::kBmWater;
  for (std::size_t i = 0; i < w.z.size(); ++i)
    s << " " << w.z[i] << " " << w.xyz[3 * i] << " " << w.xyz[3 * i + 1] << " " << w.xyz[3 * i + 2]
      << "\n";
  return bohr(s.str());
}

// A program for theory SCRIPT: a constant energy and its zero gradient
// (water: nine components).
std::string script_environment() {
  const std::string dir = talvero::test::make_temp_dir();
  const std::string script = dir + "/energy.sh";
  std::ofstream(script) << "#!/bin/sh\necho -1.5 0 0 0 0 0 0 0 0 0\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return "cd " + dir + " && energy=" + script;
}

// The library of the shipped STO-3G set with a pseudospectral grid.
std::string pseudospectral_library() {
  std::ifstream in(basis_dir() + "/STO-3G");
  std::ostringstream text;
  text << in.rdbuf() << "$sgrid\n default = std\n 8 50 a 5.0 194 *50\n 1 50 a 5.0 194 *50\n$end\n";
  return write_temp_file(text.str(), "STO-3G");
}

// The spinor library of the two-spinor integral checks (H2), with a fit
// set that passes the four-index check.
std::string spinor_library() {
  return write_temp_file("$basis c137 = 137.0359895\n nuc = 0\n default = T\n 1 2\n 0 2\n"
                         " 3.4 0.4 0.4\n 0.6 0.7 0.7\n 1 1\n 0.8 1.0 1.0 1.0 1.0\n$end\n"
                         "$basis2\n default = F\n 1 10\n 0 1\n 12.0 1.0\n 0 1\n 6.8 1.0\n"
                         " 0 1\n 3.0 1.0\n 0 1\n 1.2 1.0\n 0 1\n 0.5 1.0\n 1 1\n 4.0 1.0\n"
                         " 1 1\n 1.4 1.0\n 1 1\n 0.5 1.0\n 2 1\n 1.6 1.0\n 2 1\n 0.7 1.0\n"
                         "$end\n",
                         "library");
}

// The two-spinor paths: water over the four-component STO-3G set.
Row two_spinor(const std::string& control = "") {
  return {.control = "four=2 a137=old " + control,
          .groups = "$guess type=old $end\n",
          .basis = four_component_library("STO-3G", "c137 = 137.0359895", {1, 8}),
          .expect = Expect::refused};
}

// The rows by input word (upper case); a word may have several (model
// variants, settings).
std::multimap<std::string, Row> rows() {
  const std::string mcscf = "$mcscf core=1 occupied=4 virtual=2 convergence=1e-9 iterations=200 $end\n";
  const std::string states = "state=1,3";
  // The words that list their states and report the ground state's energy.
  const std::string listed = "state=0,3";
  const Row no_energy{.expect = Expect::no_energy};
  std::multimap<std::string, Row> r = {
      // The conventional dispatcher.
      {"HF", {}},
      {"LMP2", {.groups = "$integral direct=1 $end\n"}},
      {"MCSCF", {.groups = mcscf}},
      {"CASSCF", {.groups = mcscf}},
      {"CISDI", {.control = states}},
      // The small-system path has no field term: its words, and a word of
      // the dispatchers sent there by the setting.
      {"CISDT", {.groups = "$integral direct=-2047 $end\n"}},
      {"UCI(2)", {.groups = "$integral direct=-2047 $end\n"}},
      {"HF", {.groups = "$integral direct=-2047 $end\n", .expect = Expect::refused}},
      // The coupling of the reference with its CIS state vanishes at every
      // converged SCF.
      {"RN_01CIS", {.expect = Expect::zero_energy}},
      {"RN_MP2", {.molecule = kHydroxyl}},
      {"RN_PRINT", no_energy},
      {"RN_S12", no_energy},
      {"RN_RLOCAL", no_energy},
      {"RN_ATLOC", no_energy},
      {"R_CISDI", {.control = states}},
      {"R_CCSDSDI", {.control = states}},
      {"R_HCIS", no_energy},
      {"R_CISDSD_T", no_energy},
      {"S_CCSDSD", {.control = listed}},
      {"S_CCSDSD_N8", {.control = listed}},
      {"S_CCSDSDI", {.control = listed}},
      {"S_CCSDSDI_N7", {.control = listed}},
      {"U_CIS2DT", {.control = listed}},
      // The five-fold CI of water would take 1.6 GB: that of H2 in 6-31G.
      {"S_CI12345", {.basis = "6-31G", .molecule = bohr(" 1 0 0 0\n 1 0.1 0 1.4\n")}},
      // The developer reports of the spin-orbital family store no energy.
      {"S_MP4T", no_energy},
      {"S_CCSD_N8", no_energy},
      {"S_CIS2DT", no_energy},
      {"S_CIS2", no_energy},
      {"S_CIDS", no_energy},
      {"S_CISS", no_energy},
      {"S_CISDSD", no_energy},
      {"S_CISDSD_T", no_energy},
      {"S_CISDSD_N10", no_energy},
      {"S_CISDSD_T_N10", no_energy},
      {"S_CISDSD_P", no_energy},
      {"S_CISDSD_T_P", no_energy},
      {"S_CISSD", no_energy},
      {"S_CISSD_N8", no_energy},
      {"S_CISSD1", no_energy},
      {"S_CISDI", no_energy},
      {"S_CISDTI", no_energy},
      {"S_CISDTQI", no_energy},
      {"S_CIS2I", no_energy},
      // The DFT/SCF driver and the other paths.
      {"DFT", {}},
      {"DFCIS", {.groups = "$integral invert=0 $end\n"}},
      // The Dirac-Coulomb and the fractional-occupation Kohn-Sham SCFs have
      // no field term.
      {"DFT", {.control = "four=2 a137=old",
               .groups = "$guess type=skip $end\n",
               .basis = s_shell_library("c137 = 137.0359895\n nuc = 0", true,
                                        {{1, {{{3.42525091, 0.15432897}, {0.62391373, 0.53532814},
                                               {0.16885540, 0.44463454}},
                                              {{0.4, 1.0}}}}}),
               .molecule = bohr(" 1 0 0 0\n 1 0.1 0 1.4\n"),
               .expect = Expect::refused}},
      {"DFT", {.scf = "ttype=2 temperature=0.001 fraction=1", .expect = Expect::refused}},
      // The stored orbitals: no energy, and a field would change nothing.
      {"GUESS", {}},
      {"PS_HF", {.basis = pseudospectral_library()}},
      {"LE2HF", {.control = "fit=v"}},
      {"HF", two_spinor()},
      {"TEST_VMNN", {.control = "four=2 fit=v", .basis = spinor_library(),
                     .molecule = "$guess type=skip $end\n" + bohr(" 1 0 0 0\n 1 0 0 1.4\n")}},
      {"TEST_VNNNN", {.control = "four=2 fit=v", .basis = spinor_library(),
                      .molecule = "$guess type=skip $end\n" + bohr(" 1 0 0 0\n 1 0 0 1.4\n")}},
      // The models.
      {"NONE", {.basis = ""}},
      {"SCRIPT", {.basis = "", .environment = script_environment()}},
      {"FREP", {.library = "$frep p(6)=1.6 p(2)=1.0 $end\n",
                .molecule = bohr(" 6 0 0 0\n /\n 2 0 0 3\n")}},
      {"H0", {.basis = ""}},
      {"6-12", {.basis = "", .molecule = kArgonDimer}},
      {"MMA", {.library = "$mm type=p7_n1_1 q=8 1 -1\n r=4.2 1.9 2.6\n u=0.004 0.02 0.001 $end\n",
               .molecule = bohr(" 8 0 0 0\n 1 1.7 0.3 0\n 1 -0.4 1.8 0.2\n 8 3.1 2.2 0.4\n")}},
      {"DM_1", {.library = talvero::test::kDmWaterRecord, .molecule = dm_water()}},
      {"BM_1", {.library = talvero::test::bm_group(talvero::test::kBmPairTerms +
                                                   talvero::test::kBmAngleTerms),
                .molecule = bm_water()}},
      {"MM_1", {.library = talvero::test::mm_driver_params(),
                .molecule = talvero::test::mm_driver_methanol_water().group()}},
      {"MM", {.library = talvero::test::mm_driver_params(),
              .molecule = talvero::test::mm_driver_methanol_water().group()}},
      // MM0 by the model number of its set: the response model, charge
      // equilibration and the default model take the field; the bond
      // orders and the model Hessian have no charges.
      {"MM0", {.library = mm0_set(2), .expect = Expect::changes}},
      {"MM0", {.library = mm0_set(8), .expect = Expect::changes}},
      {"MM0", {.library = mm0_set(0), .expect = Expect::changes}},
      {"MM0", {.library = mm0_set(3), .expect = Expect::refused}},
      {"MM0", {.library = mm0_set(-2), .expect = Expect::refused}},
      {"MM0_N2", {.library = mm0_set(2)}},
      // QM by the model of its 'm' line: the self-consistent models and the
      // core-orbital model take the field, the one-electron model not.
      {"QM", {.library = talvero::test::QM_HO_SCF_SECTION, .expect = Expect::changes}},
      {"QM", {.library = talvero::test::qm_ho_models().core, .expect = Expect::changes}},
      {"QM", {.library = talvero::test::QM_HC_SECTION,
              .molecule = bohr(" 6 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n"),
              .expect = Expect::refused}},
      {"QM_N3", {.library = talvero::test::QM_HO_SCF_SECTION}},
      {"QM_N2", {.library = talvero::test::QM_HO_SCF_SECTION}},
      // NDDO1 by the variant of its switches: the exact SCF over the
      // Gaussian functions takes the field; the fitted SCF and one-shot
      // model, and the two-body Gaussian one-shot model, not.
      {"NDDO1", {.library = kNddoExactHydrogen, .molecule = kHydrogenChain,
                 .expect = Expect::changes}},
      {"NDDO1", {.library = talvero::test::kNddoHydrogenTerms, .molecule = kHydrogenChain,
                 .expect = Expect::refused}},
      {"NDDO1", {.library = nddo_fitted("eq=0 df=0 vo=0 bf=0 nr=2,0 s=0"),
                 .molecule = kHydrogenChain, .expect = Expect::refused}},
      {"NDDO1", {.library = [] {
                   std::string t = kNddoExactHydrogen;
                   t.replace(t.find("eq=1"), 4, "eq=0");
                   t.replace(t.find("s=1"), 3, "s=0");
                   return t;
                 }(),
                 .molecule = kHydrogenChain, .expect = Expect::refused}},
      // The one-shot set-up of the fitted terms computes no energy.
      {"NDDO", {.library = nddo_fitted("eq=0 df=0 vo=1 bf=0 nr=2,0 s=2"),
                .molecule = kHydrogenChain}},
      {"NDDO_N1", {.library = nddo_fitted("eq=0 df=0 vo=1 bf=0 nr=2,0 s=2"),
                   .molecule = kHydrogenChain}},
  };
  // The words that run on water in STO-3G with the defaults.
  for (const char* w : {
      "MP2", "MP2DF", "MP2DF_PARAM", "OMP2", "OCID", "CIS", "CISM", "CIS01", "CCD_OLD", "CID_OLD",
      "TCSCF", "HF2", "GSCI", "GCI", "GCI1", "GCI2", "GCI_DISK", "CCI1", "CCI2", "CISPT2", "CID",
      "CCD", "CISD", "MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CCD4S", "CCD4ST", "CCSD",
      "CCSD4T", "CCSD4T#1", "CCSD4T#2", "CCSDSD", "CCSDI", "CC2", "CC0D", "CC02", "CIS0", "CIS2",
      "CIS2X", "PT4SDQ", "PT4SDTQ", "LMP2_N5", "LCCD", "CCD&MP2", "LCCD+MP2", "CI(2)",
      "SN_CCD&MP2", "SN_CCSD&MP2", "SN_CC02", "SN_CC02C", "S_MP2", "S_MP4", "S_MP4_N8", "S_CCD",
      "S_CCD_N8", "S_CCSD_2", "S_CCSD", "S_CC2", "S_CCSDT", "S_CCSDT_N9", "S_CIS", "S_CIS3",
      "S_CID", "S_CISD", "S_CISDT", "S_CISDT1", "S_CISDTQ", "S_CIDD_N10", "S_CIDD", "U_MP2_DIAG",
      "U_CISM", "U_CID", "U_CIDAB", "U_CCD", "U_CCDAB", "U_CCDAA", "U_CCSD", "U_CIS2", "U_CCSDSD",
      "U_CCSDSDI", "U_MP4", "U_CISD", "U_CISDI", "U_CISDT", "UN_", "UN_CCD", "RM_HF", "RN_HF",
      "RN_CIS", "RN_CC02", "RN_CC0D", "R_MP2", "R_MP2_DIAG", "R_POOOO", "R_MP3", "R_MP4DQ",
      "R_MP4SDQ", "R_MP4", "R_CCD", "R_CCD_MM", "R_CID", "R_CID_MM", "R_CCD1", "R_CISD", "R_CCSD",
      "R_CCSD_1", "R_QCISD", "R_CC2", "R_CIS", "R_MP2_DIAG_L", "R_POOOO_L", "R_SCCD", "R_CCD4S",
      "R_PT4SDQ_V", "R_VQCISD", "R_VCCSD", "R_SCCSD", "R_MMP2", "R_MMP2J", "R_MMP2(CCD)",
      "R_MMP2C(CCD)", "R_CIS2", "R_CIS3", "R_CIS3_N8", "R_CIS2DT", "R_OLMP2", "R_LMP2", "R_CISDT",
      "R_CCSDSD", "DFT_N4", "TDDFT", "RIDFT", "OSDFT", "LEDFT", "LE1DFT", "RIHF", "RILHF",
      "RIMP2", "RIMP2DF", "RIMP2DF_PARAM", "RILMP2", "RILMP2_NO", "RICIS", "RIHFDF", "RIMP3",
      "RIMP4D", "RIMP4DQ", "RIMP4SDQ", "RIMP4SDTQ", "RICID", "RICISD", "RICCD", "RICCSD", "LEHF",
      "LEHF_N3", "LE2HF_N3", "LEMP2_N3", "LE2MP2_N3", "RI_R_HF"})
    r.insert({w, Row{}});
  return r;
}

const method_entry* entry_of(const std::string& word) { return talvero::method_find(word); }

// What the row's runs must show.
Expect expected(const std::string& word, const Row& row) {
  if (row.expect != Expect::by_table) return row.expect;
  const method_entry* e = entry_of(word);
  return e && e->field == field_use::none ? Expect::refused : Expect::changes;
}

TEST(FieldResponse, EveryRunningWordHasARowThatAgreesWithTheTable) {
  const auto table = rows();
  for (const method_entry& e : talvero::method_table()) {
    if (e.status != talvero::method_status::runs) continue;
    bool found = false;
    for (const auto& [word, row] : table) found = found || entry_of(word) == &e;
    EXPECT_TRUE(found) << talvero::method_display_word(e) << " runs and has no row";
  }
  for (const auto& [word, row] : table) {
    const method_entry* e = entry_of(word);
    ASSERT_NE(e, nullptr) << word;
    // A word whose entry reads no field never takes one; a model that
    // leaves it to its variant says which its row expects.
    if (e->field == field_use::none) {
      EXPECT_NE(expected(word, row), Expect::changes) << word;
    }
    if (e->field == field_use::by_model) {
      EXPECT_TRUE(row.expect == Expect::changes || row.expect == Expect::refused) << word;
    }
  }
}

// The runs of the rows whose entries the filter takes.
void expect_rows(bool (*take)(const method_entry&)) {
  int checked = 0;
  for (const auto& [word, row] : rows()) {
    const method_entry* e = entry_of(word);
    if (!e || !take(*e)) continue;
    ++checked;
    SCOPED_TRACE(word + " " + row.control + " " + row.groups);
    const ChildResult zero = run_row(input(word, row, "energy", false), row);
    const ChildResult field = run_row(input(word, row, "energy", true), row);
    const Expect expect = expected(word, row);
    const double e0 = energy(zero.out), e1 = energy(field.out);
    switch (expect) {
    case Expect::no_energy:
      EXPECT_TRUE(std::isnan(e0)) << zero.out;
      EXPECT_TRUE(std::isnan(e1)) << field.out;
      break;
    case Expect::refused:
      EXPECT_EQ(zero.status, 0) << zero.out;
      EXPECT_EQ(field.status, 1) << field.out;
      EXPECT_NE(field.out.find(std::string("\n field=") + "0.004,-0.003,0.006: "), std::string::npos)
          << field.out;
      EXPECT_NE(field.out.find(", so its results would be those without the field (leave out the"
                               " control key field, or choose "),
                std::string::npos)
          << field.out;
      EXPECT_EQ(field.out.find("eng>"), std::string::npos) << field.out;
      break;
    case Expect::changes:
    case Expect::zero_energy:
      ASSERT_EQ(zero.status, 0) << zero.out;
      ASSERT_EQ(field.status, 0) << field.out;
      ASSERT_FALSE(std::isnan(e0)) << zero.out;
      ASSERT_FALSE(std::isnan(e1)) << field.out;
      if (expect == Expect::changes)
        EXPECT_GT(std::abs(e1 - e0), 1e-6) << e0 << " " << e1;
      else
        EXPECT_LT(std::max(std::abs(e0), std::abs(e1)), 1e-10) << e0 << " " << e1;
      break;
    case Expect::by_table: break;
    }
  }
  EXPECT_GT(checked, 0);
}

bool family_prefixed(const method_entry& e) {
  for (const char* p : {"S_", "SN_", "U_", "UN_", "R_", "RN_", "RM_"})
    if (e.word.starts_with(p)) return true;
  return false;
}

TEST(FieldResponse, ConventionalDispatcherWords) {
  expect_rows([](const method_entry& e) {
    return e.route == method_route::conventional && !family_prefixed(e);
  });
}

TEST(FieldResponse, FamilyWords) {
  expect_rows([](const method_entry& e) {
    return e.route == method_route::conventional && family_prefixed(e);
  });
}

TEST(FieldResponse, DensityFunctionalFittedAndOtherPathWords) {
  expect_rows([](const method_entry& e) {
    return e.route != method_route::conventional && e.route != method_route::model;
  });
}

TEST(FieldResponse, ModelWords) {
  expect_rows([](const method_entry& e) { return e.route == method_route::model; });
}

// A theory, model variant or path that takes no field refuses a nonzero
// one in every task, and the DIPOLE tasks (which differentiate with
// respect to the field, by default with steps of 0.001) whatever the field,
// before any result: status 1, the refusal's line once, and no result
// group, finite-difference step, optimisation step or table of the task;
// the same on two processes. MM0 models 3 and -2 printed polarisabilities
// and polar tensors of zeros; MM0_N2, BM_1 and the one-electron QM model
// ran an energy in a field as without one.
TEST(FieldResponse, RefusedInEveryTaskBeforeAnyResultOnOneAndTwoProcesses) {
  const std::string bm = talvero::test::bm_group(talvero::test::kBmPairTerms);
  const struct {
    const char* theory;
    Row row;
    int max_np;
  } theories[] = {
      {"6-12", {.basis = "", .molecule = kArgonDimer}, 2},
      {"BM_1", {.library = bm, .molecule = bm_water()}, 2},
      {"MM0", {.library = mm0_set(3)}, 2},
      {"MM0", {.library = mm0_set(-2)}, 2},
      {"QM", {.library = talvero::test::QM_HC_SECTION,
              .molecule = bohr(" 6 0 0 0\n 1 1.25 0.95 0.05\n 1 -1.20 0.98 -0.1\n")}, 2},
      {"NDDO1", {.library = talvero::test::kNddoHydrogenTerms, .molecule = kHydrogenChain}, 2},
      {"HF", {.groups = "$integral direct=-2047 $end\n"}, 2},
      // The density-functional SCFs without a field term, also in the
      // field derivatives of the fitted density (D1FIT).
      {"OSDFT", {}, 2},
      {"DFT", {.scf = "ttype=2 temperature=0.001 fraction=1"}, 2},
  };
  for (const auto& t : theories) {
    for (const char* task :
         {"energy", "gradient", "optimize", "hessian", "dipole1", "dipole", "d1fit"}) {
      const std::string word = task;
      // The DFT SCFs' densities only: D1FIT fits the density of an SCF.
      if (word == "d1fit" && t.theory != std::string("OSDFT") && t.theory != std::string("DFT"))
        continue;
      const bool derivatives = word.starts_with("dipole") || word == "d1fit";
      for (int np = 1; np <= t.max_np; ++np) {
        SCOPED_TRACE(std::string(t.theory) + " " + t.row.library.substr(0, 20) + " " + task +
                     " np=" + std::to_string(np));
        const ChildResult r = run_row(input(t.theory, t.row, task, !derivatives), t.row, np);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::string line =
            word == "d1fit" ? " D1FIT differentiates the density with respect to an outside"
                              " electric field: "
            : derivatives   ? " differentiates the energy and the dipole with respect to an"
                              " outside electric field: "
                            : ", so its results would be those without the field";
        EXPECT_EQ(talvero::test::count_of(r.out, line), 1) << r.out;
        for (const char* result : {"eng>", "num>", "opt>", "Dipole Moment", "Polarizability",
                                   "Atomic Polar Tensors", "SCF Total Energy"})
          EXPECT_EQ(r.out.find(result), std::string::npos) << result << "\n" << r.out;
      }
    }
  }
}

}  // namespace field_response_test
}  // namespace field_response_e2e
