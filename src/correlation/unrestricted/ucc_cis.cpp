/*
 * Builds the singles matrix of the unrestricted reference from stored Fock and integral blocks,
 * diagonalises it and prints the lowest eigenvalues. Both solvers follow one path: check the
 * number of states, take a single work array, cut it into consecutive slices, read the records
 * into them, form the packed matrix and hand it to the shared diagonaliser. The size functions add
 * up the same slices, so a slice added to a solver must also be added there. The spin-conserving
 * solver only prints, while the spin-flip one also returns the energy of the selected state.
 */
#include "correlation/unrestricted/ucc_cis.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Room for the packed triangle, the square eigenvector matrix and the eigenvalues: for n = 3 that
// is 6 + 9 + 3 = 18 doubles.
i64 eigen_doubles_cis(i64 n) { return n * (n + 1) / 2 + n * n + n; }

i64 cis_blocks(const ucc_dims& d) {
  // The leading cast makes each product run in 64 bits from its left end: with va = 500 and oa =
  // 100 the alpha block has 50000 * 50000 = 2.5e9 elements, more than a 32-bit int holds.
  return i64(d.oa) * d.oa + i64(d.ob) * d.ob + i64(d.va) * d.va + i64(d.vb) * d.vb +
         i64(d.va) * d.oa * d.va * d.oa + i64(d.vb) * d.ob * d.vb * d.ob +
         i64(d.va) * d.vb * d.oa * d.ob;
}

i64 cism_blocks(const ucc_dims& d) {
  return i64(d.oa) * d.oa + i64(d.vb) * d.vb + i64(d.vb) * d.oa * d.vb * d.oa;
}

void stop_states_cis(const char* what, int asked, i64 singles) {
  if (singles == 0) {
    std::printf("\n %s: the reference has no single excitation: there is no state\n", what);
    run_abort();
  }
  std::printf("\n %s: %d states asked for, but there are only %lld single excitations;"
              " lower the number of states of `$control state=`\n",
              what, asked, static_cast<long long>(singles));
  run_abort();
}

// Diagonalises the packed matrix H of order n into the eigenvalues e and
// prints the lowest N under " E(CIS):".
void print_lowest(double* H, double* V, double* e, i64 n, int N) {
  // Printing N values from e requires N <= n, which both callers check before they allocate
  // anything.
  eig_sym(H, V, e, int(n));
  std::printf(" E(CIS):\n");
  out_print_matrix(e, N, 1, 0);
  std::fflush(stdout);
}

} // namespace

std::int64_t ucc_cis_work_doubles(const ucc_dims& d) {
  return cis_blocks(d) + eigen_doubles_cis(i64(d.va) * d.oa + i64(d.vb) * d.ob) + 16;
}

std::int64_t ucc_cism_work_doubles(const ucc_dims& d) {
  return cism_blocks(d) + eigen_doubles_cis(i64(d.oa) * d.vb) + 16;
}

void ucc_cis_energies(const ucc_dims& d, int N) {
  const i64 n = i64(d.va) * d.oa + i64(d.vb) * d.ob;
  // A reference without a single excitation (no virtual orbital, or none
  // of a spin that has electrons) has no CIS state to report; the methods
  // of its ground state still run unless more states were asked for.
  if (n == 0 && N <= 1) {
    std::printf(" E(CIS): none (no single excitation)\n");
    std::fflush(stdout);
    return;
  }
  if (N > n) stop_states_cis("CIS energies of the U_ reference", N, n);
  const ucc_record_set& r = ucc_records();
  MemDoubles w(ucc_cis_work_doubles(d));
  double* Fooa = w.data();
  double* Foob = Fooa + i64(d.oa) * d.oa;
  double* Fvva = Foob + i64(d.ob) * d.ob;
  double* Fvvb = Fvva + i64(d.va) * d.va;
  double* Raa = Fvvb + i64(d.vb) * d.vb;
  double* Rbb = Raa + i64(d.va) * d.oa * d.va * d.oa;
  double* Rab = Rbb + i64(d.vb) * d.ob * d.vb * d.ob;
  double* H = Rab + i64(d.va) * d.vb * d.oa * d.ob;
  double* V = H + n * (n + 1) / 2;
  double* e = V + n * n;
  const int oo = int(ucc_pair::oo), vv = int(ucc_pair::vv), vovo = int(ucc_class::vovo);
  rec_read_as(r.F[oo][0], Fooa, i64(d.oa) * d.oa);
  rec_read_as(r.F[oo][1], Foob, i64(d.ob) * d.ob);
  rec_read_as(r.F[vv][0], Fvva, i64(d.va) * d.va);
  rec_read_as(r.F[vv][1], Fvvb, i64(d.vb) * d.vb);
  rec_read_as(r.R[vovo][int(ucc_spin::aa)], Raa, i64(d.va) * d.oa * d.va * d.oa);
  rec_read_as(r.R[vovo][int(ucc_spin::bb)], Rbb, i64(d.vb) * d.ob * d.vb * d.ob);
  // The coupling of beta rows to alpha columns comes from this mixed block alone, so no mixed vovo
  // block is read.
  rec_read_as(r.R[int(ucc_class::vvoo)][int(ucc_spin::ab)], Rab,
              i64(d.va) * d.vb * d.oa * d.ob);
  ucc_cis_matrix_packed(H, Fooa, Foob, Fvva, Fvvb, Raa, Rbb, Rab, d.oa, d.ob, d.va, d.vb);
  print_lowest(H, V, e, n, N);
}

double ucc_cism(const ucc_dims& d, int N, int s) {
  const i64 n = i64(d.oa) * d.vb;
  if (N > n) stop_states_cis("spin-flip CIS (U_CISM)", N, n);
  // States count from 0, so s = n - 1 is the last one accepted, and the message reports s + 1 as
  // the number of states needed.
  if (s < 0 || s >= n) stop_states_cis("spin-flip CIS (U_CISM)", s + 1, n);
  const ucc_record_set& r = ucc_records();
  MemDoubles w(ucc_cism_work_doubles(d));
  double* Foo = w.data();
  double* Fvv = Foo + i64(d.oa) * d.oa;
  double* Rba = Fvv + i64(d.vb) * d.vb;
  double* H = Rba + i64(d.vb) * d.oa * d.vb * d.oa;
  double* V = H + n * (n + 1) / 2;
  double* e = V + n * n;
  rec_read_as(r.F[int(ucc_pair::oo)][0], Foo, i64(d.oa) * d.oa);
  rec_read_as(r.F[int(ucc_pair::vv)][1], Fvv, i64(d.vb) * d.vb);
  rec_read_as(r.R[int(ucc_class::vovo)][int(ucc_spin::ba)], Rba, i64(d.vb) * d.oa * d.vb * d.oa);
  ucc_cism_matrix_packed(H, Foo, Fvv, Rba, d.oa, d.vb);
  // The selected state is among those printed.
  print_lowest(H, V, e, n, s + 1 > N ? s + 1 : N);
  return e[s];
}

} // namespace talvero
