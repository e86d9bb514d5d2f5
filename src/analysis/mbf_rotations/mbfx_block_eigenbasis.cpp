// Block eigenbasis report and the packed block kernels it uses.
#include "analysis/mbf_rotations/mbfx_block_eigenbasis.hpp"

#include "analysis/mbf_rotations/mbfx_bond_orbitals.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Either index order reaches the one stored element, so callers need not know which triangle they
// are in: (1, 3) and (3, 1) both give 3*4/2 + 1 = 7.
inline i64 blkeig_at(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

int* blkeig_take_ints(i64 n) { return static_cast<int*>(mem(nullptr, (n > 0 ? n : 1) * 4, 1)); }

// Zero when there are no groups; callers use it to size scratch that has to fit any single group's
// block.
int blkeig_largest_group(const int* go, int ng) {
  int s = 0;
  for (int g = 0; g < ng; ++g)
    if (go[g + 1] - go[g] > s) s = go[g + 1] - go[g];
  return s;
}

// Start of every group's transform in a block matrix set.
i64 blkeig_transform_start(const int* go, int g) {
  // Transforms lie back to back, so group g starts after the squares of the earlier sizes: with
  // sizes 2, 3, 1 group 2 starts at 4 + 9 = 13.
  i64 at = 0;
  for (int h = 0; h < g; ++h) at += i64{go[h + 1] - go[h]} * (go[h + 1] - go[h]);
  return at;
}

} // namespace

void mbfx_packed_block_gather(double* out, const double* P, const int* offs, const int* list,
                              int L) {
  // r and c run over positions in the gathered order while i and j are positions in P. The test c
  // <= r ends each row at the diagonal. As list may name a later block first, (i, j) can fall in
  // the upper triangle of P, hence the symmetric index: offs {0, 2, 3} and list {1, 0} make out(1,
  // 0) = P(0, 2), stored at 3.
  i64 r = 0;
  for (int a = 0; a < L; ++a)
    for (int i = offs[list[a]]; i < offs[list[a] + 1]; ++i, ++r) {
      i64 c = 0;
      for (int b = 0; b <= a; ++b)
        for (int j = offs[list[b]]; j < offs[list[b] + 1] && c <= r; ++j, ++c)
          out[r * (r + 1) / 2 + c] = P[blkeig_at(i, j)];
    }
}

void mbfx_packed_index_gather(double* out, const double* P, const int* idx, int m) {
  // Writing into P itself would overwrite elements that later rows still have to fetch through
  // idx.
  for (i64 r = 0; r < m; ++r)
    for (i64 c = 0; c <= r; ++c) out[r * (r + 1) / 2 + c] = P[blkeig_at(idx[r], idx[c])];
}

void mbfx_block_eigen(const double* P, double* e, double* U, const int* go, int ng) {
  const int smax = blkeig_largest_group(go, ng);
  // One scratch block, sized for the largest group, serves each group in turn; the solver gets
  // this copy and not P.
  double* T = mem_take_doubles(i64{smax} * (smax + 1) / 2 + 1);
  i64 at = 0;
  for (int g = 0; g < ng; ++g) {
    const int s = go[g + 1] - go[g];
    for (i64 r = 0; r < s; ++r)
      for (i64 c = 0; c <= r; ++c) T[r * (r + 1) / 2 + c] = P[blkeig_at(go[g] + r, go[g] + c)];
    eig_jacobi(T, U + at, e + go[g], s, 0);
    // Advancing by s*s keeps the same layout that blkeig_transform_start computes, which
    // mbfx_block_transform relies on to find U_g.
    at += i64{s} * s;
  }
  mem(T, 0, -1);
}

void mbfx_block_transform(double* out, const double* P, const double* U, const int* go, int ng) {
  const int smax = blkeig_largest_group(go, ng);
  const i64 ss = i64{smax} * smax;
  // Two buffers of the largest block size: the block goes buf to tmp to buf, so neither product
  // writes over its own input.
  double* buf = mem_take_doubles(2 * ss + 1);
  double* tmp = buf + ss;
  for (int i = 0; i < ng; ++i) {
    const int si = go[i + 1] - go[i];
    const double* Ui = U + blkeig_transform_start(go, i);
    for (int j = 0; j <= i; ++j) {
      const int sj = go[j + 1] - go[j];
      if (si < 1 || sj < 1) continue;
      const double* Uj = U + blkeig_transform_start(go, j);
      // Block (i, j) of the result depends on the same block of P alone, and it is copied out in
      // full before anything is stored. That is what allows out to be P.
      mat_block_copy(const_cast<double*>(P), buf, 0, 0, 0, go[i], go[j], si, sj, 1);
      mat_mult_blocked(Ui, buf, tmp, si, si, sj, 1.0, 0.0, -1, 1, 1);
      mat_mult_blocked(tmp, Uj, buf, si, sj, sj, 1.0, 0.0, 1, 1, 1);
      mat_block_copy(out, buf, 0, 0, 0, go[i], go[j], si, sj, 0);
    }
  }
  mem(buf, 0, -1);
}

