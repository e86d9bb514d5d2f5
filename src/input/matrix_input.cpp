/*
 * Reads two packed triangular matrices from one group of standard input and stores them as
 * records. The group is read twice: the first pass takes only the order, which fixes the size of
 * the work space, and the second fills the two arrays. An absent second matrix is then replaced by
 * the first, and both records are written even when the group gave neither.
 */
#include "input/matrix_input.hpp"

#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// 65535 * 65536 / 2 = 2147450880 fits an int, while order 65536 would need 2147516416.
constexpr int kMaxPackedOrder = 65535; // n(n+1)/2 still counts as an int

constexpr InpKeySpec kMatrixKeys[] = {
    inp_int("n").in(inp_span(0, kMaxPackedOrder)).def("0").means(
        "the order of the density matrices (the basis functions)"),
    inp_real("da").sized("n(n+1)/2").in(inp_span(-1e6, 1e6)).def("0").means(
        "the packed alpha density matrix"),
    inp_real("db").sized("n(n+1)/2").in(inp_span(-1e6, 1e6)).def("the alpha one").means(
        "the packed beta density matrix"),
};

} // namespace

const InpGroupTable inp_table_matrix =
    inp_group_table("matrix", "matrix", "COMPARE: the densities of the first state", kMatrixKeys);
const InpGroupTable inp_table_matrix1 =
    inp_group_table("matrix1", "matrix1", "COMPARE: the densities of the second state", kMatrixKeys);

int inp_read_matrix_pair(const char* record_a, const char* record_b, const char* group,
                         const char* key_a, const char* key_b, const char* key_n) {
  // The order first: it sizes the matrices. Their keys are accepted and
  // skipped in this pass.
  int n = 0;
  // A copy, since the shared table is const and the caller names the group; the key specs stay
  // those of `matrix`.
  InpGroupTable table = inp_table_matrix;
  table.group = group;
  table.id = group;
  if (inp_read_group(stdin, table, {{key_n, &n}}) != 0) run_abort();
  if (n < 0 || n > kMaxPackedOrder) {
    std::printf("\n %s: %s = %d?\n", group, key_n, n);
    run_abort();
  }
  // Widened before the product: 65535 * 65536 = 4294901760 overflows an int.
  const i64 m = static_cast<i64>(n) * (n + 1) / 2;
  if (!inp_request_fits(group, key_n, n, 16.0 * static_cast<double>(m),
                        "two packed matrices of n(n+1)/2 doubles"))
    run_abort();
  const MemDoubles a(2 * m);
  double* da = a.data();
  double* db = a.data() + m;
  std::fill(da, da + 2 * m, 0.0);
  if (inp_read_group(stdin, table,
                     {{key_n, &n}, {key_a, da, static_cast<int>(m)}, {key_b, db, static_cast<int>(m)}}) != 0)
    run_abort();

  auto nonzero = [m](const double* x) {
    return std::any_of(x, x + m, [](double v) { return v != 0.0; });
  };
  int result = 0;
  const bool has_a = nonzero(da);
  const bool has_b = nonzero(db);
  // Given means that some element is nonzero, so a matrix typed as zeros counts as absent. A
  // second matrix alone leaves the result 0.
  if (has_a && !has_b) {
    std::copy(da, da + m, db);
    result = 1;
  } else if (has_a && has_b) {
    result = 2;
  }
  rec_write(record_a, 0, da, m * 8);
  rec_write(record_b, 0, db, m * 8);
  return result;
}

} // namespace talvero
