// Closed-shell RI-MP2 gradient over the fitted three-index tensor.
//
// Energy terms and their derivative intermediates (D the SCF density
// 2 C_o C_o^T, P' the MO correction density P2 + Pz, Bd = D + 2 C P' C^T):
//   one-electron:  (D + P') h' - W S'
//   Coulomb:       1/2 (D|Bd), three-centre with the densities D and Bd and
//                  the fit vectors of Bd and D, metric -1/2 sym(cD cBd^T)
//   exchange:      -1/2 sum_k (k.|k.) Bd, half-transformed quantity
//                  -Z_k Bd with Z_k = V^-1 (P|m k), metric 1/2 Z_k Bd Z_k^T
//   amplitudes:    4 Gamma'_ia (ia|P)', metric -2 sym(sum_ia c_ia Gamma'_ia^T),
//                  Gamma' = W^T Gamma, c = W^T b
// The raw-fit quantities come from the fitted ones through W^T.
#include "correlation/rimp2_gradient.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient_assembly.hpp"
#include "scf/record_names.hpp"
#include "scf/ri_gradient.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Counts passed to message are int, so long arrays travel in pieces of 2^27 = 134217728 doubles.
// An array of 300000000 elements goes in three calls, the last with the remaining 31564544. Every
// process must pass the same n, or the numbers of calls differ.
constexpr i64 kChunk = i64{1} << 27;

void broadcast(double* x, i64 n) {
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, 'b');
}

// Rely on the total only on the master after this call. sum_all adds the broadcast for results
// that every process goes on to use.
void sum_master(double* x, i64 n) {
  for (i64 s = 0; s < n; s += kChunk)
    message(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, '+');
}

void sum_all(double* x, i64 n) {
  sum_master(x, n);
  broadcast(x, n);
}

void read_broadcast(const char* name, double* x, i64 n) {
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  broadcast(x, n);
}

// Counts the indices j below count with j % nproc equal to this rank, the round-robin rule of
// share_slice. With count 10 and 4 processes, ranks 0 to 3 get 3, 3, 2 and 2.
int owned(int count) {
  const int P = run_state.nproc, r = run_state.rank;
  return count > r ? (count - r + P - 1) / P : 0;
}

// Slice j on every process, from its owner.
void share_slice(const ri_ov_slices& s, int j, double* out) {
  // Slice j sits at local position j / P of process j % P: with 3 processes, slice 7 is the third
  // slice of rank 1. All processes must call this with the same j in the same order, since the
  // call ends in a broadcast.
  const int P = run_state.nproc;
  const i64 size = i64(s.naux) * s.v;
  if (run_state.rank == j % P) vec_copy(out, s.X + (j / P) * size, size);
  message(out, static_cast<int>(size), MSG_DOUBLE, j % P, 'b');
}

// The index order does not matter: (3,1) and (1,3) both give 3 * 4 / 2 + 1 = 7.
i64 tri(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Packing averages A(r,c) and A(c,r), so an antisymmetric part is dropped and A need not be
// symmetric on input. Off-diagonal elements are not doubled; code that wants a trace from a packed
// dot product has to double them itself.
Vec pack(const Vec& A, int n) {
  Vec p(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) p[tri(r, c)] = 0.5 * (A[r + i64(n) * c] + A[c + i64(n) * r]);
  return p;
}

Vec unpack(const Vec& p, int n) {
  Vec A(static_cast<std::size_t>(i64(n) * n));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) A[r + i64(n) * c] = p[tri(r, c)];
  return A;
}

// C X C^T (n x n) for a symmetric n x n X.
Vec ao_of(const double* C, const Vec& X, int n) {
  Vec T(X.size()), A(X.size());
  mat_mult_blocked(C, X.data(), T.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), C, A.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  return A;
}

