// Rotation-vector blocks against AO matrices and orbital energies.
#include "scf/response/rotation_blocks.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The cast comes first, so the product is formed in 64 bits and a large n does not overflow int.
i64 packed_size(int n) { return static_cast<i64>(n) * (n + 1) / 2; }
// Takes the indices in either order, so callers can address both triangles: pk(1, 2) and pk(2, 1)
// both give 2*3/2 + 1 = 4.
i64 pk(int p, int q) {
  return p >= q ? static_cast<i64>(p) * (p + 1) / 2 + q : static_cast<i64>(q) * (q + 1) / 2 + p;
}

// Column block k of the master's orbitals (null elsewhere).
const double* col(const double* C, int nbf, int k) {
  return C ? C + static_cast<i64>(k) * nbf : nullptr;
}
// A null base stays null, so processes without the buffer can still pass the block into a
// collective product.
double* at_rotation_blocks(double* v, i64 offset) { return v ? v + offset : nullptr; }

// Master: out (packed) = M + M^T (add: out += M + M^T) for dense n x n M.
void pack_symmetrised(double* out, const double* M, int n, bool add) {
  // Processes other than the master hold no output buffer and leave here.
  if (!out) return;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      // M need not be symmetric. A diagonal element is added to itself, so M(p, p) = 3 gives 6 in
      // the packed result.
      const double v = M[p + static_cast<i64>(q) * n] + M[q + static_cast<i64>(p) * n];
      out[pk(p, q)] = add ? out[pk(p, q)] + v : v;
    }
}

// M (nbf x nbf, dense) = A B^T for A, B of nbf x k; collective.
void outer(double* M, const double* A, const double* B, int nbf, int k, double beta) {
  // The last three arguments of mat_mult describe A, B and the result: 1 is dense, -1 transposed,
  // 0 packed symmetric. With no columns (k = 0) the product is skipped, and M is cleared by hand
  // so that pack_symmetrised does not read stale data.
  if (k > 0) mat_mult(A, B, M, nbf, k, nbf, 1.0, beta, 1, -1, 1);
  else if (M && beta == 0.0)
    for (i64 e = 0; e < static_cast<i64>(nbf) * nbf; ++e) M[e] = 0.0;
}

// out (nv x no) = C_v^T Y C_o for packed Y; W is nbf x no work.
void ov_block(double* out, const double* Y, const double* Cv, const double* Co, double* W, int nbf,
              int nv, int no, double alpha) {
  // The sizes are the same on all processes, so they skip the collective products together. The
  // skipped block has no elements, so leaving out untouched loses nothing.
  if (nv <= 0 || no <= 0) return;
  // Multiplying by the nbf x no block first leaves a small intermediate in W; the second product
  // then projects it on C_v. W is overwritten, so one buffer serves successive calls.
  mat_mult(Y, Co, W, nbf, nbf, no, 1.0, 0.0, 0, 1, 1);
  mat_mult(Cv, W, out, nv, nbf, no, alpha, 0.0, -1, 1, 1);
}

// Master: dense block (rows r0.., cols c0..) of the packed n x n F.
void block_rotation_blocks(double* B, const double* F, int r0, int c0, int nr, int nc, double a) {
  // pk orders its arguments, so blocks that cross or lie above the diagonal of F are read
  // correctly as well.
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) B[i + static_cast<i64>(j) * nr] = a * F[pk(r0 + i, c0 + j)];
}

// Selects one of three vector layouts. R = 0 means unrestricted even when Na equals Nb; with R
// nonzero, equal counts mean closed shell and different counts mean restricted open shell, where
// Na > Nb is required because Na - Nb is used as the number of open orbitals.
struct DimsRotationBlocks {
  int nbf, ncol, Na, Nb, R;
  bool closed() const { return R != 0 && Na == Nb; }
  bool rohf() const { return R != 0 && Na != Nb; }
  // Number of doubles in the vector. For ncol = 10, Na = 3, Nb = 2 the restricted open shell has
  // 1*2 + 7*2 + 7*1 = 23 and the unrestricted case 7*3 + 8*2 = 37; a closed shell with Na = 3 has
  // 7*3 = 21.
  i64 length() const {
    if (closed()) return static_cast<i64>(ncol - Na) * Na;
    if (rohf())
      return static_cast<i64>(Na - Nb) * Nb + static_cast<i64>(ncol - Na) * Nb +
             static_cast<i64>(ncol - Na) * (Na - Nb);
    return static_cast<i64>(ncol - Na) * Na + static_cast<i64>(ncol - Nb) * Nb;
  }
};

} // namespace

