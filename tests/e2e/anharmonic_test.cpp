// ANHARMONIC jobs on pair potentials computed by a SCRIPT program: a
// harmonic bond (the oscillator levels, nine scanned points), a Morse bond
// against its closed-form levels, the mode selection, and a run resumed from
// the printed "surf>" sections.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace anharmonic_e2e {
namespace anharmonic_test {

namespace fs = std::filesystem;
using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;

// E = -1 + sum over pairs f(r): harmonic f = k/2 (r - r0)^2 or Morse
// f = k (1 - exp(-a (r - r0)))^2, with the gradient and (mode 2) the packed
// Hessian f'' u u^T + f'/r (1 - u u^T) per pair.
const char* kPairScript = R"(#!/bin/sh
awk -v type=$PAIR -v k=$PAIR_K -v a=$PAIR_A -v r0=$PAIR_R0 '
NR==1 {mode=$1} NR==3 {n=$1}
NR>3 && NR<=3+n {i=NR-4; x[3*i]=$2; x[3*i+1]=$3; x[3*i+2]=$4}
END {
  m=3*n; e=-1
  for (p=0;p<m;p++) { g[p]=0; for (q=0;q<m;q++) h[p,q]=0 }
  for (i=1;i<n;i++) for (j=0;j<i;j++) {
    r2=0; for (t=0;t<3;t++) { d[t]=x[3*i+t]-x[3*j+t]; r2+=d[t]*d[t] }
    r=sqrt(r2)
    if (type=="morse") { y=exp(-a*(r-r0)); f=k*(1-y)^2; f1=2*k*a*y*(1-y); f2=2*k*a*a*y*(2*y-1) }
    else { f=0.5*k*(r-r0)^2; f1=k*(r-r0); f2=k }
    e+=f
    for (t=0;t<3;t++) { g[3*i+t]+=f1*d[t]/r; g[3*j+t]-=f1*d[t]/r }
    for (s=0;s<3;s++) for (t=0;t<3;t++) {
      u=d[s]*d[t]/r2; K=f2*u + f1/r*((s==t)-u)
      h[3*i+s,3*i+t]+=K; h[3*j+s,3*j+t]+=K; h[3*i+s,3*j+t]-=K; h[3*j+s,3*i+t]-=K
    }
  }
  printf "%.17g\n", e
  for (p=0;p<m;p++) printf "%.17g\n", g[p]
  if (mode==2) for (p=0;p<m;p++) for (q=0;q<=p;q++) printf "%.17g\n", h[p,q]
}'
)";

constexpr double kWavenumber = 219474.6;
const double kHydrogen = 1.007825 * 1822.888486209;  // electron masses of the table's hydrogen

struct Pair {
  const char* type;
  double k, a, r0;
};

class AnharmonicJob : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = talvero::test::make_temp_dir();
    script_ = dir_ + "/pair.sh";
    std::ofstream(script_) << kPairScript;
    fs::permissions(script_, fs::perms::owner_all);
  }

  ChildResult run(const Pair& p, const std::string& atoms, const std::string& extra = "",
                  int np = 1) {
    const std::string input = dir_ + "/job.inp";
    std::ofstream(input) << "$system memory=16 disk=-8 $end\n$control task=anharmonic "
                            "theory=script $end\n$molecule units=b cartesian\n"
                         << atoms << "$end\n" << extra;
    std::ostringstream env;
    env.precision(17);
    env << "energy=" << script_ << " PAIR=" << p.type << " PAIR_K=" << p.k << " PAIR_A=" << p.a
        << " PAIR_R0=" << p.r0 << " ";
    std::string launcher = talvero::test::talvero_exe();
    if (np > 1)
      launcher = talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " + launcher;
    return run_command("cd " + dir_ + " && " + env.str() + launcher + " job.inp");
  }

  std::string dir_;
  std::string script_;
};

const std::string kDiatomic = " 1 0 0 0\n 1 0 0 1.4\n";

double number_after(const std::string& out, const std::string& pattern) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(pattern))) return NAN;
  return std::stod(m[1]);
}

// The printed levels " n: e = ... (...)" of the last mode, cm^-1.
std::vector<double> levels(const std::string& out) {
  std::vector<double> e;
  const std::regex line(R"( +\d: e = +(-?[0-9.]+) \()");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    e.push_back(std::stod((*it)[1]));
  return e;
}

// The "surf>" lines without their tag: input groups `surface`.
std::string surface_groups(const std::string& out) {
  std::istringstream in(out);
  std::string line, text;
  while (std::getline(in, line))
    if (line.starts_with("surf>")) text += line.substr(5) + "\n";
  return text;
}

