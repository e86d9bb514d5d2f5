// Contraction kernels with replicated results: the master starts from its
// stored result (or zeros), every other process from zeros; each adds the
// contributions of its own slices, and the sum goes onto the master, which
// writes it. Small operands every process needs whole (v x o x o) are
// gathered by broadcasts from their owners.
#include "correlation/cc_kernels/replicated_kernels.hpp"

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;

namespace {

// The replicated result of n doubles: started (acc., beta or overwrite),
// then summed onto the master and written by it on destruction.
enum class rstart { acc, beta, zero };
// Stages of a replicated result: construct, add into data(), then call finish(). The stored start
// value enters on the master alone, so the final sum counts it once and not once per process.
class replicated_result {
public:
  replicated_result(const char* name, i64 n, rstart how, double beta = 1.0)
      : name_(name), n_(n), buf_(n) {
    // beta matters for rstart::beta alone: acc ignores it, and zero passes a factor of 0, so the
    // old record contributes nothing.
    if (how == rstart::acc) cck::start_replicated_acc(name, buf_.data(), n);
    else cck::start_replicated(name, buf_.data(), n, how == rstart::beta ? beta : 0.0);
  }
  double* data() { return buf_.data(); }
  // The sum and the write happen in this call and nowhere else in the class. Every process has to
  // reach it, including one that owned no slice and still holds zeros.
  void finish() { cck::finish_replicated(name_, buf_.data(), n_); }

private:
  // Kept as a pointer and not copied, so the caller's string must outlive the object.
  const char* name_;
  i64 n_;
  MemDoubles buf_;
};

} // namespace

// Z(a,i) += alpha times the sum over b, c, j of X[a,b,c,j] Y[c,b,i,j], with X spin-adapted in a,
// b. Each owner of j multiplies its v x v^2 slice of X by a v^2 x no slice of Y.
void dcc_term_xabcj_ycbij(const char* X, const char* Y, const char* Z, int no, int nv, int mode,
                          double alpha) {
  const cck::term_timers timers("vvvoo  terms", "XabcjYcbij");
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no;
  replicated_result z(Z, v * no, rstart::acc);
  MemDoubles buf(v3 + 2 * S);
  double* x = buf.data();
  double* y = x + v3;
  double* yt = y + S;
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, v3, no}.read(j, x);
    // Both branches mix X with its a, b transpose; a negative mode swaps the weights, putting -1
    // on X itself and 2 on the transpose.
    if (mode >= 0) cck::spin_adapt(x, nv, nv);
    else cck::combine_transpose(x, nv, nv, -1.0, 2.0);
    // Y is stored with c fastest while X runs b before c, so each block is transposed to line up
    // the summed pair. The result goes to yt because view may hand back memory other than y.
    cck::transpose_blocks(slices{Y, S, no}.view(j, y), v, v, no, yt);
    mm(x, yt, z.data(), v, v2, no, alpha, 1.0, 1, 1, 1);
  }
  z.finish();
}

// Z is no x no over i, j. X and Y are both dealt over k, so the owner of k has both operands and
// no slice travels; only Y is adapted.
void dcc_term_xabik_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta) {
  const cck::term_timers timers("vvooo  terms", "XabikYabjk");
  const i64 v2 = i64(nv) * nv, S = v2 * no;
  replicated_result z(Z, i64(no) * no, rstart::beta, beta);
  MemDoubles buf(2 * S);
  double* x = buf.data();
  double* y = x + S;
  for (int k = 0; k < no; ++k) {
    if (!drec_owns(k)) continue;
    slices{X, S, no}.read(k, x);
    slices{Y, S, no}.read(k, y);
    cck::spin_adapt(y, nv, no);
    cck::term_xabik_yabjk_slice(z.data(), x, y, no, nv, alpha);
  }
  z.finish();
}

