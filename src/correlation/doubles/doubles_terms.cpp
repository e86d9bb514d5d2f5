// Closed-shell doubles residual terms over the dealt records. A term aimed
// at the block of index m is accumulated by every process from the blocks it
// owns and summed onto the owner of m, which adds it to its residual block;
// blocks of other records that a term needs are broadcast by their owners.
#include "correlation/doubles/doubles_terms.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/doubles/dist_amplitudes.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "integrals/eri/stored_batch.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;

// Indices are dealt round-robin: with nproc 3, index 7 belongs to rank 1 and sits in its slot 7 /
// 3 = 2. The byte offsets into the pair records below rest on the same rule.
int owner_terms(int j) { return j % run_state.nproc; }
bool owns_terms(int j) { return owner_terms(j) == run_state.rank; }

// C = beta C + alpha op(A) op(B), m x n, inner k.
void gemm_terms(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
          double beta, int codeA = 1, int codeB = 1) {
  // A code of 1 takes a matrix as stored and -1 takes its transpose. Storage is column-major, so a
  // block of no matrices with v2 elements each can also be passed as a single v2 x no matrix,
  // which several callers below do.
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, codeA, codeB, 1);
}

// The count is narrowed to int, so n must fit in one. Both helpers are collective: the processes
// have to reach the call with the same n and root.
void broadcast_terms(double* x, i64 n, int root) { message(x, int(n), MSG_DOUBLE, root, 'b'); }
void sum_onto(double* x, i64 n, int root) { message(x, int(n), MSG_DOUBLE, root, '+'); }

// Adds the accumulated buffer, summed over the processes, to the residual
// block of index m on its owner.
void add_to_owner_terms(const char* G, int m, double* acc, double* work, i64 L, int nd) {
  // The sum comes before the ownership test because all processes must take part in it. The old
  // residual block is read into work while acc still holds the sum, so the two buffers must be
  // distinct. Callers clear acc again for the next index.
  sum_onto(acc, L, owner_terms(m));
  if (!owns_terms(m)) return;
  dist_block_read(G, m, L, work, nd);
  vec_axpy(work, acc, L, 1.0);
  dist_block_write(G, m, L, work, nd);
}

// B := A^T for an m x m block.
void transpose_into(const double* A, double* B, int m) {
  // B must not overlap A, since elements of A are still read after the first writes to B.
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) B[y + i64(m) * x] = A[x + i64(m) * y];
}

// Column c0 starts N * c0 doubles into the column-major record. The master alone reads it, and the
// count test gives the same answer on all processes, so none is left waiting in the broadcast.
void broadcast_columns_terms(const char* coef, double* out, int N, int c0, int count) {
  if (count <= 0) return;
  if (run_state.master) rec_read(coef, 8 * i64(N) * c0, out, 8 * i64(N) * count);
  message(out, N * count, MSG_DOUBLE, 0, 'b');
}

} // namespace

// For each target i, a process loops over its own j and needs no foreign block: both T_j and the
// integrals for j are dealt by j. Only the finished sum travels, to the owner of i.
void mcscf_doubles_oooo_ladder(const char* G, const char* T, const char* oooo, int no, int nv) {
  if (!rec_exists(G)) mcscf_dist_amplitude_record_alloc(G, no, nv, 1);
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no;
  MemDoubles acc(L), t(L), r(o2 * no), slice(o2), work(L);
  for (int i = 0; i < no; ++i) {
    vec_fill(acc.data(), L, 0.0);
    for (int j = 0; j < no; ++j) {
      if (!owns_terms(j)) continue;
      dist_block_read(T, j, L, t.data(), no);
      dist_block_read(oooo, j, o2 * no, r.data(), no);
      // slice(k, x) = (k x|j i).
      for (int k = 0; k < no; ++k)
        for (int x = 0; x < no; ++x) slice[k + i64(no) * x] = r[x + no * i + o2 * k];
      // With t seen as a v2 x no matrix whose column k is T[k, j], one product does the sum over k
      // for all x at once, and column x of acc is the contribution to G[x, i].
      gemm_terms(t.data(), slice.data(), acc.data(), int(v2), no, no, 1.0, 1.0);
    }
    add_to_owner_terms(G, i, acc.data(), work.data(), L, no);
  }
}

