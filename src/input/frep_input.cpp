/*
 * Turns a list of element parameters into a complete table indexed by atomic number and stores it
 * as a record. The file or standard input is opened first, the list is then scanned into a zeroed
 * array, gaps are filled row by row, and the array is written whole.
 */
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

constexpr InpKeySpec kFrepKeys[] = {
    inp_real("p", FREP_ENTRIES - 1).in(inp_at_most(1e3)).def("-").unit("bohr").means(
        "the pair repulsion parameters of the elements from Z = 1 (0 or less: the largest of its"
        " row of the periodic table)"),
};

} // namespace

const InpGroupTable inp_table_frep = inp_group_table(
    "frep", "frep", "theory FREP and ORIENT (also read from the basis library file)", kFrepKeys);

int inp_read_frep_parameters(double* p, std::FILE* file, const char* group, int n) {
  vec_fill(p, n, 0.0);
  InpGroupTable table = inp_table_frep;
  table.group = group;
  // Reading starts at p + 1, so the first value lands at Z = 1 and p[0] stays 0.
  if (inp_read_group(file, table, {{"p", p + 1, n - 1}}) != 0) run_abort();
  if (!(vec_max_abs(p, n) > 0.0)) return -1;
  for (int r = 0; r + 1 < static_cast<int>(std::size(kFrepRows)); ++r) {
    const int lo = kFrepRows[r];
    // The row end is exclusive and cut at n: with n = 103 the last row covers 87 to 102.
    const int hi = kFrepRows[r + 1] < n ? kFrepRows[r + 1] : n;
    if (lo >= hi) break;
    // If only p[6] = 1.5 is given in row 3 to 10, all eight entries become 1.5.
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
