// Orbital-response record algebra. Operands live on the master (null on
// the other processes); every product is the collective mat_mult, so all
// processes make the same calls in the same order.
#include "scf/response/orbital_response_algebra.hpp"

#include "numeric/kernels/small_utilities.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/steps/scf_records.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reads orbitals, packed matrices and response vectors from records, combines them by matrix
// products, and writes back blocks, densities or accumulated sums. Matrix buffers come from one
// MasterBlock per routine and are null off the master, while mult is still called there so that
// the collective products stay matched. Dense blocks are stored by columns and symmetric matrices
// as packed lower triangles. Closed-shell vectors are virtual by occupied blocks; open-shell
// vectors join three blocks whose layout split defines. The last routine solves two Sylvester
// equations and builds energies, densities and a weighted matrix from their solutions.
constexpr double kSylvesterTolerance = 1e-10;
constexpr int kSylvesterIterations = 64;

// Reports the fixed iteration limit together with the residual left by the failed solve. It does
// not return, so the caller never goes on with an unconverged solution.
[[noreturn]] void stop_sylvester_unconverged(double residual) {
  run_stop_not_converged("orbital response Sylvester equations", kSylvesterIterations,
                         "iterations", "fixed limit of the orbital response solve", residual);
}

// Work space on the master, cut into consecutive pieces and released when
// the block goes out of scope (blocks nest in stack order).
class MasterBlock {
public:
  // At least one double is requested, so an empty problem still makes a matching take and give.
  explicit MasterBlock(i64 n) : base_(mem_take_doubles_master(std::max<i64>(n, 1))) {}
  ~MasterBlock() { mem_give_master(base_); }
  MasterBlock(const MasterBlock&) = delete;
  MasterBlock& operator=(const MasterBlock&) = delete;
  // Hands out the next n doubles. The pieces asked for must add up to no more than the
  // constructor's n, since nothing here checks it; when a piece is added to a routine, its size
  // has to be added to the total as well. Off the master the result is null.
  double* take(i64 n) {
    double* p = base_ ? base_ + used_ : nullptr;
    used_ += n;
    return p;
  }

private:
  double* base_;
  i64 used_ = 0;
};

// Negative extents count as zero. The cast comes before the product, so 50000 by 50000 gives
// 2500000000 instead of overflowing an int.
i64 dim(int a, int b) { return static_cast<i64>(std::max(a, 0)) * std::max(b, 0); }

// Keeps null as null, so block pointers can be formed on processes that hold no data.
double* at_orbital_response_algebra(double* base, i64 offset) { return base ? base + offset : nullptr; }

// Offset and count are in doubles and become bytes here: offset 22 starts at byte 176. An empty
// block does not touch the record.
void read_orbital_response_algebra(const char* rec, i64 offset, double* buf, i64 n) {
  if (run_state.master && n > 0) rec_read(rec, 8 * offset, buf, 8 * n);
}

void write_orbital_response_algebra(const char* rec, i64 offset, const double* buf, i64 n) {
  if (run_state.master && n > 0) rec_write(rec, 8 * offset, buf, 8 * n);
}

void read_columns(const char* rec, double* buf, int n, int first, int count) {
  if (run_state.master) scf_read_columns(rec, buf, n, first, count);
}

// Z (m x n) = beta Z + alpha op(A) op(B); empty shapes do nothing.
void mult(const double* A, const double* B, double* Z, int m, int k, int n, double alpha,
          double beta, int codeA, int codeB, int codeZ) {
  // The shape arguments have to agree on all processes, so that each of them either returns here
  // or enters the collective product.
  if (m <= 0 || n <= 0) return;
  // With no inner dimension the product is zero, but Z must still be scaled. With beta = 0 this
  // clears a fresh work buffer that the caller goes on to use or write.
  if (k <= 0) {
    if (run_state.master && beta != 1.0) {
      // A packed result has only its triangle: m = 3 gives 6 elements, against 9 for a dense 3 by
      // 3 block.
      const i64 len = codeZ == 0 ? static_cast<i64>(m) * (m + 1) / 2 : dim(m, n);
      // For beta = 0 the element is assigned, not multiplied, so a NaN left in uninitialised work
      // space cannot survive.
      for (i64 q = 0; q < len; ++q) Z[q] = beta == 0.0 ? 0.0 : beta * Z[q];
    }
    return;
  }
  // Code 0 marks a packed symmetric matrix, 1 a dense one and -1 a dense one used transposed. A
  // product stored with codeZ = 0 must be symmetric, because only one triangle is kept.
  mat_mult(A, B, Z, m, k, n, alpha, beta, codeA, codeB, codeZ);
}

// out (ra x rb, dense) = beta out + alpha Ca^T M Cb for a packed n x n M;
// T is n x rb work space.
void transform(double* out, const double* Ca, const double* M, const double* Cb, double* T, int n,
               int ra, int rb, double alpha, double beta) {
  // T is overwritten, so it must not overlap out or one of the factors.
  mult(M, Cb, T, n, n, rb, 1.0, 0.0, 0, 1, 1);
  mult(Ca, T, out, ra, n, rb, alpha, beta, -1, 1, 1);
}

// P (packed n x n) = beta P + alpha (U V^T + V U^T) for two n x k blocks, as
// one symmetric product of [U V] and [V U].
void symmetric_pair(double* P, const double* U, const double* V, int n, int k, double alpha,
                    double beta) {
  // This block nests on top of the caller's block and is released on return, before the caller's
  // own.
  MasterBlock w(4 * dim(n, k));
  double* L = w.take(2 * dim(n, k));
  double* R = w.take(2 * dim(n, k));
  if (run_state.master) {
    const i64 nk = dim(n, k);
    std::copy_n(U, nk, L);
    std::copy_n(V, nk, L + nk);
    std::copy_n(V, nk, R);
    std::copy_n(U, nk, R + nk);
  }
  // [U V] [V U]^T = U V^T + V U^T is symmetric as a whole, which is what permits the packed
  // result; U V^T alone would not be. The inner dimension is therefore 2k. With k = 0, mult still
  // applies beta, so beta = 0 leaves a zero matrix.
  mult(L, R, P, n, 2 * k, n, alpha, beta, 1, -1, 0);
}