// T_i is broadcast and the k sum is split by the ownership of V_k and W_k. The resulting X[l]
// enters the residual twice, as X[j] in G[j, i] and transposed in G[i, j], which keeps G[i, j]
// equal to the transpose of G[j, i] for this term.
void mcscf_doubles_ring_term(const char* G, const char* T, const char* vvoo, const char* vovo,
                             int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2;
  MemDoubles ti(L), X(L), V(L), W(L), y(v2), g(L), xt(v2);
  for (int i = 0; i < no; ++i) {
    if (owns_terms(i)) dist_block_read(T, i, L, ti.data(), no);
    broadcast_terms(ti.data(), L, owner_terms(i));
    vec_fill(X.data(), L, 0.0);
    for (int k = 0; k < no; ++k) {
      if (!owns_terms(k)) continue;
      dist_block_read(vvoo, k, L, V.data(), no);
      dist_block_read(vovo, k, L, W.data(), no);
      const double* tki = ti.data() + k * v2;
      // y = T[k, i] - T[k, i]^T / 2.
      transpose_into(tki, y.data(), nv);
      for (i64 e = 0; e < v2; ++e) y[e] = tki[e] - 0.5 * y[e];
      for (int l = 0; l < no; ++l) {
        double* xl = X.data() + l * v2;
        const double* vlk = V.data() + l * v2;
        gemm_terms(tki, vlk, xl, nv, nv, nv, -1.0, 1.0);
        gemm_terms(vlk, tki, xl, nv, nv, nv, -1.0, 1.0);
        gemm_terms(W.data() + l * v2, y.data(), xl, nv, nv, nv, 2.0, 1.0);
      }
    }
    // The total is first formed on one process and then sent back to all, because block [i, j] of
    // the residual lives with the owner of j and so each owner needs its own X[j].
    sum_onto(X.data(), L, owner_terms(i));
    broadcast_terms(X.data(), L, owner_terms(i));
    for (int j = 0; j < no; ++j) {
      if (!owns_terms(j)) continue;
      dist_block_read(G, j, L, g.data(), no);
      // G[i, j] += X[j]^T.
      transpose_into(X.data() + j * v2, xt.data(), nv);
      // Block i inside the record of j is the one that takes the transposed part, so each owned j
      // is touched once per i.
      vec_axpy(g.data() + i * v2, xt.data(), v2, 1.0);
      // The owner of i: G[j', i] += X[j'] for every j'.
      if (j == i) vec_axpy(g.data(), X.data(), L, 1.0);
      dist_block_write(G, j, L, g.data(), no);
    }
  }
}

