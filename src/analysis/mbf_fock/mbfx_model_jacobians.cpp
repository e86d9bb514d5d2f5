// Full Jacobians and Hessian of the block model in the eigenbasis form,
// assembled block pair by block pair from the rotation-parameter
// derivatives of the denominator response.
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"

#include "analysis/mbf_fock/mbfx_model_layout.hpp"
#include "analysis/mbf_fock/oos_rotation_derivs.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 mbfx_model_jacobians_tri(i64 p) { return p * (p + 1) / 2; }

using Layout = mbfx_model_blocks;

int mbfx_model_jacobians_block_size(const int* offs, int b) { return offs[b + 1] - offs[b]; }

i64 angle_count(int n) { return i64{n} * (n - 1) / 2; }

// Dense block (rows of block j, columns of block i) of the packed F.
void mbfx_model_jacobians_read_block(double* buf, const double* F, const int* offs, int N, int j, int i) {
  mat_block_copy(const_cast<double*>(F), buf, N, N, 0, offs[j], offs[i], mbfx_model_jacobians_block_size(offs, j),
                 mbfx_model_jacobians_block_size(offs, i), 1);
}

// seg (packed, order nr) += X Y^T + Y X^T for X, Y nr x nc.
void add_sym_rows(double* seg, const double* X, const double* Y, int nr, int nc) {
  for (i64 k = 0; k < nc; ++k) {
    const double* x = X + k * nr;
    const double* y = Y + k * nr;
    for (i64 p = 0; p < nr; ++p) {
      double* row = seg + mbfx_model_jacobians_tri(p);
      const double xp = x[p], yp = y[p];
      for (i64 q = 0; q <= p; ++q) row[q] += xp * y[q] + yp * x[q];
    }
  }
}

// seg (packed, order nc) += X^T Y + Y^T X for X, Y nr x nc.
void add_sym_cols(double* seg, const double* X, const double* Y, int nr, int nc) {
  for (i64 p = 0; p < nc; ++p) {
    double* row = seg + mbfx_model_jacobians_tri(p);
    const double* xp = X + p * nr;
    const double* yp = Y + p * nr;
    for (i64 q = 0; q <= p; ++q)
      row[q] += vec_dot(xp, Y + q * nr, nr) + vec_dot(yp, X + q * nr, nr);
  }
}

void mbfx_model_jacobians_add_identity(double* X, int n, double a) {
  for (i64 p = 0; p < n; ++p) X[p * n + p] += a;
}

