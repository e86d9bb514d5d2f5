/*
 * Builds the one- and two-electron input of an active-space calculation from records, and prints
 * blocks of four-index values. The core step folds the core orbitals into an energy and an
 * effective one-electron operator. The two-electron integrals take two steps that must run in
 * order, since the second reads the blocks the first writes; both work one active pair at a time.
 * The three transformations take their orbitals from the same coefficient record, skipping the
 * core columns, and pass results on through records.
 */
#include "correlation/ci/ci_active_integrals.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t sz_active_integrals(i64 n) { return static_cast<std::size_t>(n); }

// The no active columns of the coefficient record.
std::vector<double> active_columns(record_name<double> coefficients, int N, int nc, int no) {
  // The last argument is the starting element: N = 10, nc = 2, no = 3 reads 30 values from element
  // 20.
  std::vector<double> C(sz_active_integrals(i64(N) * no));
  rec_read_as(coefficients, C.data(), i64(N) * no, i64(nc) * N);
  return C;
}

} // namespace

void mcscf_active_hamiltonian_from_fock(record_name<double> active_operator,
                                        record_name<double> h_record, record_name<double> g_record,
                                        record_name<double> dc_record,
                                        record_name<double> coefficient_record, double* energy,
                                        int N, int nc, int no) {
  if (!run_state.master) return;
  const i64 np = i64(N) * (N + 1) / 2;
  const std::vector<double> C = active_columns(coefficient_record, N, nc, no);
  std::vector<double> h(sz_active_integrals(np)), Dc(sz_active_integrals(np)), F(sz_active_integrals(np));
  rec_read_as(h_record, h.data(), np);
  rec_read_as(dc_record, Dc.data(), np);
  *energy += mat_trace_product(h.data(), Dc.data(), N, 0, 0);
  rec_read_as(g_record, F.data(), np);
  // From here F is h + G, so the second trace supplies the other Tr(h Dc). With Tr(h Dc) = -3 and
  // Tr(G Dc) = 1 the two additions are -3 and -2, together 2 * (-3) + 1 = -5.
  for (i64 k = 0; k < np; ++k) F[sz_active_integrals(k)] += h[sz_active_integrals(k)];
  *energy += mat_trace_product(F.data(), Dc.data(), N, 0, 0);
  // Replaces G by h + G, so a repeated call on the same record would add h again.
  rec_write_as(g_record, F.data(), np);
  std::vector<double> T(sz_active_integrals(i64(N) * no)), Ha(sz_active_integrals(i64(no) * (no + 1) / 2));
  // With no active orbitals the products are skipped, but the energy and the core operator above
  // are still updated.
  if (no > 0) {
    mat_mult_blocked(F.data(), C.data(), T.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
    // The final 0 flag stores the symmetric result packed, matching the no(no + 1)/2 size of Ha.
    mat_mult_blocked(C.data(), T.data(), Ha.data(), no, N, no, 1.0, 0.0, -1, 1, 0);
  }
  rec_write_as(active_operator, Ha.data(), i64(Ha.size()));
}

void mcscf_transform_active_third_index(record_name<double> out, record_name<double> half,
                                        record_name<double> coefficient_record, int N, int nc,
                                        int no) {
  if (!run_state.master) return;
  const i64 np = i64(N) * (N + 1) / 2, pairs = i64(no) * (no + 1) / 2, block = i64(N) * no;
  const std::vector<double> C = active_columns(coefficient_record, N, nc, no);
  std::vector<double> in(sz_active_integrals(np)), res(sz_active_integrals(block));
  for (i64 tu = 0; tu < pairs; ++tu) {
    // Input and output blocks differ in length, hence the two strides: N = 4, no = 2 gives 10 and
    // 8, so pair 2 is read at element 20 and written at 16.
    rec_read_as(half, in.data(), np, tu * np);
    mat_mult_blocked(in.data(), C.data(), res.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
    rec_write_as(out, res.data(), block, tu * block);
  }
}

void mcscf_transform_active_fourth_index(record_name<double> out, record_name<double> third,
                                         record_name<double> coefficient_record, int N, int nc,
                                         int no) {
  if (!run_state.master) return;
  const i64 pairs = i64(no) * (no + 1) / 2, block = i64(N) * no;
  const std::vector<double> C = active_columns(coefficient_record, N, nc, no);
  // The full result stays in memory until the single write at the end: no = 10 has 55 pairs and
  // 1540 elements. X is sized for the largest t and reused with a smaller leading dimension.
  std::vector<double> in(sz_active_integrals(block)), X(sz_active_integrals(i64(no) * no)), g(sz_active_integrals(pairs * (pairs + 1) / 2));
  for (int t = 0; t < no; ++t)
    for (int u = 0; u <= t; ++u) {
      const i64 tu = i64(t) * (t + 1) / 2 + u;
      rec_read_as(third, in.data(), block, tu * block);
      // (vw|tu) = sum_mu C_(mu v) (mu w|tu) for v, w <= t: the pairs vw <= tu
      // of row tu.
      const int m = t + 1;
      mat_mult_blocked(C.data(), in.data(), X.data(), m, N, m, 1.0, 0.0, -1, 1, 1);
      double* row = g.data() + tu * (tu + 1) / 2;
      for (int v = 0; v <= t; ++v)
        for (int w = 0; w <= v; ++w) {
          const i64 vw = i64(v) * (v + 1) / 2 + w;
          // vw grows with w, so the rest of this v can be dropped; the cut happens only at v = t.
          // For t = 2, u = 0, tu = 3: the row starts at 6, (2,0) = 3 is kept and (2,1) = 4 stops,
          // leaving four elements.
          if (vw > tu) break;
          row[vw] = X[sz_active_integrals(v + i64(m) * w)];
        }
    }
  rec_write_as(out, g.data(), i64(g.size()));
}

void corr_print_four_index_list(const double* array, int c, int n, int count) {
  if (count <= 0 || n <= 0) return;
  const std::int64_t n2 = std::int64_t(n) * n;
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < n; ++j)
      for (int l = 0; l < n; ++l) {
        const double x = array[i * n2 + std::int64_t(j) * n + l];
        // The order of labels depends on i against c, so that the larger of the two is printed
        // last. With c = 1, j = 0, l = 3, block i = 0 gives "3 0 0 1" and block i = 2 gives "0 3 1
        // 2"; indices count from zero.
        if (i < c)
          std::printf(" %2d %2d %2d %2d %12.8lf\n", l, j, i, c, x);
        else if (i == c)
          std::printf(" %2d %2d %2d %2d %12.8lf\n", std::min(l, j), std::max(l, j), i, c, x);
        else
          std::printf(" %2d %2d %2d %2d %12.8lf\n", j, l, c, i, x);
      }
  std::fflush(stdout);
}

} // namespace talvero
