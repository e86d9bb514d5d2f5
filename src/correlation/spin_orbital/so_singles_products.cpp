// Products of the singles with doubles and integrals: the outer product of
// two singles arrays and the non-linear singles terms of the singles and
// doubles residuals.
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"

#include "runtime/memory_stack.hpp"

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
  const int no = d.no, nv = d.nv;
  const Ix ix(d);
  MemDoubles P(d.vvoo()), Q(d.vooo()), R(d.oooo()), S(d.vo()), H(d.vv()), G(d.oo());
  auto loop = [&](auto term) {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) R2[ix.vvoo(a, b, i, j)] += term(a, b, i, j);
  };
  // W(a,b,i,j) = sum_e H(e,a) T(e,b,i,j) + T(a,e,i,j) H(e,b).
  MemDoubles W(d.vvoo());
  auto with_h = [&](const double* Hm) {
    so_matmul(Hm, true, T, false, W.data(), nv, nv, i64(nv) * d.oo(), 1.0, 0.0);
    for (i64 ij = 0; ij < d.oo(); ++ij)
      so_matmul(T + ix.VV * ij, false, Hm, false, W.data() + ix.VV * ij, nv, nv, nv, 1.0, 1.0);
  };
  // Fock group.
  for (int i = 0; i < no; ++i)
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int c = 0; c < nv; ++c) s += F[ix.vo(c, k)] * A[ix.vo(c, i)];
      G[ix.oo(k, i)] = s;
    }
  for (int a = 0; a < nv; ++a)
    for (int e = 0; e < nv; ++e) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += F[ix.vo(e, k)] * A[ix.vo(a, k)];
      H[ix.vv(e, a)] = s;
    }
  double g = 0.0;
  for (int i = 0; i < no; ++i) g += G[ix.oo(i, i)];
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += T[ix.vvoo(c, a, k, i)] * F[ix.vo(c, k)];
      S[ix.vo(a, i)] = s;
    }
  with_h(H.data());
  loop([&](int a, int b, int i, int j) {
    double s = g * T[ix.vvoo(a, b, i, j)] + so_vo_pair(A, S.data(), ix, a, b, i, j);
    for (int m = 0; m < no; ++m)
      s -= G[ix.oo(m, i)] * T[ix.vvoo(a, b, m, j)] + G[ix.oo(m, j)] * T[ix.vvoo(a, b, i, m)];
    s -= W[ix.vvoo(a, b, i, j)];
    return x * s;
  });
  // vvvo group: P(f,m,b,j), Q(c,k,i,j), S(a,i), X(e,b) in H.
  // P(f,m,b,j) = sum_e U(e,f,b,m) A(e,j), formed as W(fbm, j) and sorted.
  so_matmul(U, true, A, false, W.data(), d.vv() * no, nv, no, 1.0, 0.0);
  for (int j = 0; j < no; ++j)
    for (int b = 0; b < nv; ++b)
      for (int m = 0; m < no; ++m)
        for (int f = 0; f < nv; ++f) P[ix.vovo(f, m, b, j)] = W[ix.vvoo(f, b, m, j)];
  // Q(ck, ij) = sum_ef U(ef, ck) T(ef, ij).
  so_contract_leading(U, T, Q.data(), d.vo(), d.vv(), d.oo());
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += Q[ix.vooo(a, k, i, k)];
      S[ix.vo(a, i)] = s;
    }
  for (int b = 0; b < nv; ++b)
    for (int e = 0; e < nv; ++e) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += P[ix.vovo(e, k, b, k)];
      H[ix.vv(e, b)] = -s;
    }
  with_h(H.data());
  loop([&](int a, int b, int i, int j) {
    double s = 0.5 * so_vo_pair(A, S.data(), ix, a, b, i, j);
    s += W[ix.vvoo(a, b, i, j)];
    for (int m = 0; m < no; ++m)
      s += 0.5 * (A[ix.vo(a, m)] * Q[ix.vooo(b, m, i, j)] - A[ix.vo(b, m)] * Q[ix.vooo(a, m, i, j)]);
    return x * s;
  });
  // T(a,f,i,m) P(f,m,b,j) + T(f,b,m,j) P(f,m,a,i) + T(a,f,m,j) P(f,m,b,i)
  // + T(f,b,i,m) P(f,m,a,j).
  so_add_ring_products(R2, T, P.data(), x, d);
  // vooo group: Y(c,l,i,j) in Q, S(a,i), R(p,q,r,s), Z(m,j) in G.
  // Q(c,l,i,j) = Y(cj, il) - Y(ci, jl), Y(cj, il) = sum_em T(e,c,m,j)
  // V(e,i,m,l) over copies sorted to (em, cj) and (em, il).
  {
    MemDoubles Ts(d.vvoo()), Vs(d.vooo()), Y(d.vooo());
    for (int j = 0; j < no; ++j)
      for (int c = 0; c < nv; ++c)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) Ts[ix.vovo(e, m, c, j)] = T[ix.vvoo(e, c, m, j)];
    for (int l = 0; l < no; ++l)
      for (int i = 0; i < no; ++i)
        for (int m = 0; m < no; ++m)
          for (int e = 0; e < nv; ++e) Vs[ix.vooo(e, m, i, l)] = V[ix.vooo(e, i, m, l)];
    so_matmul(Ts.data(), true, Vs.data(), false, Y.data(), d.vo(), d.vo(), d.oo(), 1.0, 0.0);
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int l = 0; l < no; ++l)
          for (int c = 0; c < nv; ++c)
            Q[ix.vooo(c, l, i, j)] = Y[ix.vooo(c, j, i, l)] - Y[ix.vooo(c, i, j, l)];
  }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < no; ++l)
          for (int e = 0; e < nv; ++e) s += T[ix.vvoo(e, a, l, k)] * V[ix.vooo(e, i, l, k)];
      S[ix.vo(a, i)] = s;
    }
  for (int s4 = 0; s4 < no; ++s4)
    for (int r = 0; r < no; ++r)
      for (int q = 0; q < no; ++q)
        for (int p = 0; p < no; ++p) {
          double s = 0.0;
          for (int e = 0; e < nv; ++e) s += V[ix.vooo(e, p, r, s4)] * A[ix.vo(e, q)];
          R[ix.oooo(p, q, r, s4)] = s;
        }
  for (int j = 0; j < no; ++j)
    for (int m = 0; m < no; ++m) {
      double s = 0.0;
      for (int k = 0; k < no; ++k) s += R[ix.oooo(j, k, m, k)];
      G[ix.oo(m, j)] = -s;
    }
  // Wd(ab, ij) = sum_kl T(a,b,k,l) [R(i,j,k,l) - R(j,i,k,l)].
  MemDoubles Rd(d.oooo()), Wd(d.vvoo());
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k)
          Rd[ix.oooo(k, l, i, j)] = R[ix.oooo(i, j, k, l)] - R[ix.oooo(j, i, k, l)];
  so_matmul(T, false, Rd.data(), false, Wd.data(), d.vv(), d.oo(), d.oo(), 1.0, 0.0);
  loop([&](int a, int b, int i, int j) {
    double s = -0.5 * so_vo_pair(A, S.data(), ix, a, b, i, j);
    for (int m = 0; m < no; ++m)
      s -= T[ix.vvoo(a, b, i, m)] * G[ix.oo(m, j)] + G[ix.oo(m, i)] * T[ix.vvoo(a, b, m, j)];
    for (int m = 0; m < no; ++m)
      s += A[ix.vo(a, m)] * Q[ix.vooo(b, m, j, i)] + A[ix.vo(b, m)] * Q[ix.vooo(a, m, i, j)];
    s -= 0.5 * Wd[ix.vvoo(a, b, i, j)];
    return x * s;
  });
}

} // namespace talvero
