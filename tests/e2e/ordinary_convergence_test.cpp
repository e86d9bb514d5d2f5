// Iterative solvers on ordinary molecules reach the answer of a peer or of
// their sibling family: the SCF loops (closed shell, unrestricted and
// restricted open-shell radicals in a weak field across their axis, the
// small in-core SCF of the CN radical), the closed-shell correlated
// families on stretched water (the local CCD words against CCD and the
// in-core family), and the isodensity surface of a long chain. Peer values:
// psi4 1.3.2 (C1, exact integrals, e_conv 1e-11, d_conv 1e-10, spherical d,
// frozen O 1s, N 1s, C 1s where the program freezes its core), geometries
// in bohr as written below.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

namespace ordinary_convergence_e2e {
namespace ordinary_convergence_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Water with both O-H bonds stretched to 3.1 bohr (1.64 angstrom).
const char* const kStretchedWater = "$molecule units=b\n cartesian\n 8 0 0 0\n 1 0 2.45 -1.9\n"
                                    " 1 0 -2.45 -1.9\n$end\n";
const char* const kHydroxyl = "$molecule units=b mult=2\n cartesian\n 8 0 0 0\n 1 0 0 1.83\n$end\n";
const char* const kNitricOxide = "$molecule units=b mult=2\n cartesian\n 7 0 0 0\n 8 0 0 2.17\n$end\n";
const char* const kCyano = "$molecule units=b mult=2\n cartesian\n 6 0 0 0\n 7 0 0 2.214\n$end\n";

std::string job(const std::string& control, const std::string& groups, const char* molecule) {
  return write_temp_file("$system memory=200 disk=-200 $end\n$control task=energy " + control +
                         " $end\n" + groups + molecule);
}

struct Row {
  const char* what;
  std::string input;
  const char* energy;  // regex of the energy's line, one group; null: the eng> section
  double expected;
  double tolerance;
};

double energy_of(const Row& row, const std::string& out) {
  return row.energy ? number_after(out, row.energy) : energy(out);
}

TEST(OrdinaryConvergence, SolversReachThePeerOrTheirSibling) {
  const std::string tight = "$scf convergence=1e-10 $end\n";
  const std::string water = "basis=6-31G theory=";
  // The sibling of the local CCD words: CCD of the distributed family.
  const double ccd = -75.9159859407;
  const Row rows[] = {
      // psi4 RHF/6-31G.
      {"RHF", job(water + "hf", tight, kStretchedWater), nullptr, -75.7009992022, 2e-9},
      // The radicals in 2e-4 au across the axis (the program's field is
      // minus the physical one; the energy is even in it). psi4 UHF and
      // ROHF/6-31G*: the start in the field's symmetry converges as psi4's.
      {"UHF of OH in a field",
       job("basis=6-31G* theory=hf field=0.0002,0,0", tight, kHydroxyl), nullptr,
       -75.3809640801, 2e-9},
      {"ROHF of OH in a field",
       job("basis=6-31G* theory=hf field=0,0.0002,0", "$scf convergence=1e-10 restrict=1 $end\n",
           kHydroxyl),
       nullptr, -75.3770541190, 2e-9},
      {"UHF of NO in a field",
       job("basis=6-31G* theory=hf field=0.0002,0,0", tight, kNitricOxide), nullptr,
       -129.2457736108, 2e-9},
      // psi4 UMP2/6-31G*, frozen O 1s, 1e-4 au; MP2 tightens the SCF to 1e-10.
      {"UMP2 of OH in a field",
       job("basis=6-31G* theory=mp2 field=0.0001,0,0", "$scf convergence=1e-8 $end\n", kHydroxyl),
       nullptr, -75.5183071045, 2e-9},
      // The small in-core SCF of the CN radical (psi4 UHF/STO-3G with
      // second-order steps; its DIIS alone does not converge either), and
      // UCI(2) of that reference against U_CISD, the unrestricted family.
      {"small in-core SCF of CN",
       job("basis=STO-3G theory=UCI(2)", "$integral direct=-2047 $end\n", kCyano),
       "\n E = +(\\S+)\n", -91.0213194639, 2e-8},
      {"UCI(2) of CN", job("basis=STO-3G theory=UCI(2)", "$integral direct=-2047 $end\n", kCyano),
       nullptr, -91.1500085641, 1e-8},
      {"U_CISD of CN", job("basis=STO-3G theory=U_CISD", "", kCyano), nullptr, -91.1500085641, 1e-8},
      // Stretched water 6-31G at 1e-10: CCD, its local forms (localised
      // orbitals) and the in-core family agree; psi4 frozen-core CCSD and
      // CISD.
      {"CCD", job(water + "ccd", tight, kStretchedWater), nullptr, ccd, 2e-9},
      {"LCCD", job(water + "lccd", tight, kStretchedWater), nullptr, ccd, 2e-9},
      {"LCCD+MP2", job(water + "lccd+mp2", tight, kStretchedWater), nullptr, ccd, 2e-9},
      {"R_CCD", job(water + "r_ccd", tight, kStretchedWater), nullptr, ccd, 2e-9},
      {"CCSD", job(water + "ccsd", tight, kStretchedWater), nullptr, -75.9247352578, 2e-9},
      {"R_CCSD", job(water + "r_ccsd", tight, kStretchedWater), nullptr, -75.9247352578, 2e-9},
      {"CISD", job(water + "cisd", tight, kStretchedWater), nullptr, -75.9019140380, 2e-9},
      {"R_CISD", job(water + "r_cisd", tight, kStretchedWater), nullptr, -75.9019140380, 2e-9},
  };
  const std::regex stopped("not converged");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ChildResult r = run(row.input);
    EXPECT_EQ(r.status, 0) << r.out;
    if (r.status != 0) continue;
    EXPECT_FALSE(std::regex_search(r.out, stopped)) << r.out;
    EXPECT_NEAR(energy_of(row, r.out), row.expected, row.tolerance) << r.out;
  }
}

