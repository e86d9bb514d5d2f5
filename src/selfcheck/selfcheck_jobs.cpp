// Placeholders until the developer tests are built.
#include "selfcheck/selfcheck_jobs.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void test_multiply_benchmark() {
  run_not_available("parallel matrix-multiply test (test_multiply_benchmark)");
}

void test_v_metric_cg(const char*, const char*) {
  run_not_available("fit metric test (test_v_metric_cg)");
}

void test_vinv_metric_inverse(const char*, const char*, int n) {
  char text[96];
  std::snprintf(text, sizeof text, "inversion test, n = %d (test_vinv_metric_inverse)", n);
  run_not_available(text);
}

void test_task_word_run(const char* task) {
  char text[128];
  std::snprintf(text, sizeof text, "developer test %.64s (test_task_word_run)", task);
  run_not_available(text);
}

} // namespace talvero
