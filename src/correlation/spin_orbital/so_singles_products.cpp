// Products of the singles with doubles and integrals: the outer product of
// two singles arrays and the non-linear singles terms of the singles and
// doubles residuals.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

using Ix = so_index;


} // namespace

void so_vvoo_add_vo_outer(double* R2, const double* X, const double* Y, double x, so_dims d) {
  const Ix ix(d);
  // Grouped as (Y(a,i) X(b,j) - Y(a,j) X(b,i)) + (Y(b,j) X(a,i) - X(a,j) Y(b,i)):
  // exchanging a with b or i with j negates each difference exactly, so an
  // antisymmetric R2 stays antisymmetric to the last bit (the ring products
  // of the doubles kernels take their short path on such arrays).
  for (int j = 0; j < d.no; ++j)
    for (int i = 0; i < d.no; ++i)
      for (int b = 0; b < d.nv; ++b)
        for (int a = 0; a < d.nv; ++a) {
          const double v = (Y[ix.vo(a, i)] * X[ix.vo(b, j)] - Y[ix.vo(a, j)] * X[ix.vo(b, i)]) +
                           (Y[ix.vo(b, j)] * X[ix.vo(a, i)] - X[ix.vo(a, j)] * Y[ix.vo(b, i)]);
          R2[ix.vvoo(a, b, i, j)] += x * v;
        }
}

void so_t1_residual_nonlinear(double* R1, const double* T1, const double* D, const double* W,
                              double x, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles g(d.oo()), h(d.vo()), f(d.vv());
  // g(k,i) = 1/2 sum_l sum_ce W(c,e,k,l) D(c,e,i,l); f(c,a) = 1/2 sum_ekl
  // W(c,e,k,l) D(a,e,k,l).
  so_contract_leading_blocks(W, D, g.data(), no, d.vv(), no, no, 0.5);
  so_matmul(W, false, D, true, f.data(), nv, nv * d.oo(), nv, 0.5, 0.0);
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < nv; ++c) {
      double s = 0.0;
      for (int l = 0; l < no; ++l)
        for (int e = 0; e < nv; ++e) s += W[ix.vvoo(c, e, k, l)] * T1[ix.vo(e, l)];
      h[ix.vo(c, k)] = s;
    }
  double t = 0.0;
  for (int k = 0; k < no; ++k) t += g[ix.oo(k, k)];
  t *= 0.5;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = t * T1[ix.vo(a, i)];
      for (int k = 0; k < no; ++k) s -= g[ix.oo(k, i)] * T1[ix.vo(a, k)];
      for (int c = 0; c < nv; ++c) s -= f[ix.vv(c, a)] * T1[ix.vo(c, i)];
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += D[ix.vvoo(a, c, i, k)] * h[ix.vo(c, k)];
      R1[ix.vo(a, i)] += x * s;
    }
}

void so_t2_residual_t1_nonlinear(double* R2, const double* A, const double* T, const double* F,
                                 const double* V, const double* U, double x, so_dims d) {
  if (d.vvoo() == 0) return;
  MemDoubles P(d.vvoo());
  so_t2_residual_t1_nonlinear_unringed(R2, P.data(), A, T, F, V, U, x, d);
  // T(a,f,i,m) P(f,m,b,j) + T(f,b,m,j) P(f,m,a,i) + T(a,f,m,j) P(f,m,b,i)
  // + T(f,b,i,m) P(f,m,a,j).
  so_add_ring_products(R2, T, P.data(), x, d);
}

void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_dims d) {
  so_t2_residual_t1_nonlinear_unringed(R2, P, A, T, F, V, U, x, so_antisymmetry_of(T, d), d);
}

void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_antisymmetry t,
                                          so_dims d) {
  so_t2_residual_t1_nonlinear_unringed(R2, P, A, T, F, V, U, x, t, nullptr, d);
}