// Each density is built as a half-transformed factor times an orbital block, then symmetrised into
// packed form. A closed shell touches neither orb_b nor out_b; a restricted open shell takes both
// spins from orb_a.
void loc_rec_block_transform(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                             record_name<double> out_a, record_name<double> out_b, int nbf, int first, int ncol,
                             int Na, int Nb, int R) {
  const bool master = run_state.master;
  const DimsRotationBlocks d{nbf, ncol, Na, Nb, R};
  const i64 cols = static_cast<i64>(nbf) * ncol, P = packed_size(nbf);
  // The extra element keeps the request nonzero when a block is empty.
  double* C = mem_take_doubles_master(cols + 1);
  double* T = mem_take_doubles_master(d.length() + 1);
  double* A = mem_take_doubles_master(cols + 1); // nbf x k products
  double* B = mem_take_doubles_master(cols + 1);
  double* M = mem_take_doubles_master(static_cast<i64>(nbf) * nbf + 1);
  double* D = mem_take_doubles_master(P + 1);
  if (master) rec_read(vec_rec, 0, T, d.length() * 8);
  const i64 off = static_cast<i64>(first) * nbf * 8;
  if (!d.rohf()) {
    // One spin at a time: sym(C_v T C_o^T).
    i64 t0 = 0;
    for (int spin = 0; spin < (d.closed() ? 1 : 2); ++spin) {
      const int N = spin == 0 ? Na : Nb, nv = ncol - N;
      if (master) rec_read(spin == 0 ? orb_a : orb_b, off, C, cols * 8);
      // A = C_v T. Without virtual orbitals A is zeroed instead, so that a zero density is still
      // written.
      if (nv > 0 && N > 0) mat_mult(col(C, nbf, N), at_rotation_blocks(T, t0), A, nbf, nv, N, 1.0, 0.0, 1, 1, 1);
      else if (master)
        for (i64 e = 0; e < static_cast<i64>(nbf) * N; ++e) A[e] = 0.0;
      // The occupied orbitals are the first N columns of C, so C itself serves as C_o.
      outer(M, A, C, nbf, N, 0.0);
      pack_symmetrised(D, M, nbf, false);
      if (master) rec_write(spin == 0 ? out_a : out_b, 0, D, P * 8);
      // The beta block starts right behind the alpha block.
      t0 += static_cast<i64>(nv) * N;
    }
  } else {
    const int no = Na - Nb, nv = ncol - Na;
    if (master) rec_read(orb_a, off, C, cols * 8);
    const double* Tco = T;
    // Offsets follow the order T_co, T_cv, T_ov. With Nb = 2, no = 1 and nv = 7, T_cv starts at 2
    // and T_ov at 2 + 14 = 16.
    const double* Tcv = at_rotation_blocks(T, static_cast<i64>(no) * Nb);
    const double* Tov = at_rotation_blocks(T, static_cast<i64>(no) * Nb + static_cast<i64>(nv) * Nb);
    const double *Cc = C, *Co = col(C, nbf, Nb), *Cv = col(C, nbf, Na);
    // r = C_open T_co + C_v T_cv / 2 (nbf x Nb); b = C_v T_ov - C_c T_co^T (nbf x no).
    if (Nb > 0) {
      // This product overwrites A and the next one adds to it, so their order matters.
      mat_mult(Co, Tco, A, nbf, no, Nb, 1.0, 0.0, 1, 1, 1);
      if (nv > 0) mat_mult(Cv, Tcv, A, nbf, nv, Nb, 0.5, 1.0, 1, 1, 1);
    }
    // The T_co product below accumulates into B, so B needs a defined start when the T_ov product
    // is skipped.
    if (master && nv <= 0)
      for (i64 e = 0; e < static_cast<i64>(nbf) * no; ++e) B[e] = 0.0;
    if (nv > 0) mat_mult(Cv, Tov, B, nbf, nv, no, 1.0, 0.0, 1, 1, 1);
    // The minus sign cancels, in the alpha density, the closed-open term taken over from the beta
    // density. Moving an electron between closed and open orbitals changes the beta density only,
    // as both sets are occupied for alpha.
    if (Nb > 0) mat_mult(Cc, Tco, B, nbf, Nb, no, -1.0, 1.0, 1, -1, 1);
    outer(M, Cc, A, nbf, Nb, 0.0);
    pack_symmetrised(D, M, nbf, false);
    if (master) rec_write(out_b, 0, D, P * 8);
    outer(M, Co, B, nbf, no, 0.0);
    // D still holds the beta density, already written to out_b, and the open-shell part is added
    // on top: alpha = beta + sym(C_open b^T). Clearing or reusing D in between would break out_a.
    pack_symmetrised(D, M, nbf, true);
    if (master) rec_write(out_a, 0, D, P * 8);
  }
  mem_give_master(C);
}

