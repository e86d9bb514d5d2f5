// The one-particle transition densities between two second-order corrected
// CI singles states and the one- and two-particle density of one state: one
// kernel call per term, except the first-order doubles, the response
// doubles and the pair's doubles terms, whose terms are formed slice by
// slice in memory with one exchange for their shared operands. In the
// pairs of a table on several processes, the first-order and response
// doubles slices left over after dealing are formed by parts over all
// processes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/cc_kernels/intermediate_kernels.hpp"
#include "correlation/cc_kernels/kernel_support.hpp"
#include "correlation/cc_kernels/record_algebra.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/cc_kernels/replicated_kernels.hpp"
#include "correlation/coupled_cluster/cc_densities.hpp"
#include "correlation/coupled_cluster/cis_solvers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

// Doo += -2 X^T Y~ and Dvv += 2 X Y~^T over one slice (X and Y~ = 2Y - Y^T
// per v x v block of the slice): the products of dcc_term_xabik_yabjk and
// dcc_term_xacij_ybcij.
void mm_oo_vv(const double* x, const double* y, double* doo, double* dvv, int no, int nv) {
  cck::term_xabik_yabjk_slice(doo, x, y, no, nv, -2.0);
  cck::term_xacij_ybcij_slice(dvv, x, y, no, nv, 2.0);
}

using cck::i64;

// The doubles slices left over after dealing the occupied index (n_o mod P
// of them, from `full` on) are formed by pair columns over all processes
// (cck::even_split: their owners, which hold one slice more, take fewer)
// and the parts go to the owners, which write the slices. The parts of a
// slice lie in one block of S doubles, process p's (v nc x o) at v c0 o.
// Off on one process, when the slices deal evenly, or when `on` is false
// (the caller lacks the kept whole operands).
class left_over_slices {
public:
  left_over_slices(int no, int nv, bool on)
      : split_(no, nv), no_(no), v_(nv), S_(i64{nv} * nv * no),
        on_(on && run_state.nproc > 1 && split_.full < no),
        buf_(on_ ? (no - split_.full) * S_ : 0) {}
  left_over_slices(const left_over_slices&) = delete;
  left_over_slices& operator=(const left_over_slices&) = delete;
  bool on() const { return on_; }
  // The slices formed whole by their owners: those below full().
  int full() const { return on_ ? split_.full : no_; }
  // The pair columns of this process (none: nb = 0).
  cck::pair_part cols() const { return {split_.c0, on_ ? split_.nc : 0}; }
  // This process's part of left-over slice e.
  double* part(int e) { return at(e, run_state.rank); }
  // Posted: each process sends its parts to the owners, which receive them.
  void send() {
    cck::post_left_over_parts(split_, i64{v_} * no_, [this](int e, int p) { return at(e, p); });
  }
  // Once every part is in, the owners put their slices together (in y,
  // one slice), finish them (finish(e, y)) and write them.
  template <class Finish>
  void write(const cck::slices& ys, double* y, Finish finish) {
    msg_complete_posted();
    const i64 v = v_;
    for (int e = split_.full; e < no_; ++e) {
      if (!drec_owns(e)) continue;
      for (int p = 0; p < run_state.nproc; ++p)
        cck::put_rows(at(e, p), v * v, v * split_.first(p), count(p) / no_, no_, y);
      finish(e, y);
      ys.write(e, y);
    }
  }

private:
  i64 count(int p) const { return i64{v_} * (split_.first(p + 1) - split_.first(p)) * no_; }
  double* at(int e, int p) {
    return buf_.data() + (e - split_.full) * S_ + i64{v_} * split_.first(p) * no_;
  }
  cck::even_split split_;
  int no_, v_;
  i64 S_;
  bool on_;
  MemDoubles buf_;
};

// The records a table's pairs keep whole on every process between calls
// (cck::kept_whole_record), so that the doubles slices left over are formed
// by parts over all processes without their operands travelling: R, and
// Rvvvo with its slices transposed (as the sigma step keeps it). Null where
// not taken; valid until the next call that keeps a record.
struct left_over_operands {
  const double* r = nullptr;
  const double* x3t = nullptr;
};

