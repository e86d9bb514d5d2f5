#include "models/qm_large/qm_sparse_exchange.hpp"

#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

[[noreturn]] void bad_owner(const char* where, int owner, int nproc) {
  std::printf("%d: %s: owner %d outside 0..%d\n", run_state.rank, where, owner, nproc - 1);
  std::fflush(stdout);
  run_abort();
}

void check_atom_owners(const int* atom_owners, int n, int nproc, const char* where) {
  for (int i = 0; i < n; ++i)
    if (atom_owners[i] < 0 || atom_owners[i] >= nproc) bad_owner(where, atom_owners[i], nproc);
}

// Balanced dealing of the entries between two processes, seen from one
// process or from all: counter = the number already dealt between them.
int deal(int p, int q, int& counter) {
  if (p == q) return p;
  return counter++ % 2 == 0 ? std::max(p, q) : std::min(p, q);
}

// Appends the entries accepted by keep(e, i, j) row by row.
template <class Keep>
int select_rows(int* out_columns, int* out_row_offsets, int n, Keep&& keep_row) {
  int count = 0;
  out_row_offsets[0] = 0;
  for (int i = 0; i < n; ++i) {
    keep_row(i, [&](int j) {
      if (out_columns) out_columns[count] = j;
      ++count;
    });
    out_row_offsets[i + 1] = count;
  }
  return count;
}

// The owner of every entry of y in X's global owner pattern (-1 where X
// has no such entry).
std::vector<int> owners_of(const qm_pair_pattern& y, const qm_pair_pattern& x, const int* x_owners) {
  std::vector<int> owner(static_cast<std::size_t>(std::max(y.row_offsets[y.n], 1)), -1);
  qm_pattern_lookup(owner.data(), y, x_owners, x);
  return owner;
}

// A pattern received from another process: row offsets ascending from 0,
// columns inside 0..n-1.
void check_received(const std::vector<int>& rows, const std::vector<int>& cols, int n, int from) {
  bool ok = rows[0] == 0;
  for (int i = 0; ok && i < n; ++i) ok = rows[static_cast<std::size_t>(i) + 1] >= rows[static_cast<std::size_t>(i)];
  for (std::size_t k = 0; ok && k < cols.size(); ++k) ok = cols[k] >= 0 && cols[k] < n;
  if (ok) return;
  std::printf("%d: malformed block pattern received from process %d\n", run_state.rank, from);
  std::fflush(stdout);
  run_abort();
}

// One sub-pattern with its block storage.
struct block_set {
  std::vector<int> rows, cols;
  std::vector<double*> table;
  std::vector<double> data;
  qm_pair_pattern view(int n) const { return {cols.data(), rows.data(), n}; }
  void lay_out(const int* off1, const int* off2, int n) {
    const qm_pair_pattern p = view(n);
    data.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off1, off2, p, 0)), 0.0);
    table.assign(cols.size() + 1, nullptr);
    table[0] = data.data();
    if (!cols.empty()) qm_block_layout(table.data(), off1, off2, p, 0);
  }
};

enum class apply_kind { add, dot, fetch };

struct exchange_op {
  apply_kind kind;
  double** Y;
  double** X;
  const int* off1;
  const int* off2;
  qm_pair_pattern y, x_local;
  double a;
  int orientation;
  double sum = 0.0;
};

// The blocks of `want` gathered from the local part of X.
void serve_blocks(exchange_op& op, block_set& t, int n) {
  t.lay_out(op.off1, op.off2, n);
  if (t.data.empty()) return;
  qm_block_move_args m;
  m.a = op.X;
  m.b = t.table.data();
  m.off1 = op.off1;
  m.off2 = op.off2;
  m.pa = op.x_local;
  m.pb = t.view(n);
  m.orientation = op.orientation;
  m.direction = 1;
  qm_movmm1(m);
}

void apply_blocks(exchange_op& op, block_set& t, int n) {
  if (t.data.empty()) return;
  const qm_pair_pattern w = t.view(n);
  switch (op.kind) {
  case apply_kind::add: qm_sparse_axpy_common(op.Y, t.table.data(), op.off1, op.off2, op.y, w, op.a); break;
  case apply_kind::dot: qm_sparse_dot_common(&op.sum, op.Y, t.table.data(), op.off1, op.off2, op.y, w); break;
  case apply_kind::fetch: {
    qm_block_move_args m;
    m.a = op.Y;
    m.b = t.table.data();
    m.off1 = op.off1;
    m.off2 = op.off2;
    m.pa = op.y;
    m.pb = w;
    m.orientation = 1;
    m.direction = 0;
    qm_movmm1(m);
    break;
  }
  }
}

void count_sent(long long bytes) {
  qm_exchange_traffic().bytes += bytes;
  qm_exchange_traffic().messages += 1;
}

