#include "models/qm_large/qm_sparse_multiply.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

using i64 = std::int64_t;

int functions(const int* off, int a) { return off[a + 1] - off[a]; }

// Keeps the slots of every row whose column is not -1, rewriting the row
// offsets.
void compact(std::vector<int>& cols, std::vector<int>& ids, std::vector<int>& rows, int n) {
  int kept = 0;
  for (int r = 0; r < n; ++r) {
    const int begin = rows[static_cast<std::size_t>(r)], end = rows[static_cast<std::size_t>(r) + 1];
    rows[static_cast<std::size_t>(r)] = kept;
    for (int e = begin; e < end; ++e)
      if (cols[static_cast<std::size_t>(e)] >= 0) {
        cols[static_cast<std::size_t>(kept)] = cols[static_cast<std::size_t>(e)];
        ids[static_cast<std::size_t>(kept)] = ids[static_cast<std::size_t>(e)];
        ++kept;
      }
  }
  rows[static_cast<std::size_t>(n)] = kept;
  cols.resize(static_cast<std::size_t>(kept));
  ids.resize(static_cast<std::size_t>(kept));
}

// A block set laid out on a pattern held in vectors.
struct blocks_on {
  std::vector<double*> table;
  std::vector<double> data;
  void lay_out(const int* off1, const int* off2, const qm_pair_pattern& p) {
    data.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off1, off2, p, 0)), 0.0);
    table.assign(static_cast<std::size_t>(p.row_offsets[p.n]) + 1, nullptr);
    table[0] = data.data();
    if (p.row_offsets[p.n] > 0) qm_block_layout(table.data(), off1, off2, p, 0);
  }
};

} // namespace

void qm_prune_product_patterns(qm_pruned_patterns& out, const qm_pair_pattern& x, const int* x_ids,
                               const qm_pair_pattern& y, const int* y_ids, const qm_pair_pattern& target) {
  const int n = target.n;
  // Offsets of the active rows: Y rows with a target row, X rows that are
  // columns of an active Y row.
  std::vector<int> row_mark(static_cast<std::size_t>(n) + 1, 0), col_mark(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i)
    if (target.row_offsets[i + 1] > target.row_offsets[i]) {
      row_mark[static_cast<std::size_t>(i)] = 1;
      for (int e = y.row_offsets[i]; e < y.row_offsets[i + 1]; ++e) col_mark[static_cast<std::size_t>(y.columns[e])] = 1;
    }
  int ty = 0, tx = 0;
  for (int r = 0; r <= n; ++r) {
    const int my = row_mark[static_cast<std::size_t>(r)], mx = col_mark[static_cast<std::size_t>(r)];
    row_mark[static_cast<std::size_t>(r)] = ty;
    col_mark[static_cast<std::size_t>(r)] = tx;
    if (r < n && my) ty += y.row_offsets[r + 1] - y.row_offsets[r];
    if (r < n && mx) tx += x.row_offsets[r + 1] - x.row_offsets[r];
  }
  out.y_row_offsets = row_mark;
  out.x_row_offsets = col_mark;
  out.y_columns.assign(static_cast<std::size_t>(ty), -1);
  out.y_ids.assign(static_cast<std::size_t>(ty), -1);
  out.x_columns.assign(static_cast<std::size_t>(tx), -1);
  out.x_ids.assign(static_cast<std::size_t>(tx), -1);
  // Inactive rows of the capacity offsets are empty ranges.
  std::vector<int> work(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (target.row_offsets[i + 1] == target.row_offsets[i]) continue;
    for (int e = target.row_offsets[i]; e < target.row_offsets[i + 1]; ++e) work[static_cast<std::size_t>(target.columns[e])] = 1;
    for (int ey = y.row_offsets[i]; ey < y.row_offsets[i + 1]; ++ey) {
      const int k = y.columns[ey];
      for (int ex = x.row_offsets[k]; ex < x.row_offsets[k + 1]; ++ex) {
        const int m = x.columns[ex];
        if (!work[static_cast<std::size_t>(m)]) continue;
        const std::size_t sx = static_cast<std::size_t>(out.x_row_offsets[static_cast<std::size_t>(k)] + ex - x.row_offsets[k]);
        out.x_columns[sx] = m;
        out.x_ids[sx] = x_ids[ex];
        const std::size_t sy = static_cast<std::size_t>(out.y_row_offsets[static_cast<std::size_t>(i)] + ey - y.row_offsets[i]);
        out.y_columns[sy] = k;
        out.y_ids[sy] = y_ids[ey];
      }
    }
    for (int e = target.row_offsets[i]; e < target.row_offsets[i + 1]; ++e) work[static_cast<std::size_t>(target.columns[e])] = 0;
  }
  compact(out.x_columns, out.x_ids, out.x_row_offsets, n);
  compact(out.y_columns, out.y_ids, out.y_row_offsets, n);
}