// Adjoint of loc_rec_block_transform up to a factor of 2: for the same orbitals, Tr(in_a out_a) +
// Tr(in_b out_b) equals twice the dot product of the rotation vector with the vector made here.
// The weights of the open-shell blocks must therefore match in both functions. vec_rec is
// overwritten, not added to.
void loc_rec_block_transform_packed(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                                    record_name<double> in_a, record_name<double> in_b, int nbf, int first,
                                    int ncol, int Na, int Nb, int R) {
  const bool master = run_state.master;
  const DimsRotationBlocks d{nbf, ncol, Na, Nb, R};
  const i64 cols = static_cast<i64>(nbf) * ncol, P = packed_size(nbf);
  const i64 off = static_cast<i64>(first) * nbf * 8;
  double* C = mem_take_doubles_master(cols + 1);
  double* V = mem_take_doubles_master(d.length() + 1);
  double* W = mem_take_doubles_master(cols + 1);
  double* Ya = mem_take_doubles_master(P + 1);
  double* Yb = mem_take_doubles_master(P + 1);
  if (!d.rohf()) {
    i64 v0 = 0;
    for (int spin = 0; spin < (d.closed() ? 1 : 2); ++spin) {
      const int N = spin == 0 ? Na : Nb, nv = ncol - N;
      if (master) {
        rec_read(spin == 0 ? orb_a : orb_b, off, C, cols * 8);
        rec_read(spin == 0 ? in_a : in_b, 0, Ya, P * 8);
      }
      ov_block(at_rotation_blocks(V, v0), Ya, col(C, nbf, N), C, W, nbf, nv, N, 1.0);
      v0 += static_cast<i64>(nv) * N;
    }
  } else {
    const int no = Na - Nb, nv = ncol - Na;
    if (master) {
      rec_read(orb_a, off, C, cols * 8);
      rec_read(in_a, 0, Ya, P * 8);
      rec_read(in_b, 0, Yb, P * 8);
    }
    const double *Cc = C, *Co = col(C, nbf, Nb), *Cv = col(C, nbf, Na);
    // Closed-open block from the beta matrix alone. It has to come before the next step, which
    // overwrites Yb with the sum of both spins.
    ov_block(V, Yb, Co, Cc, W, nbf, no, Nb, 1.0);
    if (master)
      for (i64 e = 0; e < P; ++e) Yb[e] += Ya[e];
    // The closed-virtual block is the average of the two spins, hence 0.5 on the sum held in Yb.
    ov_block(at_rotation_blocks(V, static_cast<i64>(no) * Nb), Yb, Cv, Cc, W, nbf, nv, Nb, 0.5);
    // Ya is still the plain alpha matrix, the only one that the open-virtual block needs.
    ov_block(at_rotation_blocks(V, static_cast<i64>(no) * Nb + static_cast<i64>(nv) * Nb), Ya, Cv, Co, W, nbf, nv,
             no, 1.0);
  }
  if (master) rec_write(vec_rec, 0, V, d.length() * 8);
  mem_give_master(C);
}

