#include "models/qm_large/qm_sparse_multiply.hpp"

#include "models/qm_large/qm_pattern_prune.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "models/qm_large/qm_pattern_algebra.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

int functions(const int* off, int a) { return off[a + 1] - off[a]; }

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

namespace {

// A chunk of the W columns of a panel: its functions and atoms, the panel rows
// [first_row, end_row) that hold its entries, and the starts of its Ap and
// Wp parts.
struct panel_chunk {
  int columns = 0;
  int first_atom = 0, end_atom = 0;  // its atoms hlist[first_atom .. end_atom - 1]
  int first_row = std::numeric_limits<int>::max(), end_row = 0;
  std::int64_t a_at = 0, w_at = 0;
};

// Dense panels of a group of W rows, kept between groups and calls.
struct row_panels {
  std::vector<double> b, a, w;
  std::vector<int> klist, hlist, kpos, hpos, hchunk, cursor;
  std::vector<panel_chunk> chunks;
};

row_panels& panels_of_this_process() {
  static row_panels p;
  return p;
}

// One row of a block into a panel row; the sizes of one atom's functions
// (1 and 4 here most often) are copied inline, not by a library call.
inline void copy_row(const double* from, double* to, int len) {
  switch (len) {
  case 1: to[0] = from[0]; return;
  case 4:
    to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = from[3];
    return;
  default: std::copy(from, from + len, to);
  }
}

// The rows x cols block of a view (row-major, or the mirror's block read
// transposed) into a panel of leading dimension ld; a block held by nobody
// leaves the panel's zeros.
inline void put_block(const qm_block_view& v, int rows, int cols, double* to, i64 ld) {
  if (!v.data) return;
  // A row or column block reads the same transposed or not.
  if (!v.transposed || rows == 1 || cols == 1) {
    for (int y = 0; y < rows; ++y) copy_row(v.data + static_cast<i64>(y) * cols, to + y * ld, cols);
    return;
  }
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) to[y * ld + x] = v.data[static_cast<i64>(x) * rows + y];
}

// The operands of the kernel: the blocks of the needed entries of A and B.
struct kernel_operands {
  const qm_block_view* A;
  const qm_block_view* B;
  double** W;
  const int *s, *t, *u;
  double a;
  const qm_pair_pattern &a_needed, &b_needed, &w;
};

