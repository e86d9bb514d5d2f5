// Overlap rotation densities of two orbital sets and the Yvo update.
#include "correlation/incore/overlap_rotation.hpp"

#include "integrals/eri/stored_jk.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Master-only storage: empty on the other processes, which take part in the
// products with null operands.
Vec master_vec(i64 count) { return run_state.master ? Vec(count, 0.0) : Vec(); }

// The offset leaves the leading entries of x at the zeros master_vec gave them. The record itself
// holds just count values, so x needs offset + count elements.
void read_on_master(record_name<double> r, Vec& x, i64 count, i64 offset = 0) {
  if (run_state.master) rec_read_as(r, x.data() + offset, count);
}
void write_on_master(record_name<double> r, const Vec& x, i64 count) {
  if (run_state.master) rec_write_as(r, x.data(), count);
}

} // namespace

// Reads both triangles of O but fills just the packed lower ones of Z and W. With O(n,i) = 0.3,
// O(i,n) = 0.1, eps_i = -1.0 and eps_n = -0.5: de = -0.5, z = 0.2 / -1.0 = -0.2 and W = -0.1 -
// 0.15 = -0.25.
void icc_overlap_rotation_block(double* Z, double* W, const double* O, const double* nd,
                                const double* eps, int m, double threshold) {
  for (int n = 0; n < m; ++n) {
    const i64 row = i64(n) * (n + 1) / 2;
    for (int i = 0; i < n; ++i) {
      const double oni = O[n + i64(i) * m], oin = O[i + i64(n) * m];
      const double de = eps[i] - eps[n];
      // A near-degenerate pair gets zero instead of a division by a vanishing gap; its W then
      // keeps just the overlap average.
      const double z = std::fabs(de) <= threshold ? 0.0 : (oni - oin) / (2.0 * de);
      Z[row + i] = z;
      W[row + i] = -0.25 * (oin + oni) - 0.5 * z * (eps[i] + eps[n]);
    }
    Z[row + n] = nd[n];
    W[row + n] = -0.5 * O[n + i64(n) * m] - eps[n] * nd[n];
  }
}

void icc_overlap_rotation_densities(const icc_overlap_rotation_args& a) {
  const int N = a.N, No = a.No, Nv = a.N - a.No;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2;
  Vec C1 = master_vec(n2), C2 = master_vec(n2), eo = master_vec(No), ev = master_vec(Nv),
      no = master_vec(No), nv = master_vec(Nv);
  read_on_master(a.c1, C1, n2);
  read_on_master(a.c2, C2, n2);
  read_on_master(a.eps_o, eo, No);
  read_on_master(a.eps_v, ev, Nv);
  // The record lacks the first nf occupied values, so reading starts at position nf and those
  // diagonals stay zero.
  read_on_master(a.n_o, no, No - a.nf, a.nf);
  read_on_master(a.n_v, nv, Nv);
  const bool m = run_state.master;
  // Gives null off the master, where the vectors are empty and an offset would point nowhere. The
  // products are collective and so stay outside the master branches.
  auto at = [m](Vec& x, i64 off = 0) { return m ? x.data() + off : nullptr; };
  const i64 vo = i64(N) * No;  // the virtual columns of an orbital set
  Vec Ooo = master_vec(i64(No) * No), Ovv = master_vec(i64(Nv) * Nv),
      Ovo = master_vec(i64(Nv) * No), Q = master_vec(i64(Nv) * No);
  // The trailing flags describe the operands and the result: -1 transposed, 1 full, 0 packed
  // symmetric. No metric stands between C2 and C1 here; the blocks are plain coefficient products.
  mat_mult(at(C2), at(C1), at(Ooo), No, N, No, 1.0, 0.0, -1, 1, 1);
  mat_mult(at(C2, vo), at(C1, vo), at(Ovv), Nv, N, Nv, 1.0, 0.0, -1, 1, 1);
  mat_mult(at(C2, vo), at(C1), at(Ovo), Nv, N, No, 1.0, 0.0, -1, 1, 1);
  mat_mult(at(C1, vo), at(C2), at(Q), Nv, N, No, 1.0, 0.0, -1, 1, 1);
  const i64 po = i64(No) * (No + 1) / 2, pv = i64(Nv) * (Nv + 1) / 2;
  Vec Zoo = master_vec(po), Woo = master_vec(po), Zvv = master_vec(pv), Wvv = master_vec(pv);
  Vec P = master_vec(np), A = master_vec(n2);
  if (m) {
    icc_overlap_rotation_block(Zoo.data(), Woo.data(), Ooo.data(), no.data(), eo.data(), No,
                               1e-12);
    icc_overlap_rotation_block(Zvv.data(), Wvv.data(), Ovv.data(), nv.data(), ev.data(), Nv,
                               1e-12);
    // P has to hold the record's present content before the accumulating product below, so a
    // second call on the same record adds the densities again.
    rec_read_as(a.p_ao, P.data(), np);
  }
  // A = [C2_o Zoo | C2_v Zvv]; P += A C2^T.
  mat_mult(at(C2), at(Zoo), at(A), N, No, No, 1.0, 0.0, 1, 0, 1);
  mat_mult(at(C2, vo), at(Zvv), at(A, vo), N, Nv, Nv, 1.0, 0.0, 1, 0, 1);
  // Beta 1.0 keeps the density already in P. C2 Z C2^T is symmetric, so packed storage loses
  // nothing.
  mat_mult(at(A), at(C2), at(P), N, N, N, 1.0, 1.0, 1, -1, 0);
  write_on_master(a.p_ao, P, np);
  if (m) {
    // Y is formed in place in Ovo, while Q stays unchanged because the energy-weighted matrix
    // still needs it.
    for (i64 x = 0; x < i64(Nv) * No; ++x) Ovo[x] -= Q[x];
    rec_write_as(a.y, Ovo.data(), i64(Nv) * No);
  }
  // A = [C2_o Woo - C2_v Q | C2_v Wvv]; W = A C2^T (packed).
  mat_mult(at(C2), at(Woo), at(A), N, No, No, 1.0, 0.0, 1, 0, 1);
  // Beta 1.0 adds to the occupied columns that the Woo product has just set, so this has to follow
  // it.
  mat_mult(at(C2, vo), at(Q), at(A), N, Nv, No, -1.0, 1.0, 1, 1, 1);
  mat_mult(at(C2, vo), at(Wvv), at(A, vo), N, Nv, Nv, 1.0, 0.0, 1, 0, 1);
  // The product is not symmetric (the Q term): W takes its symmetric part,
  // the part a contraction with a symmetric derivative matrix sees.
  Vec Wf = master_vec(n2), W = master_vec(np);
  mat_mult(at(A), at(C2), at(Wf), N, N, N, 1.0, 0.0, 1, -1, 1);
  // Averages mirrored elements: 0.4 and 0.2 are both represented by a stored 0.3. Diagonal
  // elements come out unchanged.
  if (m)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        W[i64(p) * (p + 1) / 2 + q] = 0.5 * (Wf[p + i64(q) * N] + Wf[q + i64(p) * N]);
  write_on_master(a.w_ao, W, np);
}