// The operands of part c of slice i of the first-order doubles numerator:
// F and W on every process, the weight of R, and per slice the part of R_i
// (v nb x o; read for a nonzero weight), the part's pair rows of the Rvvvo
// slice (code_x3 as for cck::make_xabcj_yci_rows) and the Rvooo slice.
struct first_order_operands {
  const double* f;
  const double* w;
  double c;
  int no, nv;
  const double* r = nullptr;
  const double* x3 = nullptr;
  int code_x3 = 1;
  const double* x4 = nullptr;
};

// Y = c R + F W + W F + 2 (vvvo) W over the part `cols` of slice i: the
// products of one kernel call per term, in their order; the last term,
// - 2 (vooo) W, follows on the whole slice (first_order_last).
void first_order_part(double* y, const first_order_operands& a, int i, cck::pair_part cols) {
  const i64 rows = i64{a.nv} * cols.nb, n = rows * a.no;
  vec_fill(y, n, 0.0);
  if (a.c != 0.0) vec_axpy(y, a.r, n, a.c);
  cck::make_xaj_ybi_slice(y, a.f, a.w, i, a.no, a.nv, 1, 1.0, 1.0, cols);
  cck::make_xabcj_yci_rows(y, a.x3, a.code_x3, rows, a.w, a.no, a.nv, 2.0);
}
void first_order_last(double* y, const first_order_operands& a) {
  cck::make_xakji_ybk_slice(y, a.x4, a.w, a.no, a.nv, a.nv, -2.0);
}

// The operands of the response doubles numerator on every process: the
// weight 2 tr(Qoo), Qvo, Qoo, the states V and U and their ring factors
// R~ U and R~ V.
struct response_operands {
  double wt;
  const double* qvo;
  const double* qoo;
  const double* V;
  const double* U;
  const double* ring_u;
  const double* ring_v;
  int no, nv;
};

// Y = wt R - 2 Qvo R - 2 R Qoo + 1/2 sym(V (R~ U)) + 1/2 sym(U (R~ V)) over
// the part `cols` of slice i, x the part of R_i: the products of
// trace_terms and the two ring_terms, in their order.
void response_part(double* y, const double* x, const response_operands& a, int i,
                   cck::pair_part cols) {
  const i64 v = a.nv, rows = v * cols.nb, n = rows * a.no;
  vec_fill(y, n, 0.0);
  if (a.wt != 0.0) vec_axpy(y, x, n, a.wt);
  cck::mm(a.qvo, x, y, v, v, i64{cols.nb} * a.no, -2.0, 1.0, -1, 1, 1);
  cck::mm(x, a.qoo, y, rows, a.no, a.no, -2.0, 1.0, 1, 1, 1);
  cck::make_xaj_ybi_slice(y, a.V, a.ring_u, i, a.no, a.nv, 1, 0.5, 1.0, cols);
  cck::make_xaj_ybi_slice(y, a.U, a.ring_v, i, a.no, a.nv, 1, 0.5, 1.0, cols);
}

// The shared steps over the records of one call.
class cis2_density {
public:
  cis2_density(const dcc_cis2_density_records& r, int o, int v) : r_(r), o_(o), v_(v) {
    drec_create(r_.Qoo, o, o, 0, 0, 1);
    drec_create(r_.Qvo, v, v, 0, 0, 1);
    drec_create(r_.Qvv, v, o, 0, 0, 1);
  }
  ~cis2_density() {
    rec_free(r_.Qvv);
    rec_free(r_.Qvo);
    rec_free(r_.Qoo);
  }
  cis2_density(const cis2_density&) = delete;
  cis2_density& operator=(const cis2_density&) = delete;

