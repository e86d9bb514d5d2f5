#include "models/qm_large/qm_sparse_exchange.hpp"

#include "models/qm_large/qm_pattern_algebra.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

[[noreturn]] void bad_owner(const char* where, int owner, int nproc) {
  std::printf("%d: QM model, %s: owner process %d outside 0..%d\n", run_state.rank, where, owner,
              nproc - 1);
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

// One sub-pattern with its block table; the blocks lie in storage owned
// by the caller (one buffer for all parts of an exchange). `paired` is the
// block layout's storage form (0 in the exchanges).
struct block_set {
  std::vector<int> rows, cols;
  std::vector<double*> table;
  i64 size = 0;
  qm_pair_pattern view(int n) const { return {cols.data(), rows.data(), n}; }
  i64 measure(const int* off1, const int* off2, int n, int paired = 0) {
    size = qm_block_layout(nullptr, off1, off2, view(n), paired);
    return size;
  }
  void lay_out(double* base, const int* off1, const int* off2, int n, int paired = 0) {
    table.assign(cols.size() + 1, nullptr);
    table[0] = base;
    if (!cols.empty()) qm_block_layout(table.data(), off1, off2, view(n), paired);
  }
};

// view: the blocks stay where they are (own) or where they arrived.
enum class apply_kind { add, dot, fetch, view };

// One operation of an exchange: its source X, target Y and the owner of
// the source of every entry of Y.
struct exchange_op {
  apply_kind kind;
  double** Y;
  double** X;
  const int* off1;
  const int* off2;
  qm_pair_pattern y, x_local;
  double a;
  int orientation;
  const int* owners = nullptr;
  double sum = 0.0;
};

// The blocks of `want` gathered from the local part of X.
void serve_blocks(const exchange_op& op, block_set& t, int n) {
  if (t.size == 0) return;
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
  if (t.size == 0) return;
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
  case apply_kind::view: break;
  }
}

void count_sent(long long bytes) {
  qm_exchange_traffic().bytes += bytes;
  qm_exchange_traffic().messages += 1;
}

// A pattern received from another process: row offsets ascending from 0,
// columns inside 0..n-1.
bool well_formed(const int* rows, const int* cols, int n, int available) {
  if (rows[0] != 0) return false;
  for (int i = 0; i < n; ++i)
    if (rows[i + 1] < rows[i]) return false;
  if (rows[n] > available) return false;
  for (int k = 0; k < rows[n]; ++k)
    if (cols[k] < 0 || cols[k] >= n) return false;
  return true;
}

[[noreturn]] void malformed(int from) {
  std::printf("%d: malformed block pattern received from process %d\n", run_state.rank, from);
  std::fflush(stdout);
  run_abort();
}

// Ints of a request for one part: its row offsets and columns.
i64 request_ints(const block_set& w, int n) { return i64{n} + 1 + static_cast<i64>(w.cols.size()); }

// What an exchange needs beyond the blocks themselves, fixed by the
// patterns, owners and offsets of its operations: the partners in schedule
// order, for each operation and partner what this process asks (laid out
// on the partner's receive buffer) and what the partner asks of it (laid
// out on the send buffer), and this process's own part with its storage.
struct exchange_plan {
  int count = 0;
  std::vector<int> partners;
  // want[c * P + q]: what operation c needs from process q; the own part
  // (q = me) is laid out on own[c], a partner's part on got[k].
  std::vector<block_set> want;
  std::vector<std::vector<double>> own;
  // asked[k * count + c]: what partner k asks of operation c, laid out on
  // served[k].
  std::vector<block_set> asked;
  std::vector<std::vector<double>> got, served;
  std::vector<i64> fetch_size;  // doubles of every fetch target (zeroed first)
  // Views (kind view), per operation and entry of y: the index of the own
  // source block (-1 received, -2 held by nobody), whether it is read
  // transposed, and the received block.
  struct view_source {
    int local = -2;
    int transposed = 0;
    const double* received = nullptr;
  };
  std::vector<std::vector<view_source>> views;
};

