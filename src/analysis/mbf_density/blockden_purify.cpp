// Purification of the diagonal atom blocks of a density and the overlaps of
// local occupied spaces.
#include "analysis/mbf_density/blockden_purify.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Rebuilds the diagonal atom blocks of a density from their couplings to other blocks, and
// separately measures how well the local occupied spaces of neighbouring atoms agree. Purification
// goes block by block and writes straight back into D; each step reads its own diagonal block and
// the off-diagonal ones, which no step changes, so the block order does not affect the result. The
// overlap routine first stores sorted eigenvectors for every atom in one array, then restricts
// each pair of vector sets to the shared blocks and prints the spectrum of their squared overlap.
inline i64 purify_packed_size(int n) { return i64{n} * (n + 1) / 2; }

// One diagonal block: a the first function, m its size, n the order of D.
void blockden_purify_block(double* D, int A, int a, int m, int n) {
  const i64 mm = i64{m} * m;
  // T is packed, V and W are m x m, q, p and t have m values each and C is n x m. For m = 2 and n
  // = 5 that is 3 + 8 + 6 + 10 = 27 doubles.
  MemDoubles work(purify_packed_size(m) + 2 * mm + 3 * i64{m} + i64{n} * m);
  double* T = work.data();
  double* V = T + purify_packed_size(m);
  double* W = V + mm;
  double* q = W + mm;
  double* p = q + m;
  double* t = p + m;
  double* C = t + m;
  // S_A from the columns of block A without its own rows.
  mat_block_copy(D, C, n, n, 0, 0, a, n, m, 1);
  // Clearing the rows of block A removes D_AA from C^T C, which leaves the sum over the other
  // blocks.
  for (int c = 0; c < m; ++c) vec_fill(C + i64{c} * n + a, m, 0.0);
  mat_mult_blocked(C, C, T, m, n, m, 1.0, 0.0, -1, 1, 0);
  eig_jacobi(T, V, q, m, 0);
  // T = V^T D_AA V (packed), through W = D_AA V.
  mat_packed_sub_block_copy(D, T, a, m, 1);
  mat_mult_blocked(T, V, W, m, m, m, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(V, W, T, m, m, m, 1.0, 0.0, -1, 1, 0);
  for (int j = 0; j < m; ++j) {
    // Idempotency asks for t - t^2 = q, so t = 1/2 -+ sqrt(1/4 - q). For q = 0.09 the root is 0.4
    // and t is 0.1 or 0.9. From q = 0.25 upwards there is no pair of real roots to choose from,
    // and t stays at 0.5.
    const double c = q[j] < 0.25 ? std::sqrt(0.25 - q[j]) : 0.0;
    // The packed diagonal element j sits at j(j+1)/2 + j, for j = 2 at 5. A value of exactly 0.5
    // takes the upper root.
    p[j] = T[purify_packed_size(j) + j] < 0.5 ? -c : c;
    t[j] = 0.5 + p[j];
  }
  std::printf("q(%d)\n", A + 1);
  out_print_matrix(q, 1, m, 5);
  std::printf("C(%d)\n", A + 1);
  out_print_matrix(V, m, m, 5);
  std::printf("p(%d)\n", A + 1);
  out_print_matrix(p, 1, m, 5);
  std::printf("D(%d)\n", A + 1);
  // T is still the old D_AA in the eigenvector basis here, so the print has to come before T is
  // overwritten with the new block.
  out_print_matrix(T, m, 0, 5);
  // D_AA = V diag(t) V^T.
  vec_copy(W, V, mm);
  for (int j = 0; j < m; ++j) vec_scale(W + i64{j} * m, m, t[j]);
  mat_mult_blocked(W, V, T, m, m, m, 1.0, 0.0, 1, -1, 0);
  mat_packed_sub_block_copy(D, T, a, m, 0);
}

// The neighbourhood of atom i as a list of function indices (returns h_i).
int blockden_neighbourhood(int* idx, const int* off, const int* nlist, const int* noff, int i) {
  int h = 0;
  for (int k = noff[i]; k < noff[i + 1]; ++k)
    for (int f = off[nlist[k]]; f < off[nlist[k] + 1]; ++f) {
      // A null idx turns the routine into a pure count, which lets the caller size its arrays
      // before a second call fills the list.
      if (idx) idx[h] = f;
      ++h;
    }
  return h;
}

} // namespace

