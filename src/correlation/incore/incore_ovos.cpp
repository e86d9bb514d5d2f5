/*
 * Carries the orbital side of a split virtual space: it diagonalises the Fock matrix inside each
 * part, forms the rotation gradient, a diagonal preconditioner, trial orbitals and Hessian
 * products, and applies the final rotation. The routines share no state in memory and pass
 * columns, energies and vectors through named records. A caller therefore has to fill the
 * intermediate y before the gradient, and the trial orbitals with their own intermediate dy before
 * the product. In most routines the master holds the matrices and the other processes join the
 * collective products with null operands. The (vv|vv) step instead lets each process work through
 * its own slots and sums the results onto the master.
 */
#include "correlation/incore/incore_ovos.hpp"

#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {
namespace {

using i64 = std::int64_t;

// The widening has to come before the multiplication: for n = 50000 the product n(n+1) is
// 2500050000, beyond a 32-bit int, although the result 1250025000 would fit.
i64 packed_size(int n) { return i64{n} * (n + 1) / 2; }

// One memory-stack block on the master, carved into consecutive pieces;
// nothing on the other processes (their operands of mat_mult are not read).
class MasterBlock {
public:
  // The size passed here must cover the sum of all later take calls, because take does no bounds
  // check. A request for zero doubles is raised to one.
  explicit MasterBlock(i64 n) : base_(mem_take_doubles_master(std::max<i64>(n, 1))) {}
  ~MasterBlock() { mem_give_master(base_); }
  MasterBlock(const MasterBlock&) = delete;
  MasterBlock& operator=(const MasterBlock&) = delete;
  double* take(i64 n) {
    // Null stays null, so the pieces can be passed straight to the collective products on all
    // processes. An offset into a piece may be added only on the master, hence the conditional
    // pointers in the routines below.
    if (!base_) return nullptr;
    double* p = base_ + used_;
    used_ += n;
    return p;
  }

private:
  double* base_;
  i64 used_ = 0;
};

// Columns first .. first+count-1 of the e x e coefficient record (master).
void read_columns(const char* coef, double* c, int first, int count, int e) {
  // Offsets and lengths are in bytes: with e = 100, column 5 starts at 8 * 5 * 100 = 4000. An
  // empty range touches no record.
  if (run_state.master && count > 0) rec_read(coef, 8 * i64{first} * e, c, 8 * i64{count} * e);
}
void write_columns(const char* coef, const double* c, int first, int count, int e) {
  if (run_state.master && count > 0) rec_write(coef, 8 * i64{first} * e, c, 8 * i64{count} * e);
}

// Diagonalises M = C^T F C (m columns of C, FC = F C on entry) and replaces C
// by its eigenvectors C U; eigenvalues to w. Collective.
void canonicalise_block(double* C, double* FC, double* M, double* U, double* w, double* Cn, int m,
                        int e, int sort) {
  // m is the same on all processes, so they all skip the collective products below together.
  if (m <= 0) return;
  // C^T (F C) is symmetric, so the packed result (last flag 0) loses nothing and is the form
  // handed to eig_sym.
  mat_mult(C, FC, M, m, e, m, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    eig_sym(M, U, w, m);
    if (sort != 0) eig_sort_vectors(U, w, m, m, 0);
  }
  // The product still reads the old C while it is formed, so it goes to Cn first and is copied
  // back afterwards.
  mat_mult(C, U, Cn, e, m, m, 1.0, 0.0, 1, 1, 1);
  if (run_state.master) std::copy(Cn, Cn + i64{m} * e, C);
}

// W = Y + 2 (F C) D over the active columns (e x nva), D the active block of
// the packed density, FC = F C on entry. Collective.
void active_intermediate(double* W, const double* Y, const double* FC, const double* D, int nva,
                         int e) {
  // Y has to be in W before the product, which adds to its target (factor 1.0 on the old content).
  if (run_state.master) std::copy(Y, Y + i64{nva} * e, W);
  mat_mult(FC, D, W, e, nva, nva, 2.0, 1.0, 1, 1, 1);
}

// The active block D(u, w) of the packed e x e density, dense nva x nva.
void active_density(const char* dens, double* D, int n_occ, int nva, int e) {
  if (!run_state.master) return;
  const i64 np = packed_size(e);
  // The full packed density is needed only until the block is cut out; its memory is returned when
  // the function ends.
  MemDoubles P(np);
  rec_read(dens, 0, P.data(), 8 * np);
  // Source flag 0 is the packed triangle and target flag 1 the dense form, so both triangles of D
  // are filled and D can serve as an ordinary factor.
  mat_block_copy(P.data(), D, e, e, 0, n_occ, n_occ, nva, nva, 1);
}

} // namespace