// The own source entry of y's entry (i, j): by orientation the same entry,
// or the mirror (transposed); -1 where X lacks it.
int own_source(const qm_pair_pattern& x, int i, int j, int orientation, int* transposed) {
  const bool same = orientation >= 1 || (orientation == 0 && j <= i);
  const int r = same ? i : j, c = same ? j : i;
  *transposed = same ? 0 : 1;
  const int* first = x.columns + x.row_offsets[r];
  const int* last = x.columns + x.row_offsets[r + 1];
  const int* at = std::lower_bound(first, last, c);
  return at != last && *at == c ? static_cast<int>(at - x.columns) : -1;
}

// The view sources of operation c: own entries in X's local storage, the
// others in the partners' receive buffers (laid out in y's entry order).
void map_views(exchange_plan& plan, const exchange_op& op, int c) {
  const int P = run_state.nproc, me = run_state.rank, n = op.y.n;
  std::vector<exchange_plan::view_source>& v = plan.views[static_cast<std::size_t>(c)];
  v.assign(static_cast<std::size_t>(op.y.row_offsets[n]), {});
  std::vector<int> next(static_cast<std::size_t>(P), 0);
  for (int i = 0; i < n; ++i)
    for (int e = op.y.row_offsets[i]; e < op.y.row_offsets[i + 1]; ++e) {
      const int q = op.owners[e];
      exchange_plan::view_source& s = v[static_cast<std::size_t>(e)];
      if (q < 0) continue;
      const int k = next[static_cast<std::size_t>(q)]++;
      if (q != me) {
        s.local = -1;
        s.received = plan.want[static_cast<std::size_t>(c) * P + q].table[static_cast<std::size_t>(k)];
        continue;
      }
      s.local = own_source(op.x_local, i, op.y.columns[e], op.orientation, &s.transposed);
      if (s.local < 0) {
        std::printf("%d: i,j=%d,%d not held by its owner\n", me, i, op.y.columns[e]);
        std::fflush(stdout);
        run_abort();
      }
    }
}

