// Task FMTEST on the minimal-basis Fock matrices that the MBF analysis of a
// water SCF writes as "mbf>" lines: the density it prints is twice the
// projector onto the four lowest eigenvectors of the Fock matrix read back
// (checked against the test's own Jacobi solver), its block populations are
// the block traces of that density, its polarisability conserves the
// electron count, its atom-pair analysis matches the block norms and |m|
// classes of that density taken in the frame of each pair, and bad groups
// stop with their messages. Ethene adds a pi bond (class (1,1) of the C-C
// pair) and twelve functions; the printed analyses are the same on one and
// three processes. Type codes: the sparse orbitals (901, once per spin),
// the Fock eigen report (1301) and the block-penalty fit (2100) report the
// exact occupied energy and agreeing checks; the masked density tests (101,
// 103) and the cut-off density (700, 702) of the water matrices, on one and
// three processes, and the far-density suppression (151) at the cut-off
// density's energy.
#include "blockden_test_support.hpp"
#include "energy_job_support.hpp"
#include "fmtest_inputs.hpp"
#include "jacobi_eigen.hpp"
#include "pair_analysis_lines.hpp"
#include "printed_values.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace fmtest_task_test {

// The n(n+1)/2 numbers after the key.
std::vector<double> packed_after(const std::string& text, const std::string& key, int n) {
  std::istringstream in(text.substr(text.find(key) + key.size()));
  std::vector<double> v(n * (n + 1) / 2);
  for (double& x : v) in >> x;
  return v;
}

// The count lines that follow the marker.
std::string lines_after(const std::string& out, const std::string& marker, int count) {
  const std::size_t a = out.find(marker);
  if (a == std::string::npos) return "";
  std::size_t b = a + marker.size();
  for (int k = 0; k < count && b != std::string::npos; ++k) b = out.find('\n', b + 1);
  return out.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

std::vector<double> full(const std::vector<double>& p, int n) {
  std::vector<double> a(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[i + n * j] = a[j + n * i] = p[i * (i + 1) / 2 + j];
  return a;
}

// sum over the lowest no eigenvectors of F (n x n) of v v^T, by the test's
// own Jacobi solver.
std::vector<double> projector(const std::vector<double>& F, int n, int no) {
  std::vector<double> w, V, P(n * n, 0.0);
  test::jacobi_eigen(F, n, w, &V);
  EXPECT_LT(w[no - 1], w[no]);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < no; ++k) P[i + n * j] += V[i + n * k] * V[j + n * k];
  return P;
}

// The threshold of the pair analysis.
constexpr double kPairThreshold = 0.0625;

// Orthonormal vectors of an atom's functions (s, then p as z, x, y) by
// |m| about the unit axis u: m = 0 the s function and the p function along
// u, |m| = 1 two p functions across it.
std::array<std::vector<std::vector<double>>, 2> axis_sets(int w, const double* u) {
  std::array<std::vector<std::vector<double>>, 2> sets;
  std::vector<double> e(w, 0.0);
  e[0] = 1.0;
  sets[0].push_back(e);
  if (w == 1) return sets;
  const auto p_of = [w](const double* d) {  // the p function along d (x, y, z)
    std::vector<double> v(w, 0.0);
    v[1] = d[2];
    v[2] = d[0];
    v[3] = d[1];
    return v;
  };
  const double t[3] = {std::fabs(u[0]) < 0.9 ? 1.0 : 0.0, std::fabs(u[0]) < 0.9 ? 0.0 : 1.0, 0.0};
  const double tu = t[0] * u[0] + t[1] * u[1] + t[2] * u[2];
  double a[3] = {t[0] - tu * u[0], t[1] - tu * u[1], t[2] - tu * u[2]};
  const double an = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  for (double& x : a) x /= an;
  const double b[3] = {u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]};
  sets[0].push_back(p_of(u));
  sets[1].push_back(p_of(a));
  sets[1].push_back(p_of(b));
  return sets;
}

// The pair analysis of the atom block (j rows, i columns) of the full
// densities, by hand: the block's sum of squares and its classes
// (0,0), (1,0), (1,1) in the frame of the pair axis.
struct PairExpect {
  double s = 0.0;
  std::array<double, 3> classes{};
};

