// Kernels that build distributed intermediates. Three shapes: a local update
// of the own result slices from own operand slices and broadcast replicated
// operands; a full result buffer (the owners' slices in place, zeros
// elsewhere) when the result is dealt over another index than the operand,
// summed slice by slice onto the owners; and per-slice owner reductions
// where only one result slice is kept.
#include "correlation/cc_kernels/intermediate_kernels.hpp"

#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;
using cck::start;

namespace {

// Pattern L: for each own value i of the dealt index (count n) the Z slice
// (sz doubles; read only when `read_z`) and the X slice (sx, none for a null
// X) go to f(i, z, x); Z is written back.
template <class F>
void own_slices(const char* Z, i64 sz, const char* X, i64 sx, int n, bool read_z, F f) {
  // One buffer serves the whole loop, with x directly behind z. Callers that pass a null X give sx
  // = 0, so x then points past the end and f must not touch it.
  MemDoubles buf(sz + sx);
  double* z = buf.data();
  double* x = z + sz;
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    // Without this read z still holds the previous own slice's result or unset memory, so a caller
    // passing false must have f overwrite the full slice, as a product with beta 0 does.
    if (read_z) slices{Z, sz, n}.read(i, z);
    if (X) slices{X, sx, n}.read(i, x);
    f(i, z, x);
    slices{Z, sz, n}.write(i, z);
  }
}

// Full result buffer of a three-index record (v x o slices, dealt n_o):
// the owners put their stored slices (acc.), the others zeros.
void start_full(const char* Z, i64 S, int no, double* full) {
  // The stored slice enters on its owner alone. If other processes started from it too, the later
  // sum would count the old values once per process.
  for (int i = 0; i < no; ++i) cck::start_slice(slices{Z, S, no}, i, full + i * S, start::acc);
}
// Runs over each slice on every process, because the reduction needs the contributions of
// non-owners as well. It must follow start_full with the same S and no.
void finish_full(const char* Z, i64 S, int no, double* full) {
  for (int i = 0; i < no; ++i) {
    // After this sum the owner's part of the buffer is the old slice plus the contributions from
    // all processes, so writing it back completes the accumulation.
    cck::reduce(full + i * S, S, drec_owner(i));
    if (drec_owns(i)) slices{Z, S, no}.write(i, full + i * S);
  }
}

} // namespace

// Z and X are both dealt over the last index and the summed index c lies inside the X slice, so
// each owner finishes its slice without a reduction. X is passed as null to own_slices because the
// slice is obtained through view, with xb as its buffer.
void dcc_make_xabcj_yci(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, v2 = v * v, S = v2 * no;
  MemDoubles y(v * no);
  cck::read_broadcast(Y, y.data(), v * no);
  MemDoubles xb(v2 * v);
  own_slices(Z, S, nullptr, 0, no, true, [&](int i, double* z, const double*) {
    const double* x = slices{X, v2 * v, no}.view(i, xb.data());
    cck::make_xabcj_yci_rows(z, x, 1, v2, y.data(), no, nv, alpha);
  });
}

void dcc_make_xabji_ybk(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                        double alpha, double beta) {
  // The extents are widened to i64 before multiplying, since slice sizes outgrow an int: nv = 2000
  // and no = 600 already give v * v * o = 2.4e9.
  const i64 v = nv, v2 = v * v, o = no;
  MemDoubles y(v * o);
  cck::read_broadcast(Y, y.data(), v * o);
  own_slices(Z, v * o * o, X, v2 * o, no, beta != 0.0, [&](int, double* z, double* x) {
    // Adapts the buffered copy of the slice, so the X record itself keeps its plain values.
    if (mode == -2) cck::spin_adapt(x, nv, no);
    // Block j of X is the v x v matrix [a, b] and block j of Z the v x o matrix [a, k], which is
    // why the two offsets step by v2 and by v * o.
    for (int j = 0; j < no; ++j) mm(x + j * v2, y.data(), z + j * v * o, v, v, o, alpha, beta, 1, 1, 1);
  });
}