void send_pattern(const block_set& t, int n, int to) {
  count_sent(4LL * (n + 1));
  count_sent(4LL * static_cast<long long>(t.cols.size()));
  message(const_cast<int*>(t.rows.data()), n + 1, MSG_INT, to, 's');
  message(const_cast<int*>(t.cols.data()), static_cast<int>(t.cols.size()), MSG_INT, to, 's');
}

void receive_pattern(block_set& t, int n, int from) {
  t.rows.assign(static_cast<std::size_t>(n) + 1, 0);
  message(t.rows.data(), n + 1, MSG_INT, from, 'r');
  t.cols.assign(static_cast<std::size_t>(std::max(t.rows[static_cast<std::size_t>(n)], 0)), 0);
  message(t.cols.data(), static_cast<int>(t.cols.size()), MSG_INT, from, 'r');
  check_received(t.rows, t.cols, n, from);
}

// The exchange shared by the add, the dot product and the fetch: split
// Y's entries by the owner of their source, agree on a schedule of process
// pairs from the traffic, then serve and request pair by pair (the lower
// process of a pair serves first) and finally apply the own part.
void exchange(exchange_op& op, const int* y_owners) {
  const int n = op.y.n, P = run_state.nproc, me = run_state.rank;
  const int entries = op.y.row_offsets[n];
  for (int e = 0; e < entries; ++e)
    if (y_owners[e] >= P) bad_owner("block exchange", y_owners[e], P);
  std::vector<int> split_cols(static_cast<std::size_t>(std::max(entries, 1)));
  std::vector<int> split_rows(static_cast<std::size_t>(P) * (n + 1));
  std::vector<int> starts(static_cast<std::size_t>(P));
  qm_split_by_owner(split_cols.data(), split_rows.data(), starts.data(), op.y, y_owners, P);
  std::vector<block_set> want(static_cast<std::size_t>(P));
  std::vector<int> traffic(static_cast<std::size_t>(P) * P, 0), schedule(static_cast<std::size_t>(P) * P, -1);
  for (int q = 0; q < P; ++q) {
    block_set& w = want[static_cast<std::size_t>(q)];
    const int* rows = split_rows.data() + static_cast<std::size_t>(q) * (n + 1);
    w.rows.assign(rows, rows + n + 1);
    const int* cols = split_cols.data() + starts[static_cast<std::size_t>(q)];
    w.cols.assign(cols, cols + rows[n]);
    const i64 size = qm_block_layout(nullptr, op.off1, op.off2, w.view(n), 0);
    // Traffic counts are ints: a larger request is refused, not wrapped.
    if (size > std::numeric_limits<int>::max()) {
      std::printf("%d: %lld doubles requested from process %d exceed the message count limit\n", me,
                  static_cast<long long>(size), q);
      std::fflush(stdout);
      run_abort();
    }
    traffic[static_cast<std::size_t>(me) * P + q] = static_cast<int>(size);
  }
  message(traffic.data(), P * P, MSG_INT, 0, '+');
  if (me == 0) qm_exchange_schedule(schedule.data(), traffic.data(), P);
  message(schedule.data(), P * P, MSG_INT, 0, 'b');

  if (op.kind == apply_kind::fetch) {
    const i64 size = qm_block_layout(nullptr, op.off1, op.off2, op.y, 0);
    if (size > 0) std::fill(op.Y[0], op.Y[0] + size, 0.0);
  }
  auto request = [&](int K) {
    block_set& w = want[static_cast<std::size_t>(K)];
    send_pattern(w, n, K);
    w.lay_out(op.off1, op.off2, n);
    message_long(w.data.data(), static_cast<i64>(w.data.size()), MSG_DOUBLE, K, 'r');
    apply_blocks(op, w, n);
  };
  auto serve = [&](int K) {
    block_set t;
    receive_pattern(t, n, K);
    serve_blocks(op, t, n);
    count_sent(8LL * static_cast<long long>(t.data.size()));
    message_long(t.data.data(), static_cast<i64>(t.data.size()), MSG_DOUBLE, K, 's');
  };
  // A full row (P - 1 partners) has no terminator: the walk stops at P.
  for (int k = 0; k < P; ++k) {
    const int K = schedule[static_cast<std::size_t>(me) * P + k];
    if (K < 0 || K >= P || K == me) break;
    if (me < K) {
      serve(K);
      request(K);
    } else {
      request(K);
      serve(K);
    }
  }
  block_set& own = want[static_cast<std::size_t>(me)];
  block_set t;
  t.rows = own.rows;
  t.cols = own.cols;
  serve_blocks(op, t, n);
  apply_blocks(op, t, n);
}

} // namespace