PairExpect pair_expect(const std::vector<std::vector<double>>& dens, int n, const int* offs,
                       const Geometry& g, int j, int i) {
  double u[3] = {g[j].x - g[i].x, g[j].y - g[i].y, g[j].z_ - g[i].z_};
  const double un = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= un;
  const int wj = offs[j + 1] - offs[j], wi = offs[i + 1] - offs[i];
  const auto sj = axis_sets(wj, u), si = axis_sets(wi, u);
  PairExpect e;
  for (const auto& P : dens) {
    for (int r = 0; r < wj; ++r)
      for (int c = 0; c < wi; ++c) e.s += std::pow(P[offs[j] + r + n * (offs[i] + c)], 2);
    for (int mj = 0; mj < 2; ++mj)
      for (int mi = 0; mi < 2; ++mi)
        for (const auto& a : sj[mj])
          for (const auto& b : si[mi]) {
            double x = 0.0;
            for (int r = 0; r < wj; ++r)
              for (int c = 0; c < wi; ++c) x += a[r] * P[offs[j] + r + n * (offs[i] + c)] * b[c];
            e.classes[mj + mi] += x * x;
          }
  }
  return e;
}

// The printed pair lines against the hand analysis of every pair j < i:
// exactly the pairs at or above the threshold, with their s and classes.
void expect_pair_analysis(const std::string& out, const std::vector<std::vector<double>>& dens,
                          int n, const int* offs, const Geometry& g) {
  const std::vector<test::PairLine> lines = test::pair_lines(out);
  std::size_t at = 0;
  const int nr = static_cast<int>(g.size());
  for (int i = 1; i < nr; ++i)
    for (int j = 0; j < i; ++j) {
      const PairExpect e = pair_expect(dens, n, offs, g, j, i);
      if (e.s < kPairThreshold) continue;
      SCOPED_TRACE("pair " + std::to_string(j + 1) + " " + std::to_string(i + 1));
      ASSERT_LT(at, lines.size()) << out;
      const test::PairLine& l = lines[at++];
      EXPECT_EQ(l.j, j + 1);
      EXPECT_EQ(l.i, i + 1);
      EXPECT_EQ(l.zj, g[j].z);
      EXPECT_EQ(l.zi, g[i].z);
      EXPECT_NEAR(l.s, e.s, 2e-5);
      ASSERT_EQ(l.classes.size(), 3u);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(l.classes[c], e.classes[c], 2e-5) << c;
    }
  EXPECT_EQ(at, lines.size()) << out;
}

class FmtestTask : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    group_ = new std::string(scf_mbf_group(kWater, 1));
  }
  static void TearDownTestSuite() { delete group_; }
  static const std::string& group() { return *group_; }
  static std::string* group_;
};
std::string* FmtestTask::group_ = nullptr;

