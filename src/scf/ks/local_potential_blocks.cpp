// Rotation-space block steps: the master reads records and holds operands,
// every process enters the collective products with the same dimensions.
#include "scf/ks/local_potential_blocks.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/steps/scf_records.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

double* at_local_potential_blocks(double* base, i64 offset) { return base ? base + offset : nullptr; }

void read_local_potential_blocks(const char* rec, i64 offset_doubles, double* buf, i64 n) {
  if (n > 0) rec_read(rec, 8 * offset_doubles, buf, 8 * n);
}

void write_local_potential_blocks(const char* rec, const double* buf, i64 n) {
  if (n > 0) rec_write(rec, 0, buf, 8 * n);
}

// Z = beta Z + alpha op(A) op(B); empty shapes leave Z as it is (the same
// decision on every process, as the shapes are).
void mult_local_potential_blocks(const double* A, const double* B, double* Z, int m, int k, int n, double alpha,
          double beta, int codeA, int codeB, int codeZ) {
  if (m <= 0 || n <= 0) return;
  if (k <= 0) {
    if (run_state.master && beta != 1.0) {
      const i64 len = codeZ == 0 ? i64{m} * (m + 1) / 2 : i64{m} * n;
      vec_scale(Z, len, beta);
    }
    return;
  }
  mat_mult(A, B, Z, m, k, n, alpha, beta, codeA, codeB, codeZ);
}

// D = beta D + X Y^T + Y X^T (packed n x n) for X, Y of n x k, through the
// symmetric product [X | Y] [Y | X]^T; XY holds X then Y, YX is work space
// of the same size.
void sym_product(double* XY, double* YX, double* D, int n, int k, double beta) {
  if (run_state.master) {
    const i64 nk = i64{n} * k;
    vec_copy(YX, XY + nk, nk);
    vec_copy(YX + nk, XY, nk);
  }
  mult_local_potential_blocks(XY, YX, D, n, 2 * k, n, 1.0, beta, 1, -1, 0);
}

} // namespace

void loc_rec_block_transform(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                             record_name<double> out_a, record_name<double> out_b, int nbf, int first, int ncol,
                             int Na, int Nb, int R) {
  const scf_rotation_layout lay = scf_rotation_layout_of(ncol, Na, Nb, R);
  const i64 n = nbf, pk = scf_packed_size(nbf), L = lay.length;
  const i64 nc = n * ncol;
  // T, orbitals, the pair of column blocks and its swap, the density.
  double* T = mem_take_doubles_master(L + nc + 4 * n * ncol + pk + 1);
  double* C = at_local_potential_blocks(T, L);
  double* XY = at_local_potential_blocks(C, nc);
  double* YX = at_local_potential_blocks(XY, 2 * n * ncol);
  double* D = at_local_potential_blocks(YX, 2 * n * ncol);
  if (run_state.master) read_local_potential_blocks(vec_rec, 0, T, L);

  // sym(C_v T C_o^T) of one spin with N occupied orbitals.
  auto one_spin = [&](const char* orb, const char* out, int N, i64 offset) {
    const int v = ncol - N;
    if (run_state.master) scf_read_columns(orb, C, nbf, first, ncol);
    mult_local_potential_blocks(at_local_potential_blocks(C, n * N), at_local_potential_blocks(T, offset), XY, nbf, v, N, 1.0, 0.0, 1, 1, 1);
    if (run_state.master) vec_copy(at_local_potential_blocks(XY, n * N), C, n * N);
    sym_product(XY, YX, D, nbf, N, 0.0);
    if (run_state.master) {
      if (N == 0) vec_fill(D, pk, 0.0);
      write_local_potential_blocks(out, D, pk);
    }
  };

  if (lay.occupation == scf_occupation::closed_shell) {
    one_spin(orb_a, out_a, Na, 0);
  } else if (lay.occupation == scf_occupation::unrestricted) {
    one_spin(orb_a, out_a, Na, lay.block[0].offset);
    one_spin(orb_b, out_b, Nb, lay.block[1].offset);
  } else {
    const int c = Nb, s = Na - Nb, v = ncol - Na;
    const i64 o_co = lay.block[0].offset, o_cv = lay.block[1].offset, o_ov = lay.block[2].offset;
    if (run_state.master) {
      scf_read_columns(orb_a, C, nbf, first, ncol);
      vec_fill(D, pk, 0.0);
    }
    double* Cc = C;
    double* Cs = at_local_potential_blocks(C, n * c);
    double* Cv = at_local_potential_blocks(C, n * Na);
    // r = C_open T_co + 1/2 C_v T_cv, then sym(r C_c^T) -> beta density.
    mult_local_potential_blocks(Cs, at_local_potential_blocks(T, o_co), XY, nbf, s, c, 1.0, 0.0, 1, 1, 1);
    mult_local_potential_blocks(Cv, at_local_potential_blocks(T, o_cv), XY, nbf, v, c, 0.5, 1.0, 1, 1, 1);
    if (run_state.master) vec_copy(at_local_potential_blocks(XY, n * c), Cc, n * c);
    sym_product(XY, YX, D, nbf, c, 0.0);
    if (run_state.master) {
      if (c == 0) vec_fill(D, pk, 0.0);
      write_local_potential_blocks(out_b, D, pk);
    }
    // b = C_v T_ov - C_c T_co^T, then alpha density = beta + sym(b C_open^T).
    mult_local_potential_blocks(Cv, at_local_potential_blocks(T, o_ov), XY, nbf, v, s, 1.0, 0.0, 1, 1, 1);
    mult_local_potential_blocks(Cc, at_local_potential_blocks(T, o_co), XY, nbf, c, s, -1.0, 1.0, 1, -1, 1);
    if (run_state.master) vec_copy(at_local_potential_blocks(XY, n * s), Cs, n * s);
    sym_product(XY, YX, D, nbf, s, 1.0);
    if (run_state.master) write_local_potential_blocks(out_a, D, pk);
  }
  mem_give_master(T);
}