namespace {

// Steps shared by the ladder and its Lagrangian: the pair record (no n x n
// matrices per owned j) ends up holding F[i, j] = K[Cv T[i, j] Cv^T] for
// i <= j, contracted in batches through the master. Cv is filled.
void ladder_pairs(record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef, record_name<double> pairs,
                  record_name<double> Dnn, record_name<double> Fnn, int nc, int no, int nv, int n, bool print,
                  double* Cv) {
  const int me = run_state.rank;
  const i64 n2 = i64(n) * n, v2 = i64(nv) * nv, L = no * v2;
  const int S = dist_slots(no);
  // Each slot has room for no matrices although just those with i <= j are written, which keeps
  // the offset a plain product.
  rec_alloc(pairs, 8 * S * no * n2);
  MemDoubles t(L), A(n2), half(i64(n) * nv);
  broadcast_columns_terms(coef, Cv, n, nc + no, nv);
  // With nproc 2 and no 4, the pair i = 1, j = 3 lies in slot 1, so it starts after 1 * 4 + 1 = 5
  // matrices, at byte 40 * n2. The callers repeat this formula when they read the record and must
  // change with it.
  auto pair_offset = [&](int i, int j) { return 8 * ((j / run_state.nproc) * no * n2 + i * n2); };

  // A[i, j] = Cv T[i, j] Cv^T for the owned j and i <= j.
  for (int j = 0; j < no; ++j) {
    if (!owns_terms(j)) continue;
    dist_block_read(T, j, L, t.data(), no);
    for (int i = 0; i <= j; ++i) {
      gemm_terms(Cv, t.data() + i * v2, half.data(), n, nv, nv, 1.0, 0.0);
      gemm_terms(half.data(), Cv, A.data(), n, nv, n, 1.0, 0.0, 1, -1);
      rec_write(pairs, pair_offset(i, j), A.data(), 8 * n2);
    }
  }

  // Batches of pairs through the master.
  const int npairs = no * (no + 1) / 2;
  int fit = 0;
  // This call passes no records and a count of zero; it asks through fit how many pairs a batch
  // may hold.
  int2e_stored_pair_contract(nullptr, nullptr, eri, &fit, 0);
  // The batch has at least one pair and no more than there are: for no = 4 there are 10 pairs, so
  // a fit of 25 becomes 10 and a fit of 0 becomes 1. The messages below are paired by batch
  // position, so the processes must agree on noo.
  const int noo = std::clamp(fit, 1, std::max(npairs, 1));
  if (run_state.master) {
    if (print) {
      std::printf(" noo=%2d\n", noo);
      std::fflush(stdout);
    }
    rec_alloc(Dnn, 8 * noo * n2);
    rec_alloc(Fnn, 8 * noo * n2);
  }
  // All processes build the same list, (0,0), (0,1), (1,1), (0,2) and so on, so that position q
  // means the same pair on the sender and on the receiver.
  std::vector<int> pi, pj;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i) {
      pi.push_back(i);
      pj.push_back(j);
    }
  // With 10 pairs and noo = 4 the batches hold 4, 4 and 2 pairs.
  for (int first = 0; first < npairs; first += noo) {
    const int count = std::min(noo, npairs - first);
    for (int q = 0; q < count; ++q) {
      const int i = pi[first + q], j = pj[first + q], h = owner_terms(j);
      // Rank 0 acts as the master in these exchanges. For a pair that it owns itself no message is
      // sent, because the read has already left the matrix in the A that is written to Dnn.
      if (me == h) {
        rec_read(pairs, pair_offset(i, j), A.data(), 8 * n2);
        if (h != 0) message(A.data(), int(n2), MSG_DOUBLE, 0, 's');
      }
      if (run_state.master) {
        if (h != 0) message(A.data(), int(n2), MSG_DOUBLE, h, 'r');
        rec_write(Dnn, 8 * q * n2, A.data(), 8 * n2);
      }
    }
    // This stands outside the master's branch, so all processes enter it, although the batch
    // matrices are written and read by the master alone.
    int2e_stored_pair_contract(Fnn, Dnn, eri, nullptr, count);
    for (int q = 0; q < count; ++q) {
      const int i = pi[first + q], j = pj[first + q], h = owner_terms(j);
      // The way back mirrors the way out: result q of the batch returns to the owner of pair q.
      if (run_state.master) {
        rec_read(Fnn, 8 * q * n2, A.data(), 8 * n2);
        if (h != 0) message(A.data(), int(n2), MSG_DOUBLE, h, 's');
      }
      if (me == h) {
        if (h != 0) message(A.data(), int(n2), MSG_DOUBLE, 0, 'r');
        // From here on this place holds F[i, j], and the amplitude matrix that was there is gone.
        rec_write(pairs, pair_offset(i, j), A.data(), 8 * n2);
      }
    }
  }
  if (run_state.master) {
    rec_free(Fnn);
    rec_free(Dnn);
  }
}

} // namespace

void mcscf_doubles_vvvv_ao_ladder(record_name<double> G, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                                  record_name<double> pairs, record_name<double> Dnn, record_name<double> Fnn, int nc,
                                  int no, int nv, int n) {
  // G has to exist already, since its blocks are read and added to. Here t holds residual blocks,
  // not amplitudes.
  const i64 n2 = i64(n) * n, v2 = i64(nv) * nv, L = no * v2;
  MemDoubles Cv(i64(n) * nv), t(L), A(n2), half(i64(n) * nv);
  ladder_pairs(T, eri, coef, pairs, Dnn, Fnn, nc, no, nv, n, true, Cv.data());
  // G[i, j] += Cv^T F[i, j] Cv.
  for (int j = 0; j < no; ++j) {
    if (!owns_terms(j)) continue;
    dist_block_read(G, j, L, t.data(), no);
    for (int i = 0; i <= j; ++i) {
      rec_read(pairs, 8 * ((j / run_state.nproc) * no * n2 + i * n2), A.data(), 8 * n2);
      gemm_terms(A.data(), Cv.data(), half.data(), n, n, nv, 1.0, 0.0);
      // The result adds to the residual block already in t, hence the factor 1 on the target,
      // while the half product before it starts from zero.
      gemm_terms(Cv.data(), half.data(), t.data() + i * v2, nv, n, nv, 1.0, 1.0, -1, 1);
    }
    dist_block_write(G, j, L, t.data(), no);
  }
  rec_free(pairs);
}