TEST_F(FmtestTask, DensityIsTwiceTheProjectorOntoTheLowestOrbitals) {
  ASSERT_NE(group().find(" N=6\n"), std::string::npos) << group();
  const int n = 6, no = 4;
  const std::vector<double> F = full(packed_after(group(), "Fa=", n), n);
  const ChildResult r = run(fmtest_input(group(), "4"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n\n Nr=3 N=6 No=4,4\n"), std::string::npos) << r.out;
  const std::vector<double> P = full(packed_after(r.out, "\nD:\n", n), n);
  const std::vector<double> D = projector(F, n, no);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(P[k], 2.0 * D[k], 2e-6) << k;
  // Print 3: the eigenvalues above each block of eigenvector columns.
  const ChildResult p3 = run(fmtest_input(group(), "3"));
  ASSERT_EQ(p3.status, 0) << p3.out;
  const std::vector<double> w = test::jacobi_eigenvalues(F, n);
  std::istringstream lines(p3.out.substr(p3.out.find(" Nr=")));
  std::string line;
  std::vector<double> printed;
  while (std::getline(lines, line)) {
    std::istringstream numbers(line);
    std::string word;
    bool columns = !line.empty() && line.find('.') == std::string::npos;
    while (columns && numbers >> word)
      columns = word.find_first_not_of("0123456789") == std::string::npos;
    if (!columns || !std::getline(lines, line)) continue;
    std::istringstream values(line);
    for (double x; values >> x;) printed.push_back(x);
  }
  ASSERT_EQ(printed.size(), static_cast<std::size_t>(n)) << p3.out;
  for (int k = 0; k < n; ++k) EXPECT_NEAR(printed[k], w[k], 1e-6) << k;

  // The blocks of O (4 functions) and the two H hold 8 electrons.
  double trace = 0.0;
  for (int i = 0; i < n; ++i) trace += P[i + n * i];
  EXPECT_NEAR(trace, 8.0, 1e-5);

  // Populations: the block traces of P, twice the one-spin values; the
  // polarisability rows add up to zero (the electron count does not move).
  const ChildResult p6 = run(fmtest_input(group(), "6"));
  ASSERT_EQ(p6.status, 0) << p6.out;
  std::istringstream d(p6.out.substr(p6.out.find("\nd:\n") + 4));
  const int offs[4] = {0, 4, 5, 6};
  for (int b = 0; b < 3; ++b) {
    double pop = 0.0, block = 0.0;
    d >> pop;
    for (int u = offs[b]; u < offs[b + 1]; ++u) block += P[u + n * u];
    EXPECT_NEAR(pop, block, 2e-5) << b;
  }
  const std::vector<double> dd = full(packed_after(p6.out, "\ndd:\n", 3), 3);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LT(dd[k + 3 * k], 0.0) << k;
    EXPECT_NEAR(dd[k] + dd[k + 3] + dd[k + 6], 0.0, 5e-8) << k;
  }
}

// Hydroxyl (doublet, UHF): both spins written; 4 alpha and 3 beta valence
// electrons over 4 + 1 functions.
TEST_F(FmtestTask, OpenShellDensityIsTheSumOfBothSpins) {
  const std::string g = scf_mbf_group(kHydroxyl, 2);
  ASSERT_NE(g.find(" Fb="), std::string::npos) << g;
  ASSERT_NE(g.find(" N=5\n"), std::string::npos) << g;
  const int n = 5;
  const std::vector<double> Da = projector(full(packed_after(g, "Fa=", n), n), n, 4);
  const std::vector<double> Db = projector(full(packed_after(g, "Fb=", n), n), n, 3);
  const ChildResult r = run(fmtest_input(g, "4", kHydroxyl, 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\n\n Nr=2 N=5 No=4,3\n"), std::string::npos) << r.out;
  const std::vector<double> P = full(packed_after(r.out, "\nD:\n", n), n);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(P[k], Da[k] + Db[k], 2e-6) << k;
  const ChildResult p6 = run(fmtest_input(g, "6", kHydroxyl, 2));
  ASSERT_EQ(p6.status, 0) << p6.out;
  std::istringstream d(p6.out.substr(p6.out.find("\nd:\n") + 4));
  double o = 0.0, h = 0.0;
  d >> o >> h;
  EXPECT_NEAR(o, P[0] + P[6] + P[12] + P[18], 2e-5);
  EXPECT_NEAR(h, P[24], 2e-5);
  // The pair analysis takes the spin density Db - Da beside P.
  const ChildResult p5 = run(fmtest_input(g, "5", kHydroxyl, 2));
  ASSERT_EQ(p5.status, 0) << p5.out;
  std::vector<double> Q(n * n);
  for (int k = 0; k < n * n; ++k) Q[k] = Db[k] - Da[k];
  const int offs[3] = {0, 4, 5};
  expect_pair_analysis(p5.out, {P, Q}, n, offs, kHydroxyl);
  EXPECT_EQ(test::pair_lines(p5.out).size(), 1u) << p5.out;
  // The sparse-orbital analysis runs once per spin: alpha with 4, beta with
  // 3 occupied orbitals, each with the exact energy of its matrix.
  const ChildResult p901 = run(fmtest_input(g, "901", kHydroxyl, 2));
  ASSERT_EQ(p901.status, 0) << p901.out;
  const std::size_t a = p901.out.find("\n N =   5  No =   4 Nv =   1\n");
  const std::size_t b = p901.out.find("\n N =   5  No =   3 Nv =   2\n");
  ASSERT_NE(a, std::string::npos) << p901.out;
  ASSERT_NE(b, std::string::npos) << p901.out;
  EXPECT_LT(a, b);
  EXPECT_EQ(count_of(p901.out, " E0 = "), 2);
  std::vector<double> wa, wb;
  test::jacobi_eigen(full(packed_after(g, "Fa=", n), n), n, wa, nullptr);
  test::jacobi_eigen(full(packed_after(g, "Fb=", n), n), n, wb, nullptr);
  const auto E0_after = [&](std::size_t at) {
    const std::size_t e = p901.out.find(" E0 = ", at);
    return std::strtod(p901.out.c_str() + e + 6, nullptr);
  };
  EXPECT_NEAR(E0_after(a), wa[0] + wa[1] + wa[2] + wa[3], 2e-8);
  EXPECT_NEAR(E0_after(b), wb[0] + wb[1] + wb[2], 2e-8);
}

TEST_F(FmtestTask, PairAnalysisOfTheDensityOnOneAndThreeProcesses) {
  const int n = 6, offs[4] = {0, 4, 5, 6};
  std::vector<double> P = projector(full(packed_after(group(), "Fa=", n), n), n, 4);
  for (double& x : P) x *= 2.0;
  const std::string in = fmtest_input(group(), "5");
  const ChildResult one = run(in), three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  expect_pair_analysis(one.out, {P}, n, offs, kWater);
  const std::string header = "\n\n Nr=3 N=6 No=4,4\n";
  const int printed = static_cast<int>(test::pair_lines(one.out).size());
  EXPECT_GE(printed, 2);  // both O-H pairs
  EXPECT_EQ(lines_after(one.out, header, printed), lines_after(three.out, header, printed));
}

TEST_F(FmtestTask, BadGroupsAndPrintValuesStopWithTheirMessages) {
  std::string wrong_size = group();
  wrong_size.replace(wrong_size.find(" N=6"), 4, " N=5");
  std::string zero = "$mbf\n N=6\n fa=";
  for (int k = 0; k < 21; ++k) zero += " 0.0";
  zero += "\n$end\n";
  const struct {
    std::string group, print, message;
    int np = 1;  // a stop on the master's reading ends every process normally
  } cases[] = {
      {wrong_size, "4",
       "\nN=5?\n FMTEST: the $mbf matrices are of order n=5, but the minimal basis of this"
       " molecule has N=6 functions: give the mbf> lines of a run on the same molecule\n"},
      {zero, "4",
       "\nF=0!\n FMTEST: the group $mbf gives no alpha Fock matrix (key fa missing or all"
       " zero): give fa, the 21 elements of the packed minimal-basis Fock matrix of order N=6"
       " (and fb for an open shell), as the mbf> lines of an SCF run on this molecule with"
       " print=mbf write them\n",
       2},
      {group(), "7", " FMTEST: scf print=7 selects nothing"},
      {group(), "901 distance=25,-1", " 'distance' takes 0 to 10000, not -1\n"},
  };
  for (const auto& c : cases) {
    const ChildResult r = run(fmtest_input(c.group, c.print), c.np);
    EXPECT_EQ(r.status, 1) << c.print << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.print << "\n" << r.out;
  }
}

// The text from the first marker to the end of the line holding the last
// occurrence of the second.
std::string span_of(const std::string& out, const std::string& from, const std::string& to) {
  const std::size_t a = out.find(from), b = out.rfind(to);
  if (a == std::string::npos || b == std::string::npos || b < a) return "";
  const std::size_t e = out.find('\n', b + to.size());
  return out.substr(a, e == std::string::npos ? std::string::npos : e - a);
}

double value_after_marker(const std::string& out, const std::string& marker, bool last = false) {
  const std::size_t a = last ? out.rfind(marker) : out.find(marker);
  return a == std::string::npos ? NAN : std::strtod(out.c_str() + a + marker.size(), nullptr);
}

// Type codes 901 (sparse orbitals by Jacobi refinement), 1301 (eigen report
// without powers) and 2100 (penalty-fit derivative check, sub-code -300) on
// the water matrix: the exact occupied energy (the test's Jacobi solver),
// sparse orbitals that end orthonormal with that energy, derivative checks
// that agree, and the same report on one and three processes.
TEST_F(FmtestTask, SparseOrbitalsEigenReportAndPenaltyCheckOnOneAndThreeProcesses) {
  const int n = 6;
  std::vector<double> w;
  test::jacobi_eigen(full(packed_after(group(), "Fa=", n), n), n, w, nullptr);
  const double E0 = w[0] + w[1] + w[2] + w[3];
  const struct {
    const char* print;
    const char* from;
    const char* to;
  } cases[] = {
      {"901", "\n N =   6  No =   4 Nv =   2\n", " dS = "},
      {"1301", "\n\n No = 4  N = 6\n", " E0 = "},
      {"2100", " N = 6  w =", "max="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.print);
    const std::string in = fmtest_input(group(), c.print);
    const ChildResult one = run(in), three = run(in, 3);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(three.status, 0) << three.out;
    const std::string report = span_of(one.out, c.from, c.to);
    ASSERT_NE(report, "") << one.out;
    EXPECT_EQ(report, span_of(three.out, c.from, c.to));
    if (c.print[0] != '2') {
      EXPECT_NEAR(value_after_marker(one.out, " E0 = "), E0, 2e-8);
    }
    if (c.print[0] == '9') {
      EXPECT_NEAR(value_after_marker(one.out, "  E = ", true), E0, 1e-4) << one.out;
      EXPECT_LT(value_after_marker(one.out, " dS = ", true), 1e-4) << one.out;
    }
    if (c.print[0] == '2') {  // "max=<gradient>,<Hessian>" deviations
      const std::size_t at = one.out.rfind("max=");
      const double g = std::strtod(one.out.c_str() + at + 4, nullptr);
      const double h = std::strtod(one.out.c_str() + one.out.find(',', at) + 1, nullptr);
      EXPECT_LT(g, 1e-6) << one.out;
      EXPECT_LT(h, 1e-6) << one.out;
    }
  }
}

TEST_F(FmtestTask, SameDensityOnOneAndThreeProcesses) {
  const std::string in = fmtest_input(group(), "4");
  const ChildResult one = run(in), three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  const std::string header = "\n\n Nr=3 N=6 No=4,4\n";
  ASSERT_NE(one.out.find(header), std::string::npos) << one.out;
  EXPECT_EQ(lines_after(one.out, "\nD:\n", 6), lines_after(three.out, "\nD:\n", 6));
  EXPECT_EQ(count_of(three.out, header), 1);
}

// Ethene: six closed-shell orbitals over 4 + 4 + 4 x 1 functions.
TEST(FmtestEthene, DensityAndAnalysesMatchTheFockMatrixOnOneAndThreeProcesses) {
  const std::string g = scf_mbf_group(kEthene, 1);
  ASSERT_NE(g.find(" N=12\n"), std::string::npos) << g;
  ASSERT_EQ(g.find(" Fb="), std::string::npos) << g;
  const int n = 12, offs[7] = {0, 4, 8, 9, 10, 11, 12};
  std::vector<double> P = projector(full(packed_after(g, "Fa=", n), n), n, 6);
  for (double& x : P) x *= 2.0;
  const std::vector<ChildResult> one =
      run_together({fmtest_input(g, "4", kEthene), fmtest_input(g, "5", kEthene), fmtest_input(g, "6", kEthene)});
  for (const ChildResult& r : one) ASSERT_EQ(r.status, 0) << r.out;
  const std::string header = "\n\n Nr=6 N=12 No=6,6\n";
  ASSERT_NE(one[0].out.find(header), std::string::npos) << one[0].out;

  const std::vector<double> D = full(packed_after(one[0].out, "\nD:\n", n), n);
  for (int k = 0; k < n * n; ++k) EXPECT_NEAR(D[k], P[k], 2e-6) << k;

  expect_pair_analysis(one[1].out, {P}, n, offs, kEthene);
  const std::vector<test::PairLine> pairs = test::pair_lines(one[1].out);
  ASSERT_FALSE(pairs.empty()) << one[1].out;
  // The C=C pair: a pi bond in class (1,1); the mirror plane through the
  // bond and across the molecule leaves nothing in (1,0).
  ASSERT_EQ(pairs[0].j * 10 + pairs[0].i, 12) << one[1].out;
  EXPECT_GT(pairs[0].classes[2], 0.1);
  EXPECT_NEAR(pairs[0].classes[1], 0.0, 2e-6);

  // Populations: the block traces of P, twelve electrons in all.
  std::istringstream d(one[2].out.substr(one[2].out.find("\nd:\n") + 4));
  double total = 0.0;
  for (int b = 0; b < 6; ++b) {
    double pop = 0.0, block = 0.0;
    d >> pop;
    for (int k = offs[b]; k < offs[b + 1]; ++k) block += P[k + n * k];
    EXPECT_NEAR(pop, block, 2e-5) << b;
    total += pop;
  }
  EXPECT_NEAR(total, 12.0, 1e-4);

  // Print 5 and print 6 on three processes print the same lines.
  const int printed = static_cast<int>(pairs.size());
  const ChildResult p5 = run(fmtest_input(g, "5", kEthene), 3);
  const ChildResult p6 = run(fmtest_input(g, "6", kEthene), 3);
  ASSERT_EQ(p5.status, 0) << p5.out;
  ASSERT_EQ(p6.status, 0) << p6.out;
  EXPECT_EQ(lines_after(one[1].out, header, printed), lines_after(p5.out, header, printed));
  EXPECT_EQ(lines_after(one[2].out, "\nd:\n", 6 + 1 + 6), lines_after(p6.out, "\nd:\n", 6 + 1 + 6));
}

// Masked density tests: the default distances keep every atom pair and the
// purified density is the projector of the Fock matrix read back; without
// the H-H pair the diagonal blocks are purified; the same lines on one and
// three processes.
TEST_F(FmtestTask, MaskedDensityTestsOnOneAndThreeProcesses) {
  const int n = 6;
  const std::vector<double> F = full(packed_after(group(), "Fa=", n), n);
  std::vector<double> w;
  jacobi_eigen(F, n, w);
  const std::vector<double> P = projector(F, n, 4);
  const std::string in = fmtest_input(group(), "101");
  const ChildResult one = run(in), three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  const std::string lines = analysis_lines(one.out, "\nD test\n");
  ASSERT_NE(lines, "") << one.out;
  EXPECT_EQ(lines, analysis_lines(three.out, "\nD test\n"));
  EXPECT_NEAR(numbers_after(lines, "E0=", 1)[0], w[0] + w[1] + w[2] + w[3], 1e-9);
  EXPECT_NE(lines.find(" s=1.000000\nNrr=9\n|***|\n|***|\n|***|\n"), std::string::npos) << lines;
  const std::vector<double> D = numbers_after(lines, "\nD:\n", 21);
  ASSERT_EQ(D.size(), 21u) << lines;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(D[i * (i + 1) / 2 + j], P[i + n * j], 2e-5);

  const ChildResult cut = run(fmtest_input(group(), "103 distance=2.5,0"));
  ASSERT_EQ(cut.status, 0) << cut.out;
  EXPECT_NE(cut.out.find(" s=0.952381\nNrr=7\n|***|\n|** |\n|* *|\n"), std::string::npos)
      << cut.out;
  EXPECT_NE(cut.out.find("dN = "), std::string::npos) << cut.out;

}

// Density with a cut-off of 2.5 bohr: only the H-H pair (2.86 bohr) is
// far; the constraint potential removes its density at an energy cost, the
// derivative check of the penalty agrees with its differences, and type
// code 151 removes the same element at the same cost.
TEST_F(FmtestTask, CutoffDensityWithoutTheHydrogenPairOnOneAndThreeProcesses) {
  const int n = 6;
  std::vector<double> w;
  jacobi_eigen(full(packed_after(group(), "Fa=", n), n), n, w);
  const std::string in = fmtest_input(group(), "702 distance=2.5");
  const ChildResult one = run(in), three = run(in, 3);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(three.status, 0) << three.out;
  const std::string lines = analysis_lines(one.out, "\n rmax =");
  ASSERT_NE(lines, "") << one.out;
  EXPECT_EQ(lines, analysis_lines(three.out, "\n rmax ="));
  EXPECT_NE(lines.find(" No = 4, N = 6, NN = 21, L = 1\n"), std::string::npos) << lines;
  EXPECT_NEAR(numbers_after(lines, " E0 =", 1)[0], w[0] + w[1] + w[2] + w[3], 1e-11);
  const std::size_t at = lines.find(" dE =");
  ASSERT_NE(at, std::string::npos) << lines;
  const double dE = numbers_after(lines, " dE =", 1)[0];
  EXPECT_GT(dE, 1e-4);
  const std::vector<double> D = numbers_after(lines, "D:\n", 21, at);
  ASSERT_EQ(D.size(), 21u);
  EXPECT_LT(std::fabs(D[19]), 1e-6);  // H-H
  EXPECT_NEAR(D[0] + D[2] + D[5] + D[9] + D[14] + D[20], 4.0, 1e-7);

  const ChildResult check = run(fmtest_input(group(), "700 distance=2.5"));
  ASSERT_EQ(check.status, 0) << check.out;
  int count = 0;
  for (const std::string& line : lines_of(check.out))
    if (line.rfind("g(", 0) == 0) {
      ++count;
      EXPECT_LT(std::fabs(parenthesised(line)), 1e-7) << line;
    }
  EXPECT_EQ(count, 8);

  // The far-density suppression of the masked density tests (a potential
  // found by Gauss-Newton steps on the same far element) costs the same
  // energy; the purification follows it.
  const ChildResult far = run(fmtest_input(group(), "151 distance=2.5,0"));
  ASSERT_EQ(far.status, 0) << far.out;
  EXPECT_NE(far.out.find("\nL =     1\n"), std::string::npos) << far.out;
  EXPECT_NEAR(numbers_after(far.out, " dE =", 1)[0], dE, 2e-8) << far.out;
  EXPECT_LT(far.out.find(" dE ="), far.out.find("fm="));
}

} // namespace fmtest_task_test
} // namespace talvero::test::e2e