void icc_ovos_semicanonicalize(const char* coef, const char* energies, const char* fock, int n_occ,
                               int nva, int e, int sort) {
  const int nvi = e - n_occ - nva;
  const int m = std::max(nva, nvi);
  if (nva + nvi <= 0) return;
  const i64 E = e, np = packed_size(e);
  // The terms follow the take calls below. With e = 10, n_occ = 3 and nva = 4, nvi is 3 and m is
  // 4, giving 55 + 140 + 40 + 10 + 16 + 10 = 271 doubles. M, U and Cn are sized for the larger
  // part because both parts use them in turn.
  MasterBlock b(np + 2 * E * (nva + nvi) + E * m + packed_size(m) + i64{m} * m + e);
  double* F = b.take(np);
  double* C = b.take(E * (nva + nvi)); // active then inactive columns
  double* FC = b.take(E * (nva + nvi));
  double* Cn = b.take(E * m);
  double* M = b.take(packed_size(m));
  double* U = b.take(i64{m} * m);
  double* eps = b.take(e);
  if (run_state.master) {
    rec_read(fock, 0, F, 8 * np);
    read_columns(coef, C, n_occ, nva + nvi, e);
    rec_read(energies, 0, eps, 8 * E);
  }
  // One product serves both parts. The inactive half of FC stays valid while the active columns
  // are replaced, since each part mixes only its own columns. Fock elements between the two parts
  // are not removed.
  mat_mult(F, C, FC, e, e, nva + nvi, 1.0, 0.0, 0, 1, 1);
  const i64 off = E * nva;
  canonicalise_block(C, FC, M, U, run_state.master ? eps + n_occ : nullptr, Cn, nva, e, sort);
  canonicalise_block(run_state.master ? C + off : nullptr, run_state.master ? FC + off : nullptr,
                     M, U, run_state.master ? eps + n_occ + nva : nullptr, Cn, nvi, e, sort);
  if (run_state.master) {
    write_columns(coef, C, n_occ, nva + nvi, e);
    // The whole energy record goes back; entries below n_occ are unchanged from the read.
    rec_write(energies, 0, eps, 8 * E);
  }
}

void icc_ovos_gradient(const char* grad, const char* y, const char* coef, const char* dens,
                       const char* fock, double* norm_out, int n_occ, int nva, int e) {
  const int nvi = e - n_occ - nva;
  const i64 E = e, np = packed_size(e), nr = i64{nva} * nvi;
  MasterBlock b(np + 3 * E * nva + E * nvi + i64{nva} * nva + nr);
  double* F = b.take(np);
  double* Y = b.take(E * nva);
  double* Ca = b.take(E * nva);
  double* Ci = b.take(E * nvi);
  double* D = b.take(i64{nva} * nva);
  double* FC = b.take(E * nva);
  double* G = b.take(nr);
  if (run_state.master) {
    read_columns(y, Y, n_occ, nva, e);
    read_columns(coef, Ca, n_occ, nva, e);
    read_columns(coef, Ci, n_occ + nva, nvi, e);
    active_density(dens, D, n_occ, nva, e);
    rec_read(fock, 0, F, 8 * np);
  }
  // With no active or no inactive orbitals there is nothing to rotate: no gradient record is
  // written and the norm comes out as 0.
  if (nr > 0) {
    mat_mult(F, Ca, FC, e, e, nva, 1.0, 0.0, 0, 1, 1);
    // From here on Y holds the complete intermediate W, no longer the content of the record.
    active_intermediate(Y, Y, FC, D, nva, e);
    // (v, u) of the column-major nvi x nva result is G[u][v].
    mat_mult(Ci, Y, G, nvi, e, nva, 1.0, 0.0, -1, 1, 1);
  }
  if (run_state.master) {
    double s = 0.0;
    for (i64 k = 0; k < nr; ++k) s += G[k] * G[k];
    if (nr > 0) rec_write(grad, 0, G, 8 * nr);
    if (norm_out) *norm_out = std::sqrt(s);
  }
}

