// Shared pieces of the record kernels: slices of distributed records, the
// messages of the process patterns, the timer pair of a labelled kernel, and
// products with 64-bit extents. Internal to the record kernels.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero::cck {

using i64 = std::int64_t;

inline bool master() { return run_state.master != 0; }

// Slices of a distributed record: one slice of `size` doubles per dealt
// value, slot 0 unless given (a record of `dealt` dealt values).
struct slices {
  const char* name;
  i64 size;
  int dealt = 0;
  int slot = 0;
  i64 offset(int s) const { return 8 * drec_block_offset(s, size, dealt, slot); }
  void read(int s, double* buf) const { rec_read(name, offset(s), buf, 8 * size); }
  void write(int s, const double* buf) const { rec_write(name, offset(s), buf, 8 * size); }
  // Slice s to be only read: in place when the store is held in memory (and
  // the slice lies on the 8-byte grid), else read into buf. Valid while
  // nothing writes the record.
  const double* view(int s, double* buf) const {
    if (const double* p = rec_view_as(record_name<double>(name), size, offset(s) / 8)) return p;
    read(s, buf);
    return buf;
  }
  // The same, but where `prepare` says so the slice is read into buf and
  // prepare(buf) changes it there (spin adaptation, transposition).
  template <class Prepare>
  const double* view(int s, double* buf, bool prepared, Prepare prepare) const {
    if (!prepared) return view(s, buf);
    read(s, buf);
    prepare(buf);
    return buf;
  }
  // count doubles from element first of slice s.
  void read_part(int s, i64 first, i64 count, double* buf) const {
    rec_read(name, offset(s) + 8 * first, buf, 8 * count);
  }
  void write_part(int s, i64 first, i64 count, const double* buf) const {
    rec_write(name, offset(s) + 8 * first, buf, 8 * count);
  }
};

// Broadcast from root, sum onto root, of n doubles.
inline void bcast(double* buf, i64 n, int root) { message_long(buf, n, MSG_DOUBLE, root, 'b'); }
inline void reduce(double* buf, i64 n, int root) { message_long(buf, n, MSG_DOUBLE, root, '+'); }

// Posts the transfers of n doubles from root to every other process (root
// sends, the others receive) without waiting; msg_complete_posted ends them.
// A sequence of these is one exchange with a single wait, where bcast would
// synchronise at every slice.
inline void share_slice(double* buf, i64 n, int root) {
  if (run_state.rank == root) {
    for (int p = 0; p < run_state.nproc; ++p)
      if (p != root) msg_post(buf, n, MSG_DOUBLE, p, 's');
  } else {
    msg_post(buf, n, MSG_DOUBLE, root, 'r');
  }
}

// How the columns of the slices left over after dealing are shared out.
// owner_lighter: the owners of those slices hold one slice more than the
// others in every kernel where the owner computes, so they take a smaller
// part (none while the left-over slices are at most half the process
// count): with as much work in both kinds of kernel, every process gets the
// same load. even: every process takes the same part, for kernels whose
// start holds every process (a labelled kernel's timers), where an owner's
// lighter part would not be made up elsewhere.
enum class left_over { owner_lighter, even };

// The first of the `width` columns of a slice left over after dealing n
// values (n mod P of them, owned by processes 0 .. n mod P - 1) that process
// p takes, process p taking first(p) .. first(p + 1) - 1.
inline int left_over_first(int p, int n, int width, left_over mode = left_over::owner_lighter) {
  const int P = run_state.nproc, r = n % P;
  if (r == 0 || mode == left_over::even) return static_cast<int>(i64(p) * width / P);
  const i64 owner = 2 * r > P ? 2 * r - P : 0, other = 2 * r;
  auto upto = [&](int q) { return i64(q < r ? q : r) * owner + i64(q > r ? q - r : 0) * other; };
  return static_cast<int>(upto(p) * width / upto(P));
}

// Work over a dealt index of n values spread over the processes: each value
// below `full` (n - n mod P) is one unit of its owner; each value from
// `full` on is cut by columns (`width` of them), process p taking the
// columns first(p) .. first(p + 1) - 1 (left_over_first in the given mode).
struct even_split {
  left_over mode;
  int n, width, full, c0, nc;
  even_split(int n_, int width_, left_over mode_ = left_over::owner_lighter)
      : mode(mode_), n(n_), width(width_), full(n_ - n_ % run_state.nproc), c0(first(run_state.rank)),
        nc(first(run_state.rank + 1) - c0) {}
  int first(int p) const { return left_over_first(p, n, width, mode); }
};