// Here the work is split over the virtual index d, not over an occupied one. T_i is therefore
// broadcast, each process contracts it with the integrals of its own d, and the partial sums meet
// at the owner of i.
void mcscf_doubles_vvvv_mo_ladder(const char* G, const char* T, const char* vvvv, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, Lv = nv * v2;
  MemDoubles ti(L), acc(L), work(L), R(Lv), Sd(i64(nv) * no);
  for (int i = 0; i < no; ++i) {
    if (owns_terms(i)) dist_block_read(T, i, L, ti.data(), no);
    broadcast_terms(ti.data(), L, owner_terms(i));
    vec_fill(acc.data(), L, 0.0);
    for (int d = 0; d < nv; ++d) {
      if (!owns_terms(d)) continue;
      dist_block_read(vvvv, d, Lv, R.data(), nv);
      // Sd(c, x) = T[x, i](c, d).
      for (int x = 0; x < no; ++x)
        for (int c = 0; c < nv; ++c) Sd[c + i64(nv) * x] = ti[x * v2 + c + i64(nv) * d];
      // R is taken as a v2 x nv matrix with one column per c, so the product runs over c for all
      // pairs (a, b) and all x together; the sum over d builds up in acc.
      gemm_terms(R.data(), Sd.data(), acc.data(), int(v2), nv, no, 1.0, 1.0);
    }
    add_to_owner_terms(G, i, acc.data(), work.data(), L, no);
  }
}

void mcscf_cid_lagrangian_occ(const char* Pnono, const char* Pnnoo, const char* Rnnnop,
                              const char* Y, int n, int nc, int no) {
  const i64 np = i64(n) * (n + 1) / 2, n2 = i64(n) * n, non = i64(n) * no;
  // The extra element keeps these buffers non-empty when no is zero.
  MemDoubles R(np * n), P(no * n2 + 1), Q(np * no + 1), full(n2), slab(non + 1), Yo(non + 1);
  vec_fill(Yo.data(), non, 0.0);
  for (int s = 0; s < dist_slots(no); ++s) {
    rec_read(Rnnnop, 8 * s * n * np, R.data(), 8 * n * np);
    rec_read(Pnono, 8 * s * no * n2, P.data(), 8 * no * n2);
    // The packed triangle of j serves two terms. It is expanded to a full matrix for the first
    // product, and then its diagonal is halved for the packed product after the loop.
    for (int j = 0; j < n; ++j) {
      double* tri = R.data() + j * np;
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y)
          full[x + i64(n) * y] = full[y + i64(n) * x] = tri[i64(x) * (x + 1) / 2 + y];
      // The slab gathers column j from each of the no matrices, so one product handles all k.
      for (int k = 0; k < no; ++k)
        for (int nu = 0; nu < n; ++nu) slab[nu + i64(n) * k] = P[k * n2 + j * i64(n) + nu];
      gemm_terms(full.data(), slab.data(), Yo.data(), n, n, no, 1.0, 1.0);
      // This must follow the expansion above, which needs the unscaled diagonal.
      for (int x = 0; x < n; ++x) tri[i64(x) * (x + 1) / 2 + x] *= 0.5;
    }
    rec_read(Pnnoo, 8 * s * no * np, Q.data(), 8 * no * np);
    // A packed sum stands for a full one here. For n = 2 with packed integrals a, b, c, the halved
    // diagonal and the factor 2 give 2 (a/2 q0 + b q1 + c/2 q2) = a q0 + 2 b q1 + c q2, so the
    // off-diagonal element counts twice and the diagonal ones once.
    gemm_terms(R.data(), Q.data(), Yo.data(), n, int(np), no, 2.0, 1.0, -1, 1);
  }
  sum_onto(Yo.data(), non, 0);
  if (run_state.master) {
    MemDoubles cur(non + 1);
    // Column nc starts n * nc doubles into Y. The columns are read, increased and written back, so
    // what other terms put there is kept.
    rec_read(Y, 8 * i64(n) * nc, cur.data(), 8 * non);
    vec_axpy(cur.data(), Yo.data(), non, 1.0);
    rec_write(Y, 8 * i64(n) * nc, cur.data(), 8 * non);
  }
}