// Packed sum of two packed matrices with factors.
void packed_sum(double* out, const double* A, double a, const double* B, double b, int n) {
  if (!run_state.master) return;
  const i64 pk = scf_packed_size(n);
  // Works element by element, so out may be the same buffer as A or B; the Sylvester routine
  // relies on this.
  for (i64 q = 0; q < pk; ++q) out[q] = a * A[q] + b * B[q];
}

// Restricted open-shell vector pieces.
struct RohfVector {
  double* Z1;
  double* Z2;
  double* Z3;
};

// Z1 is s by c, Z2 is v by c and Z3 is v by s, stored one after the other. With c = 2, s = 1, v =
// 3 they start at 0, 2 and 8, and the vector has 11 elements. The record format follows this
// order, so changing it affects each routine that reads or writes such a vector.
RohfVector split(double* Z, int c, int s, int v) {
  return {Z, at_orbital_response_algebra(Z, dim(s, c)), at_orbital_response_algebra(Z, dim(s, c) + dim(v, c))};
}

i64 rohf_length(int c, int s, int v) { return dim(s, c) + dim(v, c) + dim(v, s); }

} // namespace

// Forms, for each pair of orbital sets, D_upper^T C_lower - C_upper^T D_lower. The first product
// of a pair overwrites the block and the second subtracts from it, so their order matters. When D
// equals C the two terms cancel and the vector is zero.
void scf_orbital_difference_blocks(const char* out_rec, const char* C_rec, const char* D_rec,
                                   int n, int first, int c, int s, int v) {
  const int w = c + s + v;
  MasterBlock b(2 * dim(n, w) + rohf_length(c, s, v));
  double* C = b.take(dim(n, w));
  double* D = b.take(dim(n, w));
  double* Z = b.take(rohf_length(c, s, v));
  read_columns(C_rec, C, n, first, w);
  read_columns(D_rec, D, n, first, w);
  // The window starting at column first is ordered c, s, v, so the sets are column offsets into
  // one buffer.
  const double *Cc = C, *Cs = at_orbital_response_algebra(C, dim(n, c)), *Cv = at_orbital_response_algebra(C, dim(n, c + s));
  const double *Dc = D, *Ds = at_orbital_response_algebra(D, dim(n, c)), *Dv = at_orbital_response_algebra(D, dim(n, c + s));
  const RohfVector z = split(Z, c, s, v);
  mult(Ds, Cc, z.Z1, s, n, c, 1.0, 0.0, -1, 1, 1);
  mult(Cs, Dc, z.Z1, s, n, c, -1.0, 1.0, -1, 1, 1);
  mult(Dv, Cc, z.Z2, v, n, c, 1.0, 0.0, -1, 1, 1);
  mult(Cv, Dc, z.Z2, v, n, c, -1.0, 1.0, -1, 1, 1);
  mult(Dv, Cs, z.Z3, v, n, s, 1.0, 0.0, -1, 1, 1);
  mult(Cv, Ds, z.Z3, v, n, s, -1.0, 1.0, -1, 1, 1);
  write_orbital_response_algebra(out_rec, 0, Z, rohf_length(c, s, v));
}

// Turns one open-shell vector into two packed densities scaled by x. Z2 enters both, Z3 only the
// first and Z1 only the second.
void scf_rohf_response_densities(const char* Pa_rec, const char* Pb_rec, const char* C_rec,
                                 const char* Z_rec, int n, int first, double x, int c, int s,
                                 int v) {
  const int w = c + s + v;
  const i64 pk = scf_packed_size(n);
  MasterBlock b(dim(n, w) + rohf_length(c, s, v) + dim(n, c + s) + pk);
  double* C = b.take(dim(n, w));
  double* Z = b.take(rohf_length(c, s, v));
  double* U = b.take(dim(n, c + s));
  double* P = b.take(pk);
  read_columns(C_rec, C, n, first, w);
  read_orbital_response_algebra(Z_rec, 0, Z, rohf_length(c, s, v));
  const double *Cc = C, *Cs = at_orbital_response_algebra(C, dim(n, c)), *Cv = at_orbital_response_algebra(C, dim(n, c + s));
  const RohfVector z = split(Z, c, s, v);
  // Alpha: [C_v Z2, C_v Z3] paired with [C_c, C_s].
  mult(Cv, z.Z2, U, n, v, c, 1.0, 0.0, 1, 1, 1);
  mult(Cv, z.Z3, at_orbital_response_algebra(U, dim(n, c)), n, v, s, 1.0, 0.0, 1, 1, 1);
  // Cc is passed with c + s columns: this works because Cs follows Cc directly in C, just as the
  // Z3 part of U follows its first c columns.
  symmetric_pair(P, U, Cc, n, c + s, x, 0.0);
  write_orbital_response_algebra(Pa_rec, 0, P, pk);
  // Beta: C_v Z2 + C_s Z1 paired with C_c.
  mult(Cv, z.Z2, U, n, v, c, 1.0, 0.0, 1, 1, 1);
  // Adds to the Z2 part with beta = 1, so it has to follow the product that resets U.
  mult(Cs, z.Z1, U, n, s, c, 1.0, 1.0, 1, 1, 1);
  // P is reused, and beta = 0 replaces the first density. With c = 0 it becomes a zero matrix, not
  // a copy of the previous one.
  symmetric_pair(P, U, Cc, n, c, x, 0.0);
  write_orbital_response_algebra(Pb_rec, 0, P, pk);
}

