// Developer tests reached through task words; all collective.
#pragma once

#include <string>

namespace talvero {

struct InpGroupTable;
// The keys of the groups of the developer tests MULTIPLY, the diagonalisation test and the grid check.
extern const InpGroupTable inp_table_multiply;
extern const InpGroupTable inp_table_test;
extern const InpGroupTable inp_table_gtest;


// TEST_V task: conjugate gradients on the Coulomb metric of the fit basis,
// preconditioned by the exact inverse over the one charged function per
// atom; one " it=" line per pass.
void test_v_metric_cg(const char* molecule, const char* fit_basis);
// TEST_VINV<n> tasks: inversion test of order n.
void test_vinv_metric_inverse(const char* molecule, const char* fit_basis, int n);
// Largest relative difference |g - h| / max(1, |g|) that TEST_V44BBA
// accepts between an analytic gradient g and its central difference h
// (step 1e-4 bohr); correct gradients differ by about 1e-8, tight core
// functions included.
inline constexpr double kSpinorGradientTolerance = 1e-5;
// TEST_V44BBA: the two-spinor potential and fitted-Coulomb nuclear gradients
// against central differences of their energies, per coordinate. Returns 1
// on every process (after a line naming the difference) when a difference
// exceeds tolerance, else 0.
int test_v44bba_run(double tolerance = kSpinorGradientTolerance);
// Every other task word beginning with TEST: TEST_V44BBA runs and returns,
// so that the job ends normally, or ends every process with status 1 when
// its check fails; a word that names no test prints the line
// test_unknown_word_line gives and ends every process with status 1.
void test_task_word_run(const char* task);
// " unknown developer test 'WORD': ..." for a TEST word that names no test.
std::string test_unknown_word_line(const char* task);

} // namespace talvero
