/*
 * Runs one masked orbital fit from the packed Fock matrix to the printed orbitals. The master
 * copies F into a single work block, optionally rotates it block by block, and sets up starting
 * rows and centroids; the mode taken from sub then selects derivative checks, two conjugate runs
 * or three Newton runs, all working on the same B and pos. Each run starts from what the run and
 * sort before it left behind, so their order matters. Other processes hold null pointers but pass
 * through the same sequence of collective calls.
 */
#include "analysis/mbf_orbitals/mbfx_masked_fit_driver.hpp"

#include "analysis/mbf_models/eigfit_newton.hpp"
#include "analysis/mbf_models/eigfit_objectives.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_report.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace mbfx_masked_fit_driver_impl {

using i64 = std::int64_t;

// The master's arrays of the driver (one memory-stack block).
struct DriverWork {
  double* Fw;   // working copy of F (packed), rotated with bit 2
  double* B;    // n rows of n (first the block transforms with bit 2)
  double* U;    // eigenvectors, vector k at k*n
  double* F2;   // copy of Fw for the eigen-solver, then the gradient
  double* eps;  // eigenvalues
  double* pos;  // atom position of every function: the centroids
  double* aux;  // n x 3: centroid gradient or the sorted energies
};

// The weights of the input in their printed order.
struct Weights {
  double ws, wf, wc, wr, wq;
};

void print_header(const int* offs, const double* distance, const double* penalty, int n, int No,
                  int nblk) {
  std::printf("\n\nn:\n");
  out_print_int_matrix(offs, 1, nblk + 1, 0);
  std::printf("\n N  = %3d\n No = %3d\n", n, No);
  std::printf("rb = %10.6lf,%9.6lf\n", distance[0], distance[1]);
  std::printf("ws = %10.6lf\nwf = %10.6lf\nwc = %10.6lf\nwr = %10.6lf\nwq = %10.6lf\n",
              penalty[0], penalty[1], penalty[2], penalty[3], penalty[4]);
  std::fflush(stdout);
}

// Bit 2: per-block transforms from the block quartic optimiser, and F
// replaced by V_j^T F_ji V_i (collective optimiser).
void rotate_blocks(DriverWork& w, const int* offs, int nblk) {
  // B serves as scratch here, with the square transforms packed one after another from its start.
  // Blocks of 2 and 3 functions put them at offsets 0 and 4, 13 numbers in all, which fits since
  // the squares of the block sizes sum to at most n * n.
  const bool master = run_state.master;
  if (master) {
    double* V = w.B;
    for (int A = 0; A < nblk; ++A) {
      const int nA = offs[A + 1] - offs[A];
      std::fill_n(V, i64{nA} * nA, 0.0);
      for (int k = 0; k < nA; ++k) V[i64{k} * nA + k] = 1.0;
      V += i64{nA} * nA;
    }
  }
  const double tol = std::ldexp(1.0, -20);
  oos_block_quartic_solve(w.B, w.Fw, offs, nblk, 128, tol, std::ldexp(1.0, -25), tol);
  // Source and target are both Fw, so from here on the fit, its energies and its reports refer to
  // the rotated functions.
  if (master) oos_blockdiag_transform(w.Fw, w.Fw, w.B, offs, nblk);
}

// Centroids at the atoms of the functions, perturbed unit rows, the
// eigen-decomposition of F and its print.
void prepare_start(DriverWork& w, const double* R, const int* offs, int n, int No, int nblk,
                   int sub) {
  const bool master = run_state.master;
  const i64 len = i64{n} * (n + 1) / 2;
  if (master) {
    for (int A = 0; A < nblk; ++A)
      for (int mu = offs[A]; mu < offs[A + 1]; ++mu) std::copy_n(R + 3 * A, 3, w.pos + 3 * mu);
    const double amp = std::ldexp(1.0, -10);
    // Indices divisible by n + 1 are the diagonal, for example 0, 4 and 8 when n = 3. Subtracting
    // 0.5 before scaling lets the perturbation take either sign.
    for (i64 k = 0; k < i64{n} * n; ++k)
      w.B[k] = (k % (n + 1) == 0 ? 1.0 : 0.0) + (spf_random_uniform48(0) - 0.5) * amp;
    // The eigen-solver gets a copy because the objective and the reports still need Fw afterwards.
    std::copy_n(w.Fw, len, w.F2);
  }
  eig_sym_mpi(w.F2, w.U, w.eps, n);
  if (master) {
    double E0 = 0.0;
    for (int k = 0; k < No; ++k) E0 += w.eps[k];
    std::printf(" E0 = %18.12lf\n", E0);
    std::printf("e:\n");
    out_print_matrix(w.eps, 1, n, 0);
    std::printf("C:\n");
    out_print_matrix(w.U, n, n, 0);
    std::fflush(stdout);
    // The eigenvectors have the same layout as the rows of B, vector k at k*n, so they replace the
    // perturbed unit rows directly. The centroids stay on the atoms in either case.
    if (sub & 1) std::copy_n(w.U, i64{n} * n, w.B);
  }
}