// For each vector Z forms C_v Z C_o^T plus its transpose. Vectors are read at first + k stride,
// counted in doubles, while the densities are written back to back. With first = 10 and stride =
// 6, item k = 2 starts at element 22.
void scf_response_densities(const char* D_rec, const char* C_rec, const char* Z_rec, int first,
                            int stride, int n, int o, int count) {
  const int v = n - o;
  const i64 pk = scf_packed_size(n);
  MasterBlock b(dim(n, n) + dim(v, o) + dim(n, o) + pk);
  double* C = b.take(dim(n, n));
  double* Z = b.take(dim(v, o));
  double* U = b.take(dim(n, o));
  double* D = b.take(pk);
  read_columns(C_rec, C, n, 0, n);
  for (int k = 0; k < count; ++k) {
    read_orbital_response_algebra(Z_rec, first + static_cast<i64>(k) * stride, Z, dim(v, o));
    mult(at_orbital_response_algebra(C, dim(n, o)), Z, U, n, v, o, 1.0, 0.0, 1, 1, 1);
    // C can stand for C_o because the occupied orbitals are its first o columns.
    symmetric_pair(D, U, C, n, o, 1.0, 0.0);
    write_orbital_response_algebra(D_rec, k * pk, D, pk);
  }
}

// Writes a packed matrix that has half of the vector on its diagonal and zeros elsewhere,
// replacing the first triangle in P_rec. It makes no collective product, so the other processes
// can return at once.
void scf_half_diagonal_matrix(const char* P_rec, const char* v_rec, int n) {
  if (!run_state.master || n <= 0) return;
  const i64 pk = scf_packed_size(n);
  MasterBlock b(pk + n);
  double* P = b.take(pk);
  double* d = b.take(n);
  read_orbital_response_algebra(v_rec, 0, d, n);
  std::fill_n(P, pk, 0.0);
  // Row k starts after the k(k+1)/2 elements of the rows above it, so the diagonal of row 2 is
  // element 3 + 2 = 5.
  for (int k = 0; k < n; ++k) P[scf_packed_size(k) + k] = 0.5 * d[k];
  write_orbital_response_algebra(P_rec, 0, P, pk);
}

// Adds x (X_l . Y_k + X_k . Y_l) to the packed count by count matrix already in P_rec, so that
// record must hold valid values beforehand. All vectors are kept in memory at once, which lets a
// single product deliver every dot product.
void scf_pair_dot_matrix(const char* P_rec, const char* X_rec, const char* Y_rec, int first,
                         int stride, int c, double x, int e, int count) {
  if (count <= 0) return;
  const i64 len = dim(e, c);
  MasterBlock b(2 * len * count + dim(count, count) + scf_packed_size(count));
  double* X = b.take(len * count);
  double* Y = b.take(len * count);
  double* G = b.take(dim(count, count));
  double* P = b.take(scf_packed_size(count));
  for (int k = 0; k < count; ++k) {
    read_orbital_response_algebra(X_rec, first + static_cast<i64>(k) * stride, at_orbital_response_algebra(X, k * len), len);
    read_orbital_response_algebra(Y_rec, first + static_cast<i64>(k) * stride, at_orbital_response_algebra(Y, k * len), len);
  }
  // G(l, k) = X_l . Y_k.
  mult(X, Y, G, count, static_cast<int>(len), count, 1.0, 0.0, -1, 1, 1);
  // Must stay behind the collective product; returning earlier would leave the master alone in it.
  if (!run_state.master) return;
  read_orbital_response_algebra(P_rec, 0, P, scf_packed_size(count));
  // G itself need not be symmetric, hence both G(l, k) and G(k, l). On the diagonal they coincide,
  // and x = 1 adds 2 X_k . Y_k.
  for (int k = 0; k < count; ++k)
    for (int l = 0; l <= k; ++l)
      P[scf_packed_size(k) + l] += x * (G[l + static_cast<i64>(count) * k] +
                                        G[k + static_cast<i64>(count) * l]);
  write_orbital_response_algebra(P_rec, 0, P, scf_packed_size(count));
}

// Trace counterpart of the pair dot matrix, with the opposite sign: it subtracts x (tr A_k B_l +
// tr A_l B_k) from the stored matrix. The traces are taken on the master alone, so the early
// return needs no matching call elsewhere.
void scf_pair_trace_matrix(const char* P_rec, const char* A_rec, const char* B_rec, int first,
                           int stride, int n, double x, int count) {
  if (!run_state.master || count <= 0) return;
  const i64 pk = scf_packed_size(n);
  MasterBlock b(2 * pk * count + scf_packed_size(count));
  double* A = b.take(pk * count);
  double* B = b.take(pk * count);
  double* P = b.take(scf_packed_size(count));
  for (int k = 0; k < count; ++k) {
    read_orbital_response_algebra(A_rec, first + static_cast<i64>(k) * stride, A + k * pk, pk);
    read_orbital_response_algebra(B_rec, first + static_cast<i64>(k) * stride, B + k * pk, pk);
  }
  read_orbital_response_algebra(P_rec, 0, P, scf_packed_size(count));
  // Only l <= k is visited, as the sum is unchanged when k and l are swapped. A diagonal element
  // loses 2 x tr A_k B_k.
  for (int k = 0; k < count; ++k)
    for (int l = 0; l <= k; ++l)
      P[scf_packed_size(k) + l] -= x * (mat_trace_product(A + k * pk, B + l * pk, n, 0, 0) +
                                        mat_trace_product(A + l * pk, B + k * pk, n, 0, 0));
  write_orbital_response_algebra(P_rec, 0, P, scf_packed_size(count));
}