void loc_rec_block_transform_packed(record_name<double> vec_rec, record_name<double> orb_a, record_name<double> orb_b,
                                    record_name<double> in_a, record_name<double> in_b, int nbf, int first,
                                    int ncol, int Na, int Nb, int R) {
  const scf_rotation_layout lay = scf_rotation_layout_of(ncol, Na, Nb, R);
  const i64 n = nbf, pk = scf_packed_size(nbf), L = lay.length;
  const i64 nc = n * ncol;
  // Y (packed, twice), orbitals, Y C_o, the vector.
  double* Y = mem_take_doubles_master(2 * pk + 2 * nc + L + 1);
  double* Y2 = at_local_potential_blocks(Y, pk);
  double* C = at_local_potential_blocks(Y2, pk);
  double* YC = at_local_potential_blocks(C, nc);
  double* G = at_local_potential_blocks(YC, nc);

  auto one_spin = [&](const char* orb, const char* in, int N, i64 offset) {
    if (run_state.master) {
      read_local_potential_blocks(in, 0, Y, pk);
      scf_read_columns(orb, C, nbf, first, ncol);
    }
    mult_local_potential_blocks(Y, C, YC, nbf, nbf, N, 1.0, 0.0, 0, 1, 1);
    mult_local_potential_blocks(at_local_potential_blocks(C, n * N), YC, at_local_potential_blocks(G, offset), ncol - N, nbf, N, 1.0, 0.0, -1, 1, 1);
  };

  if (lay.occupation == scf_occupation::closed_shell) {
    one_spin(orb_a, in_a, Na, 0);
  } else if (lay.occupation == scf_occupation::unrestricted) {
    one_spin(orb_a, in_a, Na, lay.block[0].offset);
    one_spin(orb_b, in_b, Nb, lay.block[1].offset);
  } else {
    const int c = Nb, s = Na - Nb, v = ncol - Na;
    if (run_state.master) {
      read_local_potential_blocks(in_a, 0, Y, pk);
      read_local_potential_blocks(in_b, 0, Y2, pk);
      scf_read_columns(orb_a, C, nbf, first, ncol);
    }
    double* Cs = at_local_potential_blocks(C, n * c);
    double* Cv = at_local_potential_blocks(C, n * Na);
    // Y_b C_c, then C_open^T Y_b C_c and 1/2 C_v^T Y_b C_c.
    mult_local_potential_blocks(Y2, C, YC, nbf, nbf, c, 1.0, 0.0, 0, 1, 1);
    mult_local_potential_blocks(Cs, YC, at_local_potential_blocks(G, lay.block[0].offset), s, nbf, c, 1.0, 0.0, -1, 1, 1);
    mult_local_potential_blocks(Cv, YC, at_local_potential_blocks(G, lay.block[1].offset), v, nbf, c, 0.5, 0.0, -1, 1, 1);
    // Y_a [C_c C_open], then + 1/2 C_v^T Y_a C_c and C_v^T Y_a C_open.
    mult_local_potential_blocks(Y, C, YC, nbf, nbf, Na, 1.0, 0.0, 0, 1, 1);
    mult_local_potential_blocks(Cv, YC, at_local_potential_blocks(G, lay.block[1].offset), v, nbf, c, 0.5, 1.0, -1, 1, 1);
    mult_local_potential_blocks(Cv, at_local_potential_blocks(YC, n * c), at_local_potential_blocks(G, lay.block[2].offset), v, nbf, s, 1.0, 0.0, -1, 1, 1);
  }
  if (run_state.master) write_local_potential_blocks(vec_rec, G, L);
  mem_give_master(Y);
}