// W rows i of a group (about 32 functions): the B blocks of their needed
// columns k gathered into one dense panel Bp (rows of the group by the
// functions of the k, ascending), the A blocks (k, h) for the W columns h
// of the group into Ap, and W(i, h) += a (Bp Ap)(i, h) for the entries of
// W. Absent blocks are zeros of the panels; near-dense rows then take one
// tiled product in place of many small ones.
void multiply_group(const kernel_operands& o, const int* rows, int count, row_panels& p) {
  const qm_pair_pattern &a_needed = o.a_needed, &b_needed = o.b_needed, &w = o.w;
  const int *s = o.s, *t = o.t, *u = o.u;
  if (static_cast<int>(p.kpos.size()) < b_needed.n + 1) p.kpos.assign(static_cast<std::size_t>(b_needed.n) + 1, -1);
  if (static_cast<int>(p.hpos.size()) < w.n + 1) p.hpos.assign(static_cast<std::size_t>(w.n) + 1, -1);
  if (static_cast<int>(p.hpos.size()) < a_needed.n + 1) p.hpos.resize(static_cast<std::size_t>(a_needed.n) + 1, -1);
  if (p.hchunk.size() < p.hpos.size()) p.hchunk.resize(p.hpos.size(), 0);
  p.klist.clear();
  p.hlist.clear();
  int R = 0;
  for (int r = 0; r < count; ++r) {
    const int i = rows[r];
    R += functions(u, i);
    for (int eb = b_needed.row_offsets[i]; eb < b_needed.row_offsets[i + 1]; ++eb)
      if (p.kpos[b_needed.columns[eb]] < 0) {
        p.kpos[b_needed.columns[eb]] = 0;
        p.klist.push_back(b_needed.columns[eb]);
      }
    for (int e = w.row_offsets[i]; e < w.row_offsets[i + 1]; ++e)
      if (p.hpos[w.columns[e]] < 0) {
        p.hpos[w.columns[e]] = 0;
        p.hlist.push_back(w.columns[e]);
      }
  }
  std::sort(p.klist.begin(), p.klist.end());
  std::sort(p.hlist.begin(), p.hlist.end());
  int K = 0, Hn = 0;
  for (const int k : p.klist) {
    p.kpos[k] = K;
    K += functions(t, k);
  }
  // The W columns in chunks of consecutive columns of at most 64 functions
  // (an atom with more alone): chunk c's Ap and Wp parts are dense row-major
  // K x Hc and (its rows) x Hc arrays, and only the panel rows from the
  // first to the last that hold an entry in the chunk are multiplied (for a
  // lower triangle about half). Each W element is the same sum over the
  // same k as in one product over all columns.
  p.chunks.clear();
  for (std::size_t x = 0; x < p.hlist.size(); ++x) {
    const int h = p.hlist[x], sh = functions(s, h);
    if (p.chunks.empty() || (p.chunks.back().columns + sh > 64 && p.chunks.back().columns > 0)) {
      p.chunks.push_back({});
      p.chunks.back().first_atom = static_cast<int>(x);
    }
    panel_chunk& c = p.chunks.back();
    c.end_atom = static_cast<int>(x) + 1;
    p.hpos[h] = c.columns;
    p.hchunk[h] = static_cast<int>(p.chunks.size()) - 1;
    c.columns += sh;
    Hn += sh;
  }
  if (R > 0 && K > 0 && Hn > 0) {
    for (int r = 0, row0 = 0; r < count; ++r) {
      const int i = rows[r], ui = functions(u, i);
      for (int e = w.row_offsets[i]; e < w.row_offsets[i + 1]; ++e) {
        panel_chunk& c = p.chunks[static_cast<std::size_t>(p.hchunk[w.columns[e]])];
        c.first_row = std::min(c.first_row, row0);
        c.end_row = std::max(c.end_row, row0 + ui);
      }
      row0 += ui;
    }
    i64 a_size = 0, w_size = 0;
    for (panel_chunk& c : p.chunks) {
      c.a_at = a_size;
      c.w_at = w_size;
      a_size += static_cast<i64>(K) * c.columns;
      if (c.end_row > c.first_row) w_size += static_cast<i64>(c.end_row - c.first_row) * c.columns;
    }
    p.b.assign(static_cast<std::size_t>(R) * K, 0.0);
    p.a.assign(static_cast<std::size_t>(a_size), 0.0);
    p.w.assign(static_cast<std::size_t>(w_size), 0.0);
    for (int r = 0, row0 = 0; r < count; ++r) {
      const int i = rows[r], ui = functions(u, i);
      for (int eb = b_needed.row_offsets[i]; eb < b_needed.row_offsets[i + 1]; ++eb) {
        const int k = b_needed.columns[eb];
        put_block(o.B[eb], ui, functions(t, k), p.b.data() + static_cast<i64>(row0) * K + p.kpos[k], K);
      }
      row0 += ui;
    }
    // Ap chunk by chunk, row k by row k, so that the writes run through
    // each chunk's part in order: the entries of row k in a chunk lie
    // between its first and last column (ascending), reached by a cursor.
    const int* hpos = p.hpos.data();
    const int* kpos = p.kpos.data();
    const int hsize = static_cast<int>(p.hpos.size());
    p.cursor.resize(std::max(p.cursor.size(), p.klist.size()));
    for (std::size_t x = 0; x < p.klist.size(); ++x) p.cursor[x] = a_needed.row_offsets[p.klist[x]];
    for (const panel_chunk& c : p.chunks) {
      const int last = p.hlist[static_cast<std::size_t>(c.end_atom) - 1];
      double* part = p.a.data() + c.a_at;
      for (std::size_t x = 0; x < p.klist.size(); ++x) {
        const int k = p.klist[x], tk = functions(t, k), end = a_needed.row_offsets[k + 1];
        double* row = part + static_cast<i64>(kpos[k]) * c.columns;
        int ea = p.cursor[x];
        for (; ea < end && a_needed.columns[ea] <= last; ++ea) {
          const int h = a_needed.columns[ea];
          if (h < hsize && hpos[h] >= 0) put_block(o.A[ea], tk, functions(s, h), row + hpos[h], c.columns);
        }
        p.cursor[x] = ea;
      }
    }
    // Row-major Wp = Bp Ap is the column-major Wp^T = Ap^T Bp^T, by chunks.
    for (const panel_chunk& c : p.chunks)
      if (c.end_row > c.first_row)
        mat_mult_blocked(p.a.data() + c.a_at, p.b.data() + static_cast<i64>(c.first_row) * K, p.w.data() + c.w_at,
                         c.columns, K, c.end_row - c.first_row, o.a, 0.0, 1, 1, 1);
    for (int r = 0, row0 = 0; r < count; ++r) {
      const int i = rows[r], ui = functions(u, i);
      for (int e = w.row_offsets[i]; e < w.row_offsets[i + 1]; ++e) {
        const int h = w.columns[e], sh = functions(s, h);
        const panel_chunk& c = p.chunks[static_cast<std::size_t>(p.hchunk[h])];
        for (int y = 0; y < ui; ++y) {
          const double* from = p.w.data() + c.w_at + static_cast<i64>(row0 + y - c.first_row) * c.columns + p.hpos[h];
          double* to = o.W[e] + static_cast<i64>(y) * sh;
          for (int x = 0; x < sh; ++x) to[x] += from[x];
        }
      }
      row0 += ui;
    }
  }
  for (const int k : p.klist) p.kpos[k] = -1;
  for (const int h : p.hlist) p.hpos[h] = -1;
}