// Collective. Packed 2 J[Q] - K[Q] for Q = (L R^T + R L^T) / 2 (L, R: n x k
// on every process), with the fitted tensor rows of this process; the sum
// over processes on every process.
Vec ri_fock_like(const ri_fit_tensor& t, const double* L, const double* R, int k) {
  const int n = t.nbf, nq = t.q1 - t.q0;
  const i64 np = t.npair, nk = i64(n) * k;
  Vec J(static_cast<std::size_t>(np), 0.0), K(static_cast<std::size_t>(np), 0.0);
  if (nq > 0 && k > 0) {
    // Q packed with the off-diagonal elements doubled for the trace.
    Vec Qf(static_cast<std::size_t>(i64(n) * n));
    // Qf is only half of L R^T and is not symmetric; the loop below adds its transpose. For L R^T
    // with rows (1, 2) and (4, 3), Q(1,0) is 3, and Qw gets 1 and 3 on the diagonal and 2 * (1 +
    // 2) = 6 off it.
    mat_mult_blocked(L, R, Qf.data(), n, k, n, 0.5, 0.0, 1, -1, 1);
    Vec Qw(static_cast<std::size_t>(np));
    for (int r = 0; r < n; ++r)
      for (int c = 0; c <= r; ++c)
        Qw[tri(r, c)] = r == c ? 2.0 * Qf[r + i64(n) * r] : 2.0 * (Qf[r + i64(n) * c] + Qf[c + i64(n) * r]);
    // A and B are each kept near 2^23 doubles, with 2 * nk of them per tensor row. For n = k =
    // 1000 that gives 8388608 / 2000000, so 4 rows at a time. The clamp keeps at least one row
    // even when a single row exceeds the budget.
    const int batch = static_cast<int>(std::clamp<i64>((i64{1} << 23) / (2 * nk), 1, nq));
    Vec A(static_cast<std::size_t>(2 * nk * batch)), B(A.size());
    for (int b0 = 0; b0 < nq; b0 += batch) {
      const int nb = std::min(batch, nq - b0);
      for (int q = 0; q < nb; ++q) {
        const double* Bq = t.B.data() + i64(b0 + q) * np;
        // The dot product with the doubled packing equals the full trace of B_q with Q, which is
        // the weight of B_q in J.
        const double gamma = vec_dot(Bq, Qw.data(), np);
        vec_axpy(J.data(), Bq, np, gamma);
        double* a = A.data() + 2 * nk * q;
        double* b = B.data() + 2 * nk * q;
        mat_mult_blocked(Bq, L, a, n, n, k, 1.0, 0.0, 0, 1, 1);
        mat_mult_blocked(Bq, R, a + nk, n, n, k, 1.0, 0.0, 0, 1, 1);
        // A holds the pair (B L, B R) and B holds it swapped, so one product A B^T yields both (B
        // L)(B R)^T and its transpose. That sum is symmetric, which is why the packed triangle of
        // K is enough.
        vec_copy(b, a + nk, nk);
        vec_copy(b + nk, a, nk);
      }
      // K += 1/2 sum_q (BL)(BR)^T + (BR)(BL)^T.
      mat_mult_blocked(A.data(), B.data(), K.data(), n, static_cast<int>(2 * k * i64(nb)), n, 0.5,
                       1.0, 1, -1, 0);
    }
  }
  // A process without tensor rows arrives here with J and K still zero and must still join the
  // sum, because the call is collective.
  for (i64 x = 0; x < np; ++x) J[x] = 2.0 * J[x] - K[x];
  sum_all(J.data(), np);
  return J;
}