// Builds the plan (collective): every operation splits its entries by the
// owner of their source; the summed traffic of all operations together
// gives every process the same schedule of partners. With all partners at
// once, a process sends its request (the patterns of all operations in
// one message) and receives theirs.
void build_exchange(exchange_plan& plan, const exchange_op* ops, int count) {
  const int P = run_state.nproc, me = run_state.rank;
  plan.count = count;
  plan.want.assign(static_cast<std::size_t>(count) * P, block_set{});
  // The traffic (doubles) of every pair, then the request length (ints).
  std::vector<int> traffic(2 * static_cast<std::size_t>(P) * P, 0);
  std::vector<i64> doubles(static_cast<std::size_t>(P), 0), ints(static_cast<std::size_t>(P), 0);
  for (int c = 0; c < count; ++c) {
    const exchange_op& op = ops[c];
    const int n = op.y.n, entries = op.y.row_offsets[n];
    for (int e = 0; e < entries; ++e)
      if (op.owners[e] >= P) bad_owner("block exchange", op.owners[e], P);
    std::vector<int> split_cols(static_cast<std::size_t>(std::max(entries, 1)));
    std::vector<int> split_rows(static_cast<std::size_t>(P) * (n + 1));
    std::vector<int> starts(static_cast<std::size_t>(P));
    qm_split_by_owner(split_cols.data(), split_rows.data(), starts.data(), op.y, op.owners, P);
    for (int q = 0; q < P; ++q) {
      block_set& w = plan.want[static_cast<std::size_t>(c) * P + q];
      const int* rows = split_rows.data() + static_cast<std::size_t>(q) * (n + 1);
      w.rows.assign(rows, rows + n + 1);
      const int* cols = split_cols.data() + starts[static_cast<std::size_t>(q)];
      w.cols.assign(cols, cols + rows[n]);
      w.measure(op.off1, op.off2, n);
      if (q == me) continue;
      doubles[static_cast<std::size_t>(q)] += w.size;
      ints[static_cast<std::size_t>(q)] += request_ints(w, n);
    }
  }
  for (int q = 0; q < P; ++q) {
    // Traffic counts are ints: a larger request is refused, not wrapped.
    const i64 size = std::max(doubles[static_cast<std::size_t>(q)], ints[static_cast<std::size_t>(q)]);
    if (size > std::numeric_limits<int>::max()) {
      std::printf("%d: %lld doubles or pattern ints requested from process %d exceed the message count limit\n", me,
                  static_cast<long long>(size), q);
      std::fflush(stdout);
      run_abort();
    }
    traffic[static_cast<std::size_t>(me) * P + q] = static_cast<int>(doubles[static_cast<std::size_t>(q)]);
    traffic[static_cast<std::size_t>(P) * P + static_cast<std::size_t>(me) * P + q] =
        static_cast<int>(ints[static_cast<std::size_t>(q)]);
  }
  // Every process builds the same schedule from the summed traffic.
  msg_sum_all(traffic.data(), 2 * P * P, MSG_INT);
  std::vector<int> schedule(static_cast<std::size_t>(P) * P, -1);
  qm_exchange_schedule(schedule.data(), traffic.data(), P);
  const int* request_length = traffic.data() + static_cast<std::size_t>(P) * P;

  plan.fetch_size.assign(static_cast<std::size_t>(count), 0);
  plan.own.assign(static_cast<std::size_t>(count), {});
  for (int c = 0; c < count; ++c) {
    const exchange_op& op = ops[c];
    if (op.kind == apply_kind::fetch)
      plan.fetch_size[static_cast<std::size_t>(c)] = qm_block_layout(nullptr, op.off1, op.off2, op.y, 0);
    block_set& w = plan.want[static_cast<std::size_t>(c) * P + me];
    if (op.kind == apply_kind::view) continue;
    plan.own[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(w.size), 0.0);
    w.lay_out(plan.own[static_cast<std::size_t>(c)].data(), op.off1, op.off2, op.y.n);
  }
  // The partners, in schedule order. A full row (P - 1 partners) has no
  // terminator: the walk stops at P.
  plan.partners.clear();
  for (int k = 0; k < P; ++k) {
    const int K = schedule[static_cast<std::size_t>(me) * P + k];
    if (K < 0 || K >= P || K == me) break;
    plan.partners.push_back(K);
  }
  const std::size_t np = plan.partners.size();
  std::vector<std::vector<int>> sent_patterns(np), got_patterns(np);
  for (std::size_t k = 0; k < np; ++k) {
    const int K = plan.partners[k];
    std::vector<int>& out = sent_patterns[k];
    for (int c = 0; c < count; ++c) {
      const block_set& w = plan.want[static_cast<std::size_t>(c) * P + K];
      out.insert(out.end(), w.rows.begin(), w.rows.end());
      out.insert(out.end(), w.cols.begin(), w.cols.end());
    }
    count_sent(4LL * static_cast<long long>(out.size()));
    msg_post(out.data(), static_cast<i64>(out.size()), MSG_INT, K, 's');
    const int length = std::max(request_length[static_cast<std::size_t>(K) * P + me], 0);
    got_patterns[k].assign(static_cast<std::size_t>(length), 0);
    msg_post(got_patterns[k].data(), length, MSG_INT, K, 'r');
  }
  msg_complete_posted();
  plan.got.assign(np, {});
  plan.served.assign(np, {});
  plan.asked.assign(np * static_cast<std::size_t>(count), block_set{});
  for (std::size_t k = 0; k < np; ++k) {
    const int K = plan.partners[k];
    plan.got[k].assign(static_cast<std::size_t>(doubles[static_cast<std::size_t>(K)]), 0.0);
    double* at = plan.got[k].data();
    for (int c = 0; c < count; ++c) {
      block_set& w = plan.want[static_cast<std::size_t>(c) * P + K];
      w.lay_out(at, ops[c].off1, ops[c].off2, ops[c].y.n);
      at += w.size;
    }
    // Unpack the parts of K's request, checking each against what arrived.
    const std::vector<int>& in = got_patterns[k];
    const int length = static_cast<int>(in.size());
    i64 total = 0;
    int pos = 0;
    for (int c = 0; c < count; ++c) {
      const int n = ops[c].y.n;
      if (length - pos < n + 1) malformed(K);
      const int* rows = in.data() + pos;
      if (!well_formed(rows, rows + n + 1, n, length - pos - (n + 1))) malformed(K);
      block_set& t = plan.asked[k * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)];
      t.rows.assign(rows, rows + n + 1);
      t.cols.assign(rows + n + 1, rows + n + 1 + rows[n]);
      pos += n + 1 + rows[n];
      total += t.measure(ops[c].off1, ops[c].off2, n);
    }
    if (pos != length) malformed(K);
    plan.served[k].assign(static_cast<std::size_t>(total), 0.0);
    double* base = plan.served[k].data();
    for (int c = 0; c < count; ++c) {
      block_set& t = plan.asked[k * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)];
      t.lay_out(base, ops[c].off1, ops[c].off2, ops[c].y.n);
      base += t.size;
    }
  }
  plan.views.assign(static_cast<std::size_t>(count), {});
  for (int c = 0; c < count; ++c)
    if (ops[c].kind == apply_kind::view) map_views(plan, ops[c], c);
}

