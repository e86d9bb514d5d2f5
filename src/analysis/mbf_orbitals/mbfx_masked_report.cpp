/*
 * Orders the masked orbitals by energy and prints a report that compares them with the lowest
 * eigenvectors of F. Both entry points first rebuild the normalised masked rows from B and b, then
 * form F d and the matrix of couplings between the orbitals. Sorting permutes the coefficients and
 * centroids in place, while the report leaves its inputs unchanged and works on copies. Work space
 * is taken on the master, but the matrix products and the diagonalisation are entered by the other
 * processes too.
 */
#include "analysis/mbf_orbitals/mbfx_masked_report.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

namespace mbfx_masked_report_impl {

using i64 = std::int64_t;

// Applied to the coordinate list alone; the centroid matrix after it is printed in the units of b.
constexpr double kBohrToAngstrom = 0.529177249;

// Master: the normalised masked rows d of B (a row masked out stays 0).
void masked_rows(double* dm, double* W, const double* B, const double* b, const double* R,
                 const int* offs, int nblk, int m, double a, double d) {
  // Follows the same steps as the objective, so the printed rows are the ones it evaluates. W is
  // scratch space and is overwritten.
  const int n = offs[nblk];
  mbfx_centroid_weights(W, b, R, offs, nblk, m, a, d);
  for (i64 k = 0; k < i64{n} * m; ++k) dm[k] = W[k] * B[k];
  for (int i = 0; i < m; ++i) {
    double* r = dm + i64{i} * n;
    const double c = vec_dot(r, r, n);
    if (c > 0.0) vec_scale(r, n, 1.0 / std::sqrt(c));
  }
}

// Master: "bond:" and the squared Frobenius norms of the off-diagonal atom
// blocks (A, C), C < A, of the packed D, as a packed triangle of nblk - 1.
void print_bond_table(double* bond, const double* D, const int* offs, int nblk) {
  // Diagonal blocks are left out, so four atoms give a triangle of order 3 with six pairs.
  mbfx_block_pair_norms(bond, D, offs, nblk);
  std::printf("bond:\n");
  out_print_matrix(bond, nblk - 1, 0, 0);
}

} // namespace mbfx_masked_report_impl