// Gives a v x v result from pairs of slices with the same j. beta scales the stored Z once, on the
// master, before the owners add their shares.
void dcc_term_xacij_ybcij(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta) {
  const cck::term_timers timers("vvvoo  terms", "XacijYbcij");
  const i64 v = nv, S = v * v * no;
  replicated_result z(Z, v * v, rstart::beta, beta);
  MemDoubles buf(2 * S);
  double* x = buf.data();
  double* y = x + S;
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, S, no}.read(j, x);
    slices{Y, S, no}.read(j, y);
    cck::spin_adapt(y, nv, no);
    cck::term_xacij_ybcij_slice(z.data(), x, y, no, nv, alpha);
  }
  z.finish();
}

// Z(a,i) += alpha times the sum over j, k, l of X[a,j,k,l] Y~[i,j,k,l]. The adaptation acts on the
// no x no blocks (i,j), one per k.
void dcc_term_xajkl_yijkl(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("voooo  terms", "XajklYijkl");
  const i64 v = nv, o = no, SX = v * o * o, SY = o * o * o;
  replicated_result z(Z, v * o, rstart::acc);
  MemDoubles buf(SX + SY);
  double* x = buf.data();
  double* y = x + SX;
  for (int l = 0; l < no; ++l) {
    if (!drec_owns(l)) continue;
    slices{X, SX, no}.read(l, x);
    slices{Y, SY, no}.read(l, y);
    cck::spin_adapt(y, no, no);
    // x is v x o^2 and y is o x o^2, both with (j,k) as the column index, so y enters transposed.
    mm(x, y, z.data(), v, o * o, o, alpha, 1.0, 1, -1, 1);
  }
  z.finish();
}

// Here Y is dealt over j and X over l, so the slices of one term can have different owners. Y is
// passed round slice by slice, and each owner of l adds its part for the current j.
void dcc_term_xajkl_yklij(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("voooo  terms", "XajklYklij");
  const i64 v = nv, o = no, SX = v * o * o, SY = o * o * o;
  replicated_result z(Z, v * o, rstart::acc);
  MemDoubles buf(SX + o * o + v * o);
  double* x = buf.data();
  double* w = x + SX;
  double* u = w + o * o;
  cck::slices_in_turn ys(slices{Y, SY, no}, no);
  for (int j = 0; j < no; ++j) {
    // Called before the ownership test, so all processes step through j in the same order,
    // whichever l they own.
    const double* y = ys(j);
    for (int l = 0; l < no; ++l) {
      if (!drec_owns(l)) continue;
      slices{X, SX, no}.read(l, x);
      // With y seen as an o^2 x o matrix (kl, i), fixed l is a band of o rows: for o = 3 and l =
      // 2, rows 6 to 8. The next cut takes X at fixed j in the same way, leaving u(a,k) and
      // w(k,i).
      cck::cut_rows(y, o * o, l * o, o, o, w);
      cck::cut_rows(x, v * o, j * v, v, o, u);
      mm(u, w, z.data(), v, o, o, alpha, 1.0, 1, 1, 1);
    }
  }
  z.finish();
}

// Z(a,i) gains the sum over b, c, j of X[b,c,a,j] Y~[b,c,i,j]. The summed pair comes first in both
// operands, so X is used transposed and no block needs reordering.
void dcc_term_xbcaj_ybcij(const char* X, const char* Y, const char* Z, int no, int nv) {
  const cck::term_timers timers("vvvoo  terms", "XbcajYbcij");
  const i64 v = nv, v2 = v * v, v3 = v2 * v, S = v2 * no;
  replicated_result z(Z, v * no, rstart::acc);
  MemDoubles buf(v3 + S);
  double* x = buf.data();
  double* y = x + v3;
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    // X copied: the product reads it in place by tiles across its columns,
    // which is slower from the store than from a copy.
    slices{X, v3, no}.read(j, x);
    slices{Y, S, no}.read(j, y);
    cck::spin_adapt(y, nv, no);
    mm(x, y, z.data(), v, v2, no, 1.0, 1.0, -1, 1, 1);
  }
  z.finish();
}

