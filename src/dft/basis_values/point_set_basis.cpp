// Basis functions on point sets, BFG_BLOCK consecutive points at a time: the
// atoms that reach any point of the block are evaluated together (a
// function's value at a point beyond its atom's reach is zero, so every
// point sees exactly its own functions), and the products run over the
// block's points in the innermost loops.
#include "dft/basis_values/point_set_basis.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/dm_block_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr int POINT_SET_BASIS_NB = BFG_BLOCK;
// Number of running sums in block_dot, which steps through a row this many points at a time. The
// block length must be a multiple of it, or the last step would read past the row.
constexpr int LANES = 8;

// Work space of a point-set pass: one block of values and the function and
// atom lists, plus `extra` doubles.
struct BlockSpace {
  // Start of the single allocation that the other three pointers point into, so handing this one
  // back to mem releases them all.
  double* values = nullptr;
  double* extra = nullptr;
  int* idx = nullptr;
  int* list = nullptr;
};

// One allocation holds nf rows of block values, then the extra doubles, then the ints; with the
// doubles first, both parts stay aligned. The int count nf + natom + 2 is nf + 1 for idx and natom
// + 1 for list with its closing -1: 10 functions and 3 atoms give 11 + 4 = 15. A basis without
// functions still gets one row of values.
BlockSpace take_space(const basis_rec* basis, i64 extra) {
  const i64 nv = static_cast<i64>(basis->nf > 0 ? basis->nf : 1) * POINT_SET_BASIS_NB;
  BlockSpace s;
  s.values = static_cast<double*>(mem(nullptr, 8 * (nv + extra) + 4 * (basis->nf + basis->natom + 2), 1));
  s.extra = s.values + nv;
  s.idx = reinterpret_cast<int*>(s.extra + extra);
  s.list = s.idx + basis->nf + 1;
  return s;
}

// Atoms whose squared cut-off radius exceeds their squared distance to some
// of the np points, ascending, ended by -1; returns their count.
int atoms_near_block(int* list, const basis_rec* basis, const double* points, int np) {
  // Reads atom_radius2, so the radii must be set beforehand. The test is strict: with a squared
  // radius of 4, a point at distance 2 does not bring the atom in.
  int count = 0;
  for (int a = 0; a < basis->natom; ++a) {
    const double* A = basis->coords + 3 * static_cast<i64>(a);
    const double r2 = basis->atom_radius2[a];
    for (int p = 0; p < np; ++p) {
      const double dx = points[3 * p] - A[0], dy = points[3 * p + 1] - A[1],
                   dz = points[3 * p + 2] - A[2];
      if (r2 > dx * dx + dy * dy + dz * dz) {
        list[count++] = a;
        // One point in reach is enough; stopping here keeps an atom from being listed twice.
        break;
      }
    }
  }
  list[count] = -1;
  return count;
}

// Separate partial sums let the compiler use vector registers without reordering floating-point
// additions, and the fixed pairing at the end keeps the order of summation the same for any vector
// width.
inline double block_dot(const double* __restrict a, const double* __restrict b) {
  double acc[LANES] = {};
  for (int p0 = 0; p0 < POINT_SET_BASIS_NB; p0 += LANES)
    for (int l = 0; l < LANES; ++l) acc[l] += a[p0 + l] * b[p0 + l];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Yb[k NB + p] += sum_j values_j[p] M[k + N idx_j] for all k < N.
[[gnu::always_inline]] inline void product_block(double* __restrict Yb, const double* M,
                                                 const double* values, const int* idx, int n,
                                                 int N) {
  // Runs over the full block width even when fewer points are in use; the caller drops the
  // surplus. Only the columns of M that belong to listed functions are read.
  for (int j = 0; j < n; ++j) {
    const double* __restrict col = M + static_cast<i64>(N) * idx[j];
    const double* __restrict x = values + static_cast<i64>(j) * POINT_SET_BASIS_NB;
    for (int k = 0; k < N; ++k) {
      const double c = col[k];
      double* __restrict y = Yb + static_cast<i64>(k) * POINT_SET_BASIS_NB;
      for (int p = 0; p < POINT_SET_BASIS_NB; ++p) y[p] += c * x[p];
    }
  }
}

// B[k + N idx_j] += sum_p a_j[p] Pb[k NB + p], a_j = w values_j.
[[gnu::always_inline]] inline void product_t_block(double* B, const double* __restrict Pb,
                                                   const double* __restrict w, double* a,
                                                   const double* values, const int* idx, int n,
                                                   int N) {
  for (int j = 0; j < n; ++j) {
    const double* __restrict x = values + static_cast<i64>(j) * POINT_SET_BASIS_NB;
    // The weights are folded in once per function, so the N dot products below need no third
    // factor.
    for (int p = 0; p < POINT_SET_BASIS_NB; ++p) a[p] = w[p] * x[p];
    double* __restrict col = B + static_cast<i64>(N) * idx[j];
    for (int k = 0; k < N; ++k) col[k] += block_dot(a, Pb + static_cast<i64>(k) * POINT_SET_BASIS_NB);
  }
}

} // namespace