qm_exchange_counts& qm_exchange_traffic() {
  static qm_exchange_counts counts;
  return counts;
}

void qm_assign_entry_owners(int* owners, const qm_pair_pattern& p, const int* atom_owners, int nproc, int mode) {
  const int n = p.n;
  check_atom_owners(atom_owners, n, nproc, "qm_assign_entry_owners");
  if (mode != 0) {
    for (int i = 0; i < n; ++i)
      for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e)
        owners[e] = atom_owners[mode > 0 ? i : p.columns[e]];
    return;
  }
  // Counters of the unordered process pairs, packed (higher, lower).
  std::vector<int> dealt(static_cast<std::size_t>(nproc) * (nproc + 1) / 2, 0);
  for (int i = 0; i < n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1] && p.columns[e] <= i; ++e) {
      const int a = atom_owners[i], b = atom_owners[p.columns[e]];
      const int hi = std::max(a, b), lo = std::min(a, b);
      owners[e] = deal(a, b, dealt[static_cast<std::size_t>(hi) * (hi + 1) / 2 + lo]);
    }
  // Upper entries (i, j), j > i, from their mirrors, one cursor per row.
  std::vector<int> cursor(p.row_offsets, p.row_offsets + n);
  for (int i = 0; i < n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e];
      if (j <= i) continue;
      int& c = cursor[static_cast<std::size_t>(j)];
      while (c < p.row_offsets[j + 1] && p.columns[c] < i) ++c;
      if (c >= p.row_offsets[j + 1] || p.columns[c] != i) {
        std::printf("%d: i,j=%d,%d\n", run_state.rank, j, i);
        std::fflush(stdout);
        run_abort();
      }
      owners[e] = owners[c];
    }
}

int qm_select_owned_entries(int* out_columns, int* out_row_offsets, const qm_pair_pattern& p, const int* owners,
                            int process, int all) {
  return select_rows(out_columns, out_row_offsets, p.n, [&](int i, auto&& put) {
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e)
      if (owners[e] == process && (all || p.columns[e] <= i)) put(p.columns[e]);
  });
}

int qm_select_balanced_entries(int* out_columns, int* out_row_offsets, const qm_pair_pattern& p,
                               const int* atom_owners, int nproc, int process, int mode) {
  check_atom_owners(atom_owners, p.n, nproc, "qm_select_balanced_entries");
  std::vector<int> dealt(static_cast<std::size_t>(nproc), 0);
  return select_rows(out_columns, out_row_offsets, p.n, [&](int i, auto&& put) {
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e];
      if (mode != 0) {
        if (atom_owners[i] == process) put(j);
        continue;
      }
      if (j > i) break;
      const int a = atom_owners[i], b = atom_owners[j];
      if (a != process && b != process) continue;
      const int other = a == process ? b : a;
      if (deal(a, b, dealt[static_cast<std::size_t>(other)]) == process) put(j);
    }
  });
}

int qm_select_far_pairs(int* out_columns, int* out_row_offsets, const int* atom_owners, const qm_pair_pattern& fixed,
                        const int* fixed_owners, int n, int nproc, int process) {
  check_atom_owners(atom_owners, n, nproc, "qm_select_far_pairs");
  std::vector<int> dealt(static_cast<std::size_t>(nproc), 0);
  std::vector<int> mark(static_cast<std::size_t>(n), -1);
  const bool has_fixed = fixed.columns != nullptr && fixed.row_offsets != nullptr;
  return select_rows(out_columns, out_row_offsets, n, [&](int i, auto&& put) {
    if (has_fixed)
      for (int e = fixed.row_offsets[i]; e < fixed.row_offsets[i + 1]; ++e)
        if (fixed.columns[e] >= 0 && fixed.columns[e] < n)
          mark[static_cast<std::size_t>(fixed.columns[e])] = fixed_owners ? fixed_owners[e] : nproc;
    for (int j = 0; j <= i; ++j) {
      const int m = mark[static_cast<std::size_t>(j)];
      if (m >= 0) {
        if (m == process) put(j);
        continue;
      }
      const int a = atom_owners[i], b = atom_owners[j];
      if (a != process && b != process) continue;
      if (deal(a, b, dealt[static_cast<std::size_t>(a == process ? b : a)]) == process) put(j);
    }
    if (has_fixed)
      for (int e = fixed.row_offsets[i]; e < fixed.row_offsets[i + 1]; ++e)
        if (fixed.columns[e] >= 0 && fixed.columns[e] < n) mark[static_cast<std::size_t>(fixed.columns[e])] = -1;
  });
}

