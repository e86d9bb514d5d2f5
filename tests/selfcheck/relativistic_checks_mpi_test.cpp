// The spinor Fock and Coulomb-fit checks on several processes: their
// collective integral calls stay in step, the master's deviations stay at
// rounding level, and every process gets the same verdict, so that a
// failed check can end all of them together.
#include "selfcheck/relativistic_checks.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/record_names.hpp"
#include "spinor_inputs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace relativistic_checks_mpi_test {
namespace {

TEST(RelativisticChecksMpi, SpinorChecksAgreeOnEveryProcess) {
  test::init_runtime(32, 64);  // the Coulomb matrices of all fit functions at once
  test::store_spinor_inputs({0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0});
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    std::vector<shell_input_rec> s = {test::shell_input(0, {0.9}, {1.0}),
                                      test::shell_input(1, {1.5}, {1.0})};
    const shell_set_rec* set = bas_shell_set_build(s.data(), 2, 0);
    const int index[3] = {0, 0, 0};
    bas_store(rec::Basis2, bas_build(3, index, &set, mol->coords));
    mem(mol, 0, -1);
    test::write_doubles(rec::fa, std::vector<double>(12, 0.25));
  }
  int status[4] = {-1, -1, -1, -1};
  const std::string out = test::capture_stdout([&] {
    status[0] = test_spinor_fock_check();
    status[1] = test_spinor_coulomb_fit_check();
    status[2] = test_spinor_fock_check(0.0);
    status[3] = test_spinor_coulomb_fit_check(0.0);
  });
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(status[3], 1);
  if (!run_state.master) return;
  int count = 0;
  for (std::size_t at = out.find("\nmax="); at != std::string::npos;
       at = out.find("\nmax=", at + 1), ++count)
    EXPECT_LT(std::stod(out.substr(at + 5)), 1e-9) << out.substr(at, 20);
  EXPECT_EQ(count, 4);
}

// The two-component run over the real functions on several processes:
// every process gets the check's verdict, and with equal j- and j+
// contractions the energies of "df4.e" are the spinor check's "e:" list.
TEST(RelativisticChecksMpi, TwoComponentRunGivesTheSpinorCheckEnergies) {
  test::init_runtime(32, 64);
  test::store_spinor_inputs({0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0}, true);
  if (run_state.master) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    std::vector<shell_input_rec> s = {test::shell_input(0, {0.9}, {1.0}),
                                      test::shell_input(1, {1.5}, {1.0})};
    const shell_set_rec* set = bas_shell_set_build(s.data(), 2, 0);
    const int index[3] = {0, 0, 0};
    bas_store(rec::Basis2, bas_build(3, index, &set, mol->coords));
    mem(mol, 0, -1);
    test::write_doubles(rec::fa, std::vector<double>{0.3, 0.1, -0.2, 0.05, 0.2, 0.1, 0.0, -0.1,
                                                     0.25, 0.1, 0.05, -0.05});
  }
  int status = -1;
  const std::string out = test::capture_stdout([&] { status = scf_df4_run(); });
  EXPECT_EQ(status, 0);
  if (!run_state.master) return;
  const int m = 24;
  const std::vector<double> e = test::read_doubles(rec::df4_e, m);
  const std::size_t at = out.rfind("\ne:\n");
  ASSERT_NE(at, std::string::npos) << out.substr(0, 2000);
  std::istringstream in(out.substr(at + 4));
  for (int k = 0; k < m; ++k) {
    double x = 0.0;
    in >> x;
    EXPECT_NEAR(e[k], x, 1e-7 * std::max(1.0, std::fabs(x))) << k;
  }
  EXPECT_NEAR(e[0], e[1], 1e-8 * std::fabs(e[0]));  // a Kramers pair
}

// The Dirac spectrum's collective integral calls on every process count:
// without a magnetic field every electronic level is a degenerate Kramers
// pair, spin-orbit coupling included.
TEST(RelativisticChecksMpi, DiracSpectrumKramersPairs) {
  test::init_runtime(32, 64);
  test::store_spinor_inputs({0.0, 0.0, 0.1, 0.0, 1.4, 1.1, 0.2, -1.3, 1.0});
  const std::string out = test::capture_stdout([] { test_dirac_one_electron_spectrum(); });
  if (!run_state.master) return;
  std::vector<double> e;
  for (std::size_t at = out.find("\ne("); at != std::string::npos; at = out.find("\ne(", at + 1))
    e.push_back(std::stod(out.substr(out.find('=', at) + 1)));
  ASSERT_EQ(e.size(), 48u) << out.substr(0, 2000);  // 4 N, N = 12
  for (int k = 0; k < 24; k += 2) EXPECT_NEAR(e[k], e[k + 1], 1e-6 * std::fabs(e[k])) << k;
  EXPECT_LT(e[24], e[0]);  // the negative-energy half follows
}

} // namespace
}  // namespace relativistic_checks_mpi_test
} // namespace talvero
