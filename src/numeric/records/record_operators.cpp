/*
 * Transforms and diagonalises symmetric matrices held in named scratch records, writing the
 * resulting vectors and eigenvalues, or matrix roots, back to records. In each routine the master
 * reads its operands into one work block, every process takes part in the products and
 * eigen-solves, and the master writes the results. The mat_mult and eig_sym_mpi calls therefore
 * stay outside the master-only branches and must run in the same order everywhere. Work areas are
 * reused under new contents as soon as the old ones are spent, so the order of steps matters.
 */
#include "numeric/records/record_operators.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Doubles in a packed triangle of order n, for example 10 for n = 4 and 0 for n = 0. The 64-bit
// argument keeps n * (n + 1) from overflowing where 32 bits would, as at n = 65536.
i64 packed_len_record_operators(i64 n) { return n * (n + 1) / 2; }


// Offset helper that keeps null pointers null on the other processes.
double* at_record_operators(double* base, i64 offset) { return base ? base + offset : nullptr; }

// Record names are compared as 16 bytes.
bool same_record(const char* a, const char* b) { return std::strncmp(a, b, 16) == 0; }

} // namespace

// Diagonalises X^T S (F + F2) S X and stores the eigenvectors taken back through X. F2 may be
// null, and then F is used alone. With n < 1 no record is touched.
void eig_rec_transform_diag(record_name<double> F, record_name<double> F2, record_name<double> S, record_name<double> X,
                            record_name<double> Cout, record_name<double> eout, int n) {
  if (n < 1) return;
  const i64 nn = n, sq = nn * nn, pk = packed_len_record_operators(nn);
  double* Xm = mem_take_doubles_master(3 * sq + 2 * pk + nn);
  double* T = at_record_operators(Xm, sq);  // dense work, later the result X*V
  double* V = at_record_operators(T, sq);   // eigenvectors
  double* Fp = at_record_operators(V, sq);  // packed operator
  double* Sp = at_record_operators(Fp, pk); // packed overlap
  double* w = at_record_operators(Sp, pk);
  if (run_state.master) {
    rec_read(F, 0, Fp, pk * 8);
    if (F2) {
      // T serves as the buffer for F2 before its first product; its n*n doubles hold the packed
      // triangle for any n >= 1.
      rec_read(F2, 0, T, pk * 8);
      vec_axpy(Fp, T, pk, 1.0);
    }
    rec_read(S, 0, Sp, pk * 8);
    rec_read(X, 0, Xm, sq * 8);
  }
  // S F S, then its matrix in the basis X.
  mat_mult(Fp, Sp, T, n, n, n, 1.0, 0.0, 0, 0, 1);
  // S F S is symmetric, so the packed triangle is enough, and it can replace F, which is not
  // needed again.
  mat_mult(Sp, T, Fp, n, n, n, 1.0, 0.0, 0, 1, 0);
  mat_mult(Fp, Xm, T, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xm, T, Fp, n, n, n, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(Fp, V, w, n);
  // Sorting comes before the product with X, so that column i of Cout belongs to value i of eout.
  if (run_state.master) eig_sort_vectors(V, w, n, n, -1);
  mat_mult(Xm, V, T, n, n, n, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    rec_write(Cout, 0, T, sq * 8);
    rec_write(eout, 0, w, nn * 8);
  }
  mem_give_master(Xm);
}

// Diagonalises the Fock matrix separately within the closed, open and virtual orbitals and
// overwrites C with the rotated orbitals. Couplings between blocks are never formed, so orbitals
// mix only inside their own block. When Fb names a second record the mean of Fa and Fb is used.
void eig_rec_block_canonicalize(record_name<double> Fa, record_name<double> Fb, record_name<double> C, record_name<double> e,
                                record_name<double> e2, int n, int nclosed, int nopen) {
  const i64 nn = n > 0 ? n : 0, sq = nn * nn, pk = packed_len_record_operators(nn);
  double* Cm = mem_take_doubles_master(3 * sq + pk + 2 * nn);
  double* T = at_record_operators(Cm, sq);   // F*C, later the block eigenvectors
  double* Cn = at_record_operators(T, sq);   // new orbitals
  double* Fp = at_record_operators(Cn, sq);  // packed Fock matrix, later the packed blocks
  double* ev = at_record_operators(Fp, pk);  // orbital energies
  double* dv = at_record_operators(ev, nn);  // e2 values
  const bool two = Fb && !same_record(Fa, Fb);
  if (run_state.master) {
    rec_read(C, 0, Cm, sq * 8);
    rec_read(Fa, 0, Fp, pk * 8);
    if (two) {
      // Cn is free until the new orbitals are formed, so it buffers Fb here.
      rec_read(Fb, 0, Cn, pk * 8);
      vec_scale(Fp, pk, 0.5);
      vec_axpy(Fp, Cn, pk, 0.5);
    }
  }
  mat_mult(Fp, Cm, T, n, n, n, 1.0, 0.0, 0, 1, 1);

  // Blocks: closed, open, virtual; first orbital and size of each.
  const int first[3] = {0, nclosed, nclosed + nopen};
  const int size[3] = {nclosed, nopen, n - nclosed - nopen};
  // With n = 10, nclosed = 3 and nopen = 2 the sizes are 3, 2, 5, giving fpos = 0, 6, 9 and vpos =
  // 0, 9, 13. The blocks then fill 24 of the 55 packed doubles and 38 of the 100 in T.
  i64 fpos[3] = {0, 0, 0}; // packed block offsets inside Fp
  i64 vpos[3] = {0, 0, 0}; // eigenvector block offsets inside T
  {
    i64 f = 0, v = 0;
    for (int b = 0; b < 3; ++b) {
      const i64 nb = size[b] > 0 ? size[b] : 0;
      fpos[b] = f;
      vpos[b] = v;
      f += packed_len_record_operators(nb);
      v += nb * nb;
    }
  }
  // The packed blocks C_b^T T_b overwrite the Fock matrix (their total size
  // fits in it); T_b is read before any block eigenvectors are stored.
  for (int b = 0; b < 3; ++b) {
    if (size[b] < 1) continue;
    const i64 off = static_cast<i64>(first[b]) * nn;
    mat_mult(at_record_operators(Cm, off), at_record_operators(T, off), at_record_operators(Fp, fpos[b]), size[b], n, size[b], 1.0, 0.0, -1, 1, 0);
  }
  timer_op("Diagonalization", '-');
  for (int b = 0; b < 3; ++b) {
    if (size[b] < 1) continue;
    eig_sym_mpi(at_record_operators(Fp, fpos[b]), at_record_operators(T, vpos[b]), at_record_operators(ev, first[b]), size[b]);
  }
  timer_op("Diagonalization", '+');
  for (int b = 0; b < 3; ++b) {
    if (size[b] < 1) continue;
    const i64 off = static_cast<i64>(first[b]) * nn;
    // The product goes to Cn because Cm is still an operand; each block keeps its column range, so
    // orbitals and energies stay aligned.
    mat_mult(at_record_operators(Cm, off), at_record_operators(T, vpos[b]), at_record_operators(Cn, off), n, size[b], size[b], 1.0, 0.0, 1, 1, 1);
  }
  if (run_state.master) {
    rec_write(C, 0, Cn, sq * 8);
    rec_write(e, 0, ev, nn * 8);
  }

  if (e2) {
    // Diagonal of C^T ((Fa - Fb)/2) C in the new orbitals.
    if (run_state.master) {
      // Fp now holds the blocks, so Fa is read again, and Cm can take Fb because the new orbitals
      // are in Cn. A null Fb is replaced by Fa, which makes all e2 values zero.
      rec_read(Fa, 0, Fp, pk * 8);
      rec_read(Fb ? Fb : Fa, 0, Cm, pk * 8);
      vec_scale(Fp, pk, 0.5);
      vec_axpy(Fp, Cm, pk, -0.5);
    }
    mat_mult(Fp, Cn, T, n, n, n, 1.0, 0.0, 0, 1, 1);
    if (run_state.master) {
      // Only the diagonal is wanted, so column i of C is dotted with column i of the product
      // instead of forming the full matrix.
      for (i64 i = 0; i < nn; ++i) dv[i] = vec_dot(Cn + i * nn, T + i * nn, nn);
      rec_write(e2, 0, dv, nn * 8);
    }
  }
  mem_give_master(Cm);
}

// Projects M onto the m vectors of V starting at vector first, diagonalises the m x m result and
// rotates those vectors in place; the rest of V and e stay as they were. No overlap matrix enters,
// so the vectors must be orthonormal for the values to be eigenvalues of M within their span.
void eig_rec_subspace_diag(const char* M, const char* V, const char* U, const char* e, int n,
                           int first, int m) {
  if (m < 1) return;
  const i64 nn = n > 0 ? n : 0, mm = m;
  const i64 vlen = nn * mm;
  double* Mp = mem_take_doubles_master(packed_len_record_operators(nn) + 2 * vlen + packed_len_record_operators(mm) + mm * mm + mm);
  double* Vm = at_record_operators(Mp, packed_len_record_operators(nn));
  double* W = at_record_operators(Vm, vlen);
  double* Mq = at_record_operators(W, vlen);
  double* Um = at_record_operators(Mq, packed_len_record_operators(mm));
  double* ev = at_record_operators(Um, mm * mm);
  // Byte offset of vector first: n = 100 and first = 20 give 16000, while the matching energies
  // start at byte 160 of e.
  const i64 offset = static_cast<i64>(first) * nn * 8;
  if (run_state.master) {
    rec_read(M, 0, Mp, packed_len_record_operators(nn) * 8);
    rec_read(V, offset, Vm, vlen * 8);
  }
  mat_mult(Mp, Vm, W, n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(Vm, W, Mq, m, n, m, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(Mq, Um, ev, m);
  mat_mult(Vm, Um, W, n, m, m, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) {
    rec_write(V, offset, W, vlen * 8);
    rec_write(e, static_cast<i64>(first) * 8, ev, mm * 8);
    // U is optional and receives the m x m rotation from the start of its record, not shifted by
    // first.
    if (U) rec_write(U, 0, Um, mm * mm * 8);
  }
  mem_give_master(Mp);
}

// Writes S^(1/2) followed by S^(-1/2), both packed, into record S12; the second starts n(n+1)/2
// doubles in.
void eig_sqrt_inverse_sqrt(const char* S, const char* S12, int n) {
  if (n < 1) return;
  const i64 nn = n, sq = nn * nn, pk = packed_len_record_operators(nn);
  // R and Q adjacent, so that S12 is written in one piece.
  double* R = mem_take_doubles_master(3 * pk + sq + nn);
  double* Q = at_record_operators(R, pk);
  double* Sp = at_record_operators(Q, pk);
  double* V = at_record_operators(Sp, pk);
  double* w = at_record_operators(V, sq);
  if (run_state.master) {
    rec_read(S, 0, Sp, pk * 8);
    // The solver works on a copy, since Q is later overwritten with S^(-1/2) while S itself is
    // needed for the last product.
    vec_copy(Q, Sp, pk);
  }
  eig_sym_mpi(Q, V, w, n);
  if (run_state.master) {
    std::printf(" s=%7.1e\n", w[0]);
    mat_scale_rows_pow(V, w, n, n, 2); // vector k times |w_k|^(-1/4)
  }
  // Each factor V carries w^(-1/4), so the product carries w^(-1/2): for w = 16, 0.5 * 0.5 = 0.25.
  // Multiplying by S below then gives 16 * 0.25 = 4, the square root, without a second scaling of
  // V.
  mat_mult(V, V, Q, n, n, n, 1.0, 0.0, 1, -1, 0); // S^(-1/2)
  mat_mult(Sp, Q, R, n, n, n, 1.0, 0.0, 0, 0, 0); // S^(1/2)
  if (run_state.master) rec_write(S12, 0, R, 2 * pk * 8);
  mem_give_master(R);
}

} // namespace talvero
