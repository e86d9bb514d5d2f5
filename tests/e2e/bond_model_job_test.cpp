// The bond-model theory BM_1 end to end: a "$bmdata" file named by basis=,
// the energy table of an energy task, and the gradient, optimize and hessian
// tasks of water (the synthetic surface has a nearly linear minimum, where
// the optimiser creeps: a loose tolerance).
#include "bond_model_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bond_model_job_e2e {
namespace bond_model_job_test {

using talvero::test::run_command;

std::string water_molecule() {
  std::string text = "$molecule units=b\n cartesian\n";
  const auto& w = talvero::test::kBmWater;
  for (std::size_t i = 0; i < w.z.size(); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", w.z[i], w.xyz[3 * i],
                  w.xyz[3 * i + 1], w.xyz[3 * i + 2]);
    text += line;
  }
  return text + "$end\n";
}

talvero::test::ChildResult run_task(const std::string& task, const std::string& body) {
  const std::string data = talvero::test::write_temp_file(talvero::test::bm_group(body), "bm.dat");
  const std::string input = talvero::test::write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=" + task + " theory=bm_1 basis=" + data +
      " $end\n$optimize tolerance=1e-3 $end\n" + water_molecule());
  return run_command(talvero::test::talvero_exe() + " " + input);
}

TEST(BondModelJob, EnergyGradientOptimizeHessianRunWithBM_1) {
  const std::string data = talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms;
  const auto e = run_task("energy", data);
  ASSERT_EQ(e.status, 0) << e.out;
  const auto at = e.out.find(" E  = ");
  ASSERT_NE(at, std::string::npos) << e.out;
  for (const char* label : {" E0 = ", " Eb = ", " Ep = ", " Es = ", " Ec = ", " Ey = ", " Ez = ",
                            " Eq = "})
    EXPECT_NE(e.out.find(label), std::string::npos) << label;
  for (const char* task : {"gradient", "optimize", "hessian"}) {
    const auto r = run_task(task, data);
    EXPECT_EQ(r.status, 0) << task << "\n" << r.out;
  }
}

// With every term switched on, the table has its two unlabelled angle-sum
// lines after Ec and the torsion companion after Ez, and the analytic
// Hessian task runs.
TEST(BondModelJob, EveryTermRuns) {
  const std::string data = talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms +
                           talvero::test::kBmEveryTerm;
  const auto e = run_task("energy", data);
  ASSERT_EQ(e.status, 0) << e.out;
  const auto ec = e.out.find(" Ec = "), ey = e.out.find(" Ey = "), ez = e.out.find(" Ez = ");
  ASSERT_NE(ec, std::string::npos) << e.out;
  ASSERT_NE(ey, std::string::npos) << e.out;
  ASSERT_NE(ez, std::string::npos) << e.out;
  const std::string angle_sums = e.out.substr(ec, ey - ec);
  EXPECT_EQ(std::count(angle_sums.begin(), angle_sums.end(), '\n'), 3) << angle_sums;
  EXPECT_EQ(e.out.compare(e.out.find('\n', ez) + 1, 6, "      "), 0) << e.out;
  const auto h = run_task("hessian", data);
  EXPECT_EQ(h.status, 0) << h.out;
}

// Two copies of a molecule far apart (60 bohr) with every term on: every
// line of the energy table is twice the line of one copy (the bond-order
// Gaussians of the stabilisation, angle sums and torsion companion vanish
// at bond order 0 for the tests' sets), on one and two processes. Copies
// alike exchange no charge; the charge model holds the total charge over
// all atoms, so unlike molecules far apart would.
TEST(BondModelJob, FarApartCopiesAddTermByTermOnOneAndTwoProcesses) {
  const std::string data = talvero::test::write_temp_file(
      talvero::test::bm_group(talvero::test::kBmPairTerms + talvero::test::kBmAngleTerms +
                              talvero::test::kBmEveryTerm),
      "bm_every.dat");
  auto molecule = [](const std::vector<const talvero::test::BmMolecule*>& parts) {
    std::string text = "$molecule units=b\n cartesian\n";
    double shift = 0.0;
    for (const auto* m : parts) {
      for (std::size_t i = 0; i < m->z.size(); ++i) {
        char line[112];
        std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", m->z[i], m->xyz[3 * i] + shift,
                      m->xyz[3 * i + 1], m->xyz[3 * i + 2] + 0.5 * shift);
        text += line;
      }
      shift += 60.0;
    }
    return text + "$end\n";
  };
  // The twelve numbers of the table in hartree, in their printed order.
  auto table = [&](const std::string& mol, int np) {
    const std::string input = talvero::test::write_temp_file(
        "$system memory=16 disk=-8 $end\n$control task=energy theory=bm_1 basis=" + data +
        " $end\n" + mol);
    std::string line = talvero::test::talvero_exe() + " " + input;
    if (np > 1) line = talvero::test::mpiexec_exe() + " -n 2 " + line;
    const talvero::test::ChildResult r = run_command(line);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<double> v;
    for (std::size_t at = r.out.find("\n E  = "); at != std::string::npos && v.size() < 12;
         at = r.out.find('\n', at + 1)) {
      double x = 0.0;
      if (std::sscanf(r.out.c_str() + at + 6, "%lf (", &x) == 1) v.push_back(x);
    }
    EXPECT_EQ(v.size(), 12u) << r.out;
    v.resize(12, 0.0);
    return v;
  };
  for (int np : {1, 2}) {
    for (const auto* m : {&talvero::test::kBmWater, &talvero::test::kBmButane}) {
      SCOPED_TRACE(::testing::Message() << np << " processes, " << m->z.size() << " atoms");
      const std::vector<double> a = table(molecule({m}), np), aa = table(molecule({m, m}), np);
      for (int k = 0; k < 12; ++k) EXPECT_NEAR(aa[k], 2.0 * a[k], 3e-8) << "line " << k;
      // Butane's angle sums and torsion companion contribute.
      if (m == &talvero::test::kBmButane) {
        EXPECT_GT(std::fabs(a[6]) + std::fabs(a[7]), 2e-5);
        EXPECT_GT(std::fabs(a[10]), 1e-7);
      }
    }
  }
}

}  // namespace bond_model_job_test
} // namespace