  // The reference weight of slot s, on every process.
  double weight(int s) const {
    double c = 0.0;
    if (run_state.master) rec_read(r_.U0, 8 * std::int64_t{s}, &c, 8);
    message(&c, 1, MSG_DOUBLE, 0, 'b');
    return c;
  }
  void copy_state(const char* dst, int s) const {
    const double one = 1.0;
    drec_combine_replicated(dst, r_.U1, &one, 0, s, 1, 0.0, v_, o_);
  }
  // T_W = -Y / D2 with Y = c R + F W + W F + 2 (vvvo) W - 2 (vooo) W,
  // pair-symmetrised. The products of one kernel call per term, in the same
  // order, slice by slice: F and W travel in one broadcast and each slice of
  // Y is formed in memory and written once. With the kept operands, the
  // slices left over are formed by parts over all processes, their owners
  // adding the last term.
  void first_order_doubles(const char* TW, const char* W, double c,
                           const left_over_operands& kept = {}) const {
    const int no = o_, nv = v_;
    const i64 v = nv, o = no, v2 = v * v, S = v2 * o, vo = v * o, S3 = v2 * v, S4 = vo * o;
    left_over_slices lo(no, nv, kept.r && kept.x3t);
    const cck::pair_part pc = lo.cols();
    // Room for an R slice read, or with R kept the part's rows (none without
    // the R term), and for an Rvvvo slice read unless Rvvvo is kept.
    const i64 nr = c == 0.0 ? 0 : kept.r ? v * pc.nb * o : S, n3 = kept.x3t ? 0 : S3;
    MemDoubles buf(2 * vo + S + nr + n3 + S4);
    double* f = buf.data();
    double* w = f + vo;
    double* y = w + vo;
    double* r = y + S;    // an R slice, or the part's rows
    double* x3 = r + nr;  // an Rvvvo slice
    double* x4 = x3 + n3; // an Rvooo slice
    if (run_state.master) {
      rec_read(r_.Fvo, 0, f, 8 * vo);
      rec_read(W, 0, w, 8 * vo);
    }
    cck::bcast(f, 2 * vo, 0);
    const cck::slices rs{r_.Rvvoo, S, no}, ys{r_.Yvvoo, S, no}, vvvo{r_.Rvvvo, S3, no},
        vooo{r_.Rvooo, S4, no};
    first_order_operands a{f, w, c, no, nv};
    for (int e = lo.full(); pc.nb > 0 && e < no; ++e) {
      if (c != 0.0) cck::cut_rows(kept.r + e * S, v2, v * pc.b0, v * pc.nb, o, r);
      a.r = r;
      a.x3 = kept.x3t + e * S3 + v2 * pc.b0;
      a.code_x3 = -1;
      first_order_part(lo.part(e), a, e, pc);
    }
    if (lo.on()) lo.send();
    // The own slices: of the kept records in place, of the others read.
    a.code_x3 = kept.x3t ? -1 : 1;
    a.x4 = x4;
    for (int i = 0; i < lo.full(); ++i) {
      if (!drec_owns(i)) continue;
      a.r = kept.r ? kept.r + i * S : r;
      if (!kept.r && c != 0.0) rs.read(i, r);
      a.x3 = kept.x3t ? kept.x3t + i * S3 : x3;
      if (!kept.x3t) vvvo.read(i, x3);
      vooo.read(i, x4);
      first_order_part(y, a, i, {0, nv});
      first_order_last(y, a);
      ys.write(i, y);
    }
    if (lo.on())
      lo.write(ys, y, [&](int e, double* slice) {
        vooo.read(e, x4);
        first_order_last(slice, a);
      });
    drec_symmetrize_pairs(r_.Yvvoo, o_, v_, 0);
    divide(TW, r_.Yvvoo);
  }
  void divide(const char* Z, const char* Y) const {
    drec_doubles_denominator_combine(Z, Y, r_.eo, r_.ev, o_, v_, 0.0, -1.0, -1);
  }
  // Qoo = sym(V^T U), Qvo = sym(V U^T).
  void overlaps(const char* V, const char* U) const {
    drec_product_atb(r_.Qoo, V, U, o_, v_, 1.0, 0.0);
    drec_symmetrize_square(r_.Qoo, o_);
    drec_product_abt(r_.Qvo, V, U, o_, v_, 1.0, 0.0);
    drec_symmetrize_square(r_.Qvo, v_);
  }
  double trace_oo() const {
    double t = 0.0;
    drec_trace_replicated(r_.Qoo, &t, o_);
    return t;
  }
  // Y = 2 tr(Qoo) X - 2 Qvo X - 2 X Qoo (the overlaps of the two states).
  void trace_terms(const char* X) const {
    const double w = 2.0 * trace_oo();
    drec_combine_square_blocks(r_.Yvvoo, X, &w, 0, 0, 1, 0.0, o_, v_, 0);
    drec_matrix_times_vv_slabs(r_.Yvvoo, X, r_.Qvo, o_, v_, 1, -2.0, 1.0);
    drec_vv_slabs_times_matrix(r_.Yvvoo, X, r_.Qoo, o_, v_, 1, -2.0, 1.0);
  }
  // Y += c/2 sym(A (X~ B)) with Qvv = X~ B; A first when first, else second.
  void ring_term(const char* X, const char* B, const char* A, double c, bool a_first) const {
    dcc_sum_xabji_ybi(X, B, r_.Qvv, o_, v_, -2, 1.0, 0.0);
    if (a_first)
      dcc_make_xaj_ybi(r_.Yvvoo, A, r_.Qvv, o_, v_, 1, c, 1.0);
    else
      dcc_make_xaj_ybi(r_.Yvvoo, r_.Qvv, A, o_, v_, 1, c, 1.0);
  }
  void add_tilde(const char* dst, const char* src, double c) const {
    drec_combine_square_blocks(dst, src, &c, 0, 0, 1, 1.0, o_, v_, 1);
  }
  // The one-particle singles blocks of the pair (U, V) and their doubles
  // terms.
  void singles_one_particle(double cu, double cv) const {
    const double a = 2.0 * cu, b = 2.0 * cv;
    drec_combine_replicated(r_.Dvo, r_.Uvo, &a, 0, 0, 1, 0.0, v_, o_);
    drec_combine_replicated(r_.Dvo, r_.Tvo, &b, 0, 0, 1, 1.0, v_, o_);
    drec_product_atb(r_.Doo, r_.Uvo, r_.Tvo, o_, v_, -2.0, 0.0);
    drec_symmetrize_square(r_.Doo, o_);
    drec_product_abt(r_.Dvv, r_.Uvo, r_.Tvo, o_, v_, 2.0, 0.0);
    drec_symmetrize_square(r_.Dvv, v_);
  }
  // Doo, Dvv += the pair products (A, B) and (Z, T0), symmetrised.
  void doubles_oo_vv(const char* A, const char* B, const char* Z, const char* T0) const {
    dcc_term_xabik_yabjk(A, B, r_.Doo, o_, v_, -2.0, 1.0);
    dcc_term_xabik_yabjk(Z, T0, r_.Doo, o_, v_, -2.0, 1.0);
    dcc_term_xacij_ybcij(A, B, r_.Dvv, o_, v_, 2.0, 1.0);
    dcc_term_xacij_ybcij(Z, T0, r_.Dvv, o_, v_, 2.0, 1.0);
    drec_symmetrize_square(r_.Doo, o_);
    drec_symmetrize_square(r_.Dvv, v_);
  }