// C (nr x nc) = W_j X + X W_b with the packed weight segments Wj, Wb.
void mbfx_model_jacobians_weighted_pair_seed(double* C, const double* Wj, const double* X, const double* Wb, int nj,
                        int nb) {
  mat_mult_blocked(Wj, X, C, nj, nj, nb, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(X, Wb, C, nj, nb, nb, 1.0, 1.0, 1, 0, 1);
}

// C_k = W X_k for count n x n matrices X_k, W packed.
void weighted_list(double* C, const double* W, const double* X, int n, i64 count) {
  const i64 nn = i64{n} * n;
  for (i64 k = 0; k < count; ++k)
    mat_mult_blocked(W, X + k * nn, C + k * nn, n, n, n, 1.0, 0.0, 0, 1, 1);
}

// The fixed-trace block b in the eigenbasis with its derivatives by the
// block's angles and energies: Delta = P_bb - I/2, PK (b_b matrices), Pe
// (n_b matrices).
struct DiagonalBlock {
  int n;
  i64 nn, nk;
  MemDoubles buf;
  double *Fb, *Delta, *PK, *Pe;
  DiagonalBlock(const double* U, const double* eps, const double* F, const double* c,
                const int* offs, int b, const Layout& L)
      : n(mbfx_model_jacobians_block_size(offs, b)), nn(i64{n} * n), nk(angle_count(n)),
        buf(nn * (2 + nk + i64{n})) {
    Fb = buf.data();
    Delta = Fb + nn;
    PK = Delta + nn;
    Pe = PK + nk * nn;
    mbfx_model_jacobians_read_block(Fb, F, offs, L.N, b, b);
    mbfx_fixed_trace_rotation_derivs(Delta, PK, Pe, Fb, U + L.u[b], eps + offs[b], c[b], n);
    mbfx_model_jacobians_add_identity(Delta, n, -0.5);
  }
};

// The pair block X = D_jb(F_jb) in the eigenbasis with its derivatives by
// the angles of j (XK1) and of b (XK2) and the energies of j (Xe) and b (Xf).
struct PairBlock {
  int nj, nb;
  i64 sz, kj, kb;
  MemDoubles buf;
  double *Fb, *X, *XK1, *XK2, *Xe, *Xf;
  PairBlock(const double* U, const double* eps, const double* F, const int* offs, int j, int b,
            const Layout& L)
      : nj(mbfx_model_jacobians_block_size(offs, j)), nb(mbfx_model_jacobians_block_size(offs, b)), sz(i64{nj} * nb),
        kj(angle_count(nj)), kb(angle_count(nb)), buf(sz * (2 + kj + kb + nj + nb)) {
    Fb = buf.data();
    X = Fb + sz;
    XK1 = X + sz;
    XK2 = XK1 + kj * sz;
    Xe = XK2 + kb * sz;
    Xf = Xe + nj * sz;
    mbfx_model_jacobians_read_block(Fb, F, offs, L.N, j, b);
    oos_rotation_derivative_terms(X, XK1, XK2, Xe, Xf, Fb, U + L.u[j], U + L.u[b], eps + offs[j],
                                  eps + offs[b], nj, nb);
  }
  // Number of derivative matrices, stored in the order XK1, XK2, Xe, Xf.
  i64 count() const { return kj + kb + nj + nb; }
};

// A dense row-major sub-block of the packed symmetric H: rows from r0 (nr
// of them), columns from c0 (nc), copied out on construction and written
// back by put().
struct SubBlock {
  double* H;
  int d, r0, c0, nr, nc;
  MemDoubles buf;
  SubBlock(double* H_, i64 d_, i64 r0_, i64 c0_, i64 nr_, i64 nc_)
      : H(H_), d(static_cast<int>(d_)), r0(static_cast<int>(r0_)), c0(static_cast<int>(c0_)),
        nr(static_cast<int>(nr_)), nc(static_cast<int>(nc_)), buf(nr_ * nc_) {
    // Row-major (rows, columns) is the column-major block (columns, rows).
    mat_block_copy(H, buf.data(), d, d, 0, c0, r0, nc, nr, 1);
  }
  double* data() const { return buf.data(); }
  void put() { mat_block_copy(H, buf.data(), d, d, 0, c0, r0, nc, nr, 0); }
};

void halve_block_diagonals(double* col, const Layout& L, const int* offs, int nblk) {
  for (int b = 0; b < nblk; ++b) mat_packed_scale_diag(col + L.r[b], mbfx_model_jacobians_block_size(offs, b), 0.5);
}

// Pair (j, b) contributions to the Hessian of f = w . r.
void pair_hessian(double* H, const PairBlock& p, const double* Wj, const double* Wb,
                  const double* U, const double* eps, const int* offs, int j, int b,
                  const Layout& L) {
  const int nj = p.nj, nb = p.nb;
  const i64 sz = p.sz;
  MemDoubles work(sz * (1 + p.count()));
  double* M = work.data();
  double* MK1 = M + sz;
  double* MK2 = MK1 + p.kj * sz;
  double* Me = MK2 + p.kb * sz;
  double* Mf = Me + nj * sz;
  mbfx_model_jacobians_weighted_pair_seed(M, Wj, p.X, Wb, nj, nb);
  for (i64 k = 0; k < p.count(); ++k) mbfx_model_jacobians_weighted_pair_seed(MK1 + k * sz, Wj, p.XK1 + k * sz, Wb, nj, nb);
  const i64 tj = L.th[j], tb = L.th[b], ej = L.nth + offs[j], eb = L.nth + offs[b];
  SubBlock K1K1(H, L.d, tj, tj, p.kj, p.kj), K2K2(H, L.d, tb, tb, p.kb, p.kb),
      K2K1(H, L.d, tb, tj, p.kb, p.kj), eK1(H, L.d, ej, tj, nj, p.kj),
      eK2(H, L.d, ej, tb, nj, p.kb), fK1(H, L.d, eb, tj, nb, p.kj), fK2(H, L.d, eb, tb, nb, p.kb),
      ee(H, L.d, ej, ej, nj, nj), ff(H, L.d, eb, eb, nb, nb), fe(H, L.d, eb, ej, nb, nj);
  const double *Uj = U + L.u[j], *Ub = U + L.u[b], *epj = eps + offs[j], *epb = eps + offs[b];
  oos_rotation_hessian_one_sided(K1K1.data(), K2K2.data(), M, p.Fb, Uj, Ub, epj, epb, nj, nb);
  oos_rotation_hessian_seed_terms(K1K1.data(), K2K1.data(), K2K2.data(), eK1.data(), eK2.data(),
                                  fK1.data(), fK2.data(), ee.data(), fe.data(), ff.data(), MK1,
                                  MK2, Me, Mf, p.Fb, Uj, Ub, epj, epb, nj, nb);
  oos_rotation_hessian_two_sided(nullptr, K2K1.data(), nullptr, eK1.data(), eK2.data(),
                                 fK1.data(), fK2.data(), ee.data(), fe.data(), ff.data(), M, p.Fb,
                                 Uj, Ub, epj, epb, nj, nb);
  for (SubBlock* s : {&K1K1, &K2K2, &K2K1, &eK1, &eK2, &fK1, &fK2, &ee, &ff, &fe}) s->put();
}

// Diagonal block b contributions to the Hessian of f = w . r.
void diagonal_hessian(double* H, const DiagonalBlock& q, const double* Wb, const double* U,
                      const double* eps, const double* c, const int* offs, int b,
                      const Layout& L) {
  const int n = q.n;
  const i64 nn = q.nn;
  MemDoubles work(nn * (1 + q.nk + n));
  double* M = work.data();
  double* MK = M + nn;
  double* Me = MK + q.nk * nn;
  weighted_list(M, Wb, q.Delta, n, 1);
  weighted_list(MK, Wb, q.PK, n, q.nk + n); // PK and Pe are adjacent
  const i64 tb = L.th[b], eb = L.nth + offs[b];
  SubBlock KK(H, L.d, tb, tb, q.nk, q.nk), eK(H, L.d, eb, tb, n, q.nk), ee(H, L.d, eb, eb, n, n);
  const double *Ub = U + L.u[b], *epb = eps + offs[b];
  oos_fixed_trace_rotation_hessian_one_sided(KK.data(), M, q.Fb, Ub, epb, n, c[b]);
  oos_fixed_trace_rotation_hessian_seed_terms(KK.data(), eK.data(), ee.data(), M, MK, Me, c[b],
                                              q.Fb, Ub, epb, n);
  oos_fixed_trace_rotation_hessian_two_sided(KK.data(), eK.data(), ee.data(), M, q.Fb, Ub, c[b],
                                             epb, n);
  KK.put();
  eK.put();
  ee.put();
}

} // namespace

