/*
 * Compares converged SCF orbitals with a minimal basis built from free-atom orbitals and prints
 * the overlaps at each stage. The kept atomic functions form the matrix B, core columns first and
 * valence columns after. B is orthonormalised, then rotated so that its overlaps with the occupied
 * orbitals become lower triangular, first for the core and then for the valence. The master holds
 * B while the other processes join the collective products, so they must all run the steps in the
 * same order. A separate routine prints and sums three-component matrix records.
 */
#include "analysis/mbf/m0bf_analysis.hpp"

#include "analysis/mbf/atom_blocks.hpp"
#include "analysis/mbf/atom_model.hpp"
#include "analysis/mbf/class_tables.hpp"
#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/free_atoms.hpp"
#include "analysis/mbf/mbf_driver_common.hpp"
#include "analysis/mbf/mbf_index.hpp"
#include "analysis/mbf/mbf_printers.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf/orthonormalize.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "scf/atom/atom_radial_matrices.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;
using i64 = std::int64_t;


// State of one analysis (C[0]: the alpha orbitals).
struct m0bf : mbf_driver_state {
  const mbf_m0bf_args& a;
  int na = 0;
  dvec SC, B; // master: S Ca, AO x MBF matrix
  explicit m0bf(const mbf_m0bf_args& args) : a(args) { closed = args.closed; }
};

void load_inputs_m0bf_analysis(m0bf& s) {
  mbf_driver_load(s, s.a.molecule, s.a.basis, s.a.ecp);
  s.Nc = mbf_count_functions(nullptr, s.cls.c.data(), s.cls.lmax.data(), nullptr, s.K);
  s.No = mbf_count_functions(nullptr, s.cls.o.data(), s.cls.lmax.data(), nullptr, s.K);
  s.N = mbf_count_functions(nullptr, s.cls.n.data(), s.cls.lmax.data(), nullptr, s.K);
  s.M = s.Nc + s.No;
  // Later steps use na as a column offset and N - na as a column count, so it has to lie within
  // 0..N.
  s.na = std::clamp(s.a.na, 0, s.N);
  if (s.N != s.basis->nf) {
    if (s.master) std::printf("\n M0BF: the shell classes count %d functions, the basis %d\n", s.N, s.basis->nf);
    run_stop_all();
  }
  if (!s.master) return;
  mbf_driver_print_classes(s, "M0BF", s.a.na, s.a.nb);
}

void free_atom_functions_m0bf_analysis(m0bf& s) {
  const mbf_free_atom_blocks t = s.free_atom_blocks();
  mbf_free_atom_orbitals(t, s.cls, s.free_atom_system(), s.master);
  if (s.master) mbf_free_atom_moments(t, s.cls, s.free_atom_system());
}

void read_orbitals_and_build(m0bf& s) {
  if (!s.master) return;
  const int N = s.N;
  const double E0 = mbf_driver_read_reference(s, s.a);
  if (!s.a.closed) {
    // Only the energies of the beta orbitals enter; their vectors are read
    // as the record pair of an open-shell SCF.
    dvec Cb(mbf_sz_clamped(N, N));
    rec_read(s.a.Cb, 0, Cb.data(), static_cast<i64>(Cb.size()) * 8);
  }
  std::printf(" E0 = %14.10lf\n", E0);
  mbf_molecule mol;
  mol.tables = s.cls.kept();
  mol.natom = s.K;
  s.B.assign(mbf_sz_clamped(N, s.M), 0.0);
  mbf_column_choice core, valence;
  core.columns = s.cls.c.data();
  valence.first_a = s.cls.c.data();
  valence.columns = s.cls.o.data();
  // The returned count of core columns places the valence columns right behind them, the order
  // that the later steps rely on when they split B at Nc.
  const int nc = mbf_build_ao_mbf_matrix(s.B.data(), &s.Cat, mol, core);
  mbf_build_ao_mbf_matrix(s.B.data() + mbf_sz_clamped(N, nc), &s.Cat, mol, valence);
  std::printf("Bnm:\n");
  out_print_matrix(s.B.data(), N, s.M, 0);
}

void print_matrix(const m0bf& s, const char* label, const dvec& A, int rows, int cols) {
  if (!s.master) return;
  std::printf("%s\n", label);
  if (rows > 0 && cols > 0) out_print_matrix(A.data(), rows, cols, 0);
}