void icc_yvo_update(record_name<double> g_ao, record_name<double> w_ao, record_name<double> c2,
                    record_name<double> y, int N, int No) {
  const int Nv = N - No;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2, vo = i64(N) * No;
  const bool m = run_state.master;
  auto at = [m](Vec& x, i64 off = 0) { return m ? x.data() + off : nullptr; };
  Vec G = master_vec(np), C2 = master_vec(n2), Y = master_vec(i64(Nv) * No);
  read_on_master(g_ao, G, np);
  read_on_master(c2, C2, n2);
  read_on_master(y, Y, i64(Nv) * No);
  Vec X = master_vec(vo), M = master_vec(i64(No) * (No + 1) / 2);
  mat_mult(at(G), at(C2), at(X), N, N, No, 1.0, 0.0, 0, 1, 1);
  // M carries the factor -2 and the last product -1, which together give the +2 of the update. M
  // can be packed because G is symmetric.
  mat_mult(at(C2), at(X), at(M), No, N, No, -2.0, 0.0, -1, 1, 0);
  // Needs X = G C2_o, as M does, so both come before X is reused for C2_o M.
  mat_mult(at(C2, vo), at(X), at(Y), Nv, N, No, 4.0, 1.0, -1, 1, 1);
  Vec W = master_vec(np);
  if (m) {
    rec_write_as(y, Y.data(), i64(Nv) * No);
    Vec rows(i64(Nv) * No);
    // Turns the column-major Y into rows by virtual orbital for printing and halves the copy
    // alone: a stored 0.08 is printed as 0.04.
    for (int i = 0; i < No; ++i)
      for (int b = 0; b < Nv; ++b) rows[i64(b) * No + i] = 0.5 * Y[b + i64(i) * Nv];
    std::printf("Yvo:\n");
    out_print_matrix(rows.data(), Nv, No, 8);
    std::fflush(stdout);
    // Starts from the matrix that the densities step left in the record, so the final product adds
    // to it.
    rec_read_as(w_ao, W.data(), np);
  }
  mat_mult(at(C2), at(M), at(X), N, No, No, 1.0, 0.0, 1, 0, 1);
  mat_mult(at(X), at(C2), at(W), N, No, N, -1.0, 1.0, 1, -1, 0);
  write_on_master(w_ao, W, np);
}

// The order is fixed: the two-electron matrix is built from the density record just updated, and
// the last step adds to the Y and W records written by the first.
void icc_overlap_rotation_chain(const icc_overlap_rotation_args& a) {
  icc_overlap_rotation_densities(a);
  int2e_stored_jk_scaled(a.g_ao, a.p_ao, a.eri, a.N);
  icc_yvo_update(a.g_ao, a.w_ao, a.c2, a.y, a.N, a.No);
}

} // namespace talvero