// Panels of W rows: `rows` in panel order, panel q holding the rows
// rows[cuts[q]] .. rows[cuts[q + 1] - 1].
struct row_panel_list {
  std::vector<int> rows, cuts;
};

// Consecutive rows of the list, skipping rows without W entries, in panels
// of about 32 functions.
void cut_by_size(row_panel_list& out, const int* list, int count, const qm_pair_pattern& w, const int* u) {
  int size = 0;
  for (int r = 0; r < count; ++r) {
    const int i = list[r];
    if (w.row_offsets[i + 1] == w.row_offsets[i]) continue;
    if (size == 0) out.cuts.push_back(static_cast<int>(out.rows.size()));
    out.rows.push_back(i);
    size += functions(u, i);
    if (size >= 32) size = 0;
  }
}

// The rows of the list (ascending) in panels of the row groups: one panel
// per group, rows without W entries left out.
void cut_by_groups(row_panel_list& out, const int* list, int count, const qm_pair_pattern& w,
                   const std::vector<int>& groups) {
  std::vector<int> sorted;
  sorted.reserve(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r)
    if (w.row_offsets[list[r] + 1] > w.row_offsets[list[r]]) sorted.push_back(list[r]);
  std::stable_sort(sorted.begin(), sorted.end(), [&](int x, int y) {
    return groups[static_cast<std::size_t>(x)] < groups[static_cast<std::size_t>(y)];
  });
  for (std::size_t r = 0; r < sorted.size(); ++r) {
    if (r == 0 || groups[static_cast<std::size_t>(sorted[r])] != groups[static_cast<std::size_t>(sorted[r - 1])])
      out.cuts.push_back(static_cast<int>(out.rows.size()));
    out.rows.push_back(sorted[r]);
  }
}

void close_panels(row_panel_list& out) { out.cuts.push_back(static_cast<int>(out.rows.size())); }

// The kernel over the panels [first, last).
void multiply_panels(const kernel_operands& o, const row_panel_list& panels, int first, int last) {
  row_panels& p = panels_of_this_process();
  for (int q = first; q < last; ++q)
    multiply_group(o, panels.rows.data() + panels.cuts[static_cast<std::size_t>(q)],
                   panels.cuts[static_cast<std::size_t>(q) + 1] - panels.cuts[static_cast<std::size_t>(q)], p);
}

std::vector<qm_block_view> plain_views(double** blocks, const qm_pair_pattern& p) {
  std::vector<qm_block_view> v(static_cast<std::size_t>(p.row_offsets[p.n]));
  for (std::size_t e = 0; e < v.size(); ++e) v[e] = {blocks[e], 0};
  return v;
}

} // namespace

void qm_sparse_multiply_local(double** A, double** B, double** W, const int* s, const int* t, const int* u, double a,
                              const qm_pair_pattern& a_needed, const qm_pair_pattern& b_needed,
                              const qm_pair_pattern& w) {
  const std::vector<qm_block_view> va = plain_views(A, a_needed), vb = plain_views(B, b_needed);
  std::vector<int> all(static_cast<std::size_t>(w.n));
  for (int i = 0; i < w.n; ++i) all[static_cast<std::size_t>(i)] = i;
  row_panel_list panels;
  cut_by_size(panels, all.data(), w.n, w, u);
  close_panels(panels);
  const kernel_operands o{va.data(), vb.data(), W, s, t, u, a, a_needed, b_needed, w};
  multiply_panels(o, panels, 0, static_cast<int>(panels.cuts.size()) - 1);
}

