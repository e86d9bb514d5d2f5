// End-to-end runs of theory SCRIPT: a shell script with a harmonic energy
// surface, named by the variable "energy" on the command line, drives
// GRADIENT and HESSIAN jobs (analytic from the script, and numeric).
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace external_energy_e2e {
namespace external_energy_test {

namespace fs = std::filesystem;
using talvero::test::ChildResult;
using talvero::test::run_command;

// E = c/2 sum |x_i|^2 + k/2 sum_{i<j} (r_ij - r0)^2, with gradient and
// (mode 2) the packed Hessian.
const char* kHarmonicScript = R"(#!/bin/sh
awk -v c=0.1 -v k=0.5 -v r0=1.4 '
NR==1 {mode=$1} NR==3 {n=$1}
NR>3 && NR<=3+n {a=NR-4; x[3*a]=$2; x[3*a+1]=$3; x[3*a+2]=$4}
END {
  m=3*n; e=0
  for (p=0;p<m;p++) { g[p]=c*x[p]; e+=0.5*c*x[p]*x[p] }
  for (p=0;p<m;p++) for (q=0;q<m;q++) h[p,q]=(p==q)?c:0
  for (i=1;i<n;i++) for (j=0;j<i;j++) {
    r2=0; for (t=0;t<3;t++) { d[t]=x[3*i+t]-x[3*j+t]; r2+=d[t]*d[t] }
    r=sqrt(r2); e+=0.5*k*(r-r0)^2
    for (t=0;t<3;t++) { f=k*(r-r0)*d[t]/r; g[3*i+t]+=f; g[3*j+t]-=f }
    for (s=0;s<3;s++) for (t=0;t<3;t++) {
      K=k*(d[s]*d[t]/r2 + (r-r0)/r*((s==t)-d[s]*d[t]/r2))
      h[3*i+s,3*i+t]+=K; h[3*j+s,3*j+t]+=K; h[3*i+s,3*j+t]-=K; h[3*j+s,3*i+t]-=K
    }
  }
  printf "%.17g\n", e
  for (p=0;p<m;p++) printf "%.17g\n", g[p]
  if (mode==2) for (p=0;p<m;p++) for (q=0;q<=p;q++) printf "%.17g\n", h[p,q]
}'
)";

// These must equal the c, k and r0 that the script passes to awk with -v: harmonic() builds its
// reference from them, so a change on one side only makes each comparison with the script's
// results fail.
constexpr double kC = 0.1, kK = 0.5, kR0 = 1.4;

// Two atoms, bohr.
const double kX[6] = {0.1, 0.2, 0.3, 0.0, 0.0, 1.5};

// Reference values for the tests. h holds the lower triangle row by row, so element (p, q) with q
// <= p sits at p(p+1)/2 + q, and six coordinates give 6*7/2 = 21 numbers.
struct Surface {
  double e;
  std::vector<double> g;  // 6
  std::vector<double> h;  // packed, 21
};

// The same surface written out for two atoms.
Surface harmonic(const double* x) {
  // All entries start at zero because the spring terms further down are added to what the central
  // terms leave.
  Surface s{0.0, std::vector<double>(6), std::vector<double>(21)};
  double full[6][6] = {};
  for (int p = 0; p < 6; ++p) {
    s.e += 0.5 * kC * x[p] * x[p];
    s.g[p] = kC * x[p];
    full[p][p] = kC;
  }
  double d[3];
  double r2 = 0.0;
  for (int t = 0; t < 3; ++t) {
    d[t] = x[3 + t] - x[t];
    r2 += d[t] * d[t];
  }
  // The two atoms must not coincide, since r and r2 are divisors below. For kX, d = (-0.1, -0.2,
  // 1.2), r2 = 1.49 and r = 1.2207, so the spring is compressed by 0.1793 and the energy is 0.1195
  // + 0.0080 = 0.1275.
  const double r = std::sqrt(r2);
  s.e += 0.5 * kK * (r - kR0) * (r - kR0);
  for (int t = 0; t < 3; ++t) {
    // d points from the first atom to the second, so the second takes the plus sign. The two
    // spring terms cancel in the sum over atoms, while the central terms need not, so this
    // gradient does not sum to zero.
    s.g[3 + t] += kK * (r - kR0) * d[t] / r;
    s.g[t] -= kK * (r - kR0) * d[t] / r;
  }
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      // u projects onto the bond direction. The curvature is kK along the bond and kK (r - kR0) /
      // r across it, which for the compressed kX is negative, about -0.0735.
      const double u = d[a] * d[b] / r2;
      const double K = kK * (u + (r - kR0) / r * ((a == b ? 1.0 : 0.0) - u));
      // The spring depends only on the difference of the positions, hence +K in both diagonal
      // blocks and -K in both mixed ones; moving both atoms together leaves only the kC part.
      full[3 + a][3 + b] += K;
      full[a][b] += K;
      full[3 + a][b] -= K;
      full[a][3 + b] -= K;
    }
  // Same order as the script's print loop in mode 2: (0,0), (1,0), (1,1), (2,0) and so on, so
  // index k can be compared directly with the job's H values.
  for (int p = 0, k = 0; p < 6; ++p)
    for (int q = 0; q <= p; ++q, ++k) s.h[k] = full[p][q];
  return s;
}