// Collective: (SC(:, k0..k0+rows-1))^T B, rows x M.
dvec orbital_overlaps(const m0bf& s, int k0, int rows) {
  dvec T = s.work(mbf_sz_clamped(rows, s.M));
  // The sizes must agree on every process, so that all of them skip the collective product
  // together.
  if (rows < 1 || s.M < 1) return T;
  mat_mult(s.master ? s.SC.data() + mbf_sz_clamped(s.N, k0) : nullptr, s.B.data(), T.data(), rows, s.N, s.M,
           1.0, 0.0, -1, 1, 1);
  return T;
}

// Collective: the columns c0..c0+m-1 of B times the m x m U.
void rotate_columns(m0bf& s, int c0, int m, const dvec& U) {
  if (m < 1) return;
  // A copy is needed because the product is written back over the same columns of B.
  dvec Bc = s.work(mbf_sz_clamped(s.N, m));
  if (s.master) std::copy_n(s.B.begin() + static_cast<std::ptrdiff_t>(mbf_sz_clamped(s.N, c0)), mbf_sz_clamped(s.N, m), Bc.begin());
  mat_mult(Bc.data(), U.data(), s.master ? s.B.data() + mbf_sz_clamped(s.N, c0) : nullptr, s.N, m, m, 1.0,
           0.0, 1, 1, 1);
}

void orthonormalise(m0bf& s) {
  const int N = s.N;
  mbf_orthonormalize_partitioned(s.B.data(), s.B.data(), s.S.data(), nullptr, s.K, N, s.M, s.Nc);
  mbf_orthonormalize_weighted(s.master ? s.B.data() + mbf_sz_clamped(N, s.Nc) : nullptr,
                              s.master ? s.B.data() + mbf_sz_clamped(N, s.Nc) : nullptr, nullptr, s.S.data(),
                              N, s.No);
  if (s.master) {
    std::printf("Bnm:\n");
    out_print_matrix(s.B.data(), N, s.M, 0);
  }
  // S C does not depend on B, so this one product serves the later overlaps while B is being
  // rotated.
  s.SC = s.work(mbf_sz_clamped(N, N));
  mat_mult(s.S.data(), s.C[0].data(), s.SC.data(), N, N, N, 1.0, 0.0, 0, 1, 1);
}

void align_core(m0bf& s) {
  const int Nc = std::min(s.Nc, s.N);
  dvec T = orbital_overlaps(s, 0, Nc);
  print_matrix(s, "Scm:", T, Nc, s.M);
  dvec U = s.work(mbf_sz_clamped(s.M, s.M));
  // The rotation spans all M columns. Afterwards row i has no weight beyond column i, so the
  // columns from Nc on have zero overlap, to rounding, with the core orbitals.
  if (s.master && s.M > 0) mbf_m0_rotate_to_triangle(T.data(), U.data(), Nc, s.M);
  rotate_columns(s, 0, s.M, U);
  if (s.master) {
    std::printf("Bnm:\n");
    out_print_matrix(s.B.data(), s.N, s.M, 0);
  }
  // Recomputed from the rotated B, so the printout checks the triangle independently of the T that
  // was rotated in place.
  T = orbital_overlaps(s, 0, Nc);
  print_matrix(s, "Scm:", T, Nc, s.M);
}

void align_valence(m0bf& s) {
  const int rows = std::max(s.na - s.Nc, 0);
  if (rows > 0) {
    dvec T = orbital_overlaps(s, s.Nc, rows);
    print_matrix(s, "Som:", T, rows, s.M);
    dvec U = s.work(mbf_sz_clamped(s.No, s.No));
    // The valence columns turn among themselves, which leaves the core columns alone and keeps the
    // zero overlaps with the core orbitals that align_core produced.
    if (s.master && s.No > 0)
      mbf_m0_rotate_to_triangle(T.data() + mbf_sz_clamped(rows, s.Nc), U.data(), rows, s.No);
    rotate_columns(s, s.Nc, s.No, U);
  } else if (s.master) {
    std::printf("Som:\n");
  }
  dvec T = orbital_overlaps(s, 0, s.na);
  print_matrix(s, "Som:", T, s.na, s.M);
}