void grid_point_basis_values(double* X, const double* points, basis_rec* basis, int m) {
  const int N = basis->nf;
  BlockSpace s = take_space(basis, 0);
  // Every atom is listed without a distance test and no threshold is applied here; the radii
  // already stored in the basis are the ones that count.
  for (int a = 0; a < basis->natom; ++a) s.list[a] = a;
  s.list[basis->natom] = -1;
  for (int p0 = 0; p0 < m; p0 += POINT_SET_BASIS_NB) {
    const int np = std::min(POINT_SET_BASIS_NB, m - p0);
    const int n = bfg_basis_values_block(basis, points + 3 * static_cast<i64>(p0), np, s.list,
                                         s.values, s.idx, 0);
    double* rows = X + static_cast<i64>(p0) * N;
    std::fill(rows, rows + static_cast<i64>(np) * N, 0.0);
    for (int i = 0; i < n; ++i) {
      const double* v = s.values + static_cast<i64>(i) * POINT_SET_BASIS_NB;
      // Turns rows per function into rows per point: with N = 5, function 3 at point 2 lands at
      // rows[13]. Functions missing from idx keep the zero from the fill.
      for (int p = 0; p < np; ++p) rows[static_cast<i64>(p) * N + s.idx[i]] = v[p];
    }
  }
  mem(s.values, 0, -1);
}

[[gnu::target_clones("avx2", "default")]]
void grid_point_overlap_accumulate(double* A, const double* points, const double* weights,
                                   basis_rec* basis, int m, double threshold) {
  // Overwrites the radii stored in the basis, which stay in force after the return. Must come
  // before atoms_near_block, which reads them.
  bfg_shell_cutoff_radii(basis, threshold);
  BlockSpace s = take_space(basis, POINT_SET_BASIS_NB + grid_dm_block_work(basis->nf));
  double* u = s.extra;
  double* work = s.extra + POINT_SET_BASIS_NB;
  for (int p0 = 0; p0 < m; p0 += POINT_SET_BASIS_NB) {
    const int np = std::min(POINT_SET_BASIS_NB, m - p0);
    const double* pts = points + 3 * static_cast<i64>(p0);
    if (atoms_near_block(s.list, basis, pts, np) == 0) continue;
    const int n = bfg_basis_values_block(basis, pts, np, s.list, s.values, s.idx, 0);
    // The kernel is given no point count and works on whole blocks, so in a short last block the
    // weights past np are set to zero.
    for (int p = 0; p < POINT_SET_BASIS_NB; ++p) u[p] = p < np ? weights[p0 + p] : 0.0;
    grid_vxc_matrix_block(A, u, s.values, s.idx, 1, n, 1, work);
  }
  mem(s.values, 0, -1);
}

[[gnu::target_clones("avx2", "default")]]
void grid_point_matrix_product(double* Y, const double* M, const double* points, basis_rec* basis,
                               int m, double threshold) {
  bfg_shell_cutoff_radii(basis, threshold);
  const int N = basis->nf;
  BlockSpace s = take_space(basis, static_cast<i64>(N) * POINT_SET_BASIS_NB);
  double* Yb = s.extra;
  for (int p0 = 0; p0 < m; p0 += POINT_SET_BASIS_NB) {
    const int np = std::min(POINT_SET_BASIS_NB, m - p0);
    const double* pts = points + 3 * static_cast<i64>(p0);
    // Cleared before the reach test, so that a block no atom reaches still writes zeros: Y is
    // overwritten, not added to.
    std::fill(Yb, Yb + static_cast<i64>(N) * POINT_SET_BASIS_NB, 0.0);
    if (atoms_near_block(s.list, basis, pts, np) > 0) {
      const int n = bfg_basis_values_block(basis, pts, np, s.list, s.values, s.idx, 0);
      product_block(Yb, M, s.values, s.idx, n, N);
    }
    for (int k = 0; k < N; ++k) {
      double* y = Y + p0 + static_cast<i64>(m) * k;
      const double* yb = Yb + static_cast<i64>(k) * POINT_SET_BASIS_NB;
      // Stops at np because row m of column k is already row 0 of column k + 1.
      for (int p = 0; p < np; ++p) y[p] = yb[p];
    }
  }
  mem(s.values, 0, -1);
}

[[gnu::target_clones("avx2", "default")]]
void grid_point_matrix_product_t(double* B, const double* P, const double* points,
                                 const double* weights, basis_rec* basis, int m,
                                 double threshold) {
  bfg_shell_cutoff_radii(basis, threshold);
  const int N = basis->nf;
  // Room for N rows of Pb, followed by one row each for w and a.
  BlockSpace s = take_space(basis, static_cast<i64>(N) * POINT_SET_BASIS_NB + 2 * POINT_SET_BASIS_NB);
  double* Pb = s.extra;
  double* w = Pb + static_cast<i64>(N) * POINT_SET_BASIS_NB;
  double* a = w + POINT_SET_BASIS_NB;
  for (int p0 = 0; p0 < m; p0 += POINT_SET_BASIS_NB) {
    const int np = std::min(POINT_SET_BASIS_NB, m - p0);
    const double* pts = points + 3 * static_cast<i64>(p0);
    // Skipping leaves B as it was, which is right for a sum that gains nothing from these points.
    if (atoms_near_block(s.list, basis, pts, np) == 0) continue;
    const int n = bfg_basis_values_block(basis, pts, np, s.list, s.values, s.idx, 0);
    for (int p = 0; p < POINT_SET_BASIS_NB; ++p) w[p] = p < np ? weights[p0 + p] : 0.0;
    for (int k = 0; k < N; ++k) {
      const double* col = P + p0 + static_cast<i64>(m) * k;
      double* pb = Pb + static_cast<i64>(k) * POINT_SET_BASIS_NB;
      // Gathers the block's part of each column of P into full-length rows at block stride,
      // zero-padded past np, as block_dot expects.
      for (int p = 0; p < POINT_SET_BASIS_NB; ++p) pb[p] = p < np ? col[p] : 0.0;
    }
    product_t_block(B, Pb, w, a, s.values, s.idx, n, N);
  }
  mem(s.values, 0, -1);
}

} // namespace talvero