void qm_sparse_multiply_local(double** A, double** B, double** W, const int* s, const int* t, const int* u, double a,
                              const qm_pair_pattern& a_needed, const qm_pair_pattern& b_needed,
                              const qm_pair_pattern& w) {
  const int n = w.n;
  std::vector<int> work(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i) {
    if (w.row_offsets[i + 1] == w.row_offsets[i]) continue;
    for (int e = w.row_offsets[i]; e < w.row_offsets[i + 1]; ++e) work[static_cast<std::size_t>(w.columns[e])] = e;
    const int ui = functions(u, i);
    for (int eb = b_needed.row_offsets[i]; eb < b_needed.row_offsets[i + 1]; ++eb) {
      const int k = b_needed.columns[eb], tk = functions(t, k);
      for (int ea = a_needed.row_offsets[k]; ea < a_needed.row_offsets[k + 1]; ++ea) {
        const int h = a_needed.columns[ea], ew = work[static_cast<std::size_t>(h)];
        if (ew < 0) continue;
        mat_mult_blocked(A[ea], B[eb], W[ew], functions(s, h), tk, ui, a, 1.0, 1, 1, 1);
      }
    }
    for (int e = w.row_offsets[i]; e < w.row_offsets[i + 1]; ++e) work[static_cast<std::size_t>(w.columns[e])] = -1;
  }
}

void qm_sparse_multiply(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                        const qm_pair_pattern& w, const int* s, const int* t, const int* u, double a, int orientation_a,
                        int orientation_b) {
  qm_pruned_patterns need;
  qm_prune_product_patterns(need, A.global, A.owners, B.global, B.owners, w);
  const int n = w.n;
  const qm_pair_pattern a_need{need.x_columns.data(), need.x_row_offsets.data(), n};
  const qm_pair_pattern b_need{need.y_columns.data(), need.y_row_offsets.data(), n};
  blocks_on fa, fb;
  fa.lay_out(s, t, a_need);
  fb.lay_out(t, u, b_need);
  qm_sparse_fetch(fa.table.data(), A.blocks, s, t, a_need, A.local, need.x_ids.data(), orientation_a);
  qm_sparse_fetch(fb.table.data(), B.blocks, t, u, b_need, B.local, need.y_ids.data(), orientation_b);
  qm_sparse_multiply_local(fa.table.data(), fb.table.data(), W, s, t, u, a, a_need, b_need, w);
}

namespace {

// The dense form of a distributed operand on the master: flag 0 packed
// symmetric, 1 dense, -1 the transposed storage (blocks over the swapped
// spaces, gathered dense: the array is the transpose the product reads).
std::vector<double> gathered(double** blocks, const qm_pair_pattern& p, const int* off1, const int* off2, int flag) {
  const int n = p.n;
  const i64 rows = off1[n], cols = off2[n];
  std::vector<double> M;
  if (run_state.rank == 0) M.assign(static_cast<std::size_t>(flag == 0 ? cols * (cols + 1) / 2 : rows * cols), 0.0);
  if (flag < 0) qm_sparse_gather_scatter(M.data(), blocks, off2, off1, p, 1, 0, 0);
  else qm_sparse_gather_scatter(M.data(), blocks, off1, off2, p, flag == 0 ? 0 : 1, 0, 0);
  return M;
}

} // namespace

double qm_sparse_multiply_check(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                                const qm_pair_pattern& w, const int* s, const int* t, const int* u,
                                int orientation_a, int orientation_b, int flag_a, int flag_b, int flag_w) {
  const int n = w.n;
  const i64 size_w = qm_block_layout(nullptr, s, u, w, 0);
  if (size_w > 0) std::fill(W[0], W[0] + size_w, 0.0);
  qm_sparse_multiply(A, B, W, w, s, t, u, 1.0, orientation_a, orientation_b);
  const std::vector<double> Ad = gathered(A.blocks, A.local, s, t, flag_a);
  const std::vector<double> Bd = gathered(B.blocks, B.local, t, u, flag_b);
  std::vector<double> Wd = gathered(W, w, s, u, flag_w ? 1 : 0);
  const int Ns = s[n], Nt = t[n], Nu = u[n];
  std::vector<double> C;
  if (run_state.rank == 0) C.assign(Wd.size(), 0.0);
  mat_mult(Ad.data(), Bd.data(), C.data(), Ns, Nt, Nu, 1.0, 0.0, flag_a, flag_b, flag_w ? 1 : 0);
  double worst = 0.0;
  if (run_state.rank == 0) {
    for (std::size_t k = 0; k < C.size(); ++k) worst = std::max(worst, std::fabs(Wd[k] - C[k]));
    std::printf("max=%6.1e\n", worst);
    std::fflush(stdout);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

} // namespace talvero