namespace {

// The blocks of A and B that meet this process's W entries, with their
// owners: fixed by the patterns, kept in a plan.
struct product_plan {
  std::vector<int> a_cols, b_cols, a_owner, b_owner, a_rows, b_rows;
  qm_pair_pattern a_need, b_need;
  // The views of the needed blocks, set by every product.
  std::vector<qm_block_view> views[2];
  // The panels of W rows: first the `ready` panels whose blocks this
  // process holds itself (every B entry of the rows and every A entry of
  // those entries' rows), then the others.
  row_panel_list panels;
  int ready = 0;
};

void build_product(product_plan& p, const qm_distributed_matrix& A, const qm_distributed_matrix& B,
                   const qm_pair_pattern& w, const int* u, const std::vector<int>& row_groups) {
  int *a_cols = nullptr, *b_cols = nullptr, *a_owner = nullptr, *b_owner = nullptr, *a_rows = nullptr,
      *b_rows = nullptr;
  qm_prune_product_patterns(&a_cols, &b_cols, &a_owner, &b_owner, &a_rows, &b_rows, A.global, B.global, A.owners,
                            B.owners, w);
  const int n = w.n;
  p.a_rows.assign(a_rows, a_rows + n + 1);
  p.b_rows.assign(b_rows, b_rows + n + 1);
  p.a_cols.assign(a_cols, a_cols + p.a_rows[static_cast<std::size_t>(n)]);
  p.b_cols.assign(b_cols, b_cols + p.b_rows[static_cast<std::size_t>(n)]);
  p.a_owner.assign(a_owner, a_owner + p.a_rows[static_cast<std::size_t>(n)]);
  p.b_owner.assign(b_owner, b_owner + p.b_rows[static_cast<std::size_t>(n)]);
  mem(a_rows, 0, -1);
  p.a_need = {p.a_cols.data(), p.a_rows.data(), n};
  p.b_need = {p.b_cols.data(), p.b_rows.data(), n};
  const int me = run_state.rank;
  auto own = [me](int owner) { return owner == me || owner < 0; };
  std::vector<char> row_own(static_cast<std::size_t>(n), 1);
  for (int k = 0; k < n; ++k)
    for (int e = p.a_rows[static_cast<std::size_t>(k)]; e < p.a_rows[static_cast<std::size_t>(k) + 1]; ++e)
      if (!own(p.a_owner[static_cast<std::size_t>(e)])) row_own[static_cast<std::size_t>(k)] = 0;
  auto held = [&](int i) {
    for (int e = p.b_rows[static_cast<std::size_t>(i)]; e < p.b_rows[static_cast<std::size_t>(i) + 1]; ++e) {
      const std::size_t x = static_cast<std::size_t>(e);
      if (!own(p.b_owner[x]) || !row_own[static_cast<std::size_t>(p.b_cols[x])]) return false;
    }
    return true;
  };
  // Panels by the row groups when they are given (a group whose every row
  // is held here is ready), else by size over the held rows, then the rest.
  const bool by_groups = static_cast<int>(row_groups.size()) == n;
  if (by_groups) {
    row_panel_list all;
    std::vector<int> rows(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) rows[static_cast<std::size_t>(i)] = i;
    cut_by_groups(all, rows.data(), n, w, row_groups);
    close_panels(all);
    std::vector<int> ready_panels, later_panels;
    for (std::size_t q = 0; q + 1 < all.cuts.size(); ++q) {
      bool whole = true;
      for (int r = all.cuts[q]; r < all.cuts[q + 1] && whole; ++r) whole = held(all.rows[static_cast<std::size_t>(r)]);
      (whole ? ready_panels : later_panels).push_back(static_cast<int>(q));
    }
    p.panels = {};
    for (const std::vector<int>* list : {&ready_panels, &later_panels})
      for (const int q : *list) {
        p.panels.cuts.push_back(static_cast<int>(p.panels.rows.size()));
        p.panels.rows.insert(p.panels.rows.end(), all.rows.begin() + all.cuts[static_cast<std::size_t>(q)],
                             all.rows.begin() + all.cuts[static_cast<std::size_t>(q) + 1]);
      }
    p.ready = static_cast<int>(ready_panels.size());
  } else {
    std::vector<int> ready_rows, later_rows;
    for (int i = 0; i < n; ++i) (held(i) ? ready_rows : later_rows).push_back(i);
    p.panels = {};
    cut_by_size(p.panels, ready_rows.data(), static_cast<int>(ready_rows.size()), w, u);
    p.ready = static_cast<int>(p.panels.cuts.size());
    cut_by_size(p.panels, later_rows.data(), static_cast<int>(later_rows.size()), w, u);
  }
  close_panels(p.panels);
}

void put_pattern(std::vector<std::uintptr_t>& key, const qm_pair_pattern& p) {
  key.push_back(reinterpret_cast<std::uintptr_t>(p.columns));
  key.push_back(reinterpret_cast<std::uintptr_t>(p.row_offsets));
  key.push_back(static_cast<std::uintptr_t>(p.n));
  key.push_back(static_cast<std::uintptr_t>(p.row_offsets ? p.row_offsets[p.n] : 0));
}

} // namespace