void oos_purify_diagonal_blocks(double* D, const int* off, int nblk) {
  if (nblk < 1) return;
  const int n = off[nblk];
  for (int A = 0; A < nblk; ++A) {
    const int m = off[A + 1] - off[A];
    if (m > 0) blockden_purify_block(D, A, off[A], m, n);
  }
  std::fflush(stdout);
}

int oos_common_block_rows(double* P, double* Q, const double* R, const double* S, const int* off,
                          const int* listA, const int* listB, int cR, int cS, int nA, int nB) {
  int N = 0, hA = 0, hB = 0;
  for (int a = 0, b = 0; a < nA && b < nB;) {
    // Both lists are ascending, so one merge pass finds the common blocks: {0,2,3} and {2,3,5}
    // share 2 and 3.
    if (listA[a] < listB[b]) {
      ++a;
    } else if (listB[b] < listA[a]) {
      ++b;
    } else {
      N += off[listA[a] + 1] - off[listA[a]];
      ++a;
      ++b;
    }
  }
  // A counting call leaves here before R, S or Q is touched, so those may be null as well.
  if (N == 0 || P == nullptr) return N;
  for (int a = 0; a < nA; ++a) hA += off[listA[a] + 1] - off[listA[a]];
  for (int b = 0; b < nB; ++b) hB += off[listB[b] + 1] - off[listB[b]];
  int largest = 0;
  for (int a = 0; a < nA; ++a) largest = std::max(largest, off[listA[a] + 1] - off[listA[a]]);
  MemDoubles work(i64{largest} * std::max(cR, cS));
  double* buf = work.data();
  int ra = 0, rb = 0, rc = 0; // row offsets in listA, listB and common order
  for (int a = 0, b = 0; a < nA && b < nB;) {
    const int sa = off[listA[a] + 1] - off[listA[a]];
    const int sb = off[listB[b] + 1] - off[listB[b]];
    if (listA[a] < listB[b]) {
      // R also has rows for blocks missing from listB, so ra must move past them; rc moves on for
      // shared blocks alone.
      ra += sa;
      ++a;
    } else if (listB[b] < listA[a]) {
      rb += sb;
      ++b;
    } else {
      // The const_cast serves the two-way copy routine; with a final 1 it reads from R into buf,
      // and R stays unchanged.
      mat_block_copy(const_cast<double*>(R), buf, hA, cR, 1, ra, 0, sa, cR, 1);
      mat_block_copy(P, buf, N, cR, 1, rc, 0, sa, cR, 0);
      mat_block_copy(const_cast<double*>(S), buf, hB, cS, 1, rb, 0, sa, cS, 1);
      mat_block_copy(Q, buf, N, cS, 1, rc, 0, sa, cS, 0);
      ra += sa;
      rb += sb;
      rc += sa;
      ++a;
      ++b;
    }
  }
  return N;
}