// Posts the moves of the column parts of the slices from split.full on to
// their owners: for each slice in turn, every other process with columns
// sends its part, and the owner receives those parts in process order.
// where(e, p) is where process p's part of slice e (col doubles per column)
// lies on p, and where it arrives on the owner of e; it is asked only for
// the parts this process sends or receives. msg_complete_posted ends it.
template <class Where>
void post_left_over_parts(const even_split& split, i64 col, Where where) {
  for (int e = split.full; e < split.n; ++e) {
    const int owner = drec_owner(e);
    const bool owns = drec_owns(e);
    for (int p = 0; p < run_state.nproc; ++p) {
      const i64 n = col * (split.first(p + 1) - split.first(p));
      if (p == owner || n == 0) continue;
      if (owns) msg_post(where(e, p), n, MSG_DOUBLE, p, 'r');
      else if (p == run_state.rank) msg_post(where(e, p), n, MSG_DOUBLE, owner, 's');
    }
  }
}

// The slices of x from split.full on in one buffer: the one this process
// owns whole (at most one: the owners of the values left over differ), of
// every other one only this process's column part (col doubles per column,
// width columns), so that the buffer stays under two slices whatever P is.
class left_over_parts {
public:
  left_over_parts(const slices& x, const even_split& split, i64 col);
  i64 doubles() const { return start_.back(); }
  // The owners read their slices and send each process its part; every
  // process receives its own parts into buf (doubles() doubles). Posted:
  // msg_complete_posted ends it.
  void share(double* buf);
  // This process's part of left-over slice e (col * split.nc doubles).
  double* part(int e) const;

private:
  slices x_;
  even_split split_;
  i64 col_;
  double* buf_ = nullptr;
  std::vector<i64> start_;
};

// Element-wise sum of n doubles over all processes, the result on every
// process.
void sum_all(double* buf, i64 n);

// The master reads n doubles of a replicated record (from element first)
// and broadcasts them.
inline void read_broadcast(const char* name, double* buf, i64 n, i64 first = 0) {
  if (master()) rec_read(name, 8 * first, buf, 8 * n);
  bcast(buf, n, 0);
}

// The start of a replicated result: the master reads it and scales it by
// beta (beta = 0: zeros, not read); the other processes start from zero.
void start_replicated(const char* name, double* buf, i64 n, double beta);
// The same with no factor: the master reads it (accumulate).
void start_replicated_acc(const char* name, double* buf, i64 n);
// The end of a replicated result: summed onto the master, which writes it.
void finish_replicated(const char* name, double* buf, i64 n);

// Stops the run, with the message of the divided doubles updates, when some
// e_a + e_b - e_i - e_j is too close to zero (the master's energies).
void check_pair_denominators(const double* eo, int N, const double* ev, int V);

// An int extent of a product; stops the run when it does not fit.
int extent(i64 n);

// mat_mult_blocked with 64-bit extents.
inline void mm(const double* A, const double* B, double* C, i64 m, i64 k, i64 n, double alpha,
               double beta, int codeA, int codeB, int codeC) {
  mat_mult_blocked(A, B, C, extent(m), extent(k), extent(n), alpha, beta, codeA, codeB, codeC);
}

// count consecutive n x n sub-blocks: M := a M + b M^T each.
void combine_transpose(double* M, int n, i64 count, double a, double b);
inline void spin_adapt(double* M, int n, i64 count) { combine_transpose(M, n, count, 2.0, -1.0); }

// dst (rows x cols, column-major) = the rows r0 .. r0 + rows - 1 of src
// (ld x cols), and its inverse.
void cut_rows(const double* src, i64 ld, i64 r0, i64 rows, i64 cols, double* dst);
void put_rows(const double* src, i64 ld, i64 r0, i64 rows, i64 cols, double* dst);

// count consecutive rows x cols sub-blocks of src, each transposed into
// dst (cols x rows); dst must not overlap src.
void transpose_blocks(const double* src, i64 rows, i64 cols, i64 count, double* dst);

// Pattern G: the whole record (dealt slices of `size`) on every process,
// slice s at s * size; each owner reads its slice and sends it to the
// others, all slices in one exchange.
void gather_slices(const slices& x, int dealt, double* all);