  const dcc_cis2_density_records& r_;
  int o_, v_;
};

// The response doubles Z of the pair of states U (Tvo, its doubles in
// Tvvoo) and V (Uvo, Uvvoo): with Qvv = R~ U and R~ V,
//   Y = 2 tr(Qoo) R - 2 Qvo R - 2 R Qoo + 1/2 sym(V (R~ U)) + 1/2 sym(U (R~ V)),
// pair-symmetrised, over D2. The products of overlaps, trace_terms and the
// two ring_terms in the same order, slice by slice: the overlaps and the
// states travel in one broadcast, the ring factors R~ U and R~ V (on every
// process; formed here unless given) in one sum and one broadcast, and each
// slice of Y is formed in memory and written once. With R kept whole on
// every process (rk), the slices left over are formed by parts over all
// processes.
void response_doubles(const cis2_density& w, double* ring_u, bool have_u, double* ring_v,
                      bool have_v, const double* rk = nullptr) {
  const dcc_cis2_density_records& r = w.r_;
  const int no = w.o_, nv = w.v_;
  const i64 v = nv, o = no, v2 = v * v, S = v2 * o, vo = v * o, oo = o * o;
  w.overlaps(r.Uvo, r.Tvo);
  const i64 shared = 1 + v2 + oo + 2 * vo;
  left_over_slices lo(no, nv, rk != nullptr);
  const cck::pair_part pc = lo.cols();
  // Room for the ring factors not given and the R~ slice they are formed
  // from, and for an R slice read, or with R kept the part's rows.
  const int nm = (have_u ? 0 : 1) + (have_v ? 0 : 1);
  const i64 nx = rk ? v * pc.nb * o : S, nxt = nm > 0 ? S : 0;
  MemDoubles buf(shared + nm * vo + S + nx + nxt);
  double* trace = buf.data();
  double* qvo = trace + 1;
  double* qoo = qvo + v2;
  double* V = qoo + oo; // Uvo
  double* U = V + vo;   // Tvo
  double* part = U + vo;
  double* y = part + nm * vo;
  double* x = y + S;
  double* xt = x + nx;
  if (run_state.master) {
    rec_read(r.Qvo, 0, qvo, 8 * v2);
    rec_read(r.Qoo, 0, qoo, 8 * oo);
    rec_read(r.Uvo, 0, V, 8 * vo);
    rec_read(r.Tvo, 0, U, 8 * vo);
    trace[0] = mat_trace(qoo, no, 1);
  }
  cck::bcast(trace, shared, 0);
  const double wt = 2.0 * trace[0];
  const cck::slices rs{r.Rvvoo, S, no}, ys{r.Yvvoo, S, no};
  // The ring factors not given, in one sum and one broadcast.
  struct missing {
    const double* state;
    double* out;
  };
  // The nm missing ones first: V's alone when U's is given.
  missing m[2] = {{U, ring_u}, {V, ring_v}};
  if (have_u) m[0] = m[1];
  if (nm > 0) {
    vec_fill(part, nm * vo, 0.0);
    for (int i = 0; i < no; ++i) {
      if (!drec_owns(i)) continue;
      rs.read(i, xt);
      cck::spin_adapt(xt, nv, no);
      for (int k = 0; k < nm; ++k)
        cck::sum_xabji_ybi_slice(part + k * vo, xt, m[k].state, i, no, nv, 1, 1.0);
    }
    cck::reduce(part, nm * vo, 0);
    cck::bcast(part, nm * vo, 0);
    for (int k = 0; k < nm; ++k) vec_copy(m[k].out, part + k * vo, vo);
  }
  if (run_state.master) rec_write(r.Qvv, 0, ring_v, 8 * vo);
  const response_operands a{wt, qvo, qoo, V, U, ring_u, ring_v, no, nv};
  for (int e = lo.full(); pc.nb > 0 && e < no; ++e) {
    cck::cut_rows(rk + e * S, v2, v * pc.b0, v * pc.nb, o, x);
    response_part(lo.part(e), x, a, e, pc);
  }
  if (lo.on()) lo.send();
  for (int i = 0; i < lo.full(); ++i) {
    if (!drec_owns(i)) continue;
    if (!rk) rs.read(i, x);
    response_part(y, rk ? rk + i * S : x, a, i, {0, nv});
    ys.write(i, y);
  }
  if (lo.on()) lo.write(ys, y, [](int, double*) {});
  drec_symmetrize_pairs(r.Yvvoo, no, nv, 0);
  w.divide(r.Zvvoo, r.Yvvoo);
}