// Moves the blocks by a plan, in one round: the receives are posted, every
// partner is served from the unchanged sources, and the own parts of the
// fetches and adds are moved while the blocks travel; the arrived blocks
// are applied in schedule order, and the own part of a dot product last,
// so that its sum runs in the same order on any timing.
void run_exchange(exchange_plan& plan, exchange_op* ops, int count, const std::function<void()>* meanwhile) {
  const int P = run_state.nproc, me = run_state.rank;
  const std::size_t np = plan.partners.size();
  for (int c = 0; c < count; ++c) {
    const i64 size = plan.fetch_size[static_cast<std::size_t>(c)];
    if (size > 0) std::fill(ops[c].Y[0], ops[c].Y[0] + size, 0.0);
  }
  for (std::size_t k = 0; k < np; ++k)
    msg_post(plan.got[k].data(), static_cast<i64>(plan.got[k].size()), MSG_DOUBLE, plan.partners[k], 'r');
  for (std::size_t k = 0; k < np; ++k) {
    for (int c = 0; c < count; ++c)
      serve_blocks(ops[c], plan.asked[k * static_cast<std::size_t>(count) + static_cast<std::size_t>(c)], ops[c].y.n);
    const i64 total = static_cast<i64>(plan.served[k].size());
    if (total > 0) count_sent(8LL * total);
    msg_post(plan.served[k].data(), total, MSG_DOUBLE, plan.partners[k], 's');
  }
  auto own_part = [&](int c) {
    block_set& t = plan.want[static_cast<std::size_t>(c) * P + me];
    serve_blocks(ops[c], t, ops[c].y.n);
    apply_blocks(ops[c], t, ops[c].y.n);
  };
  for (int c = 0; c < count; ++c)
    if (ops[c].kind != apply_kind::dot && ops[c].kind != apply_kind::view) own_part(c);
  if (meanwhile) (*meanwhile)();
  msg_complete_posted();
  for (std::size_t k = 0; k < np; ++k)
    for (int c = 0; c < count; ++c)
      apply_blocks(ops[c], plan.want[static_cast<std::size_t>(c) * P + plan.partners[k]], ops[c].y.n);
  for (int c = 0; c < count; ++c)
    if (ops[c].kind == apply_kind::dot) own_part(c);
}

