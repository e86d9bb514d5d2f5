// Developer tests reached through task words; all collective.
#pragma once

namespace talvero {

// MULTIPLY task: parallel matrix-multiply benchmark.
void test_multiply_benchmark();
// TEST_V task over the molecule and the fit basis.
void test_v_metric_cg(const char* molecule, const char* fit_basis);
// TEST_VINV<n> tasks: inversion test of order n.
void test_vinv_metric_inverse(const char* molecule, const char* fit_basis, int n);
// Every other task word beginning with TEST.
void test_task_word_run(const char* task);

} // namespace talvero
