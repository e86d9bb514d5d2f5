// The spin-blocked contraction kernels: owner-reduced products (the result
// slice summed onto its owner), local updates by replicated matrices, the
// pair swap and the antisymmetriser (blocks sent between two owners).
#include "correlation/spin_blocked/contraction_kernels.hpp"

#include <algorithm>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"

namespace talvero {

using cck::i64;
using cck::slices;
using cck::start;

namespace {

// Group labels handed to the term timers, named by the index pattern of the work; the second timer
// argument names the single contraction. Some kernels pass the same second label as a sibling:
// sbcc_xcaki_ycbkj, for instance, is timed as XacikYcbkj, so a time under one label can cover more
// than one kernel.
constexpr const char* kVvoo = "vvoo   terms";
constexpr const char* kVvvooo = "vvvooo terms";
constexpr const char* kVvvvoo = "vvvvoo terms";
constexpr const char* kVvoooo = "vvoooo terms";

int me() { return run_state.rank; }

// A block of n doubles from process `from` to process `to` (no message when
// they are the same process).
void move_block(double* buf, i64 n, int from, int to) {
  // Point to point: a process that is neither sender nor receiver falls through without waiting. A
  // caller must therefore visit its blocks in the same order on every process, or a send would
  // meet the wrong receive.
  if (from == to) return;
  if (me() == from) message(buf, cck::extent(n), MSG_DOUBLE, to, 's');
  else if (me() == to) message(buf, cck::extent(n), MSG_DOUBLE, from, 'r');
}

// The owner-reduced pattern for each value j < n_j of the result's dealt
// index: the owner starts the accumulator from the result (how, beta), every
// other process from zeros; add(j, acc) adds this process's part; the sum
// goes onto the owner, which writes the slice.
template <class Add>
void owner_reduced(const slices& Z, int n_j, double* acc, start how, double beta, Add add) {
  // The loop runs over the full range on every process, because the reduction of each slice needs
  // them all; a process with nothing to add still takes part with its zeros. Only the owner starts
  // from the stored slice, since otherwise the old contents would be counted once per process. As
  // add(j, acc) is called everywhere for the same j, it may itself broadcast.
  for (int j = 0; j < n_j; ++j) {
    cck::start_slice(Z, j, acc, how, beta);
    add(j, acc);
    const int owner = drec_owner(j);
    cck::reduce(acc, Z.size, owner);
    if (drec_owns(j)) Z.write(j, acc);
  }
}

// The local pattern: for each own slice i, the result slice (started per how
// and beta) updated by f(i, z) and written back.
template <class F>
void local_update(const slices& Z, int n_i, double* z, start how, double beta, F f) {
  // Processes enter f for different values of i, and a different number of times, so f must not
  // contain a broadcast or reduction. Replicated matrices have to be read before this loop starts.
  for (int i = 0; i < n_i; ++i) {
    if (!drec_owns(i)) continue;
    cck::start_slice(Z, i, z, how, beta);
    f(i, z);
    Z.write(i, z);
  }
}

// The slice j of Y on every process: its owner reads it and broadcasts it.
void broadcast_slice(const slices& Y, int j, double* buf) {
  // Must be reached by every process with the same j; buf needs room for a whole slice on the
  // receiving processes too.
  if (drec_owns(j)) Y.read(j, buf);
  cck::bcast(buf, Y.size, drec_owner(j));
}

} // namespace

// Z[a,b,i,j] = beta Z[a,b,i,j] + alpha X[b,a,j,i]. X is dealt by i and Z by j, so a block travels
// from the owner of i to the owner of j. Z must not be the record X: by the time the mirrored
// block is read, it would already have been overwritten.
void sbcc_pair_swap(const char* Z, const char* X, int n_j, int n_i, int n_b, int n_a, double beta,
                    double alpha) {
  const cck::term_timers timers(kVvoo, "Xbaji");
  const i64 blk = i64(n_a) * n_b;
  MemDoubles buf(2 * blk);
  double* x = buf.data();
  double* z = x + blk;
  for (int j = 0; j < n_j; ++j)
    for (int i = 0; i < n_i; ++i) {
      // With n_a = 4, n_b = 5, n_i = 2, n_j = 3 a block has 20 elements. Block j = 2, i = 1 is
      // read 40 elements into X slice 1 (length 60) and written 20 elements into Z slice 2 (length
      // 40).
      const int from = drec_owner(i), to = drec_owner(j);
      // Block (j, i) of X: n_b x n_a at sub-block j of slice i.
      if (me() == from)
        rec_read(X, 8 * (drec_block_offset(i, i64(n_j) * blk, n_i, 0) + j * blk), x, 8 * blk);
      move_block(x, blk, from, to);
      if (me() != to) continue;
      const i64 off = 8 * (drec_block_offset(j, i64(n_i) * blk, n_j, 0) + i * blk);
      // With beta zero the old block is not read, so whatever Z held, even NaN, cannot leak into
      // the result.
      if (beta != 0.0) {
        rec_read(Z, off, z, 8 * blk);
        vec_scale(z, blk, beta);
      } else {
        vec_fill(z, blk, 0.0);
      }
      for (int b = 0; b < n_b; ++b)
        for (int a = 0; a < n_a; ++a) z[a + i64(n_a) * b] += alpha * x[b + i64(n_b) * a];
      rec_write(Z, off, z, 8 * blk);
    }
}

// Applies 1/4 (1 - P_ij)(1 - P_ab) in place, P swapping the two indices. The factor 1/4 makes this
// a projector: a Z that is already antisymmetric in both pairs comes out unchanged. The same n_a
// serves both virtual indices and the same n_i both occupied ones, so it fits same-spin records
// only.
void sbcc_pair_antisymmetrise(const char* Z, int n_i, int n_a) {
  const cck::term_timers timers(kVvoo, "Xbaji");
  const i64 blk = i64(n_a) * n_a;
  MemDoubles buf(2 * blk);
  double* own = buf.data();
  double* other = own + blk;
  // Sub-block j of slice i.
  auto offset = [&](int j, int i) { return 8 * (drec_block_offset(i, i64(n_i) * blk, n_i, 0) + j * blk); };
  // Each unordered pair is visited once, with j <= i, and both of its blocks are updated in that
  // visit; running over the full square would antisymmetrise values that were already replaced.
  for (int i = 0; i < n_i; ++i)
    for (int j = 0; j <= i; ++j) {
      const int oi = drec_owner(i), oj = drec_owner(j);
      if (me() != oi && me() != oj) continue;
      // Antisymmetry in i and j forces the diagonal block to zero, so it is written without being
      // read. Here oi equals oj, so exactly the one owner gets this far.
      if (i == j) {
        vec_fill(own, blk, 0.0);
        rec_write(Z, offset(j, i), own, 8 * blk);
        continue;
      }
      // Both blocks on one process, or one on each of the two owners: the
      // owner of i sends first, the owner of j receives first.
      if (oi == oj) {
        rec_read(Z, offset(j, i), own, 8 * blk);
        rec_read(Z, offset(i, j), other, 8 * blk);
        // Both differences are formed in the same pass because each needs the old value of the
        // other block.
        for (i64 e = 0; e < blk; ++e) {
          const double d = own[e] - other[e];
          own[e] = d;
          other[e] = -d;
        }
        // Adds 0.25 times the matrix and -0.25 times its transpose. If own held a single 4 at
        // (a,b) and other were zero, own ends with 1 at (a,b) and -1 at (b,a), and other with the
        // opposite signs.
        mat_transpose_combine(own, own, n_a, 0.25, -0.25);
        mat_transpose_combine(other, other, n_a, 0.25, -0.25);
        rec_write(Z, offset(j, i), own, 8 * blk);
        rec_write(Z, offset(i, j), other, 8 * blk);
        continue;
      }
      const bool owner_i = me() == oi;
      const i64 off = owner_i ? offset(j, i) : offset(i, j);
      rec_read(Z, off, own, 8 * blk);
      const int peer = owner_i ? oj : oi;
      // The two owners use opposite orders so that a send faces a receive; two sends facing each
      // other could wait on one another once a block is too large to be buffered.
      if (owner_i) {
        message(own, cck::extent(blk), MSG_DOUBLE, peer, 's');
        message(other, cck::extent(blk), MSG_DOUBLE, peer, 'r');
      } else {
        message(other, cck::extent(blk), MSG_DOUBLE, peer, 'r');
        message(own, cck::extent(blk), MSG_DOUBLE, peer, 's');
      }
      // On either side this is the own block minus the peer's, so the two processes arrive at
      // results of opposite sign without a second exchange.
      vec_axpy(own, other, blk, -1.0);
      mat_transpose_combine(own, own, n_a, 0.25, -0.25);
      rec_write(Z, off, own, 8 * blk);
    }
}

// Z[a,b,i,j] += alpha sum_cd X[a,b,c,d] Y[c,d,i,j], with X dealt by its last index d. With packed
// set, slice j is handled only up to column i = j: the slot keeps its full width m in the record,
// but the columns after that are neither read nor written.
void sbcc_xabcd_ycdij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b, int packed) {
  const cck::term_timers timers(kVvvvoo, "XabcdYcdij");
  const i64 m = i64(n_i) * n_a * n_b;
  const i64 xs = i64(n_b) * n_a * n_a;
  const i64 w = i64(n_a) * (packed ? n_j : n_i);
  // Works on u values of j together so that the large X slices are read once per batch and not
  // once per j. For n_j = 10 and u = 4 the batches hold 4, 4 and 2 values, and X is read three
  // times. Each j costs two slices of memory, an accumulator and a copy of Y.
  const int u = cck::batch_count(w + xs, 2 * m, std::max(n_j, 1));
  MemDoubles buf(2 * u * m + xs + w);
  double* acc = buf.data();
  double* ys = acc + u * m;
  double* x = ys + u * m;
  double* blk = x + xs;
  const slices Xs{X, xs, n_b};
  const i64 pair = i64(n_a) * n_b;
  // For packed storage with n_i = 4, slice j = 2 has 3 columns, i = 0, 1, 2.
  auto cols = [&](int j) { return packed ? std::min(j + 1, n_i) : n_i; };
  for (int j0 = 0; j0 < n_j; j0 += u) {
    const int nu = std::min(u, n_j - j0);
    for (int t = 0; t < nu; ++t) {
      const int j = j0 + t;
      const i64 len = pair * cols(j);
      double* a = acc + t * m;
      double* y = ys + t * m;
      // The owner's accumulator starts from the stored Z and the others from zero, so that the
      // reduction at the end of the batch counts the old values once.
      if (drec_owns(j)) {
        rec_read(Y, 8 * drec_block_offset(j, m, n_j, 0), y, 8 * len);
        rec_read(Z, 8 * drec_block_offset(j, m, n_j, 0), a, 8 * len);
      } else {
        vec_fill(a, len, 0.0);
      }
      cck::bcast(y, len, drec_owner(j));
    }
    for (int d = 0; d < n_b; ++d) {
      if (!drec_owns(d)) continue;
      Xs.read(d, x);
      for (int t = 0; t < nu; ++t) {
        const int j = j0 + t, nc = cols(j);
        // Rows d n_a .. of the Y slot: the n_a x nc block Y[., d, ., j].
        cck::cut_rows(ys + t * m, pair, i64(d) * n_a, n_a, nc, blk);
        // Columns with i < j get weight 2 and the diagonal column i = j keeps weight 1: for j = 2,
        // columns 0 and 1 are doubled and column 2 is not. The scaling acts on the cut-out copy,
        // so the Y buffer stays valid for the next d.
        if (packed)
          for (int c = 0; c < std::min(j, nc); ++c) vec_scale(blk + i64(c) * n_a, n_a, 2.0);
        // The argument order of mm is the two factors, the result, its rows, the summed length,
        // its columns, the factor on the product, the factor on the old result, then one code per
        // matrix. Code 1 takes a matrix as stored, -1 takes it as stored transposed.
        cck::mm(x, blk, acc + t * m, pair, n_a, nc, alpha, 1.0, 1, 1, 1);
      }
    }
    // The sums go out only after the whole d loop, since every process holds a share of the d sum
    // for each j of the batch.
    for (int t = 0; t < nu; ++t) {
      const int j = j0 + t;
      const i64 len = pair * cols(j);
      cck::reduce(acc + t * m, len, drec_owner(j));
      if (drec_owns(j)) rec_write(Z, 8 * drec_block_offset(j, m, n_j, 0), acc + t * m, 8 * len);
    }
  }
}

