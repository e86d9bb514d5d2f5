// Placeholders until the developer tests are built.
#include "selfcheck/selfcheck_jobs.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void test_vinv_metric_inverse(const char*, const char*, int n) {
  char text[96];
  std::snprintf(text, sizeof text, "inversion test, n = %d (test_vinv_metric_inverse)", n);
  run_not_available(text);
}

} // namespace talvero