void mcscf_cid_lagrangian_vvvv(record_name<double> S, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                               record_name<double> Y, record_name<double> pairs, record_name<double> Dnn, record_name<double> Fnn,
                               int nc, int no, int nv, int n) {
  const i64 n2 = i64(n) * n, v2 = i64(nv) * nv, L = no * v2, nvn = i64(n) * nv;
  MemDoubles Cv(nvn), s(L), F(n2), FC(nvn), St(v2), Yv(nvn);
  // After this call pairs holds F[i, j] for the owned j, and Cv is ready for use on all processes.
  ladder_pairs(T, eri, coef, pairs, Dnn, Fnn, nc, no, nv, n, false, Cv.data());
  vec_fill(Yv.data(), nvn, 0.0);
  for (int j = 0; j < no; ++j) {
    if (!owns_terms(j)) continue;
    dist_block_read(S, j, L, s.data(), no);
    for (int i = 0; i <= j; ++i) {
      const double* sij = s.data() + i * v2;
      // Only i <= j is stored, so the weight 2 stands in for the mirrored pair (j, i). With S(a,
      // b) = 3 and S(b, a) = 1, a pair i < j gives St(a, b) = 2 (6 - 1) = 10 and St(b, a) = 2 (2 -
      // 3) = -2.
      const double w = i < j ? 2.0 : 1.0;
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          St[a + i64(nv) * b] = w * (2.0 * sij[a + i64(nv) * b] - sij[b + i64(nv) * a]);
      rec_read(pairs, 8 * ((j / run_state.nproc) * no * n2 + i * n2), F.data(), 8 * n2);
      // Y_v += (F Cv) St^T + (F^T Cv) St.
      gemm_terms(F.data(), Cv.data(), FC.data(), n, n, nv, 1.0, 0.0);
      gemm_terms(FC.data(), St.data(), Yv.data(), n, nv, nv, 1.0, 1.0, 1, -1);
      gemm_terms(F.data(), Cv.data(), FC.data(), n, n, nv, 1.0, 0.0, -1, 1);
      gemm_terms(FC.data(), St.data(), Yv.data(), n, nv, nv, 1.0, 1.0);
    }
  }
  sum_onto(Yv.data(), nvn, 0);
  if (run_state.master) {
    MemDoubles cur(nvn);
    // The virtual columns follow the nc + no columns before them, so this update does not touch
    // those that mcscf_cid_lagrangian_occ adds to.
    rec_read(Y, 8 * i64(n) * (nc + no), cur.data(), 8 * nvn);
    vec_axpy(cur.data(), Yv.data(), nvn, 1.0);
    rec_write(Y, 8 * i64(n) * (nc + no), cur.data(), 8 * nvn);
  }
  rec_free(pairs);
}