// The common part of a transition density: the states, their first-order
// doubles, the response doubles Z, the reference doubles T0 and the
// singles one-particle blocks.
void transition_common(const cis2_density& w, int su, int sv, double cu, double cv) {
  const dcc_cis2_density_records& r = w.r_;
  w.copy_state(r.Tvo, su);
  w.first_order_doubles(r.Tvvoo, r.Tvo, cu);
  w.copy_state(r.Uvo, sv);
  w.first_order_doubles(r.Uvvoo, r.Uvo, cv);
  const std::int64_t vo = std::int64_t{w.o_} * w.v_;
  MemDoubles ring(2 * vo);
  response_doubles(w, ring.data(), false, ring.data() + vo, false);
  w.divide(r.Vvvoo, r.Rvvoo);
  w.singles_one_particle(cu, cv);
}

// The doubles terms of the one-particle transition density of the pair U
// (Tvo, doubles TU in Tvvoo) and V (Uvo, TV in Uvvoo):
//   Dvo += 2 TU~ V, then Dvo += 2 TV~ U (dcc_sum_xabji_ybi),
//   Doo, Dvv += the pair products (TV, TU), then (Z, T0) (doubles_oo_vv),
// Doo and Dvv symmetrised. The products of one kernel call per term, in the
// same order, but both states travel in one broadcast and the results of
// the same step share one sum onto the master: three sums instead of six.
void pair_doubles_terms(const dcc_cis2_density_records& r, int no, int nv) {
  const i64 v = nv, o = no, v2 = v * v, S = v2 * o, vo = v * o, oo = o * o;
  const bool master = run_state.master != 0;
  MemDoubles buf(2 * vo + vo + oo + v2 + 3 * S);
  double* states = buf.data(); // V (Uvo), then U (Tvo)
  double* dvo = states + 2 * vo;
  double* doo = dvo + vo;
  double* dvv = doo + oo;
  double* x = dvv + v2;
  double* xt = x + S;
  double* y = xt + S;
  if (master) {
    rec_read(r.Uvo, 0, states, 8 * vo);
    rec_read(r.Tvo, 0, states + vo, 8 * vo);
    rec_read(r.Dvo, 0, dvo, 8 * vo);
  } else {
    vec_fill(dvo, vo, 0.0);
  }
  cck::bcast(states, 2 * vo, 0);
  const double* V = states;
  const double* U = states + vo;
  auto dvo_terms = [&](const double* a, const double* w, int i) {
    cck::sum_xabji_ybi_slice(dvo, a, w, i, no, nv, 1, 2.0);
  };
  const cck::slices ts{r.Tvvoo, S, no}, us{r.Uvvoo, S, no}, zs{r.Zvvoo, S, no},
      t0s{r.Vvvoo, S, no};
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    ts.read(i, x);
    cck::spin_adapt(x, nv, no);
    dvo_terms(x, V, i);
  }
  cck::reduce(dvo, vo, 0);
  // Dvo goes on from the sum; Doo and Dvv from the singles blocks.
  if (master) {
    rec_read(r.Doo, 0, doo, 8 * oo);
    rec_read(r.Dvv, 0, dvv, 8 * v2);
  } else {
    vec_fill(dvo, vo + oo + v2, 0.0);
  }
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    us.read(i, x);
    vec_copy(xt, x, S);
    cck::spin_adapt(xt, nv, no);
    dvo_terms(xt, U, i);
    ts.read(i, y);
    cck::spin_adapt(y, nv, no);
    mm_oo_vv(x, y, doo, dvv, no, nv);
  }
  cck::reduce(dvo, vo + oo + v2, 0);
  if (master) rec_write(r.Dvo, 0, dvo, 8 * vo);
  else vec_fill(doo, oo + v2, 0.0);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    zs.read(i, x);
    t0s.read(i, y);
    cck::spin_adapt(y, nv, no);
    mm_oo_vv(x, y, doo, dvv, no, nv);
  }
  cck::reduce(doo, oo + v2, 0);
  if (!master) return;
  mat_transpose_combine(doo, doo, no, 0.5, 0.5);
  mat_transpose_combine(dvv, dvv, nv, 0.5, 0.5);
  rec_write(r.Doo, 0, doo, 8 * oo);
  rec_write(r.Dvv, 0, dvv, 8 * v2);
}

