// Placeholder until the result-section writers are built.
#include "input/result_writers.hpp"

#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

// Will read the order, then both packed matrices, and store them.
int inp_read_matrix_pair(const char*, const char*, const char* group, const char*, const char*,
                         const char*) {
  char what[128];
  std::snprintf(what, sizeof what, "matrix read-back of group %.32s (inp_read_matrix_pair)", group);
  run_not_available(what);
}

} // namespace talvero