// Z[a,b,c,d] += alpha sum_ij X[a,b,i,j] Y[c,d,i,j]; note that Y comes before X in the argument
// list. X and Y are broadcast batch by batch and each process updates the Z slices d it owns, so
// no reduction is needed. beta acts as a switch: zero clears Z first, any other value keeps it
// unscaled.
void sbcc_xabij_ycdij(const char* Z, const char* Y, const char* X, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_b) {
  const cck::term_timers timers(kVvvvoo, "XabijYcdij");
  const i64 pair = i64(n_a) * n_b;
  const i64 m = pair * n_i;            // one X or Y slice
  const i64 zs = pair * n_a;           // one Z slice
  const int u = cck::batch_count(zs + i64(n_a) * n_i, 2 * m, std::max(n_j, 1));
  MemDoubles buf(2 * u * m + zs + i64(n_a) * n_i);
  double* xs = buf.data();
  double* ys = xs + u * m;
  double* z = ys + u * m;
  double* blk = z + zs;
  const slices Zs{Z, zs, n_b};
  // Cleared in a separate pass because the batch loop reads each Z slice back and adds to it;
  // clearing inside that loop would drop the sums of earlier batches.
  if (beta == 0.0)
    for (int d = 0; d < n_b; ++d) {
      if (!drec_owns(d)) continue;
      vec_fill(z, zs, 0.0);
      Zs.write(d, z);
    }
  for (int j0 = 0; j0 < n_j; j0 += u) {
    const int nu = std::min(u, n_j - j0);
    for (int t = 0; t < nu; ++t) {
      const int j = j0 + t;
      if (drec_owns(j)) {
        rec_read(X, 8 * drec_block_offset(j, m, n_j, 0), xs + t * m, 8 * m);
        rec_read(Y, 8 * drec_block_offset(j, m, n_j, 0), ys + t * m, 8 * m);
      }
      cck::bcast(xs + t * m, m, drec_owner(j));
      cck::bcast(ys + t * m, m, drec_owner(j));
    }
    // Z slices are read and written once per batch, with the whole batch added in between, so a
    // larger u means fewer passes over Z.
    for (int d = 0; d < n_b; ++d) {
      if (!drec_owns(d)) continue;
      Zs.read(d, z);
      for (int t = 0; t < nu; ++t) {
        // Rows d n_a .. of the Y slot: the n_a x n_i block Y[., d, ., j].
        cck::cut_rows(ys + t * m, pair, i64(d) * n_a, n_a, n_i, blk);
        cck::mm(xs + t * m, blk, z, pair, n_i, n_a, alpha, 1.0, 1, -1, 1);
      }
      Zs.write(d, z);
    }
  }
}

// Z[a,b,i,j] += alpha sum_kl Y[a,b,k,l] X[i,j,k,l]. X and Y are both dealt by the summed index l,
// so an owner has the two slices it needs on hand and only the result is communicated.
void sbcc_xijkl_yabkl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvoooo, "XijklYabkl");
  const i64 pair = i64(n_a) * n_b;
  const i64 zs = pair * n_i, xs = i64(n_i) * n_j * n_i, ys = pair * n_i;
  MemDoubles buf(zs + xs + ys + i64(n_i) * n_i);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + ys;
  const slices Zs{Z, zs, n_j}, Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    for (int l = 0; l < n_j; ++l) {
      if (!drec_owns(l)) continue;
      Ys.read(l, y);
      Xs.read(l, x);
      // B[i,k] = X[i,j,k,l]: rows j n_i .. of X slice l ((n_i n_j) x n_k).
      cck::cut_rows(x, i64(n_i) * n_j, i64(j) * n_i, n_i, n_i, blk);
      cck::mm(y, blk, a, pair, n_i, n_i, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[k,l,i,j] = beta Z + alpha sum_ab X[a,b,k,l] Y[a,b,i,j]. The Y slice j is broadcast, and a
// process fills the rows belonging to its own values of l.
void sbcc_xabkl_yabij(const char* Z, const char* X, const char* Y, int n_k, int n_l, int n_a,
                      double alpha, double beta, int n_b) {
  const cck::term_timers timers(kVvoooo, "XabklYabij");
  const i64 pair = i64(n_a) * n_b;
  const i64 zs = i64(n_k) * n_l * n_k, xs = pair * n_k, ys = pair * n_k;
  MemDoubles buf(zs + xs + ys + i64(n_k) * n_k);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + ys;
  const slices Zs{Z, zs, n_l}, Xs{X, xs, n_l}, Ys{Y, ys, n_l};
  owner_reduced(Zs, n_l, acc, start::beta, beta, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int l = 0; l < n_l; ++l) {
      if (!drec_owns(l)) continue;
      Xs.read(l, x);
      // For n_k = 3 and n_l = 2 the slice has 6 rows, and l = 1 covers rows 3 to 5. These rows are
      // not contiguous across columns, so they are copied out, updated and put back; cutting them
      // first preserves the beta-scaled part the owner started with.
      cck::cut_rows(a, i64(n_k) * n_l, i64(l) * n_k, n_k, n_k, blk);
      cck::mm(x, y, blk, n_k, pair, n_k, alpha, 1.0, -1, 1, 1);
      cck::put_rows(blk, i64(n_k) * n_l, i64(l) * n_k, n_k, n_k, a);
    }
  });
}

namespace {

// The cast comes before the product: 50000 by 50000 is 2.5e9 elements, more than a 32-bit int can
// hold.
i64 sub_block(int rows, int cols) { return i64(rows) * cols; }

} // namespace

// Z[a,b,i,j] = beta Z + alpha sum_ck X[a,c,i,k] Y[c,b,k,j]. The three codes in n say whether the
// sub-blocks of X, Y and Z are stored in that order (1) or transposed (-1), which lets one kernel
// serve several index orders. The Y slice j is broadcast while X stays with the owner of k.
void sbcc_xacik_ycbkj(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta) {
  const cck::term_timers timers(kVvvooo, "XacikYcbkj");
  const i64 zb = sub_block(n.n_a, n.n_b), xb = sub_block(n.n_a, n.n_c), yb = sub_block(n.n_c, n.n_b);
  const i64 zs = zb * n.n_i, xs = xb * n.n_i, ys = yb * n.n_k;
  MemDoubles buf(zs + xs + ys);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  const slices Zs{Z, zs, n.n_j}, Xs{X, xs, n.n_k}, Ys{Y, ys, n.n_j};
  owner_reduced(Zs, n.n_j, acc, start::beta, beta, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int k = 0; k < n.n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      for (int i = 0; i < n.n_i; ++i)
        cck::mm(x + i * xb, y + k * yb, a + i * zb, n.n_a, n.n_c, n.n_b, alpha, 1.0, n.code_x,
                n.code_y, n.code_z);
    }
  });
}

// Z[a,b,i,j] = beta Z + alpha sum_ck X[a,c,i,k] Y[b,c,j,k], where code_y = -1 stands for Y stored
// as [b,c]. X and Y are both dealt by the summed k, so no input is sent. The price is that the X
// slices are read again for every j.
void sbcc_xacik_ybcjk(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta) {
  const cck::term_timers timers(kVvvooo, "XacikYbcjk");
  const i64 zb = sub_block(n.n_a, n.n_b), xb = sub_block(n.n_a, n.n_c), yb = sub_block(n.n_c, n.n_b);
  const i64 zs = zb * n.n_i, xs = xb * n.n_i;
  MemDoubles buf(zs + xs + yb);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  const slices Zs{Z, zs, n.n_j}, Xs{X, xs, n.n_k};
  // Y slices: n_j sub-blocks of n_c x n_b (stored n_b x n_c for code -1).
  const slices Ys{Y, yb * n.n_j, n.n_k};
  owner_reduced(Zs, n.n_j, acc, start::beta, beta, [&](int j, double* a) {
    for (int k = 0; k < n.n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      // Sub-block j alone is read, which is why the buffer has room for one sub-block yb and not
      // for a Y slice.
      Ys.read_part(k, i64(j) * yb, yb, y);
      for (int i = 0; i < n.n_i; ++i)
        cck::mm(x + i * xb, y, a + i * zb, n.n_a, n.n_c, n.n_b, alpha, 1.0, n.code_x, n.code_y,
                n.code_z);
    }
  });
}

// Like sbcc_xacik_ycbkj, but X is X[c,a,k,i], dealt by the free index i. A process thus sums over
// all k for its own i and fills those Z sub-blocks alone; the reduction merges sub-blocks from
// different processes.
void sbcc_xcaki_ycbkj(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta) {
  const cck::term_timers timers(kVvvooo, "XacikYcbkj");
  const i64 zb = sub_block(n.n_a, n.n_b), xb = sub_block(n.n_a, n.n_c), yb = sub_block(n.n_c, n.n_b);
  const i64 zs = zb * n.n_i, xs = xb * n.n_k, ys = yb * n.n_k;
  MemDoubles buf(zs + xs + ys);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  const slices Zs{Z, zs, n.n_j}, Xs{X, xs, n.n_i}, Ys{Y, ys, n.n_j};
  owner_reduced(Zs, n.n_j, acc, start::beta, beta, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int i = 0; i < n.n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      // code_x is negated because it describes X in its own order [c,a]: a code of 1 there is a
      // transposed factor for this product.
      for (int k = 0; k < n.n_k; ++k)
        cck::mm(x + k * xb, y + k * yb, a + i * zb, n.n_a, n.n_c, n.n_b, alpha, 1.0, -n.code_x,
                n.code_y, n.code_z);
    }
  });
}