// The items of the last section with the given tag: label -> numbers.
std::map<std::string, std::vector<double>> last_section(const std::string& out,
                                                        const std::string& tag) {
  std::map<std::string, std::vector<double>> items;
  // The search runs from the end because a numeric Hessian job evaluates the energy many times.
  // Without such a section the map stays empty, and the callers' size checks then fail instead of
  // reading stray numbers.
  const size_t head = out.rfind(tag + "$Energy");
  if (head == std::string::npos) return items;
  std::istringstream lines(out.substr(head));
  std::string line;
  std::getline(lines, line);
  std::string label;
  while (std::getline(lines, line) && line != tag + "$end") {
    // Each line up to the closing one must be at least as long as the tag, or substr throws.
    std::istringstream words(line.substr(tag.size()));
    std::string w;
    while (words >> w) {
      const size_t eq = w.find('=');
      // A value may follow its label in the same word, as in "E=0.5", or come later, as after a
      // bare "G=". The label stays in force across line ends, so a long list may be wrapped over
      // several lines.
      if (eq != std::string::npos) {
        label = w.substr(0, eq);
        w = w.substr(eq + 1);
        // Creates the entry even if no number follows, so a label without values is present but
        // empty.
        items[label];
        if (w.empty()) continue;
      }
      items[label].push_back(std::stod(w));
    }
  }
  return items;
}

class ScriptJob : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = talvero::test::make_temp_dir();
    script_ = dir_ + "/harmonic.sh";
    // The stream is a temporary, closed at the end of this statement, so the script is complete on
    // disk before a job starts it.
    std::ofstream(script_) << kHarmonicScript;
    fs::permissions(script_, fs::perms::owner_all);
  }

  ChildResult run(const std::string& control, int np = 1, const std::string& script = "") {
    return run_with(control, np, "energy=" + (script.empty() ? script_ : script));
  }

  // The same job with this environment before the program (`env ...`).
  ChildResult run_with(const std::string& control, int np, const std::string& environment) {
    char atoms[256];
    // 17 significant digits bring each double back exactly, so the job and harmonic(kX) work on
    // the same coordinates and the energies can be compared to 1e-12.
    std::snprintf(atoms, sizeof atoms, " 1 %.17g %.17g %.17g\n 1 %.17g %.17g %.17g\n", kX[0],
                  kX[1], kX[2], kX[3], kX[4], kX[5]);
    const std::string input = dir_ + "/job.inp";
    std::ofstream(input) << "$system memory=16 disk=-8 $end\n$control " << control
                         << " $end\n$molecule units=b cartesian\n"
                         << atoms << "$end\n";
    std::string launcher = talvero::test::talvero_exe();
    if (np > 1)
      launcher = talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " + launcher;
    // The job runs inside dir_, where job.inp is found by its bare name and no_exchange_files()
    // looks afterwards. The environment stands before the launcher, so with two processes it is
    // given to mpiexec.
    return run_command("cd " + dir_ + " && " + environment + " " + launcher + " job.inp");
  }

  // Looks only at the top level of dir_. Files that a test puts there itself must not begin with
  // "z", or they would count as left behind.
  bool no_exchange_files() const {
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("z")) return false;
    return true;
  }

  std::string dir_;
  std::string script_;
};

TEST_F(ScriptJob, GradientFromTheScript) {
  const Surface ref = harmonic(kX);
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run("task=gradient theory=script", np);
    ASSERT_EQ(r.status, 0) << r.out;
    char line[64];
    std::snprintf(line, sizeof line, "\n\n Energy=%16.10lf\n\n", ref.e);
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    auto items = last_section(r.out, "eng>");
    ASSERT_EQ(items["E"].size(), 1u) << r.out;
    EXPECT_NEAR(items["E"][0], ref.e, 1e-12);
    ASSERT_EQ(items["G"].size(), 6u);
    for (int p = 0; p < 6; ++p) EXPECT_NEAR(items["G"][p], ref.g[p], 1e-9) << p;
    EXPECT_TRUE(no_exchange_files());
  }
}

