// The TEST task words: TEST_V's conjugate gradients on the fit metric (exact
// in one pass when the charged block is the whole metric, converging with
// uncharged p functions, refused with two charged functions on one atom),
// TEST_V44BBA's analytic two-spinor gradients against its central
// differences, and a TEST word that names no test.
#include "selfcheck/selfcheck_jobs.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "spinor_inputs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace task_word_tests_test {
namespace {

// "Molecule" (He and H, charges set) and a fit basis "Basis2" whose atoms
// get the shells of fit[0] and fit[1].
void store_metric_inputs(const std::vector<std::vector<shell_input_rec>>& fit) {
  test::store_model_molecule({2, 1}, {0.0, 0.0, 0.0, 0.3, -0.2, 1.6});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  mol->charge[0] = 2;
  mol->charge[1] = 1;
  mol_store(rec::Molecule, mol);
  const shell_set_rec* sets[2];
  for (int a = 0; a < 2; ++a)
    sets[a] = bas_shell_set_build(fit[a].data(), static_cast<int>(fit[a].size()), 0);
  const int index[2] = {0, 1};
  bas_store(rec::Basis2, bas_build(2, index, sets, mol->coords));
  mem(mol, 0, -1);
}

// The g values of the " it=" lines.
std::vector<double> cg_residuals(const std::string& out) {
  std::vector<double> g;
  for (std::size_t at = out.find(" it="); at != std::string::npos; at = out.find(" it=", at + 1))
    g.push_back(std::stod(out.substr(out.find("g=", at) + 2)));
  return g;
}

TEST(TestVMetric, PreconditionedConjugateGradientsReachTheChargeSolution) {
  using test::shell_input;
  struct Case {
    const char* what;
    std::vector<std::vector<shell_input_rec>> fit;
    int status;
    int most_passes;  // -1: no pass
  } cases[] = {
      // The charged block is the whole metric: its inverse solves at once.
      {"one s per atom", {{shell_input(0, {1.1}, {1.0})}, {shell_input(0, {0.7}, {1.0})}}, 0, 1},
      // p functions carry no charge; the conjugate gradients end within
      // the fit-function count (an s and a p shell per atom: 8).
      {"s and p",
       {{shell_input(0, {1.1}, {1.0}), shell_input(1, {0.9}, {1.0})},
        {shell_input(0, {0.7}, {1.0}), shell_input(1, {0.5}, {1.0})}},
       0,
       8},
      {"two s on one atom",
       {{shell_input(0, {1.1}, {1.0}), shell_input(0, {3.0}, {1.0})},
        {shell_input(0, {0.7}, {1.0})}},
       1,
       -1},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      store_metric_inputs(c.fit);
      test_v_metric_cg(rec::Molecule.text, rec::Basis2.text);
    });
      EXPECT_EQ(r.status, c.status) << c.what << r.out;
    const std::vector<double> g = cg_residuals(r.out);
    if (c.most_passes < 0) {
      EXPECT_TRUE(g.empty()) << r.out;
      EXPECT_NE(r.out.find("\n TEST_V: 3 fit functions carry charge"), std::string::npos) << r.out;
      continue;
    }
    EXPECT_NE(r.out.find("\n Nr=2 N="), std::string::npos) << r.out;
    ASSERT_FALSE(g.empty()) << c.what << r.out;
    EXPECT_LE(static_cast<int>(g.size()), c.most_passes) << c.what << r.out;
    EXPECT_LE(g.back(), 1e-10) << c.what << r.out;
    if (c.most_passes > 1) {
      EXPECT_GT(g.size(), 1u) << c.what;  // the preconditioner alone is not exact
    }
  }
}

