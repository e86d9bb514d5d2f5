// Entry of the minimal-basis Fock analysis: the type-code table (ranges,
// their routines and sub-codes, the gaps that select nothing), the checks
// of its input, the stops of codes whose analyses this version lacks and
// the runs of those it has.
#include "analysis/mbf_fock/mbfx_entry.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_entry_test {
namespace {

TEST(MbfxEntry, TypeCodesSelectTheirRoutineAndSubCode) {
  struct Case {
    int code;
    const char* routine;  // null: no analysis
    int sub;
  };
  const Case cases[] = {
      {-5, nullptr, 0},
      {99, nullptr, 0},
      {100, "mbfx_density_test", 0},
      {199, "mbfx_density_test", 99},
      {200, nullptr, 0},
      {299, nullptr, 0},
      {300, "mbfx_sphere_orbital_fit", 0},
      {399, "mbfx_sphere_orbital_fit", 99},
      {450, "mbfx_loc_run", 50},
      {500, "mbfx_jacobi_analysis", 0},
      {612, "mbfx_masked_fit_driver", 12},
      {799, "mbfx_cutoff_density_driver", 99},
      {801, "mbfx_rotation_solver_runs", 1},
      {901, "mbfx_sparse_orbitals", 1},
      {1000, "oos_density_model_analysis", 0},
      {1199, "oos_density_model_analysis", 199},
      {1200, "mbfx_pair_localization_driver", 0},
      {1399, "oos_fock_eigen_power_report", 99},
      {1400, nullptr, 0},
      {1999, nullptr, 0},
      {2000, "mbfx_bond_orbital_analysis", 0},
      {2100, "oos_block_penalty_fit", -300},
      {2400, "oos_block_penalty_fit", 0},
      {2499, "oos_block_penalty_fit", 99},
      {2500, nullptr, 0},
      {std::numeric_limits<int>::max(), nullptr, 0},
  };
  for (const Case& c : cases) {
    const mbfx_route r = mbfx_route_of(c.code);
    if (!c.routine) {
      EXPECT_EQ(r.routine, nullptr) << c.code;
      continue;
    }
    ASSERT_NE(r.routine, nullptr) << c.code;
    EXPECT_EQ(std::string(r.routine), c.routine) << c.code;
    EXPECT_EQ(r.sub_code, c.sub) << c.code;
    ASSERT_NE(r.analysis, nullptr);
  }
}

TEST(MbfxEntry, InputFaults) {
  const std::vector<int> offs = {0, 4, 5, 6};  // water: O, H, H
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<int> offs;
    int No;
    double r0, w, p3;
    const char* fault;  // part of the reason; empty: accepted
  };
  const Case cases[] = {
      {"water", offs, 4, 25.0, 1.0, 0.0, ""},
      {"one occupied of two", {0, 1, 2}, 1, 0.0, 0.0, 0.0, ""},
      {"no occupied orbital", offs, 0, 25.0, 1.0, 0.0, "0 occupied orbitals of 6"},
      {"negative count", offs, -1, 25.0, 1.0, 0.0, "-1 occupied orbitals of 6"},
      {"no virtual orbital", offs, 6, 25.0, 1.0, 0.0, "6 occupied orbitals of 6"},
      {"no blocks", {0}, 1, 25.0, 1.0, 0.0, "0 atom blocks"},
      {"offsets from 1", {1, 4, 6}, 2, 25.0, 1.0, 0.0, "first block offset"},
      {"decreasing offsets", {0, 4, 3, 6}, 2, 25.0, 1.0, 0.0, "block 2 ends before it starts"},
      {"negative width", offs, 4, 25.0, -1.0, 0.0, "distance = 25, -1"},
      {"negative radius", offs, 4, -2.0, 1.0, 0.0, "distance = -2, 1"},
      {"infinite radius", offs, 4, inf, 1.0, 0.0, "distance = inf"},
      {"NaN weight", offs, 4, 25.0, 1.0, nan, "penalty(3) = nan"},
  };
  for (const Case& c : cases) {
    mbfx_controls ctrl;
    ctrl.distance[0] = c.r0;
    ctrl.distance[1] = c.w;
    ctrl.penalty[2] = c.p3;
    const int nblk = static_cast<int>(c.offs.size()) - 1;
    const std::string fault = mbfx_input_fault(ctrl, c.offs.data(), c.No, nblk);
    if (*c.fault == '\0')
      EXPECT_EQ(fault, "") << c.name;
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.name << ": " << fault;
  }
}

TEST(MbfxEntry, CodesWithoutAnalysisReturnAndTheOthersStop) {
  const std::vector<int> offs = {0, 4, 5, 6};
  const std::vector<double> xyz(9, 0.0), F(21, 0.1);
  const std::vector<int> Z = {8, 1, 1};
  struct Case {
    int code, No, status;
    const char* line;  // empty: no output at all
  };
  const Case cases[] = {
      {99, 4, 0, ""},
      {1500, 0, 0, ""},  // no analysis: the counts are not looked at
      {801, 4, 0, "\n\n E0 = "},
      {901, 6, 1, "\n minimal-basis Fock analysis 901: 6 occupied orbitals of 6"},
      // Ranges with their routine run it and return: sub-code 96 of the
      // sparse orbitals stops after the transforms, 1301 prints the eigen
      // report without powers, 2100 (sub-code -300) checks the penalty
      // derivatives.
      {996, 4, 0, "\n N =   6  No =   4 Nv =   2\n M =  18\n L =   6\n"},
      {1301, 4, 0, "\n\n No = 4  N = 6\n"},
      {2100, 4, 0, "max="},
      // 1250 (sub-code 50) prints the eigen-decomposition only; 500 the
      // rotation sweeps.
      {1250, 4, 0, "\n\n No = 4  N = 6\n w =     1.000000\n r =  25.000000, 1.000000\ne:\n"},
      {500, 4, 0, " it= 0: f="},
      {100, 4, 0, "\nD test\nE0="},
      {702, 4, 0, "\n rmax =   0.00000000\n r0    =  25.00000000\n"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(8, 8);
      mbfx_controls ctrl;
      ctrl.print = c.code;
      mbfx_analysis(F.data(), xyz.data(), Z.data(), offs.data(), ctrl, c.No, 3);
    });
    EXPECT_EQ(r.status, c.status) << c.code << "\n" << r.out;
    if (*c.line == '\0')
      EXPECT_EQ(r.out, "") << c.code;
    else
      EXPECT_NE(r.out.find(c.line), std::string::npos) << c.code << "\n" << r.out;
  }
}

} // namespace
}  // namespace mbfx_entry_test
} // namespace talvero