// MO block (rows r0.., nr; columns c0.., nc) of C^T G C for a packed AO G.
Vec mo_block(const double* C, const Vec& G, int n, int r0, int nr, int c0, int ncol) {
  // The result has nr rows and counts from the block's own corner: element (r0 + r, c0 + c) is at
  // r + nr * c. Callers must therefore step by nr, which is N when they ask for all rows and no
  // when they ask for the occupied ones.
  const Vec Gf = unpack(G, n);
  Vec T(static_cast<std::size_t>(i64(n) * ncol)), B(static_cast<std::size_t>(i64(nr) * ncol));
  mat_mult_blocked(Gf.data(), C + i64(n) * c0, T.data(), n, n, ncol, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(C + i64(n) * r0, T.data(), B.data(), nr, n, ncol, 1.0, 0.0, -1, 1, 1);
  return B;
}

// The orbital-response problem of the closed-shell RI-HF reference.
struct Response {
  // The three pointers are borrowed, so the tensor, coefficients and energies must outlive the
  // object. Columns of C and entries of e run over the no occupied orbitals first, then the v
  // virtual ones.
  const ri_fit_tensor* t;
  const double* C;
  const double* e;
  int N, no, v;
  // H z = (e_a - e_k) z + 2 C_v^T G[Q] C_o, Q = (C_v z C_o^T + C_o z^T C_v^T) / 2.
  Vec apply(const Vec& z) const {
    // Only the product C_v z is formed here. ri_fock_like symmetrises it with the occupied columns
    // of C into Q, so z^T never has to be built. The call is collective, so every process must
    // apply H equally often.
    Vec Lz(static_cast<std::size_t>(i64(N) * no));
    if (v > 0) mat_mult_blocked(C + i64(N) * no, z.data(), Lz.data(), N, v, no, 1.0, 0.0, 1, 1, 1);
    const Vec G = ri_fock_like(*t, Lz.data(), C, no);
    Vec h = mo_block(C, G, N, no, v, 0, no);
    for (int k = 0; k < no; ++k)
      for (int a = 0; a < v; ++a) {
        const i64 x = a + i64(v) * k;
        h[x] = 2.0 * h[x] + (e[no + a] - e[k]) * z[x];
      }
    return h;
  }
};

// Preconditioned conjugate gradients for H z = b (every process the same).
Vec response_solve(const Response& H, const Vec& b, double conv) {
  const int v = H.v, no = H.no;
  const i64 n = i64(v) * no;
  Vec x(static_cast<std::size_t>(n), 0.0), r = b, y(r.size()), p(r.size());
  double bmax = 0.0;
  // A right-hand side already within conv gives the zero solution. This also covers an empty or
  // all-zero b, for which the first alpha would be 0 / 0.
  for (double q : b) bmax = std::max(bmax, std::fabs(q));
  if (bmax <= conv) return x;
  // Divides by the diagonal energy part of H, leaving out the two-electron part. The divisors are
  // positive as long as every virtual energy lies above every occupied one.
  auto precondition = [&](const Vec& in, Vec& out) {
    for (int k = 0; k < no; ++k)
      for (int a = 0; a < v; ++a) out[a + i64(v) * k] = in[a + i64(v) * k] / (H.e[no + a] - H.e[k]);
  };
  precondition(r, y);
  p = y;
  double ry = vec_dot(r.data(), y.data(), n);
  for (int it = 1; it <= 64; ++it) {
    // H.apply returns the same vector on every process, so all of them compute the same alpha and
    // g and leave the loop in the same iteration. If they left at different iterations, the
    // collective calls inside apply would no longer match up.
    const Vec Ap = H.apply(p);
    const double alpha = ry / vec_dot(p.data(), Ap.data(), n);
    vec_axpy(x.data(), p.data(), n, alpha);
    vec_axpy(r.data(), Ap.data(), n, -alpha);
    double g = 0.0;
    for (double q : r) g = std::max(g, std::fabs(q));
    if (run_state.master) {
      std::printf(" iter %2d: g = %12.10lf\n", it, g);
      std::fflush(stdout);
    }
    if (g <= conv) break;
    precondition(r, y);
    const double ry1 = vec_dot(r.data(), y.data(), n);
    // The new direction needs the ratio of the new to the previous r.y, so ry may be replaced only
    // after this loop.
    for (i64 q = 0; q < n; ++q) p[q] = y[q] + (ry1 / ry) * p[q];
    ry = ry1;
  }
  return x;
}

} // namespace