// The operands kept for the slices left over (left_over_operands), Rvvvo
// only when asked for (a pair that forms first-order doubles): one exchange
// of flags per record, nothing travelling while they stay the same. None
// on one process, when the slices deal evenly, or without the room.
left_over_operands keep_left_over_operands(const dcc_cis2_density_records& r, int no, int nv,
                                           bool vvvo) {
  const int P = run_state.nproc;
  const i64 v = nv, o = no, v2 = v * v, S = v2 * o, S3 = v2 * v, S4 = v * o * o;
  left_over_operands k;
  // Both copies within the room, so that keeping the second leaves the first.
  if (P == 1 || no % P == 0 || (S + S3) * o > cck::kKeptDoubles) return k;
  // Beside them, the buffers of the steps that use them.
  const i64 beside = 2 * v * o + 3 * S + S3 + S4 + (no % P) * S;
  k.r = cck::kept_whole_record(r.Rvvoo, S, nullptr, 0, no, beside);
  if (k.r && vvvo) k.x3t = cck::kept_transposed_vvvo(r.Rvvvo, no, nv, beside);
  return k;
}

// The doubles this process holds of one distributed v x v x o x o record.
std::int64_t doubles_share(int o, int v) {
  return std::int64_t{drec_local_count(o)} * v * v * o;
}

} // namespace