void icc_ovos_preconditioner(const char* prec, const char* energies, const char* dens, int n_occ,
                             int nva, int e) {
  const int nvi = e - n_occ - nva;
  // No collective call follows, so the other processes can leave at once.
  if (!run_state.master || nva <= 0 || nvi <= 0) return;
  const i64 np = packed_size(e), nr = i64{nva} * nvi;
  MemDoubles b(np + e + nr);
  double* P = b.data();
  double* eps = P + np;
  double* A = eps + e;
  rec_read(dens, 0, P, 8 * np);
  rec_read(energies, 0, eps, 8 * i64{e});
  // The shift lifts the gap between the first inactive and the last active orbital to at least
  // 0.25. With energies 0.50 and 0.40 it is 0.15; with a gap of 0.30 it is 0. This bounds the
  // other pairs too when the energies ascend within each part, as semicanonicalisation with sort
  // == 0 leaves them.
  const double s = std::max(0.0, 0.25 - eps[n_occ + nva] + eps[n_occ + nva - 1]);
  for (int u = 0; u < nva; ++u) {
    const int p = n_occ + u;
    // Diagonal element of the packed triangle: p = 3 gives 6 + 3 = 9.
    const double duu = P[packed_size(p) + p];
    for (int v = 0; v < nvi; ++v) {
      // For energies 0.50 and 0.40, shift 0.15 and occupation 0.02, d is 0.005 and the element
      // becomes 50.
      const double d = (eps[n_occ + nva + v] - eps[p] + s) * duu;
      // An active orbital without occupation gets no preconditioned step.
      A[i64{u} * nvi + v] = std::fabs(d) > 1e-14 ? 0.25 / d : 0.0;
    }
  }
  rec_write(prec, 0, A, 8 * nr);
}

void icc_ovos_trial_orbitals(const char* trials, const char* dcoef, const char* coef, int k,
                             int n_occ, int nva, int e) {
  const int nvi = e - n_occ - nva;
  const i64 E = e, nr = i64{nva} * nvi;
  if (nva + nvi <= 0) return;
  MasterBlock b(nr + 2 * E * (nva + nvi));
  double* X = b.take(nr);
  double* C = b.take(E * (nva + nvi));
  double* C1 = b.take(E * (nva + nvi));
  if (run_state.master) {
    if (nr > 0) rec_read(trials, 8 * k * nr, X, 8 * nr);
    read_columns(coef, C, n_occ, nva + nvi, e);
    // Without pairs both products are skipped, and these zeros are what gets written.
    std::fill(C1, C1 + E * (nva + nvi), 0.0);
  }
  const i64 off = E * nva;
  if (nr > 0) {
    // X as the column-major nvi x nva matrix (v, u).
    mat_mult(run_state.master ? C + off : nullptr, X, C1, e, nvi, nva, 1.0, 0.0, 1, 1, 1);
    // The minus sign and the transposed X make the rotation generator antisymmetric, which keeps
    // orthonormal orbitals orthonormal to first order.
    mat_mult(C, X, run_state.master ? C1 + off : nullptr, e, nva, nvi, -1.0, 0.0, 1, -1, 1);
  }
  write_columns(dcoef, C1, n_occ, nva + nvi, e);
}

void icc_ovos_hessian_product(const char* products, const char* y, const char* dy,
                              const char* coef, const char* dcoef, const char* dens,
                              const char* fock, int k, int n_occ, int nva, int e) {
  const int nvi = e - n_occ - nva;
  const i64 E = e, np = packed_size(e), nr = i64{nva} * nvi;
  if (nr <= 0) return;
  // Seven e x nva pieces (W, W1, Ca, C1a, FC, FC1, Y1) and two e x nvi pieces (Ci, C1i); a new
  // piece needs its term here.
  MasterBlock b(np + 7 * E * nva + 2 * E * nvi + i64{nva} * nva + nr);
  double* F = b.take(np);
  double* W = b.take(E * nva);
  double* W1 = b.take(E * nva);
  double* Ca = b.take(E * nva);
  double* C1a = b.take(E * nva);
  double* Ci = b.take(E * nvi);
  double* C1i = b.take(E * nvi);
  double* D = b.take(i64{nva} * nva);
  double* FC = b.take(E * nva);
  double* FC1 = b.take(E * nva);
  double* Y1 = b.take(E * nva);
  double* H = b.take(nr);
  if (run_state.master) {
    read_columns(y, W, n_occ, nva, e);
    read_columns(dy, Y1, n_occ, nva, e);
    read_columns(coef, Ca, n_occ, nva, e);
    read_columns(coef, Ci, n_occ + nva, nvi, e);
    read_columns(dcoef, C1a, n_occ, nva, e);
    read_columns(dcoef, C1i, n_occ + nva, nvi, e);
    active_density(dens, D, n_occ, nva, e);
    rec_read(fock, 0, F, 8 * np);
  }
  mat_mult(F, Ca, FC, e, e, nva, 1.0, 0.0, 0, 1, 1);
  mat_mult(F, C1a, FC1, e, e, nva, 1.0, 0.0, 0, 1, 1);
  active_intermediate(W, W, FC, D, nva, e);
  // Same form as W, but built from the first-order orbitals and dy, with F and D held fixed.
  active_intermediate(W1, Y1, FC1, D, nva, e);
  // Product rule on c_v . W_u: this call overwrites H with the change of W, and the next adds the
  // change of c_v, so their order matters.
  mat_mult(Ci, W1, H, nvi, e, nva, 1.0, 0.0, -1, 1, 1);
  mat_mult(C1i, W, H, nvi, e, nva, 1.0, 1.0, -1, 1, 1);
  if (run_state.master) rec_write(products, 8 * k * nr, H, 8 * nr);
}