void oos_local_occupied_overlaps(const double* D, const int* off, const int* nlist,
                                 const int* noff, int nblk, double thr) {
  if (nblk < 1) return;
  // Local vectors of atom i at U[i], its eigenvalues right after them.
  std::vector<int> h(static_cast<std::size_t>(nblk)), no(static_cast<std::size_t>(nblk));
  std::vector<i64> at(static_cast<std::size_t>(nblk) + 1, 0);
  int hmax = 0;
  for (int i = 0; i < nblk; ++i) {
    h[i] = blockden_neighbourhood(nullptr, off, nlist, noff, i);
    // Each atom takes h*h vector elements plus h eigenvalues, so h = 4 moves the offset by 20.
    at[i + 1] = at[i] + i64{h[i]} * h[i] + h[i];
    hmax = std::max(hmax, h[i]);
  }
  MemDoubles keep(at[nblk]);
  double* U = keep.data();
  {
    MemDoubles work(purify_packed_size(hmax));
    std::vector<int> idx(static_cast<std::size_t>(hmax) + 1);
    for (int i = 0; i < nblk; ++i) {
      const int hi = h[i];
      double* Ui = U + at[i];
      double* o = Ui + i64{hi} * hi;
      blockden_neighbourhood(idx.data(), off, nlist, noff, i);
      mat_packed_gather_sub(work.data(), D, idx.data(), hi);
      eig_jacobi(work.data(), Ui, o, hi, 0);
      // Descending order puts the occupied vectors in the leading columns; both the count c and
      // the later use of the first no[i] columns depend on it.
      eig_sort_vectors(Ui, o, hi, hi, -1);
      int c = 0;
      while (c < hi && o[c] >= thr) ++c;
      if (c == 0) {
        std::printf("\n local occupied spaces: no eigenvalue of the neighbourhood of atom %d"
                    " (%d functions) reaches %g, so it has no local occupied space\n",
                    i + 1, hi, thr);
        std::fflush(stdout);
        run_abort();
      }
      no[i] = c;
      // When every eigenvalue passes, c = hi and o[c] would lie past the end; the second form then
      // gives o[hi-1] - o[hi-1] = 0. For c = hi - 1 both forms agree.
      const double d = c < hi - 1 ? o[c - 1] - o[c] : o[c - 1] - o[hi - 1];
      std::printf("nc=%2d no=%2d d=%6.4lf:", hi, c, d);
      const int cols[3] = {0, c, hi};
      out_print_partitioned_matrix(o, nullptr, cols, 1, hi, 4);
    }
  }
  // Pairs (k, i), k < i, over the blocks both neighbourhoods hold.
  for (int i = 1; i < nblk; ++i)
    for (int k = 0; k < i; ++k) {
      const int nk = no[k], ni = no[i];
      const int* lk = nlist + noff[k];
      const int* li = nlist + noff[i];
      const int ck = noff[k + 1] - noff[k], ci = noff[i + 1] - noff[i];
      const int N = oos_common_block_rows(nullptr, nullptr, nullptr, nullptr, off, lk, li, nk, ni,
                                          ck, ci);
      if (N == 0) continue;
      // G G^T and G^T G have the same nonzero eigenvalues, so the smaller one is diagonalised: nk
      // = 3 and ni = 5 need a 3 x 3 problem.
      const int c = std::min(nk, ni);
      MemDoubles work(i64{N} * (nk + ni) + i64{nk} * ni + purify_packed_size(c) + i64{c} * c + c);
      double* P = work.data();
      double* Q = P + i64{N} * nk;
      double* G = Q + i64{N} * ni;
      double* M = G + i64{nk} * ni;
      double* V = M + purify_packed_size(c);
      double* p = V + i64{c} * c;
      oos_common_block_rows(P, Q, U + at[k], U + at[i], off, lk, li, nk, ni, ck, ci);
      mat_mult_blocked(P, Q, G, nk, N, ni, 1.0, 0.0, -1, 1, 1);
      if (nk <= ni)
        mat_mult_blocked(G, G, M, nk, ni, nk, 1.0, 0.0, 1, -1, 0);
      else
        mat_mult_blocked(G, G, M, ni, nk, ni, 1.0, 0.0, -1, 1, 0);
      eig_jacobi(M, V, p, c, 0);
      // The eigenvalues are squared singular values of G. Restricting orthonormal vectors to fewer
      // rows cannot lengthen them, so they lie between 0 and 1 up to rounding. V is not reordered
      // along with p, so its columns no longer match p after the sort.
      std::sort(p, p + c, [](double x, double y) { return x > y; });
      std::printf("ij=%2d,%2d N=%3d p:", k + 1, i + 1, N);
      out_print_matrix(p, 1, c, 4);
    }
  std::fflush(stdout);
}

} // namespace talvero
