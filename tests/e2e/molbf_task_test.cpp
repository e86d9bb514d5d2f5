// Task MOLBF over training files that SCF runs with the print option
// FMATRIX write ("sf>" lines): the analytic gradient against central
// differences of f, the analytic Hessian against the numeric one, zero
// errors when the minimal basis is the whole basis, weights that leave f
// alone, the same results on one and two processes, and the refusals.
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace molbf_task_test {
namespace {

const Geometry kAmmonia = {{7, 0.0, 0.0, 0.1127},
                           {1, 0.0, 0.9377, -0.2630},
                           {1, 0.8121, -0.4689, -0.2630},
                           {1, -0.8121, -0.4689, -0.2630}};
const Geometry kMethane = {{6, 0.0, 0.0, 0.0},
                           {1, 0.6276, 0.6276, 0.6276},
                           {1, -0.6276, -0.6276, 0.6276},
                           {1, -0.6276, 0.6276, -0.6276},
                           {1, 0.6276, -0.6276, -0.6276}};

// The "sf>" lines of an output without their tag.
std::string training_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.rfind("sf>", 0) == 0) text += line.substr(3) + "\n";
  return text;
}

// Writes dir/name from an SCF of the molecule with FMATRIX.
void write_training_file(const std::string& dir, const std::string& name, const Geometry& g,
                         const std::string& basis) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=" + basis +
      "\n print=FMATRIX\n$end\n$scf convergence=1e-10 $end\n" + molecule_group(g, 1));
  const ChildResult r = run(in);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ofstream(dir + "/" + name) << training_lines(r.out);
}

// Core and valence counts: C, N, O one core s, one valence s and p; H one
// valence s.
const char* const kCounts = "nc(60)=1 nc(70)=1 nc(80)=1 no(60)=1,1 no(70)=1,1 no(80)=1,1 no(10)=1";

class MolbfTask : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    write_training_file(*dir_, "water", kWater, "6-31G");
    write_training_file(*dir_, "ammonia", kAmmonia, "6-31G");
    write_training_file(*dir_, "methane", kMethane, "6-31G");
    write_training_file(*dir_, "water_min", kWater, "STO-3G");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const std::string& dir() { return *dir_; }
  // A MOLBF input: settings of `molbf`, the lines of `file` after the
  // prefix line, the keys of `atom`.
  static std::string input(const std::string& settings, const std::string& files,
                           const std::string& counts = kCounts) {
    return write_temp_file("$system memory=64 disk=-64 $end\n$control\n task=molbf\n$end\n$molbf " +
                           settings + " $end\n$file\n :" + dir() + "\n" + files +
                           "\n$end\n$atom " + counts + " $end\n");
  }
  inline static std::string* dir_ = nullptr;
};

// The values of the lines " g(  j)= a, b".
struct gradient_line {
  double g, diff;
};
std::vector<gradient_line> gradient_lines(const std::string& out) {
  std::vector<gradient_line> v;
  const std::regex re(R"( g\(\s*\d+\)=\s*(\S+),\s*(\S+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), re); it != std::sregex_iterator(); ++it)
    v.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return v;
}

// The numbers of the first " H:" block (a packed triangle of n rows).
std::vector<double> first_hessian(const std::string& out, int n) {
  std::istringstream in(out.substr(out.find(" H:\n") + 4));
  std::vector<double> h(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (double& x : h) in >> x;
  return h;
}

// The per-molecule error lines " name e = ..." and the objective lines.
std::string result_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.find(" e = ") != std::string::npos || line.rfind(" it ", 0) == 0 ||
        line.find(" h=") != std::string::npos)
      text += line + "\n";
  return text;
}

TEST_F(MolbfTask, AnalyticGradientAndHessianAgainstDifferences) {
  const ChildResult num = run(input("numeric=1 print=2 iterations=2", "water ammonia methane"));
  ASSERT_EQ(num.status, 0) << num.out;
  const int nx = static_cast<int>(number_after(num.out, R"(Nx=(\d+))"));
  // O, N, C: (s: 2 kept x 1 rest + 1 core-valence) + (p: 1 x 1); H: 1 x 1.
  EXPECT_EQ(nx, 13);
  const std::vector<gradient_line> g = gradient_lines(num.out);
  ASSERT_EQ(static_cast<int>(g.size()), nx) << num.out;
  double gmax = 0.0;
  for (const gradient_line& l : g) {
    EXPECT_LT(std::fabs(l.diff), 1e-6);
    gmax = std::max(gmax, std::fabs(l.g));
  }
  EXPECT_GT(gmax, 1e-2); // the start is not already stationary
  // The Hessian from directional derivatives against the differences of
  // the gradient.
  const ChildResult ana = run(input("numeric=0 print=2 iterations=2", "water ammonia methane"));
  ASSERT_EQ(ana.status, 0) << ana.out;
  const std::vector<double> hn = first_hessian(num.out, nx), ha = first_hessian(ana.out, nx);
  for (std::size_t k = 0; k < hn.size(); ++k)
    EXPECT_NEAR(ha[k], hn[k], 1e-6 * (1.0 + std::fabs(hn[k]))) << k;
}