void oos_idem_residual_jacobian(double* Jr, const double* U, const double* eps, const double* F,
                                const double* c, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const Layout L(offs, nblk);
  const i64 d = L.d;
  vec_fill(Jr, d * d, 0.0);
  for (int b = 0; b < nblk; ++b) {
    const int nb = mbfx_model_jacobians_block_size(offs, b);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      if (mbfx_model_jacobians_block_size(offs, j) <= 0) continue;
      const PairBlock p(U, eps, F, offs, j, b, L);
      // Derivative k of the list XK1, XK2, Xe, Xf and its parameter.
      auto column = [&](i64 k) {
        if (k < p.kj) return L.th[j] + k;
        k -= p.kj;
        if (k < p.kb) return L.th[b] + k;
        k -= p.kb;
        if (k < p.nj) return L.nth + offs[j] + k;
        return L.nth + offs[b] + (k - p.nj);
      };
      for (i64 k = 0; k < p.count(); ++k) {
        const double* Xd = p.XK1 + k * p.sz;
        double* col = Jr + column(k) * d;
        add_sym_rows(col + L.r[j], Xd, p.X, p.nj, nb);
        add_sym_cols(col + L.r[b], Xd, p.X, p.nj, nb);
      }
    }
    const DiagonalBlock q(U, eps, F, c, offs, b, L);
    for (i64 k = 0; k < q.nk + nb; ++k) {
      // PK and Pe are adjacent: angle k < nk, then the energies.
      const i64 param = k < q.nk ? L.th[b] + k : L.nth + offs[b] + (k - q.nk);
      add_sym_cols(Jr + param * d + L.r[b], q.PK + k * q.nn, q.Delta, nb, nb);
    }
  }
  for (i64 k = 0; k < d; ++k) halve_block_diagonals(Jr + k * d, L, offs, nblk);
}

void oos_idem_residual_hessian(double* H, const double* U, const double* eps, const double* w,
                               const double* F, const double* c, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const Layout L(offs, nblk);
  vec_fill(H, mbfx_model_jacobians_tri(L.d), 0.0);
  for (int b = 0; b < nblk; ++b) {
    if (mbfx_model_jacobians_block_size(offs, b) <= 0) continue;
    const double* Wb = w + L.r[b];
    for (int j = 0; j < b; ++j) {
      if (mbfx_model_jacobians_block_size(offs, j) <= 0) continue;
      const PairBlock p(U, eps, F, offs, j, b, L);
      pair_hessian(H, p, w + L.r[j], Wb, U, eps, offs, j, b, L);
    }
    const DiagonalBlock q(U, eps, F, c, offs, b, L);
    diagonal_hessian(H, q, Wb, U, eps, c, offs, b, L);
  }
}

void oos_trace_slope_jacobian(double* Js, const double* U, const double* eps, const double* w,
                              const double* F, const double* c, const int* offs, int nblk) {
  if (nblk <= 0) return;
  const Layout L(offs, nblk);
  vec_fill(Js, nblk * L.d, 0.0);
  for (int b = 0; b < nblk; ++b) {
    const int n = mbfx_model_jacobians_block_size(offs, b);
    if (n <= 0) continue;
    const DiagonalBlock q(U, eps, F, c, offs, b, L);
    MemDoubles work(q.nn * (1 + q.nk + n));
    double* M = work.data();
    double* MK = M + q.nn;
    weighted_list(M, w + L.r[b], q.Delta, n, 1);
    weighted_list(MK, w + L.r[b], q.PK, n, q.nk + n);
    double* vb = Js + b * L.d;
    oos_unit_trace_response_dot_rotation_derivs(vb + L.th[b], vb + L.nth + offs[b], M, MK,
                                                MK + q.nk * q.nn, U + L.u[b], eps + offs[b], n);
  }
}

} // namespace talvero