namespace {

// The master's replicated matrix (rows x cols) on every process.
void read_matrix(const char* W, double* w, i64 n) { cck::read_broadcast(W, w, n); }

} // namespace

// Z[a,q,i] += alpha sum_c W[c,a] X[c,q,i], with the two middle indices merged into one column
// index q. Mode 1 takes W as [c,a] and mode -1 as [a,c]. The summed index lies inside the slice,
// so after the broadcast of W each process works on its own slices.
void sbcc_wca_xcqi(const char* Z, const char* X, const char* W, int n_q1, int n_i, int n_a,
                   double alpha, int n_q2, int mode) {
  const i64 q = i64(n_q1) * n_q2, s = i64(n_a) * q, wn = i64(n_a) * n_a;
  MemDoubles buf(2 * s + wn);
  double* z = buf.data();
  double* x = z + s;
  double* w = x + s;
  read_matrix(W, w, wn);
  const slices Xs{X, s, n_i};
  local_update({Z, s, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zz) {
    Xs.read(i, x);
    cck::mm(w, x, zz, n_a, n_a, q, alpha, 1.0, -mode, 1, 1);
  });
}

// Z[a,b,j,i] += alpha sum_c X[a,c,j,i] W[c,b]; mode -1 uses W[b,c] instead. The summed index is
// the second one, so the product is done sub-block by sub-block and not in one call for the slice.
void sbcc_xacji_wcb(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b, int mode) {
  const i64 blk = i64(n_a) * n_b, s = blk * n_j, wn = i64(n_b) * n_b;
  MemDoubles buf(2 * s + wn);
  double* z = buf.data();
  double* x = z + s;
  double* w = x + s;
  read_matrix(W, w, wn);
  const slices Xs{X, s, n_i};
  local_update({Z, s, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zz) {
    Xs.read(i, x);
    for (int j = 0; j < n_j; ++j)
      cck::mm(x + j * blk, w, zz + j * blk, n_a, n_b, n_b, alpha, 1.0, 1, mode, 1);
  });
}

// Z[a,b,j,i] += alpha sum_k X[a,b,k,i] W[k,j]. The pair (a,b) is merged into one row index, which
// turns the slice into a single matrix product.
void sbcc_xabki_wkj(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 pair = i64(n_a) * n_b, s = pair * n_k, wn = i64(n_k) * n_k;
  MemDoubles buf(2 * s + wn);
  double* z = buf.data();
  double* x = z + s;
  double* w = x + s;
  read_matrix(W, w, wn);
  const slices Xs{X, s, n_i};
  local_update({Z, s, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zz) {
    Xs.read(i, x);
    cck::mm(x, w, zz, pair, n_k, n_k, alpha, 1.0, 1, 1, 1);
  });
}

// Z[a,b,k,i] += alpha sum_j Y[a,b,k,j] W[j,i]. Here the summed index is the dealt one, so the
// parts sit on different processes and have to be reduced, unlike in sbcc_xabki_wkj.
void sbcc_xabkj_wji(const char* Z, const char* Y, const char* W, int n_k, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 s = i64(n_a) * n_b * n_k, wn = i64(n_i) * n_i;
  MemDoubles buf(2 * s + wn);
  double* acc = buf.data();
  double* y = acc + s;
  double* w = y + s;
  read_matrix(W, w, wn);
  const slices Ys{Y, s, n_i};
  owner_reduced({Z, s, n_i}, n_i, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int j = 0; j < n_i; ++j) {
      if (!drec_owns(j)) continue;
      const double f = alpha * w[j + i64(n_i) * i];
      // Skipping a zero coefficient saves the record read as well as the addition: with a diagonal
      // W, one Y slice is read per result slice.
      if (f == 0.0) continue;
      Ys.read(j, y);
      vec_axpy(a, y, s, f);
    }
  });
}

// Z[a,b,j,i] = beta Z + alpha (V[a,j] W[b,i] - V[b,j] W[a,i]). Mode 1 keeps the first product,
// mode -1 the second with its minus sign, and mode 0 takes both.
void sbcc_outer_singles(const char* Z, const char* V, const char* W, int n_j, int n_i, int n_a,
                        double alpha, double beta, int n_b, int mode) {
  const i64 blk = i64(n_a) * n_b, s = blk * n_j, nv = i64(n_a) * n_j, nw = i64(n_b) * n_i;
  MemDoubles buf(s + nv + nw);
  double* z = buf.data();
  double* v = z + s;
  double* w = v + nv;
  read_matrix(V, v, nv);
  read_matrix(W, w, nw);
  local_update({Z, s, n_i}, n_i, z, start::beta, beta, [&](int i, double* zz) {
    for (int j = 0; j < n_j; ++j) {
      double* zb = zz + j * blk;
      for (int b = 0; b < n_b; ++b)
        for (int a = 0; a < n_a; ++a) {
          double t = 0.0;
          if (mode >= 0) t += v[a + i64(n_a) * j] * w[b + i64(n_b) * i];
          // Here b runs over the rows of V and a over those of W, so modes 0 and -1 need n_a =
          // n_b. In mode 0 the two products cancel for a = b, which leaves the diagonal at its
          // beta-scaled value.
          if (mode <= 0) t -= v[b + i64(n_a) * j] * w[a + i64(n_b) * i];
          zb[a + i64(n_a) * b] += alpha * t;
        }
    }
  });
}

// Z[a,b,j,i] += alpha sum_c A[a,b,c,i] W[c,j], with c of length n_a. A and Z share the dealt index
// i, so only W is communicated.
void sbcc_xabci_wcj(const char* Z, const char* A, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 pair = i64(n_a) * n_b, zs = pair * n_j, as = pair * n_a, wn = i64(n_a) * n_j;
  MemDoubles buf(zs + as + wn);
  double* z = buf.data();
  double* x = z + zs;
  double* w = x + as;
  read_matrix(W, w, wn);
  const slices As{A, as, n_i};
  local_update({Z, zs, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zz) {
    As.read(i, x);
    cck::mm(x, w, zz, pair, n_a, n_j, alpha, 1.0, 1, 1, 1);
  });
}

// Z[a,b,j,i] += alpha sum_c X[b,a,c,j] W[c,i], with c of length n_b. X is dealt by j but Z by i,
// so the owner of an X slice computes sub-block j for each i in turn and the reduction gathers the
// sub-blocks.
void sbcc_xbacj_wci(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 blk = i64(n_a) * n_b, zs = blk * n_j, xs = blk * n_b, wn = i64(n_b) * n_i;
  MemDoubles buf(zs + xs + wn + blk);
  double* acc = buf.data();
  double* x = acc + zs;
  double* w = x + xs;
  double* t = w + wn;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_j};
  owner_reduced({Z, zs, n_i}, n_i, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      // t[b,a] = sum_c X[b,a,c,j] W[c,i], added transposed to Z[a,b,j,i].
      cck::mm(x, w + i64(n_b) * i, t, blk, n_b, 1, alpha, 0.0, 1, 1, 1);
      double* zb = a + j * blk;
      for (int b = 0; b < n_b; ++b)
        for (int aa = 0; aa < n_a; ++aa) zb[aa + i64(n_a) * b] += t[b + i64(n_b) * aa];
    }
  });
}

// Z[a,k,j,i] += alpha sum_b X[a,b,j,i] W[b,k], turning a virtual index into one of length n_i.
// beta acts as a switch: zero starts from an empty slice, any other value adds to the stored one
// without scaling.
void sbcc_xabji_wbk(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b) {
  const i64 zb = i64(n_a) * n_i, xb = i64(n_a) * n_b, wn = i64(n_b) * n_i;
  MemDoubles buf(zb * n_j + xb * n_j + wn);
  double* z = buf.data();
  double* x = z + zb * n_j;
  double* w = x + xb * n_j;
  read_matrix(W, w, wn);
  const slices Xs{X, xb * n_j, n_i};
  local_update({Z, zb * n_j, n_i}, n_i, z, beta != 0.0 ? start::acc : start::zero, 1.0,
               [&](int i, double* zz) {
                 Xs.read(i, x);
                 for (int j = 0; j < n_j; ++j)
                   cck::mm(x + j * xb, w, zz + j * zb, n_a, n_b, n_i, alpha, 1.0, 1, 1, 1);
               });
}

// Z[a,b,c,i] = beta Z + alpha sum_j X[a,b,j,i] W[c,j], turning the index j into c of length n_a.
// In contrast to sbcc_xabji_wbk a nonzero beta does scale the stored slice.
void sbcc_xabji_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b) {
  const i64 pair = i64(n_a) * n_b, zs = pair * n_a, xs = pair * n_j, wn = i64(n_a) * n_j;
  MemDoubles buf(zs + xs + wn);
  double* z = buf.data();
  double* x = z + zs;
  double* w = x + xs;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_i};
  local_update({Z, zs, n_i}, n_i, z, beta != 0.0 ? start::beta : start::zero, beta,
               [&](int i, double* zz) {
                 Xs.read(i, x);
                 cck::mm(x, w, zz, pair, n_j, n_a, alpha, 1.0, 1, -1, 1);
               });
}

// Z[a,b,j,i] += alpha sum_k X[a,k,j,i] W[b,k], with k of length n_i; the second factor is taken
// transposed because W is stored with b running fastest.
void sbcc_xakji_wbk(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 zb = i64(n_a) * n_b, xb = i64(n_a) * n_i, wn = i64(n_b) * n_i;
  MemDoubles buf(zb * n_j + xb * n_j + wn);
  double* z = buf.data();
  double* x = z + zb * n_j;
  double* w = x + xb * n_j;
  read_matrix(W, w, wn);
  const slices Xs{X, xb * n_j, n_i};
  local_update({Z, zb * n_j, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zz) {
    Xs.read(i, x);
    for (int j = 0; j < n_j; ++j)
      cck::mm(x + j * xb, w, zz + j * zb, n_a, n_i, n_b, alpha, 1.0, 1, -1, 1);
  });
}

// Z[a,b,j,i] += alpha sum_k W[a,k] X[b,k,i,j]. X has its last two indices in the opposite order to
// Z, so the owner of j supplies sub-block j of every result slice i, reading one sub-block at a
// time.
void sbcc_wak_xbkij(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b) {
  const i64 zb = i64(n_a) * n_b, xb = i64(n_b) * n_j, wn = i64(n_a) * n_j;
  MemDoubles buf(zb * n_j + xb + wn);
  double* acc = buf.data();
  double* x = acc + zb * n_j;
  double* w = x + xb;
  read_matrix(W, w, wn);
  // X slices j: n_i sub-blocks n_b x n_j.
  const slices Xs{X, xb * n_i, n_j};
  owner_reduced({Z, zb * n_j, n_i}, n_i, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read_part(j, i64(i) * xb, xb, x);
      cck::mm(w, x, a + j * zb, n_a, n_j, n_b, alpha, 1.0, 1, -1, 1);
    }
  });
}