// For each pair X, Y transforms both to the orbital basis and subtracts energy-weighted Y blocks
// from the X blocks. The transformed occupied block of Y is also saved, at the same offsets as the
// OO block but in its own record.
void scf_cphf_rhs_blocks(record_name<double> VO_rec, record_name<double> OO_rec, record_name<double> SOO_rec,
                         record_name<double> X_rec, record_name<double> Y_rec, record_name<double> C_rec,
                         record_name<double> eo_rec, int vo_first, int oo_first, int vo_stride,
                         int oo_stride, int n, int o, int count) {
  const int v = n - o;
  const i64 pk = scf_packed_size(n);
  const i64 po = scf_packed_size(o);
  MasterBlock b(dim(n, n) + o + 2 * pk + 2 * dim(n, o) + 2 * dim(v, o) + 2 * po);
  double* C = b.take(dim(n, n));
  double* e = b.take(o);
  double* X = b.take(pk);
  double* Y = b.take(pk);
  double* TX = b.take(dim(n, o));
  double* TY = b.take(dim(n, o));
  double* VO = b.take(dim(v, o));
  double* G = b.take(dim(v, o));
  double* OO = b.take(po);
  double* SOO = b.take(po);
  read_columns(C_rec, C, n, 0, n);
  read_orbital_response_algebra(eo_rec, 0, e, o);
  const double* Cv = at_orbital_response_algebra(C, dim(n, o));
  for (int k = 0; k < count; ++k) {
    read_orbital_response_algebra(X_rec, k * pk, X, pk);
    read_orbital_response_algebra(Y_rec, k * pk, Y, pk);
    // The half-transformed TX and TY each serve two products, one with the virtual and one with
    // the occupied orbitals, so they must last until SOO is formed.
    mult(X, C, TX, n, n, o, 1.0, 0.0, 0, 1, 1);
    mult(Y, C, TY, n, n, o, 1.0, 0.0, 0, 1, 1);
    mult(Cv, TX, VO, v, n, o, 1.0, 0.0, -1, 1, 1);
    mult(Cv, TY, G, v, n, o, 1.0, 0.0, -1, 1, 1);
    mult(C, TX, OO, o, n, o, 1.0, 0.0, -1, 1, 0);
    mult(C, TY, SOO, o, n, o, 1.0, 0.0, -1, 1, 0);
    // The other processes have joined the products of this item and hold no buffers for the loops
    // below; they go straight to the next item.
    if (!run_state.master) continue;
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        // Columns run over occupied i and rows over virtual a, matching the dense layout that mult
        // produces.
        const i64 q = a + static_cast<i64>(v) * i;
        VO[q] -= G[q] * e[i];
      }
    // The mean of the two energies keeps the block symmetric, as packed storage demands. With e_i
    // = -1.0, e_j = -0.5 and SOO = 0.2 the element grows by 0.75 * 0.2 = 0.15.
    for (int i = 0; i < o; ++i)
      for (int j = 0; j <= i; ++j)
        OO[scf_packed_size(i) + j] -= 0.5 * (e[i] + e[j]) * SOO[scf_packed_size(i) + j];
    write_orbital_response_algebra(VO_rec, vo_first + static_cast<i64>(k) * vo_stride, VO, dim(v, o));
    write_orbital_response_algebra(OO_rec, oo_first + static_cast<i64>(k) * oo_stride, OO, po);
    write_orbital_response_algebra(SOO_rec, oo_first + static_cast<i64>(k) * oo_stride, SOO, po);
  }
}

// Adds C_v^T X C_o to the stored VO items and half of C_o^T X C_o to the stored OO items. Both
// targets are read before they are updated, so they must have been written earlier, for example by
// scf_cphf_rhs_blocks, which uses the same item layout.
void scf_mo_blocks_accumulate(const char* VO_rec, const char* OO_rec, const char* X_rec,
                              const char* C_rec, int vo_first, int oo_first, int vo_stride,
                              int oo_stride, int n, int o, int count) {
  const int v = n - o;
  const i64 pk = scf_packed_size(n);
  const i64 po = scf_packed_size(o);
  MasterBlock b(dim(n, n) + pk + dim(n, o) + dim(v, o) + po);
  double* C = b.take(dim(n, n));
  double* X = b.take(pk);
  double* T = b.take(dim(n, o));
  double* VO = b.take(dim(v, o));
  double* OO = b.take(po);
  read_columns(C_rec, C, n, 0, n);
  for (int k = 0; k < count; ++k) {
    const i64 vo_at = vo_first + static_cast<i64>(k) * vo_stride;
    const i64 oo_at = oo_first + static_cast<i64>(k) * oo_stride;
    read_orbital_response_algebra(X_rec, k * pk, X, pk);
    read_orbital_response_algebra(VO_rec, vo_at, VO, dim(v, o));
    read_orbital_response_algebra(OO_rec, oo_at, OO, po);
    mult(X, C, T, n, n, o, 1.0, 0.0, 0, 1, 1);
    mult(at_orbital_response_algebra(C, dim(n, o)), T, VO, v, n, o, 1.0, 1.0, -1, 1, 1);
    // The occupied block takes the factor 0.5, unlike the virtual-occupied block above.
    mult(C, T, OO, o, n, o, 0.5, 1.0, -1, 1, 0);
    write_orbital_response_algebra(VO_rec, vo_at, VO, dim(v, o));
    write_orbital_response_algebra(OO_rec, oo_at, OO, po);
  }
}

