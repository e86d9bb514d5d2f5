// Pair-penalty localisation driver.
#include "analysis/mbf_rotations/mbfx_pair_localization.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"
#include "analysis/mbf_rotations/mbfx_pair_rotation_newton.hpp"
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/local/population_localization.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using pairloc_i64 = std::int64_t;

constexpr double kPairlocConv = 1.52587890625e-05;        // 2^-16
constexpr double kPairlocSweepThreshold = 2.3283064365386963e-10; // 2^-32
constexpr int kPairlocSweeps = 256;
constexpr int kPairlocNewtonIterations = 128;

// The master's work space: a copy of F, the orbitals Y (row k orbital k),
// the energies e, the populations and the pair weights z.
struct PairlocWork {
  int n = 0, nblk = 0;
  double *area = nullptr, *P = nullptr, *Y = nullptr, *e = nullptr, *pop = nullptr, *z = nullptr;
  PairlocWork(int n_, int nblk_) : n(n_), nblk(nblk_) {
    // Widening to 64 bits before multiplying keeps large sizes from overflowing int. With n = 5
    // and nblk = 2 the area is 15 + 25 + 5 + 10 + 3 = 58 doubles, carved up below in that same
    // order.
    const pairloc_i64 nn = pairloc_i64{n} * n, np = pairloc_i64{n} * (n + 1) / 2;
    const pairloc_i64 nz = pairloc_i64{nblk} * (nblk + 1) / 2;
    area = mem_take_doubles_master(np + nn + n + pairloc_i64{nblk} * n + nz);
    // Without an area the pointers stay null, which is why later code tests w.Y and w.e before
    // offsetting them.
    if (!area) return;
    P = area;
    Y = P + np;
    e = Y + nn;
    pop = e + n;
    z = pop + pairloc_i64{nblk} * n;
  }
  ~PairlocWork() { mem_give_master(area); }
  // The destructor gives the area back, so a copy would give it back twice.
  PairlocWork(const PairlocWork&) = delete;
  PairlocWork& operator=(const PairlocWork&) = delete;
};

void pairloc_print(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// All: energies of the m orbitals from row `first`, sorted by energy; the
// master prints them, the orbitals and their atom populations.
void pairloc_report(PairlocWork& w, const double* F, const int* offs, int first, int m,
                    const char* elabel, const char* clabel) {
  // An empty class, such as the virtuals when Nocc equals n, prints nothing.
  if (m < 1) return;
  const int n = w.n;
  double* Ym = w.Y ? w.Y + pairloc_i64{first} * n : nullptr;
  double* em = w.e ? w.e + first : nullptr;
  // Called ahead of the master test so that every process enters it. It gets just the rows from
  // `first` on, so sorting one class cannot move an orbital into the other.
  mbfx_vector_energies(F, Ym, em, n, m);
  if (!run_state.master) return;
  pairloc_print(elabel, em, 1, m);
  pairloc_print(clabel, Ym, n, m);
  mbfx_block_column_norms(w.pop, Ym, offs, w.nblk, m);
  pairloc_print("c:", w.pop, w.nblk, m);
  std::fflush(stdout);
}

// Master: the Jacobi-sweep localisation of the occupied orbitals over the
// atom blocks, then over the shells of the atom blocks.
void pairloc_jacobi_sweeps(PairlocWork& w, const int* offs, int No) {
  const int n = w.n, nblk = w.nblk;
  lri_localization_report(w.Y, w.Y, offs, n, No, nblk);
  lri_jacobi_sweeps_smax(w.Y, nullptr, offs, nblk, No, kPairlocSweeps, kPairlocSweepThreshold);
  lri_localization_report(w.Y, w.Y, offs, n, No, nblk);
  // The factor 4 is the byte size of an int; the count covers the D + 1 shell offsets printed
  // below.
  int* so = static_cast<int*>(mem(nullptr, (pairloc_i64{n} + 4 * pairloc_i64{nblk} + 1) * 4, 1));
  const int D = mbfx_shell_offsets(so, offs, nblk);
  if (D < 0) {
    std::printf("\n pair-penalty localisation: an atom block size is not a square number,"
                " so the blocks do not divide into shells\n");
    std::fflush(stdout);
    // The other processes have already left the driver for sub-code 0, so the master cannot wait
    // here for a collective stop.
    run_abort();
  }
  std::printf("m:\n");
  out_print_int_matrix(so, 1, D + 1, 0);
  // Starts from the orbitals the atom-block sweeps left in w.Y and overwrites them, now with
  // shells as the blocks.
  lri_localize_jacobi_sweeps_blocks(w.Y, w.Y, so, n, No, D);
  std::fflush(stdout);
  mem(so, 0, -1);
}

} // namespace