// The key of an exchange: everything its plan depends on (the operations'
// kinds, patterns, owners, offsets and orientations, by address and size).
std::vector<std::uintptr_t> exchange_key(const exchange_op* ops, int count, const qm_distributed_matrix* sources) {
  std::vector<std::uintptr_t> key{'X', static_cast<std::uintptr_t>(count)};
  auto put_pattern = [&](const qm_pair_pattern& p) {
    key.push_back(reinterpret_cast<std::uintptr_t>(p.columns));
    key.push_back(reinterpret_cast<std::uintptr_t>(p.row_offsets));
    key.push_back(static_cast<std::uintptr_t>(p.n));
    key.push_back(static_cast<std::uintptr_t>(p.row_offsets ? p.row_offsets[p.n] : 0));
  };
  for (int c = 0; c < count; ++c) {
    const exchange_op& op = ops[c];
    key.push_back(static_cast<std::uintptr_t>(op.kind));
    key.push_back(static_cast<std::uintptr_t>(op.orientation + 2));
    key.push_back(reinterpret_cast<std::uintptr_t>(op.off1));
    key.push_back(reinterpret_cast<std::uintptr_t>(op.off2));
    put_pattern(op.y);
    put_pattern(op.x_local);
    if (sources) {
      put_pattern(sources[c].global);
      key.push_back(reinterpret_cast<std::uintptr_t>(sources[c].owners));
    } else {
      key.push_back(reinterpret_cast<std::uintptr_t>(op.owners));
    }
  }
  return key;
}

// One exchange, by a kept plan when plans are given. Without owners in the
// operations (add and dot), they are looked up in the sources' global
// patterns when a plan is built.
void exchange(exchange_op* ops, int count, const qm_distributed_matrix* sources, qm_sparse_plans* plans,
              const std::function<void()>* meanwhile = nullptr) {
  std::vector<std::vector<int>> owners;
  auto with_owners = [&] {
    if (!sources) return;
    owners.resize(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) {
      owners[static_cast<std::size_t>(c)] = owners_of(ops[c].y, sources[c].global, sources[c].owners);
      ops[c].owners = owners[static_cast<std::size_t>(c)].data();
    }
  };
  if (!plans) {
    exchange_plan plan;
    with_owners();
    build_exchange(plan, ops, count);
    run_exchange(plan, ops, count, meanwhile);
    return;
  }
  std::shared_ptr<void>& slot = qm_sparse_plan_slot(*plans, exchange_key(ops, count, sources));
  if (!slot) {
    auto plan = std::make_shared<exchange_plan>();
    with_owners();
    build_exchange(*plan, ops, count);
    slot = plan;
  }
  run_exchange(*static_cast<exchange_plan*>(slot.get()), ops, count, meanwhile);
}

} // namespace

qm_exchange_counts& qm_exchange_traffic() {
  static qm_exchange_counts counts;
  return counts;
}

void qm_assign_entry_owners(int* owners, const qm_pair_pattern& p, const int* atom_owners, int nproc, int mode) {
  const int n = p.n;
  check_atom_owners(atom_owners, n, nproc, "owners of the matrix entries");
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
  check_atom_owners(atom_owners, p.n, nproc, "balanced entries");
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
  check_atom_owners(atom_owners, n, nproc, "far pairs");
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
    if (owners[e] >= nproc) bad_owner("entries by owner", owners[e], nproc);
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
                               const qm_pair_pattern& y, double a, int orientation, qm_sparse_plans* plans) {
  exchange_op op{apply_kind::add, Y, X.blocks, off1, off2, y, X.local, a, orientation};
  exchange(&op, 1, &X, plans);
}

void qm_sparse_dot_distributed(double* sum, double** Y, const qm_distributed_matrix& X, const int* off1,
                               const int* off2, const qm_pair_pattern& y, int orientation, qm_sparse_plans* plans) {
  exchange_op op{apply_kind::dot, Y, X.blocks, off1, off2, y, X.local, 0.0, orientation};
  exchange(&op, 1, &X, plans);
  message(&op.sum, 1, MSG_DOUBLE, 0, '+');
  message(&op.sum, 1, MSG_DOUBLE, 0, 'b');
  *sum = op.sum;
}

