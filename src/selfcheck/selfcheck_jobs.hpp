// Developer tests reached through task words; all collective.
#pragma once

#include <string>

namespace talvero {

// TEST_V task: conjugate gradients on the Coulomb metric of the fit basis,
// preconditioned by the exact inverse over the one charged function per
// atom; one " it=" line per pass.
void test_v_metric_cg(const char* molecule, const char* fit_basis);
// TEST_VINV<n> tasks: inversion test of order n.
void test_vinv_metric_inverse(const char* molecule, const char* fit_basis, int n);
// TEST_V44BBA: the two-spinor potential and fitted-Coulomb nuclear gradients
// against central differences of their energies, per coordinate.
void test_v44bba_run();
// Every other task word beginning with TEST: TEST_V44BBA runs and returns,
// so that the job ends normally; a word that names no test prints the line
// test_unknown_word_line gives and ends every process with status 1.
void test_task_word_run(const char* task);
// " unknown developer test 'WORD': ..." for a TEST word that names no test.
std::string test_unknown_word_line(const char* task);

} // namespace talvero