dcc_cis2_pair_table::dcc_cis2_pair_table(const dcc_cis2_density_records& r, int o, int v,
                                         int nstates, bool keep)
    : share_(doubles_share(o, v)), weights_(static_cast<std::size_t>(nstates)),
      formed_(static_cast<std::size_t>(nstates), 0),
      ring_(static_cast<std::size_t>(std::int64_t{nstates} * o * v)),
      ring_formed_(static_cast<std::size_t>(nstates), 0) {
  if (run_state.master) rec_read(r.U0, 0, weights_.data(), 8 * std::int64_t{nstates});
  message(weights_.data(), nstates, MSG_DOUBLE, 0, 'b');
  const cis2_density w(r, o, v);
  w.divide(r.Vvvoo, r.Rvvoo);
  // The kept doubles take at most half of the free memory stack of every
  // process; the rest stays for the kernels of the pairs.
  // (keep is the same on every process.)
  if (!keep) return;
  std::int64_t free = 0;
  mem(&free, 0, 'm');
  int room = 2 * 8 * share_ * nstates <= free ? 1 : 0;
  msg_min_all(&room, 1, MSG_INT);
  if (room != 0) kept_.emplace(share_ * nstates);
}

void dcc_cis2_pair_transition_density(const dcc_cis2_density_records& r, int o, int v, int su,
                                      int sv, dcc_cis2_pair_table* table) {
  // Alone, the pair takes a table of its own that keeps nothing.
  std::optional<dcc_cis2_pair_table> alone;
  if (!table) table = &alone.emplace(r, o, v, std::max(su, sv) + 1, false);
  dcc_cis2_pair_table& t = *table;
  const cis2_density w(r, o, v);
  // The operands of the slices left over, kept for this pair; none of its
  // steps keeps another record.
  auto forms = [&](int s) { return !t.kept_ || t.formed_[s] == 0; };
  const left_over_operands kept =
      keep_left_over_operands(r, o, v, forms(su) || (sv != t.lower_ && forms(sv)));
  // The first-order doubles of state s into TW: the kept copy once formed.
  auto state_doubles = [&](const char* TW, const char* W, int s, double c) {
    double* copy = t.kept_ ? t.kept_->data() + t.share_ * s : nullptr;
    if (copy && t.formed_[s] != 0) {
      rec_write(TW, 0, copy, 8 * t.share_);
      return;
    }
    w.first_order_doubles(TW, W, c, kept);
    if (!copy) return;
    rec_read(TW, 0, copy, 8 * t.share_);
    t.formed_[s] = 1;
  };
  const double cu = t.weights_[su], cv = t.weights_[sv];
  w.copy_state(r.Tvo, su);
  state_doubles(r.Tvvoo, r.Tvo, su, cu);
  if (sv != t.lower_) {
    w.copy_state(r.Uvo, sv);
    state_doubles(r.Uvvoo, r.Uvo, sv, cv);
    t.lower_ = sv;
  }
  // The ring factors of both states, formed by the first pair that needs
  // them.
  const std::int64_t vo = std::int64_t{o} * v;
  response_doubles(w, t.ring_.data() + vo * su, t.ring_formed_[su] != 0,
                   t.ring_.data() + vo * sv, t.ring_formed_[sv] != 0, kept.r);
  t.ring_formed_[su] = t.ring_formed_[sv] = 1;
  w.singles_one_particle(cu, cv);
  pair_doubles_terms(r, o, v);
}