// Adds the orbital blocks of two packed matrices to a stored open-shell vector: B couples s with
// c, A couples v with s, and v with c takes their sum.
void scf_rohf_mo_blocks_accumulate(const char* R_rec, const char* A_rec, const char* B_rec,
                                   const char* C_rec, int n, int first, int c, int s, int v) {
  const int w = c + s + v;
  const i64 pk = scf_packed_size(n);
  const i64 L = rohf_length(c, s, v);
  // T needs only max(c, s) columns, because the right-hand set of each transform is c or s and
  // never v.
  MasterBlock b(dim(n, w) + 3 * pk + L + dim(n, std::max(c, s)));
  double* C = b.take(dim(n, w));
  double* A = b.take(pk);
  double* B = b.take(pk);
  double* F = b.take(pk);
  double* Z = b.take(L);
  double* T = b.take(dim(n, std::max(c, s)));
  read_columns(C_rec, C, n, first, w);
  read_orbital_response_algebra(A_rec, 0, A, pk);
  read_orbital_response_algebra(B_rec, 0, B, pk);
  read_orbital_response_algebra(R_rec, 0, Z, L);
  packed_sum(F, A, 1.0, B, 1.0, n);
  const double *Cc = C, *Cs = at_orbital_response_algebra(C, dim(n, c)), *Cv = at_orbital_response_algebra(C, dim(n, c + s));
  const RohfVector z = split(Z, c, s, v);
  transform(z.Z1, Cs, B, Cc, T, n, s, c, 1.0, 1.0);
  transform(z.Z2, Cv, F, Cc, T, n, v, c, 1.0, 1.0);
  transform(z.Z3, Cv, A, Cs, T, n, v, s, 1.0, 1.0);
  write_orbital_response_algebra(R_rec, 0, Z, L);
}

// Writes C_v^T X C_o + (e_a - e_i) W for each item. W and the result have separate buffers and
// each item is read before it is written, so out_rec may name the same record as W_rec.
void scf_vo_block_with_energy_diff(record_name<double> out_rec, record_name<double> W_rec, record_name<double> X_rec,
                                   record_name<double> C_rec, record_name<double> e_rec, int first, int stride,
                                   int n, int o, int count) {
  const int v = n - o;
  const i64 pk = scf_packed_size(n);
  MasterBlock b(dim(n, n) + n + pk + dim(n, o) + 2 * dim(v, o));
  double* C = b.take(dim(n, n));
  double* e = b.take(n);
  double* X = b.take(pk);
  double* T = b.take(dim(n, o));
  double* W = b.take(dim(v, o));
  double* out = b.take(dim(v, o));
  read_columns(C_rec, C, n, 0, n);
  read_orbital_response_algebra(e_rec, 0, e, n);
  for (int k = 0; k < count; ++k) {
    const i64 item = first + static_cast<i64>(k) * stride;
    read_orbital_response_algebra(X_rec, k * pk, X, pk);
    read_orbital_response_algebra(W_rec, item, W, dim(v, o));
    transform(out, at_orbital_response_algebra(C, dim(n, o)), X, C, T, n, v, o, 1.0, 0.0);
    if (!run_state.master) continue;
    for (int i = 0; i < o; ++i)
      for (int a = 0; a < v; ++a) {
        const i64 q = a + static_cast<i64>(v) * i;
        // Virtual energies begin at index o in the full list. For e_a = 0.5, e_i = -0.5 and W =
        // 0.1 the element gains 0.1.
        out[q] += (e[o + a] - e[i]) * W[q];
      }
    write_orbital_response_algebra(out_rec, item, out, dim(v, o));
  }
}

// Forms -C_o Z C_o^T from each packed occupied block. Input items follow first and stride, while
// the results are stored back to back.
void scf_occ_block_back_transform(const char* out_rec, const char* C_rec, const char* Z_rec,
                                  int first, int stride, int n, int o, int count) {
  const i64 pk = scf_packed_size(n);
  const i64 po = scf_packed_size(o);
  MasterBlock b(dim(n, o) + po + dim(n, o) + pk);
  double* C = b.take(dim(n, o));
  double* Z = b.take(po);
  double* T = b.take(dim(n, o));
  double* R = b.take(pk);
  read_columns(C_rec, C, n, 0, o);
  for (int k = 0; k < count; ++k) {
    read_orbital_response_algebra(Z_rec, first + static_cast<i64>(k) * stride, Z, po);
    mult(C, Z, T, n, o, o, 1.0, 0.0, 1, 0, 1);
    // T C^T is symmetric because Z is, so storing one triangle loses nothing. The minus sign
    // enters here.
    mult(T, C, R, n, o, n, -1.0, 0.0, 1, -1, 0);
    write_orbital_response_algebra(out_rec, k * pk, R, pk);
  }
}

// Divides each block by its orbital energy differences and scales by x. These are the diagonal
// factors of scf_rohf_hessian_fock_product when X and Y are the same matrix, diagonal in these
// orbitals with energies e: its mixed terms then vanish, and Z2 carries the doubled difference.
void scf_rohf_divide_energy_diff(const char* out_rec, const char* R_rec, const char* e_rec,
                                 int e_first, int c, int s, double x, int v) {
  if (!run_state.master) return;
  const i64 L = rohf_length(c, s, v);
  MasterBlock b(L + c + s + v);
  double* Z = b.take(L);
  double* e = b.take(c + s + v);
  read_orbital_response_algebra(R_rec, 0, Z, L);
  read_orbital_response_algebra(e_rec, e_first, e, c + s + v);
  const RohfVector z = split(Z, c, s, v);
  const double *ec = e, *es = e + c, *ev = e + c + s;
  // Energies are used as they stand, so paired orbitals must not have equal ones. With e_c = -1.2,
  // e_s = -0.2 and e_v = 0.3 the divisors are 1.0 for Z1, 3.0 for Z2 and 0.5 for Z3.
  for (int k = 0; k < c; ++k)
    for (int t = 0; t < s; ++t) z.Z1[t + static_cast<i64>(s) * k] /= es[t] - ec[k];
  for (int k = 0; k < c; ++k)
    for (int a = 0; a < v; ++a) z.Z2[a + static_cast<i64>(v) * k] /= 2.0 * (ev[a] - ec[k]);
  for (int t = 0; t < s; ++t)
    for (int a = 0; a < v; ++a) z.Z3[a + static_cast<i64>(v) * t] /= ev[a] - es[t];
  for (i64 q = 0; q < L; ++q) Z[q] *= x;
  write_orbital_response_algebra(out_rec, 0, Z, L);
}

