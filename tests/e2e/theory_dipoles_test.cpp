// The dipole of a result group is the dipole of the theory that gave the
// energy. Every wave-function and density-functional word with a gradient:
// the dipole of its gradient run equals the field derivative of its own
// energy, +dE/dF from the energies in an outside field of +-F and +-2F (the
// sign of the field term of this program), or the run prints no dipole. For CI
// singles, whose reference Hartree-Fock dipole used to stand in the group,
// also the DIPOLE task's polarisability against second differences of the
// state's field energies, and the dipole derivatives of a Hessian task
// (differences of the displaced states' dipoles, which give the infrared
// intensities) against the atomic polar tensors of the DIPOLE1X task
// (field differences of the state's gradients).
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
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace theory_dipoles_e2e {
namespace theory_dipoles_test {

using talvero::test::ChildResult;
using talvero::test::kNddoExactSwitches;
using talvero::test::nddo_sto3g_hydrogen;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kField = 0.001;

struct Row {
  std::string control = "";  // control keys besides task, theory and basis
  std::string groups = "";   // the method's own groups
  bool dipole = true;   // the theory has a dipole of its own
  std::string basis = "STO-3G";
  int np = 1;
  bool open_shell = false;  // the hydroxyl radical instead of water
  // A model theory: its data file (the job's basis key) and its molecule.
  std::string library = "";
  std::string molecule = "";
};

std::string input(const std::string& word, const Row& row, const std::string& task,
                  const std::string& field = "") {
  std::ostringstream s;
  const bool model = !row.library.empty();
  s << "$system memory=300 disk=-200 $end\n$control task=" << task << " theory=" << word
    << " basis=" << (model ? write_temp_file(row.library, "model.lib") : row.basis) << " "
    << row.control << (model ? " print=energy" : "");
  if (!field.empty()) s << " field=" << field;
  s << " $end\n$scf convergence=1e-10 $end\n";
  if (model) return write_temp_file(s.str() + row.groups + row.molecule);
  if (row.groups.find("$integral") == std::string::npos) s << "$integral cutij=1e-14 $end\n";
  s << row.groups;
  const Geometry hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.05, 0.1, 0.97}};
  s << (row.open_shell ? molecule_group(hydroxyl, 2) : molecule_group(kWaterDistorted, 1));
  return write_temp_file(s.str());
}

// The rows by theory word; a word may have more than one row (a second
// basis, two processes, an open shell).
std::multimap<std::string, Row> rows() {
  const std::string mcscf = "$mcscf core=1 occupied=4 virtual=2 convergence=1e-9 iterations=200 $end\n";
  const std::string states = "state=1,3";
  return {
      {"HF", {}},
      {"HF", {.np = 2, .open_shell = true}},
      {"MP2", {}},
      {"MP2", {.open_shell = true}},
      // The first excited singlet of water in 6-31G (the case of the
      // reference dipole -1.035 beside the state's +0.063), on one and two
      // processes, and a doublet state of the radical.
      {"CIS", {.control = "state=1,4", .basis = "6-31G"}},
      {"CIS", {.control = "state=1,4", .basis = "6-31G", .np = 2}},
      {"CIS", {.control = "state=1,3", .open_shell = true}},
      // The ground state: the reference itself.
      {"CIS01", {}},
      {"CID_OLD", {}},
      {"CASSCF", {.groups = mcscf}},
      {"MCSCF", {.groups = mcscf}},
      {"HF2", {}},
      {"CID", {}},
      {"CCD", {}},
      {"CCD", {.open_shell = true}},
      {"CISD", {}},
      {"MP3", {}},
      {"MP4D", {}},
      {"MP4DQ", {}},
      {"MP4SDQ", {}},
      {"MP4SDTQ", {}},
      {"CCD4S", {}},
      {"CCD4ST", {}},
      {"CCSD", {}},
      {"CCSD4T", {}},
      {"CCSD4T#1", {}},
      {"CCSD4T#2", {}},
      {"CCSDSD", {.control = states}},
      {"CISDI", {.control = states}},
      {"CIS0", {.control = states}},
      {"CIS2", {.control = states}},
      {"CIS2X", {.control = states}},
      {"LMP2_N5", {.groups = "$ci ecut=0 $end\n"}},
      {"LCCD", {.groups = "$ci ecut=0 $end\n"}},
      {"LCCD+MP2", {}},
      {"CI(2)", {}},
      {"RN_HF", {}},
      // The coupling of the reference with its CIS state: an energy of no
      // state, with no dipole.
      {"RN_01CIS", {.dipole = false}},
      {"RN_CC02", {}},
      {"RN_CC0D", {}},
      {"DFT", {}},
      {"DFT_N4", {}},
      {"TDDFT", {.control = states}},
      {"RIDFT", {}},
      {"LEDFT", {}},
      {"LE1DFT", {}},
      {"RIHF", {}},
      {"RILHF", {}},
      {"RIMP2", {}},
      {"LEHF_N3", {}},
      {"LE2HF_N3", {}},
      {"LEMP2_N3", {}},
      {"LE2MP2_N3", {}},
  };
}