TEST(TestV44bba, SpinorGradientsAgainstTheirCentralDifferences) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 32);
    test::store_spinor_check_bases();
    test_task_word_run("TEST_V44BBA");
    std::printf("returned\n");
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("returned\n"), std::string::npos) << r.out;
  // Nine coordinates for the potential, then nine for the fitted Coulomb
  // energy, each "g(i)= analytic (analytic - difference)".
  std::istringstream in(r.out);
  std::string line;
  int count = 0;
  double largest = 0;
  while (std::getline(in, line)) {
    if (line.rfind(" g(", 0) != 0) continue;
    EXPECT_EQ(std::stoi(line.substr(3)), count % 9) << line;
    const double g = std::stod(line.substr(line.find('=') + 1));
    const double diff = std::stod(line.substr(line.find('(', 4) + 1));
    EXPECT_LT(std::fabs(diff), 1e-6 * (1.0 + std::fabs(g))) << line;
    largest = std::max(largest, std::fabs(g));
    ++count;
  }
  EXPECT_EQ(count, 18) << r.out;
  EXPECT_GT(largest, 1e-3) << r.out;  // the check compares something
  EXPECT_EQ(r.out.find("exceeds"), std::string::npos) << r.out;
}

// Over its tolerance (zero: the differences of the central steps exceed
// it) the check names the difference and returns 1.
TEST(TestV44bba, DifferenceOverTheToleranceReturnsOne) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(32, 32);
    test::store_spinor_inputs({0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0});
    molecule_rec* mol = mol_load(0, rec::Molecule);
    std::vector<shell_input_rec> s = {test::shell_input(0, {0.9}, {1.0})};
    const shell_set_rec* set = bas_shell_set_build(s.data(), 1, 0);
    const int index[3] = {0, 0, 0};
    bas_store(rec::Basis2, bas_build(3, index, &set, mol->coords));
    mem(mol, 0, -1);
    std::printf("status=%d\n", test_v44bba_run(0.0));
  });
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("status=1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n TEST_V44BBA: largest relative difference "), std::string::npos)
      << r.out;
}

// The values after each `key` in out.
std::vector<double> values_after(const std::string& out, const std::string& key) {
  std::vector<double> v;
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    v.push_back(std::stod(out.substr(at + key.size())));
  return v;
}

TEST(TestVinv, FactorisationsAndInversesOfTheMetricAtRoundingLevel) {
  struct Mode {
    int n;
    const char* key;   // the check line
    int count;         // how many of them
    double most;       // the largest value each may print
  } modes[] = {
      {-3, "\nd=", 2, 1e-12},        // the three LDL^T factors agree
      {3, "\nmax=", 1, 1e-12},       // V V^-1 - I
      {1, "solv3: max=", 1, 1e-13},  // residual of the shifted tridiagonal solve
      {1, "\nmax=", 1, 1e-12},       // (V + s I)(V + s I)^-1 - I
      {-1, "\nmax=", 1, 1e-13},      // Q^T V Q against the tridiagonal form
      {-1, "1: max=", 1, 1e-14},     // Q^T Q - I
      {0, "\nmax=", 0, 0},           // only the header and V
      {4, "\nd=", 0, 0},
  };
  for (const Mode& m : modes) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      test::store_water_fit_basis();
      test_vinv_metric_inverse(rec::Molecule.text, rec::Basis2.text, m.n);
    });
    ASSERT_EQ(r.status, 0) << m.n << r.out;
    EXPECT_NE(r.out.find("\n\n Vinv(" + std::to_string(m.n) + "): N = "), std::string::npos);
    EXPECT_NE(r.out.find("\nV:\n"), std::string::npos) << r.out;
    const std::vector<double> v = values_after(r.out, m.key);
    ASSERT_EQ(static_cast<int>(v.size()), m.count) << m.n << " " << m.key << r.out;
    for (double x : v) EXPECT_LE(x, m.most) << m.n << " " << m.key << r.out;
    if (m.n == -1) {  // one table row per fit function
      const int nf = std::stoi(r.out.substr(r.out.find("N = ") + 4));
      EXPECT_EQ(values_after(r.out, " |").size(), static_cast<std::size_t>(nf)) << r.out;
    }
  }
}