// Applies a linear map built from X and Y to an open-shell vector: first a term inside each block,
// then three couplings between different blocks. Inputs are taken from z and results go to out, so
// no coupling sees a partly updated vector.
void scf_rohf_hessian_fock_product(record_name<double> out_rec, record_name<double> R_rec, record_name<double> X_rec,
                                   record_name<double> Y_rec, record_name<double> C_rec, int n, int first, int c,
                                   int s, int v) {
  const int w = c + s + v;
  const int big = std::max({c, s, v});
  const i64 pk = scf_packed_size(n);
  const i64 L = rohf_length(c, s, v);
  MasterBlock b(dim(n, w) + 3 * pk + 2 * L + dim(n, big) + 2 * dim(big, big) + dim(v, c) +
                dim(s, c) + dim(v, s));
  double* C = b.take(dim(n, w));
  double* X = b.take(pk);
  double* Y = b.take(pk);
  double* M = b.take(pk);  // F, then the mixed Fock matrices
  double* Z = b.take(L);
  double* out = b.take(L);
  double* T = b.take(dim(n, big));
  double* Guu = b.take(dim(big, big));  // upper-set block
  double* Gll = b.take(dim(big, big));  // lower-set block
  double* N = b.take(dim(v, c));
  double* M1 = b.take(dim(s, c));
  double* M2 = b.take(dim(v, s));
  read_columns(C_rec, C, n, first, w);
  read_orbital_response_algebra(X_rec, 0, X, pk);
  read_orbital_response_algebra(Y_rec, 0, Y, pk);
  read_orbital_response_algebra(R_rec, 0, Z, L);
  const double *Cc = C, *Cs = at_orbital_response_algebra(C, dim(n, c)), *Cv = at_orbital_response_algebra(C, dim(n, c + s));
  const RohfVector z = split(Z, c, s, v);
  const RohfVector o = split(out, c, s, v);

  // Diagonal terms U Z - Z L with the upper block U and the lower block L.
  auto diagonal = [&](double* Zo, const double* Zi, const double* Fm, const double* Cu, int nu,
                      const double* Cl, int nl) {
    // Guu, Gll and T are shared scratch, rewritten at each call and sized for the largest of the
    // three sets.
    transform(Guu, Cu, Fm, Cu, T, n, nu, nu, 1.0, 0.0);
    transform(Gll, Cl, Fm, Cl, T, n, nl, nl, 1.0, 0.0);
    // Overwrites Zo with beta = 0, which is why the three diagonal calls must come before the
    // couplings that accumulate into the same blocks.
    mult(Guu, Zi, Zo, nu, nu, nl, 1.0, 0.0, 1, 1, 1);
    mult(Zi, Gll, Zo, nu, nl, nl, -1.0, 1.0, 1, 1, 1);
  };
  packed_sum(M, X, 1.0, Y, 1.0, n);
  // Z2 uses the sum X + Y, Z3 only X and Z1 only Y, the same pairing as in
  // scf_rohf_mo_blocks_accumulate.
  diagonal(o.Z2, z.Z2, M, Cv, v, Cc, c);
  diagonal(o.Z3, z.Z3, X, Cv, v, Cs, s);
  diagonal(o.Z1, z.Z1, Y, Cs, s, Cc, c);

  // M is reused for each combination, so its transformed block has to be taken before the next
  // packed_sum. This one, X - Y, links Z1 and Z3 and drops out when X equals Y.
  packed_sum(M, X, 1.0, Y, -1.0, n);
  transform(N, Cv, M, Cc, T, n, v, c, 1.0, 0.0);
  mult(z.Z3, N, o.Z1, s, v, c, -0.5, 1.0, -1, 1, 1);
  mult(N, z.Z1, o.Z3, v, c, s, -0.5, 1.0, 1, -1, 1);

  // X + Y/2 between s and c links Z2 and Z3. The same M1 is used plain in one direction and
  // transposed in the other, with equal factors, which keeps the map symmetric.
  packed_sum(M, X, 1.0, Y, 0.5, n);
  transform(M1, Cs, M, Cc, T, n, s, c, 1.0, 0.0);
  mult(z.Z3, M1, o.Z2, v, s, c, -1.0, 1.0, 1, 1, 1);
  mult(z.Z2, M1, o.Z3, v, c, s, -1.0, 1.0, 1, -1, 1);

  // X/2 + Y between v and s links Z1 and Z2, here with a plus sign in both directions.
  packed_sum(M, X, 0.5, Y, 1.0, n);
  transform(M2, Cv, M, Cs, T, n, v, s, 1.0, 0.0);
  mult(M2, z.Z2, o.Z1, s, v, c, 1.0, 1.0, -1, 1, 1);
  mult(M2, z.Z1, o.Z2, v, s, c, 1.0, 1.0, 1, 1, 1);
  write_orbital_response_algebra(out_rec, 0, out, L);
}