// Z(a,i) = beta Z(a,i) + alpha times the sum over b, j, k of X[b,i,j,k] (2 Y[b,a,j,k] -
// Y[a,b,j,k]).
void dcc_term_xbijk_ybajk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta) {
  const cck::term_timers timers("vvooo  terms", "XbijkYbajk");
  const i64 v = nv, o = no, SX = v * o * o, SY = v * v * o;
  replicated_result z(Z, v * o, rstart::beta, beta);
  MemDoubles buf(2 * SX + SY);
  double* x = buf.data();
  double* xt = x + SX;
  double* y = xt + SX;
  for (int k = 0; k < no; ++k) {
    if (!drec_owns(k)) continue;
    slices{X, SX, no}.read(k, x);
    cck::transpose_blocks(x, v, o, o, xt); // (i, b) per j: an o x (v o) matrix
    slices{Y, SY, no}.read(k, y);
    // The weights -1 and 2, and not 2 and -1, leave the adapted block already transposed: a
    // becomes the row index, as the product below expects.
    cck::combine_transpose(y, nv, no, -1.0, 2.0);
    mm(y, xt, z.data(), v, v * o, o, alpha, 1.0, 1, -1, 1);
  }
  z.finish();
}

// The plain counterpart of the previous kernel: X has b, j adjacent, so its slice is already a (v
// o) x o matrix, and Y is used without adaptation.
void dcc_term_xbjik_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvooo  terms", "XbjikYabjk");
  const i64 v = nv, o = no, SX = v * o * o, SY = v * v * o;
  replicated_result z(Z, v * o, rstart::acc);
  MemDoubles buf(SX + SY);
  double* x = buf.data();
  double* y = x + SX;
  for (int k = 0; k < no; ++k) {
    if (!drec_owns(k)) continue;
    slices{X, SX, no}.read(k, x);
    slices{Y, SY, no}.read(k, y);
    mm(y, x, z.data(), v, v * o, o, alpha, 1.0, 1, 1, 1);
  }
  z.finish();
}

// X is dealt over i, the result's column, and Y over k. Every process sees each X slice in turn
// and applies its own Y slices to it, one matrix-vector product per (i,k) into column i of Z.
void dcc_term_xbjki_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha) {
  const cck::term_timers timers("vvooo  terms", "XbjkiYabjk");
  const i64 v = nv, o = no, SX = v * o * o, SY = v * v * o;
  replicated_result z(Z, v * o, rstart::acc);
  MemDoubles buf(SY);
  double* y = buf.data();
  cck::slices_in_turn xs(slices{X, SX, no}, no);
  for (int i = 0; i < no; ++i) {
    const double* x = xs(i);
    for (int k = 0; k < no; ++k) {
      if (!drec_owns(k)) continue;
      slices{Y, SY, no}.read(k, y);
      // x + k v o is the part of X with k fixed, read as one vector over (b,j) to match the v o
      // columns of y.
      mat_vec_mult(y, x + k * v * o, z.data() + i * v, cck::extent(v), cck::extent(v * o), 1, alpha, 1.0);
    }
  }
  z.finish();
}

// Z[j] += alpha <X[.,.,.,j], Y~>, a single dot product per owned j. It needs all of Y on each
// process, so the slices are assembled first.
void dcc_sum_xabij_yabi(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  const i64 v2 = i64(nv) * nv, S = v2 * no;
  replicated_result z(Z, no, rstart::acc);
  MemDoubles buf(2 * S);
  double* w = buf.data();
  double* x = w + S;
  // The zeros are required: the slices are assembled by summing over processes, and anything left
  // in an unowned slice would be added in.
  vec_fill(w, S, 0.0);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{Y, v2, no}.read(i, w + i * v2);
    cck::spin_adapt(w + i * v2, nv, 1);
  }
  // The reduction completes w on the master; the broadcast then gives the same full copy to the
  // others.
  cck::reduce(w, S, 0);
  cck::bcast(w, S, 0);
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, S, no}.read(j, x);
    z.data()[j] += alpha * vec_dot(x, w, S);
  }
  z.finish();
}

