// Further density analyses of the executable: the HF error profile of water
// (print option HFERROR), the COMPARE task on densities given in the input,
// the exchange-correlation decompositions of the open-shell hydroxyl
// radical on one and two processes, the fit-basis fragments of water
// (print option CHARGE_B) on one and two processes and its intrinsic atomic
// fragments (CHARGE_N) on one, two and three.
#include "energy_job_support.hpp"
#include "linear_solve.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace density_analyses_e2e {
namespace density_analyses_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// Lines of the output that start with one of the tags.
std::string tagged(const std::string& out, const std::vector<std::string>& tags) {
  std::istringstream in(out);
  std::string line, kept;
  while (std::getline(in, line))
    for (const std::string& t : tags)
      if (line.rfind(t, 0) == 0) {
        kept += line + "\n";
        break;
      }
  return kept;
}

TEST(DensityAnalyses, HfErrorProfileOfWater) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=hf basis=STO-3G print=hferror $end\n"
    << "$scf convergence=1e-8 $end\n"
    << molecule_group(kWater, 1);
  const std::string input = write_temp_file(s.str());
  const ChildResult r = run(input);
  ASSERT_EQ(r.status, 0) << r.out;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m,
                                std::regex("\n\n HF Error Profile\n No=5,5 N=7\n Nr=29 "
                                           "\\(-16:12//4\\)\n La=29 \\(@4//4\\)\n nx=3658\n "
                                           "Nx=(\\d+)\n")))
      << r.out.substr(0, 3000);
  const int Nx = std::stoi(m[1]);
  // The table's total line: the budget of one atom, then the kept points of
  // each atom, which add up to Nx; the hydrogens alike.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n {24} +3658 +(\\d+) +(\\d+) +(\\d+)\n")));
  EXPECT_EQ(std::stoi(m[1]) + std::stoi(m[2]) + std::stoi(m[3]), Nx);
  EXPECT_EQ(m[2], m[3]);
  EXPECT_EQ(count_of(r.out, "\n0 "), Nx);
  // The operator's expectation values on the probe grid follow the valence
  // orbital energies of the SCF (the grid is coarse near the nuclei).
  const double eps[5] = {-20.241863, -1.268162, -0.617565, -0.453022,
                         number_after(r.out, "occupied:\n.*\n   5 +(\\S+)")};
  for (int k = 2; k <= 5; ++k) {
    SCOPED_TRACE(k);
    const double H = number_after(r.out, "\n +" + std::to_string(k) + "a: S=\\S+ H=(\\S+)");
    const double S = number_after(r.out, "\n +" + std::to_string(k) + "a: S=(\\S+)");
    EXPECT_NEAR(S, 1.0, 0.01);
    EXPECT_NEAR(H, eps[k - 1], 0.03);
  }
  // The same numbers on two processes.
  const ChildResult two = run(input, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_EQ(tagged(two.out, {"  1a", "  2a", "  3a", "  4a", "  5a"}),
            tagged(r.out, {"  1a", "  2a", "  3a", "  4a", "  5a"}));
}

TEST(DensityAnalyses, CompareTaskOnGivenDensities) {
  // H2 in STO-3G: two functions. Only alpha densities given, so the beta
  // densities copy them and the three measures agree.
  const std::string text =
      "$system memory=16 disk=-16 $end\n"
      "$control task=compare basis=STO-3G $end\n"
      "$matrix n=2 da=0.30 0.30 0.30 $end\n"
      "$matrix1 n=2 da=0.45 0.10 0.25 $end\n"
      "$molecule units=b\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n";
  const ChildResult r = run(write_temp_file(text));
  ASSERT_EQ(r.status, 0) << r.out;
  const double raa = number_after(r.out, "\n raa=(\\S+)\n");
  EXPECT_GT(raa, 0.0);
  EXPECT_EQ(number_after(r.out, "\n rbb=(\\S+)\n"), raa);
  EXPECT_EQ(number_after(r.out, "\n rab=(\\S+)\n"), raa);
}