void dcc_make_xabji_ycj(const char* Z, const char* X, const char* Y, int no, int nv, double alpha,
                        double beta) {
  const i64 v = nv, v2 = v * v;
  MemDoubles y(v * no);
  cck::read_broadcast(Y, y.data(), v * no);
  own_slices(Z, v2 * v, X, v2 * no, no, beta != 0.0, [&](int, double* z, double* x) {
    cck::spin_adapt(x, nv, no);
    // Treats (a, b) as one row index of length v2. Y enters transposed, so its occupied index j is
    // summed against the columns of x and c becomes the column of z.
    mm(x, y.data(), z, v2, no, v, alpha, beta, 1, -1, 1);
  });
}

// X is dealt over the summed index j but Z over i, so an own j contributes to every i. Hence the
// full result buffer, summed onto the owners at the end.
void dcc_make_xabkj_ybji(const char* Z, const char* X, const char* Y, int no, int nv) {
  const i64 v = nv, o = no, S = v * o, SX = v * v * o;
  MemDoubles buf(2 * S * o + SX + 2 * S);
  double* G = buf.data();
  double* full = G + S * o;
  double* x = full + S * o;
  double* w = x + SX;
  double* t = w + S;
  // The whole of Y is needed everywhere: for one j the combination below takes Y[b, j, i] from
  // each slice i, whoever owns it.
  cck::gather_slices(slices{Y, S, no}, no, G);
  start_full(Z, S, no, full);
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    // W[b, i] = 2 Y[b, j, i] - Y[b, i, j].
    cck::cut_rows(G, S, j * v, v, o, w);
    // Here w holds Y[b, j, i], cut from row block j of each slice, while G + j * S is Y[b, i, j].
    // With nv = 3, no = 2 and j = 1, the cut takes doubles 3-5 and 9-11, and the subtracted slice
    // is doubles 6-11.
    vec_scale(w, S, 2.0);
    vec_axpy(w, G + j * S, S, -1.0);
    slices{X, SX, no}.read(j, x);
    for (int k = 0; k < no; ++k) {
      // For fixed k the elements Z[a, k, i] are scattered through full, one run of v per slice i.
      // They are packed into t for the product and put back afterwards, so what earlier j added is
      // kept.
      cck::cut_rows(full, S, k * v, v, o, t);
      mm(x + k * v * v, w, t, v, v, o, 1.0, 1.0, 1, 1, 1);
      cck::put_rows(t, S, k * v, v, o, full);
    }
  }
  // Outside the ownership test on purpose: a process without any own j must still join the
  // collective sums.
  finish_full(Z, S, no, full);
}

// Holds one result slice of v * o * o doubles at a time instead of a full buffer. The price is
// that each own X slice is read again for every i.
void dcc_make_xabkj_ybi(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, v2 = v * v, SZ = v * o * o, SX = v2 * o;
  MemDoubles buf(SZ + SX + v * o);
  double* acc = buf.data();
  double* x = acc + SZ;
  double* y = x + SX;
  cck::read_broadcast(Y, y, v * o);
  const slices zs{Z, SZ, no}, xs{X, SX, no};
  for (int i = 0; i < no; ++i) {
    // The owner of i starts from its stored slice and the others from zero, so the reduction below
    // adds the old values once.
    cck::start_slice(zs, i, acc, start::acc);
    for (int j = 0; j < no; ++j) {
      if (!drec_owns(j)) continue;
      xs.read(j, x);
      for (int k = 0; k < no; ++k)
        mat_vec_mult(x + k * v2, y + i * v, acc + (j + o * k) * v, nv, nv, 1, alpha, 1.0);
    }
    // Must be reached for every i by every process, including those that skipped each j above.
    cck::reduce(acc, SZ, drec_owner(i));
    if (drec_owns(i)) zs.write(i, acc);
  }
}