// Applies finite plane rotations one after another, so later pairs act on columns already turned
// by earlier ones. Only the coefficients are rewritten; orbital energies and intermediates made
// from the old columns no longer match them.
void icc_ovos_rotate_orbitals(const char* angles, const char* coef, int n_occ, int nva, int e) {
  const int nvi = e - n_occ - nva;
  const i64 E = e, nr = i64{nva} * nvi;
  if (nr <= 0) return;
  MasterBlock b(nr + E * (nva + nvi));
  double* theta = b.take(nr);
  double* C = b.take(E * (nva + nvi));
  if (run_state.master) {
    rec_read(angles, 0, theta, 8 * nr);
    read_columns(coef, C, n_occ, nva + nvi, e);
  }
  // Inactive columns first set, active second; theta[u][v] is the pair (v, u).
  mat_rotate_by_angles(run_state.master ? C + E * nva : nullptr, C, theta, e, nvi, nva);
  write_columns(coef, C, n_occ, nva + nvi, e);
}

void icc_ovos_vvvv_y_contribution(const char* pvvvv, const char* pout, const char* rvv,
                                  const char* coef, const char* y, int e, int n_occ, int nva) {
  const int P = run_state.nproc, r = run_state.rank;
  // Counts the indices a below nva with a mod P == r: for nva = 5 and P = 2, process 0 gets 3
  // slots and process 1 gets 2. Because the counts can differ, the loop over slots uses the local
  // mat_mult_blocked, not the collective mat_mult.
  const int L = (P + nva - r - 1) / P;
  const i64 E = e, V = nva, E2 = E * E;
  rec_alloc(pout, 8 * i64{L} * E2 * V);
  MemDoubles b(2 * E * V + V * V * V + 2 * E2 * V + E * V);
  double* Ca = b.data();
  double* Y = Ca + E * V;
  double* Vt = Y + E * V;
  double* R = Vt + V * V * V;
  double* Q = R + E2 * V;
  double* T = Q + E2 * V;
  if (run_state.master) {
    read_columns(coef, Ca, n_occ, nva, e);
    read_columns(y, Y, n_occ, nva, e);
  } else {
    // The master starts from the stored y and the others from zero, so the final sum counts the
    // old content once.
    std::fill(Y, Y + E * V, 0.0);
  }
  message_long(Ca, E * V, MSG_DOUBLE, 0, 'b');
  for (int t = 0; t < L; ++t) {
    rec_read(pvvvv, 8 * t * V * V * V, Vt, 8 * V * V * V);
    rec_read(rvv, 8 * t * E2 * V, R, 8 * E2 * V);
    for (int i = 0; i < nva; ++i) {
      // T (nu, u) = sum_w c_w[nu] V[i][u][w]; Q (nu, lambda) = sum_u T (nu, u) c_u[lambda];
      // Y (mu, u) += 2 sum_nu R[i][mu][nu] T (nu, u).
      mat_mult_blocked(Ca, Vt + i * V * V, T, e, nva, nva, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(T, Ca, Q + i * E2, e, nva, e, 1.0, 0.0, 1, -1, 1);
      // R has nu fastest, so as a column-major matrix it is (nu, mu), and the transpose flag turns
      // it into (mu, nu). Y collects over all i and all local slots.
      mat_mult_blocked(R + i * E2, T, Y, e, e, nva, 2.0, 1.0, -1, 1, 1);
    }
    rec_write(pout, 8 * t * E2 * V, Q, 8 * E2 * V);
  }
  // All processes must reach this sum, including those with no slots.
  if (P > 1) message_long(Y, E * V, MSG_DOUBLE, 0, '+');
  write_columns(y, Y, n_occ, nva, e);
}

} // namespace talvero