// A hydrogen data file whose o set is the STO-3G 1s contraction, with the
// switches of the exact SCF over the Gaussian functions.
const std::string kNddoExactHydrogen = nddo_sto3g_hydrogen(kNddoExactSwitches);

// The model theories with a gradient whose energy takes the outside field.
std::multimap<std::string, Row> model_rows() {
  const std::string water = molecule_group(kWaterDistorted, 1);
  std::ostringstream dm;
  dm.precision(17);
  dm << "$molecule units=b cartesian\n";
  for (int a = 0; a < 3; ++a)
    dm << " " << (a == 0 ? 8 : 1) << " " << talvero::test::kDmWaterXyz[3 * a] << " "
       << talvero::test::kDmWaterXyz[3 * a + 1] << " " << talvero::test::kDmWaterXyz[3 * a + 2] << "\n";
  dm << "$end\n";
  const std::string chain =
      "$molecule units=b cartesian\n 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n$end\n";
  const std::string methanol_water = talvero::test::mm_driver_methanol_water().group();
  // An MM0 set of fixed charges and polarisable sites (no charge transfer).
  const std::string mm0 =
      "$mm0data\nmodel eq 2 nv 3\ntype\n O = @8\n H = @1\n"
      "atom { e cq q0 uq vq a0 r0 } O -0.3 0.5 -0.4 0.2 0.5 1.6 6.0  H -0.1 0.3 0.2 -0.1 0.4 1.2 4.0\n"
      "bond { ro ar b0 b1 b2 } O 0 H 1.8 1.1 -0.2 0.05 0.02  H 0 H 2.9 0.8 -0.01 0.0 0.01\n$end\n";
  return {
      {"MM0", {.library = mm0, .molecule = water}},
      {"QM", {.library = talvero::test::QM_HO_SCF_SECTION, .molecule = water}},
      {"QM_N3", {.library = talvero::test::QM_HO_SCF_SECTION, .molecule = water}},
      {"DM_1", {.library = talvero::test::kDmWaterRecord, .molecule = dm.str()}},
      // The exact SCF over the Gaussian functions (the fitted variants form
      // no dipole and take no field).
      {"NDDO1", {.library = kNddoExactHydrogen, .molecule = chain}},
      {"MM_1", {.library = talvero::test::mm_driver_params(), .molecule = methanol_water}},
  };
}

TEST(TheoryDipoles, EveryGradientWordHasARow) {
  auto table = rows();
  table.merge(model_rows());
  for (const talvero::method_entry& e : talvero::method_table()) {
    // Words whose energy takes no outside field have no row.
    if (e.status != talvero::method_status::runs || e.field == talvero::field_use::none ||
        !(e.derivatives & talvero::method_derivative::gradient))
      continue;
    std::string w = talvero::method_display_word(e);
    std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::toupper(c); });
    if (w == "CI(N)") w = "CI(2)";
    EXPECT_TRUE(table.count(w) > 0) << w;
  }
}

TEST(TheoryDipoles, GradientDipoleIsTheFieldDerivativeOfTheEnergy) {
  auto table = rows();
  table.merge(model_rows());
  for (const auto& [word, row] : table) {
    SCOPED_TRACE(word + " " + row.basis + " " + row.control + " np=" + std::to_string(row.np) +
                 (row.open_shell ? " open shell" : ""));
    const ChildResult g = run(input(word, row, "gradient"), row.np);
    ASSERT_EQ(g.status, 0) << g.out;
    ASSERT_FALSE(section_values(g.out, "eng>", "G=").empty()) << g.out;
    const std::vector<double> d = section_values(g.out, "eng>", "D=");
    if (!row.dipole) {
      EXPECT_TRUE(d.empty()) << g.out;
      continue;
    }
    ASSERT_EQ(d.size(), 3u) << g.out;
    // Fields of +-F and +-2F: the difference of fourth order in F, so
    // that the large hyperpolarisability of the radical along its bond
    // leaves no trace at this tolerance.
    std::vector<std::string> fields;
    for (const int k : {0, 2})
      for (const double f : {kField, -kField, 2.0 * kField, -2.0 * kField})
        fields.push_back(input(word, row, "energy", field_along(k, f)));
    const std::vector<double> e = energies_in_pairs(fields);
    ASSERT_EQ(e.size(), 8u);
    for (const int k : {0, 2}) {
      const double* x = e.data() + 2 * k;
      const double derivative = (8.0 * (x[0] - x[1]) - (x[2] - x[3])) / (12.0 * kField);
      EXPECT_NEAR(d[static_cast<std::size_t>(k)], derivative, 1e-6) << k;
    }
  }
}