void compare_virtuals(m0bf& s) {
  // With N = 25, M = 7 and na = 5 this compares the last 2 columns of B with 20 virtual orbitals.
  // With M <= na there are no rows and just the label is printed.
  const int rows = std::max(s.M - s.na, 0), cols = s.N - s.na;
  dvec T = s.work(mbf_sz_clamped(rows, cols));
  if (rows > 0 && cols > 0)
    mat_mult(s.master ? s.B.data() + mbf_sz_clamped(s.N, s.na) : nullptr,
             s.master ? s.SC.data() + mbf_sz_clamped(s.N, s.na) : nullptr, T.data(), rows, s.N, cols, 1.0, 0.0,
             -1, 1, 1);
  print_matrix(s, "Smv:", T, rows, cols);
  if (s.master && rows > 0 && cols > 0) {
    // U is discarded and B stays as it is; the call serves for the matrices it prints.
    dvec U(mbf_sz_clamped(cols, cols));
    mbf_m0_rotate_to_triangle(T.data(), U.data(), rows, cols);
  }
}

} // namespace

// Turns pairs of columns, row by row, until A is lower triangular, and collects the same turns in
// U, so that the final A equals the initial A times U.
void mbf_m0_rotate_to_triangle(double* A, double* U, int rows, int cols) {
  std::fill(U, U + mbf_sz_clamped(cols, cols), 0.0);
  for (int j = 0; j < cols; ++j) U[j + mbf_sz_clamped(j, cols)] = 1.0;
  const int ld = rows;
  for (int i = 0; i < rows; ++i) {
    // A pair of rounding size (a symmetry zero) would turn by an arbitrary
    // angle: it is left alone like an exact zero pair.
    double norm = 0.0;
    for (int j = 0; j < cols; ++j) norm = std::max(norm, std::fabs(A[i + mbf_sz_clamped(j, ld)]));
    const double small = 1e-12 * norm;
    // The test on i covers rows > cols, where column i no longer exists. Zeros of earlier rows
    // survive the turn, since columns i and j are both already zero there.
    for (int j = i + 1; j < cols && i < cols; ++j) {
      const double x = A[i + mbf_sz_clamped(i, ld)], y = A[i + mbf_sz_clamped(j, ld)];
      if (std::hypot(x, y) <= small || (x == 0.0 && y == 0.0)) continue;
      // For x = 3 and y = 4, h = 5, c = 0.6 and sn = 0.8: the diagonal element becomes 5 and its
      // partner 0. A turn thus leaves a positive diagonal.
      const double h = std::hypot(x, y), c = x / h, sn = y / h;
      vec_plane_rotate(A + mbf_sz_clamped(i, ld), A + mbf_sz_clamped(j, ld), rows, sn, c);
      vec_plane_rotate(U + mbf_sz_clamped(i, cols), U + mbf_sz_clamped(j, cols), cols, sn, c);
      A[i + mbf_sz_clamped(j, ld)] = 0.0;
    }
    std::printf("A(%2d):\n", i + 1);
    out_print_matrix(A, rows, cols, 0);
  }
}

void mbf_m0bf_analysis(const mbf_m0bf_args& a) {
  m0bf s(a);
  load_inputs_m0bf_analysis(s);
  free_atom_functions_m0bf_analysis(s);
  read_orbitals_and_build(s);
  orthonormalise(s);
  align_core(s);
  align_valence(s);
  compare_virtuals(s);
  // Frees the stack from the molecule block on, basis included, so it has to stay the last step.
  mem(s.mol, 0, -1);
}

void mbf_m0bf_print_sums(record_name<double> s_rec, record_name<double> add_rec, record_name<double> f_rec, int n) {
  if (!run_state.master || n < 1) return;
  const i64 np = static_cast<i64>(n) * (n + 1) / 2;
  std::vector<double> F(static_cast<std::size_t>(np)), X(static_cast<std::size_t>(np));
  const char axis[3] = {'x', 'y', 'z'};
  for (int c = 0; c < 3; ++c) {
    // Each component is a packed triangle starting at c * np; for n = 3, np = 6 and they start at
    // 0, 6 and 12.
    rec_read_as(f_rec, F.data(), np, c * np);
    std::printf("F%c:\n", axis[c]);
    out_print_matrix(F.data(), n, 0, 0);
    rec_read_as(add_rec, X.data(), np, c * np);
    for (std::size_t k = 0; k < F.size(); ++k) F[k] += X[k];
    // The sum replaces the stored F, so a second call with the same records adds the increment
    // again.
    rec_write_as(f_rec, F.data(), np, c * np);
    rec_read_as(s_rec, X.data(), np, c * np);
    std::printf("S%c:\n", axis[c]);
    out_print_matrix(X.data(), n, 0, 0);
    std::printf("F%c:\n", axis[c]);
    out_print_matrix(F.data(), n, 0, 0);
  }
}

} // namespace talvero