// With orbital energies H0 is diagonal and the update is element by element. The restricted
// open-shell case uses full Fock blocks that couple the three parts of the vector; it reads
// neither energy record, and the other cases read neither Fock record.
void loc_rec_block_step(record_name<double> vec_rec, record_name<double> x_rec, record_name<double> eps_a,
                        record_name<double> eps_b, record_name<double> mo_fock_a, record_name<double> mo_fock_b, int first,
                        int nbf, int Na, int Nb, int R) {
  const bool master = run_state.master;
  const DimsRotationBlocks d{nbf, nbf, Na, Nb, R};
  const i64 len = d.length();
  double* Y = mem_take_doubles_master(len + 1);
  double* X = mem_take_doubles_master(len + 1);
  if (master) {
    rec_read(vec_rec, 0, Y, len * 8);
    rec_read(x_rec, 0, X, len * 8);
  }
  if (!d.rohf()) {
    // This branch has no collective product, so the whole update can stay on the master.
    if (master) {
      MemDoubles e(nbf);
      i64 v0 = 0;
      for (int spin = 0; spin < (d.closed() ? 1 : 2); ++spin) {
        const int N = spin == 0 ? Na : Nb, nv = nbf - N;
        rec_read(spin == 0 ? eps_a : eps_b, static_cast<i64>(first) * 8, e.data(),
                 static_cast<i64>(nbf) * 8);
        for (int i = 0; i < N; ++i)
          for (int a = 0; a < nv; ++a) {
            // The virtual index runs fastest. With N = 2 and nv = 3, the pair i = 1, a = 2 sits at
            // v0 + 5 and uses e[4] - e[1].
            const i64 k = v0 + a + static_cast<i64>(i) * nv;
            Y[k] += (e[N + a] - e[i]) * X[k];
          }
        v0 += static_cast<i64>(nv) * N;
      }
      rec_write(vec_rec, 0, Y, len * 8);
    }
    mem_give_master(Y);
    return;
  }
  const int no = Na - Nb, nv = nbf - Na, nc = Nb;
  const i64 P = packed_size(nbf);
  double* Fa = mem_take_doubles_master(P + 1);
  double* Fb = mem_take_doubles_master(P + 1);
  double* Fboo = mem_take_doubles_master(static_cast<i64>(no) * no + 1);
  double* Fbcc = mem_take_doubles_master(static_cast<i64>(nc) * nc + 1);
  double* Fvv = mem_take_doubles_master(static_cast<i64>(nv) * nv + 1);
  double* Fcc = mem_take_doubles_master(static_cast<i64>(nc) * nc + 1);
  double* Favv = mem_take_doubles_master(static_cast<i64>(nv) * nv + 1);
  double* Faoo = mem_take_doubles_master(static_cast<i64>(no) * no + 1);
  double* Dp = mem_take_doubles_master(static_cast<i64>(no) * nc + 1);
  double* Gp = mem_take_doubles_master(static_cast<i64>(nv) * no + 1);
  double* Ep = mem_take_doubles_master(static_cast<i64>(nv) * nc + 1);
  double* tmp = mem_take_doubles_master(static_cast<i64>(nv) * nc + 1);
  if (master) {
    rec_read(mo_fock_a, 0, Fa, P * 8);
    rec_read(mo_fock_b, 0, Fb, P * 8);
    // Orbitals are ordered closed, open, virtual, so the open block of the packed matrix starts at
    // nc and the virtual block at Na.
    block_rotation_blocks(Fboo, Fb, nc, nc, no, no, 1.0);
    block_rotation_blocks(Fbcc, Fb, 0, 0, nc, nc, 1.0);
    block_rotation_blocks(Favv, Fa, Na, Na, nv, nv, 1.0);
    block_rotation_blocks(Faoo, Fa, nc, nc, no, no, 1.0);
    // Averaged closed and virtual blocks, and the coupling blocks D', G', E'.
    block_rotation_blocks(Fcc, Fa, 0, 0, nc, nc, 0.5);
    block_rotation_blocks(tmp, Fb, 0, 0, nc, nc, 0.5);
    for (i64 e = 0; e < static_cast<i64>(nc) * nc; ++e) Fcc[e] += tmp[e];
    block_rotation_blocks(Fvv, Fa, Na, Na, nv, nv, 0.5);
    for (int j = 0; j < nv; ++j)
      for (int i = 0; i < nv; ++i) Fvv[i + static_cast<i64>(j) * nv] += 0.5 * Fb[pk(Na + i, Na + j)];
    // Closed-open coupling, alpha plus half of beta, stored with the open index fastest like the
    // T_co block.
    for (int i = 0; i < nc; ++i)
      for (int t = 0; t < no; ++t)
        Dp[t + static_cast<i64>(i) * no] = Fa[pk(nc + t, i)] + 0.5 * Fb[pk(nc + t, i)];
    // Open-virtual coupling with the spin weights swapped: beta plus half of alpha.
    for (int t = 0; t < no; ++t)
      for (int a = 0; a < nv; ++a)
        Gp[a + static_cast<i64>(t) * nv] = Fb[pk(Na + a, nc + t)] + 0.5 * Fa[pk(Na + a, nc + t)];
    // Closed-virtual coupling. It depends on the spin difference only and vanishes when both Fock
    // matrices agree in this block.
    for (int i = 0; i < nc; ++i)
      for (int a = 0; a < nv; ++a)
        Ep[a + static_cast<i64>(i) * nv] = 0.5 * (Fa[pk(Na + a, i)] - Fb[pk(Na + a, i)]);
  }
  const i64 o_cv = static_cast<i64>(no) * nc, o_ov = o_cv + static_cast<i64>(nv) * nc;
  double *Yco = Y, *Ycv = at_rotation_blocks(Y, o_cv), *Yov = at_rotation_blocks(Y, o_ov);
  const double *Xco = X, *Xcv = at_rotation_blocks(X, o_cv), *Xov = at_rotation_blocks(X, o_ov);
  // The twelve products, each skipped when one of its dimensions is empty.
  auto mm = [](const double* A, const double* B, double* C, int m, int k, int n, double a, int ca,
               int cb) {
    // The result factor of 1.0 adds each product to the Y read from the record. X and the Fock
    // blocks are not changed, so the products do not depend on their order.
    if (m > 0 && k > 0 && n > 0) mat_mult(A, B, C, m, k, n, a, 1.0, ca, cb, 1);
  };
  mm(Fboo, Xco, Yco, no, no, nc, 1.0, 1, 1);
  mm(Xco, Fbcc, Yco, no, nc, nc, -1.0, 1, 1);
  // T_cv enters each spin density with weight 1/2, so its diagonal terms carry 0.5 on top of the
  // spin-averaged Fock block.
  mm(Fvv, Xcv, Ycv, nv, nv, nc, 0.5, 1, 1);
  mm(Xcv, Fcc, Ycv, nv, nc, nc, -0.5, 1, 1);
  mm(Favv, Xov, Yov, nv, nv, no, 1.0, 1, 1);
  mm(Xov, Faoo, Yov, nv, no, no, -1.0, 1, 1);
  // The six coupling products form adjoint pairs through Dp, Gp and Ep. Both members of a pair
  // must keep the same factor (-0.5, 0.5 and -1.0), or the Hessian is no longer symmetric.
  mm(Xov, Dp, Ycv, nv, no, nc, -0.5, 1, 1);
  mm(Xcv, Dp, Yov, nv, nc, no, -0.5, 1, -1);
  mm(Gp, Xco, Ycv, nv, no, nc, 0.5, 1, 1);
  mm(Gp, Xcv, Yco, no, nv, nc, 0.5, -1, 1);
  mm(Xov, Ep, Yco, no, nv, nc, -1.0, -1, 1);
  mm(Ep, Xco, Yov, nv, nc, no, -1.0, 1, -1);
  if (master) rec_write(vec_rec, 0, Y, len * 8);
  mem_give_master(Y);
}

} // namespace talvero