// SCRIPT has analytic second derivatives by default: one evaluation in mode
// 2; numeric ones on request agree to O(d^2). The vibrational analysis that
// follows a complete Hessian is not available yet and ends the run.
TEST_F(ScriptJob, HessianAnalyticAndNumeric) {
  const Surface ref = harmonic(kX);
  struct Case {
    const char* control;
    // The numeric count is the reference point plus two displacements for each of the six
    // coordinates: 1 + 2*6 = 13.
    int evaluations;
    double tolerance;
  } cases[] = {
      {"task=hessian theory=script", 1, 1e-9},
      {"task=hessian theory=script derivative=numeric", 13, 2e-7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    const ChildResult r = run(c.control);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" VIBRATIONAL ANALYSIS and THERMOCHEMISTRY\n"), std::string::npos)
        << r.out;
    int evaluations = 0;
    for (size_t at = r.out.find(" Energy="); at != std::string::npos;
         at = r.out.find(" Energy=", at + 1))
      ++evaluations;
    EXPECT_EQ(evaluations, c.evaluations);
    auto items = last_section(r.out, "eng>");
    ASSERT_EQ(items["H"].size(), 21u) << r.out;
    for (int k = 0; k < 21; ++k) EXPECT_NEAR(items["H"][k], ref.h[k], c.tolerance) << k;
    ASSERT_EQ(items["G"].size(), 6u);
    for (int p = 0; p < 6; ++p) EXPECT_NEAR(items["G"][p], ref.g[p], 1e-9) << p;
    EXPECT_TRUE(no_exchange_files());
  }
}

TEST_F(ScriptJob, TruncatedOutputStops) {
  const std::string script = dir_ + "/short.sh";
  // Three numbers where a gradient job needs an energy and six components, seven in all; the run
  // must end with status 1 and print no result section.
  std::ofstream(script) << "#!/bin/sh\necho -1.0 0.5 0.5\n";
  fs::permissions(script, fs::perms::owner_all);
  const ChildResult r = run("task=gradient theory=script", 1, script);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("holds 3 of the 7 numbers expected (energy, 6 gradient values)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>$Energy"), std::string::npos);
  EXPECT_TRUE(no_exchange_files());
}

// Without the variable `energy` the program `energy` of the PATH runs;
// without either the run stops before anything runs, naming
// the variable (not the shell's "energy: not found").
TEST_F(ScriptJob, UnsetVariableIsNamedBeforeAnythingRuns) {
  const std::string bin = dir_ + "/bin";
  fs::create_directory(bin);
  // The short PATH keeps an `energy` program installed elsewhere from being picked up, while the
  // system directories still supply the shell and awk. bin is empty for the first two runs.
  const std::string path = "PATH=" + bin + ":/usr/bin:/bin";
  const ChildResult none = run_with("task=gradient theory=script", 1, "env -u energy " + path);
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("\n theory SCRIPT: the environment variable `energy` is not set and no"
                          " program `energy` is on the PATH: set energy to the command of the"
                          " outside energy program"),
            std::string::npos)
      << none.out;
  EXPECT_EQ(none.out.find("command failed"), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("not found"), std::string::npos) << none.out;
  EXPECT_TRUE(no_exchange_files());
  // Here the variable is set but empty, which has a message of its own, apart from the one for a
  // variable removed with env -u.
  const ChildResult empty = run_with("task=gradient theory=script", 1, "energy= " + path);
  EXPECT_EQ(empty.status, 1) << empty.out;
  EXPECT_NE(empty.out.find(" the environment variable `energy` is empty and no program"),
            std::string::npos)
      << empty.out;

  // The harmonic script under the name `energy` is now the one thing that has changed since the
  // first run, so success shows that the PATH was searched.
  fs::copy_file(script_, bin + "/energy");
  fs::permissions(bin + "/energy", fs::perms::owner_all);
  const ChildResult found = run_with("task=gradient theory=script", 1, "env -u energy " + path);
  ASSERT_EQ(found.status, 0) << found.out;
  const Surface ref = harmonic(kX);
  auto items = last_section(found.out, "eng>");
  ASSERT_EQ(items["G"].size(), 6u) << found.out;
  for (int p = 0; p < 6; ++p) EXPECT_NEAR(items["G"][p], ref.g[p], 1e-9) << p;
}

}  // namespace external_energy_test
} // namespace