void sort_and_report(DriverWork& w, const double* R, const int* Z, const int* offs,
                     const double* distance, int nblk, int m_sort, int m_report) {
  mbfx_sort_masked_orbitals(w.Fw, w.B, w.aux, w.pos, R, offs, distance[0], distance[1], nblk,
                            m_sort);
  mbfx_masked_orbital_report(w.Fw, w.B, w.pos, R, Z, offs, distance[0], distance[1], nblk,
                             m_report);
}

} // namespace mbfx_masked_fit_driver_impl

void mbfx_masked_fit_driver(const double* F, const double* R, const int* Z, const int* offs,
                            const double* distance, const double* penalty, int No, int nblk,
                            int sub) {
  using namespace mbfx_masked_fit_driver_impl;
  const int n = offs[nblk];
  const bool master = run_state.master;
  const double a = distance[0], d = distance[1];
  // Every centroid starts on an atom; a radius of 0 masks every orbital out.
  if (!(a > 0.0)) {
    // The test is written as a negated comparison, so a radius that is not a number is refused
    // along with zero and negative ones.
    if (master)
      std::printf("\n masked orbital fit: the sphere radius (scf distance) is %g; it must be"
                  " positive\n",
                  a);
    std::fflush(stdout);
    run_stop_all();
  }
  const Weights wt{penalty[0], penalty[1], penalty[2], penalty[3], penalty[4]};
  // The low bits of sub are switches and the rest is the mode. For sub = 69 the mode is 2, and
  // bits 0 and 2 are set: conjugate runs, started from the eigenvectors of the rotated F, without
  // the spectrum.
  const int mode = sub / 32;
  const i64 len = i64{n} * (n + 1) / 2;
  double* base = nullptr;
  DriverWork w{};
  if (master) {
    print_header(offs, distance, penalty, n, No, nblk);
    base = mem_take_doubles(len + 3 * i64{n} * n + 7 * i64{n});
    w.Fw = base;
    w.B = w.Fw + len;
    w.U = w.B + i64{n} * n;
    w.F2 = w.U + i64{n} * n;
    w.eps = w.F2 + i64{n} * n;
    w.pos = w.eps + n;
    w.aux = w.pos + 3 * i64{n};
    std::copy_n(F, len, w.Fw);
  }
  // The rotation must come before prepare_start, which diagonalises the rotated Fw and then
  // overwrites the transforms held in B.
  if (sub & 4) rotate_blocks(w, offs, nblk);
  prepare_start(w, R, offs, n, No, nblk, sub);

  if (mode <= 1) {
    mbfx_masked_objective_fd_check(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 1.0, wt.wf, wt.ws,
                                   wt.wc, wt.wr, wt.wq, No);
    double f = 0.0;
    // Leaves the gradient in F2 and aux, which the product check below takes as its direction. F2
    // is free for this because the eigen-solver is done with it.
    mbfx_masked_objective(&f, w.F2, w.aux, w.Fw, w.B, w.pos, a, d, 1.0, wt.wf, wt.ws, wt.wc,
                          wt.wr, wt.wq, R, offs, nblk, No);
    mbfx_masked_hvp_fd_check(w.Fw, w.B, w.F2, w.pos, w.aux, R, a, d, 1.0, wt.wf, wt.ws, wt.wc,
                             wt.wr, wt.wq, offs, nblk, No);
  } else if (mode == 2) {
    // The first run treats all n rows with energy weight 0 and coupling weight 1, to the loose
    // tolerance 1e-3. The second adds the energy and tightens to 1e-6, but moves only the first No
    // rows, so the sort in between decides which orbitals are refined.
    mbfx_masked_fit_conjugate(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 0.0, 1.0, wt.ws, wt.wc,
                              wt.wr, wt.wq, 1e-3, n, 1, 1024);
    sort_and_report(w, R, Z, offs, distance, nblk, n, n);
    mbfx_masked_fit_conjugate(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 1.0, wt.wf, wt.ws, wt.wc,
                              wt.wr, wt.wq, 1e-6, No, 1, 32768);
    sort_and_report(w, R, Z, offs, distance, nblk, n, No);
  } else {
    // The terms are switched on in stages: all n rows without energy, distance or population
    // weight, then No rows with the energy and wq, and last wr together with flag 1. There is no
    // sort after the second run, so the third continues with the same rows.
    mbfx_masked_fit_newton(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 0.0, 1.0, wt.ws, wt.wc, 0.0,
                           0.0, n, 0, 256);
    sort_and_report(w, R, Z, offs, distance, nblk, n, n);
    mbfx_masked_fit_newton(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 1.0, wt.wf, wt.ws, wt.wc, 0.0,
                           wt.wq, No, 0, 256);
    mbfx_masked_orbital_report(w.Fw, w.B, w.pos, R, Z, offs, a, d, nblk, n);
    mbfx_masked_fit_newton(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 1.0, wt.wf, wt.ws, wt.wc,
                           wt.wr, wt.wq, No, 1, 256);
    mbfx_masked_orbital_report(w.Fw, w.B, w.pos, R, Z, offs, a, d, nblk, n);
  }
  if ((sub & 2) && mode <= 2)
    mbfx_masked_hessian_spectrum(w.Fw, w.B, w.pos, R, offs, nblk, a, d, 1.0, wt.wf, wt.ws,
                                 wt.wc, wt.wr, wt.wq, No);
  if (base) mem(base, 0, -1);
}

} // namespace talvero