void dcc_make_xabij_ybk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, v2 = v * v, SZ = v * o * o;
  MemDoubles buf(SZ + v2 + 2 * v * o);
  double* acc = buf.data();
  double* x = acc + SZ;
  double* y = x + v2;
  double* t = y + v * o;
  cck::read_broadcast(Y, y, v * o);
  const slices zs{Z, SZ, no}, xs{X, v2 * o, no};
  for (int i = 0; i < no; ++i) {
    cck::start_slice(zs, i, acc, start::acc);
    for (int j = 0; j < no; ++j) {
      if (!drec_owns(j)) continue;
      // Reads just the v x v block X[., ., i, j] out of slice j. With nv = 3 and i = 2 that is 9
      // doubles from offset 18.
      xs.read_part(j, i * v2, v2, x);
      // Gathers Z[a, j, k] at fixed j into a contiguous v x o matrix [a, k]. Its columns lie v * o
      // apart in acc, so the product cannot run on them as packed columns.
      cck::cut_rows(acc, v * o, j * v, v, o, t);
      mm(x, y, t, v, v, o, alpha, 1.0, 1, 1, 1);
      cck::put_rows(t, v * o, j * v, v, o, acc);
    }
    cck::reduce(acc, SZ, drec_owner(i));
    if (drec_owns(i)) zs.write(i, acc);
  }
}

// Summing b and l together turns the contraction into one product per own j: X's slice is read as
// v x (v o) and G as (v o) x o, with (b, l) as the common index.
void dcc_make_xablj_yblk(const char* Z, const char* X, const char* Y, int no, int nv) {
  const i64 v = nv, o = no, S = v * o, SX = v * v * o;
  MemDoubles buf(2 * S * o + SX + S);
  double* G = buf.data();
  double* full = G + S * o;
  double* x = full + S * o;
  double* t = x + SX;
  cck::gather_slices(slices{Y, S, no}, no, G);
  start_full(Z, S, no, full);
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, SX, no}.read(j, x);
    cck::cut_rows(full, S, j * v, v, o, t);
    // Adds -1 times the product to t, which was cut from full just before. That gives the minus
    // sign of the result and keeps the contributions already present.
    mm(x, G, t, v, S, o, -1.0, 1.0, 1, 1, 1);
    cck::put_rows(t, S, j * v, v, o, full);
  }
  finish_full(Z, S, no, full);
}

void dcc_make_xabji_ybkj(const char* Z, const char* X, const char* Y, int no, int nv) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(S * o);
  double* G = buf.data();
  // G[b + v j, k] = Y[b, k, j].
  {
    // The enclosing block ends the life of ys once G is filled, before the products start.
    cck::slices_in_turn ys(slices{Y, S, no}, no);
    for (int j = 0; j < no; ++j) cck::put_rows(ys(j), S, j * v, v, o, G);
  }
  // X and Z are dealt over the same i, and G is ordered so that (b, j) matches the column order of
  // X's slice. One product per slice therefore does the whole sum, with no reduction.
  own_slices(Z, S, X, v * v * o, no, true, [&](int, double* z, const double* x) {
    mm(x, G, z, v, S, o, -1.0, 1.0, 1, 1, 1);
  });
}

void dcc_make_xac_ybi(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                      double alpha, int code) {
  const i64 v = nv, v2 = v * v;
  MemDoubles buf(v2 + v * no);
  double* xm = buf.data();
  double* y = xm + v2;
  if (run_state.master) {
    rec_read(X, 0, xm, 8 * v2);
    // Weights 0 and 1 replace the matrix by its transpose in place. It is done on the master
    // before the broadcast, so all processes receive the same X'.
    if (mode == -1) mat_transpose_combine(xm, xm, nv, 0.0, 1.0);
  }
  cck::bcast(xm, v2, 0);
  cck::read_broadcast(Y, y, v * no);
  own_slices(Z, v2 * v, nullptr, 0, no, true, [&](int i, double* z, const double*) {
    for (int c = 0; c < nv; ++c) {
      // Each c block receives a rank-one product. Code -1 takes a from Y's column i and b from X';
      // the other branch exchanges the two, so the argument order decides which factor runs over
      // a.
      if (code == -1) mat_rank_update(z + c * v2, y + i * v, xm + c * v, nv, nv, 1, alpha, 1.0);
      else mat_rank_update(z + c * v2, xm + c * v, y + i * v, nv, nv, 1, alpha, 1.0);
    }
  });
}