// The slices of a dealt record for a loop that visits them in order, the
// same on every process. A record of at most `limit` doubles is gathered
// whole in one exchange when the loop starts (gather_slices); a larger one
// is broadcast slice by slice by its owners as the loop reaches them, with
// room for one slice only. For small slices the number of collective steps,
// not their size, sets the time: one exchange instead of one broadcast per
// slice.
class slices_in_turn {
public:
  static constexpr i64 kWholeDoubles = i64{1} << 17;
  slices_in_turn(const slices& x, int dealt, i64 limit = kWholeDoubles)
      : x_(x), whole_(x.size * dealt <= limit),
        buf_(whole_ ? x.size * dealt : x.size) {
    if (whole_) gather_slices(x_, dealt, buf_.data());
  }
  // Slice s on every process (collective unless gathered); valid until the
  // next call.
  const double* operator()(int s) {
    if (whole_) return buf_.data() + s * x_.size;
    if (drec_owns(s)) x_.read(s, buf_.data());
    bcast(buf_.data(), x_.size, drec_owner(s));
    return buf_.data();
  }

private:
  slices x_;
  bool whole_;
  MemDoubles buf_;
};

// The whole three-index record built on every process as W[a,j,i] =
// 2 X[a,j,i] - X[a,i,j] from the shared slices of X (v x o each, dealt n_o).
void spin_adapted_three_index(const char* X, int no, int nv, double* W);

// Room for the kept whole records on each process (doubles); the copies
// live beside the memory stack, so the room stays small. A new copy
// displaces the least recently used ones only, so two copies of at most
// this together both stay valid until the call after the second.
inline constexpr i64 kKeptDoubles = i64{4} << 20;

// The whole of a distributed record X (dealt slices of sx doubles), each
// slice followed by the slice of the same value of E (se doubles; none when
// E is null), on every process, slice s at s (sx + se); kept between calls
// while neither record changes on any process, so that an operand used by
// several kernels in a row, or the same in every iteration, travels once.
// With form nonzero, prep has been applied to each slice (sx + se doubles),
// by its owner before sending it; form names what prep does, so that copies made with
// different preps are kept apart. Null when it is larger than the room kept
// for such copies, or when on some process the memory stack, less the
// caller's `beside` doubles, could not hold it (the caller gathers in
// batches then). With all processes on one host the copy is one block of
// shared memory (msg_shared_open), into which each owner writes its
// prepared slices, and one barrier replaces the gather. The same sequence
// of calls on every process; collective (one sum of two flags, and the
// gather or the barrier when the copy is missing or stale). The pointer is
// valid until the next call. With `pending` given, a gather is posted but
// not waited for (*pending set): the slices this process owns are in place
// at once, the others after msg_complete_posted, so that the caller can
// work on its own slices meanwhile.
const double* kept_whole_record(const char* X, i64 sx, const char* E, i64 se, int dealt,
                                i64 beside, int form = 0,
                                const std::function<void(double*)>& prep = {},
                                bool* pending = nullptr);

// The slice-level products of the record kernels they are named after,
// over one slice i of the dealt index, shared by those kernels and by the
// loops that form several terms of a slice in memory (inline, so that
// those loops run as fast as with the products written out in them). A
// part of a v x v x o slice holds the pair columns b0 .. b0 + nb - 1 of
// each v x v block j, at j v nb (v nb x o; the whole slice for b0 = 0,
// nb = v); its pair rows are the rows v b0 .. v (b0 + nb) - 1 of the slice
// taken as v^2 x o.
struct pair_part {
  int b0, nb;
};

// dcc_make_xaj_ybi: over the blocks j of part c of slice i of Z,
// Z[a,b,j] = beta Z + alpha (X[a,j] Y[b,i] + Y[a,j] X[b,i]) (code 1) or
// beta Z + alpha (Y[a,i] X[b,j] + X[a,i] Y[b,j]) (code -1); X, Y v x o.
inline void make_xaj_ybi_slice(double* z, const double* x, const double* y, int i, int no,
                               int nv, int code, double alpha, double beta, pair_part c) {
  const i64 v = nv, part = v * c.nb;
  for (int j = 0; j < no; ++j) {
    double* sub = z + j * part;
    if (code == -1) {
      mat_rank_update(sub, y + i * v, x + j * v + c.b0, nv, c.nb, 1, alpha, beta);
      mat_rank_update(sub, x + i * v, y + j * v + c.b0, nv, c.nb, 1, alpha, 1.0);
    } else {
      mat_rank_update(sub, x + j * v, y + i * v + c.b0, nv, c.nb, 1, alpha, beta);
      mat_rank_update(sub, y + j * v, x + i * v + c.b0, nv, c.nb, 1, alpha, 1.0);
    }
  }
}