// mode selects among three forms: -1 passes code -1 with X as stored, -2 passes code 1 with X
// spin-adapted, and other values pass code 1 with X as stored.
void dcc_sum_xabji_ybi(const char* X, const char* Y, const char* Z, int no, int nv, int mode,
                       double alpha, double beta) {
  const i64 v = nv, v2 = v * v, S = v2 * no;
  replicated_result z(Z, v * no, rstart::beta, beta);
  MemDoubles buf(S + v * no);
  double* x = buf.data();
  double* y = x + S;
  cck::read_broadcast(Y, y, v * no);
  const int code = mode == -1 ? -1 : 1;
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    const double* xi =
        slices{X, S, no}.view(i, x, mode == -2, [&](double* s) { cck::spin_adapt(s, nv, no); });
    cck::sum_xabji_ybi_slice(z.data(), xi, y, i, no, nv, code, alpha);
  }
  z.finish();
}

// Note the argument order, Y before X. Overwrites the v-vector Z(a) with alpha times the sum over
// b, j, i of X~[b,a,j,i] Y[b,j,i].
void dcc_sum_xbaji_ybji(const char* Y, const char* X, const char* Z, int no, int nv, double alpha) {
  const i64 v = nv, v2 = v * v, S = v2 * no, SY = v * no;
  replicated_result z(Z, v, rstart::zero);
  MemDoubles buf(S + SY * no);
  double* x = buf.data();
  double* y = x + S;
  cck::gather_slices(slices{Y, SY, no}, no, y);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, no}.read(i, x);
    cck::spin_adapt(x, nv, no);
    for (int j = 0; j < no; ++j)
      mat_vec_mult(x + j * v2, y + (j + i64(no) * i) * v, z.data(), nv, nv, -1, alpha, 1.0);
  }
  z.finish();
}

// Overwrites Z(a,b) with the sum over c, i of X~[a,c,b,i] Y[c,i]. Each b is a v x v block of X
// applied to column i of Y and added to column b of Z.
void dcc_sum_xacbi_yci(const char* X, const char* Y, const char* Z, int no, int nv) {
  const i64 v = nv, v2 = v * v, v3 = v2 * v;
  replicated_result z(Z, v2, rstart::zero);
  MemDoubles buf(v3 + v * no);
  double* x = buf.data();
  double* y = x + v3;
  cck::read_broadcast(Y, y, v * no);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, v3, no}.read(i, x);
    cck::spin_adapt(x, nv, nv);
    for (int b = 0; b < nv; ++b) mat_vec_mult(x + b * v2, y + i * v, z.data() + b * v, nv, nv, 1, 1.0, 1.0);
  }
  z.finish();
}

// Y comes before X in the arguments. Z(k) gains alpha times the sum over a, j, i of X[a,k,j,i] (2
// Y[a,j,i] - Y[a,i,j]).
void dcc_sum_xakji_yaji(const char* Y, const char* X, const char* Z, int no, int nv, double alpha) {
  const i64 v = nv, o = no, SX = v * o * o, SY = v * o;
  replicated_result z(Z, o, rstart::acc);
  MemDoubles buf(SX + SY * o);
  double* x = buf.data();
  double* y = x + SX;
  // The exchange part reads slice j of Y while the loop runs over owned i, so Y is needed whole.
  cck::gather_slices(slices{Y, SY, no}, no, y);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, SX, no}.read(i, x);
    for (int j = 0; j < no; ++j) {
      const double* sub = x + j * v * o;
      // For v = 4, o = 3, j = 1, i = 2 the direct term reads Y from (1 + 6) 4 = 28 and the
      // exchange term from (2 + 3) 4 = 20.
      mat_vec_mult(sub, y + (j + o * i) * v, z.data(), no, nv, -1, 2.0 * alpha, 1.0);
      mat_vec_mult(sub, y + (i + o * j) * v, z.data(), no, nv, -1, -alpha, 1.0);
    }
  }
  z.finish();
}

// Z is a vector over the occupied index, built from X[a,j,i] dealt over i and a replicated Y(a,j).
void dcc_sum_xaji_yaj(const char* X, const char* Y, const char* Z, int no, int nv, double alpha,
                      double beta) {
  const i64 v = nv, S = v * no;
  replicated_result z(Z, no, rstart::beta, beta);
  MemDoubles buf(2 * S);
  double* x = buf.data();
  double* y = x + S;
  cck::read_broadcast(Y, y, S);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, no}.read(i, x);
    for (int j = 0; j < no; ++j) {
      // The exchange term goes to Z[j], not Z[i], so that the owner of i needs no other slice of
      // X. For i = j the two terms add up to alpha times one dot product.
      z.data()[i] += 2.0 * alpha * vec_dot(x + j * v, y + j * v, v);
      z.data()[j] -= alpha * vec_dot(x + j * v, y + i * v, v);
    }
  }
  z.finish();
}