// The isodensity surface of rays from the centre: a ray's step budget
// covers its start radius, so every ray across a chain of 34 helium atoms
// 3 bohr apart (start radius 61.5 bohr) reaches the surface, the same on
// one and two processes; a ray that finds no point keeps the point where
// its search stopped (" ?? i", number 2 in the list) and the surface is
// made of the others (F2 4 bohr apart at 0.9 electrons per bohr^3: two
// small spheres around the nuclei, which from the centre between them only
// the two rays along the axis reach).
TEST(OrdinaryConvergence, IsodensityOfAChainOnOneAndTwoProcessesAndOfMissedRays) {
  std::string chain = "$molecule units=b\n cartesian\n";
  for (int i = 0; i < 34; ++i) chain += " 2 0 0 " + std::to_string(3 * i) + "\n";
  chain += "$end\n";
  const std::string input = write_temp_file(
      "$system memory=400 disk=-400 $end\n$control task=energy theory=hf basis=STO-3G"
      " print=isodensity $end\n$espmap n=50 $end\n" + chain);
  double areas[2] = {0.0, 0.0};
  for (int np = 1; np <= 2; ++np) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(" ?? "), std::string::npos) << r.out;
    areas[np - 1] = number_after(r.out, "\n surface area = (\\S+),");
  }
  EXPECT_GT(areas[0], 1000.0);
  EXPECT_NEAR(areas[1], areas[0], 1e-6);

  const ChildResult w = run(write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=hf basis=STO-3G"
      " print=isodensity $end\n$espmap n=26 d=0.9 $end\n$molecule units=b\n cartesian\n"
      " 9 0 0 0\n 9 0 0 4\n$end\n"));
  ASSERT_EQ(w.status, 0) << w.out;
  const std::regex missed("\n \\?\\? ([0-9]+)");
  int count = 0;
  for (std::sregex_iterator it(w.out.begin(), w.out.end(), missed), end; it != end; ++it) ++count;
  EXPECT_EQ(count, 24) << w.out;
  EXPECT_NE(w.out.find("\n 24 of the 26 rays found no point of the surface"), std::string::npos);
  EXPECT_NE(w.out.find("\n surface area = "), std::string::npos) << w.out;
  // The surface's coordinate list marks the missed rays with 2.
  const std::size_t list =
      w.out.find("\n Atomic Coordinates:\n", w.out.find(" Isodensity Surface:"));
  ASSERT_NE(list, std::string::npos);
  const std::regex marked("\n   2  +-?[0-9]");
  const std::string tail = w.out.substr(list, w.out.find("\n #\n", list) - list);
  int marks = 0;
  for (std::sregex_iterator it(tail.begin(), tail.end(), marked), end; it != end; ++it) ++marks;
  EXPECT_EQ(marks, count);
}

} // namespace ordinary_convergence_test
} // namespace ordinary_convergence_e2e