namespace {

// The replicated pattern: the master's Z (scaled by beta, or zeros), zeros
// elsewhere; add() this process's part; summed onto the master.
template <class Add>
void replicated_result(const char* Z, i64 n, double beta, Add add) {
  // Every process must call this, with the same n, as the result is summed over all of them; add
  // may therefore broadcast. The result is complete on the master only, so a later kernel that
  // needs the matrix everywhere reads it through read_matrix.
  MemDoubles buf(n);
  cck::start_replicated(Z, buf.data(), n, beta);
  add(buf.data());
  cck::finish_replicated(Z, buf.data(), n);
}

} // namespace

// Z[a,j] = beta Z + alpha sum_bi X[a,b,j,i] T[b,i]. The sum over b is a matrix times vector
// product per sub-block; the sum over i is split among the owners of the X slices. Mode -1 takes
// the sub-blocks as stored [b,a].
void sbcc_xabji_tbi(const char* X, const char* T, const char* Z, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b, int mode) {
  const i64 blk = i64(n_a) * n_b, tn = i64(n_b) * n_i;
  MemDoubles buf(blk * n_j + tn);
  double* x = buf.data();
  double* t = x + blk * n_j;
  read_matrix(T, t, tn);
  const slices Xs{X, blk * n_j, n_i};
  replicated_result(Z, i64(n_a) * n_j, beta, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      for (int j = 0; j < n_j; ++j)
        cck::mm(x + j * blk, t + i64(n_b) * i, z + i64(n_a) * j, n_a, n_b, 1, alpha, 1.0,
                mode == -1 ? -1 : 1, 1, 1);
    }
  });
}

// Z[b,j] = beta Z + alpha sum_ai X[a,b,i,j] T[a,i]. The free index j is the dealt one, so a
// process adds to the columns of its own j and the final sum puts the columns together.
void sbcc_xabij_tai(const char* X, const char* T, const char* Z, int n_i, int n_j, int n_a,
                    double alpha, double beta, int n_b, int mode) {
  const i64 blk = i64(n_a) * n_b, tn = i64(n_a) * n_i;
  MemDoubles buf(blk * n_i + tn);
  double* x = buf.data();
  double* t = x + blk * n_i;
  read_matrix(T, t, tn);
  const slices Xs{X, blk * n_i, n_j};
  replicated_result(Z, i64(n_b) * n_j, beta, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      // Z column j += (sub-block i)^T T column i (mode -1: the sub-block is
      // stored [b,a]).
      for (int i = 0; i < n_i; ++i)
        cck::mm(x + i * blk, t + i64(n_a) * i, z + i64(n_b) * j, n_b, n_a, 1, alpha, 1.0,
                mode == -1 ? 1 : -1, 1, 1);
    }
  });
}

// Z[a,i] = beta Z + alpha sum_bjk Y[b,a,j,k] X[b,i,j,k], where k also has length n_i. Both records
// are dealt by the summed k, so each process contributes from its own slices without messages.
void sbcc_xbijk_ybajk(const char* X, const char* Y, const char* Z, int n_j, int n_i, int n_b,
                      double alpha, double beta, int n_a) {
  const cck::term_timers timers("vvooo  terms", "XbijkYbajk");
  const i64 xb = i64(n_b) * n_i, yb = i64(n_b) * n_a;
  MemDoubles buf(xb * n_j + yb * n_j);
  double* x = buf.data();
  double* y = x + xb * n_j;
  const slices Xs{X, xb * n_j, n_i}, Ys{Y, yb * n_j, n_i};
  replicated_result(Z, i64(n_a) * n_i, beta, [&](double* z) {
    for (int k = 0; k < n_i; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      Ys.read(k, y);
      for (int j = 0; j < n_j; ++j)
        cck::mm(y + j * yb, x + j * xb, z, n_a, n_b, n_i, alpha, 1.0, -1, 1, 1);
    }
  });
}

// Same sum as sbcc_xbijk_ybajk, with Y stored as Y[a,b,k,j]. Y is now dealt by j and X by k, so Y
// is broadcast slice by slice.
void sbcc_xbijk_yabkj(const char* X, const char* Y, const char* Z, int n_j, int n_i, int n_b,
                      double alpha, double beta, int n_a) {
  const cck::term_timers timers("vvooo  terms", "XbijkYbajk");
  const i64 xb = i64(n_b) * n_i, yb = i64(n_a) * n_b;
  MemDoubles buf(xb + yb * n_i);
  double* x = buf.data();
  double* y = x + xb;
  const slices Xs{X, xb * n_j, n_i}, Ys{Y, yb * n_i, n_j};
  replicated_result(Z, i64(n_a) * n_i, beta, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      broadcast_slice(Ys, j, y);
      // Z += Y[.,.,k,j] (n_a x n_b) X[.,.,j,k] (n_b x n_i) for the own k.
      for (int k = 0; k < n_i; ++k) {
        if (!drec_owns(k)) continue;
        // One sub-block of X is needed for the current j, so reading part of the slice keeps the X
        // buffer at n_b x n_i.
        Xs.read_part(k, j * xb, xb, x);
        cck::mm(y + k * yb, x, z, n_a, n_b, n_i, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

// Z[a,i] = beta Z + alpha sum_bcj X[b,c,a,j] Y[b,c,i,j]. Merging (b,c) into one summed index of
// length n_b n_a makes the work for one j a single product X^T Y.
void sbcc_xbcaj_ybcij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_b) {
  const cck::term_timers timers("vvvoo  terms", "XbcajYbcij");
  const i64 pair = i64(n_b) * n_a, xs = pair * n_a, ys = pair * n_i;
  MemDoubles buf(xs + ys);
  double* x = buf.data();
  double* y = x + xs;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  replicated_result(Z, i64(n_a) * n_i, beta, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      Ys.read(j, y);
      cck::mm(x, y, z, n_a, pair, n_i, alpha, 1.0, -1, 1, 1);
    }
  });
}

// Z[a,k,i,j] = alpha sum_bc X[b,c,a,k] Y[b,c,i,j]; the old contents of Z are replaced. Row a + n_a
// k of a slice is computed by the owner of k alone, so writing the block over the zeros is enough
// and the reduction gathers the rows.
void sbcc_xbcak_ybcij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvvooo, "XbcakYbcij");
  const i64 pair = i64(n_b) * n_a, rows = i64(n_a) * n_j;
  const i64 zs = rows * n_i, xs = pair * n_a, ys = pair * n_i;
  MemDoubles buf(zs + xs + ys + i64(n_a) * n_i);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + ys;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  owner_reduced({Z, zs, n_j}, n_j, acc, start::zero, 0.0, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int k = 0; k < n_j; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      cck::mm(x, y, blk, n_a, pair, n_i, alpha, 0.0, -1, 1, 1);
      cck::put_rows(blk, rows, i64(k) * n_a, n_a, n_i, a);
    }
  });
}

// Z[a,k,i,j] = beta Z + alpha sum_bl Y[b,a,l,j] X[b,i,l,k]. X is dealt by the free index k, so a
// process completes the whole l sum for the rows of its own k.
void sbcc_xbilk_ybalj(const char* Z, const char* X, const char* Y, int n_i, int n_k, int n_l,
                      double alpha, double beta, int n_a, int n_b) {
  const cck::term_timers timers(kVvoooo, "XbilkYbalj");
  const i64 rows = i64(n_a) * n_k, zs = rows * n_i;
  const i64 yb = i64(n_b) * n_a, xb = i64(n_b) * n_i;
  MemDoubles buf(zs + yb * n_l + xb * n_l + i64(n_a) * n_i);
  double* acc = buf.data();
  double* y = acc + zs;
  double* x = y + yb * n_l;
  double* blk = x + xb * n_l;
  const slices Ys{Y, yb * n_l, n_k}, Xs{X, xb * n_l, n_k};
  owner_reduced({Z, zs, n_k}, n_k, acc, start::beta, beta, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int k = 0; k < n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      // The rows are cut out before the l loop and put back after it, since blk has to carry the
      // beta-scaled start values as well as the running sum; put_rows replaces what is there.
      cck::cut_rows(a, rows, i64(k) * n_a, n_a, n_i, blk);
      for (int l = 0; l < n_l; ++l)
        cck::mm(y + l * yb, x + l * xb, blk, n_a, n_b, n_i, alpha, 1.0, -1, 1, 1);
      cck::put_rows(blk, rows, i64(k) * n_a, n_a, n_i, a);
    }
  });
}

// Z[a,k,i,j] = beta Z + alpha sum_bl Y[a,b,l,j] X[b,i,k,l]. X is dealt by the summed index l here,
// so a process contributes to all rows k of the slice and the partial sums are added in the
// reduction.
void sbcc_xbikl_yablj(const char* Z, const char* X, const char* Y, int n_i, int n_k, int n_l,
                      double alpha, double beta, int n_a, int n_b) {
  const cck::term_timers timers(kVvoooo, "XbilkYbalj");
  const i64 rows = i64(n_a) * n_k, zs = rows * n_i;
  const i64 yb = i64(n_a) * n_b, xb = i64(n_b) * n_i;
  MemDoubles buf(zs + yb * n_l + xb * n_k + i64(n_a) * n_i);
  double* acc = buf.data();
  double* y = acc + zs;
  double* x = y + yb * n_l;
  double* blk = x + xb * n_k;
  const slices Ys{Y, yb * n_l, n_k}, Xs{X, xb * n_k, n_l};
  owner_reduced({Z, zs, n_k}, n_k, acc, start::beta, beta, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int l = 0; l < n_l; ++l) {
      if (!drec_owns(l)) continue;
      Xs.read(l, x);
      for (int k = 0; k < n_k; ++k) {
        cck::cut_rows(a, rows, i64(k) * n_a, n_a, n_i, blk);
        cck::mm(y + l * yb, x + k * xb, blk, n_a, n_b, n_i, alpha, 1.0, 1, 1, 1);
        cck::put_rows(blk, rows, i64(k) * n_a, n_a, n_i, a);
      }
    }
  });
}

