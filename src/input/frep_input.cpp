#include "input/frep_input.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdio>
#include <iterator>

namespace talvero {

namespace {

// Row boundaries of the periodic table over the parameter entries.
constexpr int kFrepRows[] = {1, 3, 11, 19, 37, 55, 87, 103};

} // namespace

int inp_read_frep_parameters(double* p, std::FILE* file, const char* group, int n) {
  vec_fill(p, n, 0.0);
  if (inp_read_group(file, group, {{"p", INP_DOUBLE, n - 1, p + 1}}) != 0) run_abort();
  if (!(vec_max_abs(p, n) > 0.0)) return -1;
  for (int r = 0; r + 1 < static_cast<int>(std::size(kFrepRows)); ++r) {
    const int lo = kFrepRows[r];
    const int hi = kFrepRows[r + 1] < n ? kFrepRows[r + 1] : n;
    if (lo >= hi) break;
    const double largest = p[lo + vec_index_max(p + lo, hi - lo)];
    for (int k = lo; k < hi; ++k) {
      if (p[k] <= 0.0) p[k] = largest;
      std::printf(" %4.2lf", p[k]);
    }
    std::printf("\n");
  }
  return 0;
}

void frep_read_group(const char* path, const char* group, const char* record) {
  std::FILE* file = stdin;
  if (path && path[0] != '\0') {
    file = std::fopen(path, "r");
    if (!file) run_abort();
  }
  double p[FREP_ENTRIES];
  inp_read_frep_parameters(p, file, group, FREP_ENTRIES);
  if (file != stdin) std::fclose(file);
  rec_write(record, 0, p, sizeof p);
}

} // namespace talvero
