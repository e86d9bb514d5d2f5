// The MBF populations of a converged water/cc-pVDZ SCF, taken from the
// analysis itself rather than from its printed table: in the final basis
// the populations are the diagonal of S D of an idempotent density, so
// summed over the atoms they give the electron count to rounding; the two
// hydrogens carry the same population by symmetry; the printed charges are
// the nuclear charges less these populations.
#include "population_output.hpp"
#include "analysis/mbf/projection_analysis.hpp"

#include "integrals/one_electron/one_electron_driver.hpp"
#include "jobs/task_dispatch.hpp"
#include "molecule/record_names.hpp"
#include "analysis/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace mbf_population_sum_test {
namespace {

using test::capture_stdout;

// Water (angstrom) written in bohr.
std::string water_input() {
  const double bohr = 0.52917721067;
  const double xyz[3][4] = {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=cc-pVDZ\n"
       " print=energy\n$end\n$scf convergence=1e-10 $end\n$molecule units=b mult=1\n cartesian\n";
  for (const auto& a : xyz) s << " " << a[0] << " " << a[1] / bohr << " " << a[2] / bohr << " " << a[3] / bohr << "\n";
  s << "$end\n";
  return s.str();
}

TEST(MbfPopulationSum, WaterDoubleZetaPopulationsAddUpToTheElectronCount) {
  test::init_runtime(64, 64);
  // The converged SCF of the job driver, in this process.
  ::setenv("basis", (test::source_dir() + "/data/basis").c_str(), 1);
  const std::string path = test::write_temp_file(water_input());
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  capture_stdout([] {
    run_read_system();
    job_run_task();
  });
  ASSERT_EQ(rec_exists(rec::Ca), 1);

  // The analysis as the property report runs it for a closed shell.
  double enuc = 0.0, nuclear_moments[9];
  capture_stdout([&] {
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record, 1e-15,
                     rec::mbf_Sx, no_record, no_record, no_record, no_record, &enuc, nullptr,
                     nuclear_moments, 0);
  });
  std::vector<double> pop(3, -1.0);
  int Nc = 0, No = 0;
  mbf_projection_args a;
  a.overlap = rec::S;
  a.moments = rec::mbf_Sx;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.Nc = &Nc;
  a.No = &No;
  a.na = a.nb = 5;
  a.closed = 1;
  a.mode = 1;
  a.level = 2;
  a.populations = pop.data();
  const std::string out = capture_stdout([&] { mbf_projection_analysis(a); });

  EXPECT_EQ(Nc, 1);
  EXPECT_EQ(No, 6);
  EXPECT_NEAR(pop[0] + pop[1] + pop[2], 10.0, 1e-10) << out;
  EXPECT_NEAR(pop[1], pop[2], 1e-8);
  EXPECT_GT(pop[0], 8.0); // oxygen draws charge from the hydrogens
  const std::vector<double> q = test::last_population_charges(out, 3);
  ASSERT_EQ(q.size(), 3u) << out;
  const double Z[3] = {8.0, 1.0, 1.0};
  for (int A = 0; A < 3; ++A) EXPECT_NEAR(q[A], Z[A] - pop[A], 6e-6) << A;

  // The matrix listings of the print flag: absent without it; with it every
  // listing of a closed shell once, in the order of the analysis, the
  // overlap labelled by basis functions (the oxygen 1s first, unit
  // diagonal), and the same populations.
  const char* titles[] = {"\nSnn:\n",  "\nHnna:\n", "\nSnnx:\n", "\nSnny:\n", "\nSnnz:\n",
                          "\nBnmo:\n", "\nSmmo:\n", "\nHmma:\n", "\nBnma:\n", "\nSmma:\n",
                          "\nCa:\n",   "\nCnma:\n", "\nSmmxa:\n", "\nSmmza:\n"};
  for (const char* t : titles) EXPECT_EQ(out.find(t), std::string::npos) << t;
  a.print = 1;
  std::vector<double> pop2(3, -1.0);
  a.populations = pop2.data();
  const std::string listed = capture_stdout([&] { mbf_projection_analysis(a); });
  std::size_t at = 0;
  for (const char* t : titles) {
    const std::size_t p = listed.find(t, at);
    ASSERT_NE(p, std::string::npos) << t;
    at = p;
  }
  EXPECT_EQ(listed.find("\nHnnb:\n"), std::string::npos);
  char first[64];
  std::snprintf(first, sizeof first, "Snn:\n  m  n l  k\n  0  1 0  1 %12.8lf\n", 1.0);
  EXPECT_NE(listed.find(first), std::string::npos);
  for (int A = 0; A < 3; ++A) EXPECT_NEAR(pop2[A], pop[A], 1e-12) << A;
  ::unsetenv("basis");
  test::init_runtime(16, 16);
}

} // namespace
}  // namespace mbf_population_sum_test
} // namespace talvero