void mbfx_sort_masked_orbitals(const double* F, double* B, double* e, double* b,
                               const double* R, const int* offs, double a, double d, int nblk,
                               int m) {
  using namespace mbfx_masked_report_impl;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const bool master = run_state.master;
  double* base = mem_take_doubles_master(3 * nm + i64{m} * (m + 1) / 2);
  double *W = nullptr, *dm = nullptr, *T = nullptr, *P = nullptr;
  if (master) {
    W = base;
    dm = W + nm;
    T = dm + nm;
    P = T + nm;
    masked_rows(dm, W, B, b, R, offs, nblk, m, a, d);
  }
  mat_mult(F, dm, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(dm, T, P, m, n, m, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // A row that is masked out entirely gets energy 0 and is sorted by that value.
    for (int i = 0; i < m; ++i) e[i] = P[i64{i} * (i + 3) / 2];
    // Selection sort needs at most m - 1 swaps, which matters because each one moves a whole row
    // of B and its centroid. The index found counts from i, so i is added back: (3, 1, 2) becomes
    // (1, 3, 2) and then (1, 2, 3).
    for (int i = 0; i + 1 < m; ++i) {
      const int j = i + vec_index_min(e + i, m - i);
      if (j == i) continue;
      std::swap(e[i], e[j]);
      std::swap_ranges(B + i64{i} * n, B + i64{i} * n + n, B + i64{j} * n);
      std::swap_ranges(b + 3 * i, b + 3 * i + 3, b + 3 * j);
    }
  }
  mem_give_master(base);
}

double mbfx_masked_orbital_report(const double* F, const double* B, const double* b,
                                  const double* R, const int* Z, const int* offs, double a,
                                  double d, int nblk, int m) {
  using namespace mbfx_masked_report_impl;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m, len = i64{n} * (n + 1) / 2;
  const bool master = run_state.master;
  // Copy of F (then D), U, eps, W, d, T (then P), S (then Phi), bonds.
  double* base = mem_take_doubles_master(2 * len + i64{n} * n + n + 3 * nm +
                                         i64{m} * (m + 1) / 2 + i64{nblk} * nblk + 1);
  double *Fc = nullptr, *U = nullptr, *eps = nullptr, *W = nullptr, *dm = nullptr,
         *T = nullptr, *S = nullptr, *bond = nullptr;
  if (master) {
    Fc = base;
    U = Fc + len;
    eps = U + i64{n} * n;
    W = eps + n;
    dm = W + nm;
    T = dm + nm;
    S = T + nm;
    bond = S + i64{m} * (m + 1) / 2;
    // The diagonalisation works on a copy because F is needed again for the couplings, and Fc
    // later holds the densities.
    std::copy_n(F, len, Fc);
  }
  eig_sym_mpi(Fc, U, eps, n);
  double E0 = 0.0, E = 0.0;
  if (master) {
    // There are only n eigenvalues, so the sum stops there if m is larger.
    for (int k = 0; k < std::min(m, n); ++k) E0 += eps[k];
    masked_rows(dm, W, B, b, R, offs, nblk, m, a, d);
    std::printf("\n Atomic Coordinates:\n");
    for (int A = 0; A < nblk; ++A)
      std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", Z[A], R[3 * A] * kBohrToAngstrom,
                  R[3 * A + 1] * kBohrToAngstrom, R[3 * A + 2] * kBohrToAngstrom);
    // The centroids follow the atoms in the same format, with 0 in place of the atomic number.
    for (int i = 0; i < m; ++i)
      std::printf("   0 %12.8lf %12.8lf %12.8lf\n", b[3 * i] * kBohrToAngstrom,
                  b[3 * i + 1] * kBohrToAngstrom, b[3 * i + 2] * kBohrToAngstrom);
    std::printf("#\n\n");
    std::printf("b:\n");
    out_print_matrix(b, 3, m, 0);
    std::printf("B:\n");
    out_print_matrix(B, n, m, 0);
    std::printf("C:\n");
    out_print_matrix(dm, n, m, 0);
    std::printf("d:\n");
    // One line per atom and one column per orbital; a column sums to 1 unless its row was masked
    // out.
    for (int A = 0; A < nblk; ++A) {
      const int lo = offs[A];
      for (int i = 0; i < m; ++i) {
        const double* r = dm + i64{i} * n + lo;
        std::printf(" %8.6lf", vec_dot(r, r, offs[A + 1] - lo));
      }
      std::printf("\n");
    }
  }
  mat_mult(dm, dm, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // S has to be printed here, because the couplings overwrite it next.
    std::printf("S:\n");
    out_print_matrix(S, m, 0, 0);
  }
  mat_mult(F, dm, T, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(dm, T, S, m, n, m, 1.0, 0.0, -1, 1, 0);
  if (master) {
    // The orbitals are not made orthogonal, so E can fall below E0. With F = diag(-2, -1) and two
    // orbitals equal to the first unit vector, E = -4, E0 = -3 and dE = -1; the overlaps printed
    // above show such a case.
    for (int i = 0; i < m; ++i) E += S[i64{i} * (i + 3) / 2];
    std::printf("F:\n");
    out_print_matrix(S, m, 0, 0);
    std::printf(" E0 = %18.12lf\n E  = %18.12lf\n dE = %18.12lf\n", E0, E, E - E0);
  }
  // The masked orbitals in the eigenvector basis.
  mat_mult(U, dm, T, n, n, m, 1.0, 0.0, -1, 1, 1);
  if (master) {
    // The eigenvectors are orthonormal, so the squares in a column sum to 1 for a normalised
    // orbital, and its first m entries show how much lies in the lowest eigenvectors.
    std::printf("P:\n");
    out_print_matrix(T, n, m, 0);
  }
  // Bond tables of the density of the m lowest eigenvectors and of the
  // masked orbitals.
  const int mu = std::min(m, n);
  mat_mult(U, U, Fc, n, mu, n, 2.0, 0.0, 1, -1, 0);
  if (master) print_bond_table(bond, Fc, offs, nblk);
  // A plain sum over the orbitals, without correction for their overlap. It has the same factor 2
  // as the eigenvector density, so the two bond tables can be compared directly.
  mat_mult(dm, dm, Fc, n, m, n, 2.0, 0.0, 1, -1, 0);
  if (master) {
    print_bond_table(bond, Fc, offs, nblk);
    std::fflush(stdout);
  }
  mem_give_master(base);
  // The energies are summed on the master only, so the other processes return 0.
  return master ? E - E0 : 0.0;
}

} // namespace talvero