// Z comes first in the arguments and is overwritten: Z(a,b) = alpha times the sum over j, k of
// W[a,j,k] Y[b,j,k], W being the adapted X held in full by each process.
void dcc_sum_xajk_ybjk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  replicated_result z(Z, v * v, rstart::zero);
  MemDoubles buf(S * o + S);
  double* W = buf.data();
  double* y = W + S * o;
  // Outside the ownership loop, so every process takes part and fills its own v o^2 doubles.
  cck::spin_adapted_three_index(X, no, nv, W);
  for (int k = 0; k < no; ++k) {
    if (!drec_owns(k)) continue;
    slices{Y, S, no}.read(k, y);
    mm(W + k * S, y, z.data(), v, o, v, alpha, 1.0, 1, -1, 1);
  }
  z.finish();
}

// y names a record; its no values are read into q. Z is overwritten, and each slice i adds to
// column i and to all columns j, which the final sum over processes combines.
void dcc_sum_xaji_yi(const char* Z, const char* X, const char* y, int no, int nv, double alpha) {
  const i64 v = nv, S = v * no;
  replicated_result z(Z, S, rstart::zero);
  MemDoubles buf(S + no);
  double* x = buf.data();
  double* q = x + S;
  cck::read_broadcast(y, q, no);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, no}.read(i, x);
    for (int j = 0; j < no; ++j) {
      vec_axpy(z.data() + j * v, x + j * v, v, 2.0 * alpha * q[i]);
      vec_axpy(z.data() + i * v, x + j * v, v, -alpha * q[j]);
    }
  }
  z.finish();
}

// Works without replicated_result because the sum is built as W(p,i), the transpose of what is
// stored. W starts from zero on every process, so the old Z is never read.
void dcc_sum_xapki_yak(const char* X, const char* Y, const char* Z, int no, int nv) {
  const i64 v = nv, o = no, S = v * o * o;
  MemDoubles buf(S + v * o + o * o);
  double* x = buf.data();
  double* y = x + S;
  double* W = y + v * o;
  vec_fill(W, o * o, 0.0);
  cck::read_broadcast(Y, y, v * o);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, no}.read(i, x);
    for (int k = 0; k < no; ++k) {
      const double* sub = x + k * v * o;
      // Direct part into column i, exchange part into column k; both use the same block
      // X[a,p,k,i], so one read of slice i serves the two terms.
      mat_vec_mult(sub, y + k * v, W + i * o, no, nv, -1, 2.0, 1.0);
      mat_vec_mult(sub, y + i * v, W + k * o, no, nv, -1, -1.0, 1.0);
    }
  }
  cck::reduce(W, o * o, 0);
  if (run_state.master) {
    // Factor 0 on W and 1 on its transpose turn (p,i) into (i,p) in place. This follows the
    // reduction, as the master holds the full sum only then.
    mat_transpose_combine(W, W, no, 0.0, 1.0);
    rec_write(Z, 0, W, 8 * o * o);
  }
}

// Z(a,j) gains 2 alpha X[a,k,j,i] Y(k,i) and Z(a,i) loses alpha X[a,k,j,i] Y(k,j), summed over k;
// for i = j that is a net alpha.
void dcc_sum_xakji_yki(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o * o;
  replicated_result z(Z, v * o, rstart::acc);
  MemDoubles buf(S + o * o);
  double* x = buf.data();
  double* y = x + S;
  cck::read_broadcast(Y, y, o * o);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, S, no}.read(i, x);
    for (int j = 0; j < no; ++j) {
      const double* sub = x + j * v * o;
      mat_vec_mult(sub, y + i * o, z.data() + j * v, nv, no, 1, 2.0 * alpha, 1.0);
      mat_vec_mult(sub, y + j * o, z.data() + i * v, nv, no, 1, -alpha, 1.0);
    }
  }
  z.finish();
}