// Every process walks through all j, receiving each slice in turn, and pairs it with its own i, so
// each ordered pair (i, j) is handled once. G, pocc and pvir are cleared first. On return pocc,
// pvir and the energies are complete everywhere, while G still holds only the process's own
// orbitals.
rimp2_energy_parts ri_mp2_amplitudes_gradient(const ri_ov_slices& s, const double* e, int nc,
                                              double* G, double* pocc, double* pvir) {
  const int P = run_state.nproc, o = s.o, v = s.v;
  const i64 size = i64(s.naux) * v;
  vec_fill(G, s.nown * size, 0.0);
  vec_fill(pocc, o, 0.0);
  vec_fill(pvir, v, 0.0);
  MemDoubles Xj(size), K(i64(v) * v), T(i64(v) * v);
  const double* ev = e + nc + o;
  double sums[2] = {0.0, 0.0}; // same spin, opposite spin
  for (int j = 0; j < o; ++j) {
    share_slice(s, j, Xj.data());
    for (int k = 0; k < s.nown; ++k) {
      const int i = run_state.rank + k * P;
      // K(a, b) is the integral (ia|jb), contracted over the fit index from the slices of i and j.
      mat_mult_blocked(s.X + k * size, Xj.data(), K.data(), v, s.naux, v, 1.0, 0.0, -1, 1, 1);
      const double eij = e[nc + i] + e[nc + j];
      double ss = 0.0, os = 0.0, po = 0.0;
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const double kab = K[a + i64(v) * b], kba = K[b + i64(v) * a];
          // The denominator is negative for occupied levels below virtual ones. With kab = 0.2,
          // kba = 0.1 and d = -2: t = -0.1 and tt = -0.15, so os gains -0.02, ss gains -0.01, po
          // gains 0.015 and pvir[a] gains 0.03.
          const double d = eij - ev[a] - ev[b];
          const double t = kab / d, tt = (2.0 * kab - kba) / d;
          os += kab * t;
          ss += kab * (kab - kba) / d;
          po += t * tt;
          pvir[a] += 2.0 * t * tt;
          T[a + i64(v) * b] = tt;
        }
      sums[0] += ss;
      sums[1] += os;
      pocc[i] -= 2.0 * po;
      // Gamma_i(Q, a) += sum_b X_j(Q, b) t~(a, b).
      mat_mult_blocked(Xj.data(), T.data(), G + k * size, s.naux, v, v, 1.0, 1.0, 1, -1, 1);
    }
  }
  sum_all(sums, 2);
  sum_all(pocc, o);
  sum_all(pvir, v);
  rimp2_energy_parts r;
  // sums[0] holds both same-spin parts together, so each gets half, and aa + bb + ab equals e2.
  r.aa = r.bb = 0.5 * sums[0];
  r.ab = sums[1];
  r.e2 = sums[0] + sums[1];
  return r;
}

// Both the numerator and d change sign when i and j are swapped, so the quotient is symmetric and
// one triangle suffices. With X(i,j) = 0.3, X(j,i) = 0.1 and d = 0.4 the element is -0.2 / 0.8 =
// -0.25. Diagonal elements and pairs with a gap within the threshold are set to zero.
void ri_antisym_energy_quotient(double* P, const double* X, const double* e, int m,
                                double threshold) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const double d = e[i] - e[j];
      P[tri(i, j)] = i != j && std::fabs(d) > threshold
                         ? (X[j + i64(m) * i] - X[i + i64(m) * j]) / (2.0 * d)
                         : 0.0;
    }
}

ri_mp2_mo_density ri_mp2_density_and_weighted_density(const double* L, const double* pocc,
                                                      const double* pvir, const double* e,
                                                      int N, int nc, int no, double threshold) {
  const int v = N - no;
  ri_mp2_mo_density d;
  d.P2.assign(static_cast<std::size_t>(i64(N) * N), 0.0);
  d.W2.assign(d.P2.size(), 0.0);
  d.Z.assign(static_cast<std::size_t>(i64(v) * no), 0.0);
  auto at = [N](Vec& A, int p, int q) -> double& { return A[p + i64(N) * q]; };
  auto Lq = [L, N](int p, int q) { return L[p + i64(N) * q]; };
  // Occupied and virtual blocks: the quotients, then the diagonals.
  auto block = [&](int p0, int m, const double* diag, int d0, bool core) {
    Vec X(static_cast<std::size_t>(i64(m) * m)), P(static_cast<std::size_t>(i64(m) * (m + 1) / 2));
    for (int q = 0; q < m; ++q)
      for (int p = 0; p < m; ++p) X[p + i64(m) * q] = Lq(p0 + p, p0 + q);
    ri_antisym_energy_quotient(P.data(), X.data(), e + p0, m, threshold);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q) {
        double x = P[tri(p, q)];
        // The core-active elements carry no threshold; core-core ones are zero.
        if (core && p != q && (p < nc) != (q < nc)) x = (X[q + i64(m) * p] - X[p + i64(m) * q]) /
                                                       (2.0 * (e[p0 + p] - e[p0 + q]));
        if (core && p < nc && q < nc) x = 0.0;
        at(d.P2, p0 + p, p0 + q) = x;
      }
    // The quotients leave the diagonal at zero, so it is filled here, before W2 reads P2 below.
    // For the occupied block d0 is nc, so the core diagonal stays zero and diag[0] belongs to the
    // first active orbital.
    for (int p = d0; p < m; ++p) at(d.P2, p0 + p, p0 + p) = diag[p - d0];
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        at(d.W2, p0 + p, p0 + q) = 0.25 * (X[p + i64(m) * q] + X[q + i64(m) * p]) +
                                   0.5 * (e[p0 + p] + e[p0 + q]) * at(d.P2, p0 + p, p0 + q);
  };
  block(0, no, pocc, nc, true);
  block(no, v, pvir, 0, false);
  for (int k = 0; k < no; ++k)
    for (int a = 0; a < v; ++a) {
      // The occupied-virtual part of P2 stays zero here. The caller fills it once the response
      // equations, whose right-hand side starts as Z, are solved.
      at(d.W2, no + a, k) = at(d.W2, k, no + a) = 0.5 * Lq(k, no + a);
      d.Z[a + i64(v) * k] = Lq(no + a, k) - Lq(k, no + a);
    }
  return d;
}

