// Print options AFIT and DFIT of the executable on Hartree-Fock water, on
// one and two processes: the plain fit of the AFIT scan leaves a neutral
// molecule (fitted electrons = nuclear charges) and a non-negative Coulomb
// fit error; DFIT writes the fit basis and the three "dfit" groups. The
// D1FIT task on PBE water: seven evaluations, and its density column is the
// DFIT projection of the field-free density; its field steps give the
// analytic static polarisability, its derivative columns are the central
// differences of separate runs at +-h, and it runs with HF too (the fit basis
// is read for the task whatever the theory).
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <regex>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace density_fit_report_e2e {
namespace density_fit_report_test {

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

// Both runs build the same grid, coarser than the default (accuracy 1e-7):
// the fits compared do not depend on its size.
const std::string kGrid = "$grid accuracy=1e-7 $end\n";

TEST(DensityFitReport, D1fitDensityColumnIsTheFieldFreeFit) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$scf convergence=1e-9 $end\n" << kGrid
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

// The dipoles of the "eng> D=" lines, in order (three numbers each; the
// fixed-width fields may run together).
std::vector<std::array<double, 3>> dipoles(const std::string& out) {
  std::vector<std::array<double, 3>> d;
  const std::regex line("\neng> D=([^\n]*)"), number("[-+]?[0-9]\\.[0-9]+e[-+][0-9]+");
  for (std::sregex_iterator m(out.begin(), out.end(), line), end; m != end; ++m) {
    const std::string text = (*m)[1].str();
    std::array<double, 3> v{};
    int k = 0;
    for (std::sregex_iterator n(text.begin(), text.end(), number); n != end && k < 3; ++n)
      v[k++] = std::stod(n->str());
    d.push_back(v);
  }
  return d;
}

TEST(DensityFitReport, D1fitStepsGiveThePolarizabilityAndTheFieldRunDifferences) {
  const std::string rest = "$system memory=64 disk=-64 $end\n$scf convergence=1e-9 $end\n" +
                           molecule_group(kWater, 1);
  // Nonzero first field component: the step along every axis is |F0|.
  const double h = 0.002;
  const ChildResult r = run(
      write_temp_file("$control task=d1fit theory=dft basis=STO-3G field=0.002 $end\n" + rest), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto D = dipoles(r.out);
  ASSERT_EQ(D.size(), 7u);
  // The analytic static polarisability of the same DFT water.
  const ChildResult a = run(write_temp_file(
      "$control task=polarizability theory=dft basis=STO-3G wavelength=0 $end\n" + rest));
  ASSERT_EQ(a.status, 0) << a.out;
  const char* key[3] = {"axx", "ayy", "azz"};
  for (int k = 0; k < 3; ++k) {
    const double analytic = number_after(a.out, std::string(key[k]) + "= *(\\S+)");
    // Evaluations 1..3 at +h along x, y, z, 4..6 at -h; a positive field
    // component lowers that dipole component in this program's convention.
    const double finite = -(D[1 + k][k] - D[4 + k][k]) / (2 * h);
    EXPECT_NEAR(finite, analytic, 2e-5 * (1.0 + analytic)) << key[k];
  }

  // The z derivative column against runs at the fields +-h along z.
  const std::size_t at = r.out.find("\ndf>$dfit m=4 $end\n");
  ASSERT_NE(at, std::string::npos);
  const auto d1 = v_rows(r.out, at, 4);
  std::vector<std::vector<double>> side[2];
  // Both field runs side by side on the two cores the test reserves.
  std::vector<std::string> files;
  for (int sgn = 0; sgn < 2; ++sgn)
    files.push_back(write_temp_file(
        std::string("$control task=energy theory=dft basis=STO-3G print=dfit field=0,0,") +
        (sgn == 0 ? "0.002" : "-0.002") + " $end\n" + rest));
  const std::vector<ChildResult> fields = run_together(files);
  for (int sgn = 0; sgn < 2; ++sgn) {
    const ChildResult& f = fields[sgn];
    ASSERT_EQ(f.status, 0) << f.out;
    side[sgn] = v_rows(f.out, 0, 1);
    ASSERT_EQ(side[sgn].size(), d1.size());
  }
  for (std::size_t i = 0; i < d1.size(); ++i) {
    const double fd = (side[0][i][0] - side[1][i][0]) / (2 * h);
    EXPECT_NEAR(d1[i][3], fd, 1e-6 * (1.0 + std::fabs(fd))) << i;
  }
}

TEST(DensityFitReport, D1fitStepOfAZeroFieldAndHartreeFock) {
  const std::string rest = "$system memory=64 disk=-64 $end\n$scf convergence=1e-9 $end\n" +
                           molecule_group(kWater, 1);
  // No field: the step is 2^-10 along each axis in turn, then back.
  const ChildResult r =
      run(write_temp_file("$control task=d1fit theory=hf basis=STO-3G $end\n" + rest));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, "\neng> E="), 7);
  EXPECT_EQ(count_of(r.out, " field= 0.000977, 0.000000, 0.000000\n"), 2) << r.out;
  EXPECT_EQ(count_of(r.out, " field= 0.000000, 0.000000,-0.000977\n"), 2);
  // The sign of the given step does not matter.
  const ChildResult p = run(
      write_temp_file("$control task=d1fit theory=hf basis=STO-3G field=0.002 $end\n" + rest));
  const ChildResult m = run(
      write_temp_file("$control task=d1fit theory=hf basis=STO-3G field=-0.002 $end\n" + rest));
  ASSERT_EQ(p.status, 0) << p.out;
  ASSERT_EQ(m.status, 0) << m.out;
  const auto df_lines = [](const std::string& out) {
    std::string kept, line;
    std::istringstream in(out);
    while (std::getline(in, line))
      if (line.starts_with("df>")) kept += line + "\n";
    return kept;
  };
  EXPECT_GT(df_lines(p.out).size(), 1000u);
  EXPECT_EQ(df_lines(p.out), df_lines(m.out));
  // The field-free HF energy is that of a plain HF run.
  const ChildResult e =
      run(write_temp_file("$control task=energy theory=hf basis=STO-3G $end\n" + rest));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NEAR(energy(r.out), energy(e.out), 1e-9);
}

}  // namespace density_fit_report_test
} // namespace