// Two contractions share Z, so both use a factor of 1 on it.
void dcc_sum_xaki_yakj(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  replicated_result z(Z, o * o, rstart::acc);
  MemDoubles buf(S * o + S);
  double* W = buf.data();
  double* y = W + S * o;
  cck::spin_adapted_three_index(X, no, nv, W);
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{Y, S, no}.read(j, y);
    // First term: W as an (a,k) x i matrix against the whole slice j of Y, giving column j of Z.
    mat_vec_mult(W, y, z.data() + j * o, no, cck::extent(S), -1, alpha, 1.0);
    // Second term: a alone is summed inside slice j, so every owned j adds to the full o x o
    // result.
    mm(W + j * S, y, z.data(), o, v, o, alpha, 1.0, -1, 1, 1);
  }
  z.finish();
}

// Z(a,i) += alpha times the sum over b, c of X~[b,a,c,i] Y(c,b).
void dcc_sum_xbaci_ycb(const char* X, const char* Y, const char* Z, int no, int nv, double alpha) {
  const i64 v = nv, v2 = v * v, v3 = v2 * v;
  replicated_result z(Z, v * no, rstart::acc);
  MemDoubles buf(v3 + v2);
  double* x = buf.data();
  double* yt = x + v3;
  // The master transposes Y before the broadcast, so for each c the vector over b is contiguous at
  // yt + c v.
  if (run_state.master) {
    rec_read(Y, 0, yt, 8 * v2);
    mat_transpose_combine(yt, yt, nv, 0.0, 1.0);
  }
  cck::bcast(yt, v2, 0);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{X, v3, no}.read(i, x);
    cck::spin_adapt(x, nv, nv);
    for (int c = 0; c < nv; ++c)
      mat_vec_mult(x + c * v2, yt + c * v, z.data() + i * v, nv, nv, -1, alpha, 1.0);
  }
  z.finish();
}

// Updates e columns of Z, of length m, starting at column n + off; the other columns stay as
// stored. X holds m x m blocks and Y e x e blocks for each pair (i,j), read one pair at a time to
// keep the buffers small.
void dcc_sum_orbital_block(const char* Y, const char* X, const char* R, const char* Z, int m,
                           int off, double alpha, int n, int e) {
  const i64 me = i64(m) * e, m2 = i64(m) * m, e2 = i64(e) * e, first = i64(m) * (n + off);
  MemDoubles buf(3 * me + m2 + e2);
  double* rs = buf.data();
  double* zs = rs + me;
  double* q = zs + me;
  double* x = q + me;
  double* y = x + m2;
  // Offsets are in bytes: m = 10, n = 4, off = 2 gives first = 60 doubles, byte 480. Processes
  // other than the master zero zs, so the stored columns enter the sum once.
  if (run_state.master) {
    rec_read(R, 8 * first, rs, 8 * me);
    rec_read(Z, 8 * first, zs, 8 * me);
  } else {
    vec_fill(zs, me, 0.0);
  }
  cck::bcast(rs, me, 0);
  const slices xs{X, m2 * n, n}, ys{Y, e2 * n, n};
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    for (int j = 0; j < n; ++j) {
      xs.read_part(i, j * m2, m2, x);
      ys.read_part(i, j * e2, e2, y);
      cck::spin_adapt(y, e, 1);
      // q is scratch, overwritten by the factor 0: first X R, multiplied by Y~^T, then X^T R,
      // multiplied by Y~. zs collects both with alpha.
      mm(x, rs, q, m, m, e, 1.0, 0.0, 1, 1, 1);
      mm(q, y, zs, m, e, e, alpha, 1.0, 1, -1, 1);
      mm(x, rs, q, m, m, e, 1.0, 0.0, -1, 1, 1);
      mm(q, y, zs, m, e, e, alpha, 1.0, 1, 1, 1);
    }
  }
  cck::reduce(zs, me, 0);
  if (run_state.master) rec_write(Z, 8 * first, zs, 8 * me);
}

} // namespace talvero