void dcc_cis2_state_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                            int o, int v, int s) {
  const cis2_density w(r, o, v);
  const double c = w.weight(s);
  // Here Uvvoo holds the response doubles Z and Zvvoo the reference's T0.
  const char* Z = r.Uvvoo;
  const char* T0 = r.Zvvoo;
  w.copy_state(r.Tvo, s);
  w.first_order_doubles(r.Tvvoo, r.Tvo, c);
  w.overlaps(r.Tvo, r.Tvo);
  w.trace_terms(r.Rvvoo);
  w.ring_term(r.Rvvoo, r.Tvo, r.Tvo, 1.0, true);
  drec_symmetrize_pairs(r.Yvvoo, o, v, 0);
  w.divide(Z, r.Yvvoo);
  w.divide(T0, r.Rvvoo);
  const double four_c = 4.0 * c;
  drec_combine_replicated(r.Dvo, r.Tvo, &four_c, 0, 0, 1, 0.0, v, o);
  drec_product_atb(r.Doo, r.Tvo, r.Tvo, o, v, -2.0, 0.0);
  drec_product_abt(r.Dvv, r.Tvo, r.Tvo, o, v, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vvoo, r.Tvo, r.Tvo, o, v, 1, 2.0, 0.0);
  dcc_make_xaj_ybi(d.vovo, r.Tvo, r.Tvo, o, v, -1, -1.0, 0.0);
  w.add_tilde(d.vvoo, r.Tvvoo, 2.0 * c);
  w.add_tilde(d.vvoo, Z, 1.0);
  dcc_sum_xabji_ybi(r.Tvvoo, r.Tvo, r.Dvo, o, v, -2, 4.0, 1.0);
  dcc_make_xabji_ycj(d.vvvo, r.Tvvoo, r.Tvo, o, v, 4.0, 0.0);
  dcc_make_xabji_ybk(d.vooo, r.Tvvoo, r.Tvo, o, v, -2, -4.0, 0.0);
  w.doubles_oo_vv(r.Tvvoo, r.Tvvoo, Z, T0);
  w.overlaps(r.Tvo, r.Tvo);
  w.trace_terms(T0);
  w.ring_term(T0, r.Tvo, r.Tvo, 1.0, false);
  w.add_tilde(d.vvoo, r.Yvvoo, 1.0);
}

void dcc_cis2_transition_density(const dcc_cis2_density_records& r, const dcc_density_targets& d,
                                 int o, int v, int su, int sv) {
  const cis2_density w(r, o, v);
  const double cu = w.weight(su), cv = w.weight(sv);
  // U = Tvo with its doubles Tvvoo, V = Uvo with Uvvoo; Z = Zvvoo and the
  // reference's doubles T0 = Vvvoo.
  transition_common(w, su, sv, cu, cv);
  const char *U = r.Tvo, *V = r.Uvo, *TU = r.Tvvoo, *TV = r.Uvvoo, *Z = r.Zvvoo, *T0 = r.Vvvoo;
  dcc_make_xaj_ybi(d.vvoo, V, U, o, v, 1, 1.0, 0.0);
  dcc_make_xaj_ybi(d.vvoo, U, V, o, v, 1, 1.0, 1.0);
  dcc_make_xaj_ybi(d.vovo, V, U, o, v, -1, -0.5, 0.0);
  dcc_make_xaj_ybi(d.vovo, U, V, o, v, -1, -0.5, 1.0);
  w.add_tilde(d.vvoo, TV, cu);
  w.add_tilde(d.vvoo, TU, cv);
  w.add_tilde(d.vvoo, Z, 1.0);
  dcc_sum_xabji_ybi(TU, V, r.Dvo, o, v, -2, 2.0, 1.0);
  dcc_sum_xabji_ybi(TV, U, r.Dvo, o, v, -2, 2.0, 1.0);
  dcc_make_xabji_ycj(d.vvvo, TU, V, o, v, 2.0, 0.0);
  dcc_make_xabji_ycj(d.vvvo, TV, U, o, v, 2.0, 1.0);
  dcc_make_xabji_ybk(d.vooo, TU, V, o, v, -2, -2.0, 0.0);
  dcc_make_xabji_ybk(d.vooo, TV, U, o, v, -2, -2.0, 1.0);
  w.doubles_oo_vv(TV, TU, Z, T0);
  w.overlaps(V, U);
  w.trace_terms(T0);
  w.ring_term(T0, V, U, 0.5, false);
  w.ring_term(T0, U, V, 0.5, false);
  w.add_tilde(d.vvoo, r.Yvvoo, 1.0);
}

} // namespace talvero
