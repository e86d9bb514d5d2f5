// The `optimize` group: task defaults, derived values, constraints, the
// options block and the records.
#include "input/optimizer_settings.hpp"

#include "input/molecule_group.hpp"
#include "input/record_names.hpp"
#include "records.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace optimizer_settings_test {
namespace {

using test::record_has_size;
using test::value;
using test::values;

// Constraint values are given in angstrom for bonds and degrees for angles, but stored in bohr and
// radians; these two factors rebuild the stored numbers.
constexpr double kBohrPerAngstrom = 1.8897259885789233;  // bohr per angstrom
constexpr double kRad = 0.017453292519943295;  // radians per degree

// Water in bohr, two fragments (hydroxide and a proton).
constexpr const char* kWaterMolecule =
    "$molecule units=B cartesian\n charge=-1\n 8 0 0 0\n 1 0 1.4 1.1\n / charge=1\n"
    " 1 0 -1.4 1.1\n$end\n";

// The order matters: the runtime comes first, then the input text, then the molecule records that
// the optimizer input is checked against, and last the task that selects the defaults. The
// molecule output is captured and dropped so that it does not mix with the text under test.
void prepare(const char* task, const std::string& group) {
  test::init_runtime(16, 16);
  test::set_input(std::string(kWaterMolecule) + group);
  test::capture_stdout(
      [] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
  // The buffer is zeroed and at most 63 characters are copied, so the 64-byte record always ends
  // in a null.
  char word[64] = {};
  std::strncpy(word, task, 63);
  rec_write(rec::task, 0, word, 64);
}

// Returns only what inp_read_optimize prints. The records it writes stay in the store, where the
// tests read them afterwards with value and values.
std::string run(const char* task, const std::string& group) {
  prepare(task, group);
  return test::capture_stdout([] { inp_read_optimize(); });
}

TEST(OptimizerSettingsTest, DefaultsForOptimize) {
  EXPECT_EQ(run("OPTIMIZE", ""),
            "\n Geometry optimization options:\n Coordinates: internal\n"
            " Tolerance on gradient       = 0.00010000\n"
            " Tolerance on displacement   = 0.01000000\n"
            " Trust radius                = 0.12500000 (max), 0.01562500 (min)\n"
            " Maximum number of steps     =        128\n"
            " Updated hessian used\n");
  EXPECT_EQ(values<int>(rec::Opt_state, 2), (std::vector<int>{0, 1}));
  EXPECT_EQ(value<int>(rec::Opt_cartesian), 0);
  EXPECT_EQ(value<int>(rec::Opt_exact), 0);
  EXPECT_EQ(value<int>(rec::Opt_symm), 0);
  EXPECT_EQ(value<int>(rec::Opt_gterm), 1);
  EXPECT_EQ(value<int>(rec::Opt_fragment), 0);
  const std::vector<double> tol = values<double>(rec::Opt_tolerance, 2);
  // The gradient tolerance is the base value, and the displacement tolerance is 100 times it: 1e-4
  // gives 1e-2. The product may round, hence the looser comparison there.
  EXPECT_EQ(tol[0], 1e-4);
  EXPECT_DOUBLE_EQ(tol[1], 1e-2);
  // Largest, smallest and a third value, derived from the largest when only that is known: 0.125 /
  // 8 = 0.015625 and 0.125 / 4 = 0.03125. All are powers of two, so they compare exactly.
  EXPECT_EQ(values<double>(rec::Opt_trust, 3), (std::vector<double>{0.125, 0.015625, 0.03125}));
  EXPECT_EQ(values<double>(rec::Opt_radius, 2), (std::vector<double>{0.1, 0.1}));
  EXPECT_EQ(values<double>(rec::Opt_bend, 2), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(values<double>(rec::Opt_wr, 3), (std::vector<double>{1.0, 0.5, 0.125}));
  EXPECT_EQ(value<int>(rec::Opt_MaxSteps), 128);
  EXPECT_EQ(value<int>(rec::Opt_saddle), 0);
  EXPECT_EQ(value<int>(rec::Opt_follow), 0);
  EXPECT_EQ(value<int>(rec::Opt_circle), 1);
  EXPECT_EQ(value<int>(rec::Opt_points), 7);
  EXPECT_EQ(value<int>(rec::Opt_massw), 1);
  EXPECT_EQ(value<int>(rec::Opt_maximize), 1);
  EXPECT_EQ(values<int>(rec::Opt_minimize, 2), (std::vector<int>{1, 1}));
  EXPECT_EQ(value<int>(rec::Opt_back), 0);
  EXPECT_EQ(value<int>(rec::Opt_down), 1);
  // The first number is stored one lower than it is given, as local=4,2 below shows with 3,2; -1
  // here thus corresponds to 0.
  EXPECT_EQ(values<int>(rec::Opt_localize, 2), (std::vector<int>{-1, 0}));
  EXPECT_EQ(value<double>(rec::Opt_en), 0.0);
  EXPECT_EQ(value<int>(rec::Opt_cubfit), 0);
  EXPECT_EQ(value<int>(rec::Opt_noise), 1);
  EXPECT_EQ(value<double>(rec::Opt_de0), 0.0);
  EXPECT_EQ(value<int>(rec::Opt_print), 0);
  EXPECT_EQ(value<int>(rec::Opt_Nfix), 0);
  EXPECT_EQ(value<int>(rec::Opt_step), -1);
  EXPECT_EQ(value<int>(rec::Opt_exits), 0);
  EXPECT_EQ(value<int>(rec::Opt_newgrid), 1);
  EXPECT_EQ(value<int>(rec::Opt_loggmin), 0);
  EXPECT_EQ(value<double>(rec::Opt_dE), 0.0);
  EXPECT_EQ(value<int>(rec::Opt_NK), 0);
  // With no coordinate list the count is 0 and the list record is not written at all, so a reader
  // has to look at Opt_NK first.
  EXPECT_EQ(rec_exists(rec::Opt_K), 0);
  // Work records for 3 atoms (n = 9) and 128 steps.
  EXPECT_TRUE(record_has_size(rec::Opt_kgrid, 4 * 128));
  // One geometry more than there are steps: 128 + 1 sets of nine doubles.
  EXPECT_TRUE(record_has_size(rec::Opt_X, 8 * 9 * 129));
  EXPECT_TRUE(record_has_size(rec::Opt_Dx, 8 * 9));
  // Eight vectors of length n, even with no saddle search; a saddle number of 12 raises this to
  // twelve, as the next test checks.
  EXPECT_TRUE(record_has_size(rec::Opt_Tx, 8 * 9 * 8));
  EXPECT_TRUE(record_has_size(rec::Opt_Vx, 8 * 81));
  // Only a triangle of the symmetric 9 x 9 matrix is kept: 9 * 10 / 2 = 45 doubles, against the
  // full 81 of Opt_Vx.
  EXPECT_TRUE(record_has_size(rec::Opt_XX, 8 * 45));
}

// Shows which setting wins. The path tasks choose Cartesian coordinates by themselves, symmetry=1
// forces them even against cartesian=0, and saddle=1 has no effect under OPTIMIZE, where the
// stored value stays 0.
TEST(OptimizerSettingsTest, TaskDefaultsAndCartesianSwitches) {
  struct Case {
    const char* task;
    const char* group;
    int cartesian, saddle, points, nfix;
    // One telling line is enough here; the full report is compared in DefaultsForOptimize.
    const char* printed;  // expected part of the output
  } cases[] = {
      {"IRC", "", 1, 1, 1000, 0, " Coordinates: cartesian\n"},
      {"IRC4", "", 1, 1, 1000, 0, " Saddle point search: follow = 1\n"},
      {"PATHX", "", 1, 0, 7, 0, " Coordinates: cartesian\n"},
      {"SADDLE", "$optimize saddle=12 follow=3 $end", 0, 12, 7, 0,
       " Saddle point search: follow = 3\n"},
      {"OPTIMIZE", "$optimize symmetry=1 cartesian=0 $end", 1, 0, 7, 0,
       " Coordinates: cartesian\n"},
      {"OPTIMIZE", "$optimize c=1 fragment=1 $end", 1, 0, 7, 0,
       " Coordinates: cartesian, fragment: 2/3\n"},
      {"OPTIMIZE", "$optimize saddle=1 fix=1,1,2 value=1.0 $end", 0, 0, 7, 1,
       " Coordinates: internal\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.task) + " " + c.group);
    const std::string out = run(c.task, c.group);
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    EXPECT_EQ(value<int>(rec::Opt_cartesian), c.cartesian);
    EXPECT_EQ(value<int>(rec::Opt_saddle), c.saddle);
    EXPECT_EQ(value<int>(rec::Opt_points), c.points);
    EXPECT_EQ(value<int>(rec::Opt_Nfix), c.nfix);
    // Opt_Vx belongs to the internal coordinates. Cartesian cases follow an internal one in the
    // table, so this also requires that prepare leaves no record from the case before.
    EXPECT_EQ(rec_exists(rec::Opt_Vx), c.cartesian ? 0 : 1);
    // The saddle line must appear exactly when the stored number is not zero.
    EXPECT_EQ(out.find("Saddle") != std::string::npos, c.saddle != 0);
  }
  // The saddle count sizes the mode record.
  run("SADDLE", "$optimize saddle=12 $end");
  EXPECT_TRUE(record_has_size(rec::Opt_Tx, 8 * 9 * 12));
}

TEST(OptimizerSettingsTest, DerivedValuesAndAbbreviations) {
  // Names may be shortened: st reaches the states, and one more letter, ste, reaches the number of
  // steps.
  run("OPTIMIZE",
      "$optimize st=2,3 ste=50 tol=1e-3 trust=0.3 radius=0.2 de0=-5 local=4,2 exact=1 "
      "weight=2 $end");
  EXPECT_EQ(values<int>(rec::Opt_state, 2), (std::vector<int>{2, 3}));
  EXPECT_EQ(value<int>(rec::Opt_MaxSteps), 50);
  const std::vector<double> tol = values<double>(rec::Opt_tolerance, 2);
  EXPECT_EQ(tol[0], 1e-3);
  EXPECT_DOUBLE_EQ(tol[1], 0.1);
  const std::vector<double> trust = values<double>(rec::Opt_trust, 3);
  EXPECT_EQ(trust[0], 0.3);
  EXPECT_DOUBLE_EQ(trust[1], 0.0375);
  // The third value is the larger of a quarter of the largest and the smallest: 0.3 / 4 = 0.075
  // against 0.3 / 8 = 0.0375.
  EXPECT_DOUBLE_EQ(trust[2], 0.075);  // largest / 4 exceeds the smallest
  // A single number fills both entries.
  EXPECT_EQ(values<double>(rec::Opt_radius, 2), (std::vector<double>{0.2, 0.2}));
  // The input gave -5; a negative value is stored as 0.
  EXPECT_EQ(value<double>(rec::Opt_de0), 0.0);
  EXPECT_EQ(values<int>(rec::Opt_localize, 2), (std::vector<int>{3, 2}));
  EXPECT_EQ(value<int>(rec::Opt_exact), 1);
  // One given weight replaces the first entry, and the other two keep their defaults.
  EXPECT_EQ(values<double>(rec::Opt_wr, 3), (std::vector<double>{2.0, 0.5, 0.125}));
  EXPECT_TRUE(record_has_size(rec::Opt_E, 8 * 50));

  // A smallest radius above a quarter of the largest is the third value.
  run("OPTIMIZE", "$optimize trust=0.2,0.1 $end");
  // Here 0.2 / 4 = 0.05 lies below the given smallest value of 0.1, so 0.1 is used.
  EXPECT_EQ(values<double>(rec::Opt_trust, 3), (std::vector<double>{0.2, 0.1, 0.1}));
}

// Each constraint takes five numbers, a type and four atoms, with 0 for unused places. The values
// list holds the first value of every constraint and then the second values; -1000 marks one as
// not given, so the bond's second value repeats its first, 1.0.
TEST(OptimizerSettingsTest, ConstraintsWithGivenValues) {
  // A bond of 1 angstrom and an angle of 90 degrees whose second value is
  // 100 degrees.
  const std::string out = run(
      "OPTIMIZE", "$optimize fix=1,1,2,0,0, 2,2,1,3,0 value=1.0, 90.0, -1000, 100.0 $end");
  EXPECT_NE(out.find(" constrained variable: type=1 i=  1 j=  2 k=  0 l=  0, value="
                     "    1.000000,     1.000000\n"
                     " constrained variable: type=2 i=  2 j=  1 k=  3 l=  0, value="
                     "   90.000000,   100.000000\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(value<int>(rec::Opt_Nfix), 2);
  // Atoms are counted from one in the input and from zero in the record, so 2,1,3 becomes 1, 0, 2
  // and an unused 0 becomes -1. The type is not shifted.
  EXPECT_EQ(values<int>(rec::Opt_Kfix, 10), (std::vector<int>{1, 0, 1, -1, -1, 2, 1, 0, 2, -1}));
  // Stored like the input list: both first values, then both second values, not in pairs per
  // constraint.
  const std::vector<double> r = values<double>(rec::Opt_Rfix, 4);
  EXPECT_EQ(r[0], 1.0 * kBohrPerAngstrom);
  EXPECT_EQ(r[1], 90.0 * kRad);
  EXPECT_EQ(r[2], 1.0 * kBohrPerAngstrom);
  EXPECT_EQ(r[3], 100.0 * kRad);
  // Two constraints of five 4-byte integers make 40 bytes, and two values each in 8-byte doubles
  // make 32.
  EXPECT_TRUE(record_has_size(rec::Opt_Kfix, 40));
  EXPECT_TRUE(record_has_size(rec::Opt_Rfix, 32));
}

TEST(OptimizerSettingsTest, StopsOfTheRun) {
  struct Case {
    const char* group;
    // The message repeats the constraint as five numbers, so atoms left out appear as zeros: 1,1,4
    // is shown as "1 1 4 0 0".
    const char* message;
  } cases[] = {
      {"$optimize bogus=1 $end", "unknown name bogus"},
      {"$optimize steps=1.5 $end", "reading variable 'steps'"},
      {"$optimize fix=1,1,4 value=1 $end", "constraint 1: 1 1 4 0 0?"},
      {"$optimize fix=1,1,2,0,0, 7,1,2 value=1,1 $end", "constraint 2: 7 1 2 0 0?"},
      {"$optimize coordinates=2,1,2,0,0 $end", "coordinate 1: 2 1 2 0 0?"},
      // Constraints with the Cartesian optimiser, which would drop them.
      {"$optimize cartesian=1 fix=1,1,2 $end", "fix needs internal coordinates"},
      {"$optimize symmetry=1 cartesian=0 fix=1,1,2 $end", "(symmetry=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    // Preparation happens in this process and only the reader under test runs in the child, so a
    // status of 1 cannot come from reading the molecule.
    prepare("OPTIMIZE", c.group);
    const test::ChildResult r = test::run_in_child([] { inp_read_optimize(); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

// Without values a constraint holds its coordinate at the input geometry;
// a given list is printed with its values there.
TEST(OptimizerSettingsTest, ValuesAtTheInputGeometry) {
  const std::string out = run("OPTIMIZE", "$optimize fix=1,1,2 coordinates=1,1,2,0,0 $end");
  // Oxygen is at the origin and the first hydrogen at (0, 1.4, 1.1) bohr, so the distance is
  // sqrt(3.17), about 1.78 bohr. No unit factor applies, and both stored values are this same
  // length.
  const double r = std::sqrt(1.4 * 1.4 + 1.1 * 1.1);
  EXPECT_NEAR(values<double>(rec::Opt_Rfix, 2)[0], r, 1e-14);
  EXPECT_NEAR(values<double>(rec::Opt_Rfix, 2)[1], r, 1e-14);
  EXPECT_NE(out.find("constrained variable: type=1"), std::string::npos) << out;
}

} // namespace
}  // namespace optimizer_settings_test
} // namespace talvero