void dcc_make_xaji_yalk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(S * o + S);
  double* W = buf.data();
  double* y = W + S * o;
  // Builds W[a, j + o i] = 2 X[a, j, i] - X[a, i, j] in full on each process. For j = i this
  // reduces to X[a, i, i].
  cck::spin_adapted_three_index(X, no, nv, W);
  own_slices(Z, o * o * o, nullptr, 0, no, false, [&](int k, double* z, const double*) {
    slices{Y, S, no}.read(k, y);
    // W is used transposed, as (o o) x v, so the virtual index a is summed and (j, i) becomes the
    // row index of z. Beta 0 matches the unread z.
    mm(W, y, z, o * o, v, o, alpha, 0.0, -1, 1, 1);
  });
}

void dcc_make_xakl_ybjl(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(2 * S * o + 2 * S);
  double* GX = buf.data();
  double* GY = GX + S * o;
  double* w = GY + S * o;
  double* u = w + S;
  // Both operands are gathered whole, because the spin combinations need each element together
  // with its partner whose occupied indices are exchanged, and that partner lies in another slice.
  cck::gather_slices(slices{X, S, no}, no, GX);
  cck::gather_slices(slices{Y, S, no}, no, GY);
  own_slices(Z, v * v * o, nullptr, 0, no, false, [&](int j, double* z, const double*) {
    // w[b, l] = 2 Y[b, j, l] - Y[b, l, j].
    for (int l = 0; l < no; ++l)
      for (int b = 0; b < nv; ++b) w[b + v * l] = 2.0 * GY[b + v * j + S * l] - GY[b + v * l + S * j];
    // w depends on j alone and is formed once per own slice, while u is rebuilt for each k. The
    // product then sums over l, the shared column index of u and w.
    for (int k = 0; k < no; ++k) {
      for (int l = 0; l < no; ++l)
        for (int a = 0; a < nv; ++a) u[a + v * l] = 2.0 * GX[a + v * k + S * l] - GX[a + v * l + S * k];
      mm(u, w, z + k * v * v, v, o, v, alpha, 0.0, 1, -1, 1);
    }
  });
}

void dcc_make_xaj_ybi(const char* Z, const char* X, const char* Y, int no, int nv, int code,
                      double alpha, double beta) {
  const i64 v = nv, v2 = v * v, S = v * no;
  MemDoubles buf(2 * S);
  double* x = buf.data();
  double* y = x + S;
  cck::read_broadcast(X, x, S);
  cck::read_broadcast(Y, y, S);
  // Both factors are replicated, so no X slice is passed and each owner works alone. With beta 0
  // the stored slice is not read.
  own_slices(Z, v2 * no, nullptr, 0, no, beta != 0.0, [&](int i, double* z, const double*) {
    cck::make_xaj_ybi_slice(z, x, y, i, no, nv, code, alpha, beta, {0, nv});
  });
}

void dcc_make_xabji_yak_ybl(const char* Z, const char* X, const char* Y, const char* V, int no,
                            int nv, int flag) {
  const i64 v = nv, o = no, v2 = v * v;
  MemDoubles buf(3 * v * o);
  double* y = buf.data();
  double* w = y + v * o;
  double* t = w + v * o;
  cck::read_broadcast(Y, y, v * o);
  cck::read_broadcast(V, w, v * o);
  own_slices(Z, o * o * o, X, v2 * o, no, false, [&](int, double* z, const double* x) {
    for (int j = 0; j < no; ++j) {
      // Contracts in two steps through t = X V, costing about v^2 o + v o^2 operations per j. Y
      // transposed then gives the o x o block [k, l].
      mm(x + j * v2, w, t, v, v, o, 1.0, 0.0, 1, 1, 1);
      mm(y, t, z + j * o * o, o, v, o, 1.0, 0.0, -1, 1, 1);
      if (flag == 0) continue;
      mm(x + j * v2, y, t, v, v, o, 1.0, 0.0, 1, 1, 1);
      // Repeats the two steps with Y and V exchanged. It uses beta 1 to add to the block that the
      // first pair wrote with beta 0, so the order of the pairs matters.
      mm(w, t, z + j * o * o, o, v, o, 1.0, 1.0, -1, 1, 1);
    }
  });
}

