// Block rotation kernels.
#include "analysis/mbf_fock/mbfx_rotations.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

using i64 = long;

// Works block by block on sets of vectors: rotates them, forms gradients and Hessian products with
// respect to the rotation generators, and builds packed matrices from them. Running offsets
// advance by n^2 for vectors, n(n-1)/2 for angles and n(n+1)/2 for packed blocks, also past blocks
// that need no work. Gradient and Hessian share one scheme: a dense product T is formed and its
// antisymmetric part is added into the output.
int largest_block(const int* r, int nblk) {
  int m = 0;
  for (int b = 0; b < nblk; ++b) m = r[b + 1] - r[b] > m ? r[b + 1] - r[b] : m;
  return m;
}

// The strictly packed triangle of T - T^T: out(i, j) = T(j, i) - T(i, j).
void store_antisym(double* out, const double* T, int n, double scale) {
  // Adds to out, so callers clear it first and can then stack several scaled terms. For n = 3 the
  // pairs (1,0), (2,0), (2,1) go to places 0, 1, 2.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j)
      out[i64{i} * (i - 1) / 2 + j] += scale * (T[j + i64{i} * n] - T[i + i64{j} * n]);
}

void zero(double* x, i64 n) {
  for (i64 k = 0; k < n; ++k) x[k] = 0.0;
}

} // namespace

void mbfx_apply_block_rotations(double* a, const double* angles, const int* r, int nblk) {
  i64 va = 0, ka = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = r[b + 1] - r[b];
    double* blk = a + va;
    // Plane rotations that share a vector do not commute, so the loop order is part of what the
    // angles mean. An angle of pi/2 turns (a_k, a_c) into (-a_c, a_k).
    for (int c = 1; c < n; ++c)
      for (int k = 0; k < c; ++k) {
        const double t = angles[ka + i64{c} * (c - 1) / 2 + k];
        vec_plane_rotate(blk + i64{k} * n, blk + i64{c} * n, n, -std::sin(t), std::cos(t));
      }
    va += i64{n} * n;
    ka += i64{n} * (n - 1) / 2;
  }
}

void mbfx_block_antisym_product(double* out, const double* b, const double* a, const int* r,
                                int nblk) {
  const int nmax = largest_block(r, nblk);
  // Blocks of at most one function have no generator pairs, so out has no entries to write.
  if (nmax < 2) return;
  MemDoubles work(i64{nmax} * nmax);
  double* T = work.data();
  i64 va = 0, ka = 0;
  for (int k = 0; k < nblk; ++k) {
    const int n = r[k + 1] - r[k];
    if (n >= 2) {
      // T(i, j) = a_i . b_j
      mat_mult_blocked(a + va, b + va, T, n, n, n, 1.0, 0.0, -1, 1, 1);
      zero(out + ka, i64{n} * (n - 1) / 2);
      store_antisym(out + ka, T, n, 1.0);
    }
    va += i64{n} * n;
    ka += i64{n} * (n - 1) / 2;
  }
}

void mbfx_block_apply_antisym(double* out, const double* a, const double* kappa, const int* r,
                              int nblk) {
  i64 va = 0, ka = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = r[b + 1] - r[b];
    // A 1 x 1 antisymmetric matrix is zero, and the product below is skipped for this size, so the
    // zero has to be stored here.
    if (n == 1) out[va] = 0.0;
    // Out = A K with K(l, j) = kappa_jl, the strictly packed antisymmetric
    // storage read directly by the product.
    if (n >= 2) mat_mult_blocked(a + va, kappa + ka, out + va, n, n, n, 1.0, 0.0, 1, 3, 1);
    va += i64{n} * n;
    ka += i64{n} * (n - 1) / 2;
  }
}

void mbfx_block_rotation_hessvec(double* h, const double* G, const double* dG, const double* a,
                                 const double* da, const double* kappa, const int* r, int nblk) {
  const int nmax = largest_block(r, nblk);
  if (nmax < 2) return;
  const i64 nn = i64{nmax} * nmax;
  MemDoubles work(2 * nn);
  double* KG = work.data();
  double* T = KG + nn;
  i64 va = 0, ka = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = r[b + 1] - r[b];
    if (n >= 2) {
      double* out = h + ka;
      zero(out, i64{n} * (n - 1) / 2);
      // (dG_i.a_j - dG_j.a_i)
      mat_mult_blocked(a + va, dG + va, T, n, n, n, 1.0, 0.0, -1, 1, 1);
      store_antisym(out, T, n, 1.0);
      // + 1/2 (G_i.da_j - G_j.da_i)
      mat_mult_blocked(da + va, G + va, T, n, n, n, 1.0, 0.0, -1, 1, 1);
      store_antisym(out, T, n, 0.5);
      // - 1/2 ((kappa G)_i.a_j - (kappa G)_j.a_i)
      mat_mult_blocked(G + va, kappa + ka, KG, n, n, n, 1.0, 0.0, 1, 3, 1);
      // The halves stem from kappa^2/2 in exp(kappa): varying its left factor gives G_i.da_j,
      // varying its right factor gives (kappa^T G)_i.a_j, and kappa^T = -kappa turns that sign
      // negative.
      mat_mult_blocked(a + va, KG, T, n, n, n, 1.0, 0.0, -1, 1, 1);
      store_antisym(out, T, n, -0.5);
    }
    va += i64{n} * n;
    ka += i64{n} * (n - 1) / 2;
  }
}

void mbfx_block_spectral_sum(double* F, const double* x, const double* e, const int* r, int nblk) {
  i64 va = 0, pa = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = r[b + 1] - r[b];
    if (n > 0) {
      MemDoubles work(i64{n} * n);
      double* S = work.data();
      // The scaling works in place, so it gets a copy and x stays unchanged. The values e are
      // stored per function, hence the start at r[b].
      for (i64 k = 0; k < i64{n} * n; ++k) S[k] = x[va + k];
      mat_scale_rows(S, nullptr, e + r[b], n, n); // vector l times e_l
      // packed lower triangle of S X^T: F_pq = sum_l e_l x_l[p] x_l[q]
      mat_mult_blocked(S, x + va, F + pa, n, n, n, 1.0, 0.0, 1, -1, 0);
    }
    va += i64{n} * n;
    pa += i64{n} * (n + 1) / 2;
  }
}

void mbfx_print_packed_blocks(const double* F, const int* r, int nblk) {
  i64 pa = 0;
  for (int b = 0; b < nblk; ++b) {
    const int n = r[b + 1] - r[b];
    std::printf("d(%2d):\n", b + 1);
    out_print_matrix(F + pa, n, 0, 0);
    pa += i64{n} * (n + 1) / 2;
  }
  std::fflush(stdout);
}

} // namespace talvero