// Z[a,k,i,j] = beta Z + alpha sum_bl Y[a,b,i,l] X[b,j,l,k], with k of length n_j. X is dealt by k
// and Y by l, and neither is the result's j, so the part of X with the current j is first gathered
// on every process.
void sbcc_xbjlk_yabil(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_l,
                      double alpha, double beta, int n_a, int n_b) {
  const cck::term_timers timers(kVvoooo, "XbjlkYabil");
  const int n_k = n_j;
  const i64 zb = i64(n_a) * n_k, zs = zb * n_i;
  const i64 xs = i64(n_b) * n_j * n_l, gs = i64(n_b) * n_l * n_k, yb = i64(n_a) * n_b;
  MemDoubles buf(zs + xs + gs + yb * n_i + i64(n_b) * n_k);
  double* acc = buf.data();
  double* x = acc + zs;
  double* g = x + xs;
  double* y = g + gs;
  double* blk = y + yb * n_i;
  const slices Xs{X, xs, n_k}, Ys{Y, yb * n_i, n_l};
  owner_reduced({Z, zs, n_j}, n_j, acc, start::beta, beta, [&](int j, double* a) {
    // Gathered: column k of g holds X[b,j,l,k] (b fastest, then l).
    vec_fill(g, gs, 0.0);
    for (int k = 0; k < n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      for (int l = 0; l < n_l; ++l)
        vec_copy(g + i64(k) * n_b * n_l + i64(l) * n_b, x + i64(l) * n_b * n_j + i64(j) * n_b, n_b);
    }
    // Each column k of g is filled by its owner and zero elsewhere, so the sum assembles the full
    // array and the broadcast then hands it to everyone. Without the zero fill, leftovers from the
    // previous j would enter this sum.
    cck::reduce(g, gs, drec_owner(j));
    cck::bcast(g, gs, drec_owner(j));
    for (int l = 0; l < n_l; ++l) {
      if (!drec_owns(l)) continue;
      Ys.read(l, y);
      cck::cut_rows(g, i64(n_b) * n_l, i64(l) * n_b, n_b, n_k, blk);
      for (int i = 0; i < n_i; ++i)
        cck::mm(y + i * yb, blk, a + i * zb, n_a, n_b, n_k, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[y,x,j,i] = sum_c X[c,x,y,i] W[c,j], with the two untouched indices exchanged in the result.
// Mode -1 is for X stored as [x,c,y,i]. The product is formed with (x,y) merged and then copied
// out in the order (y,x), as the product alone cannot swap the two.
void sbcc_xcxyi_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_y,
                    int n_x, int n_c, int mode) {
  const i64 xy = i64(n_x) * n_y, xs = xy * n_c, zs = xy * n_j, wn = i64(n_c) * n_j;
  MemDoubles buf(zs + xs + wn + zs);
  double* z = buf.data();
  double* x = z + zs;
  double* w = x + xs;
  double* q = w + wn;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_i};
  local_update({Z, zs, n_i}, n_i, z, start::zero, 0.0, [&](int i, double* zz) {
    Xs.read(i, x);
    // X[x,c,y,i] sub-blocks (n_x x n_c) turned to n_c x n_x.
    if (mode == -1) {
      for (int yy = 0; yy < n_y; ++yy) {
        double* sb = x + i64(yy) * n_x * n_c;
        cck::transpose_blocks(sb, n_x, n_c, 1, q);
        vec_copy(sb, q, i64(n_x) * n_c);
      }
    }
    // q[(x,y), j] = sum_c X[c,(x,y)] W[c,j].
    cck::mm(x, w, q, xy, n_c, n_j, 1.0, 0.0, -1, 1, 1);
    for (int j = 0; j < n_j; ++j)
      for (int yy = 0; yy < n_y; ++yy)
        for (int xx = 0; xx < n_x; ++xx)
          zz[yy + i64(n_y) * xx + xy * j] = q[xx + i64(n_x) * yy + xy * j];
  });
}

// Z[k,l,j,i] = alpha sum_a W[a,k] X[a,l,j,i]. The summed index runs fastest in both factors, so
// (l,j) can be merged and W^T X is one product per slice; the old Z is replaced.
void sbcc_wak_xalji(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha) {
  const i64 cols = i64(n_k) * n_i, xs = i64(n_a) * cols, zs = i64(n_k) * cols;
  const i64 wn = i64(n_a) * n_k;
  MemDoubles buf(zs + xs + wn);
  double* z = buf.data();
  double* x = z + zs;
  double* w = x + xs;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_i};
  local_update({Z, zs, n_i}, n_i, z, start::zero, 0.0, [&](int i, double* zz) {
    Xs.read(i, x);
    cck::mm(w, x, zz, n_k, n_a, cols, alpha, 0.0, -1, 1, 1);
  });
}

// Z[k,l,j,i] += alpha sum_a X[a,k,i,j] W[a,l]. X is dealt by j and holds i as its sub-block index,
// so sub-block i of slice j gives the result block j of slice i.
void sbcc_xakij_wal(const char* Z, const char* X, const char* W, int n_k, int n_l, int n_a,
                    double alpha) {
  const i64 zb = i64(n_k) * n_l, zs = zb * n_k, xb = i64(n_a) * n_k, wn = i64(n_a) * n_l;
  MemDoubles buf(zs + xb + wn);
  double* acc = buf.data();
  double* x = acc + zs;
  double* w = x + xb;
  read_matrix(W, w, wn);
  const slices Xs{X, xb * n_l, n_k};
  owner_reduced({Z, zs, n_l}, n_l, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int j = 0; j < n_k; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read_part(j, i64(i) * xb, xb, x);
      cck::mm(x, w, a + j * zb, n_k, n_a, n_l, alpha, 1.0, -1, 1, 1);
    }
  });
}

// Z[k,l,j,i] = sum_cd V[c,k] X[c,d,j,i] W[d,l], replacing Z. Transforming one side at a time is
// cheaper than summing c and d together: for n_c = n_d = 10 and n_k = n_l = 2 it takes 200 + 40 =
// 240 multiply-adds per sub-block, against 400 pairs of factors.
void sbcc_vxw_two_sided(const char* Z, const char* X, const char* V, const char* W, int n_k,
                        int n_l, int n_c, int n_d) {
  const i64 xb = i64(n_c) * n_d, zb = i64(n_k) * n_l, vn = i64(n_c) * n_k, wn = i64(n_d) * n_l;
  MemDoubles buf(zb * n_k + xb * n_k + vn + wn + i64(n_c) * n_l);
  double* z = buf.data();
  double* x = z + zb * n_k;
  double* v = x + xb * n_k;
  double* w = v + vn;
  double* q = w + wn;
  read_matrix(V, v, vn);
  read_matrix(W, w, wn);
  const slices Xs{X, xb * n_k, n_l};
  local_update({Z, zb * n_k, n_l}, n_l, z, start::zero, 0.0, [&](int i, double* zz) {
    Xs.read(i, x);
    for (int j = 0; j < n_k; ++j) {
      cck::mm(x + j * xb, w, q, n_c, n_d, n_l, 1.0, 0.0, 1, 1, 1);
      cck::mm(v, q, zz + j * zb, n_k, n_c, n_l, 1.0, 0.0, -1, 1, 1);
    }
  });
}

// Z[a,b,k,l] += alpha sum_ij V[a,i] W[b,j] X[k,l,i,j]. X is dealt by the summed j, so a process
// adds the terms of its own j to every result slice l.
void sbcc_vw_xklij(const char* Z, const char* X, const char* V, const char* W, int n_k, int n_l,
                   double alpha, int n_a, int n_b) {
  const i64 zb = i64(n_a) * n_b, zs = zb * n_k, xs = i64(n_k) * n_l * n_k;
  const i64 vn = i64(n_a) * n_k, wn = i64(n_b) * n_l;
  MemDoubles buf(zs + xs + vn + wn + i64(n_k) * n_k + i64(n_a) * n_k);
  double* acc = buf.data();
  double* x = acc + zs;
  double* v = x + xs;
  double* w = v + vn;
  double* blk = w + wn;
  double* q = blk + i64(n_k) * n_k;
  read_matrix(V, v, vn);
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_l};
  owner_reduced({Z, zs, n_l}, n_l, acc, start::acc, 1.0, [&](int l, double* a) {
    for (int j = 0; j < n_l; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      // B[k,i] = X[k,l,i,j]; Q = V B^T (n_a x n_k).
      cck::cut_rows(x, i64(n_k) * n_l, i64(l) * n_k, n_k, n_k, blk);
      cck::mm(v, blk, q, n_a, n_k, n_k, 1.0, 0.0, 1, -1, 1);
      // For one j the sum over i is already in Q, so what is left is the outer product of column k
      // of Q with column j of W: a matrix product with inner length 1.
      for (int k = 0; k < n_k; ++k)
        cck::mm(q + i64(k) * n_a, w + i64(j) * n_b, a + k * zb, n_a, 1, n_b, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[i,j] = beta Z + alpha sum_abk X[a,b,i,k] Y[a,b,j,k]. The dealt index k is summed, so every
// process multiplies its own slices and the reduction adds the matrices.
void sbcc_xabik_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_k, int n_a,
                      double alpha, double beta, int n_b) {
  const cck::term_timers timers("vvooo  terms", "XabikYabjk");
  const i64 pair = i64(n_a) * n_b, s = pair * n_i;
  MemDoubles buf(2 * s);
  double* x = buf.data();
  double* y = x + s;
  const slices Xs{X, s, n_k}, Ys{Y, s, n_k};
  replicated_result(Z, i64(n_i) * n_i, beta, [&](double* z) {
    for (int k = 0; k < n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      Ys.read(k, y);
      cck::mm(x, y, z, n_i, pair, n_i, alpha, 1.0, -1, 1, 1);
    }
  });
}

// Z[i,j] = beta Z + alpha sum_abk X[a,b,k,i] Y[a,b,k,j]. Here the dealt indices are the free ones,
// so Y is broadcast and an element is the dot product of two whole slices. Row i comes from the
// process that owns X slice i.
void sbcc_xabki_yabkj(const char* X, const char* Y, const char* Z, int n_k, int n_i, int n_a,
                      double alpha, double beta, int n_b) {
  const cck::term_timers timers("vvooo  terms", "XabkiYabkj");
  const i64 s = i64(n_a) * n_b * n_k;
  MemDoubles buf(2 * s);
  double* x = buf.data();
  double* y = x + s;
  const slices Xs{X, s, n_i}, Ys{Y, s, n_i};
  replicated_result(Z, i64(n_i) * n_i, beta, [&](double* z) {
    for (int j = 0; j < n_i; ++j) {
      broadcast_slice(Ys, j, y);
      for (int i = 0; i < n_i; ++i) {
        if (!drec_owns(i)) continue;
        Xs.read(i, x);
        z[i + i64(n_i) * j] += alpha * vec_dot(x, y, s);
      }
    }
  });
}

// Z[a,b] = beta Z + alpha sum_cij X[a,c,i,j] Y[b,c,i,j]. Mode -1 is for both records stored with c
// first.
void sbcc_xacij_ybcij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_c, int mode) {
  const cck::term_timers timers("vvvoo  terms", "XacijYbcij");
  const i64 blk = i64(n_a) * n_c, s = blk * n_i;
  MemDoubles buf(2 * s);
  double* x = buf.data();
  double* y = x + s;
  const slices Xs{X, s, n_j}, Ys{Y, s, n_j};
  // The codes of the factors are always opposite: X Y^T when c is the second index of the
  // sub-blocks, X^T Y when it is the first.
  const int cx = mode == -1 ? -1 : 1;
  replicated_result(Z, i64(n_a) * n_a, beta, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      Ys.read(j, y);
      for (int i = 0; i < n_i; ++i)
        cck::mm(x + i * blk, y + i * blk, z, n_a, n_c, n_a, alpha, 1.0, cx, -cx, 1);
    }
  });
}