// Collective. The amplitude pass feeds the Lagrangian L, which gives the unrelaxed densities and
// the response right-hand side; the solution z relaxes them, and the separate derivative terms
// then go to a.gradient. The return value is the MP2 correlation energy alone, without the
// reference energy.
double lri_rimp2_gradient(const lri_rimp2_gradient_args& a) {
  const ri_fit_tensor& t = *a.tensor;
  const int N = a.nbf, nc = a.ncore, no = a.no, o = no - nc, v = N - no;
  const int naux = t.naux, M = t.nfit, nq = t.q1 - t.q0, P = run_state.nproc;
  const i64 NN = i64(N) * N, np = i64(N) * (N + 1) / 2, ov = i64(o) * v;
  const bool master = run_state.master;
  if (static_cast<i64>(t.factor.size()) != i64(naux) * M)
    run_not_available("RI-MP2 gradient without the fit factor (lri_rimp2_gradient)");
  const double* Wf = t.factor.data(); // column-major M x naux: W^T
  timer_op("RI-MP2 Gradient", '0');
  timer_op("RI-MP2 Gradient", '-');

  Vec C(static_cast<std::size_t>(NN)), e(static_cast<std::size_t>(N));
  read_broadcast(a.Ca, C.data(), NN);
  read_broadcast(a.ea, e.data(), N);
  const double* Co = C.data();
  const double* Cv = C.data() + i64(N) * no;

  // Amplitude pass: Gamma of the own orbitals, the density diagonal.
  ri_ov_slices s{nullptr, naux, o, v, owned(o)};
  const i64 size = i64(naux) * v;
  Vec X(static_cast<std::size_t>(std::max<i64>(s.nown * size, 1)));
  Vec Gown(X.size()), pocc(static_cast<std::size_t>(std::max(o, 1))),
      pvir(static_cast<std::size_t>(std::max(v, 1)));
  s.X = X.data();
  ri_ov_slices_build(s, t, C.data(), nc);
  const rimp2_energy_parts parts =
      ri_mp2_amplitudes_gradient(s, e.data(), nc, Gown.data(), pocc.data(), pvir.data());

  // Every slice of b and Gamma on every process: (Q, a, i) at Q + naux (a + v i).
  Vec Bf(static_cast<std::size_t>(std::max<i64>(size * o, 1)), 0.0), Gf(Bf.size(), 0.0);
  // Each process puts its own slices at their global orbital positions and leaves the rest zero,
  // so the sums below act as a gather.
  for (int k = 0; k < s.nown; ++k) {
    const int i = run_state.rank + k * P;
    vec_copy(Bf.data() + i * size, X.data() + k * size, size);
    vec_copy(Gf.data() + i * size, Gown.data() + k * size, size);
  }
  // s.X points into this storage, so s must not be used from here on.
  X = Vec();
  Gown = Vec();
  sum_all(Bf.data(), size * o);
  sum_all(Gf.data(), size * o);

  // Y (AO x MO): 4 sum_Q B_Q C_v Gamma_Q^T (active columns), 4 sum_Q B_Q C_a
  // Gamma_Q (virtual columns).
  Vec Y(static_cast<std::size_t>(NN), 0.0);
  {
    Vec GR(static_cast<std::size_t>(std::max<i64>(ov, 1))), T1(static_cast<std::size_t>(i64(N) * std::max(o, 1))),
        T2(T1.size());
    for (int q = 0; q < nq && o > 0 && v > 0; ++q) {
      const int R = t.q0 + q;
      const double* Bq = t.B.data() + q * t.npair;
      // Takes row R of Gamma out as a v x o matrix. The two products below then add to the active
      // and the virtual columns of Y, while the core columns of Y stay zero.
      for (i64 x = 0; x < ov; ++x) GR[x] = Gf[R + naux * x];
      mat_mult_blocked(Cv, GR.data(), T1.data(), N, v, o, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Bq, T1.data(), Y.data() + i64(N) * nc, N, N, o, 4.0, 1.0, 0, 1, 1);
      mat_mult_blocked(Bq, Co + i64(N) * nc, T2.data(), N, N, o, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(T2.data(), GR.data(), Y.data() + i64(N) * no, N, o, v, 4.0, 1.0, 1, -1, 1);
    }
  }
  sum_all(Y.data(), NN);
  Vec L(static_cast<std::size_t>(NN));
  mat_mult_blocked(C.data(), Y.data(), L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  Y = Vec();

  // MP2 density, energy-weighted density and the right-hand side.
  ri_mp2_mo_density d =
      ri_mp2_density_and_weighted_density(L.data(), pocc.data(), pvir.data(), e.data(), N, nc,
                                          no, a.eemin);
  {
    Vec CP(static_cast<std::size_t>(NN));
    mat_mult_blocked(C.data(), d.P2.data(), CP.data(), N, N, N, 1.0, 0.0, 1, 1, 1);
    // This must use P2 before the response part and the reference occupation are added to it
    // below.
    const Vec G = ri_fock_like(t, CP.data(), C.data(), N);
    const Vec Gm = mo_block(C.data(), G, N, 0, N, 0, no);
    for (int k = 0; k < no; ++k) {
      for (int a2 = 0; a2 < v; ++a2) d.Z[a2 + i64(v) * k] += 2.0 * Gm[no + a2 + i64(N) * k];
      for (int m = 0; m < no; ++m) d.W2[m + i64(N) * k] += Gm[m + i64(N) * k];
    }
  }

  // Orbital response.
  if (master) std::printf("\n CPHF Equations:\n");
  const Response H{&t, C.data(), e.data(), N, no, v};
  const Vec z = response_solve(H, d.Z, a.conv);
  {
    Vec Lz(static_cast<std::size_t>(i64(N) * no), 0.0);
    if (v > 0) mat_mult_blocked(Cv, z.data(), Lz.data(), N, v, no, 1.0, 0.0, 1, 1, 1);
    const Vec G = ri_fock_like(t, Lz.data(), C.data(), no);
    const Vec Gm = mo_block(C.data(), G, N, 0, no, 0, no);
    // The response enters P2 as -z/2 in both off-diagonal blocks, which is -Q for the Q built from
    // Lz. Hence this term is subtracted, whereas the one from the unrelaxed P2 was added.
    for (int k = 0; k < no; ++k)
      for (int m = 0; m < no; ++m) d.W2[m + i64(N) * k] -= Gm[m + i64(no) * k];
    for (int k = 0; k < no; ++k)
      for (int a2 = 0; a2 < v; ++a2) {
        const double zk = z[a2 + i64(v) * k];
        d.W2[no + a2 + i64(N) * k] -= 0.5 * zk * e[k];
        d.W2[k + i64(N) * (no + a2)] -= 0.5 * zk * e[k];
        d.P2[no + a2 + i64(N) * k] = d.P2[k + i64(N) * (no + a2)] = -0.5 * zk;
      }
  }

  // Relaxed AO densities: P = D + C P' C^T, W (negated), Bd = 2 P - D.
  for (int k = 0; k < no; ++k) {
    // Adding the reference occupation 2 and its energy weight 2 e[k] in the MO basis lets one
    // transformation each give the total P and W.
    d.P2[k + i64(N) * k] += 2.0;
    d.W2[k + i64(N) * k] += 2.0 * e[k];
  }
  const Vec Pao = ao_of(C.data(), d.P2, N);
  Vec Wao = ao_of(C.data(), d.W2, N);
  Vec D0(static_cast<std::size_t>(NN));
  mat_mult_blocked(Co, Co, D0.data(), N, no, N, 2.0, 0.0, 1, -1, 1);
  Vec Bd(static_cast<std::size_t>(NN));
  for (i64 x = 0; x < NN; ++x) Bd[x] = 2.0 * Pao[x] - D0[x];
  // The one-electron routine receives -W, matching the sign of the overlap term in the energy
  // expression.
  vec_scale(Wao.data(), NN, -1.0);
  const Vec Pp = pack(Pao, N), Wp = pack(Wao, N), D0p = pack(D0, N), Bdp = pack(Bd, N);
  if (master) {
    rec_write(rec::D, 0, Pp.data(), 8 * np);
    rec_write(rec::W, 0, Wp.data(), 8 * np);
  }
  scf_grad_one_electron(a.molecule, a.basis, a.ecp, rec::D, rec::W, a.gradient, a.threshold,
                        a.field, 1, 1, 0);

  // Coulomb: fit vectors of D and Bd.
  Vec pmm(static_cast<std::size_t>(i64(M) * M), 0.0);
  {
    Vec gam(static_cast<std::size_t>(2 * i64(naux)), 0.0);
    Vec Dw[2] = {D0p, Bdp};
    // Row m of the packed triangle starts at m(m+1)/2 with m off-diagonal elements followed by the
    // diagonal one. For m = 2, elements 3 and 4 are doubled and 5 is left. Dw holds copies, so the
    // densities written to DJ stay undoubled.
    for (Vec& w : Dw)
      for (int m = 0; m < N; ++m) vec_scale(w.data() + i64(m) * (m + 1) / 2, m, 2.0);
    for (int q = 0; q < nq; ++q) {
      const double* Bq = t.B.data() + q * t.npair;
      gam[t.q0 + q] = vec_dot(Bq, Dw[0].data(), np);
      gam[naux + t.q0 + q] = vec_dot(Bq, Dw[1].data(), np);
    }
    sum_all(gam.data(), 2 * i64(naux));
    Vec c(static_cast<std::size_t>(2 * i64(M)));
    mat_mult_blocked(Wf, gam.data(), c.data(), M, naux, 2, 1.0, 0.0, 1, 1, 1);
    if (master) {
      Vec dens(static_cast<std::size_t>(2 * np)), fit(static_cast<std::size_t>(2 * i64(M)));
      vec_copy(dens.data(), D0p.data(), np);
      vec_copy(dens.data() + np, Bdp.data(), np);
      for (int p = 0; p < M; ++p) {
        // The fit vectors are crossed on purpose: density D in the first slot goes with the fit of
        // Bd, and Bd in the second with the fit of D.
        fit[p] = 0.5 * c[M + p];
        fit[M + p] = 0.5 * c[p];
      }
      rec_alloc(rec::DJ, 16 * np);
      rec_write(rec::DJ, 0, dens.data(), 16 * np);
      rec_alloc(rec::dJ, 16 * i64(M));
      rec_write(rec::dJ, 0, fit.data(), 16 * i64(M));
      // Only the master adds the Coulomb part of the metric density, because pmm is later summed
      // over the processes and this part must count once.
      for (int p = 0; p < M; ++p)
        for (int q2 = 0; q2 < M; ++q2)
          pmm[p + i64(M) * q2] = -0.25 * (c[p] * c[M + q2] + c[M + p] * c[q2]);
    }
    ri_coulomb_gradient_direct(rec::dJ, rec::DJ, a.gradient, a.molecule, a.basis, a.fit_basis,
                               a.threshold, 2, 0);
    if (master) {
      rec_free(rec::dJ);
      rec_free(rec::DJ);
    }
  }

  // Exchange and amplitude terms: Z(P, m, k) = sum_R W(R, P) (B_R C_o)(m, k).
  const i64 MN = i64(M) * N, nzo = MN * no;
  Vec Z(static_cast<std::size_t>(std::max<i64>(nzo, 1)), 0.0);
  if (nq > 0) {
    Vec T(static_cast<std::size_t>(i64(nq) * N * no)), BC(static_cast<std::size_t>(i64(N) * no));
    for (int q = 0; q < nq; ++q) {
      mat_mult_blocked(t.B.data() + q * t.npair, Co, BC.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
      for (i64 x = 0; x < i64(N) * no; ++x) T[q + nq * x] = BC[x];
    }
    // Starting at column q0 of W^T restricts the contraction to this process's tensor rows; the
    // sum below completes Z.
    mat_mult_blocked(Wf + i64(t.q0) * M, T.data(), Z.data(), M, nq, static_cast<int>(i64(N) * no),
                     1.0, 0.0, 1, 1, 1);
  }
  sum_all(Z.data(), nzo);
  // Raw amplitude density and integrals, (P, a, i) at P + M (a + v i).
  Vec Gr(static_cast<std::size_t>(std::max<i64>(M * ov, 1)), 0.0), Cr(Gr.size(), 0.0);
  {
    // The (a, i) columns are split into contiguous ranges without gaps or overlap: for ov = 10 and
    // 4 processes the bounds are 0, 2, 5, 7 and 10. Cr is used only within the own range and so is
    // never summed, unlike Gr, which the loop over k needs for whole orbitals.
    const i64 c0 = ov * run_state.rank / P, c1 = ov * (run_state.rank + 1) / P;
    if (c1 > c0) {
      mat_mult_blocked(Wf, Gf.data() + naux * c0, Gr.data() + M * c0, M, naux,
                       static_cast<int>(c1 - c0), 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Wf, Bf.data() + naux * c0, Cr.data() + M * c0, M, naux,
                       static_cast<int>(c1 - c0), 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Cr.data() + M * c0, Gr.data() + M * c0, pmm.data(), M,
                       static_cast<int>(c1 - c0), M, -2.0, 1.0, 1, -1, 1);
    }
    sum_all(Gr.data(), M * ov);
  }
  Gf = Vec();
  Bf = Vec();
  Cr = Vec();
  // H_k = Z_k Bd - 4 Gamma'_k C_v^T (own k), the exchange metric term 1/2 Z_k Bd Z_k^T.
  Vec Hk(Z.size(), 0.0);
  for (int k = run_state.rank; k < no; k += P) {
    mat_mult_blocked(Z.data() + k * MN, Bd.data(), Hk.data() + k * MN, M, N, N, 1.0, 0.0, 1, 1, 1);
    // This has to run while Hk still holds only Z_k Bd. After the amplitude term is added below,
    // the product would carry that term into the exchange metric.
    mat_mult_blocked(Z.data() + k * MN, Hk.data() + k * MN, pmm.data(), M, N, M, 0.5, 1.0, 1, -1,
                     1);
    // Core orbitals have no amplitudes, so Gr counts from the first active one, at k - nc.
    if (k >= nc && v > 0)
      mat_mult_blocked(Gr.data() + M * i64(v) * (k - nc), Cv, Hk.data() + k * MN, M, v, N, -4.0,
                       1.0, 1, -1, 1);
  }
  Z = Vec();
  Gr = Vec();
  sum_all(Hk.data(), nzo);
  {
    // The half-transformed quantity X(m, k, P) = -H_k(P, m) of the own rows.
    molecule_rec* mol = mol_load(1, a.molecule);
    basis_rec* orbital = bas_load(1, a.basis, mol);
    basis_rec* fit = bas_load(1, a.fit_basis, mol);
    const int natom = mol->natom;
    std::vector<int> owner(static_cast<std::size_t>(natom));
    if (master) rec_read(a.owners, 0, owner.data(), 4 * i64(natom));
    message(owner.data(), natom, MSG_INT, 0, 'b');
    Vec Xh(Hk.size());
    // The fit index runs fastest, then k, then m, so each basis function m owns one contiguous M x
    // no block.
    for (int k = 0; k < no; ++k)
      for (int m = 0; m < N; ++m)
        for (int p = 0; p < M; ++p)
          Xh[m * i64(M) * no + p + i64(M) * k] = -Hk[p + i64(M) * (m + i64(N) * k)];
    Hk = Vec();
    ri_half3_write_dense(rec::ri_Pmna, orbital, fit, owner.data(), Xh.data(), no);
    mem(mol, 0, -1);
  }
  ri_three_centre_derivative(rec::ri_Pmna, a.Ca, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, a.owners, a.pairs, 0, no, 0);
  rec_free(rec::ri_Pmna);

  // Metric term.
  sum_master(pmm.data(), i64(M) * M);
  if (master) {
    // By now pmm sums the Coulomb, exchange and amplitude parts. The amplitude part was added
    // without symmetrising, and the averaging in pack does that: elements -0.6 and -0.2 across the
    // diagonal become -0.4.
    const Vec pk = pack(pmm, M);
    rec_alloc(rec::PMM, 8 * std::max<i64>(static_cast<i64>(pk.size()), 1));
    rec_write(rec::PMM, 0, pk.data(), 8 * static_cast<i64>(pk.size()));
  }
  ri_metric_gradient(rec::PMM, a.gradient, a.molecule, a.fit_basis, 0, 0, 0.0);
  if (master) rec_free(rec::PMM);
  timer_op("RI-MP2 Gradient", '+');
  timer_op("RI-MP2 Gradient", 'r');
  return parts.e2;
}

} // namespace talvero