// The route to the master is the one in ladder_pairs, but two matrices travel per pair and nothing
// comes back, because the result is added to the density in eri.
void mcscf_cid_vvvv_density_ao(record_name<double> S, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                               record_name<double> pairs, record_name<double> Dnn, int nc, int no, int nv, int n) {
  const int me = run_state.rank;
  const i64 n2 = i64(n) * n, v2 = i64(nv) * nv, L = no * v2;
  const int npairs = no * (no + 1) / 2;
  int fit = 0;
  mcscf_stored_pair_density_add(nullptr, eri, &fit, 0);
  const int b = std::clamp(fit, 1, std::max(npairs, 1));
  if (run_state.master) rec_alloc(Dnn, 8 * 2 * b * n2);
  rec_alloc(pairs, 8 * dist_slots(no) * 2 * no * n2);
  MemDoubles Cv(i64(n) * nv), s(L), t(L), M(v2), half(i64(n) * nv), X(2 * n2);
  broadcast_columns_terms(coef, Cv.data(), n, nc + no, nv);
  // The unit is a couple of n x n matrices, 16 * n2 bytes: the amplitude matrix first and the S~
  // matrix right behind it.
  auto offset = [&](int i, int j) { return 8 * ((j / run_state.nproc) * no + i) * 2 * n2; };
  for (int j = 0; j < no; ++j) {
    if (!owns_terms(j)) continue;
    dist_block_read(S, j, L, s.data(), no);
    dist_block_read(T, j, L, t.data(), no);
    for (int i = 0; i <= j; ++i) {
      gemm_terms(Cv.data(), t.data() + i * v2, half.data(), n, nv, nv, 1.0, 0.0);
      gemm_terms(half.data(), Cv.data(), X.data(), n, nv, n, 1.0, 0.0, 1, -1);
      const double* sij = s.data() + i * v2;
      for (int y = 0; y < nv; ++y)
        for (int x = 0; x < nv; ++x)
          M[x + i64(nv) * y] = 2.0 * sij[x + i64(nv) * y] - sij[y + i64(nv) * x];
      gemm_terms(Cv.data(), M.data(), half.data(), n, nv, nv, 1.0, 0.0);
      gemm_terms(half.data(), Cv.data(), X.data() + n2, n, nv, n, 1.0, 0.0, 1, -1);
      rec_write(pairs, offset(i, j), X.data(), 16 * n2);
    }
  }
  std::vector<int> pi, pj;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i) {
      pi.push_back(i);
      pj.push_back(j);
    }
  for (int first = 0; first < npairs; first += b) {
    const int count = std::min(b, npairs - first);
    for (int q = 0; q < count; ++q) {
      const int i = pi[first + q], j = pj[first + q], h = owner_terms(j);
      if (me == h) {
        rec_read(pairs, offset(i, j), X.data(), 16 * n2);
        if (h != 0) message(X.data(), int(2 * n2), MSG_DOUBLE, 0, 's');
      }
      if (run_state.master) {
        if (h != 0) message(X.data(), int(2 * n2), MSG_DOUBLE, h, 'r');
        // Just the first matrix of the couple is scaled. The weight belongs to the product of the
        // two, and doubling both would give 4 instead of 2.
        if (i != j) vec_scale(X.data(), n2, 2.0);
        rec_write(Dnn, 8 * q * 2 * n2, X.data(), 16 * n2);
      }
    }
    mcscf_stored_pair_density_add(Dnn, eri, nullptr, count);
  }
  rec_free(pairs);
  if (run_state.master) rec_free(Dnn);
}

// T_i is broadcast and R_j stays where it is, so each process fills the rows of its own j. Q is
// allocated here and later read by mcscf_ccd_quadratic_oooo.
void corr_ccd_oooo_intermediate(const char* Q, const char* R, const char* T, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no, Lq = o2 * no;
  rec_alloc(Q, 8 * dist_slots(no) * Lq);
  MemDoubles ti(L), r(L), acc(Lq), D(o2);
  for (int i = 0; i < no; ++i) {
    if (owns_terms(i)) dist_block_read(T, i, L, ti.data(), no);
    broadcast_terms(ti.data(), L, owner_terms(i));
    vec_fill(acc.data(), Lq, 0.0);
    for (int j = 0; j < no; ++j) {
      if (!owns_terms(j)) continue;
      dist_block_read(R, j, L, r.data(), no);
      // D(k, l) = <R_j[k], T_i[l]>, rows j no .. j no + no - 1 of Q_i.
      gemm_terms(r.data(), ti.data(), D.data(), no, int(v2), no, 1.0, 0.0, -1, 1);
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) acc[j * no + k + o2 * l] = D[k + i64(no) * l];
    }
    // Different j fill different rows and the rest is zero, so this sum merely brings the rows
    // together. That is why acc has to be cleared for each i.
    sum_onto(acc.data(), Lq, owner_terms(i));
    if (owns_terms(i)) dist_block_write(Q, i, Lq, acc.data(), no);
  }
}

