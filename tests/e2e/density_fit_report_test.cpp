// Print options AFIT and DFIT of the executable on Hartree-Fock water, on
// one and two processes: the plain fit of the AFIT scan leaves a neutral
// molecule (fitted electrons = nuclear charges) and a non-negative Coulomb
// fit error; DFIT writes the fit basis and the three "dfit" groups. The
// D1FIT task on PBE water: seven evaluations, and its density column is the
// DFIT projection of the field-free density.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

TEST(DensityFitReport, AfitAndDfitOfWaterOnOneAndTwoProcesses) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=6-31G print=afit+dfit $end\n"
    << "$scf convergence=1e-8 $end\n"
    << molecule_group(kWater, 1);
  const std::string input = write_temp_file(s.str());
  double err[2] = {0.0, 0.0};
  for (int np : {1, 2}) {
    const ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.out.find("\nL=3 Nr=3\n"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, "\n w = "), 26);
    // First pass: the unpenalised fit.
    err[np - 1] = number_after(r.out, "\n w = 0\\.0+e\\+00: h = \\S+ \\S+; e = (\\S+);");
    EXPECT_GE(err[np - 1], 0.0);
    EXPECT_LT(err[np - 1], 1e-4);
    EXPECT_NEAR(number_after(r.out, "\n q = *(\\S+)\n"), 0.0, 1e-3);
    EXPECT_EQ(count_of(r.out, "\ndf>$dfit\n"), 3) << r.out;
    EXPECT_EQ(count_of(r.out, "\ndf>$ndf\n"), 1);
    EXPECT_EQ(count_of(r.out, "\ndf>$sdf\n"), 1);
  }
  EXPECT_NEAR(err[0], err[1], 1e-8);
}

// Columns of the rows of the first "df> v=" group after `from`.
std::vector<std::vector<double>> v_rows(const std::string& out, std::size_t from, int ncol) {
  std::istringstream in(out.substr(out.find("\ndf> v=\n", from) + 8));
  std::vector<std::vector<double>> rows;
  std::string tag;
  std::vector<double> v(ncol);
  while (in >> tag && tag == "df>") {
    for (double& x : v) in >> x;
    rows.push_back(v);
  }
  return rows;
}

TEST(DensityFitReport, D1fitDensityColumnIsTheFieldFreeFit) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$scf convergence=1e-9 $end\n"
    << molecule_group(kWater, 1);
  const ChildResult r = run(write_temp_file(
      "$control task=d1fit theory=dft basis=STO-3G $end\n" + s.str()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\neng> E="), 7);
  const std::size_t at = r.out.find("\ndf>$dfit m=4 $end\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(count_of(r.out.substr(at), "\ndf>$dfit\n"), 3);
  const ChildResult f = run(write_temp_file(
      "$control task=energy theory=dft basis=STO-3G print=dfit $end\n" + s.str()));
  ASSERT_EQ(f.status, 0) << f.out;
  // Rows of D1FIT: the density's projection, then d/dFx, d/dFy, d/dFz.
  const auto d1 = v_rows(r.out, at, 4), plain = v_rows(f.out, 0, 1);
  ASSERT_EQ(d1.size(), plain.size());
  ASSERT_GT(d1.size(), 100u);
  double big_z = 0.0;
  for (std::size_t i = 0; i < d1.size(); ++i) {
    EXPECT_NEAR(d1[i][0], plain[i][0], 1e-7 * (1.0 + std::fabs(plain[i][0]))) << i;
    big_z = std::max(big_z, std::fabs(d1[i][3]));
  }
  EXPECT_GT(big_z, 0.1);
}

} // namespace
