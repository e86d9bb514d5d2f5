// Relaxed density and gradient quantities of the local-fit MP2.
#include "correlation/local_fit_mp2_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/local_fit_exchange_kernels.hpp"
#include "correlation/record_names.hpp"
#include "correlation/response_pcg.hpp"
#include "correlation/rimp2_gradient.hpp"
#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "numeric/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local_exchange_blocks.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

i64 tri(i64 n) { return n * (n + 1) / 2; }
i64 packed(i64 p, i64 q) { return p >= q ? tri(p) + q : tri(q) + p; }

// Symmetric n x n from its packed lower triangle and back (the packed form
// takes the mean of the two triangles).
Vec unpack_sym(const Vec& p, int n) {
  Vec A(static_cast<std::size_t>(i64(n) * n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) A[r + i64(n) * c] = p[packed(r, c)];
  return A;
}
Vec pack_sym(const Vec& A, int n) {
  Vec p(static_cast<std::size_t>(std::max<i64>(tri(n), 1)));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) p[packed(r, c)] = 0.5 * (A[r + i64(n) * c] + A[c + i64(n) * r]);
  return p;
}

// A := (A + A^T) / 2 for each of count n x n matrices.
void symmetrize(double* A, int n, i64 count) {
  for (i64 k = 0; k < count; ++k) {
    double* X = A + k * n * i64(n);
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < r; ++c) {
        const double s = 0.5 * (X[r + i64(n) * c] + X[c + i64(n) * r]);
        X[r + i64(n) * c] = X[c + i64(n) * r] = s;
      }
  }
}