void qm_sparse_multiply(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                        const qm_pair_pattern& w, const int* s, const int* t, const int* u, double a, int orientation_a,
                        int orientation_b, qm_sparse_plans* plans) {
  // The A entries (k, h) and B entries (i, k) that meet W's local entries,
  // with their owners; kept with the plans while the patterns stand.
  qm_sparse_plans once;
  qm_sparse_plans& kept = plans ? *plans : once;
  auto address = [](const void* at) { return reinterpret_cast<std::uintptr_t>(at); };
  std::vector<std::uintptr_t> key{'M', static_cast<std::uintptr_t>(orientation_a + 2),
                                  static_cast<std::uintptr_t>(orientation_b + 2), address(s), address(t), address(u),
                                  address(A.owners), address(B.owners)};
  put_pattern(key, A.local);
  put_pattern(key, A.global);
  put_pattern(key, B.local);
  put_pattern(key, B.global);
  put_pattern(key, w);
  std::shared_ptr<void>& slot = qm_sparse_plan_slot(kept, key);
  if (!slot) {
    auto made = std::make_shared<product_plan>();
    build_product(*made, A, B, w, u, kept.row_groups);
    slot = made;
  }
  product_plan* p = static_cast<product_plan*>(slot.get());
  // Both operands travel in one exchange: one schedule and, between two
  // processes, one message of blocks each way. The multiply reads the own
  // blocks in place and the others where they arrive.
  qm_fetch_part parts[2];
  parts[0] = {nullptr, A.blocks, s, t, p->a_need, A.local, p->a_owner.data(), orientation_a};
  parts[1] = {nullptr, B.blocks, t, u, p->b_need, B.local, p->b_owner.data(), orientation_b};
  // The panels whose blocks are all held here are multiplied while the
  // others' blocks travel.
  const std::function<void()> meanwhile = [&] {
    const kernel_operands ready{p->views[0].data(), p->views[1].data(), W, s, t, u, a, p->a_need, p->b_need, w};
    multiply_panels(ready, p->panels, 0, p->ready);
  };
  qm_sparse_fetch_views(parts, 2, kept, p->views, &meanwhile);
  const kernel_operands rest{p->views[0].data(), p->views[1].data(), W, s, t, u, a, p->a_need, p->b_need, w};
  multiply_panels(rest, p->panels, p->ready, static_cast<int>(p->panels.cuts.size()) - 1);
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

namespace {

[[noreturn]] void group_stop(const char* format, int a, int b, int c, int d) {
  std::printf(format, a, b, c, d);
  std::fflush(stdout);
  run_abort();
}

// Copies the atom block (column-major p x q) into (into != 0) or out of the
// column-major group block of leading dimension ld at (r0, c0); with
// `mirror` the group holds the transpose of the atom block there.
void place(double* group, double* atom, int ld, int r0, int c0, int p, int q, bool mirror, bool into) {
  for (int a = 0; a < q; ++a)
    for (int b = 0; b < p; ++b) {
      double& x = atom[static_cast<i64>(a) * p + b];
      double& y = mirror ? group[static_cast<i64>(r0 + a) + static_cast<i64>(c0 + b) * ld]
                         : group[static_cast<i64>(r0 + b) + static_cast<i64>(c0 + a) * ld];
      if (into) y = x;
      else x = y;
    }
}

} // namespace

void qm_group_block_move(double** group_blocks, double** atom_blocks, const int* atom_off1, const int* atom_off2,
                         const int* in_group1, const int* in_group2, const int* group_off1, const int* group_off2,
                         const int* map, const qm_pair_pattern& atom, const qm_pair_pattern& group, int orientation,
                         int direction) {
  const int n = atom.n, ng = group.n;
  const bool into = direction < 1;
  if (into) {
    const i64 size = qm_block_layout(nullptr, group_off1, group_off2, group, 0);
    if (size > 0) std::fill(group_blocks[0], group_blocks[0] + size, 0.0);
  }
  std::vector<int> work(static_cast<std::size_t>(ng), -1);
  auto scatter_row = [&](int g, int value_sign) {
    for (int e = group.row_offsets[g]; e < group.row_offsets[g + 1]; ++e)
      work[static_cast<std::size_t>(group.columns[e])] = value_sign > 0 ? e : -1;
  };
  for (int i = 0; i < n; ++i) {
    const int g = map[i];
    scatter_row(g, 1);
    for (int e = atom.row_offsets[i]; e < atom.row_offsets[i + 1]; ++e) {
      const int j = atom.columns[e], h = map[j];
      if (orientation == 0 && h > g) continue;
      const int ge = work[static_cast<std::size_t>(h)];
      if (ge < 0) group_stop("ir,jr=%d,%d ic,jc=%d,%d\n", j, i, h, g);
      place(group_blocks[ge], atom_blocks[e], group_off1[h + 1] - group_off1[h], in_group1[j], in_group2[i],
            functions(atom_off1, j), functions(atom_off2, i), false, into);
    }
    scatter_row(g, -1);
  }
  if (orientation != 0) return;
  // The mirrors: atom entry (i, j) visited from row j of the transpose.
  const int entries = atom.row_offsets[n];
  std::vector<int> t_rows(static_cast<std::size_t>(std::max(entries, 1))), t_offsets(static_cast<std::size_t>(n) + 1);
  qm_pattern_transpose(t_rows.data(), t_offsets.data(), atom);
  std::vector<int> cursor(atom.row_offsets, atom.row_offsets + n);
  for (int j = 0; j < n; ++j) {
    const int h = map[j];
    scatter_row(h, 1);
    for (int x = t_offsets[static_cast<std::size_t>(j)]; x < t_offsets[static_cast<std::size_t>(j) + 1]; ++x) {
      const int i = t_rows[static_cast<std::size_t>(x)], g = map[i];
      const int e = cursor[static_cast<std::size_t>(i)]++;
      if (e >= atom.row_offsets[i + 1] || atom.columns[e] != j) group_stop("ir,jr=%d,%d iir=%d jjr=%d\n", j, i, e, x);
      if (g > h) continue;
      const int ge = work[static_cast<std::size_t>(g)];
      if (ge < 0) group_stop("jr,ir=%d,%d jc,ic=%d,%d\n", i, j, g, h);
      place(group_blocks[ge], atom_blocks[e], group_off1[g + 1] - group_off1[g], in_group1[i], in_group2[j],
            functions(atom_off1, j), functions(atom_off2, i), true, into);
    }
    scatter_row(h, -1);
  }
}

namespace {

// The atom and group offsets of an operand in its two spaces (x, y), swapped
// for a transposed operand.
struct operand_spaces {
  const int *atom1, *atom2, *in1, *in2, *group1, *group2;
};
operand_spaces spaces_of(const qm_grouping& g, const int* atom_x, const int* atom_y, int x, int y, int orientation) {
  if (orientation < 0) std::swap(x, y), std::swap(atom_x, atom_y);
  return {atom_x, atom_y, g.in_group[x], g.in_group[y], g.group_offsets[x], g.group_offsets[y]};
}

void move_operand(const qm_grouped_operand& op, blocks_on& grouped, const operand_spaces& sp, const qm_grouping& g,
                  int direction) {
  qm_group_block_move(grouped.table.data(), op.blocks, sp.atom1, sp.atom2, sp.in1, sp.in2, sp.group1, sp.group2, g.map,
                      op.atom_local, op.group_local, op.orientation, direction);
}

} // namespace

void qm_sparse_multiply_grouped(const qm_grouped_operand& A, const qm_grouped_operand& B, const qm_grouped_operand& W,
                                const int* s, const int* t, const int* u, double a, const qm_grouping& g) {
  const operand_spaces sa = spaces_of(g, s, t, 0, 1, A.orientation), sb = spaces_of(g, t, u, 1, 2, B.orientation),
                       sw = spaces_of(g, s, u, 0, 2, 1);
  blocks_on ga, gb, gw;
  ga.lay_out(sa.group1, sa.group2, A.group_local);
  gb.lay_out(sb.group1, sb.group2, B.group_local);
  gw.lay_out(sw.group1, sw.group2, W.group_local);
  move_operand(A, ga, sa, g, 0);
  move_operand(B, gb, sb, g, 0);
  move_operand(W, gw, sw, g, 0);
  const qm_distributed_matrix Ag{ga.table.data(), A.group_local, A.group_global, A.group_owners};
  const qm_distributed_matrix Bg{gb.table.data(), B.group_local, B.group_global, B.group_owners};
  qm_sparse_multiply(Ag, Bg, gw.table.data(), W.group_local, g.group_offsets[0], g.group_offsets[1],
                     g.group_offsets[2], a, A.orientation, B.orientation);
  move_operand(W, gw, sw, g, 1);
}

namespace {

// The dense check shared by both products: gathers A, B and the computed W
// on the master, forms the reference and returns the largest difference
// (on every process); `show` prints the reference and the difference.
double compare_with_dense(double** A, const qm_pair_pattern& a_local, double** B, const qm_pair_pattern& b_local,
                          double** W, const qm_pair_pattern& w, const int* s, const int* t, const int* u, int flag_a,
                          int flag_b, int flag_w, bool show) {
  const int n = w.n;
  const std::vector<double> Ad = gathered(A, a_local, s, t, flag_a);
  const std::vector<double> Bd = gathered(B, b_local, t, u, flag_b);
  std::vector<double> Wd = gathered(W, w, s, u, flag_w ? 1 : 0);
  const int Ns = s[n], Nt = t[n], Nu = u[n];
  std::vector<double> C;
  if (run_state.rank == 0) C.assign(Wd.size(), 0.0);
  mat_mult(Ad.data(), Bd.data(), C.data(), Ns, Nt, Nu, 1.0, 0.0, flag_a, flag_b, flag_w ? 1 : 0);
  double worst = 0.0;
  if (run_state.rank == 0) {
    for (std::size_t k = 0; k < C.size(); ++k) {
      Wd[k] -= C[k];
      worst = std::max(worst, std::fabs(Wd[k]));
    }
    std::printf("max=%6.1e\n", worst);
    if (show) {
      std::printf("C:\n");
      out_print_matrix(C.data(), Ns, flag_w ? Nu : 0, 0);
      std::printf("C':\n");
      out_print_matrix(Wd.data(), Ns, flag_w ? Nu : 0, 0);
    }
    std::fflush(stdout);
  }
  message(&worst, 1, MSG_DOUBLE, 0, 'b');
  return worst;
}

} // namespace

double qm_sparse_multiply_check(const qm_distributed_matrix& A, const qm_distributed_matrix& B, double** W,
                                const qm_pair_pattern& w, const int* s, const int* t, const int* u,
                                int orientation_a, int orientation_b, int flag_a, int flag_b, int flag_w) {
  const i64 size_w = qm_block_layout(nullptr, s, u, w, 0);
  if (size_w > 0) std::fill(W[0], W[0] + size_w, 0.0);
  qm_sparse_multiply(A, B, W, w, s, t, u, 1.0, orientation_a, orientation_b);
  return compare_with_dense(A.blocks, A.local, B.blocks, B.local, W, w, s, t, u, flag_a, flag_b, flag_w, false);
}

double qm_sparse_multiply_grouped_check(const qm_grouped_operand& A, const qm_grouped_operand& B,
                                        const qm_grouped_operand& W, const int* s, const int* t, const int* u,
                                        const qm_grouping& g, int flag_a, int flag_b, int flag_w) {
  const i64 size_w = qm_block_layout(nullptr, s, u, W.atom_local, 0);
  if (size_w > 0) std::fill(W.blocks[0], W.blocks[0] + size_w, 0.0);
  qm_sparse_multiply_grouped(A, B, W, s, t, u, 1.0, g);
  return compare_with_dense(A.blocks, A.atom_local, B.blocks, B.atom_local, W.blocks, W.atom_local, s, t, u, flag_a,
                            flag_b, flag_w, true);
}

} // namespace talvero