void dcc_make_xalji_yak(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no;
  MemDoubles y(v * o);
  cck::read_broadcast(Y, y.data(), v * o);
  own_slices(Z, o * o * o, X, v * o * o, no, false, [&](int, double* z, const double* x) {
    // The slice X[a, l, j] is read as v x (o o), so a single product with Y transposed fills all
    // of z.
    mm(y.data(), x, z, o, v, o * o, alpha, 0.0, -1, 1, 1);
  });
}

void dcc_make_xalk_yj(const char* Z, const char* X, const char* y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(S * o + o);
  double* W = buf.data();
  double* q = W + S * o;
  cck::spin_adapted_three_index(X, no, nv, W);
  cck::read_broadcast(y, q, o);
  // Block l of slice k is the outer product of column W[., l, k] with y. Beta 0 overwrites, so z
  // need not be read.
  own_slices(Z, S * o, nullptr, 0, no, false, [&](int k, double* z, const double*) {
    for (int l = 0; l < no; ++l)
      mat_rank_update(z + l * S, W + (l + o * k) * v, q, nv, no, 1, alpha, 0.0);
  });
}

void dcc_make_xai_ykj(const char* Z, const char* X, const char* Y, int no, int nv, int mode_Y,
                      double alpha, int mode) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(S + o * o);
  double* x = buf.data();
  double* y = x + S;
  cck::read_broadcast(X, x, S);
  if (run_state.master) {
    rec_read(Y, 0, y, 8 * o * o);
    if (mode_Y == -1) mat_transpose_combine(y, y, no, 0.0, 1.0);
  }
  cck::bcast(y, o * o, 0);
  own_slices(Z, S * o, nullptr, 0, no, true, [&](int i, double* z, const double*) {
    for (int j = 0; j < no; ++j) {
      // With mode -1 the column of X is fixed by the slice index i and Y' varies with j. Otherwise
      // the roles of i and j are swapped. In both cases k runs down a column of Y'.
      if (mode == -1) mat_rank_update(z + j * S, x + i * v, y + j * o, nv, no, 1, alpha, 1.0);
      else mat_rank_update(z + j * S, x + j * v, y + i * o, nv, no, 1, alpha, 1.0);
    }
  });
}

void dcc_make_xakji_ybk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, v2 = v * v;
  MemDoubles y(v * o);
  cck::read_broadcast(Y, y.data(), v * o);
  // X and Z are dealt over the same i and k is summed inside the slice, so the replicated Y is all
  // that is needed from elsewhere.
  own_slices(Z, v2 * o, X, v * o * o, no, true, [&](int, double* z, const double* x) {
    cck::make_xakji_ybk_slice(z, x, y.data(), no, nv, nv, alpha);
  });
}

void dcc_make_xakji_yk(const char* Z, const char* X, const char* y, int no, int nv, double alpha,
                       double beta) {
  const i64 v = nv, o = no;
  MemDoubles q(o);
  cck::read_broadcast(y, q.data(), o);
  own_slices(Z, v * o, X, v * o * o, no, beta != 0.0, [&](int, double* z, const double* x) {
    // For each j the block X[., ., j, i] is a v x o matrix applied to y, giving column j of the v
    // x o result slice. Beta acts once on each column.
    for (int j = 0; j < no; ++j) mat_vec_mult(x + j * v * o, q.data(), z + j * v, nv, no, 1, alpha, beta);
  });
}

