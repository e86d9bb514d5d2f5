// Block populations, bond indices, occupation spectra, idempotency defect,
// natural orbitals and block-subset copies of a packed minimal-basis density.
#include "analysis/mbf_density/blockden_reports.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reduces a packed density to per-block numbers and spectra for printing, and moves selected
// blocks between a large and a compact matrix. The two compare routines build on the block trace
// and bond index functions and print both inputs' differences. The spectrum, defect and natural
// orbital prints are entered by every process, because their eigen solver or product call stands
// outside the master branch; they take master memory, work on a copy or a fresh result so P stays
// intact, and give the memory back at the end.
inline i64 reports_packed_size(int n) { return i64{n} * (n + 1) / 2; }

// Every process: a spin count outside lo .. n - hi stops the run.
void blockden_check_count(const char* what, int n, int No, int lo, int hi) {
  // lo and hi reserve that many occupied and empty orbitals: lo = hi = 1 with n = 10 accepts No
  // from 1 to 9.
  if (No >= lo && No <= n - hi && n >= 1) return;
  if (run_state.master) {
    if (n < 1)
      std::printf("\n %s: no basis functions\n", what);
    else
      std::printf("\n %s: %d occupied orbitals of %d functions; it needs %d <= No <= %d\n", what,
                  No, n, lo, n - hi);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

void oos_block_bond_indices(double* bond, const double* P, const int* off, int nblk) {
  for (int b = 1; b < nblk; ++b)
    for (int c = 0; c < b; ++c) {
      double s = 0.0;
      for (int i = off[b]; i < off[b + 1]; ++i) {
        // Packed row i starts at i(i+1)/2. Block c lies before block b, so j < i holds throughout
        // and row[j] stays within the stored lower triangle.
        const double* row = P + reports_packed_size(i);
        for (int j = off[c]; j < off[c + 1]; ++j) s += row[j] * row[j];
      }
      // Pairs with b > c are stored without a diagonal, so b = 3, c = 1 goes to 3 + 1 = 4. The
      // factor 4 is the same as summing the squares of 2 P_ij.
      bond[i64{b} * (b - 1) / 2 + c] = 4.0 * s;
    }
}

void oos_block_traces_packed(double* q, const double* P, const int* off, int nblk) {
  for (int b = 0; b < nblk; ++b) {
    double s = 0.0;
    for (int i = off[b]; i < off[b + 1]; ++i) s += P[reports_packed_size(i) + i];
    q[b] = s;
  }
}

void oos_block_charge_compare(const double* A, const double* B, const int* off, int nblk) {
  if (nblk < 1) return;
  // qA, qB and dq must lie back to back, because they are printed below as the three columns of
  // one nblk x 3 matrix.
  MemDoubles work(3 * i64{nblk});
  double* qA = work.data();
  double* qB = qA + nblk;
  double* dq = qB + nblk;
  oos_block_traces_packed(qA, A, off, nblk);
  oos_block_traces_packed(qB, B, off, nblk);
  for (int b = 0; b < nblk; ++b) dq[b] = qA[b] - qB[b];
  std::printf("dq: %13.10lf\n", vec_sum(dq, nblk));
  out_print_matrix(qA, nblk, 3, 0);
}

void oos_block_bond_compare(const double* X, const double* D, const int* off, int nblk) {
  if (nblk < 1) return;
  const int n = off[nblk];
  const i64 len = reports_packed_size(n);
  const i64 nb = i64{nblk} * (nblk - 1) / 2;
  MemDoubles work(len + 3 * nb);
  double* dX = work.data();
  double* bond0 = dX + len;
  double* bond = bond0 + nb;
  double* db = bond + nb;
  oos_block_bond_indices(bond0, D, off, nblk);
  oos_block_bond_indices(bond, X, off, nblk);
  for (i64 k = 0; k < len; ++k) dX[k] = X[k] - D[k];
  for (i64 k = 0; k < nb; ++k) db[k] = bond[k] - bond0[k];
  std::printf("D:\n");
  out_print_matrix(X, n, 0, 6);
  std::printf("dD: max=%5.0e\n", vec_max_abs(dX, len));
  out_print_matrix(dX, n, 0, 6);
  std::printf("bond0:\n");
  // The strict triangle of nblk blocks has the length of a full packed triangle of order nblk - 1,
  // for nblk = 4 six values, so it prints as one. Its first row belongs to the second block.
  out_print_matrix(bond0, nblk - 1, 0, 6);
  std::printf("bond:\n");
  out_print_matrix(bond, nblk - 1, 0, 6);
  std::printf("db: max=%5.0e\n", vec_max_abs(db, nb));
  out_print_matrix(db, nblk - 1, 0, 6);
  std::fflush(stdout);
}

void oos_occupation_spectrum(const double* P, int n, int No, int mode) {
  // At least one orbital on each side is required because o[No - 1] and o[No] are both read for
  // the summary line.
  blockden_check_count("occupation spectrum", n, No, 1, 1);
  const i64 len = reports_packed_size(n);
  double* A = mem_take_doubles_master(len + i64{n} * n + n);
  // Where A is null, V and o become null too, so no offset is added to a null pointer.
  double* V = A ? A + len : nullptr;
  double* o = V ? V + i64{n} * n : nullptr;
  if (run_state.master) vec_copy(A, P, len);
  eig_sym_mpi(A, V, o, n);
  if (run_state.master) {
    // After the descending sort the first No columns of V are the most occupied vectors, and the
    // empty ones start at V + No * n.
    eig_sort_vectors(V, o, n, n, -1);
    std::printf("\noD: %11.8lf %11.8lf %11.8lf %11.8lf\n\n", o[0], o[No - 1], o[No], o[n - 1]);
    if (mode > 1) {
      std::printf("o:\n");
      out_print_matrix(o, 1, No, 0);
      std::printf("C:\n");
      out_print_matrix(V, n, No, 0);
      std::printf("o:\n");
      out_print_matrix(o + No, 1, n - No, 0);
      std::printf("C:\n");
      out_print_matrix(V + i64{No} * n, n, n - No, 0);
    } else if (mode == 1) {
      std::printf("o:\n");
      out_print_matrix(o, No, 1, 0);
      std::printf("v:\n");
      out_print_matrix(o + No, n - No, 1, 0);
    }
    std::fflush(stdout);
  }
  mem_give_master(A);
}

void oos_idempotency_defect_print(const double* P, const int* off, int nblk) {
  if (nblk < 1) return;
  const int n = off[nblk];
  const i64 len = reports_packed_size(n);
  double* R = mem_take_doubles_master(len);
  // R receives -P P, and the master then adds P. The square of a symmetric matrix is symmetric, so
  // the packed form holds all of it.
  mat_mult(P, P, R, n, n, n, -1.0, 0.0, 0, 0, 0);
  if (run_state.master) {
    for (i64 k = 0; k < len; ++k) R[k] += P[k];
    std::printf("\n\nD - DD:\n");
    out_print_partitioned_matrix(R, off, off, n, 0, 5);
  }
  mem_give_master(R);
}

void oos_natural_orbital_print(const double* P, const int* off, int No, int nblk) {
  // Without blocks n becomes 0 and the check below stops the run before off is used again.
  const int n = nblk >= 1 ? off[nblk] : 0;
  blockden_check_count("natural orbitals", n, No, 0, 0);
  const i64 len = reports_packed_size(n);
  double* A = mem_take_doubles_master(len + i64{n} * n + n);
  double* V = A ? A + len : nullptr;
  double* o = V ? V + i64{n} * n : nullptr;
  if (run_state.master) vec_copy(A, P, len);
  eig_sym_mpi(A, V, o, n);
  if (run_state.master) {
    eig_sort_vectors(V, o, n, n, -1);
    // No is just a column boundary here, so 0 and n are accepted and leave one of the two groups
    // empty.
    const int cols[3] = {0, No, n};
    std::printf("\n\no:\n");
    out_print_partitioned_matrix(o, nullptr, cols, 1, n, 5);
    std::printf("C:\n");
    out_print_partitioned_matrix(V, off, cols, n, n, 5);
  }
  mem_give_master(A);
}

// With mode > 0 the selected blocks of M are copied into the compact Q; otherwise the blocks of Q
// are added onto their places in M.
void oos_block_subset_gather(double* M, double* Q, const int* off, const int* sel, int nsel,
                             int mode) {
  if (nsel < 1) return;
  int largest = 0, nq = 0;
  for (int k = 0; k < nsel; ++k) {
    const int m = off[sel[k] + 1] - off[sel[k]];
    largest = std::max(largest, m);
    nq += m;
  }
  // M is addressed only up to the end of the highest selected block, which works because a packed
  // lower triangle begins with the triangles of all smaller orders. With off = {0,2,5,9} and sel =
  // {0,2}, nm is 9 and nq is 2 + 4 = 6.
  const int nm = off[*std::max_element(sel, sel + nsel) + 1];
  const i64 bl = i64{largest} * largest;
  MemDoubles work(2 * bl);
  double* buf = work.data();
  double* add = buf + bl;
  int qi = 0; // compact offset of list position i
  for (int i = 0; i < nsel; ++i) {
    const int bi = sel[i], mi = off[bi + 1] - off[bi];
    int qj = 0;
    // Stopping at j = i visits each block pair of the triangle once; running over all j would add
    // the off-diagonal blocks twice in the adding mode.
    for (int j = 0; j <= i; ++j) {
      const int bj = sel[j], mj = off[bj + 1] - off[bj];
      if (mode > 0) {
        mat_block_copy(M, buf, nm, nm, 0, off[bj], off[bi], mj, mi, 1);
        mat_block_copy(Q, buf, nq, nq, 0, qj, qi, mj, mi, 0);
      } else {
        // Adding needs both blocks unpacked first: M goes to buf, Q to add, and the sum is written
        // back to M while Q stays as it was.
        mat_block_copy(M, buf, nm, nm, 0, off[bj], off[bi], mj, mi, 1);
        mat_block_copy(Q, add, nq, nq, 0, qj, qi, mj, mi, 1);
        vec_axpy(buf, add, i64{mj} * mi, 1.0);
        mat_block_copy(M, buf, nm, nm, 0, off[bj], off[bi], mj, mi, 0);
      }
      qj += mj;
    }
    qi += mi;
  }
}

} // namespace talvero