// Z[k,i] = beta Z + alpha sum_aj X[a,k,j,i] V[a,j]; a negative transpose adds the new part as
// Z[i,k] instead. It does not use replicated_result, which would mix the old matrix in before the
// transposition.
void sbcc_xakji_vaj(const char* X, const char* V, const char* Z, int n_j, int n_k, int n_a,
                    double alpha, double beta, int transpose) {
  const i64 blk = i64(n_a) * n_k, s = blk * n_j, vn = i64(n_a) * n_j, zn = i64(n_k) * n_k;
  MemDoubles buf(s + vn + 2 * zn);
  double* x = buf.data();
  double* v = x + s;
  double* z = v + vn;
  double* old = z + zn;
  read_matrix(V, v, vn);
  vec_fill(z, zn, 0.0);
  const slices Xs{X, s, n_k};
  for (int i = 0; i < n_k; ++i) {
    if (!drec_owns(i)) continue;
    Xs.read(i, x);
    for (int j = 0; j < n_j; ++j)
      cck::mm(x + j * blk, v + i64(n_a) * j, z + i64(n_k) * i, n_k, n_a, 1, alpha, 1.0, -1, 1, 1);
  }
  cck::reduce(z, zn, 0);
  if (!cck::master()) return;
  // Transposed while z holds the new part alone; the old matrix is added afterwards in its stored
  // order. With beta zero the record is not read at all.
  if (transpose < 0) mat_transpose_combine(z, z, n_k, 0.0, 1.0);
  if (beta != 0.0) {
    rec_read(Z, 0, old, 8 * zn);
    vec_axpy(z, old, zn, beta);
  }
  rec_write(Z, 0, z, 8 * zn);
}

// Z[a,j] = beta Z + alpha sum_i X[a,i,j,i], a partial trace over the second and the dealt index. A
// slice i supplies the diagonal term i, which is column i of each sub-block j.
void sbcc_trace_xaiji(const char* X, const char* Z, int n_j, int n_i, int n_a, double alpha,
                      double beta) {
  const i64 blk = i64(n_a) * n_i, s = blk * n_j;
  MemDoubles buf(s);
  double* x = buf.data();
  const slices Xs{X, s, n_i};
  replicated_result(Z, i64(n_a) * n_j, beta, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      for (int j = 0; j < n_j; ++j) vec_axpy(z + i64(n_a) * j, x + j * blk + i64(n_a) * i, n_a, alpha);
    }
  });
}

// Z[a,b] = beta Z + alpha sum_i X[a,i,b,i]. The rows of a slice run over a + n_a i, so slice i
// contributes the n_a rows starting at i n_a: for n_a = 4 and i = 2, rows 8 to 11.
void sbcc_trace_xaibi(const char* X, const char* Z, int n_a, int n_i, double alpha, double beta) {
  const i64 rows = i64(n_a) * n_i, s = rows * n_a;
  MemDoubles buf(s + i64(n_a) * n_a);
  double* x = buf.data();
  double* blk = x + s;
  const slices Xs{X, s, n_i};
  replicated_result(Z, i64(n_a) * n_a, beta, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      cck::cut_rows(x, rows, i64(i) * n_a, n_a, n_a, blk);
      vec_axpy(z, blk, i64(n_a) * n_a, alpha);
    }
  });
}

// Z[c,i] = beta Z + alpha sum_j X[j,c,j,i]; column i is produced by the owner of slice i.
void sbcc_trace_xjcji(const char* X, const char* Z, int n_j, int n_i, double alpha, double beta) {
  const i64 blk = i64(n_j) * n_i, s = blk * n_j;
  MemDoubles buf(s);
  double* x = buf.data();
  const slices Xs{X, s, n_i};
  replicated_result(Z, i64(n_i) * n_i, beta, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      // The index takes row j of sub-block j. For n_j = 3 and n_i = 2 a sub-block has 6 elements,
      // and j = 2, c = 1 gives 12 + 2 + 3 = 17, the last of the 18 elements of the slice.
      for (int j = 0; j < n_j; ++j)
        for (int c = 0; c < n_i; ++c) z[c + i64(n_i) * i] += alpha * x[j * blk + j + i64(n_j) * c];
    }
  });
}

// Adds alpha sum_ij G V_v S^T to the virtual columns of W1 and alpha sum_ij G^T U_v S to those of
// W2, where S and G are the (a,b) and AO blocks of the pair i, j and U_v, V_v the virtual columns.
// With mixed zero both terms go into W1, V and W2 are not accessed, and n_v1 must equal n_v2.
void sbcc_pairs_backtransform_virtual(const char* S, const char* G, const char* U, const char* V,
                                      const char* W1, const char* W2, double alpha, int N,
                                      int n_core, int n_occ1, int n_occ2, int n_v1, int n_v2,
                                      int mixed) {
  // Offsets in doubles past the core and occupied columns: N = 10, one core and four occupied
  // orbitals give 50, the start of column 5.
  const i64 u_off = i64(N) * (n_core + n_occ1), v_off = i64(N) * (n_core + n_occ2);
  const i64 nu = i64(N) * n_v1, nv = i64(N) * n_v2, mo = i64(n_v1) * n_v2, ao = i64(N) * N;
  MemDoubles buf(2 * nu + 2 * nv + mo + ao + std::max(nu, nv));
  double* Uv = buf.data();
  double* Vv = Uv + nu;
  double* w1 = Vv + nv;
  double* w2 = w1 + nu;
  double* s = w2 + nv;
  double* g = s + mo;
  double* t = g + ao;
  cck::read_broadcast(U, Uv, nu, u_off);
  if (mixed != 0) cck::read_broadcast(V, Vv, nv, v_off);
  else vec_copy(Vv, Uv, nu);
  vec_fill(w1, nu, 0.0);
  vec_fill(w2, nv, 0.0);
  // With mixed zero the second term shares the accumulator of the first, so a single reduction
  // covers both and w2 stays unused.
  double* second = mixed != 0 ? w2 : w1;
  for (int j = 0; j < n_occ2; ++j) {
    if (!drec_owns(j)) continue;
    // Reads one pair block at a time rather than a slice, which keeps the memory at one virtual
    // and one AO block whatever the number of occupied orbitals.
    for (int i = 0; i < n_occ1; ++i) {
      rec_read(S, 8 * (drec_block_offset(j, mo * n_occ1, n_occ2, 0) + i * mo), s, 8 * mo);
      rec_read(G, 8 * (drec_block_offset(j, ao * n_occ1, n_occ2, 0) + i * ao), g, 8 * ao);
      cck::mm(g, Vv, t, N, N, n_v2, 1.0, 0.0, 1, 1, 1);          // G V_v
      cck::mm(t, s, w1, N, n_v2, n_v1, alpha, 1.0, 1, -1, 1);    // ... S^T
      cck::mm(g, Uv, t, N, N, n_v1, 1.0, 0.0, -1, 1, 1);         // G^T U_v
      cck::mm(t, s, second, N, n_v1, n_v2, alpha, 1.0, 1, 1, 1); // ... S
    }
  }
  cck::reduce(w1, nu, 0);
  if (mixed != 0) cck::reduce(w2, nv, 0);
  if (!cck::master()) return;
  // Reads the old columns into t, adds them and writes the sum back; the other columns of the
  // record are left alone. t is free for this because the pair loop is finished, and it is sized
  // for the wider of the two column sets.
  auto add_columns = [&](const char* W, double* w, i64 n, i64 off) {
    rec_read(W, 8 * off, t, 8 * n);
    vec_axpy(w, t, n, 1.0);
    rec_write(W, 8 * off, w, 8 * n);
  };
  add_columns(W1, w1, nu, u_off);
  if (mixed != 0) add_columns(W2, w2, nv, v_off);
}


// --- Kernels of the E1(CCSD) residual.