void dcc_make_xbkij_yaj(const char* Z, const char* X, const char* Y, int no, int nv, int code,
                        double alpha, double beta) {
  const i64 v = nv, v2 = v * v, v3 = v2 * v;
  // The sum over j is split by ownership: the L own j are packed side by side so that one product
  // handles them together. L can be 0 on a process.
  const int L = drec_local_count(no);
  MemDoubles buf(v3 + v * no + v * L + v2 * L + v * L);
  double* acc = buf.data();
  double* y = acc + v3;
  double* yl = y + v * no; // Y[., j] of the own j, in local order
  double* B = yl + v * L;  // sub-block i of each own X slice j: (v^2) x L
  double* t = B + v2 * L;
  cck::read_broadcast(Y, y, v * no);
  // Packs Y's columns in the order that the loop over own j below uses for B. Owning j = 1 and 4
  // puts them in columns 0 and 1 of both; a different order in either place would pair wrong j
  // values.
  for (int j = 0, jl = 0; j < no; ++j)
    if (drec_owns(j)) vec_copy(yl + v * jl++, y + v * j, v);
  const slices zs{Z, v3, no}, xs{X, v2 * no, no};
  for (int i = 0; i < no; ++i) {
    // The scaled old slice is set up on its owner alone and zeros elsewhere, so beta enters the
    // reduced sum once.
    cck::start_slice(zs, i, acc, start::beta, beta);
    for (int j = 0, jl = 0; j < no; ++j)
      if (drec_owns(j)) xs.read_part(j, i * v2, v2, B + v2 * jl++);
    // Skips just the products. A process with no own j still holds a valid acc (zeros, or the
    // scaled slice if it owns i) and must take part in the reduction.
    if (L > 0) {
      if (code == -1) {
        // Z[a, b, k] += alpha sum_j X[a, k, i, j] Y[b, j].
        for (int k = 0; k < nv; ++k) {
          // Row block k of B is X[., k, i, j] for the own j, and copying it to t makes it a
          // contiguous v x L matrix.
          cck::cut_rows(B, v2, k * v, v, L, t);
          mm(t, yl, acc + k * v2, v, L, v, alpha, 1.0, 1, -1, 1);
        }
      } else {
        // Z[a, (b, k)] += alpha sum_j Y[a, j] X[(b, k), i, j].
        mm(yl, B, acc, v, L, v2, alpha, 1.0, 1, -1, 1);
      }
    }
    cck::reduce(acc, v3, drec_owner(i));
    if (drec_owns(i)) zs.write(i, acc);
  }
}

void dcc_make_xbjk_yaik(const char* Z, const char* X, const char* Y, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(2 * S * o + 3 * S);
  double* GX = buf.data();
  double* GY = GX + S * o;
  double* O1 = GY + S * o;
  double* O2 = O1 + S;
  double* xr = O2 + S;
  cck::gather_slices(slices{X, S, no}, no, GX);
  // Both records are gathered because a slice i needs X for every j and k, and Y with i in either
  // occupied position.
  cck::gather_slices(slices{Y, S, no}, no, GY);
  own_slices(Z, v * v * o, nullptr, 0, no, false, [&](int i, double* z, const double*) {
    // O1[a, k] = 2 Y[a, i, k] - Y[a, k, i], O2[a, k] = 2 Y[a, k, i] - Y[a, i, k].
    for (int k = 0; k < no; ++k)
      for (int a = 0; a < nv; ++a) {
        const double yik = GY[a + v * i + S * k], yki = GY[a + v * k + S * i];
        O1[a + v * k] = 2.0 * yik - yki;
        O2[a + v * k] = 2.0 * yki - yik;
      }
    for (int j = 0; j < no; ++j) {
      // xr[b, k] = X[b, j, k].
      for (int k = 0; k < no; ++k) vec_copy(xr + v * k, GX + v * j + S * k, v);
      // The first product uses beta 0 and sets the block; the second adds to it with beta 1. O1
      // pairs with X[b, j, k] and so needs the copy xr, whereas O2 pairs with X[b, k, j], which is
      // contiguous in GX.
      mm(O1, xr, z + j * v * v, v, o, v, alpha, 0.0, 1, -1, 1);
      mm(O2, GX + j * S, z + j * v * v, v, o, v, alpha, 1.0, 1, -1, 1);
    }
  });
}

