// Fit-density charges: each s fit function's coefficients times its
// integral c (pi/a)^(3/2), the per-atom sums and the totals; p functions
// carry no charge and are not listed.
#include "properties/fit_charges_report.hpp"

#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {
namespace fit_charges_report_test {
namespace {

// A two-atom system and hand-picked coefficient records are stored, the report is printed from
// them, and its whole text is compared with text built here. The expected lines come from the
// closed formula for the s integrals, so the report's own integrals are not used. Rows, per-atom
// sums and totals are accumulated in one loop and formatted in the order in which the report
// prints them.
TEST(FitChargesReport, ChargesOfTheSFunctions) {
  test::init_runtime(16, 16);
  // Atom 1: s(0.5), p(1.0), s(2.0); atom 2: s(0.8). Functions: s s p p p | s
  // (shells sorted by L within a set).
  test::store_molecule_and_basis("$molecule units=b\n cartesian\n 8 0 0 0\n 2 0 0 1.8\n$end\n",
                                 {{test::shell_input(0, {0.5}, {1.0}),
                                   test::shell_input(1, {1.0}, {1.0}),
                                   test::shell_input(0, {2.0}, {1.0})},
                                  {test::shell_input(0, {0.8}, {1.0})}},
                                 {0, 1});
  {
    // The stored shells are written a second time as Basis2, so both records describe the same
    // functions in the same order.
    molecule_rec* mol = mol_load(0, rec::Molecule);
    bas_store(rec::Basis2, bas_load(0, rec::Basis, mol));
    mem(mol, 0, -1);
  }
  // Entries 0, 1 and 5 belong to the s functions. The 5s sit on the p functions and would visibly
  // spoil the sums if they were counted.
  test::write_doubles(rec::da, {0.1, 0.2, 5, 5, 5, 0.3});
  test::write_doubles(rec::db, {0.05, 0.1, 5, 5, 5, 0.2});
  test::write_doubles(rec::atomic_d, {0.2, 0.2, 5, 5, 5, 0.4});
  const std::string out = test::capture_stdout([] { out_print_fit_charges(); });
  const double pi = 3.141592653589793;
  // The contraction coefficients are 1, so c drops out; the first integral is (pi/0.5)^1.5 =
  // 15.7496.
  const double q[3] = {std::pow(pi / 0.5, 1.5), std::pow(pi / 2.0, 1.5), std::pow(pi / 0.8, 1.5)};
  const double a[3] = {0.1, 0.2, 0.3}, b[3] = {0.05, 0.1, 0.2}, t[3] = {0.2, 0.2, 0.4};
  const int atom[3] = {1, 1, 2};
  std::string expect = " density expansion coefficients\n L=0 components:\n"
                       " at.    alpha     beta      total     spin    deform. \n";
  // A full row takes 4 + 5 * 10 characters and a newline, 55 in all, well within the buffer.
  char line[96];
  double sums[2][5] = {}, total[3] = {};
  for (int k = 0; k < 3; ++k) {
    // The first row gives 1.57496, 0.78748, 2.36244, 0.78748 and -0.78748; the last is (0.1 + 0.05
    // - 0.2) * 15.7496.
    const double v[5] = {a[k] * q[k], b[k] * q[k], (a[k] + b[k]) * q[k], (a[k] - b[k]) * q[k],
                         (a[k] + b[k] - t[k]) * q[k]};
    std::snprintf(line, sizeof line, "%4d%10.5lf%10.5lf%10.5lf%10.5lf%10.5lf\n", atom[k], v[0],
                  v[1], v[2], v[3], v[4]);
    expect += line;
    // Sums use the unrounded values, so they can differ in the last digit from adding up the
    // printed rows.
    for (int i = 0; i < 5; ++i) sums[atom[k] - 1][i] += v[i];
    // The closing line has only alpha, beta and total.
    for (int i = 0; i < 3; ++i) total[i] += v[i];
  }
  expect += " totals:\n";
  for (int i = 0; i < 2; ++i) {
    std::snprintf(line, sizeof line, "%4d%10.5lf%10.5lf%10.5lf%10.5lf%10.5lf\n", i + 1, sums[i][0],
                  sums[i][1], sums[i][2], sums[i][3], sums[i][4]);
    expect += line;
  }
  std::snprintf(line, sizeof line, "    %10.5lf%10.5lf%10.5lf\n\n", total[0], total[1], total[2]);
  expect += line;
  EXPECT_EQ(out, expect);
}

} // namespace
}  // namespace fit_charges_report_test
} // namespace talvero