// dcc_make_xabcj_yci: Z[ab,j] += alpha sum_c X[ab,c] Y[c,j] over `rows`
// pair rows; x holds those rows of an X slice as stored (code 1, v^2 x v,
// all rows) or transposed (code -1: v x rows, from a transposed slice).
inline void make_xabcj_yci_rows(double* z, const double* x, int code_x, i64 rows,
                                const double* y, int no, int nv, double alpha) {
  mm(x, y, z, rows, nv, no, alpha, 1.0, code_x, 1, 1);
}

// dcc_make_xakji_ybk: Z[a,b,j] += alpha sum_k X[a,k,j] Y[b,k] over the nb
// columns of a part; y holds the matching rows b of Y (nb x o; Y itself
// for the whole slice).
inline void make_xakji_ybk_slice(double* z, const double* x, const double* y, int no, int nv,
                                 int nb, double alpha) {
  const i64 v = nv, vo = v * no, part = v * nb;
  for (int j = 0; j < no; ++j) mm(x + j * vo, y, z + j * part, v, no, nb, alpha, 1.0, 1, -1, 1);
}

// dcc_sum_xabji_ybi: z[., j] += alpha op(X_j) Y[., i] over the blocks X_j of
// slice i of X (code 1: as stored, -1: transposed).
inline void sum_xabji_ybi_slice(double* z, const double* x, const double* y, int i, int no,
                                int nv, int code, double alpha) {
  const i64 v = nv, v2 = v * v;
  for (int j = 0; j < no; ++j)
    mat_vec_mult(x + j * v2, y + i * v, z + j * v, nv, nv, code, alpha, 1.0);
}

// dcc_term_xabik_yabjk: Z[i,j] += alpha sum_ab X[ab,i] Y[ab,j] over one slice.
inline void term_xabik_yabjk_slice(double* z, const double* x, const double* y, int no, int nv,
                                   double alpha) {
  mm(x, y, z, no, i64(nv) * nv, no, alpha, 1.0, -1, 1, 1);
}

// dcc_term_xacij_ybcij: Z[a,b] += alpha sum_(c,i) X[a,c,i] Y[b,c,i] over one
// slice.
inline void term_xacij_ybcij_slice(double* z, const double* x, const double* y, int no, int nv,
                                   double alpha) {
  mm(x, y, z, nv, i64(nv) * no, nv, alpha, 1.0, 1, -1, 1);
}

// The whole of a distributed record of v^2 x v slices (dealt n_o) with each
// slice transposed (v x v^2, so that a part of its pair rows is
// contiguous), kept as kept_whole_record keeps it (form 5: the CIS(2) sigma
// step keeps Rvvvo so, and both then use one copy). Null as there.
const double* kept_transposed_vvvo(const char* X, int no, int nv, i64 beside);

// Slice s on the master: its owner reads it and sends it (the master
// receives it into buf); and the reverse, the master's buf written as slice
// s by its owner.
void slice_to_master(const slices& x, int s, double* buf);
void slice_from_master(const slices& x, int s, double* buf);

// The group and term timers of a labelled kernel: started in this order,
// stopped in reverse.
class term_timers {
public:
  term_timers(const char* group, const char* term);
  ~term_timers();
  term_timers(const term_timers&) = delete;
  term_timers& operator=(const term_timers&) = delete;

private:
  const char* group_;
  const char* term_;
};

// How a result slice starts in its owner's accumulator: zeros (overwrite),
// read (acc.), or read and scaled by beta (zeros without reading for
// beta = 0). Every other process starts from zeros.
enum class start { zero, acc, beta };
void start_slice(const slices& z, int j, double* acc, start how, double beta = 1.0);

// Values of a batched index that fit beside `fixed` doubles, each taking
// `per_value` doubles, in the smallest free memory of all processes: at least
// 1, at most limit. Collective.
int batch_count(i64 fixed, i64 per_value, int limit);

// Free doubles of the memory stack on this process.
i64 free_doubles();
// The smallest free doubles over all processes, known to every process.
i64 free_doubles_min();

} // namespace talvero::cck