void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_antisymmetry t,
                                          const so_vvvo_pairs* pairs, so_dims d) {
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  const i64 M = d.vvoo(), OO = d.oo();
  if (M == 0) return;
  const bool antisymmetric = t == so_antisymmetry::exact;
  // Every term but the ring products is gathered in S and added to R2 once:
  // S = g T + A^Sc - sum_m [Gc(m,i) T(a,b,m,j) + T(a,b,i,m) Gc(m,j)]
  //   + sum_e [Hd(e,a) T(e,b,i,j) + T(a,e,i,j) Hd(e,b)]
  //   + Z(a,b,i,j) - Z(b,a,i,j) - 1/2 Wd(a,b,i,j),
  // Z(a,b,i,j) = sum_m A(a,m) Qc(b,m,i,j), from the Fock, vvvo and vooo
  // groups below.
  MemDoubles S(M), Z(M), Q(d.vooo()), Qc(d.vooo()), R(d.oooo()), Sc(d.vo()), Hd(d.vv()),
      Gc(d.oo());
  // Fock group: Gc(k,i) = sum_c F(c,k) A(c,i), g its trace, Hd(e,a) = -sum_k
  // F(e,k) A(a,k), Sc(a,i) = sum_kc T(c,a,k,i) F(c,k).
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += F[ix.vo(c, k)] * A[ix.vo(c, i)];
      Gc[ix.oo(k, i)] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int e = 0; e < nv; ++e) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += F[ix.vo(e, k)] * A[ix.vo(a, k)];
      Hd[ix.vv(e, a)] = -s;
    }
  double g = 0.0;
  for (int i = 0; i < no; ++i) g += Gc[ix.oo(i, i)];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += T[ix.vvoo(c, a, k, i)] * F[ix.vo(c, k)];
      Sc[ix.vo(a, i)] = s;
    }
  // vvvo group: P(f,m,b,j) = sum_e U(e,f,b,m) A(e,j), formed as Z(fbm, j)
  // and sorted; Q(ck, ij) = sum_ef U(ef, ck) T(ef, ij); Sc += 1/2 sum_k
  // Q(a,k,i,k); Hd(e,b) -= sum_k P(e,k,b,k); Qc = 1/2 Q.
  so_matmul(U, true, A, false, Z.data(), d.vv() * no, nv, no, 1.0, 0.0);
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int m = 0; m < no; ++m)
        for (int f = 0; f < nv; ++f) P[ix.vovo(f, m, b, j)] = Z[ix.vvoo(f, b, m, j)];
  if (antisymmetric && pairs)
    so_contract_vvvo_doubles(*pairs, T, Q.data(), d);
  else
    so_contract_vvvo_doubles(U, T, Q.data(), antisymmetric, d);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += Q[ix.vooo(a, k, i, k)];
      Sc[ix.vo(a, i)] += 0.5 * s;
    }
  for (int b = 0; b < nv; ++b)
    for (int e = 0; e < nv; ++e) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += P[ix.vovo(e, k, b, k)];
      Hd[ix.vv(e, b)] -= s;
    }
  for (i64 p = 0; p < d.vooo(); ++p) Qc[p] = 0.5 * Q[p];
  // vooo group: Q(c,l,i,j) = Y(cj, il) - Y(ci, jl), Y(cj, il) = sum_em
  // T(e,c,m,j) V(e,i,m,l) over copies sorted to (em, cj) and (em, il); it
  // is antisymmetric in (i, j), so Qc(b,m,i,j) += Q(b,m,j,i) gives both of
  // its terms. Sc -= 1/2 sum_kle T(e,a,l,k) V(e,i,l,k); R(p,q,r,s) = sum_e
  // V(e,p,r,s) A(e,q); Gc(m,j) -= sum_k R(j,k,m,k).
  {
    MemDoubles Ts(M), Vs(d.vooo()), Y(d.vooo());
    for (int j = 0; j < no; ++j)
      for (int c = 0; c < nv; ++c)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) Ts[ix.vovo(e, m, c, j)] = T[ix.vvoo(e, c, m, j)];
    for (int l = 0; l < no; ++l)
      for (int i = 0; i < no; ++i)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) Vs[ix.vooo(e, m, i, l)] = V[ix.vooo(e, i, m, l)];
    so_contract_vovo_vooo_copies(Ts.data(), Vs.data(), Y.data(), d);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c)
            Qc[ix.vooo(c, l, j, i)] += Y[ix.vooo(c, j, i, l)] - Y[ix.vooo(c, i, j, l)];
  }
  {
    // sum_lk sum_e T(e,a,l,k) V(e,i,l,k) over the (l, k) blocks.
    MemDoubles Sv(d.vo());
    so_contract_leading_blocks(T, V, Sv.data(), nv, nv, no, OO, 1.0);
    for (i64 p = 0; p < d.vo(); ++p) Sc[p] -= 0.5 * Sv[p];
    // R(p,q,r,s) = sum_e V(e,p,r,s) A(e,q): V as an Nv x No^3 matrix, the
    // product sorted from (p r s, q).
    MemDoubles Rt(d.oooo());
    so_matmul(V, true, A, false, Rt.data(), i64(no) * OO, nv, no, 1.0, 0.0);
    for (int s4 = 0; s4 < no; ++s4)
      for (int r = 0; r < no; ++r)
        for (int q = 0; q < no; ++q)
          for (int p = 0; p < no; ++p)
            R[ix.oooo(p, q, r, s4)] = Rt[ix.oooo(p, r, s4, q)];
  }
  for (int j = 0; j < no; ++j)
    for (int m = 0; m < no; ++m) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += R[ix.oooo(j, k, m, k)];
      Gc[ix.oo(m, j)] -= s;
    }
  // S = -1/2 Wd, Wd(ab, ij) = sum_kl T(a,b,k,l) [R(i,j,k,l) - R(j,i,k,l)].
  // Wd is antisymmetric in (i, j), and in (a, b) with T; for an exactly
  // antisymmetric T it is formed over the pairs a < b, k < l, i < j (a tenth
  // of the products) and copied with its signs.
  if (antisymmetric) {
    const i64 pv = i64(nv) * (nv - 1) / 2, po = i64(no) * (no - 1) / 2;
    std::fill(S.data(), S.data() + M, 0.0);
    if (pv > 0 && po > 0) {
      MemDoubles Tp(pv * po), Rp(po * po), Wp(pv * po);
      so_pack_pairs(T, Tp.data(), d);
      i64 kl = 0;
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < l; ++k, ++kl) {
          i64 ij = 0;
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < j; ++i, ++ij)
              Rp[kl + po * ij] = (R[ix.oooo(i, j, k, l)] - R[ix.oooo(j, i, k, l)]) -
                                 (R[ix.oooo(i, j, l, k)] - R[ix.oooo(j, i, l, k)]);
        }
      so_matmul(Tp.data(), false, Rp.data(), false, Wp.data(), pv, po, po, -0.5, 0.0);
      // S is zero here and each element takes one term: the same values as
      // assigned.
      so_add_pairs(S.data(), Wp.data(), d);
    }
  } else {
    MemDoubles Rd(d.oooo());
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int l = 0; l < no; ++l)
          for (int k = 0; k < no; ++k)
            Rd[ix.oooo(k, l, i, j)] = R[ix.oooo(i, j, k, l)] - R[ix.oooo(j, i, k, l)];
    so_matmul(T, false, Rd.data(), false, S.data(), d.vv(), OO, OO, -0.5, 0.0);
  }
  // The Gc terms: T(., ., ., j) Gc over i and T Gc over j.
  for (int j = 0; j < no; ++j)
    so_matmul(T + ix.VVO * j, false, Gc.data(), false, S.data() + ix.VVO * j, d.vv(), no, no,
              -1.0, 1.0);
  so_matmul(T, false, Gc.data(), false, S.data(), ix.VVO, no, no, -1.0, 1.0);
  // Z = A Qc over m, Qc sorted to (m, b, ij); with T antisymmetric the Hd
  // terms are Hd^T T - (Hd^T T)(b, a, i, j) and join Z.
  {
    MemDoubles Qs(d.vooo());
    for (i64 ij = 0; ij < OO; ++ij)
      for (int m = 0; m < no; ++m)
        for (int b = 0; b < nv; ++b)
          Qs[m + ix.O * (b + ix.V * ij)] = Qc[ix.vooo(b, m, 0, 0) + ix.VO * ij];
    so_matmul(A, false, Qs.data(), false, Z.data(), nv, no, i64(nv) * OO, 1.0, 0.0);
  }
  if (antisymmetric) {
    so_matmul(Hd.data(), true, T, false, Z.data(), nv, nv, i64(nv) * OO, 1.0, 1.0);
  } else {
    so_matmul(Hd.data(), true, T, false, S.data(), nv, nv, i64(nv) * OO, 1.0, 1.0);
    for (i64 ij = 0; ij < OO; ++ij)
      so_matmul(T + ix.VV * ij, false, Hd.data(), false, S.data() + ix.VV * ij, nv, nv, nv, 1.0,
                1.0);
  }
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const i64 p = ix.vvoo(a, b, i, j);
          S[p] += (g * T[p] + so_vo_pair(A, Sc.data(), ix, a, b, i, j)) +
                  (Z[p] - Z[ix.vvoo(b, a, i, j)]);
        }
  for (i64 p = 0; p < M; ++p) R2[p] += x * S[p];
}

} // namespace talvero