void corr_ccd_ring_intermediates(record_name<double> R, record_name<double> T, record_name<double> Qpp, record_name<double> Qp,
                                 record_name<double> Qoo, record_name<double> Qvv, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no;
  rec_alloc(Qpp, 8 * dist_slots(no) * L);
  rec_alloc(Qp, 8 * dist_slots(no) * L);
  MemDoubles A(L), B(L), r(L), t(L), S(v2), W(v2), O(o2 + v2);
  // O and Vv share one buffer so that a single sum, and later a single broadcast, moves both.
  double* Vv = O.data() + o2;
  vec_fill(O.data(), o2 + v2, 0.0);
  for (int j = 0; j < no; ++j) {
    vec_fill(A.data(), L, 0.0);
    vec_fill(B.data(), L, 0.0);
    // R_i[k] and T_i[j] have the same dealt index i, so all the products are local. The price is
    // that the owned blocks are read again for each j.
    for (int i = 0; i < no; ++i) {
      if (!owns_terms(i)) continue;
      dist_block_read(R, i, L, r.data(), no);
      dist_block_read(T, i, L, t.data(), no);
      const double* tij = t.data() + j * v2;
      transpose_into(tij, W.data(), nv);
      // W first holds the transpose and is then overwritten element by element; S below is formed
      // in the same way.
      for (i64 e = 0; e < v2; ++e) W[e] = 2.0 * tij[e] - W[e];
      for (int k = 0; k < no; ++k) {
        const double* rik = r.data() + k * v2;
        transpose_into(rik, S.data(), nv);
        for (i64 e = 0; e < v2; ++e) S[e] = rik[e] - 0.5 * S[e];
        gemm_terms(rik, tij, B.data() + k * v2, nv, nv, nv, 1.0, 1.0, -1, 1);
        gemm_terms(S.data(), W.data(), A.data() + k * v2, nv, nv, nv, 1.0, 1.0, 1, -1);
        O[i64(j) * no + k] += vec_dot(S.data(), tij, v2);
        // Qvv needs S and T with the same pair (i, j), so it is added to only once per pair, when
        // k reaches j.
        if (k == j) gemm_terms(S.data(), tij, Vv, nv, nv, nv, 1.0, 1.0, 1, -1);
      }
    }
    sum_onto(A.data(), L, owner_terms(j));
    sum_onto(B.data(), L, owner_terms(j));
    if (owns_terms(j)) {
      dist_block_write(Qpp, j, L, A.data(), no);
      dist_block_write(Qp, j, L, B.data(), no);
    }
  }
  // Unlike A and B, which are complete after each j, these two gather contributions over the whole
  // j loop and are summed once.
  sum_onto(O.data(), o2 + v2, 0);
  if (run_state.master) {
    rec_write(Qoo, 0, O.data(), 8 * o2);
    rec_write(Qvv, 0, Vv, 8 * v2);
  }
}

void mcscf_ccd_quadratic_oooo(const char* G, const char* T, const char* Q, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no, Lq = o2 * no;
  MemDoubles W(Lq), t(L), acc(L), work(L), c(o2);
  for (int i = 0; i < no; ++i) {
    if (owns_terms(i)) dist_block_read(Q, i, Lq, W.data(), no);
    broadcast_terms(W.data(), Lq, owner_terms(i));
    vec_fill(acc.data(), L, 0.0);
    for (int j = 0; j < no; ++j) {
      if (!owns_terms(j)) continue;
      dist_block_read(T, j, L, t.data(), no);
      // c(k, l) = W_i(j no + k, l); G_i[l] += sum_k T_j[k] c(k, l).
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) c[k + i64(no) * l] = W[j * no + k + o2 * l];
      // Here c is the no x no part of Q_i that belongs to this j, and the product sums over k for
      // all l; the sum over j builds up in acc and across the processes.
      gemm_terms(t.data(), c.data(), acc.data(), int(v2), no, no, 1.0, 1.0);
    }
    add_to_owner_terms(G, i, acc.data(), work.data(), L, no);
  }
}