TEST(DensityAnalyses, OpenShellDecompositionsOnOneAndTwoProcesses) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=dft basis=STO-3G print=d2exc+d2excnn $end\n"
    << "$dft functional=pbe $end\n$scf convergence=1e-8 $end\n$grid accuracy=1e-6 $end\n"
    << molecule_group(kHydroxyl, 2);
  const std::string input = write_temp_file(s.str());
  const ChildResult one = run(input);
  ASSERT_EQ(one.status, 0) << one.out;
  // Two atoms: one pair line per form, no triples, no cluster check, and
  // the pair level closes the expansion.
  EXPECT_EQ(count_of(one.out, "\n eo="), 2);
  EXPECT_EQ(count_of(one.out, "\n ep="), 0);
  EXPECT_EQ(count_of(one.out, "\n e ="), 0);
  for (const char* k : {"0", "1", "2"}) {
    EXPECT_EQ(count_of(one.out, std::string("\n E") + k + "o=") , 1);
    EXPECT_NEAR(number_after(one.out, std::string("\n E") + k + "o=\\S* *\\S+ dE=\\s*\\S+ dE" +
                                          k + "=\\s*(\\S+)\n"),
                0.0, 1e-8);
  }
  const ChildResult two = run(input, 2);
  ASSERT_EQ(two.status, 0) << two.out;
  const std::vector<std::string> tags = {" Ex=", " Ec=", " E =", " E0", " E1", " E2",
                                         " E3", " en=", " eo="};
  const std::string a = tagged(one.out, tags), b = tagged(two.out, tags);
  ASSERT_EQ(count_of(a, "\n"), count_of(b, "\n"));
  // The same lines with the same numbers but for rounding in the last digit.
  std::istringstream ia(a), ib(b);
  for (std::string x, y; ia >> x && ib >> y;) {
    char* end = nullptr;
    const double vx = std::strtod(x.c_str(), &end);
    if (end == x.c_str() || *end != '\0') {
      EXPECT_EQ(x, y);  // a label
      continue;
    }
    EXPECT_NEAR(vx, std::strtod(y.c_str(), nullptr), 2.1e-8) << x << " " << y;
  }
}