// An energy run's group holds the dipole of its theory or none: MP2, HF2
// and a TDDFT state have no density of their own without a gradient, and
// the dipole of the reference or of the ground state is not theirs; a
// CI-singles state has the dipole of
// its relaxed density in either run. The DIPOLE1 task of a theory without
// a dipole takes its polarisability from the energies alone.
TEST(TheoryDipoles, EnergyRunsPrintOnlyTheirTheorysDipole) {
  const std::pair<const char*, Row> without[] = {
      {"MP2", {}}, {"HF2", {}}, {"TDDFT", {.control = "state=1,3"}}};
  for (const auto& [word, row] : without) {
    SCOPED_TRACE(word);
    const ChildResult r = run(input(word, row, "energy"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(std::isnan(energy(r.out))) << r.out;
    EXPECT_TRUE(section_values(r.out, "eng>", "D=").empty()) << r.out;
  }
  const Row state{.control = "state=1,3"};
  const std::vector<ChildResult> cis = run_in_pairs({input("CIS", state, "energy"), input("CIS", state, "gradient")});
  for (const ChildResult& r : cis) ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> d = section_values(cis[0].out, "eng>", "D=");
  const std::vector<double> g = section_values(cis[1].out, "eng>", "D=");
  ASSERT_EQ(d.size(), 3u) << cis[0].out;
  ASSERT_EQ(g.size(), 3u) << cis[1].out;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], g[k], 1e-10) << k;

  const ChildResult mp2 = run(input("MP2", {}, "dipole1"));
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  EXPECT_NE(mp2.out.find("Dipole Moment (from the energies; the theory gives no dipole of its own)"), std::string::npos)
      << mp2.out;
}

// The packed lower triangle xx, xy, yy, xz, yz, zz of the DIPOLE task's
// polarisability ("A=") against second differences of the state's
// energies in fields of +-F along each axis: the tensor of the excited
// state, not that of the reference (water STO-3G, first excited singlet:
// yy about -25.9 where the reference has about -2.3).
TEST(TheoryDipoles, CisPolarizabilityAndDipoleDerivativesAreTheStates) {
  const Row row{.control = "state=1,3"};
  const ChildResult dipole = run(input("CIS", row, "dipole1x"));
  ASSERT_EQ(dipole.status, 0) << dipole.out;
  const std::vector<double> a = section_values(dipole.out, "num>", "A=");
  ASSERT_GE(a.size(), 6u) << dipole.out;
  std::vector<std::string> fields = {input("CIS", row, "energy")};
  for (int k = 0; k < 3; ++k)
    for (const double f : {kField, -kField}) fields.push_back(input("CIS", row, "energy", field_along(k, f)));
  const std::vector<double> e = energies_in_pairs(fields);
  ASSERT_EQ(e.size(), 7u);
  const int diagonal[3] = {0, 2, 5};
  for (int k = 0; k < 3; ++k) {
    const double second = (e[1 + 2 * k] + e[2 + 2 * k] - 2.0 * e[0]) / (kField * kField);
    EXPECT_NEAR(a[diagonal[k]], second, 1e-3 * std::max(1.0, std::abs(second))) << k;
  }
  // The dipole derivatives of the Hessian task's displaced states against
  // the field derivatives of the state's gradients.
  const std::vector<double> apt = section_values(dipole.out, "num>", "Dx=");
  const ChildResult hessian = run(input("CIS", row, "hessian"));
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  const std::vector<double> dx = section_values(hessian.out, "eng>", "Dx=");
  ASSERT_EQ(apt.size(), 27u) << dipole.out;
  ASSERT_EQ(dx.size(), 27u) << hessian.out;
  for (std::size_t k = 0; k < dx.size(); ++k)
    EXPECT_NEAR(dx[k], apt[k], 1e-3 * std::max(1.0, std::abs(apt[k]))) << k;
  EXPECT_NE(hessian.out.find("IR Int."), std::string::npos) << hessian.out;
}

}  // namespace theory_dipoles_test
}  // namespace theory_dipoles_e2e