TEST_F(AnharmonicJob, HarmonicBondGivesTheOscillatorLevels) {
  const Pair p{"harmonic", 0.4, 0.0, 1.4};
  const double mu = 0.5 * kHydrogen;
  const double omega = std::sqrt(p.k / mu);
  for (int np : {1, 2}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(p, kDiatomic, "", np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(number_after(r.out, R"( mode  1: harmonic frequency = +([0-9.]+) )"),
                omega * kWavenumber, 0.006);
    // Level 8.5 at the fourth step of each direction: nine points.
    EXPECT_NE(r.out.find("surf> nx( 1)= 9\n"), std::string::npos) << r.out;
    EXPECT_EQ(count_of(r.out, " enough."), 2);
    EXPECT_EQ(count_of(r.out, " cartesian displacement"), 8);
    const std::vector<double> e = levels(r.out);
    ASSERT_EQ(e.size(), 4u) << r.out;
    // The natural spline through nine points of a parabola, continued
    // linearly beyond them, lies below it near and past the ends: the ground
    // level within 5e-4 of its value, the third excited one within 1 percent.
    for (int n = 0; n < 4; ++n)
      EXPECT_NEAR(e[n], (n + 0.5) * omega * kWavenumber, (n == 0 ? 5e-4 : 0.01) * e[n]) << n;
    EXPECT_NEAR(number_after(r.out, R"(   Harmonic = +(\S+) au)"), 0.5 * omega, 5e-8);
  }
}

TEST_F(AnharmonicJob, MorseBondAgainstClosedFormAndResumed) {
  const Pair p{"morse", 0.3, 0.8, 1.4};
  const double mu = 0.5 * kHydrogen;
  const double omega = p.a * std::sqrt(2.0 * p.k / mu);
  const std::string atoms = " 1 0 0 0\n 1 0 0 1.4\n";
  const ChildResult r = run(p, atoms);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> e = levels(r.out);
  ASSERT_EQ(e.size(), 4u) << r.out;
  for (int n = 0; n < 4; ++n) {
    const double k = n + 0.5;
    const double exact = omega * k - omega * omega * k * k / (4.0 * p.k);
    EXPECT_NEAR(e[n], exact * kWavenumber, (n == 0 ? 2e-3 : 0.01) * e[n]) << n;
  }
  // The scan with steps of one oscillator length recovers the anharmonic
  // shift of the zero-point energy, -w^2 / (16 D), to within a fifth.
  const double shift = -omega * omega / (16.0 * p.k);
  const double zpe = number_after(r.out, R"(\n Anharmonic = +(\S+) au)");
  EXPECT_NEAR(number_after(r.out, R"(\n Difference = +(\S+) au)"), shift, 0.2 * -shift);
  EXPECT_NEAR(zpe, 0.5 * omega + shift, 0.2 * -shift);

  // Fed its own sections, the run scans nothing and repeats the result.
  const ChildResult again = run(p, atoms, surface_groups(r.out));
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(count_of(again.out, " cartesian displacement"), 0) << again.out;
  EXPECT_EQ(count_of(again.out, "Energy at Equilibrium"), 0);
  EXPECT_EQ(number_after(again.out, R"(\n Anharmonic = +(\S+) au)"), zpe);
}

TEST_F(AnharmonicJob, OnlyTheSelectedModesAreScanned) {
  const Pair p{"harmonic", 0.4, 0.0, 1.4};
  const std::string triangle = " 2 0 0 0\n 2 0 0 1.4\n 2 0 1.2124355652982142 0.7\n";
  const ChildResult r = run(p, triangle, "$surface mv=2 $end\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count_of(r.out, " mode  2: cartesian displacement"), 8) << r.out;
  EXPECT_EQ(count_of(r.out, " cartesian displacement"), 8);
  const double w2 = number_after(r.out, R"( mode  2: harmonic frequency = +([0-9.]+) )");
  EXPECT_NEAR(number_after(r.out, R"(   Harmonic = +(\S+) au)"), 0.5 * w2 / kWavenumber, 1e-7);
}

TEST_F(AnharmonicJob, ResumedRunScansOnlyTheUnfinishedModes) {
  const Pair p{"harmonic", 0.4, 0.0, 1.4};
  const std::string triangle = " 2 0 0 0\n 2 0 0 1.4\n 2 0 1.2124355652982142 0.7\n";
  const ChildResult full = run(p, triangle);
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(count_of(full.out, " cartesian displacement"), 24);
  // Without the points of the last mode, only that mode is scanned again,
  // against the reference energy of the first run.
  std::string groups = surface_groups(full.out);
  const std::size_t last = groups.find("$surface\n nx( 3)=");
  ASSERT_NE(last, std::string::npos) << groups;
  groups = groups.substr(0, last) + groups.substr(groups.find("$end\n", last) + 5);
  const ChildResult again = run(p, triangle, groups);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(count_of(again.out, " cartesian displacement"), 8) << again.out;
  EXPECT_EQ(count_of(again.out, " mode  3: cartesian displacement"), 8);
  EXPECT_EQ(number_after(again.out, R"(\n Anharmonic = +(\S+) au)"),
            number_after(full.out, R"(\n Anharmonic = +(\S+) au)"));
}

TEST_F(AnharmonicJob, BadRestartPointsStop) {
  const Pair p{"harmonic", 0.4, 0.0, 1.4};
  const ChildResult r = run(p, kDiatomic, "$surface nx(1)=101 $end\n");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("nx(1)=101?"), std::string::npos) << r.out;
}

}  // namespace anharmonic_test
} // namespace
