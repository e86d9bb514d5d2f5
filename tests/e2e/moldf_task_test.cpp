// Task MOLDF over training files that the D1FIT task writes ("df>" lines
// of water and ammonia, STO-3G with the default fit basis): the gradient
// check lines, a decreasing objective, the "$at_d" group and the "$mdf"
// files, the comparison of the fitted atomic densities (atom charges,
// symmetry, turns and atom order), the same results on one and two
// processes, and the refusals (on two and three processes as on one).
#include "energy_job_support.hpp"
#include "shell_rotations.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace moldf_task_test {
namespace {

const Geometry kAmmonia = {{7, 0.0, 0.0, 0.1127},
                           {1, 0.0, 0.9377, -0.2630},
                           {1, 0.8121, -0.4689, -0.2630},
                           {1, -0.8121, -0.4689, -0.2630}};

// The "df>" lines of an output without their tag.
std::string fit_lines(const std::string& out) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.rfind("df>", 0) == 0) text += line.substr(3) + "\n";
  return text;
}

void write_training_file(const std::string& dir, const std::string& name, const Geometry& g) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=d1fit theory=hf basis=STO-3G $end\n"
      "$scf convergence=1e-9 $end\n" + molecule_group(g, 1));
  const ChildResult r = run(in);
  ASSERT_EQ(r.status, 0) << r.out;
  std::ofstream(dir + "/" + name) << fit_lines(r.out);
}

// Kept fit functions: O and N two s, one p, one d; H one s and one p; the
// 1s^2 cores of O and N as atomic densities.
const char* const kCounts = "no(70)=2,1,1 no(80)=2,1,1 no(10)=1,1 qo(7)=2 qo(8)=2";

class MoldfTask : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_temp_dir());
    write_training_file(*dir_, "water", kWater);
    write_training_file(*dir_, "ammonia", kAmmonia);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string input(const std::string& moldf, const std::string& counts = kCounts) {
    return write_temp_file("$control task=moldf $end\n$moldf " + moldf + " $end\n$file\n :" +
                           *dir_ + "/\n water\n ammonia * 0.5\n$end\n$atom " + counts + " $end\n");
  }
  static std::string* dir_;
};
std::string* MoldfTask::dir_ = nullptr;

// The objective values of the "iteration" lines, one list per stage (a
// stage starts at its " Nx=" line).
std::vector<std::vector<double>> objectives(const std::string& out) {
  std::vector<std::vector<double>> F;
  const std::regex re("\n( Nx=| iteration +[0-9]+: F=(\\S+))");
  for (std::sregex_iterator m(out.begin(), out.end(), re), e; m != e; ++m) {
    if ((*m)[2].length() == 0)
      F.emplace_back();
    else if (!F.empty())
      F.back().push_back(std::stod((*m)[2].str()));
  }
  return F;
}