// Adds to C_rec the derivative, with respect to the orbitals B, of x [Z1 . B_s^T Y B_c + Z2 .
// B_v^T (X + Y) B_c + Z3 . B_v^T X B_s], where the dot is the sum of element products. Each block
// therefore contributes to both of its orbital sets, once plain and once transposed.
void scf_rohf_orbital_derivative_accumulate(record_name<double> C_rec, record_name<double> B_rec,
                                            record_name<double> Z_rec, record_name<double> X_rec,
                                            record_name<double> Y_rec, int n, double x, int first, int c,
                                            int s, int v) {
  const int w = c + s + v;
  const int big = std::max({c, s, v});
  const i64 pk = scf_packed_size(n);
  const i64 L = rohf_length(c, s, v);
  MasterBlock b(2 * dim(n, w) + 3 * pk + L + 2 * dim(n, big));
  double* C = b.take(dim(n, w));
  double* B = b.take(dim(n, w));
  double* X = b.take(pk);
  double* Y = b.take(pk);
  double* F = b.take(pk);
  double* Z = b.take(L);
  double* T1 = b.take(dim(n, big));
  double* T2 = b.take(dim(n, big));
  read_columns(C_rec, C, n, first, w);
  read_columns(B_rec, B, n, first, w);
  read_orbital_response_algebra(X_rec, 0, X, pk);
  read_orbital_response_algebra(Y_rec, 0, Y, pk);
  read_orbital_response_algebra(Z_rec, 0, Z, L);
  packed_sum(F, X, 1.0, Y, 1.0, n);
  // C is the accumulator here and B supplies the orbitals of the products, so updating C_c does
  // not disturb the later sets.
  double *Cc = C, *Cs = at_orbital_response_algebra(C, dim(n, c)), *Cv = at_orbital_response_algebra(C, dim(n, c + s));
  const double *Bc = B, *Bs = at_orbital_response_algebra(B, dim(n, c)), *Bv = at_orbital_response_algebra(B, dim(n, c + s));
  const RohfVector z = split(Z, c, s, v);

  // C_c += x ((X + Y) B_v Z2 + Y B_s Z1)
  mult(Bv, z.Z2, T1, n, v, c, 1.0, 0.0, 1, 1, 1);
  mult(Bs, z.Z1, T2, n, s, c, 1.0, 0.0, 1, 1, 1);
  mult(F, T1, Cc, n, n, c, x, 1.0, 0, 1, 1);
  mult(Y, T2, Cc, n, n, c, x, 1.0, 0, 1, 1);
  // C_s += x (X B_v Z3 + Y B_c Z1^T)
  mult(Bv, z.Z3, T1, n, v, s, 1.0, 0.0, 1, 1, 1);
  mult(Bc, z.Z1, T2, n, c, s, 1.0, 0.0, 1, -1, 1);
  mult(X, T1, Cs, n, n, s, x, 1.0, 0, 1, 1);
  mult(Y, T2, Cs, n, n, s, x, 1.0, 0, 1, 1);
  // C_v += x ((X + Y) B_c Z2^T + X B_s Z3^T)
  mult(Bc, z.Z2, T1, n, c, v, 1.0, 0.0, 1, -1, 1);
  mult(Bs, z.Z3, T2, n, s, v, 1.0, 0.0, 1, -1, 1);
  mult(F, T1, Cv, n, n, v, x, 1.0, 0, 1, 1);
  mult(X, T2, Cv, n, n, v, x, 1.0, 0, 1, 1);
  // Only the window columns are written back; the rest of C_rec stays as it was.
  if (run_state.master) scf_write_columns(C_rec, C, n, first, w);
}

