// Finite-difference second derivatives and the NSS_NUM loop: numeric against
// analytic FREP Hessians, the steps run and skipped, the read-back of step
// results from the input and the settings that cannot complete.
#include "jobs/finite_difference.hpp"

#include "jobs/model_potentials.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {
namespace finite_difference_test {
namespace {

using test::capture_stdout;
using test::read_doubles;
using test::read_ints;
using test::write_doubles;
using test::write_int;
using test::write_ints;
using test::write_text;

struct Atom {
  int z;
  // The third coordinate is named zc because z already holds the atomic number.
  double x, y, zc;
  int fragment;
};

// The coordinates are copied out before the loaded molecule is released, so callers can keep them
// across a later run and compare.
std::vector<double> molecule_coords() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  std::vector<double> x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  return x;
}

// A fresh store with "Molecule" and the records that the control group, the
// job input and the energy group leave for a HESSIAN job.
struct Job {
  std::vector<Atom> atoms;
  const char* theory = "FREP";
  // Kind of difference: 0 analytic, 1 forward, 2 central. Central needs 6 steps per atom, forward
  // 3.
  int nd = 2;
  double dx = 0.001;
  // First step, last step and a flag that adds the reference to a run starting later. A last step
  // of -1 means up to the end, and a first step of -1 takes the results from the input instead of
  // evaluating.
  std::vector<int> kd = {0, -1, 0};
  // The third entry says whether a Hessian is available: 1 makes the job return at once, and a
  // complete run sets it.
  std::vector<int> have = {1, 1, 0};
};

// Fills the Hessian record before a run, so a value still equal to it shows that the job stored no
// Hessian.
constexpr double kSentinel = 7.0;

// Starts the runtime anew and writes the records afresh, so it must come before each run that is
// to start from a known state, with the evaluation counter at 0.
void set_up(const Job& job) {
  test::init_runtime(64, 64);
  const int n = static_cast<int>(job.atoms.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    const Atom& a = job.atoms[static_cast<size_t>(i)];
    r[i].z = a.z;
    r[i].coords[0] = a.x;
    r[i].coords[1] = a.y;
    r[i].coords[2] = a.zc;
    r[i].fragment = a.fragment;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  // Steps through entries 0, 4 and 8, the diagonal of a 3 by 3 matrix, which makes the orientation
  // the identity.
  for (int k = 0; k < 9; k += 4) mol->orientation[k] = 1.0;
  mol->frag_mult[0] = 1;
  mol_store(rec::Molecule, mol);
  mem(mol, 0, -1);

  const std::int64_t n3 = 3 * n;
  write_text(rec::theory, job.theory, 64);
  write_text(rec::PRINT, "", 128);
  write_ints(rec::Natom, {n, n});
  write_int(rec::NEval, 0);
  write_ints(rec::haveE, job.have);
  write_int(rec::num_nd, job.nd);
  write_doubles(rec::num_dx, {job.dx});
  write_ints(rec::num_kd, job.kd);
  write_ints(rec::polariz, {0, 0});
  write_int(rec::grid_adapt, 0);
  write_doubles(rec::Energy, {0.0});
  write_doubles(rec::Dipole, std::vector<double>(9, 0.0));
  write_doubles(rec::Polariz, std::vector<double>(33, 0.0));
  write_doubles(rec::Gradient, std::vector<double>(static_cast<size_t>(n3), 0.0));
  write_doubles(rec::DipoleX, std::vector<double>(static_cast<size_t>(9 * n), 0.0));
  write_doubles(rec::PolarizX, std::vector<double>(static_cast<size_t>(99 * n), 0.0));
  // The packed triangle comes first and is followed by 9 * n + 6 further values. Three atoms give
  // 45 + 27 + 6 = 78, of which the tests read the first 45.
  write_doubles(rec::Hessian, std::vector<double>(static_cast<size_t>(n3 * (n3 + 1) / 2 + 9 * n + 6),
                                               kSentinel));
  write_doubles(rec::E6, {0.0, 0.0});
  // The nonzero entries stand at 1, 2, 6 and 8, the atomic numbers that occur in the molecules of
  // these tests.
  std::vector<double> p(103, 0.0);
  p[1] = 0.7;
  p[2] = 0.9;
  p[6] = 1.5;
  p[8] = 1.4;
  write_doubles(rec::frep, p);
}

// C and O in one fragment, He in another.
const std::vector<Atom> kThreeAtoms = {
    {6, 0.0, 0.0, 0.0, 0}, {8, 0.0, 0.0, 2.1, 0}, {2, 0.3, 0.2, 3.4, 1}};

// Largest deviation of the numeric Hessian from the analytic FREP Hessian.
double frep_hessian_error(int nd, double d) {
  // Runs the job with the given differences, then the analytic routine on the molecule the job
  // left behind, so a geometry that was not restored would also show up as an error.
  Job job;
  job.atoms = kThreeAtoms;
  job.nd = nd;
  job.dx = d;
  set_up(job);
  int result = -1;
  capture_stdout([&] { result = job_finite_difference(); });
  EXPECT_EQ(result, 0);
  const std::int64_t nh = 9 * 10 / 2;
  const std::vector<double> numeric = read_doubles(rec::Hessian, nh);
  // The results go to separate reference records, which keeps the numeric and the analytic Hessian
  // side by side.
  job_frep_theory(rec::test::ref_E, rec::test::ref_G, rec::test::ref_H, rec::Molecule, rec::frep, 2);
  const std::vector<double> analytic = read_doubles(rec::test::ref_H, nh);
  double worst = 0.0;
  for (std::int64_t k = 0; k < nh; ++k)
    worst = std::max(worst, std::fabs(numeric[static_cast<size_t>(k)] -
                                      analytic[static_cast<size_t>(k)]));
  return worst;
}

TEST(FiniteDifference, FrepHessianConvergesWithTheOrderOfTheDifferences) {
  struct Case {
    int nd;
    double ratio;  // error ratio when the step is halved: 2^order
    double tolerance;
  } cases[] = {{1, 2.0, 0.15}, {2, 4.0, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nd);
    // The leading error grows as the step to the power of the order, so going from 0.02 to 0.01
    // divides it by about 2 for forward and 4 for central differences. The tolerances leave room
    // for the higher terms.
    const double coarse = frep_hessian_error(c.nd, 0.02);
    const double fine = frep_hessian_error(c.nd, 0.01);
    // An error of exactly zero would mean that the Hessian was not made from differences at all,
    // and the ratio below would say nothing.
    EXPECT_GT(coarse, 0.0);
    EXPECT_NEAR(coarse / fine, c.ratio, c.tolerance) << coarse << " " << fine;
    EXPECT_LT(fine, c.nd == 2 ? 1e-3 : 5e-2);
  }
}

TEST(FiniteDifference, CompleteRunRestoresTheReferenceResults) {
  Job job;
  job.atoms = kThreeAtoms;
  set_up(job);
  const std::vector<double> x0 = molecule_coords();
  std::string out;
  int result = -1;
  out = capture_stdout([&] { result = job_finite_difference(); });
  EXPECT_EQ(result, 0);
  // Exact equality is a strict demand: adding a step and subtracting it again need not return the
  // same floating-point number.
  EXPECT_EQ(molecule_coords(), x0);  // bit for bit
  // Evaluated at the restored geometry and compared exactly, so an energy or gradient left over
  // from the last displaced step would fail.
  job_frep_theory(rec::test::ref_E, rec::test::ref_G, rec::test::ref_H, rec::Molecule, rec::frep, 1);
  EXPECT_EQ(read_doubles(rec::Energy, 1), read_doubles(rec::test::ref_E, 1));
  EXPECT_EQ(read_doubles(rec::Gradient, 9), read_doubles(rec::test::ref_G, 9));
  EXPECT_EQ(read_ints(rec::haveE, 3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(read_ints(rec::grid_adapt, 1)[0], 0);
  // The final section carries the Hessian; FREP computes no dipole, so the
  // section has neither the dipole nor its derivatives (their record holds
  // the zero differences of the dipole no step wrote).
  const size_t final_at = out.find("\n\neng>$Energy\n");
  // The numbered step sections start with "num>", so this search finds the section printed for the
  // final result and the checks below look from there on.
  ASSERT_NE(final_at, std::string::npos) << out;
  EXPECT_NE(out.find("eng> H=", final_at), std::string::npos);
  EXPECT_EQ(out.find("eng> D", final_at), std::string::npos);
  EXPECT_EQ(out.find("eng> Ax=", final_at), std::string::npos);
  EXPECT_EQ(read_doubles(rec::DipoleX, 27), std::vector<double>(27, 0.0));
}

// Which steps run: evaluations, numbered sections, result and records.
TEST(FiniteDifference, StepsRunAndSkipped) {
  // With n atoms the steps 1 to 3n go forward and, for central differences, 3n + 1 to 6n backward;
  // 0 is the reference. One atom therefore has backward steps 4 to 6, and a run ending at 4
  // includes just one of them.
  struct Case {
    int natom;
    int nd;
    std::vector<int> kd;
    std::vector<int> have;
    int result;
    std::vector<int> sections;  // numbered sections printed, in order
    const char* steps_line;     // null: none
  } cases[] = {
      // One atom, central differences: 6 steps and the reference.
      {1, 2, {0, -1, 0}, {1, 1, 0}, 0, {0, 1, 2, 3, 4, 5, 6}, nullptr},
      // Forward differences, steps 3 and 4 only: no reference, no Hessian.
      {2, 1, {3, 4, 0}, {1, 1, 0}, 1, {3, 4}, " steps 3 to 4\n\n"},
      // The reference flag adds step 0 to a run from a positive step.
      {1, 1, {2, -1, 1}, {1, 1, 0}, 1, {0, 2, 3}, " steps 2 to 3\n\n"},
      // The backward steps of a run that stops early.
      {1, 2, {0, 4, 0}, {1, 1, 0}, 1, {0, 1, 2, 3, 4}, " steps 0 to 4\n\n"},
      // A Hessian is available already: nothing at all.
      {1, 2, {0, -1, 0}, {1, 1, 1}, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nd << " " << c.kd[0] << " " << c.kd[1]);
    Job job;
    job.atoms = {{1, 0.25, -0.5, 1.0, 0}, {1, 0.5, 0.0, 2.5, 1}};
    // Cuts the list to its first atom in the cases with one atom.
    job.atoms.resize(static_cast<size_t>(c.natom));
    job.nd = c.nd;
    job.kd = c.kd;
    job.have = c.have;
    set_up(job);
    const std::vector<double> x0 = molecule_coords();
    int result = -1;
    const std::string out = capture_stdout([&] { result = job_finite_difference(); });
    EXPECT_EQ(result, c.result);
    // Each numbered section stands for one evaluation, so a skipped step must not raise the
    // counter.
    EXPECT_EQ(read_ints(rec::NEval, 1)[0], static_cast<int>(c.sections.size()));
    std::vector<int> printed;
    // The search text is 11 characters long and is followed by a three-digit number, so
    // "num>$Energy002" yields 2.
    for (size_t at = out.find("num>$Energy"); at != std::string::npos;
         at = out.find("num>$Energy", at + 1))
      printed.push_back(std::stoi(out.substr(at + 11, 3)));
    EXPECT_EQ(printed, c.sections) << out;
    const bool reference = !c.sections.empty() && c.sections[0] == 0;
    EXPECT_EQ(out.find(" COmpute ENERGY at the reference geometry:\n") != std::string::npos,
              reference);
    if (c.steps_line) {
      EXPECT_NE(out.find(c.steps_line), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find(" steps "), std::string::npos) << out;
    }
    // A partial run must put the geometry back as well, not just a complete one.
    EXPECT_EQ(molecule_coords(), x0);
    const std::vector<double> h = read_doubles(rec::Hessian, 6);
    // The marker survives in two situations: the run was partial (result 1), or a Hessian was
    // available from the start. Otherwise it must have been overwritten.
    EXPECT_EQ(h[0] == kSentinel, c.result == 1 || c.have[2] == 1) << h[0];
    EXPECT_EQ(read_ints(rec::haveE, 3)[2], c.result == 0 ? 1 : 0);
    if (c.have[2] == 1) {
      EXPECT_EQ(out, "");
    }
  }
}

TEST(FiniteDifference, StepLinesNameDirectionStepAndCoordinate) {
  Job job;
  job.atoms = {{1, 0.0, 0.0, 0.0, 0}};
  // Differs from the default of 0.001, so the printed length must come from the setting. With one
  // atom, forward on coordinate 3 is step 3 and backward on coordinate 1 is step 4.
  job.dx = 0.0025;
  set_up(job);
  const std::string out = capture_stdout([] { job_finite_difference(); });
  EXPECT_NE(out.find("\n NUMERICAL COMPUTATION OF SECOND DERIVATIVES\n"), std::string::npos);
  EXPECT_NE(out.find("\n Step 0.00250000 au FORWARD  for coordinate   3:\n"), std::string::npos);
  EXPECT_NE(out.find("\n Step 0.00250000 au BACKWARD for coordinate   1:\n"), std::string::npos);
  EXPECT_NE(out.find("\n NUMERICAL AND ANALYTICAL GRADIENT"), std::string::npos);
  EXPECT_NE(out.find(" gg= 0.000000000, 0.000000000\n"), std::string::npos) << out;
}

// Analytic second derivatives: one evaluation in mode 2. FREP computes no
// polarisability: the "Polariz" of the input is not printed as its own
// (the negated table of an evaluation that writes one: the HF Hessian of
// tests/e2e/field_derivatives_test.cpp).
TEST(FiniteDifference, AnalyticMethodEvaluatesOnceInHessianMode) {
  Job job;
  job.atoms = kThreeAtoms;
  job.nd = 0;
  set_up(job);
  std::vector<double> a(33, 0.0);
  for (int k = 0; k < 6; ++k) a[static_cast<size_t>(k)] = 0.5 * (k + 1);
  // Nonzero values, so that printing them would break the comparison of the whole output below.
  write_doubles(rec::Polariz, a);
  int result = -1;
  const std::string out = capture_stdout([&] { result = job_finite_difference(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(read_ints(rec::NEval, 1)[0], 1);
  EXPECT_EQ(out, "\n ANALYTICAL COMPUTATION OF SECOND DERIVATIVES\n");
  job_frep_theory(rec::test::ref_E, rec::test::ref_G, rec::test::ref_H, rec::Molecule, rec::frep, 2);
  // Exact equality is possible because no differences are involved: both Hessians come from an
  // analytic evaluation at the same geometry.
  EXPECT_EQ(read_doubles(rec::Hessian, 45), read_doubles(rec::test::ref_H, 45));
  EXPECT_EQ(read_ints(rec::haveE, 3)[2], 1);
}

// Step results given as input groups "energy%03d": nothing is evaluated, and
// the Hessian is symmetrised even when the step gradients are not.
TEST(FiniteDifference, ReadBackFromInputGroupsSymmetrises) {
  const double d = 0.01;
  double e[7];
  double g[7][3];
  double dip[7][3];
  // The gradients are deliberately not those of one energy function. For central differences the
  // raw element for coordinates 0 and 1 is -4.05 one way and -3.0 the other, so the stored value
  // must be their mean, -3.525.
  for (int k = 0; k < 7; ++k) {
    e[k] = -1.0 + 0.001 * k * k - 0.0003 * k;
    for (int c = 0; c < 3; ++c) {
      g[k][c] = 0.01 * (k + 1) * (c + 2) - 0.003 * k * c * c;
      dip[k][c] = 0.1 * c - 0.02 * k + 0.001 * k * c;
    }
  }
  for (int nd : {1, 2}) {
    SCOPED_TRACE(nd);
    std::string text;
    char line[512];
    // Group 000 is the reference. Forward differences need groups up to 003, central ones up to
    // 006.
    for (int k = 0; k <= 3 * nd; ++k) {
      // Seventeen significant digits let a double survive the way through text unchanged, which
      // the exact comparisons of energy, gradient and dipole further down rely on.
      std::snprintf(line, sizeof line,
                    "$energy%03d e=%.17g g=%.17g %.17g %.17g d=%.17g %.17g %.17g $end\n", k, e[k],
                    g[k][0], g[k][1], g[k][2], dip[k][0], dip[k][1], dip[k][2]);
      text += line;
    }
    const std::string path = test::write_temp_file(text);
    // The groups are read from standard input, so it is pointed at this round's file before the
    // job starts.
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    Job job;
    job.atoms = {{1, 0.0, 0.0, 0.0, 0}};
    job.nd = nd;
    job.dx = d;
    job.kd = {-1, -1, 0};
    set_up(job);
    int result = -1;
    const std::string out = capture_stdout([&] { result = job_finite_difference(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_ints(rec::NEval, 1)[0], 0);
    EXPECT_EQ(out.find("num>$Energy"), std::string::npos);

    // Central: rows of forward (1..3) minus backward (4..6) steps; forward:
    // rows 1..3 minus the reference.
    auto diff = [&](int b, int a) {
      // Half of a difference quotient: 0.25 / d is half of 1 / (2d), and 0.5 / d half of 1 / d.
      // Adding the term with its indices exchanged then gives the mean of the two elements.
      return nd == 2 ? 0.25 * (g[1 + b][a] - g[4 + b][a]) / d : 0.5 * (g[1 + b][a] - g[0][a]) / d;
    };
    const std::vector<double> h = read_doubles(rec::Hessian, 6);
    // The counter p follows the packed lower triangle row by row: (0,0), (1,0), (1,1), (2,0), so
    // element (2,0) is at 3.
    for (int a = 0, p = 0; a < 3; ++a)
      for (int b = 0; b <= a; ++b, ++p)
        EXPECT_NEAR(h[static_cast<size_t>(p)], diff(b, a) + diff(a, b), 1e-12) << a << b;
    const std::vector<double> dx = read_doubles(rec::DipoleX, 9);
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) {
        // Dipole derivatives are plain quotients without symmetrisation, since one index is a
        // coordinate and the other a dipole component.
        const double expect = nd == 2 ? (dip[1 + i][c] - dip[4 + i][c]) * 0.5 / d
                                      : (dip[1 + i][c] - dip[0][c]) / d;
        EXPECT_NEAR(dx[static_cast<size_t>(3 * i + c)], expect, 1e-12) << i << c;
      }
    // The reference results must come from group 000 and not from the group read last.
    EXPECT_EQ(read_doubles(rec::Energy, 1)[0], e[0]);
    EXPECT_EQ(read_doubles(rec::Gradient, 3), (std::vector<double>{g[0][0], g[0][1], g[0][2]}));
    EXPECT_EQ(read_doubles(rec::Dipole, 3), (std::vector<double>{dip[0][0], dip[0][1], dip[0][2]}));
    EXPECT_EQ(read_ints(rec::haveE, 3)[2], 1);

    // The gradient check of coordinate 2 against the given gradient.
    const double f = (e[2] - e[0]) / d;
    if (nd == 2) {
      // Step 5 is the backward partner of step 2 for one atom, so c = (-0.9966 + 0.9765) * 0.5 /
      // 0.01 = -1.005. The central table prints this value after the forward one.
      const double c = (e[2] - e[5]) * 0.5 / d;
      std::snprintf(line, sizeof line, " %12.9lf (%12.9lf) %12.9lf (%12.9lf) %12.9lf\n", f,
                    f - g[0][1], c, c - g[0][1], g[0][1]);
    } else {
      std::snprintf(line, sizeof line, " %12.9lf (%12.9lf) %12.9lf\n", f, f - g[0][1], g[0][1]);
    }
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  }
}

TEST(FiniteDifference, MissingStepGroupStops) {
  const std::string path =
      test::write_temp_file("$energy000 e=-1 g=0 0 0 $end\n$energy001 e=-1 g=0 0 0 $end\n");
  // The child redirects its own standard input, so the parent's stays as it was. Groups 000 and
  // 001 are present, which makes 002 the first missing one and the one the message must name.
  const test::ChildResult r = test::run_in_child([&] {
    if (!std::freopen(path.c_str(), "r", stdin)) std::_Exit(3);
    Job job;
    job.atoms = {{1, 0.0, 0.0, 0.0, 0}};
    job.kd = {-1, -1, 0};
    set_up(job);
    job_finite_difference();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n $energy002: no energy and gradient for step 2 in the input\n"),
            std::string::npos)
      << r.out;
}

// A first step of -1 is the read-back setting, so -2 is the first value refused. A step length of
// 0 would put a zero in the divisor of each difference.
TEST(FiniteDifference, SettingsThatCannotCompleteStop) {
  struct Case {
    int nd;
    double dx;
    std::vector<int> kd;
    const char* message;
  } cases[] = {
      {3, 0.001, {0, -1, 0}, "\n d2edr2: displace=3? (0 analytic, 1 forward, 2 central differences)\n"},
      {-1, 0.001, {0, -1, 0}, "\n d2edr2: displace=-1?"},
      {2, 0.001, {-2, -1, 0}, "\n d2edr2: first step -2?\n"},
      {1, 0.0, {0, -1, 0}, "\n d2edr2: length=0?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const test::ChildResult r = test::run_in_child([&] {
      Job job;
      job.atoms = {{1, 0.0, 0.0, 0.0, 0}};
      job.nd = c.nd;
      job.dx = c.dx;
      job.kd = c.kd;
      set_up(job);
      job_finite_difference();
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // The refusal comes before the first step, so no numbered section may appear.
    EXPECT_EQ(r.out.find("num>"), std::string::npos);
  }
}

// NSS_NUM: n + 1 evaluations announced through "ns_i"; with an evaluation
// that changes nothing every difference is 0.
TEST(NssLoop, RunsNPlusOneEvaluationsAndPrintsTheTables) {
  Job job;
  job.atoms = {{1, 0.0, 0.0, 0.0, 0}};
  job.theory = "NONE";
  set_up(job);
  // Two displacements, hence three evaluations: the undisplaced one and one for each.
  write_int(rec::ns_n, 2);
  write_doubles(rec::Energy, {-2.5});
  write_doubles(rec::ns_v, {0.125, -0.5});
  const std::string out = capture_stdout([] { job_nss_loop(); });
  EXPECT_EQ(read_ints(rec::NEval, 1)[0], 3);
  EXPECT_EQ(read_ints(rec::ns_i, 1)[0], 1);
  EXPECT_EQ(read_doubles(rec::ns_d, 1)[0], 0.001);
  EXPECT_EQ(read_doubles(rec::ns_e1, 3), std::vector<double>(3, -2.5));
  // The two values are stored once per evaluation, one pair after the other, which makes 3 * 2 = 6
  // numbers.
  EXPECT_EQ(read_doubles(rec::ns_v1, 6), (std::vector<double>{0.125, -0.5, 0.125, -0.5, 0.125, -0.5}));
  char expect[512];
  // Each row of the first table pairs a stored value with its difference, so 0.125 and -0.5 stand
  // beside zeros; the second table holds differences alone.
  std::snprintf(expect, sizeof expect, "q:\n %9.6lf %9.6lf\n %9.6lf %9.6lf\nss:\n %9.6lf %9.6lf\n %9.6lf %9.6lf\n",
                0.125, 0.0, -0.5, 0.0, 0.0, 0.0, 0.0, 0.0);
  EXPECT_EQ(out, expect);
}

} // namespace
}  // namespace finite_difference_test
} // namespace talvero