void sbcc_xabck_yckij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvvooo, "XabckYckij");
  const i64 pair = i64(n_a) * n_b, zs = pair * n_i, xs = pair * n_a;
  const i64 ys = i64(n_a) * n_j * n_i;
  MemDoubles buf(zs + xs + ys + i64(n_a) * n_i);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + ys;
  const slices Zs{Z, zs, n_j}, Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    for (int k = 0; k < n_j; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      // B[c,i] = Y[c,k,i,j]: rows k n_a .. of the Y slice ((n_a n_j) x n_i).
      cck::cut_rows(y, i64(n_a) * n_j, i64(k) * n_a, n_a, n_i, blk);
      cck::mm(x, blk, a, pair, n_a, n_i, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,b,i,j] += alpha sum_ck X[b,a,c,k] Y[c,k,j,i]. Compared with sbcc_xabck_yckij, X has its
// first pair swapped and Y its last, so Y is dealt by i and X has to be turned before the product.
void sbcc_xback_yckji(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvvooo, "XabckYckij");
  const i64 pair = i64(n_a) * n_b, zs = pair * n_i, xs = pair * n_b;
  const i64 yb = i64(n_b) * n_i; // sub-block j of a Y slice: [c,k]
  MemDoubles buf(zs + 2 * xs + yb * n_i + i64(n_b) * n_i);
  double* acc = buf.data();
  double* x = acc + zs;
  double* xt = x + xs;
  double* g = xt + xs;
  double* blk = g + yb * n_i;
  const slices Zs{Z, zs, n_j}, Xs{X, xs, n_i}, Ys{Y, yb * n_j, n_i};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    // Column i' of g: sub-block j of Y slice i'.
    for (int ip = 0; ip < n_i; ++ip) {
      if (drec_owns(ip)) Ys.read_part(ip, i64(j) * yb, yb, g + ip * yb);
      cck::bcast(g + ip * yb, yb, drec_owner(ip));
    }
    for (int k = 0; k < n_i; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      // X[b,a,c,k] -> Xt[a,b,c].
      cck::transpose_blocks(x, n_b, n_a, n_b, xt);
      cck::cut_rows(g, yb, i64(k) * n_b, n_b, n_i, blk);
      cck::mm(xt, blk, a, pair, n_b, n_i, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,b,i,j] += alpha sum_kl X[a,l,i,k] Y[b,k,j,l]. X is dealt by k and Y by l, both summed, so
// sub-block j of every Y slice is broadcast first and the k sum is then shared out by the
// ownership of X.
void sbcc_xalik_ybkjl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_k,
                      double alpha, int n_a, int n_b) {
  const cck::term_timers timers(kVvoooo, "XalikYbkjl");
  const i64 zb = i64(n_a) * n_b, xb = i64(n_a) * n_k, yb = i64(n_b) * n_k;
  MemDoubles buf(zb * n_i + xb * n_i + yb * n_k + yb);
  double* acc = buf.data();
  double* x = acc + zb * n_i;
  double* g = x + xb * n_i;
  double* m = g + yb * n_k;
  const slices Zs{Z, zb * n_i, n_j}, Xs{X, xb * n_i, n_k}, Ys{Y, yb * n_j, n_k};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    // Block l of g: sub-block j of Y slice l, [b,k].
    for (int l = 0; l < n_k; ++l) {
      if (drec_owns(l)) Ys.read_part(l, i64(j) * yb, yb, g + l * yb);
      cck::bcast(g + l * yb, yb, drec_owner(l));
    }
    for (int k = 0; k < n_k; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      // M[b,l] = Y[b,k,j,l].
      for (int l = 0; l < n_k; ++l)
        for (int b = 0; b < n_b; ++b) m[b + i64(n_b) * l] = g[l * yb + b + i64(n_b) * k];
      for (int i = 0; i < n_i; ++i)
        cck::mm(x + i * xb, m, a + i * zb, n_a, n_k, n_b, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[b,a,i,j] += alpha sum_kl Y[b,k,l,j] X[a,l,k,i], with b running fastest in the result. X is
// dealt by the free i, so a process computes the sub-blocks i it owns completely and the reduction
// brings them together.
void sbcc_xalki_ybklj(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_b,
                      double alpha, int n_a) {
  const cck::term_timers timers(kVvoooo, "XalikYbkjl");
  const i64 zb = i64(n_a) * n_b, lk = i64(n_i) * n_j, xs = i64(n_a) * lk, ys = i64(n_b) * lk;
  MemDoubles buf(zb * n_i + xs + 2 * ys);
  double* acc = buf.data();
  double* x = acc + zb * n_i;
  double* y = x + xs;
  double* m = y + ys;
  const slices Zs{Z, zb * n_i, n_j}, Xs{X, xs, n_i}, Ys{Y, ys, n_j};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    broadcast_slice(Ys, j, y);
    // M[b, l + n_i k] = Y[b,k,l,j].
    for (int l = 0; l < n_i; ++l)
      for (int k = 0; k < n_j; ++k)
        for (int b = 0; b < n_b; ++b)
          m[b + i64(n_b) * (l + i64(n_i) * k)] = y[b + i64(n_b) * (k + i64(n_j) * l)];
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      cck::mm(m, x, a + i * zb, n_b, lk, n_a, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[a,b,i,j] += alpha sum_kl Y[a,b,k,l] X[k,l,i,j]. This is sbcc_xijkl_yabkl with the two index
// pairs of X exchanged: X is now dealt by the result's j, so its slice has to be broadcast.
void sbcc_xklij_yabkl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvoooo, "XklijYabkl");
  const i64 pair = i64(n_a) * n_b, zs = pair * n_i, xs = i64(n_i) * n_j * n_i;
  MemDoubles buf(zs + xs + zs + i64(n_i) * n_i);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + zs;
  const slices Zs{Z, zs, n_j}, Xs{X, xs, n_j}, Ys{Y, zs, n_j};
  owner_reduced(Zs, n_j, acc, start::acc, 1.0, [&](int j, double* a) {
    broadcast_slice(Xs, j, x);
    for (int l = 0; l < n_j; ++l) {
      if (!drec_owns(l)) continue;
      Ys.read(l, y);
      // B[k,i] = X[k,l,i,j]: rows l n_i .. of the X slice ((n_i n_j) x n_i).
      cck::cut_rows(x, i64(n_i) * n_j, i64(l) * n_i, n_i, n_i, blk);
      cck::mm(y, blk, a, pair, n_i, n_i, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,i] += alpha sum_bcj X[a,b,c,j] Y[c,b,i,j]; the master's old Z is kept. Mode -1 is for X
// stored as [b,a,c,j], whose sub-blocks are turned first. Y is turned in either mode so that both
// factors have (b,c) in the same order.
void sbcc_xabcj_ycbij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, int n_b, int n_c, int mode) {
  const cck::term_timers timers("vvvoo  terms", "XabcjYcbij");
  const i64 xb = i64(n_a) * n_b, yb = i64(n_c) * n_b, xs = xb * n_c, ys = yb * n_i;
  MemDoubles buf(2 * xs + 2 * ys);
  double* x = buf.data();
  double* xt = x + xs;
  double* y = xt + xs;
  double* yt = y + ys;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      Ys.read(j, y);
      const double* xa = x;
      if (mode == -1) {
        cck::transpose_blocks(x, n_b, n_a, n_c, xt);
        xa = xt;
      }
      // Yt[(b,c), i] = Y[c,b,i,j].
      cck::transpose_blocks(y, n_c, n_b, n_i, yt);
      cck::mm(xa, yt, z, n_a, i64(n_b) * n_c, n_i, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,j] += alpha sum_ki X[a,k,j,i] W[k,i]. A process covers its own values of the summed i, using
// column i of W as a vector on each sub-block j.
void sbcc_xakji_wki(const char* X, const char* W, const char* Z, int n_j, int n_k, int n_a,
                    double alpha) {
  const i64 blk = i64(n_a) * n_k, s = blk * n_j, wn = i64(n_k) * n_k;
  MemDoubles buf(s + wn);
  double* x = buf.data();
  double* w = x + s;
  read_matrix(W, w, wn);
  const slices Xs{X, s, n_k};
  replicated_result(Z, i64(n_a) * n_j, 1.0, [&](double* z) {
    for (int i = 0; i < n_k; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      for (int j = 0; j < n_j; ++j)
        cck::mm(x + j * blk, w + i64(n_k) * i, z + i64(n_a) * j, n_a, n_k, 1, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,i] += alpha sum_jkl X[a,j,k,l] Y[i,j,k,l]. The summed indices stand in the same order in
// both records, so (j,k) merges into one index and the owner of l needs no data from others.
void sbcc_xajkl_yijkl(const char* X, const char* Y, const char* Z, int n_i, int n_l, int n_a,
                      double alpha) {
  const cck::term_timers timers("voooo  terms", "XajklYijkl");
  const i64 jk = i64(n_l) * n_i, xs = i64(n_a) * jk, ys = i64(n_i) * jk;
  MemDoubles buf(xs + ys);
  double* x = buf.data();
  double* y = x + xs;
  const slices Xs{X, xs, n_l}, Ys{Y, ys, n_l};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int l = 0; l < n_l; ++l) {
      if (!drec_owns(l)) continue;
      Xs.read(l, x);
      Ys.read(l, y);
      cck::mm(x, y, z, n_a, jk, n_i, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[a,i] += alpha sum_jkl X[a,j,k,l] Y[j,i,l,k]. Y has its pairs swapped relative to
// sbcc_xajkl_yijkl and is dealt by k, so it is broadcast and matched with sub-block k of the own X
// slices l.
void sbcc_xajkl_yjilk(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha) {
  const cck::term_timers timers("voooo  terms", "XajklYijkl");
  const i64 xb = i64(n_a) * n_j, yb = i64(n_j) * n_i;
  MemDoubles buf(xb + yb * n_j);
  double* x = buf.data();
  double* y = x + xb;
  const slices Xs{X, xb * n_i, n_j}, Ys{Y, yb * n_j, n_i};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int k = 0; k < n_i; ++k) {
      broadcast_slice(Ys, k, y);
      for (int l = 0; l < n_j; ++l) {
        if (!drec_owns(l)) continue;
        Xs.read_part(l, i64(k) * xb, xb, x);
        cck::mm(x, y + l * yb, z, n_a, n_j, n_i, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

// Z[a,i] = beta Z + alpha sum_jkl X[a,j,k,l] Y[k,l,i,j]. Y is dealt by j and X by l, both summed;
// for one such pair the sum over k remains, and it is done on blocks cut from the two slices.
void sbcc_xajkl_yklij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta) {
  const cck::term_timers timers("voooo  terms", "XajklYklij");
  const i64 xs = i64(n_a) * n_j * n_i, ys = i64(n_i) * n_j * n_i;
  MemDoubles buf(xs + ys + i64(n_a) * n_i + i64(n_i) * n_i);
  double* x = buf.data();
  double* y = x + xs;
  double* bx = y + ys;
  double* by = bx + i64(n_a) * n_i;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  replicated_result(Z, i64(n_a) * n_i, beta, [&](double* z) {
    for (int j = 0; j < n_j; ++j) {
      broadcast_slice(Ys, j, y);
      for (int l = 0; l < n_j; ++l) {
        if (!drec_owns(l)) continue;
        Xs.read(l, x);
        // Bx[a,k] = X[a,j,k,l]; By[k,i] = Y[k,l,i,j].
        cck::cut_rows(x, i64(n_a) * n_j, i64(j) * n_a, n_a, n_i, bx);
        cck::cut_rows(y, i64(n_i) * n_j, i64(l) * n_i, n_i, n_i, by);
        cck::mm(bx, by, z, n_a, n_i, n_i, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

// Z[a,i] = beta Z + alpha sum_jkl X[a,j,k,l] Y[l,k,j,i]. Y is dealt by the free i and its summed
// indices run in reverse order, so for fixed l the needed elements lie n_j apart and are gathered
// into a vector ordered like the (j,k) columns of X.
void sbcc_xajkl_ylkji(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta) {
  const cck::term_timers timers("voooo  terms", "XajklYklij");
  const i64 jk = i64(n_j) * n_i, xs = i64(n_a) * jk, ys = i64(n_j) * jk;
  MemDoubles buf(xs + ys + jk);
  double* x = buf.data();
  double* y = x + xs;
  double* v = y + ys;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_i};
  replicated_result(Z, i64(n_a) * n_i, beta, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      broadcast_slice(Ys, i, y);
      for (int l = 0; l < n_j; ++l) {
        if (!drec_owns(l)) continue;
        Xs.read(l, x);
        // v[j + n_j k] = Y[l,k,j,i].
        for (int k = 0; k < n_i; ++k)
          for (int j = 0; j < n_j; ++j) v[j + i64(n_j) * k] = y[l + i64(n_j) * (k + i64(n_i) * j)];
        cck::mm(x, v, z + i64(n_a) * i, n_a, jk, 1, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

// Z[a,i] += alpha sum_jk X[k,a,j,i] W[j,k]. Column i is formed entirely by the owner of slice i.
// The inner loop runs down a column of X but along row j of W, hence the stride, and it is written
// out by hand instead of calling mm.
void sbcc_xkaji_wjk(const char* X, const char* W, const char* Z, int n_i, int n_j, int n_a,
                    double alpha) {
  const i64 blk = i64(n_j) * n_a, s = blk * n_j, wn = i64(n_j) * n_j;
  MemDoubles buf(s + wn);
  double* x = buf.data();
  double* w = x + s;
  read_matrix(W, w, wn);
  const slices Xs{X, s, n_i};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      if (!drec_owns(i)) continue;
      Xs.read(i, x);
      // Z column i += (sub-block j)^T (row j of W, stride n_j).
      for (int j = 0; j < n_j; ++j)
        for (int a = 0; a < n_a; ++a) {
          const double* col = x + j * blk + i64(n_j) * a;
          double sum = 0.0;
          for (int k = 0; k < n_j; ++k) sum += col[k] * w[j + i64(n_j) * k];
          z[a + i64(n_a) * i] += alpha * sum;
        }
    }
  });
}

// Z[a,i] += alpha sum_bjk Y[a,b,j,k] X[b,j,i,k]. With (b,j) merged and both records dealt by the
// summed k, a slice pair needs one product and no broadcast.
void sbcc_xbjik_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha) {
  const cck::term_timers timers("vvooo  terms", "XbjikYabjk");
  const i64 bj = i64(n_a) * n_j, xs = bj * n_i, ys = i64(n_a) * bj;
  MemDoubles buf(xs + ys);
  double* x = buf.data();
  double* y = x + xs;
  const slices Xs{X, xs, n_j}, Ys{Y, ys, n_j};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int k = 0; k < n_j; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      Ys.read(k, y);
      cck::mm(y, x, z, n_a, bj, n_i, alpha, 1.0, 1, 1, 1);
    }
  });
}

// Z[a,i] += alpha sum_bjk Y[a,b,j,k] X[b,j,k,i]. X is dealt by the free i, so its slices are
// broadcast, and sub-block k of X acts as a vector on the own Y slice k. The Y slices are read
// again for every i.
void sbcc_xbjki_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_k, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers("vvooo  terms", "XbjkiYabjk");
  const i64 bj = i64(n_b) * n_i, xs = bj * n_k, ys = i64(n_a) * bj;
  MemDoubles buf(xs + ys);
  double* x = buf.data();
  double* y = x + xs;
  const slices Xs{X, xs, n_i}, Ys{Y, ys, n_k};
  replicated_result(Z, i64(n_a) * n_i, 1.0, [&](double* z) {
    for (int i = 0; i < n_i; ++i) {
      broadcast_slice(Xs, i, x);
      for (int k = 0; k < n_k; ++k) {
        if (!drec_owns(k)) continue;
        Ys.read(k, y);
        cck::mm(y, x + k * bj, z + i64(n_a) * i, n_a, bj, 1, alpha, 1.0, 1, 1, 1);
      }
    }
  });
}

// --- Kernels of the CCSD densities.

void sbcc_xabjk_ycijk(const char* Z, const char* X, const char* Y, int n_j, int n_i, int n_a,
                      double alpha, int n_b) {
  const cck::term_timers timers(kVvvooo, "XabjkYcijk");
  const i64 pair = i64(n_a) * n_b, zs = pair * n_a, xs = pair * n_j;
  const i64 ys = i64(n_a) * n_i * n_j;
  MemDoubles buf(zs + xs + ys + i64(n_a) * n_j);
  double* acc = buf.data();
  double* x = acc + zs;
  double* y = x + xs;
  double* blk = y + ys;
  const slices Zs{Z, zs, n_i}, Xs{X, xs, n_i}, Ys{Y, ys, n_i};
  owner_reduced(Zs, n_i, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int k = 0; k < n_i; ++k) {
      if (!drec_owns(k)) continue;
      Xs.read(k, x);
      Ys.read(k, y);
      // B[c,j] = Y[c,i,j,k]: rows i n_a .. of the Y slice ((n_a n_i) x n_j).
      cck::cut_rows(y, i64(n_a) * n_i, i64(i) * n_a, n_a, n_j, blk);
      cck::mm(x, blk, a, pair, n_j, n_a, alpha, 1.0, 1, -1, 1);
    }
  });
}

// Z[y,x,j,i] += alpha W[y,j] V[x,i]. transpose_w = -1 replaces W by its transpose, and code = -1
// stores the sub-blocks as [x,y]. W is transposed in the local copy, after the broadcast, so the
// record itself is unchanged.
void sbcc_outer_wyj_vxi(const char* Z, const char* W, const char* V, int n_i, int n_y, int n_x,
                        double alpha, int transpose_w, int code) {
  const i64 blk = i64(n_y) * n_x, s = blk * n_y, wn = i64(n_y) * n_y, vn = i64(n_x) * n_i;
  MemDoubles buf(s + wn + vn);
  double* z = buf.data();
  double* w = z + s;
  double* v = w + wn;
  read_matrix(W, w, wn);
  read_matrix(V, v, vn);
  if (transpose_w == -1) mat_transpose_combine(w, w, n_y, 0.0, 1.0);
  local_update({Z, s, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zi) {
    for (int j = 0; j < n_y; ++j) {
      double* b = zi + j * blk;
      const double* wy = w + i64(n_y) * j; // W'[., j]
      const double* vx = v + i64(n_x) * i; // V[., i]
      for (int x = 0; x < n_x; ++x)
        for (int y = 0; y < n_y; ++y) {
          const double t = alpha * wy[y] * vx[x];
          if (code == -1) b[x + i64(n_x) * y] += t;
          else b[y + i64(n_y) * x] += t;
        }
    }
  });
}

// Z[a,y,j,i] += alpha V[a,j] W[y,i]. Mode -1 exchanges the roles of i and j in the factors; V has
// n_j columns and W has n_i, so that mode needs n_i = n_j.
void sbcc_outer_vaj_wyi(const char* Z, const char* V, const char* W, int n_j, int n_i, int n_a,
                        double alpha, int mode) {
  const i64 blk = i64(n_a) * n_i, s = blk * n_j, vn = i64(n_a) * n_j, wn = i64(n_i) * n_i;
  MemDoubles buf(s + vn + wn);
  double* z = buf.data();
  double* v = z + s;
  double* w = v + vn;
  read_matrix(V, v, vn);
  read_matrix(W, w, wn);
  local_update({Z, s, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zi) {
    for (int j = 0; j < n_j; ++j) {
      // mode -1: V[., i] W[., j] (same-spin counts); else V[., j] W[., i].
      const double* va = v + i64(n_a) * (mode == -1 ? i : j);
      const double* wy = w + i64(n_i) * (mode == -1 ? j : i);
      double* b = zi + j * blk;
      for (int y = 0; y < n_i; ++y)
        for (int a = 0; a < n_a; ++a) b[a + i64(n_a) * y] += alpha * va[a] * wy[y];
    }
  });
}

// Z[p,q,j,i] += alpha sum_c X[c,p,q,j] W[c,i], with (p,q) merged. X is dealt by j, so its owner
// provides sub-block j of every result slice i and the reduction collects them.
void sbcc_xcpqj_wci(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_q,
                    double alpha, int n_c) {
  const i64 pq = i64(n_i) * n_q, xs = i64(n_c) * pq, wn = i64(n_c) * n_i;
  MemDoubles buf(pq * n_j + xs + wn);
  double* acc = buf.data();
  double* x = acc + pq * n_j;
  double* w = x + xs;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_j};
  owner_reduced({Z, pq * n_j, n_i}, n_i, acc, start::acc, 1.0, [&](int i, double* a) {
    for (int j = 0; j < n_j; ++j) {
      if (!drec_owns(j)) continue;
      Xs.read(j, x);
      cck::mm(x, w + i64(n_c) * i, a + j * pq, pq, n_c, 1, alpha, 1.0, -1, 1, 1);
    }
  });
}

// Z[p,q,j,i] += alpha sum_c X[c,p,q,i] W[c,j]. It differs from sbcc_xcpqj_wci in that X shares the
// dealt index with Z, so the slices stay local and all j are done in one product.
void sbcc_xcpqi_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_q,
                    double alpha, int n_c) {
  const i64 pq = i64(n_i) * n_q, xs = i64(n_c) * pq, wn = i64(n_c) * n_j;
  MemDoubles buf(pq * n_j + xs + wn);
  double* z = buf.data();
  double* x = z + pq * n_j;
  double* w = x + xs;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_i};
  local_update({Z, pq * n_j, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zi) {
    Xs.read(i, x);
    cck::mm(x, w, zi, pq, n_c, n_j, alpha, 1.0, -1, 1, 1);
  });
}

// Z[a,b,j,i] = beta Z + alpha sum_k W[a,k] X[j,b,k,i]; code_z = -1 stores the sub-blocks as [b,a].
void sbcc_wak_xjbki(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha, double beta, int n_b, int n_j, int code_z) {
  const i64 zb = i64(n_a) * n_b, bk = i64(n_b) * n_k, xs = i64(n_j) * bk, wn = i64(n_a) * n_k;
  MemDoubles buf(zb * n_j + xs + bk + wn);
  double* z = buf.data();
  double* x = z + zb * n_j;
  double* row = x + xs;
  double* w = row + bk;
  read_matrix(W, w, wn);
  const slices Xs{X, xs, n_i};
  local_update({Z, zb * n_j, n_i}, n_i, z, start::beta, beta, [&](int i, double* zi) {
    Xs.read(i, x);
    for (int j = 0; j < n_j; ++j) {
      // row[b + n_b k] = X[j,b,k,i].
      for (i64 e = 0; e < bk; ++e) row[e] = x[j + i64(n_j) * e];
      cck::mm(w, row, zi + j * zb, n_a, n_k, n_b, alpha, 1.0, 1, -1, code_z == -1 ? -1 : 1);
    }
  });
}

// Z[a,l,j,i] += alpha sum_k W[a,k] X[k,l,j,i], with l of length n_i and j of length n_k. Both
// records are dealt by i, so after the broadcast of W the update needs no further messages.
void sbcc_wak_xklji(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha) {
  const i64 zb = i64(n_a) * n_i, xb = i64(n_k) * n_i, wn = i64(n_a) * n_k;
  MemDoubles buf(zb * n_k + xb * n_k + wn);
  double* z = buf.data();
  double* x = z + zb * n_k;
  double* w = x + xb * n_k;
  read_matrix(W, w, wn);
  const slices Xs{X, xb * n_k, n_i};
  local_update({Z, zb * n_k, n_i}, n_i, z, start::acc, 1.0, [&](int i, double* zi) {
    Xs.read(i, x);
    for (int j = 0; j < n_k; ++j)
      cck::mm(w, x + j * xb, zi + j * zb, n_a, n_k, n_i, alpha, 1.0, 1, 1, 1);
  });
}


} // namespace talvero