TEST_F(MolbfTask, MinimalBasisEqualToTheFullBasisGivesZeroErrors) {
  // Water in STO-3G: every shell core or valence. With the core counted as
  // valence (k = 0) there is no parameter and every error is 0; with the
  // core apart (k = 1) the one core-valence rotation is fitted until the
  // error is 0. Every print level copes with no parameters.
  const struct {
    const char* settings;
    const char* counts;
    int k, nx;
  } cases[] = {{"print=2 numeric=1", "no(80)=2 no(81)=1 no(10)=1", 0, 0},
               {"print=2", "no(80)=2 no(81)=1 no(10)=1", 0, 0},
               {"", "nc(80)=1 no(80)=1 no(81)=1 no(10)=1", 1, 1}};
  for (const auto& c : cases) {
    const ChildResult r = run(input(c.settings, "water_min", c.counts));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" k=" + std::to_string(c.k) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(number_after(r.out, R"(Nx=(\d+))"), c.nx) << r.out;
    const std::regex re(R"(water_min\s+e =\s*(\S+))");
    std::vector<double> e;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), re); it != std::sregex_iterator();
         ++it)
      e.push_back(std::stod((*it)[1]));
    ASSERT_FALSE(e.empty()) << r.out;
    EXPECT_LT(std::fabs(e.back()), 1e-8) << r.out;
    if (c.nx == 0) {
      // One empty step, then the final evaluation: iterations 0 and 1 and
      // the closing line, all zero.
      EXPECT_EQ(count_of(r.out, " it "), 2) << r.out;
      EXPECT_EQ(e.size(), 3u) << r.out;
      for (double x : e) EXPECT_LT(std::fabs(x), 1e-8) << r.out;
    } else {
      EXPECT_GT(std::fabs(e.front()), 1e-4) << r.out; // the start is not the optimum
    }
  }
}

TEST_F(MolbfTask, WeightsDoNotChangeTheObjective) {
  const ChildResult plain = run(input("iterations=3", "water ammonia methane"));
  const ChildResult weighted = run(input("iterations=3", "* 2\nwater * 0.5\nammonia\nmethane * 7"));
  ASSERT_EQ(plain.status, 0) << plain.out;
  ASSERT_EQ(weighted.status, 0) << weighted.out;
  EXPECT_EQ(result_lines(plain.out), result_lines(weighted.out));
  EXPECT_EQ(count_of(plain.out, " it "), 3);
}

TEST_F(MolbfTask, SameResultsOnOneAndTwoProcesses) {
  // Three molecules of different sizes: dealt 1 + 2 over two processes.
  const std::string in = input("iterations=4 print=1", "water ammonia methane");
  const ChildResult one = run(in), two = run(in, 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const auto body = [](const std::string& out) {
    const std::size_t a = out.find(" Mol. B.F."), b = out.find("$end", out.find("$at_c"));
    return out.substr(a, b - a);
  };
  EXPECT_EQ(body(one.out), body(two.out));
}

TEST_F(MolbfTask, RefusesBadTrainingSets) {
  // A training file whose matrix group names another basis size.
  std::ofstream(dir() + "/wrong_n") << "$nbf q=1 l=0 n=2 o=1,1 $end\n$fmatrix n=3 $end\n";
  // Two equal functions: the overlap matrix is singular.
  std::ofstream(dir() + "/singular") << "$nbf q=1 l=0 n=2 o=1,1 $end\n$fmatrix n=2 s=1,1,1 f=-1,0,-1 $end\n";
  // An atom of atomic number 0 with functions.
  std::ofstream(dir() + "/ghost") << "$nbf q=1,0 l=0,0 n=2,1 o=1,1 $end\n";
  const struct {
    std::string files, counts, message;
  } cases[] = {
      {"water absent", kCounts, "? " + dir() + "/absent\n"},
      {"wrong_n", kCounts,
       "\n " + dir() + "/wrong_n: the group $fmatrix gives n=3, but the molecule of this file has 2"
       " basis functions: its matrices are those of the molecule's basis (n=2)\n"},
      {"water", "nc(20000)=1", "? atom\n"},
      {"water", "nc(10)=1 no(10)=2", " MOLBF: Z=1 l=0 keeps 3 core and valence MBFs of 2 radial functions\n"},
      {"ghost", kCounts, " MOLBF: ghost: atom 2 has atomic number 0\n"},
      {"singular", kCounts, " MOLBF: singular: the overlap matrix is singular\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = run(input("", c.files, c.counts));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.message << "\n" << r.out;
  }
  // No file list at all.
  const ChildResult r = run(write_temp_file("$control\n task=molbf\n$end\n"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("no training files"), std::string::npos) << r.out;
}

} // namespace
} // namespace molbf_task_test
} // namespace talvero::test::e2e