namespace {

// Dense column-major block (rows r0 .., columns c0 ..) of a packed
// symmetric matrix of order m.
void packed_block(const double* P, double* out, int r0, int nr, int c0, int nc) {
  for (int j = 0; j < nc; ++j)
    for (int i = 0; i < nr; ++i) {
      const i64 r = r0 + i, c = c0 + j;
      out[i + i64{nr} * j] = r >= c ? P[r * (r + 1) / 2 + c] : P[c * (c + 1) / 2 + r];
    }
}

} // namespace

void loc_rec_block_step(record_name<double> vec_rec, record_name<double> x_rec, record_name<double> eps_a,
                        record_name<double> eps_b, record_name<double> mo_fock_a, record_name<double> mo_fock_b,
                        int first, int nbf, int Na, int Nb, int R) {
  const scf_rotation_layout lay = scf_rotation_layout_of(nbf, Na, Nb, R);
  const i64 L = lay.length;
  if (lay.occupation != scf_occupation::restricted_open) {
    if (!run_state.master) return;
    double* Y = mem_take_doubles(2 * L + 2 * i64{nbf} + 1);
    double* X = Y + L;
    double* e = X + L;
    read_local_potential_blocks(vec_rec, 0, Y, L);
    read_local_potential_blocks(x_rec, 0, X, L);
    for (int k = 0; k < lay.nblocks; ++k) {
      const scf_rotation_block& b = lay.block[k];
      read_local_potential_blocks(b.spin == 0 ? eps_a : eps_b, first, e, nbf);
      for (int i = 0; i < b.lower_count; ++i)
        for (int a = 0; a < b.upper_count; ++a) {
          const i64 q = b.offset + a + i64{b.upper_count} * i;
          Y[q] += (e[b.upper_first + a] - e[b.lower_first + i]) * X[q];
        }
    }
    write_local_potential_blocks(vec_rec, Y, L);
    mem(Y, 0, -1);
    return;
  }

  const int c = Nb, s = Na - Nb, v = nbf - Na;
  const i64 pk = scf_packed_size(nbf);
  const i64 n_oo = i64{s} * s, n_cc = i64{c} * c, n_vv = i64{v} * v;
  const i64 n_oc = i64{s} * c, n_vo = i64{v} * s, n_vc = i64{v} * c;
  // Y, X, both packed Fock matrices, then the blocks.
  double* Y = mem_take_doubles_master(2 * L + 2 * pk + 2 * n_oo + 2 * n_cc + 2 * n_vv +
                                      n_oc + n_vo + n_vc + 1);
  double* X = at_local_potential_blocks(Y, L);
  double* Pa = at_local_potential_blocks(X, L);
  double* Pb = at_local_potential_blocks(Pa, pk);
  double* Foo_b = at_local_potential_blocks(Pb, pk); // F^b_oo
  double* Foo_a = at_local_potential_blocks(Foo_b, n_oo);
  double* Fcc_b = at_local_potential_blocks(Foo_a, n_oo);
  double* Fcc = at_local_potential_blocks(Fcc_b, n_cc); // mean of the cc blocks
  double* Fvv_a = at_local_potential_blocks(Fcc, n_cc);
  double* Fvv = at_local_potential_blocks(Fvv_a, n_vv); // mean of the vv blocks
  double* Dp = at_local_potential_blocks(Fvv, n_vv);    // D'(t, i), s x c
  double* Gp = at_local_potential_blocks(Dp, n_oc);     // G'(a, t), v x s
  double* Ep = at_local_potential_blocks(Gp, n_vo);     // E'(a, i), v x c
  if (run_state.master) {
    read_local_potential_blocks(vec_rec, 0, Y, L);
    read_local_potential_blocks(x_rec, 0, X, L);
    read_local_potential_blocks(mo_fock_a, 0, Pa, pk);
    read_local_potential_blocks(mo_fock_b, 0, Pb, pk);
    packed_block(Pb, Foo_b, c, s, c, s);
    packed_block(Pa, Foo_a, c, s, c, s);
    packed_block(Pb, Fcc_b, 0, c, 0, c);
    packed_block(Pa, Fcc, 0, c, 0, c);
    vec_axpy(Fcc, Fcc_b, n_cc, 1.0);
    vec_scale(Fcc, n_cc, 0.5);
    packed_block(Pa, Fvv_a, Na, v, Na, v);
    packed_block(Pb, Fvv, Na, v, Na, v);
    vec_axpy(Fvv, Fvv_a, n_vv, 1.0);
    vec_scale(Fvv, n_vv, 0.5);
    // D' = F^a(t, i) + 1/2 F^b(t, i); G' = F^b(a, t) + 1/2 F^a(a, t);
    // E' = 1/2 (F^a(a, i) - F^b(a, i)).
    for (int i = 0; i < c; ++i)
      for (int t = 0; t < s; ++t) {
        const i64 r = c + t;
        Dp[t + i64{s} * i] = Pa[r * (r + 1) / 2 + i] + 0.5 * Pb[r * (r + 1) / 2 + i];
      }
    for (int t = 0; t < s; ++t)
      for (int a = 0; a < v; ++a) {
        const i64 r = Na + a, q = c + t;
        Gp[a + i64{v} * t] = Pb[r * (r + 1) / 2 + q] + 0.5 * Pa[r * (r + 1) / 2 + q];
      }
    for (int i = 0; i < c; ++i)
      for (int a = 0; a < v; ++a) {
        const i64 r = Na + a;
        Ep[a + i64{v} * i] = 0.5 * (Pa[r * (r + 1) / 2 + i] - Pb[r * (r + 1) / 2 + i]);
      }
  }
  double* Yco = Y;
  double* Ycv = at_local_potential_blocks(Y, lay.block[1].offset);
  double* Yov = at_local_potential_blocks(Y, lay.block[2].offset);
  double* Xco = X;
  double* Xcv = at_local_potential_blocks(X, lay.block[1].offset);
  double* Xov = at_local_potential_blocks(X, lay.block[2].offset);
  mult_local_potential_blocks(Foo_b, Xco, Yco, s, s, c, 1.0, 1.0, 1, 1, 1);   // F^b_oo X_co
  mult_local_potential_blocks(Xco, Fcc_b, Yco, s, c, c, -1.0, 1.0, 1, 1, 1);  // -X_co F^b_cc
  mult_local_potential_blocks(Fvv, Xcv, Ycv, v, v, c, 0.5, 1.0, 1, 1, 1);     // 1/2 mean F_vv X_cv
  mult_local_potential_blocks(Xcv, Fcc, Ycv, v, c, c, -0.5, 1.0, 1, 1, 1);    // -1/2 X_cv mean F_cc
  mult_local_potential_blocks(Fvv_a, Xov, Yov, v, v, s, 1.0, 1.0, 1, 1, 1);   // F^a_vv X_ov
  mult_local_potential_blocks(Xov, Foo_a, Yov, v, s, s, -1.0, 1.0, 1, 1, 1);  // -X_ov F^a_oo
  mult_local_potential_blocks(Xov, Dp, Ycv, v, s, c, -0.5, 1.0, 1, 1, 1);     // -1/2 X_ov D'
  mult_local_potential_blocks(Xcv, Dp, Yov, v, c, s, -0.5, 1.0, 1, -1, 1);    // -1/2 X_cv D'^T
  mult_local_potential_blocks(Gp, Xco, Ycv, v, s, c, 0.5, 1.0, 1, 1, 1);      // 1/2 G' X_co
  mult_local_potential_blocks(Gp, Xcv, Yco, s, v, c, 0.5, 1.0, -1, 1, 1);     // 1/2 G'^T X_cv
  mult_local_potential_blocks(Xov, Ep, Yco, s, v, c, -1.0, 1.0, -1, 1, 1);    // -X_ov^T E'
  mult_local_potential_blocks(Ep, Xco, Yov, v, c, s, -1.0, 1.0, 1, -1, 1);    // -E' X_co^T
  if (run_state.master) write_local_potential_blocks(vec_rec, Y, L);
  mem_give_master(Y);
}

} // namespace talvero