// Solves one linear equation for each of two orbital sets against the virtual set, then builds the
// two energies, two packed matrices and the weighted matrix W. The window starts at column first:
// set 1 takes its first m1 columns, set 2 the next m2, and the virtual set runs from nv_start to
// the end. The sets must not overlap, so m1 + m2 may not exceed nv_start.
void scf_orbital_response_solve(record_name<double> A_rec, record_name<double> B_rec, record_name<double> C_rec,
                                record_name<double> A_out_rec, record_name<double> P_out_rec,
                                record_name<double> W_out_rec, double* e1, double* e2, int n, int first,
                                int nv_start, int m1, int m2) {
  const int w = n - first;
  const int nV = w - nv_start;
  const i64 pk = scf_packed_size(n);
  // The scratch blocks serve set 1, set 2 and the virtual set in turn, so they are sized for the
  // largest.
  const int big = std::max({m1, m2, nV});
  MasterBlock b(dim(n, w) + 4 * pk + 3 * scf_packed_size(big) + 4 * dim(nV, big) +
                dim(n, big) * 3 + dim(big, big) * 2 + dim(n, w));
  double* C = b.take(dim(n, w));
  double* A = b.take(pk);
  double* P = b.take(pk);
  double* Pout = b.take(pk);
  double* Aout = b.take(pk);
  double* H1 = b.take(scf_packed_size(big));
  double* H2 = b.take(scf_packed_size(big));
  double* S = b.take(scf_packed_size(big));
  double* R1 = b.take(dim(nV, big));
  double* R2 = b.take(dim(nV, big));
  double* X1 = b.take(dim(nV, big));
  double* X2 = b.take(dim(nV, big));
  double* T = b.take(dim(n, big));
  double* U = b.take(dim(n, big));
  double* U2 = b.take(dim(n, big));
  double* K = b.take(dim(big, big));
  double* K2 = b.take(dim(big, big));
  double* W = b.take(dim(n, w));
  read_columns(C_rec, C, n, first, w);
  read_orbital_response_algebra(A_rec, 0, A, pk);
  read_orbital_response_algebra(B_rec, 0, P, pk);
  // From here on P is the mean of the two input matrices. Set 1 and the virtual block S use it,
  // while set 2 uses A alone.
  packed_sum(P, A, 0.5, P, 0.5, n);
  const double* C1 = C;
  const double* C2 = at_orbital_response_algebra(C, dim(n, m1));
  const double* CV = at_orbital_response_algebra(C, dim(n, nv_start));

  // Blocks of the two equations.
  mult(P, C1, T, n, n, m1, 1.0, 0.0, 0, 1, 1);
  mult(C1, T, H1, m1, n, m1, 1.0, 0.0, -1, 1, 0);
  mult(CV, T, R1, nV, n, m1, 1.0, 0.0, -1, 1, 1);
  mult(A, C2, T, n, n, m2, 1.0, 0.0, 0, 1, 1);
  mult(C2, T, H2, m2, n, m2, 1.0, 0.0, -1, 1, 0);
  mult(CV, T, R2, nV, n, m2, 1.0, 0.0, -1, 1, 1);
  mult(P, CV, T, n, n, nV, 1.0, 0.0, 0, 1, 1);
  mult(CV, T, S, nV, n, nV, 1.0, 0.0, -1, 1, 0);

  // X H - S X = R is S X - X H = -R.
  if (run_state.master) {
    std::fill_n(X1, dim(nV, m1), 0.0);
    std::fill_n(X2, dim(nV, m2), 0.0);
  }
  // An iterate above the tolerance is no solution: the run stops together
  // (the solver's verdict is broadcast).
  double residual = 0.0;
  // An empty set or an empty virtual space skips the solve. The products below then have a zero
  // extent, so they leave that set's contributions at zero.
  if (nV > 0 && m1 > 0 &&
      !mat_solve_sylvester_pcg(X1, R1, H1, S, m1, nV, kSylvesterTolerance, kSylvesterIterations,
                               &residual))
    stop_sylvester_unconverged(residual);
  if (nV > 0 && m2 > 0 &&
      !mat_solve_sylvester_pcg(X2, R2, H2, S, m2, nV, kSylvesterTolerance, kSylvesterIterations,
                               &residual))
    stop_sylvester_unconverged(residual);
  double e[2] = {0.0, 0.0};
  if (run_state.master) {
    // In a one by one case with H = -0.5, S = 0.5 and R = 0.1, X = 0.1 / (-0.5 - 0.5) = -0.1. The
    // sum is -0.01, giving e1 = -0.02 after the doubling; set 2 would keep -0.01.
    for (i64 q = 0; q < dim(nV, m1); ++q) e[0] += X1[q] * R1[q];
    for (i64 q = 0; q < dim(nV, m2); ++q) e[1] += X2[q] * R2[q];
    e[0] *= 2.0;
  }
  // The sums were formed on the master only, so they are sent out before each process stores them
  // through e1 and e2, which must be valid pointers everywhere.
  message(e, 2, MSG_DOUBLE, 0, 'b');
  *e1 = e[0];
  *e2 = e[1];

  // P_out = C_V X1 C_1^T + C_1 X1^T C_V^T - C_1 X1^T X1 C_1^T
  //         + C_V (X1 X1^T + 1/2 X2 X2^T) C_V^T
  mult(CV, X1, U, n, nV, m1, 1.0, 0.0, 1, 1, 1);  // C_V X1
  // Starts Pout with beta = 0, so this call has to precede the products that add to it.
  symmetric_pair(Pout, U, C1, n, m1, 1.0, 0.0);
  mult(X1, X1, K, m1, nV, m1, 1.0, 0.0, -1, 1, 1);  // X1^T X1
  mult(C1, K, T, n, m1, m1, 1.0, 0.0, 1, 1, 1);
  // T C_1^T is symmetric because K = X1^T X1 is, so the packed result is complete.
  mult(T, C1, Pout, n, m1, n, -1.0, 1.0, 1, -1, 0);
  mult(U, U, Pout, n, m1, n, 1.0, 1.0, 1, -1, 0);  // C_V X1 X1^T C_V^T
  mult(CV, X2, U2, n, nV, m2, 1.0, 0.0, 1, 1, 1);  // C_V X2
  mult(U2, U2, Pout, n, m2, n, 0.5, 1.0, 1, -1, 0);
  // A_out = C_V X2 C_2^T + C_2 X2^T C_V^T - C_2 X2^T X2 C_2^T + P_out
  mult(X2, X2, K2, m2, nV, m2, 1.0, 0.0, -1, 1, 1);  // X2^T X2
  symmetric_pair(Aout, U2, C2, n, m2, 1.0, 0.0);
  mult(C2, K2, T, n, m2, m2, 1.0, 0.0, 1, 1, 1);
  mult(T, C2, Aout, n, m2, n, -1.0, 1.0, 1, -1, 0);
  // Pout must be finished by now, since it enters Aout whole.
  packed_sum(Aout, Aout, 1.0, Pout, 1.0, n);

  // W by column sets of the window.
  if (run_state.master) std::fill_n(W, dim(n, w), 0.0);
  double* W1 = W;
  double* W2 = at_orbital_response_algebra(W, dim(n, m1));
  double* WV = at_orbital_response_algebra(W, dim(n, nv_start));
  // Set 1: 4 P (C_V X1 - C_1 X1^T X1).
  mult(C1, K, T, n, m1, m1, 1.0, 0.0, 1, 1, 1);
  if (run_state.master)
    for (i64 q = 0; q < dim(n, m1); ++q) T[q] = U[q] - T[q];
  // P is still the mean input matrix, not Pout. U and K are kept from the density step and must
  // not be overwritten before this point.
  mult(P, T, W1, n, n, m1, 4.0, 0.0, 0, 1, 1);
  // Set 2: 2 A (C_V X2 - C_2 X2^T X2).
  mult(C2, K2, T, n, m2, m2, 1.0, 0.0, 1, 1, 1);
  if (run_state.master)
    for (i64 q = 0; q < dim(n, m2); ++q) T[q] = U2[q] - T[q];
  mult(A, T, W2, n, n, m2, 2.0, 0.0, 0, 1, 1);
  // Virtual: 2 P (C_V (2 X1 X1^T + X2 X2^T) + 2 C_1 X1^T) + 2 A C_2 X2^T.
  mult(U, X1, T, n, m1, nV, 2.0, 0.0, 1, -1, 1);
  mult(U2, X2, T, n, m2, nV, 1.0, 1.0, 1, -1, 1);
  mult(C1, X1, T, n, m1, nV, 2.0, 1.0, 1, -1, 1);
  // T now holds the terms that belong to P. The product with beta = 0 starts WV, and the A term
  // follows with beta = 1 after T has been refilled.
  mult(P, T, WV, n, n, nV, 2.0, 0.0, 0, 1, 1);
  mult(C2, X2, T, n, m2, nV, 1.0, 0.0, 1, -1, 1);
  mult(A, T, WV, n, n, nV, 2.0, 1.0, 0, 1, 1);

  write_orbital_response_algebra(A_out_rec, 0, Aout, pk);
  write_orbital_response_algebra(P_out_rec, 0, Pout, pk);
  // W covers only the n by w window, so it is written as columns from first on.
  if (run_state.master) scf_write_columns(W_out_rec, W, n, first, w);
}

} // namespace talvero