// The analytic gradient against central differences of F: every second
// column of the " g(" lines is below 1e-6, and there are such lines for
// every parameter of every stage.
TEST_F(MoldfTask, GradientCheckLinesAgreeWithCentralDifferences) {
  const ChildResult r = run(input("numeric=1 iterations=2 polarize=0.5"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::regex re("\n g\\( *[0-9]+\\)= *(\\S+), *(\\S+)");
  int lines = 0;
  for (std::sregex_iterator m(r.out.begin(), r.out.end(), re), e; m != e; ++m, ++lines) {
    const double g = std::stod((*m)[1].str()), diff = std::stod((*m)[2].str());
    EXPECT_LT(std::fabs(diff), 1e-6) << m->str();
    (void)g;
  }
  // Stage parameter counts from the " Nx=" lines.
  int expected = 0;
  const std::regex nx("\n Nx=([0-9]+),");
  for (std::sregex_iterator m(r.out.begin(), r.out.end(), nx), e; m != e; ++m)
    expected += std::stoi((*m)[1].str());
  EXPECT_GT(expected, 10);
  EXPECT_EQ(lines, expected) << r.out;
}

// A full fit: the objective never rises within a stage, the "$at_d" group
// is printed, and the "$mdf" files hold one group per molecule. The same on
// two processes.
TEST_F(MoldfTask, FitDecreasesAndWritesTheSameOnOneAndTwoProcesses) {
  std::string mdf[2], atd[2];
  std::vector<std::vector<double>> F[2];
  for (int np : {1, 2}) {
    const std::string out_dir = make_temp_dir();
    const ChildResult r =
        run(input("iterations=6 polarize=0.25 molecule=" + out_dir + "/%s.mdf"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    F[np - 1] = objectives(r.out);
    ASSERT_EQ(F[np - 1].size(), 3u) << r.out;
    for (const std::vector<double>& stage : F[np - 1]) {
      ASSERT_GE(stage.size(), 2u);
      EXPECT_LE(stage.size(), 6u);
      for (std::size_t k = 1; k < stage.size(); ++k) EXPECT_LE(stage[k], stage[k - 1]);
    }
    // The last stage ends below where the first began.
    EXPECT_LT(F[np - 1][2].back(), 0.5 * F[np - 1][0].front());
    const std::size_t at = r.out.find("\n$at_d\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    atd[np - 1] = r.out.substr(at, r.out.find("$end\n", at) - at);
    mdf[np - 1] = read_file(out_dir + "/water.mdf") + read_file(out_dir + "/ammonia.mdf");
    EXPECT_EQ(count_of(mdf[np - 1], "$mdf\n"), 2);
    EXPECT_NE(mdf[np - 1].find(" L=2,1,1\n"), std::string::npos) << mdf[np - 1];
    EXPECT_EQ(count_of(r.out, " molecule: "), 4); // density and response summaries
  }
  EXPECT_EQ(F[0], F[1]);
  EXPECT_EQ(atd[0], atd[1]);
  EXPECT_EQ(mdf[0], mdf[1]);
}

// The "$at_d" group printed by a fit, read back with read=1: the combined
// stage starts where the fit ended (the canonical form and the printed
// digits keep F), its reference lines have no weight column. The same fit
// with an element-file pattern writes one file per element instead, and
// save=0 writes "$multipole" files.
TEST_F(MoldfTask, ReadGroupRestartsAtTheFittedObjective) {
  const std::string files = make_temp_dir();
  const ChildResult fit = run(input("iterations=2 atom=" + files + "/Z%d.txt"));
  ASSERT_EQ(fit.status, 0) << fit.out;
  EXPECT_EQ(fit.out.find("\n$at_d\n"), std::string::npos);
  for (const char* z : {"1", "7", "8"}) {
    const std::string text = read_file(files + "/Z" + std::string(z) + ".txt");
    EXPECT_EQ(text.rfind(std::string(z) == "1" ? "L=2 q=0\n" : "L=3 q=2\n", 0), 0u) << text;
  }
  // save=0: "$multipole" files in place of "$mdf" ones.
  const ChildResult plain = run(input("iterations=2 save=0 molecule=" + files + "/%s.mul"));
  ASSERT_EQ(plain.status, 0) << plain.out;
  const std::string mul = read_file(files + "/water.mul");
  EXPECT_EQ(mul.rfind("$multipole\n L=2,1,1\n p=\n", 0), 0u) << mul;
  EXPECT_EQ(count_of(mul, "\n"), 7) << mul; // header, L, p, three atoms, $end
  EXPECT_EQ(read_file(files + "/water.mdf"), "");
  const std::size_t at = plain.out.find("\n$at_d\n");
  ASSERT_NE(at, std::string::npos);
  const std::string group = plain.out.substr(at + 1, plain.out.find("$end\n", at) + 5 - at - 1);
  const std::vector<std::vector<double>> F0 = objectives(plain.out);
  const std::string base = read_file(input("read=1 iterations=1"));
  const ChildResult again = run(write_temp_file(base + group));
  ASSERT_EQ(again.status, 0) << again.out;
  const std::vector<std::vector<double>> F1 = objectives(again.out);
  ASSERT_EQ(F1.size(), 1u) << again.out;
  ASSERT_EQ(F1[0].size(), 1u);
  // F is printed to 12 decimals: two equal values can print one unit apart.
  EXPECT_NEAR(F1[0][0], F0.back().back(), 1e-12 + 1e-10 * F0.back().back());
  EXPECT_NE(again.out.find("\n water                            E="), std::string::npos);
  EXPECT_EQ(again.out.find(" w= "), std::string::npos) << again.out;

  // From the same start the analytic Hessian has the eigenvalues of the
  // central differences of the gradient.
  std::vector<double> h[2];
  for (int numeric : {0, 1}) {
    const ChildResult r = run(write_temp_file(
        read_file(input("read=1 iterations=2 print=2 numeric=" + std::to_string(numeric))) + group));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::size_t at = r.out.find("\n h:\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    std::istringstream row(r.out.substr(at + 5, r.out.find('\n', at + 5) - at - 5));
    for (double v; row >> v;) h[numeric].push_back(v);
  }
  ASSERT_EQ(h[0].size(), h[1].size());
  ASSERT_GT(h[0].size(), 50u);
  for (std::size_t k = 0; k < h[0].size(); ++k)
    EXPECT_NEAR(h[0][k], h[1][k], 1e-5 * (1.0 + std::fabs(h[1][k]))) << k;
}

// The comparison section of an output: the charge lines (element,
// molecule, atom, charge) and, per element run, the packed distance matrix.
struct Comparison {
  std::string head; // from the atom count to the run lines
  std::vector<std::string> molecule;
  std::vector<int> atom;
  std::vector<double> charge;
  std::vector<std::vector<double>> R;
};

Comparison comparison(const std::string& text) {
  // Without the progress lines of the rotation search, which another
  // process prints in its own time.
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("it=", 0) != 0 && line.rfind("L=", 0) != 0) out += line + "\n";
  Comparison c;
  const std::size_t at = out.find(" atoms\n N=");
  if (at == std::string::npos) return c;
  const std::size_t first_run = out.find("\n\n", out.find("\n\n", at) + 2);
  c.head = out.substr(at, first_run - at);
  const std::size_t end = out.find("\nR:\n", at);
  std::istringstream in(out.substr(first_run, end - first_run));
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string sym, mol;
    int a = 0;
    double q = 0.0;
    if (w >> sym >> mol >> a >> q) {
      c.molecule.push_back(mol);
      c.atom.push_back(a);
      c.charge.push_back(q);
    }
  }
  for (std::size_t r = out.find("\nR:\n", at); r != std::string::npos;
       r = out.find("\nR:\n", r + 1)) {
    // Row i of the packed matrix holds i + 1 numbers; the atom lines end it.
    std::istringstream m(out.substr(r + 4));
    std::vector<double> packed;
    for (std::size_t i = 0;; ++i) {
      std::string line;
      if (!std::getline(m, line)) break;
      std::istringstream w(line);
      std::vector<double> row;
      for (double x; w >> x;) row.push_back(x);
      if (row.size() != i + 1) break;
      packed.insert(packed.end(), row.begin(), row.end());
    }
    c.R.push_back(packed);
  }
  return c;
}

// Function counts of H (n = 4, 3, 2 or kept 1, 1) and of N and O (n = 10,
// 7, 5, 2 or kept 2, 1, 1) give the totals of the five H and two heavy atoms.
// Every molecule's atom charges add up to its electrons (10 as read, 8
// beyond the two core electrons of the atomic density after a fit), the
// two symmetric H of water have equal charges, a distance 0 between them
// and equal distances to every other H. One and two processes agree after
// a fit.
TEST_F(MoldfTask, AtomDensityComparisonHoldsChargesAndSymmetry) {
  auto b = [](std::vector<int> n) {
    int s = 0;
    for (int l = 0; l < int(n.size()); ++l) s += (2 * l + 1) * n[l];
    return s;
  };
  struct Case {
    int iterations, electrons, bH, bX;
  } cases[] = {{0, 10, b({4, 3, 2}), b({10, 7, 5, 2})}, {2, 8, b({1, 1}), b({2, 1, 1})}};
  for (const Case& k : cases) {
    // Two processes for the contracted case only (the same code path).
    Comparison c[2];
    for (int np = 1; np <= (k.iterations > 0 ? 2 : 1); ++np) {
      const ChildResult r =
          run(input("type=1 iterations=" + std::to_string(k.iterations)), np);
      ASSERT_EQ(r.status, 0) << r.out;
      c[np - 1] = comparison(r.out);
    }
    const Comparison& one = c[0];
    char head[96];
    std::snprintf(head, sizeof head, " atoms\n N=%d,%d\n", 5 * k.bH + 2 * k.bX,
                  5 * k.bH * (k.bH + 1) / 2 + k.bX * (k.bX + 1));
    EXPECT_EQ(one.head.rfind(head, 0), 0u) << one.head;
    EXPECT_NE(one.head.find("\n   3\n   H 2     5\n   N 3     1\n   O 3     1"),
              std::string::npos)
        << one.head;
    ASSERT_EQ(one.charge.size(), 7u);
    double total[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < 7; ++i) total[one.molecule[i] == "water" ? 0 : 1] += one.charge[i];
    EXPECT_NEAR(total[0], k.electrons, 1e-5);
    EXPECT_NEAR(total[1], k.electrons, 1e-5);
    // The H run: water 2 and 3 (equal charges, the lower ones), then ammonia.
    EXPECT_EQ(one.molecule[0], "water");
    EXPECT_EQ(one.molecule[1], "water");
    EXPECT_EQ(one.atom[0], 2);
    EXPECT_EQ(one.atom[1], 3);
    EXPECT_EQ(one.charge[0], one.charge[1]);
    for (std::size_t i = 1; i < 5; ++i) EXPECT_LE(one.charge[i - 1], one.charge[i]);
    ASSERT_EQ(one.R.size(), 3u);
    const std::vector<double>& R = one.R[0];
    ASSERT_EQ(R.size(), 15u);
    EXPECT_LT(std::fabs(R[1]), 1e-7);          // water H 2 and H 3
    for (std::size_t r = 2; r < 5; ++r)         // both to each ammonia H
      EXPECT_NEAR(R[r * (r + 1) / 2], R[r * (r + 1) / 2 + 1], 1e-7) << r;
    EXPECT_EQ(one.R[1], std::vector<double>{0.0});
    if (k.iterations == 0) continue;
    EXPECT_EQ(c[1].head, one.head);
    EXPECT_EQ(c[1].charge, one.charge);
    EXPECT_EQ(c[1].R, one.R);
  }
}

// A third molecule, water turned about a skew axis with its atoms listed
// H, H, O: after a fit its atoms get the charges of the first water's (in
// their own order), and every distance between corresponding atoms of the
// two waters vanishes.
TEST_F(MoldfTask, AtomDensityComparisonIgnoresTurnsAndAtomOrder) {
  const double axis[3] = {1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
  double Q[9];
  test::axis_rotation(Q, axis, 0.9);
  Geometry turned;
  for (int a : {2, 1, 0}) {
    const Atom& p = kWater[std::size_t(a)];
    const double x[3] = {p.x, p.y, p.z_};
    Atom q{p.z, 0.0, 0.0, 0.0};
    double* out[3] = {&q.x, &q.y, &q.z_};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) *out[i] += Q[i + 3 * j] * x[j];
    turned.push_back(q);
  }
  write_training_file(*dir_, "turned", turned);
  const ChildResult r = run(write_temp_file(
      "$control task=moldf $end\n$moldf type=1 iterations=2 $end\n$file\n :" + *dir_ +
      "/\n water\n ammonia\n turned\n$end\n$atom " + kCounts + " $end\n"));
  ASSERT_EQ(r.status, 0) << r.out;
  const Comparison c = comparison(r.out);
  ASSERT_EQ(c.charge.size(), 10u);
  // H run: the four water H (equal charges within the rounding), then the
  // three of ammonia; N; the two O.
  double qH = c.charge[0];
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(c.molecule[i], "ammonia");
    EXPECT_NEAR(c.charge[i], qH, 2e-6) << i;
  }
  EXPECT_EQ(c.molecule[8], "water");
  EXPECT_EQ(c.atom[8], 1);
  EXPECT_EQ(c.molecule[9], "turned");
  EXPECT_EQ(c.atom[9], 3);
  EXPECT_NEAR(c.charge[8], c.charge[9], 2e-6);
  ASSERT_EQ(c.R.size(), 3u);
  ASSERT_EQ(c.R[0].size(), 28u);
  for (std::size_t i = 1; i < 4; ++i)
    for (std::size_t j = 0; j < i; ++j) EXPECT_LT(c.R[0][i * (i + 1) / 2 + j], 2e-8) << i << j;
  EXPECT_GT(c.R[0][4 * 5 / 2], 1e-7); // water H against ammonia H
  ASSERT_EQ(c.R[2].size(), 3u);
  EXPECT_LT(c.R[2][1], 2e-8);
}

TEST_F(MoldfTask, RefusalsStopWithAMessage) {
  struct Case {
    std::string moldf, message;
  } cases[] = {
      {"polarize=-1", " 'polarize' takes 0 to 1e6, not -1\n"},
      {"iterations=1 molecule=" + make_temp_dir() + "/%d.mdf", "does not give a file name"},
      {"iterations=1 molecule=/nonexistent-dir/%s.mdf", "'/nonexistent-dir/water.mdf' ?"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(c.moldf));
    EXPECT_EQ(r.status, 1) << c.moldf << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.moldf << "\n" << r.out;
  }
  const ChildResult none = run(write_temp_file("$control task=moldf $end\n$moldf $end\n"));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("no training molecules"), std::string::npos) << none.out;
}

// The files are opened by the master inside the gather of the molecules'
// results (or after the last fit): a pattern that names no file or a file
// that cannot be made ends every process normally, with the message, as
// on one process. They used to end through the launcher's abort. Each job
// is ended by the shell after two minutes (a stalled gather fails).
TEST_F(MoldfTask, FileRefusalsEndEveryProcessNormallyOnTwoAndThreeProcesses) {
  const struct {
    std::string moldf, message;
  } cases[] = {
      {"iterations=1 molecule=" + make_temp_dir() + "/%d.mdf", "does not give a file name"},
      {"iterations=1 molecule=/nonexistent-dir/%s.mdf", "'/nonexistent-dir/water.mdf' ?"},
      {"iterations=1 save=0 molecule=/nonexistent-dir/%s.mdf", "'/nonexistent-dir/water.mdf' ?"},
  };
  for (const auto& c : cases)
    for (int np : {2, 3}) {
      const ChildResult r = run_bounded(input(c.moldf), np);
      const std::string where = c.moldf + " on " + std::to_string(np) + "\n" + r.out;
      EXPECT_EQ(r.status, 1) << where;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << where;
      EXPECT_EQ(r.out.find("MPI_Abort"), std::string::npos) << where;
    }
}

} // namespace
} // namespace moldf_task_test
} // namespace talvero::test::e2e
