// Restraint groups, energy results given in the input and reaction lists.
#include "input/restraint_input.hpp"

#include "input/record_names.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace restraint_input_test {
namespace {

using test::capture_stdout;
using test::read_doubles;
using test::read_ints;
using test::set_input;

constexpr double kBohr = 1.8897259885789233;
constexpr double kRad = 0.017453292519943295;

class RestraintTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::init_runtime(16, 16);
    // Five atoms; 1-2 are 1.5 bohr apart along z.
    test::store_model_molecule({8, 1, 1, 6, 1},
                               {0, 0, 0, 0, 0, 1.5, 1.4, 0, -0.4, 3, 0, 0, 3, 1, 0});
  }
};

TEST_F(RestraintTest, ConfinementWithTargetsInInputUnits) {
  set_input("$confine k=1,1,2,0,0 o=1.0 h=0.5 $end\n");
  const std::string out = capture_stdout([] { inp_read_restraints(); });
  EXPECT_EQ(read_ints(rec::confine_L, 1)[0], 1);
  EXPECT_EQ(read_ints(rec::confine_M, 1)[0], 1);
  EXPECT_EQ(read_ints(rec::confine_k, 10), (std::vector<int>{1, 0, 1, -1, -1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(read_doubles(rec::confine_o, 1)[0], 1.0 * kBohr);
  EXPECT_EQ(read_doubles(rec::confine_h, 1)[0], 0.5);
  EXPECT_EQ(read_doubles(rec::confine_p, 3), (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(read_doubles(rec::confine_r, 1)[0], 0.0);
  EXPECT_EQ(read_doubles(rec::confine_g, 1)[0], 0.0);
  EXPECT_TRUE(out.starts_with("\n p=  0.00000000,  1.00000000,  0.00000000\n")) << out;
  // Two value columns (h, o); the target prints back in angstrom.
  EXPECT_NE(out.find("           h           o"), std::string::npos) << out;
  EXPECT_EQ(out.find("           t"), std::string::npos) << out;
  EXPECT_NE(out.find("    1 stretch    1   2   0   0     0.500000    1.000000"), std::string::npos)
      << out;
  EXPECT_EQ(read_ints(rec::anchor_N, 1)[0], 0);
  EXPECT_EQ(rec_exists(rec::anchor_k), 0);
}

TEST_F(RestraintTest, ConfinementWithTwoValuesPerCoordinate) {
  set_input("$confine m=2 p=0.5,2,3 k=2,1,2,3,0, 1,4,5,0,0 o=90,1.2, 100,1.3 $end\n");
  const std::string out = capture_stdout([] { inp_read_restraints(); });
  EXPECT_EQ(read_ints(rec::confine_L, 1)[0], 2);
  EXPECT_EQ(read_ints(rec::confine_M, 1)[0], 2);
  const std::vector<double> o = read_doubles(rec::confine_o, 4);
  // First values of both coordinates, then the further values.
  EXPECT_DOUBLE_EQ(o[0], 90 * kRad);
  EXPECT_DOUBLE_EQ(o[1], 1.2 * kBohr);
  EXPECT_DOUBLE_EQ(o[2], 100 * kRad);
  EXPECT_DOUBLE_EQ(o[3], 1.3 * kBohr);
  EXPECT_EQ(read_doubles(rec::confine_h, 2), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(read_doubles(rec::confine_p, 3), (std::vector<double>{0.5, 2.0, 3.0}));
  EXPECT_NE(out.find("           h           o           t"), std::string::npos) << out;
  // Coordinate 1 has the values 90 and 100, coordinate 2 1.2 and 1.3.
  EXPECT_NE(out.find("    1 bend       1   2   3   0     0.000000   90.000000  100.000000\n"
                     "    2 stretch    4   5   0   0     0.000000    1.200000    1.300000"),
            std::string::npos)
      << out;
}

TEST_F(RestraintTest, ConfinementWithoutTargetTakesTheCurrentValue) {
  set_input("$confine k=1,1,2,0,0 $end\n");
  const test::ChildResult r = test::run_in_child([] {
    inp_read_restraints();
    std::printf("target=%.15e\n", read_doubles(rec::confine_o, 1)[0]);
  });
  if (r.out.find("not available in this version: internal-coordinate evaluation") !=
      std::string::npos)
    GTEST_SKIP() << "internal coordinates are evaluated by a later version";
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("target=1.500000000000000e+00"), std::string::npos) << r.out;
}

TEST_F(RestraintTest, NoGroupsWriteZeroCounts) {
  set_input("$control task=energy $end\n");
  EXPECT_EQ(capture_stdout([] { inp_read_restraints(); }), "");
  EXPECT_EQ(read_ints(rec::confine_L, 1)[0], 0);
  EXPECT_EQ(read_ints(rec::confine_M, 1)[0], 0);
  EXPECT_EQ(read_ints(rec::anchor_N, 1)[0], 0);
  EXPECT_EQ(rec_exists(rec::confine_k), 0);
  EXPECT_EQ(rec_exists(rec::anchor_k), 0);
}

TEST_F(RestraintTest, AnchorsEndAtTheFirstEntryWithoutForce) {
  struct Case {
    std::string group;
    std::vector<int> atoms;
    std::vector<double> positions;
    std::vector<double> force;
  } cases[] = {
      // Atom 5 has force constant 0 and ends the list.
      {"$anchor k=3 5 h=1.0 $end\n", {2}, {0, 0, 0}, {1.0}},
      // Default atoms 1, 2, ...; positions in angstrom by default.
      {"$anchor h=2,3 o=1,0,0, 0,2,0 $end\n", {0, 1}, {kBohr, 0, 0, 0, 2 * kBohr, 0}, {2, 3}},
      {"$anchor h=2 o=1,2,3 u=b $end\n", {0}, {1, 2, 3}, {2}},
      {"$anchor k=4 0 2 h=1,1,1 u=A o=0,0,1 $end\n", {3}, {0, 0, kBohr}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    SetUp();
    set_input(c.group);
    const std::string out = capture_stdout([] { inp_read_restraints(); });
    const std::size_t n = c.atoms.size();
    EXPECT_EQ(read_ints(rec::anchor_N, 1)[0], static_cast<int>(n));
    EXPECT_EQ(read_ints(rec::anchor_k, n), c.atoms);
    EXPECT_EQ(read_doubles(rec::anchor_o, 3 * n), c.positions);
    EXPECT_EQ(read_doubles(rec::anchor_h, n), c.force);
    EXPECT_EQ(out, "\n anchor: n=" + std::to_string(n) + "\n");
  }
}

TEST_F(RestraintTest, AtomNumbersOutsideTheMoleculeStop) {
  const std::pair<std::string, std::string> cases[] = {
      {"$confine k=1,1,6,0,0 o=1 $end\n", "\n confine coordinate 1: 1 1 6 0 0?\n"},
      {"$confine k=7,1,2,0,0 o=1 $end\n", "\n confine coordinate 1: 7 1 2 0 0?\n"},
      {"$anchor k=9 h=1 $end\n", "\n anchor 1: atom 9?\n"},
      {"$anchor k=1 h=x $end\n", "*** error in '$anchor' reading variable 'h'"},
  };
  for (const auto& [group, message] : cases) {
    set_input(group);
    const test::ChildResult r = test::run_in_child([] { inp_read_restraints(); });
    EXPECT_EQ(r.status, 1) << group;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  }
}

// --- energy group ---------------------------------------------------------

class EnergyGroupTest : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
  // Reads the group, in a fresh store, for the two-atom molecule stored
  // with the orientation.
  std::string read(const std::string& text, int hessian, int nwave = 1,
                   const double* orientation = nullptr) {
    test::init_runtime(16, 16);
    test::store_model_molecule({1, 1}, {0, 0, 0, 0, 0, 1}, {}, orientation);
    set_input(text);
    molecule_rec* mol = mol_load(0, rec::Molecule);
    const std::string out =
        capture_stdout([&] { inp_read_energy_group("energy", mol, 2, hessian, nwave); });
    mem(mol, 0, -1);
    return out;
  }
};

TEST_F(EnergyGroupTest, EnergyAloneGivesZeroGradient) {
  const std::string out = read("$energy e=-1.25 $end\n", 1);
  EXPECT_EQ(out, "\n\n (E=-1.250000000000000e+00)\n");
  EXPECT_EQ(read_ints(rec::haveE, 3), (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(read_doubles(rec::Energy, 1)[0], -1.25);
  EXPECT_EQ(read_doubles(rec::Gradient, 6), std::vector<double>(6, 0.0));
  // The packed Hessian (21) and the 9N + 6 doubles behind it, all zero.
  EXPECT_EQ(read_doubles(rec::Hessian, 21 + 24), std::vector<double>(45, 0.0));
  EXPECT_EQ(read_doubles(rec::E6, 2), std::vector<double>(2, 0.0));
  EXPECT_EQ(read_doubles(rec::Dipole, 9), std::vector<double>(9, 0.0));
}

TEST_F(EnergyGroupTest, GradientWithoutEnergyIsNotGiven) {
  const std::string out = read("$energy g=1,2,3,4,5,6 $end\n", 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(read_ints(rec::haveE, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(read_doubles(rec::Energy, 1)[0], 0.0);
  EXPECT_EQ(read_doubles(rec::Gradient, 6), std::vector<double>(6, 0.0));
}

TEST_F(EnergyGroupTest, HessianOnlyWhenWanted) {
  std::string h = " h=";
  for (int k = 1; k <= 21; ++k) h += std::to_string(k) + " ";
  const std::string text = "$energy e=2 d=0.1,0.2,0.3 g=1,2,3,4,5,6" + h +
                           "dx=1*18 ax=2*198 a=0.5 $end\n";
  // The gradient task wants no Hessian: it is neither read nor stored.
  EXPECT_EQ(read(text, 0), "\n\n (E= 2.000000000000000e+00)\n (G)");
  EXPECT_EQ(read_ints(rec::haveE, 3), (std::vector<int>{1, 1, 0}));
  EXPECT_EQ(rec_exists(rec::Hessian), 0);
  EXPECT_EQ(read_doubles(rec::Gradient, 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(read_doubles(rec::Dipole, 4), (std::vector<double>{0.1, 0.2, 0.3, 0.0}));
  EXPECT_EQ(read_doubles(rec::DipoleX, 18), std::vector<double>(18, 1.0));
  EXPECT_EQ(read_doubles(rec::PolarizX, 198), std::vector<double>(198, 2.0));

  EXPECT_EQ(read(text, 1, 2), "\n\n (E= 2.000000000000000e+00)\n (G) (H)");
  EXPECT_EQ(read_ints(rec::haveE, 3), (std::vector<int>{1, 1, 1}));
  const std::vector<double> stored = read_doubles(rec::Hessian, 45);
  for (int k = 0; k < 21; ++k) EXPECT_EQ(stored[k], k + 1.0);
  for (int k = 21; k < 45; ++k) EXPECT_EQ(stored[k], 0.0);
  // Two wavelengths: 66 doubles, the block at the start.
  const std::vector<double> a = read_doubles(rec::Polariz, 66);
  EXPECT_EQ(a[0], 0.5);
  for (int k = 1; k < 66; ++k) EXPECT_EQ(a[k], 0.0);
}

TEST_F(EnergyGroupTest, ValuesTurnIntoTheMoleculeFrame) {
  // A rotation by 90 degrees about z, stored by columns: x -> y, y -> -x.
  const double R[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  std::string h = " h=";
  for (int k = 1; k <= 21; ++k) h += std::to_string(k) + " ";
  read("$energy e=0 d=1,2,3 g=1,2,3,4,5,6" + h + "$end\n", 1, 1, R);
  // R^T v = (v_y, -v_x, v_z).
  EXPECT_EQ(read_doubles(rec::Dipole, 3), (std::vector<double>{2, -1, 3}));
  EXPECT_EQ(read_doubles(rec::Gradient, 6), (std::vector<double>{2, -1, 3, 5, -4, 6}));
  // Hessian: H' = T^T H T with T = diag(R, R), compared on the full matrix.
  double full[6][6], rot[6][6];
  for (int i = 0, k = 1; i < 6; ++i)
    for (int j = 0; j <= i; ++j, ++k) full[i][j] = full[j][i] = k;
  auto T = [&](int a, int b) {  // element (a, b) of diag(R, R)
    return a / 3 == b / 3 ? R[(a % 3) + 3 * (b % 3)] : 0.0;
  };
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double s = 0.0;
      for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) s += T(a, i) * full[a][b] * T(b, j);
      rot[i][j] = s;
    }
  const std::vector<double> stored = read_doubles(rec::Hessian, 21);
  for (int i = 0, k = 0; i < 6; ++i)
    for (int j = 0; j <= i; ++j, ++k) EXPECT_NEAR(stored[k], rot[i][j], 1e-13) << i << "," << j;
}

// --- reactions ------------------------------------------------------------

const char* const kSpecies[] = {"H2", "O2", "H2O"};

TEST(Reactions, EquationsWithCoefficientsAndWeights) {
  set_input("$reaction\n ( 2 H2 + O2 - 2 H2O ) * 0.5\n ( H2O - H2 + 3 H2 )\n"
            " ( - O2 ) *2 $end\n");
  EXPECT_EQ(inp_read_reactions(nullptr, nullptr, kSpecies, 3, 0), 3);
  std::vector<double> coef(9, -7.0), w(3, -7.0);
  const std::string out =
      capture_stdout([&] { EXPECT_EQ(inp_read_reactions(coef.data(), w.data(), kSpecies, 3, 5), 3); });
  EXPECT_EQ(coef, (std::vector<double>{2, 1, -2, 3, 0, 1, 0, -1, 0}));
  EXPECT_EQ(w, (std::vector<double>{0.5, 1.0, 2.0}));
  char expect[512];
  std::snprintf(expect, sizeof expect,
                " react.    1 w=     0.50 ( +  2.0 %-24s +      %-24s -  2.0 %-24s )\n"
                " react.    2 w=     1.00 ( +  3.0 %-24s +      %-24s )\n"
                " react.    3 w=     2.00 ( -      %-24s )\n",
                "H2", "O2", "H2O", "H2", "H2O", "O2");
  EXPECT_EQ(out, expect);
  // The largest count ends the reading.
  capture_stdout([&] { EXPECT_EQ(inp_read_reactions(coef.data(), w.data(), kSpecies, 3, 1), 1); });
  set_input("$control task=energy $end\n");
  EXPECT_EQ(inp_read_reactions(nullptr, nullptr, kSpecies, 3, 0), 0);
}

TEST(Reactions, MisplacedTokensStop) {
  const std::pair<const char*, const char*> cases[] = {
      {"$reaction ( H2 + X ) $end\n", "'X'!\n"},
      {"$reaction ( H2 + ) $end\n", ")!"},
      {"$reaction ( ) $end\n", ")!"},
      {"$reaction ( 2 ) $end\n", ")!"},
      {"$reaction H2 $end\n", "'H2'!\n"},
      {"$reaction ( H2 O2 ) $end\n", "'O2'!\n"},
      {"$reaction ( H2 ) * w $end\n", "'w'!\n"},
      {"$reaction ( H2 + O2\n", "'$end'!\n"},
  };
  for (const auto& [text, message] : cases) {
    set_input(text);
    const test::ChildResult r =
        test::run_in_child([] { inp_read_reactions(nullptr, nullptr, kSpecies, 3, 0); });
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_TRUE(r.out.starts_with(message)) << text << ": " << r.out;
  }
}

} // namespace
}  // namespace restraint_input_test
} // namespace talvero