void qm_sparse_fetch(double** Y, double** X, const int* off1, const int* off2, const qm_pair_pattern& y,
                     const qm_pair_pattern& x_local, const int* y_owners, int orientation) {
  exchange_op op{apply_kind::fetch, Y, X, off1, off2, y, x_local, 0.0, orientation, y_owners};
  exchange(&op, 1, nullptr, nullptr);
}

void qm_sparse_fetch_together(const qm_fetch_part* parts, int count, qm_sparse_plans* plans,
                              const std::function<void()>* meanwhile) {
  std::vector<exchange_op> ops;
  ops.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int c = 0; c < count; ++c) {
    const qm_fetch_part& f = parts[c];
    ops.push_back({apply_kind::fetch, f.Y, f.X, f.off1, f.off2, f.y, f.x_local, 0.0, f.orientation, f.y_owners});
  }
  exchange(ops.data(), count, nullptr, plans, meanwhile);
}

void qm_sparse_fetch_views(const qm_fetch_part* parts, int count, qm_sparse_plans& plans,
                           std::vector<qm_block_view>* views, const std::function<void()>* meanwhile) {
  std::vector<exchange_op> ops;
  ops.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int c = 0; c < count; ++c) {
    const qm_fetch_part& f = parts[c];
    ops.push_back({apply_kind::view, nullptr, f.X, f.off1, f.off2, f.y, f.x_local, 0.0, f.orientation, f.y_owners});
  }
  std::shared_ptr<void>& slot = qm_sparse_plan_slot(plans, exchange_key(ops.data(), count, nullptr));
  if (!slot) {
    auto made = std::make_shared<exchange_plan>();
    build_exchange(*made, ops.data(), count);
    slot = made;
  }
  exchange_plan& plan = *static_cast<exchange_plan*>(slot.get());
  // The views are complete before any block travels: the received ones
  // point at the receive buffers, which the exchange fills.
  for (int c = 0; c < count; ++c) {
    const std::vector<exchange_plan::view_source>& from = plan.views[static_cast<std::size_t>(c)];
    std::vector<qm_block_view>& to = views[c];
    to.resize(from.size());
    for (std::size_t e = 0; e < from.size(); ++e) {
      const exchange_plan::view_source& v = from[e];
      to[e] = {v.local >= 0 ? parts[c].X[v.local] : v.received, v.transposed};
    }
  }
  run_exchange(plan, ops.data(), count, meanwhile);
}

struct qm_sparse_plans::store {
  std::vector<std::pair<std::vector<std::uintptr_t>, std::shared_ptr<void>>> kept;
};

qm_sparse_plans::qm_sparse_plans() : s(std::make_unique<store>()) {}
qm_sparse_plans::~qm_sparse_plans() = default;
void qm_sparse_plans::clear() { s->kept.clear(); }

std::shared_ptr<void>& qm_sparse_plan_slot(qm_sparse_plans& plans, const std::vector<std::uintptr_t>& key) {
  for (auto& k : plans.s->kept)
    if (k.first == key) return k.second;
  plans.s->kept.emplace_back(key, nullptr);
  return plans.s->kept.back().second;
}

namespace {

// The master's gather and scatter move a process's pattern first, then its
// blocks.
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
  if (!well_formed(t.rows.data(), t.cols.data(), n, static_cast<int>(t.cols.size()))) malformed(from);
}

} // namespace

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
    std::vector<double> data(static_cast<std::size_t>(t.measure(off1, off2, n, paired)), 0.0);
    t.lay_out(data.data(), off1, off2, n, paired);
    const qm_pair_pattern tp = t.view(n);
    if (gather) {
      message_long(data.data(), t.size, MSG_DOUBLE, q, 'r');
      qm_sparse_dense_copy(M, t.table.data(), off1, off2, tp, code, paired, 0);
    } else {
      qm_sparse_dense_copy(M, t.table.data(), off1, off2, tp, code, paired, 1);
      message_long(data.data(), t.size, MSG_DOUBLE, q, 's');
    }
  }
}

} // namespace talvero
