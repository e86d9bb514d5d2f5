// Grid-size listing: one heading per atom and one line per radial shell
// with the shell's angular size in the first grid.
#include "molecule/grid_report.hpp"

#include "molecule/grid_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace talvero {
namespace grid_report_test {
namespace {

TEST(GridReport, ShellSizesPerAtom) {
  test::init_runtime(4, 4);
  test::store_model_molecule({8, 1}, {0, 0, 0, 0, 0, 1.8});
  grid_rec* g = mol_grid_alloc(2, 5);
  g->nradial[0] = 3;
  g->nradial[1] = 2;
  mol_grid_set_shell_pointers(g);
  const int sizes[5] = {14, 26, 50, 6, 38};
  for (int r = 0; r < 3; ++r) g->shell_sizes[0][2 * r] = sizes[r], g->shell_sizes[0][2 * r + 1] = 1;
  for (int r = 0; r < 2; ++r)
    g->shell_sizes[1][2 * r] = sizes[3 + r], g->shell_sizes[1][2 * r + 1] = 1;
  mol_store_grid(rec::Grid, g);
  mem(g, 0, -1);
  const std::string out = test::capture_stdout([] { out_print_grid_sizes(); });
  EXPECT_EQ(out, "\ngrid> center  1, atom  8:\ngrid>   1:   14\ngrid>   2:   26\ngrid>   3:   50\n"
                 "\ngrid> center  2, atom  1:\ngrid>   1:    6\ngrid>   2:   38\n\n");
}

} // namespace
}  // namespace grid_report_test
} // namespace talvero
