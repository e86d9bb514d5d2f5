// Far-pair list and the analysis of a density without far elements.
#include "analysis/mbf_density/maskden_cutoff.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline double* driver_at(double* p, i64 k) { return p ? p + k : nullptr; }

double driver_distance(const double* xyz, int a, int b) {
  const double dx = xyz[3 * a] - xyz[3 * b], dy = xyz[3 * a + 1] - xyz[3 * b + 1],
               dz = xyz[3 * a + 2] - xyz[3 * b + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Master: "bond:" and the squared Frobenius norms of the blocks (b, c),
// c < b, of the packed D, as a packed triangle of nblk - 1 rows.
void driver_print_bonds(double* bond, const double* D, const int* offs, int nblk) {
  for (int b = 1; b < nblk; ++b)
    for (int c = 0; c < b; ++c) {
      double s = 0.0;
      for (int p = offs[b]; p < offs[b + 1]; ++p) {
        const double* row = D + i64{p} * (p + 1) / 2;
        for (int q = offs[c]; q < offs[c + 1]; ++q) s += row[q] * row[q];
      }
      bond[i64{b} * (b - 1) / 2 + c] = s;
    }
  std::printf("bond:\n");
  out_print_matrix(bond, nblk - 1, 0, 0);
}

// The arrays of the driver, on the master (null elsewhere).
struct DriverArrays {
  double* Fc;   // copy of F for the diagonalisation, then the mask
  double* Cmo;  // n x n
  double* e;    // n
  double* D;    // packed
  double* U;    // L
  double* bond; // nblk(nblk - 1)/2
};

// The state after a stage: both orbital sets canonical for F + U, the
// largest potential value, and the block-pair norms of 2 D.
void driver_stage_report(const DriverArrays& w, const double* F, const int* idx, const int* offs,
                         int n, int No, int nblk, int L) {
  const i64 len = i64{n} * (n + 1) / 2;
  mbfx_canonicalise_subspace(w.Cmo, w.e, F, w.U, idx, n, No, L);
  mbfx_canonicalise_subspace(driver_at(w.Cmo, i64{n} * No), driver_at(w.e, No), F, w.U, idx, n,
                             n - No, L);
  mat_mult(w.Cmo, w.Cmo, w.D, n, No, n, 1.0, 0.0, 1, -1, 0);
  if (run_state.master) {
    std::printf("umax = %12.8lf\n", vec_max_abs(w.U, L));
    vec_scale(w.D, len, 2.0);
    driver_print_bonds(w.bond, w.D, offs, nblk);
  }
}

} // namespace

double mbfx_max_atom_distance(const double* xyz, int natoms) {
  double r = 0.0;
  for (int a = 1; a < natoms; ++a)
    for (int b = 0; b < a; ++b) {
      const double d = driver_distance(xyz, a, b);
      if (d > r) r = d;
    }
  return r;
}

int mbfx_far_pair_list(int* idx, const double* xyz, const int* offs, int nblk, double r0) {
  int L = 0;
  for (int b = 1; b < nblk; ++b)
    for (int j = 0; j < b; ++j) {
      if (driver_distance(xyz, b, j) < r0) continue;
      for (int p = offs[b]; p < offs[b + 1]; ++p)
        for (int q = offs[j]; q < offs[j + 1]; ++q) {
          if (idx) idx[L] = p * (p + 1) / 2 + q;
          ++L;
        }
    }
  return L;
}

void mbfx_cutoff_density_driver(const double* F, const double* xyz, const int* offs, int No,
                                int nblk, int sub, double r0) {
  const bool master = run_state.master != 0;
  const int n = offs[nblk];
  const i64 len = i64{n} * (n + 1) / 2, nn = i64{n} * n;
  const i64 nbond = i64{nblk} * (nblk - 1) / 2;
  int L = 0;
  if (master) {
    const double rmax = mbfx_max_atom_distance(xyz, nblk);
    std::printf("\n rmax = %12.8lf\n r0    = %12.8lf\n", rmax, r0);
    L = mbfx_far_pair_list(nullptr, xyz, offs, nblk, r0);
  }
  message(&L, 1, MSG_INT, 0, 'b');
  int* idx = master ? static_cast<int*>(mem(nullptr, 4 * (i64{L} + 1), 1)) : nullptr;
  double* base = mem_take_doubles_master(2 * len + nn + n + L + nbond + 1);
  DriverArrays w{};
  w.Fc = base;
  w.Cmo = driver_at(w.Fc, len);
  w.e = driver_at(w.Cmo, nn);
  w.D = driver_at(w.e, n);
  w.U = driver_at(w.D, len);
  w.bond = driver_at(w.U, L);
  if (master) {
    mbfx_far_pair_list(idx, xyz, offs, nblk, r0);
    std::printf("\n No = %d, N = %d, NN = %d, L = %d\n\n", No, n, static_cast<int>(len), L);
    vec_fill(w.Fc, len, 1.0);
    for (int k = 0; k < L; ++k) w.Fc[idx[k]] = 0.0;
    out_print_matrix(w.Fc, n, 0, 0);
    vec_copy(w.Fc, F, len);
  }
  eig_sym_mpi(w.Fc, w.Cmo, w.e, n);
  mat_mult(w.Cmo, w.Cmo, w.D, n, No, n, 1.0, 0.0, 1, -1, 0);
  double E0 = 0.0;
  if (master) {
    for (int k = 0; k < No; ++k) E0 += w.e[k];
    std::printf("\n E0 = %16.12lf\n", E0);
    std::printf("e:\n");
    out_print_matrix(w.e, 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(w.Cmo, n, n, 0);
    std::printf("D:\n");
    out_print_matrix(w.D, n, 0, 0);
    vec_scale(w.D, len, 2.0);
    driver_print_bonds(w.bond, w.D, offs, nblk);
    vec_fill(w.U, L, 0.0);
  }
  double E = 0.0;
  if (sub == 0) {
    mbfx_cutoff_penalty_fd_check(F, w.Cmo, idx, n, No, L, 4.0);
  } else if (sub == 1) {
    // Ten penalty stages of doubling weight, then the constraint potential
    // from the last stage's orbitals and penalty gradient.
    double a = 1.0;
    for (int stage = 0; stage < 10; ++stage) {
      mbfx_cutoff_penalty_newton(w.Cmo, F, w.U, idx, n, No, a, 1e-6, L, 32);
      driver_stage_report(w, F, idx, offs, n, No, nblk, L);
      a *= 2.0;
    }
    mbfx_cutoff_potential_solver(&E, w.Cmo, w.e, F, w.U, idx, 1e-6, n, No, L, 32, 1);
    driver_stage_report(w, F, idx, offs, n, No, nblk, L);
  } else {
    mbfx_cutoff_potential_solver(&E, w.Cmo, w.e, F, w.U, idx, 1e-6, n, No, L, 64, 0);
    mat_mult(w.Cmo, w.Cmo, w.D, n, No, n, 1.0, 0.0, 1, -1, 0);
    if (master) {
      E = 0.0;
      for (int k = 0; k < No; ++k) E += w.e[k];
      std::printf("\n E0 = %16.12lf\n E  = %16.12lf\n dE = %16.12lf\n", E0, E, E - E0);
      std::printf("e:\n");
      out_print_matrix(w.e, 1, n, 0);
      std::printf("C:\n");
      out_print_matrix(w.Cmo, n, n, 0);
      std::printf("D:\n");
      out_print_matrix(w.D, n, 0, 0);
      vec_scale(w.D, len, 2.0);
      driver_print_bonds(w.bond, w.D, offs, nblk);
      // U over the whole matrix, in the place of F's copy.
      vec_fill(w.Fc, len, 0.0);
      for (int k = 0; k < L; ++k) w.Fc[idx[k]] = w.U[k];
      std::printf("U:\n");
      out_print_matrix(w.Fc, n, 0, 0);
    }
  }
  mem_give_master(base);
  if (master) mem(idx, 0, -1);
}

} // namespace talvero