void qm_split_by_owner(int* out_columns, int* out_row_offsets, int* starts, const qm_pair_pattern& p,
                       const int* owners, int nproc) {
  const int n = p.n, entries = p.row_offsets[n];
  std::vector<int> count(static_cast<std::size_t>(nproc), 0);
  for (int e = 0; e < entries; ++e) {
    if (owners[e] >= nproc) bad_owner("qm_split_by_owner", owners[e], nproc);
    if (owners[e] >= 0) ++count[static_cast<std::size_t>(owners[e])];
  }
  int total = 0;
  for (int q = 0; q < nproc; ++q) {
    starts[q] = total;
    total += count[static_cast<std::size_t>(q)];
  }
  std::vector<int> at(starts, starts + nproc);
  for (int i = 0; i < n; ++i) {
    for (int q = 0; q < nproc; ++q) out_row_offsets[static_cast<std::size_t>(q) * (n + 1) + i] = at[static_cast<std::size_t>(q)];
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e)
      if (owners[e] >= 0) out_columns[at[static_cast<std::size_t>(owners[e])]++] = p.columns[e];
  }
  for (int q = 0; q < nproc; ++q) {
    int* r = out_row_offsets + static_cast<std::size_t>(q) * (n + 1);
    r[n] = at[static_cast<std::size_t>(q)];
    for (int i = 0; i <= n; ++i) r[i] -= starts[q];
  }
}

void qm_sparse_add_distributed(double** Y, const qm_distributed_matrix& X, const int* off1, const int* off2,
                               const qm_pair_pattern& y, double a, int orientation) {
  exchange_op op{apply_kind::add, Y, X.blocks, off1, off2, y, X.local, a, orientation};
  const std::vector<int> owner = owners_of(y, X.global, X.owners);
  exchange(op, owner.data());
}

void qm_sparse_dot_distributed(double* sum, double** Y, const qm_distributed_matrix& X, const int* off1,
                               const int* off2, const qm_pair_pattern& y, int orientation) {
  exchange_op op{apply_kind::dot, Y, X.blocks, off1, off2, y, X.local, 0.0, orientation};
  const std::vector<int> owner = owners_of(y, X.global, X.owners);
  exchange(op, owner.data());
  message(&op.sum, 1, MSG_DOUBLE, 0, '+');
  message(&op.sum, 1, MSG_DOUBLE, 0, 'b');
  *sum = op.sum;
}

void qm_sparse_fetch(double** Y, double** X, const int* off1, const int* off2, const qm_pair_pattern& y,
                     const qm_pair_pattern& x_local, const int* y_owners, int orientation) {
  exchange_op op{apply_kind::fetch, Y, X, off1, off2, y, x_local, 0.0, orientation};
  exchange(op, y_owners);
}

void qm_sparse_gather_scatter(double* M, double** S, const int* off1, const int* off2, const qm_pair_pattern& p,
                              int code, int paired, int direction) {
  const int n = p.n, P = run_state.nproc;
  const bool gather = direction < 1;
  if (run_state.rank != 0) {
    block_set own;
    own.rows.assign(p.row_offsets, p.row_offsets + n + 1);
    for (int i = 0; i <= n; ++i) own.rows[static_cast<std::size_t>(i)] -= p.row_offsets[0];
    own.cols.assign(p.columns + p.row_offsets[0], p.columns + p.row_offsets[n]);
    send_pattern(own, n, 0);
    const i64 size = qm_block_layout(nullptr, off1, off2, p, paired);
    message_long(size > 0 ? S[0] : nullptr, size, MSG_DOUBLE, 0, gather ? 's' : 'r');
    return;
  }
  const i64 N1 = off1[n], N2 = off2[n];
  if (gather) std::fill(M, M + (code == 0 ? N2 * (N2 + 1) / 2 : N1 * N2), 0.0);
  qm_sparse_dense_copy(M, S, off1, off2, p, code, paired, gather ? 0 : 1);
  for (int q = 1; q < P; ++q) {
    block_set t;
    receive_pattern(t, n, q);
    const qm_pair_pattern tp = t.view(n);
    t.data.assign(static_cast<std::size_t>(qm_block_layout(nullptr, off1, off2, tp, paired)), 0.0);
    t.table.assign(t.cols.size() + 1, nullptr);
    t.table[0] = t.data.data();
    if (!t.cols.empty()) qm_block_layout(t.table.data(), off1, off2, tp, paired);
    if (gather) {
      message_long(t.data.data(), static_cast<i64>(t.data.size()), MSG_DOUBLE, q, 'r');
      qm_sparse_dense_copy(M, t.table.data(), off1, off2, tp, code, paired, 0);
    } else {
      qm_sparse_dense_copy(M, t.table.data(), off1, off2, tp, code, paired, 1);
      message_long(t.data.data(), static_cast<i64>(t.data.size()), MSG_DOUBLE, q, 's');
    }
  }
}

} // namespace talvero
