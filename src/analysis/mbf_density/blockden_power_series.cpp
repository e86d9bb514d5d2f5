// Fock eigen report and distance-damped Fock powers.
#include "analysis/mbf_density/blockden_power_series.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Diagonalises a Fock matrix, prints its spectrum, and can continue with a series of damped powers
// in which each term is built from the one before. The report lays A, W, z, V and e out in one
// master allocation and frees it after the series has returned, since the series reads W from it.
// Numbers are handled on the master, while the other processes pass null pointers yet still enter
// the eigen solver, the products and the memory calls, which therefore stay outside the master
// branches.
inline i64 power_packed_size(int n) { return i64{n} * (n + 1) / 2; }

// Every process: the report needs blocks and an occupied count within n.
void blockden_check_report_input(const int* off, int No, int nblk) {
  const int n = nblk >= 1 ? off[nblk] : 0;
  if (nblk >= 1 && No >= 0 && No <= n) return;
  if (run_state.master) {
    std::printf("\n Fock eigen and power report: %d occupied orbitals, %d blocks, %d functions;"
                " it needs at least one block and 0 <= No <= n\n",
                No, nblk, n);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

void oos_fock_power_series(const double* F, const double* W, int n, int K) {
  if (K < 2 || n < 1) return;
  const i64 len = power_packed_size(n);
  // F(1) .. F(K) one after another.
  double* Fk = mem_take_doubles_master(len * K);
  if (run_state.master) vec_copy(Fk, F, len);
  for (int k = 1; k <= K; ++k) {
    double* cur = run_state.master ? Fk + (k - 1) * len : nullptr;
    if (run_state.master) {
      // Damping happens in place before cur feeds the next product, so it accumulates: F(2) is
      // built from the damped F(1) and is then damped itself.
      vec_mul(cur, cur, W, len);
      std::printf("F(%d):\n", k);
      out_print_matrix(cur, n, 0, 0);
    }
    if (k < K) {
      double* next = run_state.master ? cur + len : nullptr;
      // A damped cur need not commute with F; averaging both orders keeps the result symmetric, as
      // packed storage requires. The first call overwrites next, the second adds to it.
      mat_mult(cur, F, next, n, n, n, 0.5, 0.0, 0, 0, 0);
      mat_mult(F, cur, next, n, n, n, 0.5, 1.0, 0, 0, 0);
    }
  }
  mem_give_master(Fk);
}

void oos_fock_eigen_power_report(const double* F, const double* coords, const int* off,
                                 const double* dist, int No, int nblk, int sub) {
  blockden_check_report_input(off, No, nblk);
  const int n = off[nblk];
  const double r = dist[0], w = dist[1];
  const bool master = run_state.master != 0;
  const i64 len = power_packed_size(n), zlen = power_packed_size(nblk);
  // With n = 3 and nblk = 2 this is 12 + 3 + 9 + 3 = 27 doubles.
  double* A = mem_take_doubles_master(2 * len + zlen + i64{n} * n + n);
  double* W = master ? A + len : nullptr;
  double* z = master ? W + len : nullptr;
  double* V = master ? z + zlen : nullptr;
  double* e = master ? V + i64{n} * n : nullptr;
  if (master) {
    std::printf("\n\n No = %d  N = %d\n", No, n);
    std::printf(" r = %10.6lf,%9.6lf\n", r, w);
    std::fflush(stdout);
    vec_copy(A, F, len);
  }
  eig_sym_mpi(A, V, e, n);
  if (master) {
    std::printf("e:\n");
    out_print_matrix(e, 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(V, n, n, 0);
    std::printf(" E0 = %15.8lf\n", vec_sum(e, No));
    // Starting from ones makes r <= 0 mean no damping, because the series multiplies by W in
    // either case.
    vec_fill(W, len, 1.0);
    if (r > 0.0) {
      mbfx_block_pair_switch(z, coords, nullptr, nblk, r, w);
      std::printf("z:\n");
      out_print_matrix(z, nblk, 0, 0);
      mbfx_scale_block_pairs(W, z, off, 1, nblk);
    }
    std::fflush(stdout);
  }
  if (sub == 0) oos_fock_power_series(F, W, n, 8);
  mem_give_master(A);
}

} // namespace talvero