// Water cc-pVDZ with its fit set: the three fits converge, their report
// stays small, the charges keep the molecule's mirror symmetry, sum to its
// charge and agree on one and two processes. Zero fragment dipoles leave
// the charges of the constrained fits to carry the molecular dipole alone:
// they are the dense least-squares solution of sum_A q_A = 0 and
// sum_A q_A R_A = mu, mu the SCF's dipole from the dipole integrals.
TEST(DensityAnalyses, FitBasisChargesOfWaterOnOneAndTwoProcesses) {
  const double R[3][3] = {{0.0, 0.0, 0.2216629}, {0.0, 1.4309026, -0.8866517},
                          {0.0, -1.4309026, -0.8866517}};
  std::ostringstream s;
  s << "$system memory=512 disk=-512 $end\n"
    << "$control task=energy theory=hf basis=cc-pVDZ fit=v print=charge_b $end\n"
    << "$scf convergence=1e-8 $end\n$molecule charge=0 multiplicity=1 units=b\n cartesian\n";
  s.precision(10);
  for (int a = 0; a < 3; ++a)
    s << (a ? " 1 " : " 8 ") << R[a][0] << " " << R[a][1] << " " << R[a][2] << "\n";
  s << "$end\n";
  const std::string input = write_temp_file(s.str());
  // The charge column of the three tables: the three rows under each head.
  auto charges = [](const std::string& out) {
    std::vector<double> q;
    for (std::size_t at = out.find(" Atom  Charge"); at != std::string::npos;
         at = out.find(" Atom  Charge", at + 1)) {
      std::istringstream rows(out.substr(out.find('\n', at) + 1));
      for (int a = 0; a < 3; ++a) {
        int z = 0;
        double charge = 0.0;
        std::string rest;
        rows >> z >> charge;
        std::getline(rows, rest);
        q.push_back(charge);
      }
    }
    return q;
  };
  std::vector<double> q[2];
  std::string out1;
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run_capped(input, np, 4);
    ASSERT_EQ(r.status, 0) << r.out.substr(0, 4000);
    EXPECT_LT(r.out.size(), 256u * 1024u);
    EXPECT_EQ(count_of(r.out, " Atom  Charge"), 3);
    EXPECT_EQ(count_of(r.out, "not converged"), 0);
    q[np - 1] = charges(r.out);
    ASSERT_EQ(q[np - 1].size(), 9u) << r.out.substr(0, 4000);
    if (np == 1) out1 = r.out;
  }
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(f);
    const double* t = q[0].data() + 3 * f;
    EXPECT_NEAR(t[1], t[2], 2e-8);
    EXPECT_NEAR(t[0] + t[1] + t[2], 0.0, 1e-6);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(q[1][3 * f + a], t[a], 2e-8) << a;
  }
  const std::regex dipole(R"(Dipole  Moment = \{ *(\S+), *(\S+), *(\S+)\})");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out1, m, dipole));
  const double mu[3] = {std::stod(m[1].str()), std::stod(m[2].str()), std::stod(m[3].str())};
  // Rows: the charge sum and the three dipole components; normal equations.
  const double rows[4][3] = {{1.0, 1.0, 1.0},
                             {R[0][0], R[1][0], R[2][0]},
                             {R[0][1], R[1][1], R[2][1]},
                             {R[0][2], R[1][2], R[2][2]}};
  const double rhs[4] = {0.0, mu[0], mu[1], mu[2]};
  std::vector<double> N(9, 0.0), b(3, 0.0);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 3; ++i) {
      b[i] += rows[k][i] * rhs[k];
      for (int j = 0; j < 3; ++j) N[3 * i + j] += rows[k][i] * rows[k][j];
    }
  const std::vector<double> ref = talvero::test::solve_linear(N, b, 3);
  for (int f = 1; f < 3; ++f)
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(q[0][3 * f + a], ref[a], 2e-5) << f << " " << a;
}

// The intrinsic atomic fragments of water (print option CHARGE_N) on one,
// two and three processes: the refinement takes the same grids, so that the
// charge and moment table and the radial plot agree to their printed digits
// (before, grids of 302646, 302418 and 302322 points put them 1-6e-8 apart).
TEST(DensityAnalyses, IntrinsicFragmentsSameOnOneTwoAndThreeProcesses) {
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=hf basis=STO-3G print=charge_n $end\n"
      "$scf convergence=1e-10 $end\n" +
      molecule_group(kWater, 1));
  // The grid lines and the lines of the table and plot, their numbers apart.
  const std::regex number(R"(-?\d+\.\d+)");
  auto results = [&](const std::string& out, std::string& grids, std::vector<double>& values) {
    std::istringstream in(out.substr(out.find(" Intrinsic Atomic Fragments")));
    bool table = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(" Nw=", 0) == 0) grids += line + "\n";
      if (line.rfind(" Atom  Charge", 0) == 0) table = true;
      if (line.find("time:") != std::string::npos) table = false;
      if (!table) continue;
      for (std::sregex_iterator m(line.begin(), line.end(), number), end; m != end; ++m)
        values.push_back(std::stod(m->str()));
    }
  };
  std::string grids[3];
  std::vector<double> values[3];
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input, np);
    ASSERT_EQ(r.status, 0) << r.out;
    results(r.out, grids[np - 1], values[np - 1]);
    EXPECT_GE(count_of(grids[np - 1], "Nw="), 5) << r.out;
    EXPECT_EQ(grids[np - 1], grids[0]);
    ASSERT_EQ(values[np - 1].size(), values[0].size());
    ASSERT_GT(values[0].size(), 700u);
    for (std::size_t k = 0; k < values[0].size(); ++k)
      ASSERT_NEAR(values[np - 1][k], values[0][k], 1.5e-8) << k;
  }
}

}  // namespace density_analyses_test
} // namespace