void dcc_make_xabkj_yalj(const char* X, const char* Y, const char* Z, int no, int nv, int flag) {
  const i64 v = nv, o = no, v2 = v * v, v3 = v2 * v, S = v * o;
  MemDoubles buf(S * o + v2 * o + v3 + 2 * S);
  double* G = buf.data();
  double* full = G + S * o;
  double* x = full + v2 * o;
  double* t4 = x + v3;
  double* t3 = t4 + S;
  // Zeros are required because G is completed by a sum over the processes: each slice must be
  // nonzero on its owner at most.
  vec_fill(G, S * o, 0.0);
  for (int l = 0; l < no; ++l)
    if (drec_owns(l)) slices{Y, S, no}.read(l, G + l * S);
  cck::reduce(G, S * o, 0);
  cck::bcast(G, S * o, 0);
  vec_fill(full, v2 * o, 0.0);
  for (int j = 0; j < no; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, v3, no}.read(j, x);
    for (int k = 0; k < nv; ++k) {
      const double* xk = x + k * v2;
      // Takes Z[b, k, l] at fixed k as a v x o matrix [b, l]. Both branches add to it, so the sum
      // over own j builds up in full.
      cck::cut_rows(full, v2, k * v, v, o, t4);
      if (flag == 0) {
        mm(xk, G + j * S, t4, v, v, o, 1.0, 1.0, -1, 1, 1);
      } else {
        cck::cut_rows(G, S, j * v, v, o, t3);
        // Must run before the next line changes t3: this term needs the plain Y[a, j, l], while
        // the following product needs Y[a, j, l] - Y[a, l, j] / 2. The two also differ in whether
        // X is transposed.
        mm(xk, t3, t4, v, v, o, -1.0, 1.0, -1, 1, 1);
        vec_axpy(t3, G + j * S, S, -0.5);
        mm(xk, t3, t4, v, v, o, 2.0, 1.0, 1, 1, 1);
      }
      cck::put_rows(t4, v2, k * v, v, o, full);
    }
  }
  // Own j contribute to every l, so the result is summed on process 0 and sent back before each
  // owner writes its slices. Nothing stored in Z is added, which makes this an overwrite.
  cck::reduce(full, v2 * o, 0);
  cck::bcast(full, v2 * o, 0);
  for (int l = 0; l < no; ++l)
    if (drec_owns(l)) slices{Z, v2, no}.write(l, full + l * v2);
}

void dcc_make_xabci_yal(const char* Z, const char* X, const char* Y, int no, int nv, int mode) {
  const i64 v = nv, v2 = v * v;
  MemDoubles y(v * no);
  cck::read_broadcast(Y, y.data(), v * no);
  MemDoubles xb(v2 * v);
  own_slices(Z, v2 * no, nullptr, 0, no, false, [&](int i, double* z, const double*) {
    // Mode -1 transposes the slice's blocks in the buffer.
    const double* x = slices{X, v2 * v, no}.view(i, xb.data(), mode == -1, [&](double* s) {
      cck::combine_transpose(s, nv, nv, 0.0, 1.0);
    });
    // X read as v x (v v) and transposed leaves (b, c) as the row index, so z comes out as [b, c,
    // l].
    mm(x, y.data(), z, v2, v, no, 1.0, 0.0, -1, 1, 1);
    // Swaps the first two indices to reach the stored order [c, b, l]. With nv = 3, the element b
    // = 1, c = 2 of a block moves from position 7 to position 5.
    cck::combine_transpose(z, nv, no, 0.0, 1.0);
  });
}