void mbfx_block_eigenbasis_report(const double* F, double* U1, double* U2, double* e,
                                  const int* offs, const int* list, const int* grp,
                                  const int* perm, const int* offs2, int nb, int L, int ng2,
                                  int No, int flag) {
  const int n = offs[nb];
  // Groups run over the whole list: ng is the first group start at L.
  int ng = 0;
  while (grp[ng] < L) ++ng;
  // Holds go (ng + 1 ints), then idx, sortw and occ with n ints each.
  int* go = blkeig_take_ints(i64{ng} + 1 + 2 * i64{n} + n);
  int* idx = go + ng + 1;
  int* sortw = idx + n;
  int* occ = sortw + n;
  mbfx_group_offsets(go, offs, list, grp, ng);
  // Both groupings must cover exactly n functions, since W, T, e and the transforms are sized and
  // indexed by n; a mismatch stops the run before any matrix is gathered.
  if (go[ng] != n || offs2[ng2] != n) {
    std::printf("\n block eigenbasis report: the groups hold %d and %d of the %d functions\n",
                go[ng], offs2[ng2], n);
    std::fflush(stdout);
    run_abort();
  }
  const i64 np = i64{n} * (n + 1) / 2;
  const int Nv = n - No;
  const bool split = No > 0 && No < n;
  // B, the Nv x No coupling block, gets room only when both occupied and virtual orbitals exist.
  double* W = mem_take_doubles(2 * np + (split ? i64{No} * Nv : 0) + 1);
  double* T = W + np;
  double* B = T + np;

  mbfx_packed_block_gather(W, F, offs, list, L);
  std::printf("la:\n");
  out_print_int_matrix(list, L, 1, 0);
  std::printf("F:\n");
  out_print_matrix(F, n, 0, 0);
  out_print_matrix(W, n, 0, 0);
  if (flag) {
    mbfx_block_eigen(W, e, U1, go, ng);
    oos_print_fit_blocks(U1, e, go, ng);
  }
  // From here W is in the basis of U1, whether U1 was computed above or supplied by the caller.
  mbfx_block_transform(W, W, U1, go, ng);
  std::printf("Fa:\n");
  out_print_matrix(W, n, 0, 0);
  std::printf("lc:\n");
  out_print_int_matrix(perm, n, 1, 0);
  std::printf("mc:\n");
  out_print_int_matrix(offs2, ng2 + 1, 1, 0);
  mbfx_packed_index_gather(T, W, perm, n);
  std::printf("F:\n");
  out_print_matrix(T, n, 0, 0);
  // Overwrites the energies of the first stage, so everything printed below refers to the second
  // grouping.
  mbfx_block_eigen(T, e, U2, offs2, ng2);
  oos_print_fit_blocks(U2, e, offs2, ng2);

  vec_sort_index_double(e, idx, sortw, n);
  std::printf("e:\n");
  out_print_matrix(e, n, 1, 0);
  std::printf("ie:\n");
  out_print_int_matrix(idx, n, 1, 0);
  if (split)
    std::printf("eo: %12.8lf ev: %12.8lf\n", e[idx[No - 1]], e[idx[No]]);
  else
    std::printf("eo, ev: none: %d occupied of %d orbitals\n", No, n);
  // Turns energy rank into a flag per orbital: e = {0.3, -1.0, 0.1, -0.5} with No = 2 gives idx =
  // {1, 3, 2, 0} and occ = {0, 1, 0, 1}.
  for (int r = 0; r < n; ++r) occ[idx[r]] = r < No ? 1 : 0;
  for (int i = 0; i < n; ++i) std::printf(" %3d %12.8lf\n", occ[i], e[i]);
  mbfx_block_transform(T, T, U2, offs2, ng2);
  std::printf("Fc:\n");
  out_print_matrix(T, n, 0, 0);
  // In energy order the occupied orbitals are rows 0 to No - 1, so the occupied-virtual block is
  // one rectangle that the loop below can lift out.
  mbfx_packed_index_gather(W, T, idx, n);
  std::printf("Fo:\n");
  out_print_matrix(W, n, 0, 0);
  if (split) {
    for (int c = 0; c < No; ++c)
      for (int r = 0; r < Nv; ++r) B[i64{c} * Nv + r] = W[blkeig_at(No + r, c)];
    const i64 k = vec_index_max_abs(B, i64{No} * Nv);
    std::printf("Fvo: max = %12.8lf\n", B[k]);
    out_print_matrix(B, Nv, No, 0);
    // B is column-major with Nv rows, so k splits into an occupied column and a virtual row: Nv =
    // 3 and k = 7 mean occupied 2, virtual 1. idx then leads back to the orbital numbers before
    // sorting, printed from 1.
    std::printf("io = %d, iv = %d\n", idx[k / Nv] + 1, idx[No + k % Nv] + 1);
  } else {
    std::printf("Fvo: none: %d occupied of %d orbitals\n", No, n);
  }
  std::fflush(stdout);
  mem(go, 0, -1);
}

} // namespace talvero