// C X C^T and C^T X C (n x n).
Vec sandwich(const double* C, const double* X, int n, bool mo) {
  Vec T(static_cast<std::size_t>(i64(n) * n)), A(T.size());
  if (mo) {
    mat_mult_blocked(C, X, T.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(T.data(), C, A.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  } else {
    mat_mult_blocked(C, X, T.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(T.data(), C, A.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  }
  return A;
}

// Walks the own pair-fit value blocks: fn(B, A, X, block, offset) with the
// block read ([n on B][m on A][P on X]).
template <class Fn>
void each_pair_fit_block(const lri_pair_fit_layout& L, const char* values, Fn&& fn) {
  Vec buf;
  i64 at = 0;
  for (int r = 0; r < L.nOwn; ++r) {
    const int B = L.own[r];
    const int np = L.partner_count(B);
    for (int q = 0; q < np; ++q) {
      const int A = L.partner(B, q);
      for (int X : {A, B}) {
        const i64 size = i64(L.nao(B)) * L.nao(A) * L.nfit(X);
        buf.resize(static_cast<std::size_t>(std::max<i64>(size, 1)));
        if (size > 0) rec_read(values, 8 * at, buf.data(), 8 * size);
        fn(B, A, X, buf.data(), at, size);
        at += size;
        if (A == B) break;
      }
    }
  }
}

// Dense c[P n^2 + m + n N] from the pair-fit records (every process), or
// the own slots of those records overwritten from the dense G.
void pair_fit_dense(const char* layout, const char* values, double* c, int N, bool write) {
  const lri_pair_fit_layout L = lri_read_pair_fit_layout(layout);
  const i64 NN = i64(N) * N;
  each_pair_fit_block(L, values, [&](int B, int A, int X, double* blk, i64 at, i64 size) {
    const int nB = L.nao(B), nA = L.nao(A), nX = L.nfit(X);
    for (int n = 0; n < nB; ++n)
      for (int m = 0; m < nA; ++m) {
        double* row = blk + (i64(n) * nA + m) * nX;
        const i64 x = L.aoOff[A] + m + i64(N) * (L.aoOff[B] + n);
        for (int P = 0; P < nX; ++P) {
          double& d = c[(L.fitOff[X] + P) * NN + x];
          if (write)
            row[P] = d;
          else
            d = row[P];
        }
      }
    if (write && size > 0) rec_write(values, 8 * at, blk, 8 * size);
  });
  if (!write) lfx_sum_all(c, i64(L.M) * NN);
}

// The same for the stored three-index integrals: element (row function m,
// partner function n, P) at R[P N^2 + m + n N].
void sparse3_dense(const char* layout, const char* values, double* R, int N, bool write) {
  ri_sparse3_layout lay(layout);
  const int M = lay.M();
  const i64 NN = i64(N) * N;
  i64 at = 0;
  Vec block;
  for (int r = 0; r < lay.nRows; ++r) {
    lay.read_row(layout, r);
    block.resize(static_cast<std::size_t>(std::max<i64>(i64(lay.mA) * lay.mB, 1)));
    const i64 size = i64(lay.mA) * lay.mB;
    for (int m = lay.offA[lay.g]; m < lay.offA[lay.g + 1]; ++m) {
      if (size > 0 && !write) rec_read(values, 8 * at, block.data(), 8 * size);
      int k = 0;
      for (int s = 0; s < lay.tA; ++s)
        for (int n = lay.offA[lay.listA[s]]; n < lay.offA[lay.listA[s] + 1]; ++n, ++k) {
          double* b = block.data() + i64(k) * lay.mB;
          int q = 0;
          for (int f = 0; f < lay.tB; ++f)
            for (int P = lay.offB[lay.listB[f]]; P < lay.offB[lay.listB[f] + 1]; ++P, ++q) {
              double& d = R[P * NN + m + i64(N) * n];
              if (write)
                b[q] = d;
              else
                d = b[q];
            }
        }
      if (size > 0 && write) rec_write(values, 8 * at, block.data(), 8 * size);
      at += size;
    }
  }
  if (!write) lfx_sum_all(R, i64(M) * NN);
}

// The dense three-index quantities and the orbitals.
struct Data {
  int N = 0, M = 0, no = 0, nc = 0, o = 0, v = 0, p0 = 0, p1 = 0;
  bool robust = false;
  const lri_le_mp2_gradient_args* rec = nullptr; // the records behind the arrays
  Vec c, R, E, V, C, e; // c, R = V c + E, E (robust), metric, orbitals, energies
  i64 NN() const { return i64(N) * N; }
  const double* cP(int P) const { return c.data() + P * NN(); }
  const double* RP(int P) const { return R.data() + P * NN(); }
  const double* EP(int P) const { return E.data() + P * NN(); }
};

// Fit projections of a symmetric AO matrix X on every process: d_P =
// c^P.X in the first M entries, eps_P = E^P.X (robust form) in the next M.
Vec fit_projections(const Data& d, const Vec& X) {
  const int M = d.M;
  const i64 NN = d.NN();
  Vec fv(static_cast<std::size_t>(2 * i64(M)), 0.0); // d_P = c^P.X, eps_P = E^P.X
  for (int P = d.p0; P < d.p1; ++P) {
    double s = 0.0, t = 0.0;
    for (i64 x = 0; x < NN; ++x) s += d.cP(P)[x] * X[x];
    if (d.robust)
      for (i64 x = 0; x < NN; ++x) t += d.EP(P)[x] * X[x];
    fv[P] = s;
    fv[M + P] = t;
  }
  lfx_sum_all(fv.data(), 2 * i64(M));
  return fv;
}

// J[X] (AO, N x N) of a symmetric AO matrix X, J[X]_x = sum_y (x|y) X_y.
Vec coulomb_like(const Data& d, const Vec& X) {
  const int M = d.M;
  const i64 NN = d.NN();
  const Vec fv = fit_projections(d, X);
  Vec J(static_cast<std::size_t>(NN), 0.0);
  for (int P = d.p0; P < d.p1; ++P) {
    double vd = fv[M + P];
    for (int Q = 0; Q < M; ++Q) vd += d.V[P + i64(M) * Q] * fv[Q];
    for (i64 x = 0; x < NN; ++x) J[x] += vd * d.cP(P)[x];
    if (d.robust)
      for (i64 x = 0; x < NN; ++x) J[x] += fv[P] * d.EP(P)[x];
  }
  lfx_sum_all(J.data(), NN);
  symmetrize(J.data(), d.N, 1);
  return J;
}

// G[X] = 2 J[X] - K[X] (AO, N x N) of a symmetric AO matrix X, with
// J[X]_x = sum_y (x|y) X_y and K[X]_mn = sum_ls (ml|ns) X_ls.
Vec fock_like(const Data& d, const Vec& X) {
  const int N = d.N, M = d.M;
  const i64 NN = d.NN();
  const Vec fv = fit_projections(d, X);
  Vec G(static_cast<std::size_t>(NN), 0.0), T(G.size()), K(G.size(), 0.0);
  for (int P = d.p0; P < d.p1; ++P) {
    double vd = fv[M + P];
    for (int Q = 0; Q < M; ++Q) vd += d.V[P + i64(M) * Q] * fv[Q];
    for (i64 x = 0; x < NN; ++x) G[x] += 2.0 * vd * d.cP(P)[x];
    if (d.robust)
      for (i64 x = 0; x < NN; ++x) G[x] += 2.0 * fv[P] * d.EP(P)[x];
    mat_mult_blocked(d.cP(P), X.data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(T.data(), d.RP(P), K.data(), N, N, N, 1.0, 1.0, 1, 1, 1);
    if (d.robust) {
      mat_mult_blocked(d.EP(P), X.data(), T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(T.data(), d.cP(P), K.data(), N, N, N, 1.0, 1.0, 1, 1, 1);
    }
  }
  for (i64 x = 0; x < NN; ++x) G[x] -= K[x];
  lfx_sum_all(G.data(), NN);
  symmetrize(G.data(), N, 1);
  return G;
}

// Occupied-virtual slices X[(i v + a) M + P] = (C_i^T X^P C_a) of the active
// orbitals from a dense three-index array, on every process.
Vec ov_slices(const Data& d, const Vec& X) {
  const int N = d.N, M = d.M, o = d.o, v = d.v;
  Vec S(static_cast<std::size_t>(std::max<i64>(i64(o) * v * M, 1)), 0.0);
  Vec T(static_cast<std::size_t>(i64(N) * std::max(v, 1))), B(static_cast<std::size_t>(i64(o) * std::max(v, 1)));
  for (int P = d.p0; P < d.p1 && o > 0 && v > 0; ++P) {
    mat_mult_blocked(X.data() + P * d.NN(), d.C.data() + i64(N) * d.no, T.data(), N, N, v, 1.0,
                     0.0, 1, 1, 1);
    mat_mult_blocked(d.C.data() + i64(N) * d.nc, T.data(), B.data(), o, N, v, 1.0, 0.0, -1, 1, 1);
    for (int a = 0; a < v; ++a)
      for (int i = 0; i < o; ++i) S[(i64(i) * v + a) * M + P] = B[i + i64(o) * a];
  }
  lfx_sum_all(S.data(), i64(o) * v * M);
  return S;
}

// Pair loop over the active orbitals i of this process: E2, the density
// diagonals (pocc: -2 sum t t~, pvir: 2 sum t t~) and t~_ij (v x v, kept for
// the contractions).
struct Pairs {
  double e2 = 0.0;
  Vec pocc, pvir;
  std::vector<Vec> tt; // own i (in order), then j: tt[own][j v^2 + a + v b]
  std::vector<int> own;
};

Pairs pair_loop(const Data& d, const Vec& S, const Vec& Rs, const Vec& Es) {
  const int M = d.M, o = d.o, v = d.v, nc = d.nc, no = d.no;
  const i64 sz = i64(M) * v, vv = i64(v) * v;
  Pairs p;
  p.pocc.assign(static_cast<std::size_t>(o + 1), 0.0);
  p.pvir.assign(static_cast<std::size_t>(v + 1), 0.0);
  Vec K(static_cast<std::size_t>(std::max<i64>(vv, 1)));
  for (int i = 0; i < o; ++i) {
    if (i % run_state.nproc != run_state.rank) continue;
    p.own.push_back(i);
    Vec t(static_cast<std::size_t>(std::max<i64>(o * vv, 1)), 0.0);
    for (int j = 0; j < o && v > 0; ++j) {
      // K(a, b) = S_i^T R_j + E_i^T S_j.
      mat_mult_blocked(S.data() + i * sz, Rs.data() + j * sz, K.data(), v, M, v, 1.0, 0.0, -1, 1, 1);
      if (d.robust)
        mat_mult_blocked(Es.data() + i * sz, S.data() + j * sz, K.data(), v, M, v, 1.0, 1.0, -1,
                         1, 1);
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const double kab = K[a + i64(v) * b], kba = K[b + i64(v) * a];
          const double den = d.e[nc + i] + d.e[nc + j] - d.e[no + a] - d.e[no + b];
          const double tab = (2.0 * kab - kba) / den, t1 = kab / den;
          t[j * vv + a + i64(v) * b] = tab;
          p.e2 += kab * tab;
          p.pocc[i] -= 2.0 * t1 * tab;
          p.pvir[a] += 2.0 * t1 * tab;
        }
    }
    p.tt.push_back(std::move(t));
  }
  lfx_sum_all(&p.e2, 1);
  lfx_sum_all(p.pocc.data(), o + 1);
  lfx_sum_all(p.pvir.data(), v + 1);
  return p;
}

// W_i(P, a) = 4 sum_jb t~_ij(a, b) X_j(P, b), on every process, laid out per
// fit function: out[P o v + i + o a].
Vec amplitude_contraction(const Data& d, const Pairs& p, const Vec& X) {
  const int M = d.M, o = d.o, v = d.v;
  const i64 sz = i64(M) * v, vv = i64(v) * v;
  Vec W(static_cast<std::size_t>(std::max<i64>(i64(o) * v * M, 1)), 0.0), Wi(static_cast<std::size_t>(std::max<i64>(sz, 1)));
  for (std::size_t k = 0; k < p.own.size() && v > 0; ++k) {
    const int i = p.own[k];
    std::fill(Wi.begin(), Wi.end(), 0.0);
    for (int j = 0; j < o; ++j)
      mat_mult_blocked(X.data() + j * sz, p.tt[k].data() + j * vv, Wi.data(), M, v, v, 4.0, 1.0,
                       1, -1, 1);
    for (int a = 0; a < v; ++a)
      for (int P = 0; P < M; ++P) W[P * i64(o) * v + i + i64(o) * a] = Wi[P + i64(M) * a];
  }
  lfx_sum_all(W.data(), i64(o) * v * M);
  return W;
}

// The orbital Lagrangian L = C^T dE2/dC (N x N, active and virtual columns):
// L_pi = sum_aP [S^P_pa Tr^P_ia + E^P_pa Ts^P_ia], L_pa likewise over i,
// S^P, E^P the MO forms of c^P, E^P, Tr = V Ts + Te.
Vec lagrangian(const Data& d, const Vec& Ts, const Vec& Tr) {
  const int N = d.N, o = d.o, v = d.v, nc = d.nc, no = d.no;
  const i64 ov = i64(o) * v;
  Vec L(static_cast<std::size_t>(d.NN()), 0.0);
  for (int P = d.p0; P < d.p1 && ov > 0; ++P) {
    for (int pass = 0; pass < (d.robust ? 2 : 1); ++pass) {
      const Vec X = sandwich(d.C.data(), pass == 0 ? d.cP(P) : d.EP(P), N, true);
      const double* Tm = (pass == 0 ? Tr : Ts).data() + P * ov; // o x v
      mat_mult_blocked(X.data() + i64(N) * no, Tm, L.data() + i64(N) * nc, N, v, o, 1.0, 1.0, 1,
                       -1, 1);
      mat_mult_blocked(X.data() + i64(N) * nc, Tm, L.data() + i64(N) * no, N, o, v, 1.0, 1.0, 1,
                       1, 1);
    }
  }
  lfx_sum_all(L.data(), d.NN());
  return L;
}

// Back-transformed amplitude contraction of fit function P (N x N AO):
// C_act W^P C_v^T.
void add_amplitude_part(const Data& d, const Vec& W, int P, double* out, Vec& T) {
  const int N = d.N, o = d.o, v = d.v;
  if (o == 0 || v == 0) return;
  mat_mult_blocked(d.C.data() + i64(N) * d.nc, W.data() + P * i64(o) * v, T.data(), N, o, v, 1.0,
                   0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), d.C.data() + i64(N) * d.no, out, N, v, N, 1.0, 1.0, 1, -1, 1);
}

// U^P = sum_y Gamma_xy X^P_y for a dense three-index X (own fit functions;
// the rest zero): the J-type term of (D0, D2), the amplitude part and, when
// asked, the K-type term of (D0, D2).
Vec gamma_contraction(const Data& d, const Vec& X, const Vec& W, const Vec& D0, const Vec& D2,
                      bool exchange) {
  const int N = d.N;
  const i64 NN = d.NN();
  Vec U(static_cast<std::size_t>(d.M * NN), 0.0), T(static_cast<std::size_t>(NN)),
      T2(T.size());
  for (int P = d.p0; P < d.p1; ++P) {
    const double* Xp = X.data() + P * NN;
    double* Up = U.data() + P * NN;
    double x0 = 0.0, x2 = 0.0;
    for (i64 x = 0; x < NN; ++x) {
      x0 += Xp[x] * D0[x];
      x2 += Xp[x] * D2[x];
    }
    for (i64 x = 0; x < NN; ++x) Up[x] = 0.5 * (D0[x] * x2 + D2[x] * x0);
    if (exchange) {
      mat_mult_blocked(D0.data(), Xp, T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(T.data(), D2.data(), Up, N, N, N, -0.25, 1.0, 1, 1, 1);
      mat_mult_blocked(D2.data(), Xp, T.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(T.data(), D0.data(), Up, N, N, N, -0.25, 1.0, 1, 1, 1);
    }
    add_amplitude_part(d, W, P, Up, T2);
  }
  lfx_sum_all(U.data(), d.M * NN);
  symmetrize(U.data(), N, d.M);
  return U;
}

// Preconditioned conjugate gradients for the z-vector equations H z = b,
// (H z)_ak = (e_a - e_k) z_ak + 2 (C_v^T G[Q] C_o)_ak, Q = (C_v z C_o^T +
// C_o z^T C_v^T) / 2; no convergence in 64 iterations stops the run.
Vec ao_of_z(const Data& d, const Vec& z) {
  const int N = d.N, no = d.no, v = d.v;
  Vec T(static_cast<std::size_t>(i64(N) * std::max(no, 1))), Q(static_cast<std::size_t>(d.NN()), 0.0);
  if (v == 0 || no == 0) return Q;
  mat_mult_blocked(d.C.data() + i64(N) * no, z.data(), T.data(), N, v, no, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), d.C.data(), Q.data(), N, no, N, 1.0, 0.0, 1, -1, 1);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < r; ++c) {
      const double s = 0.5 * (Q[r + i64(N) * c] + Q[c + i64(N) * r]);
      Q[r + i64(N) * c] = Q[c + i64(N) * r] = s;
    }
  return Q;
}

// C^T G[Q] C_o (N x no), G = 2 J - K, Q = (C_v z C_o^T + C_o z^T C_v^T) / 2,
// over the occupied three-index records ("Smna" and, robust form, "Rmna",
// written before the first call): the trial columns T = C_v z / 2 give
// Q = C_o T^T + T C_o^T, whose exchange-type product -K[Q] C_o comes from
// their half transforms; J[Q] from the fit.
Vec mo_fock_of_z(const Data& d, const Vec& z) {
  const int N = d.N, no = d.no, v = d.v;
  const lri_le_mp2_gradient_args& a = *d.rec;
  Vec T(static_cast<std::size_t>(std::max<i64>(i64(N) * no, 1)), 0.0);
  if (v > 0 && no > 0)
    mat_mult_blocked(d.C.data() + i64(N) * no, z.data(), T.data(), N, v, no, 0.5, 0.0, 1, 1, 1);
  if (run_state.master && no > 0) rec_write(rec::ri_Dna, 0, T.data(), 8 * i64(N) * no);
  lri_half_transform_pair_fit(rec::Pmna, a.layout, a.values, rec::ri_Dna, 0, no);
  if (d.robust) {
    ri_transform_first_index(rec::Qmna, a.layout3, a.values3, rec::ri_Dna, 0, no);
    lri_exchange_response_robust(rec::ri_Fna, a.Ca, rec::Rmna, rec::Qmna, rec::Smna, rec::Pmna,
                                 a.metric, no);
    rec_free(rec::Qmna);
  } else {
    lri_exchange_response_fitted(rec::ri_Fna, a.Ca, rec::Smna, rec::Pmna, a.metric, no);
  }
  rec_free(rec::Pmna);
  Vec F = lfx_read_shared(rec::ri_Fna, i64(N) * no);
  const Vec J = coulomb_like(d, ao_of_z(d, z));
  if (no > 0) mat_mult_blocked(J.data(), d.C.data(), F.data(), N, N, no, 2.0, 1.0, 1, 1, 1);
  Vec G(static_cast<std::size_t>(std::max<i64>(i64(N) * no, 1)), 0.0);
  if (no > 0) mat_mult_blocked(d.C.data(), F.data(), G.data(), N, N, no, 1.0, 0.0, -1, 1, 1);
  return G;
}

Vec hessian_product(const Data& d, const Vec& z) {
  const int N = d.N, no = d.no, v = d.v;
  const Vec G = mo_fock_of_z(d, z);
  Vec h(z.size());
  for (int k = 0; k < no; ++k)
    for (int b = 0; b < v; ++b) {
      const i64 x = b + i64(v) * k;
      h[x] = 2.0 * G[no + b + i64(N) * k] + (d.e[no + b] - d.e[k]) * z[x];
    }
  return h;
}

Vec response_solve(const Data& d, const Vec& b, double conv) {
  Vec diagonal;
  diagonal.reserve(b.size());
  for (int k = 0; k < d.no; ++k)
    for (int a = 0; a < d.v; ++a) diagonal.push_back(d.e[d.no + a] - d.e[k]);
  return corr_response_pcg(
      [&](const Vec& p) { return hessian_product(d, p); }, diagonal, b, conv,
      [](int it, double g) {
        const double seconds = timer_op("HF response", 't');
        if (!run_state.master) return;
        std::printf(" it=%2d: g=%12.8lf, time=%7.1lf\n", it, g, seconds);
        std::fflush(stdout);
      },
      "\n HF response not converged in 64 iterations: no gradient is reported\n");
}

// The dense fit quantities, orbitals and energies on every process.
Data load(const lri_le_mp2_gradient_args& a) {
  Data d;
  d.N = a.nbf;
  d.M = a.nfit;
  d.no = a.na;
  d.nc = a.ncore;
  d.o = a.na - a.ncore;
  d.v = a.nbf - a.na;
  d.robust = a.layout3 != nullptr;
  d.rec = &a;
  d.p0 = static_cast<int>(i64(run_state.rank) * d.M / run_state.nproc);
  d.p1 = static_cast<int>(i64(run_state.rank + 1) * d.M / run_state.nproc);
  const i64 NN = d.NN(), MNN = d.M * NN;
  d.C = lfx_read_shared(a.Ca, NN);
  d.e = lfx_read_shared(a.ea, d.N);
  const Vec Vp = lfx_read_shared(a.metric, tri(d.M), 2 * tri(d.M));
  d.V = unpack_sym(Vp, d.M);
  d.c.assign(static_cast<std::size_t>(MNN), 0.0);
  pair_fit_dense(a.layout, a.values, d.c.data(), d.N, false);
  d.R.assign(static_cast<std::size_t>(MNN), 0.0);
  if (d.robust) sparse3_dense(a.layout3, a.values3, d.R.data(), d.N, false);
  // R := V c + E: the plain fit has R = V c; the robust keeps E = R - V c.
  Vec Vc(static_cast<std::size_t>(MNN));
  if (MNN > 0)
    mat_mult_blocked(d.c.data(), d.V.data(), Vc.data(), static_cast<int>(NN), d.M, d.M, 1.0, 0.0,
                     1, 1, 1);
  if (d.robust) {
    d.E.resize(static_cast<std::size_t>(MNN));
    for (i64 x = 0; x < MNN; ++x) d.E[x] = d.R[x] - Vc[x];
  } else {
    d.R = std::move(Vc);
  }
  return d;
}

} // namespace

double lri_le_mp2_gradient_densities(const lri_le_mp2_gradient_args& a) {
  // The dense three-index arrays (at most six at a time) must fit into the
  // job's work memory; the largest need of any process decides.
  {
    const double need = 6.0 * 8.0 * a.nfit * double(a.nbf) * a.nbf;
    std::int64_t bytes_left = 0;
    mem(&bytes_left, 0, 'm');
    const double left = static_cast<double>(bytes_left);
    double short_of = need > left ? 1.0 : 0.0;
    message(&short_of, 1, MSG_DOUBLE, 0, '+');
    message(&short_of, 1, MSG_DOUBLE, 0, 'b');
    if (short_of > 0.0) {
      if (run_state.master)
        std::printf("\n local-fit MP2 gradient: its three-index arrays need %.0lf MB of work"
                    " memory per process, %.0lf MB are left; raise the memory setting\n",
                    need / 1048576.0, left / 1048576.0);
      run_abort();
    }
  }
  timer_op("HF response", '0');
  // The two-index record outlives every work record of this step.
  if (run_state.master) {
    const Vec zero(static_cast<std::size_t>(std::max<i64>(tri(a.nfit), 1)), 0.0);
    rec_alloc(a.PMM, 8 * std::max<i64>(tri(a.nfit), 1));
    rec_write(a.PMM, 0, zero.data(), 8 * std::max<i64>(tri(a.nfit), 1));
  }
  const Data d = load(a);
  const int N = d.N, M = d.M, no = d.no, nc = d.nc, v = d.v;
  const i64 NN = d.NN(), MNN = M * NN;

  // Pair energies and the amplitude contractions of S and E (Ts, Te) and of
  // R (Tr = V Ts + Te).
  const Vec S = ov_slices(d, d.c);
  const Vec Es = d.robust ? ov_slices(d, d.E) : Vec();
  Vec Rs = S;
  if (!S.empty() && d.o * i64(v) > 0)
    mat_mult_blocked(d.V.data(), S.data(), Rs.data(), M, M, d.o * v, 1.0, 0.0, 1, 1, 1);
  if (d.robust)
    for (std::size_t x = 0; x < Rs.size(); ++x) Rs[x] += Es[x];
  const Pairs pr = pair_loop(d, S, Rs, Es);
  const Vec Ts = amplitude_contraction(d, pr, S);
  const Vec Te = d.robust ? amplitude_contraction(d, pr, Es) : Vec(Ts.size(), 0.0);
  Vec Tr = Te;
  {
    // Tr^P = sum_Q V_PQ Ts^Q + Te^P (o v x M layout, fit function slowest).
    const int ov = d.o * v;
    if (ov > 0)
      mat_mult_blocked(Ts.data(), d.V.data(), Tr.data(), ov, M, M, 1.0, 1.0, 1, 1, 1);
  }

  // MP2 density, energy-weighted density and right-hand side.
  const Vec L = lagrangian(d, Ts, Tr);
  ri_mp2_mo_density md = ri_mp2_density_and_weighted_density(
      L.data(), pr.pocc.data(), pr.pvir.data(), d.e.data(), N, nc, no, a.eemin);
  {
    const Vec G = sandwich(d.C.data(), fock_like(d, sandwich(d.C.data(), md.P2.data(), N, false)).data(), N, true);
    for (int k = 0; k < no; ++k) {
      for (int b = 0; b < v; ++b) md.Z[b + i64(v) * k] += 2.0 * G[no + b + i64(N) * k];
      for (int m = 0; m < no; ++m) md.W2[m + i64(N) * k] += G[m + i64(N) * k];
    }
  }

  // Orbital response over the occupied half transforms of the pair fit (and
  // of the stored integrals).
  if (run_state.master) {
    rec_alloc(rec::ri_Dna, 8 * std::max<i64>(i64(N) * no, 1));
    rec_alloc(rec::ri_Fna, 8 * std::max<i64>(i64(N) * no, 1));
  }
  lri_half_transform_pair_fit(rec::Smna, a.layout, a.values, a.Ca, 0, no);
  if (d.robust) ri_transform_first_index(rec::Rmna, a.layout3, a.values3, a.Ca, 0, no);
  if (run_state.master) std::printf("\n HF response:\n");
  timer_op("HF response", '-');
  const Vec z = response_solve(d, md.Z, a.conv);
  timer_op("HF response", '+');
  timer_op("HF response", 'r');
  {
    const Vec G = mo_fock_of_z(d, z);
    for (int k = 0; k < no; ++k)
      for (int m = 0; m < no; ++m) md.W2[m + i64(N) * k] -= G[m + i64(N) * k];
    for (int k = 0; k < no; ++k)
      for (int b = 0; b < v; ++b) {
        const double zk = z[b + i64(v) * k];
        const i64 bk = no + b + i64(N) * k, kb = k + i64(N) * (no + b);
        md.W2[bk] -= 0.5 * zk * d.e[k];
        md.W2[kb] -= 0.5 * zk * d.e[k];
        md.P2[bk] = md.P2[kb] = -0.5 * zk;
      }
  }
  for (int k = 0; k < no; ++k) {
    md.P2[k + i64(N) * k] += 2.0;
    md.W2[k + i64(N) * k] += 2.0 * d.e[k];
  }
  const Vec P = sandwich(d.C.data(), md.P2.data(), N, false);
  Vec Wao = sandwich(d.C.data(), md.W2.data(), N, false);
  Vec D0(static_cast<std::size_t>(NN)), D2(D0.size()), Ph(D0.size());
  mat_mult_blocked(d.C.data(), d.C.data(), D0.data(), N, no, N, 2.0, 0.0, 1, -1, 1);
  for (i64 x = 0; x < NN; ++x) {
    D2[x] = 2.0 * P[x] - D0[x];
    Ph[x] = 0.5 * P[x];
    Wao[x] = -Wao[x];
  }
  if (run_state.master) {
    const Vec pd = pack_sym(Ph, N), pw = pack_sym(Wao, N), pt = pack_sym(P, N);
    rec_write(a.Da, 0, pd.data(), 8 * tri(N));
    rec_write(a.D, 0, pt.data(), 8 * tri(N));
    rec_write(a.W, 0, pw.data(), 8 * tri(N));
  }

  // Exchange-type gradient densities of (D0, D2) over the occupied half
  // transforms, with the two-index term: "Qmna" (coefficient side) and,
  // robust form, "Pmna" (integral side), from half of D2.
  if (run_state.master) {
    Vec half = D2;
    for (double& x : half) x *= 0.5;
    const Vec ph = pack_sym(half, N);
    rec_alloc(rec::ri_D0a, 8 * std::max<i64>(tri(N), 1));
    rec_write(rec::ri_D0a, 0, ph.data(), 8 * tri(N));
  }
  if (d.robust)
    lri_gradient_density3_robust(2.0, rec::Pmna, rec::Qmna, rec::Rmna, rec::Smna, a.PMM, a.metric,
                                 rec::ri_D0a, no);
  else
    lri_gradient_density3_fitted(2.0, rec::Qmna, rec::Smna, a.PMM, a.metric, rec::ri_D0a, no);

  // The Coulomb-type and amplitude parts, dense: U of c and, robust form, T
  // of E, written over the value records.
  const Vec U = gamma_contraction(d, d.c, Ts, D0, D2, false);
  Vec pmm(static_cast<std::size_t>(i64(M) * M), 0.0);
  if (MNN > 0)
    mat_mult_blocked(d.c.data(), U.data(), pmm.data(), M, static_cast<int>(NN), M, 1.0, 0.0, -1,
                     1, 1);
  if (d.robust) {
    Vec T = gamma_contraction(d, d.E, Te, D0, D2, false);
    pair_fit_dense(a.layout, a.values, T.data(), N, true);
    Vec Uw = U;
    sparse3_dense(a.layout3, a.values3, Uw.data(), N, true);
  } else {
    Vec G(static_cast<std::size_t>(MNN));
    if (MNN > 0)
      mat_mult_blocked(U.data(), d.V.data(), G.data(), static_cast<int>(NN), M, M, 1.0, 0.0, 1, 1,
                       1);
    pair_fit_dense(a.layout, a.values, G.data(), N, true);
  }
  if (run_state.master && M > 0) {
    const Vec pk = pack_sym(pmm, M);
    Vec p(pk.size());
    rec_read(a.PMM, 0, p.data(), 8 * tri(M));
    for (std::size_t x = 0; x < pk.size(); ++x) p[x] += (d.robust ? -0.5 : 0.5) * pk[x];
    rec_write(a.PMM, 0, p.data(), 8 * tri(M));
  }
  // The exchange-type parts back-transformed into the value records.
  lri_back_transform_pair_fit(rec::Qmna, a.layout, a.values, a.Ca, 0, no, 1);
  if (d.robust) ri_back_transform_first_index(rec::Pmna, a.layout3, a.values3, a.Ca, 0, no, 1);

  rec_free(rec::Qmna);
  if (d.robust) rec_free(rec::Pmna);
  if (run_state.master) rec_free(rec::ri_D0a);
  if (d.robust) rec_free(rec::Rmna);
  rec_free(rec::Smna);
  if (run_state.master) {
    rec_free(rec::ri_Fna);
    rec_free(rec::ri_Dna);
  }
  return pr.e2;
}

} // namespace talvero