TEST(TestVinv, MatricesArePrintedUpToOrder127) {
  // 64 H atoms on a line with s shells of exponents 1.0 and 0.3, the last
  // atom with one of them (N = 127) or both (N = 128).
  for (const int nf : {127, 128}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      std::vector<double> xyz;
      for (int a = 0; a < 64; ++a) xyz.insert(xyz.end(), {0.0, 0.0, 3.0 * a});
      test::store_model_molecule(std::vector<int>(64, 1), xyz);
      molecule_rec* mol = mol_load(0, rec::Molecule);
      const std::vector<shell_input_rec> two = {test::shell_input(0, {1.0}, {1.0}),
                                                test::shell_input(0, {0.3}, {1.0})};
      const shell_set_rec* sets[2] = {bas_shell_set_build(two.data(), 2, 0),
                                      bas_shell_set_build(two.data(), 1, 0)};
      std::vector<int> index(64, 0);
      index[63] = nf == 128 ? 0 : 1;
      bas_store(rec::Basis2, bas_build(64, index.data(), sets, mol->coords));
      mem(mol, 0, -1);
      test_vinv_metric_inverse(rec::Molecule.text, rec::Basis2.text, -3);
    });
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Vinv(-3): N = " + std::to_string(nf) + "\n"), std::string::npos);
    const bool printed = nf <= 127;
    EXPECT_EQ(r.out.find("\nV:\n") != std::string::npos, printed) << nf;
    EXPECT_EQ(values_after(r.out, "\nU:\n").size(), printed ? 3u : 0u) << nf;
    const std::vector<double> d = values_after(r.out, "\nd=");
    ASSERT_EQ(d.size(), 2u) << nf;
    for (double x : d) EXPECT_LE(x, 1e-12) << nf;
  }
}

TEST(TestVinv, RefinedShiftedSolveLeavesSigmaSquaredTimesTheInverseSquared) {
  // Mode 2 refines the shifted solve against the unshifted T once, so its
  // inverse is X = R + s R^2 with R = (V + s I)^-1, s = 2^-16, and it
  // reports V X - I = -s^2 R^2. The largest magnitude of that matrix lies
  // between its spectral norm s^2 / (vmin + s)^2 over N and the norm
  // itself, with vmin the smallest eigenvalue mode -8 prints.
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(16, 16);
    test::store_water_fit_basis();
    test_vinv_metric_inverse(rec::Molecule.text, rec::Basis2.text, -8);
    test_vinv_metric_inverse(rec::Molecule.text, rec::Basis2.text, 2);
  });
  ASSERT_EQ(r.status, 0) << r.out;
  const double s = std::ldexp(1.0, -16);
  const std::vector<double> vmin = values_after(r.out, "vmin="), mx = values_after(r.out, "\nmax="),
                            v = values_after(r.out, "\nv=");
  ASSERT_EQ(vmin.size(), 1u);
  ASSERT_EQ(mx.size(), 1u) << r.out;
  ASSERT_EQ(v.size(), 1u) << r.out;
  const int nf = std::stoi(r.out.substr(r.out.find("N = ") + 4));
  EXPECT_NEAR(v[0], s, 0.05 * s);
  ASSERT_GT(vmin[0], 0.0);
  // One printed digit of max and two of vmin: the bounds are widened.
  const double norm = s * s / ((vmin[0] + s) * (vmin[0] + s));
  EXPECT_LE(mx[0], 1.6 * norm) << r.out;
  EXPECT_GE(mx[0], 0.6 * norm / nf) << r.out;
}

TEST(TestTaskWord, WordThatNamesNoTestEndsWithItsLineAndStatusOne) {
  for (const char* word : {"TESTX", "TEST_V1", "TEST_V44BB"}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 16);
      test_task_word_run(word);
    });
    EXPECT_EQ(r.status, 1) << word;
    EXPECT_EQ(r.out, "\n" + test_unknown_word_line(word) + "\n") << word;
    EXPECT_NE(r.out.find(std::string("'") + word + "'"), std::string::npos) << r.out;
  }
}

} // namespace
}  // namespace task_word_tests_test
} // namespace talvero