void mbfx_pair_localization_driver(const double* F, const double* R, const int* offs,
                                   const double* penalty, const double* distance, int No,
                                   int nblk, int sub) {
  if (nblk < 1) return;
  const int n = offs[nblk];
  if (n < 1) return;
  // Occupied and virtual counts the routine can work with whatever it is given.
  const int Nocc = No < 0 ? 0 : (No > n ? n : No);
  // Read on every process, so penalty and distance must be valid pointers off the master too.
  const double wgt = penalty[0], r0 = distance[0], r1 = distance[1];
  PairlocWork w(n, nblk);
  const pairloc_i64 np = pairloc_i64{n} * (n + 1) / 2;
  if (run_state.master) {
    std::printf("\n\n No = %d  N = %d\n", No, n);
    std::printf(" w = %12.6lf\n", wgt);
    std::printf(" r = %10.6lf,%9.6lf\n", r0, r1);
    // The eigen-solver gets this copy as its writable matrix; F itself is still needed intact by
    // the solvers and reports below.
    for (pairloc_i64 q = 0; q < np; ++q) w.P[q] = F[q];
  }
  eig_sym_mpi(w.P, w.Y, w.e, n);
  // Sub-code 0 is master-only from here on. The other sub-codes make collective calls, so every
  // process has to stay.
  if (sub == 0 && !run_state.master) return;
  if (run_state.master) {
    pairloc_print("e:", w.e, 1, n);
    pairloc_print("C:", w.Y, n, n);
    double E0 = 0.0;
    for (int i = 0; i < Nocc; ++i) E0 += w.e[i];
    std::printf(" E0 = %15.8lf\n", E0);
    const pairloc_i64 nz = pairloc_i64{nblk} * (nblk + 1) / 2;
    if (r0 > 0.0) {
      mbfx_block_pair_switch(w.z, R, nullptr, nblk, r0, r1);
      pairloc_print("z:", w.z, nblk, 0);
    } else {
      // With z = 1 the pair weight (1 - z) x is zero for every pair, so the penalty drops out of
      // the objective and its derivatives.
      for (pairloc_i64 q = 0; q < nz; ++q) w.z[q] = 1.0;
    }
    std::fflush(stdout);
  }
  // For No = 12 and n = 10, Nocc is 10 and Nv is 0; Yv then points just past the last orbital, and
  // the solver returns on m < 1 without reading it.
  const int Nv = n - Nocc;
  double* Yv = w.Y ? w.Y + pairloc_i64{Nocc} * n : nullptr;
  switch (sub) {
  case 0:
    if (Nocc > 0) pairloc_jacobi_sweeps(w, offs, Nocc);
    return;
  case 1:
    mbfx_rotation_fd_check(w.Y, F, w.z, offs, Nocc, -1, 1.0, nblk);
    return;
  case 2:
    // Solving the two classes separately turns orbitals only within their own class, so the
    // occupied space is unchanged until the joint solve after the switch.
    mbfx_pair_rotation_newton(w.Y, F, w.z, offs, Nocc, nblk);
    pairloc_report(w, F, offs, 0, Nocc, "eo:", "Co:");
    mbfx_pair_rotation_newton(Yv, F, w.z, offs, Nv, nblk);
    pairloc_report(w, F, offs, Nocc, Nv, "ev:", "Cv:");
    break;
  case 3:
    if (run_state.master) {
      // Row i becomes basis function i; the stride n + 1 walks the diagonal, for n = 3 the
      // elements 0, 4 and 8.
      for (pairloc_i64 q = 0; q < pairloc_i64{n} * n; ++q) w.Y[q] = 0.0;
      for (int i = 0; i < n; ++i) w.Y[pairloc_i64{i} * (n + 1)] = 1.0;
    }
    mbfx_rotation_newton(w.Y, F, w.z, offs, n, -1, wgt, kPairlocConv, nblk,
                         kPairlocNewtonIterations);
    // Besides printing, this puts the rows in energy order, and the solve after the switch takes
    // the first Nocc rows as the occupied ones.
    pairloc_report(w, F, offs, 0, n, "e:", "C:");
    break;
  default:
    return;
  }
  // Reached by sub-codes 2 and 3. Here occupied and virtual orbitals may mix, the energy of the
  // first Nocc rows being weighed against the penalty times wgt.
  mbfx_rotation_newton(w.Y, F, w.z, offs, n, Nocc, wgt, kPairlocConv, nblk,
                       kPairlocNewtonIterations);
  pairloc_report(w, F, offs, 0, n, "e:", "C:");
}

} // namespace talvero