void dcc_make_xjlki_yaki(const char* Z, const char* X, const char* Y, int no, int nv) {
  const i64 v = nv, o = no, S = v * o, S4 = o * o * o;
  MemDoubles buf(S * o + S + S4);
  double* full = buf.data();
  double* y = full + S * o;
  double* x = y + S;
  start_full(Z, S, no, full);
  for (int i = 0; i < no; ++i) {
    if (!drec_owns(i)) continue;
    slices{Y, S, no}.read(i, y);
    slices{X, S4, no}.read(i, x);
    // y is [a, k] and x is [(j, l), k], so the product sums k and lands directly in full's layout
    // [a, j, l]. The sum over i comes from the loop over own slices and the final reduction.
    mm(y, x, full, v, o, o * o, 1.0, 1.0, 1, -1, 1);
  }
  finish_full(Z, S, no, full);
}

void dcc_make_xak_yklji(const char* Z, const char* Y, const char* X, int no, int nv, double alpha) {
  const i64 v = nv, o = no, S = v * o;
  MemDoubles buf(S + o * o * o);
  double* x = buf.data();
  double* yb = x + S;
  cck::read_broadcast(X, x, S);
  own_slices(Z, S * o, nullptr, 0, no, true, [&](int i, double* z, const double*) {
    slices{Y, o * o * o, no}.read(i, yb);
    // Forms 2 Y[k, l, j, i] - Y[l, k, j, i] in each of the no blocks of the buffered slice; the
    // stored record is not changed.
    cck::spin_adapt(yb, no, no);
    for (int j = 0; j < no; ++j) mm(x, yb + j * o * o, z + j * S, v, o, o, alpha, 1.0, 1, 1, 1);
  });
}

void dcc_oooo_vo_vo_to_vvoo(const char* Z, const char* Q, const char* A, const char* B, int no,
                            int nv, double c, int flag) {
  const i64 v = nv, o = no, v2 = v * v, S = v2 * o, o3 = o * o * o;
  // Q is o^4 doubles: every process gathers it whole, so that the owner of
  // each result slice i sums over every j itself (no sums of v^2 o slices
  // over the processes, and the same products as on one process).
  MemDoubles buf(2 * v * o + o3 * o + 2 * v * o * o + o * o + v * o);
  double* a = buf.data();
  double* b = a + v * o;
  double* q = b + v * o;   // q[k + o i + o^2 z + o^3 j] = Q[k,i,z,j]
  double* G = q + o3 * o;  // G[x + v (j + o k)] = (A W_j^T)(x, k)
  double* G2 = G + v * o * o;
  double* w = G2 + v * o * o; // W_j[k, z] = Q[k, i, z, j]
  double* u = w + o * o;
  cck::read_broadcast(A, a, v * o);
  cck::read_broadcast(B, b, v * o);
  cck::gather_slices(slices{Q, o3, no}, no, q);
  // Stores column k of the product for one j at position (j, k) of the target. For fixed k the
  // columns j then lie side by side, and the sum over j becomes a single matrix product.
  auto spread = [&](const double* U, int j, double* dst) {
    for (int k = 0; k < no; ++k) vec_copy(dst + v * (j + o * k), U + v * k, v);
  };
  own_slices(Z, S, nullptr, 0, no, true, [&](int i, double* acc, const double*) {
    for (int j = 0; j < no; ++j) {
      // Picks the k-run at fixed i, z and j. With no = 4, i = 1, z = 2 and j = 3 it starts at 192
      // + 4 + 32 = 228 in q and goes to w + 8.
      for (int z = 0; z < no; ++z) vec_copy(w + o * z, q + o3 * j + o * i + o * o * z, o);
      mm(a, w, u, v, o, o, 1.0, 0.0, 1, -1, 1);
      spread(u, j, G);
      if (flag != 0) {
        mm(b, w, u, v, o, o, 1.0, 0.0, 1, -1, 1);
        spread(u, j, G2);
      }
    }
    // Starts after the j loop because G + v * o * k needs its columns for all j. The flag term
    // pairs G2, built from B, with A, giving the same expression with A and B exchanged.
    for (int k = 0; k < no; ++k) {
      mm(G + v * o * k, b, acc + k * v2, v, o, v, c, 1.0, 1, -1, 1);
      if (flag != 0) mm(G2 + v * o * k, a, acc + k * v2, v, o, v, c, 1.0, 1, -1, 1);
    }
  });
}

} // namespace talvero