void mcscf_ccd_quadratic_ovov(record_name<double> G, record_name<double> T, record_name<double> Qpp, record_name<double> Qp,
                              record_name<double> Qoo, record_name<double> Qvv, int no, int nv) {
  const i64 v2 = i64(nv) * nv, L = no * v2, o2 = i64(no) * no;
  MemDoubles OV(o2 + v2), g(L), t(L), acc(L), work(L), Pk(L), Mk(L), w(v2);
  double* O = OV.data();
  double* V = OV.data() + o2;
  if (run_state.master) {
    rec_read(Qoo, 0, O, 8 * o2);
    rec_read(Qvv, 0, V, 8 * v2);
  }
  // The buffer has the order used in corr_ccd_ring_intermediates, O first and V behind it.
  broadcast_terms(OV.data(), o2 + v2, 0);
  double tr = 0.0;
  for (int j = 0; j < no; ++j) tr += O[i64(j) * no + j];
  // Diagonal elements 0.1 and 0.2 of O give a trace of 0.3, so 0.6 times T is added to G.
  const double unlinked = 2.0 * tr;

  // Owned blocks: the unlinked term, the Fock-like products with V and the
  // hole product with O over the block index.
  for (int i = 0; i < no; ++i) {
    if (!owns_terms(i)) continue;
    dist_block_read(G, i, L, g.data(), no);
    dist_block_read(T, i, L, t.data(), no);
    vec_axpy(g.data(), t.data(), L, unlinked);
    for (int j = 0; j < no; ++j) {
      double* gij = g.data() + j * v2;
      const double* tij = t.data() + j * v2;
      gemm_terms(tij, V, gij, nv, nv, nv, -2.0, 1.0);
      gemm_terms(V, tij, gij, nv, nv, nv, -2.0, 1.0, -1, 1);
      // O is stored with j as the slow index, so O(j, k) is at j * no + k. The sum runs over the
      // inner index of T_i, which is all in memory.
      for (int k = 0; k < no; ++k) vec_axpy(gij, t.data() + k * v2, v2, -2.0 * O[i64(j) * no + k]);
    }
    // The block must be written before the loops below, since add_to_owner_terms reads G from the
    // record again.
    dist_block_write(G, i, L, g.data(), no);
  }

  // The hole product over the dealt index: G_j[l] -= 2 sum_k O(j, k) T_k[l].
  for (int j = 0; j < no; ++j) {
    vec_fill(acc.data(), L, 0.0);
    for (int k = 0; k < no; ++k) {
      if (!owns_terms(k)) continue;
      dist_block_read(T, k, L, t.data(), no);
      vec_axpy(acc.data(), t.data(), L, -2.0 * O[i64(j) * no + k]);
    }
    add_to_owner_terms(G, j, acc.data(), work.data(), L, no);
  }

  // The particle-hole products: G_k[m] += (2 T_l[m] - T_l[m]^T) P_k[l]
  // + 1/2 T_l[m]^T M_k[l] + M_k[l]^T T_l[m].
  for (int k = 0; k < no; ++k) {
    if (owns_terms(k)) {
      dist_block_read(Qpp, k, L, Pk.data(), no);
      dist_block_read(Qp, k, L, Mk.data(), no);
    }
    // Each process combines these blocks with its own T_l, so P_k and M_k must be present
    // everywhere; only the T blocks stay local.
    broadcast_terms(Pk.data(), L, owner_terms(k));
    broadcast_terms(Mk.data(), L, owner_terms(k));
    vec_fill(acc.data(), L, 0.0);
    for (int l = 0; l < no; ++l) {
      if (!owns_terms(l)) continue;
      dist_block_read(T, l, L, t.data(), no);
      const double* pkl = Pk.data() + l * v2;
      const double* mkl = Mk.data() + l * v2;
      for (int m = 0; m < no; ++m) {
        const double* tlm = t.data() + m * v2;
        double* a = acc.data() + m * v2;
        transpose_into(tlm, w.data(), nv);
        for (i64 e = 0; e < v2; ++e) w[e] = 2.0 * tlm[e] - w[e];
        gemm_terms(w.data(), pkl, a, nv, nv, nv, 1.0, 1.0);
        gemm_terms(tlm, mkl, a, nv, nv, nv, 0.5, 1.0, -1, 1);
        gemm_terms(mkl, tlm, a, nv, nv, nv, 1.0, 1.0, -1, 1);
      }
    }
    add_to_owner_terms(G, k, acc.data(), work.data(), L, no);
  }
}

} // namespace talvero
