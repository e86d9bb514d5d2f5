// RI-MP2 gradient over the fitted three-index tensor.
//
// Energy terms of a closed shell and their derivative intermediates (D the
// SCF density 2 C_o C_o^T, P' the MO correction density P2 + Pz, Bd =
// D + 2 C P' C^T); an unrestricted reference has the same per spin with
// weight 1 instead of 2 and Bs = Ds + 2 C P'_s C^T in the exchange:
//   one-electron:  (D + P') h' - W S'
//   Coulomb:       1/2 (D|Bd), three-centre with the densities D and Bd and
//                  the fit vectors of Bd and D, metric -1/2 sym(cD cBd^T)
//   exchange:      -1/2 sum_k (k.|k.) Bd, half-transformed quantity
//                  -Z_k Bd with Z_k = V^-1 (P|m k), metric 1/2 Z_k Bd Z_k^T
//   amplitudes:    4 Gamma'_ia (ia|P)', metric -2 sym(sum_ia c_ia Gamma'_ia^T),
//                  Gamma' = W^T Gamma, c = W^T b
// The raw-fit quantities come from the fitted ones through W^T.
#include "correlation/mp2/rimp2_gradient.hpp"
#include "correlation/mp2/rimp2_gradient_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "correlation/mp2/response_pcg.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_gradient.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

constexpr i64 kChunkGradient = i64{1} << 27;

void broadcast_rimp2_gradient(double* x, i64 n) {
  for (i64 s = 0; s < n; s += kChunkGradient)
    message(x + s, static_cast<int>(std::min(kChunkGradient, n - s)), MSG_DOUBLE, 0, 'b');
}

void sum_master(double* x, i64 n) {
  for (i64 s = 0; s < n; s += kChunkGradient)
    message(x + s, static_cast<int>(std::min(kChunkGradient, n - s)), MSG_DOUBLE, 0, '+');
}

void broadcast_from_rimp2_gradient(double* x, i64 n, int root) {
  for (i64 s = 0; s < n; s += kChunkGradient)
    message(x + s, static_cast<int>(std::min(kChunkGradient, n - s)), MSG_DOUBLE, root, 'b');
}

void sum_all_rimp2_gradient(double* x, i64 n) {
  sum_master(x, n);
  broadcast_rimp2_gradient(x, n);
}

void read_broadcast_rimp2_gradient(const char* name, double* x, i64 n) {
  if (run_state.master) rec_read(name, 0, x, 8 * n);
  broadcast_rimp2_gradient(x, n);
}

int owned_rimp2_gradient(int count) {
  const int P = run_state.nproc, r = run_state.rank;
  return count > r ? (count - r + P - 1) / P : 0;
}

// Slice j on every process, from its owner.
void share_slice_rimp2_gradient(const ri_ov_slices& s, int j, double* out) {
  const int P = run_state.nproc;
  const i64 size = i64(s.naux) * s.v;
  if (run_state.rank == j % P) vec_copy(out, s.X + (j / P) * size, size);
  message(out, static_cast<int>(size), MSG_DOUBLE, j % P, 'b');
}

i64 tri_rimp2_gradient(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

Vec pack_rimp2_gradient(const Vec& A, int n) {
  Vec p(static_cast<std::size_t>(i64(n) * (n + 1) / 2));
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) p[tri_rimp2_gradient(r, c)] = 0.5 * (A[r + i64(n) * c] + A[c + i64(n) * r]);
  return p;
}

// C X C^T (n x n) for a symmetric n x n X.
Vec ao_of_rimp2_gradient(const double* C, const Vec& X, int n) {
  Vec T(X.size()), A(X.size());
  mat_mult_blocked(C, X.data(), T.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult_blocked(T.data(), C, A.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  return A;
}

using Channel = rimp2_channel;

// The MO integral blocks of the own fitted rows that the Hessian products
// reuse.
void cache_mo_blocks(const ri_fit_tensor& t, Channel& c) {
  const int N = t.nbf, nq = t.q1 - t.q0, no = c.no, v = c.v;
  c.bvo.assign(static_cast<std::size_t>(std::max<i64>(i64(nq) * v * no, 1)), 0.0);
  c.boo.assign(static_cast<std::size_t>(std::max<i64>(i64(nq) * no * no, 1)), 0.0);
  if (no == 0) return;
  Vec X(static_cast<std::size_t>(i64(N) * no));
  for (int q = 0; q < nq; ++q) {
    mat_mult_blocked(t.B.data() + q * t.npair, c.C.data(), X.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(c.C.data(), X.data(), c.boo.data() + i64(q) * no * no, no, N, no, 1.0, 0.0,
                     -1, 1, 1);
    if (v > 0)
      mat_mult_blocked(c.C.data() + i64(N) * no, X.data(), c.bvo.data() + i64(q) * v * no, v, N,
                       no, 1.0, 0.0, -1, 1, 1);
  }
}

// Collective. The virtual-occupied (virt) or occupied-occupied block of
// G_s = w J[sum_s Q_s] - K[Q_s] in the MO basis of each channel, Q_s =
// (C_v z_s C_o^T + C_o z_s^T C_v^T) / 2, from the cached blocks: with
// Y_R = B_R C_v z_s, gamma_R = tr(Y_R^T C_o) and
// K_pk = 1/2 sum_R (C_p^T Y_R) b_oo + b_po (Y_R^T C_o).
std::vector<Vec> mo_fock_blocks(const ri_fit_tensor& t, const std::vector<Channel>& ch,
                                const Vec& z, bool virt) {
  const int N = t.nbf, nq = t.q1 - t.q0;
  std::vector<Vec> out, Lz;
  i64 o0 = 0;
  int nmax = 0;
  for (const Channel& c : ch) {
    const int nr = virt ? c.v : c.no;
    out.emplace_back(static_cast<std::size_t>(std::max<i64>(i64(nr) * c.no, 1)), 0.0);
    Vec L(static_cast<std::size_t>(std::max<i64>(i64(N) * c.no, 1)), 0.0);
    if (c.v > 0 && c.no > 0)
      mat_mult_blocked(c.C.data() + i64(N) * c.no, z.data() + o0, L.data(), N, c.v, c.no, 1.0,
                       0.0, 1, 1, 1);
    Lz.push_back(std::move(L));
    o0 += i64(c.v) * c.no;
    nmax = std::max(nmax, c.no);
  }
  std::vector<Vec> J = out, Y;
  const auto wide = static_cast<std::size_t>(i64(N) * std::max(nmax, 1));
  for (std::size_t s = 0; s < ch.size(); ++s) Y.emplace_back(wide);
  Vec CY(wide), S(static_cast<std::size_t>(i64(nmax) * nmax + 1));
  for (int q = 0; q < nq; ++q) {
    const double* Bq = t.B.data() + q * t.npair;
    double gamma = 0.0;
    for (std::size_t s = 0; s < ch.size(); ++s) {
      const Channel& c = ch[s];
      if (c.no == 0) continue;
      mat_mult_blocked(Bq, Lz[s].data(), Y[s].data(), N, N, c.no, 1.0, 0.0, 0, 1, 1);
      gamma += vec_dot(Y[s].data(), c.C.data(), i64(N) * c.no);
    }
    for (std::size_t s = 0; s < ch.size(); ++s) {
      const Channel& c = ch[s];
      const int no = c.no, nr = virt ? c.v : c.no;
      if (no == 0 || nr == 0) continue;
      const double* Cp = c.C.data() + (virt ? i64(N) * no : 0);
      const double* bpo = virt ? c.bvo.data() + i64(q) * c.v * no : c.boo.data() + i64(q) * no * no;
      const double* boo = c.boo.data() + i64(q) * no * no;
      vec_axpy(J[s].data(), bpo, i64(nr) * no, gamma);
      mat_mult_blocked(Cp, Y[s].data(), CY.data(), nr, N, no, 1.0, 0.0, -1, 1, 1);
      mat_mult_blocked(Y[s].data(), c.C.data(), S.data(), no, N, no, 1.0, 0.0, -1, 1, 1);
      mat_mult_blocked(CY.data(), boo, out[s].data(), nr, no, no, 0.5, 1.0, 1, 1, 1);
      mat_mult_blocked(bpo, S.data(), out[s].data(), nr, no, no, 0.5, 1.0, 1, 1, 1);
    }
  }
  for (std::size_t s = 0; s < ch.size(); ++s) {
    for (std::size_t x = 0; x < out[s].size(); ++x) out[s][x] = ch[s].w * J[s][x] - out[s][x];
    sum_all_rimp2_gradient(out[s].data(), static_cast<i64>(out[s].size()));
  }
  return out;
}

// Collective. The occupied columns of G_s = w J[sum_s P_s] - K[P_s] in the
// MO basis of each channel (N x no) for the symmetric MO densities P_s
// (N x N): with b_R = C^T B_R C_o (the cached blocks), K[P] C_o = sum_R
// B_R (C P b_R) and J from gamma_R = tr(B_R C P C^T).
std::vector<Vec> mo_fock_of_densities(const ri_fit_tensor& t, const std::vector<Channel>& ch,
                                      const std::vector<const Vec*>& Pmo) {
  const int N = t.nbf, nq = t.q1 - t.q0;
  const i64 np = t.npair;
  std::vector<Vec> out, J, Pw;
  int nmax = 1;
  for (std::size_t s = 0; s < ch.size(); ++s) {
    const Channel& c = ch[s];
    out.emplace_back(static_cast<std::size_t>(std::max<i64>(i64(N) * c.no, 1)), 0.0);
    // The AO density, packed with the off-diagonal elements doubled for the trace.
    Vec A = pack_rimp2_gradient(ao_of_rimp2_gradient(c.C.data(), *Pmo[s], N), N);
    for (int m = 0; m < N; ++m) vec_scale(A.data() + i64(m) * (m + 1) / 2, m, 2.0);
    Pw.push_back(std::move(A));
    nmax = std::max(nmax, c.no);
  }
  J = out;
  Vec A(static_cast<std::size_t>(i64(N) * nmax)), U(A.size()), V(A.size());
  for (int q = 0; q < nq; ++q) {
    const double* Bq = t.B.data() + q * np;
    double gamma = 0.0;
    for (const Vec& w : Pw) gamma += vec_dot(Bq, w.data(), np);
    for (std::size_t s = 0; s < ch.size(); ++s) {
      const Channel& c = ch[s];
      const int no = c.no, v = c.v;
      if (no == 0) continue;
      const double* boo = c.boo.data() + i64(q) * no * no;
      const double* bvo = c.bvo.data() + i64(q) * v * no;
      const double* P = Pmo[s]->data();
      // A = P b_R (N x no), U = C A, V = B_R U, K C_o in MO: C^T V.
      mat_mult_blocked(P, boo, A.data(), N, no, no, 1.0, 0.0, 1, 1, 1);
      if (v > 0) mat_mult_blocked(P + i64(N) * no, bvo, A.data(), N, v, no, 1.0, 1.0, 1, 1, 1);
      mat_mult_blocked(c.C.data(), A.data(), U.data(), N, N, no, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(Bq, U.data(), V.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
      mat_mult_blocked(c.C.data(), V.data(), out[s].data(), N, N, no, 1.0, 1.0, -1, 1, 1);
      for (int k = 0; k < no; ++k) {
        vec_axpy(J[s].data() + i64(N) * k, boo + i64(no) * k, no, gamma);
        if (v > 0) vec_axpy(J[s].data() + i64(N) * k + no, bvo + i64(v) * k, v, gamma);
      }
    }
  }
  for (std::size_t s = 0; s < ch.size(); ++s) {
    for (std::size_t x = 0; x < out[s].size(); ++x) out[s][x] = ch[s].w * J[s][x] - out[s][x];
    sum_all_rimp2_gradient(out[s].data(), static_cast<i64>(out[s].size()));
  }
  return out;
}

// The orbital Hessian of the RI-HF reference on the virtual-occupied
// vectors of all channels, one after the other:
// (H z)_s = (e_a - e_k) z_s + 2 C_v^T G_s[Q] C_o, Q_s = (C_v z_s C_o^T + C_o z_s^T C_v^T) / 2.
struct Response {
  rimp2_three_index_steps* steps;
  const std::vector<Channel>* ch;
  Vec apply(const Vec& z) const {
    const std::vector<Vec> G = steps->fock_blocks(*ch, z, true);
    Vec h(z.size());
    i64 off = 0;
    for (std::size_t s = 0; s < ch->size(); ++s) {
      const Channel& c = (*ch)[s];
      for (int k = 0; k < c.no; ++k)
        for (int a = 0; a < c.v; ++a) {
          const i64 x = a + i64(c.v) * k;
          h[off + x] = 2.0 * G[s][x] + (c.e[c.no + a] - c.e[k]) * z[off + x];
        }
      off += i64(c.v) * c.no;
    }
    return h;
  }
  Vec diagonal() const {
    Vec d;
    for (const Channel& c : *ch)
      for (int k = 0; k < c.no; ++k)
        for (int a = 0; a < c.v; ++a) d.push_back(c.e[c.no + a] - c.e[k]);
    return d;
  }
};

// The response equations H z = b by preconditioned conjugate gradients.
Vec response_solve(const Response& H, const Vec& b, double conv) {
  return corr_response_pcg(
      [&](const Vec& p) { return H.apply(p); }, H.diagonal(), b, conv,
      [](int it, double g) {
        if (!run_state.master) return;
        std::printf(" iter %2d: g = %12.10lf\n", it, g);
        std::fflush(stdout);
      },
      "\n CPHF equations not converged in 64 iterations: no gradient is reported\n");
}

} // namespace

rimp2_energy_parts ri_mp2_amplitudes_gradient(const ri_ov_slices& s, const double* e, int nc,
                                              double* G, double* pocc, double* pvir) {
  const int P = run_state.nproc, o = s.o, v = s.v;
  const i64 size = i64(s.naux) * v;
  vec_fill(G, s.nown * size, 0.0);
  vec_fill(pocc, o, 0.0);
  vec_fill(pvir, v, 0.0);
  MemDoubles Xj(size), Gj(size), K(i64(v) * v), T(i64(v) * v);
  const double* ev = e + nc + o;
  double sums[2] = {0.0, 0.0}; // same spin, opposite spin
  // Pairs i >= j: (j, i) mirrors (i, j), with t~_ji = t~_ij^T; Gamma_j's
  // part from the own i is summed onto the owner of j.
  for (int j = 0; j < o; ++j) {
    share_slice_rimp2_gradient(s, j, Xj.data());
    vec_fill(Gj.data(), size, 0.0);
    for (int k = 0; k < s.nown; ++k) {
      const int i = run_state.rank + k * P;
      if (i < j) continue;
      const double* Xi = s.X + k * size;
      mat_mult_blocked(Xi, Xj.data(), K.data(), v, s.naux, v, 1.0, 0.0, -1, 1, 1);
      const double eij = e[nc + i] + e[nc + j];
      const double f = i > j ? 2.0 : 1.0;
      double ss = 0.0, os = 0.0, po = 0.0;
      for (int b = 0; b < v; ++b)
        for (int a = 0; a < v; ++a) {
          const double kab = K[a + i64(v) * b], kba = K[b + i64(v) * a];
          const double d = eij - ev[a] - ev[b];
          const double t = kab / d, tt = (2.0 * kab - kba) / d;
          os += kab * t;
          ss += kab * (kab - kba) / d;
          po += t * tt;
          pvir[a] += 2.0 * t * tt;
          if (i > j) pvir[b] += 2.0 * t * tt;
          T[a + i64(v) * b] = tt;
        }
      sums[0] += f * ss;
      sums[1] += f * os;
      pocc[i] -= 2.0 * po;
      // Gamma_i(Q, a) += sum_b X_j(Q, b) t~(a, b); Gamma_j(Q, b) += sum_a X_i(Q, a) t~(a, b).
      mat_mult_blocked(Xj.data(), T.data(), G + k * size, s.naux, v, v, 1.0, 1.0, 1, -1, 1);
      if (i > j) {
        pocc[j] -= 2.0 * po;
        mat_mult_blocked(Xi, T.data(), Gj.data(), s.naux, v, v, 1.0, 1.0, 1, 1, 1);
      }
    }
    message(Gj.data(), static_cast<int>(size), MSG_DOUBLE, j % P, '+');
    if (run_state.rank == j % P) vec_axpy(G + (j / P) * size, Gj.data(), size, 1.0);
  }
  sum_all_rimp2_gradient(sums, 2);
  sum_all_rimp2_gradient(pocc, o);
  sum_all_rimp2_gradient(pvir, v);
  rimp2_energy_parts r;
  r.aa = r.bb = 0.5 * sums[0];
  r.ab = sums[1];
  r.e2 = sums[0] + sums[1];
  return r;
}

void ri_antisym_energy_quotient(double* P, const double* X, const double* e, int m,
                                double threshold) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      const double d = e[i] - e[j];
      P[tri_rimp2_gradient(i, j)] = i != j && std::fabs(d) > threshold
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
        double x = P[tri_rimp2_gradient(p, q)];
        // The core-active elements carry no threshold; core-core ones are zero.
        if (core && p != q && (p < nc) != (q < nc)) x = (X[q + i64(m) * p] - X[p + i64(m) * q]) /
                                                       (2.0 * (e[p0 + p] - e[p0 + q]));
        if (core && p < nc && q < nc) x = 0.0;
        at(d.P2, p0 + p, p0 + q) = x;
      }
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
      at(d.W2, no + a, k) = at(d.W2, k, no + a) = 0.5 * Lq(k, no + a);
      d.Z[a + i64(v) * k] = Lq(no + a, k) - Lq(k, no + a);
    }
  return d;
}

rimp2_energy_parts ri_mp2_amplitudes_gradient_uhf(const ri_ov_slices& sa, const ri_ov_slices& sb,
                                                  const double* ea, const double* eb, int nc,
                                                  double* Ga, double* Gb, double* pa,
                                                  double* pb) {
  const int P = run_state.nproc;
  const ri_ov_slices* sl[2] = {&sa, &sb};
  const double* es[2] = {ea, eb};
  double* Gs[2] = {Ga, Gb};
  double* ps[2] = {pa, pb};
  for (int u = 0; u < 2; ++u) {
    vec_fill(Gs[u], i64(sl[u]->naux) * sl[u]->v * sl[u]->o, 0.0);
    vec_fill(ps[u], sl[u]->o + sl[u]->v, 0.0);
  }
  const int vmax = std::max(sa.v, sb.v);
  MemDoubles Xj(i64(sa.naux) * vmax), K(i64(vmax) * vmax), T(i64(vmax) * vmax);
  double sums[3] = {0.0, 0.0, 0.0}; // same spin alpha, beta, opposite spin
  // Same spin: own i, every j; t' = (K - K^T) / D.
  for (int u = 0; u < 2; ++u) {
    const ri_ov_slices& s = *sl[u];
    const int o = s.o, v = s.v;
    const i64 size = i64(s.naux) * v;
    const double* e = es[u];
    const double* ev = e + nc + o;
    for (int j = 0; j < o; ++j) {
      share_slice_rimp2_gradient(s, j, Xj.data());
      for (int k = 0; k < s.nown; ++k) {
        const int i = run_state.rank + k * P;
        mat_mult_blocked(s.X + k * size, Xj.data(), K.data(), v, s.naux, v, 1.0, 0.0, -1, 1, 1);
        const double eij = e[nc + i] + e[nc + j];
        double po = 0.0;
        for (int b = 0; b < v; ++b)
          for (int a = 0; a < v; ++a) {
            const double kab = K[a + i64(v) * b], kba = K[b + i64(v) * a];
            const double t = (kab - kba) / (eij - ev[a] - ev[b]);
            sums[u] += 0.5 * kab * t;
            po += 0.5 * t * t;
            ps[u][o + a] += 0.5 * t * t;
            T[a + i64(v) * b] = t;
          }
        ps[u][i] -= po;
        mat_mult_blocked(Xj.data(), T.data(), Gs[u] + i * size, s.naux, v, v, 1.0, 1.0, 1, -1, 1);
      }
    }
  }
  // Opposite spin: own alpha i, every beta j; t = K / D.
  const double* eva = ea + nc + sa.o;
  const double* evb = eb + nc + sb.o;
  const i64 sza = i64(sa.naux) * sa.v, szb = i64(sb.naux) * sb.v;
  for (int j = 0; j < sb.o; ++j) {
    share_slice_rimp2_gradient(sb, j, Xj.data());
    for (int k = 0; k < sa.nown; ++k) {
      const int i = run_state.rank + k * P;
      const double* Xi = sa.X + k * sza;
      mat_mult_blocked(Xi, Xj.data(), K.data(), sa.v, sa.naux, sb.v, 1.0, 0.0, -1, 1, 1);
      const double eij = ea[nc + i] + eb[nc + j];
      double po = 0.0;
      for (int b = 0; b < sb.v; ++b)
        for (int a = 0; a < sa.v; ++a) {
          const double kab = K[a + i64(sa.v) * b];
          const double t = kab / (eij - eva[a] - evb[b]);
          sums[2] += kab * t;
          po += t * t;
          pa[sa.o + a] += t * t;
          pb[sb.o + b] += t * t;
          T[a + i64(sa.v) * b] = t;
        }
      pa[i] -= po;
      pb[j] -= po;
      // Gamma_a,i += X_b,j t^T; Gamma_b,j += X_a,i t.
      mat_mult_blocked(Xj.data(), T.data(), Ga + i * sza, sa.naux, sb.v, sa.v, 1.0, 1.0, 1, -1, 1);
      mat_mult_blocked(Xi, T.data(), Gb + j * szb, sa.naux, sa.v, sb.v, 1.0, 1.0, 1, 1, 1);
    }
  }
  sum_all_rimp2_gradient(sums, 3);
  for (int u = 0; u < 2; ++u) {
    sum_all_rimp2_gradient(Gs[u], i64(sl[u]->naux) * sl[u]->v * sl[u]->o);
    sum_all_rimp2_gradient(ps[u], sl[u]->o + sl[u]->v);
  }
  rimp2_energy_parts r;
  r.aa = sums[0];
  r.bb = sums[1];
  r.ab = sums[2];
  r.e2 = sums[0] + sums[1] + sums[2];
  return r;
}

namespace {

// Amplitude pass of every channel: the own slices of b, Gamma of every
// orbital on every process, the density diagonal.
rimp2_energy_parts amplitude_pass(const ri_fit_tensor& t, std::vector<Channel>& ch, int nc) {
  const int P = run_state.nproc, naux = t.naux;
  std::vector<ri_ov_slices> sl;
  std::vector<Vec> Xown;
  for (Channel& c : ch) {
    ri_ov_slices s{nullptr, naux, c.o, c.v, owned_rimp2_gradient(c.o)};
    Xown.emplace_back(static_cast<std::size_t>(std::max<i64>(s.nown * i64(naux) * c.v, 1)));
    s.X = Xown.back().data();
    ri_ov_slices_build(s, t, c.C.data(), nc);
    sl.push_back(s);
    const i64 n = std::max<i64>(i64(naux) * c.v * c.o, 1);
    c.Gf.assign(static_cast<std::size_t>(n), 0.0);
    c.pocc.assign(static_cast<std::size_t>(c.o + c.v + 1), 0.0);
  }
  rimp2_energy_parts parts;
  if (ch.size() == 1) {
    // Gamma of every orbital from its owner.
    Channel& c = ch[0];
    const i64 size = i64(naux) * c.v;
    Vec Gown(Xown[0].size());
    parts = ri_mp2_amplitudes_gradient(sl[0], c.e.data(), nc, Gown.data(), c.pocc.data(),
                                       c.pocc.data() + c.o);
    for (int i = 0; i < c.o; ++i) {
      if (run_state.rank == i % P)
        vec_copy(c.Gf.data() + i * size, Gown.data() + (i / P) * size, size);
      broadcast_from_rimp2_gradient(c.Gf.data() + i * size, size, i % P);
    }
  } else {
    parts = ri_mp2_amplitudes_gradient_uhf(sl[0], sl[1], ch[0].e.data(), ch[1].e.data(), nc,
                                           ch[0].Gf.data(), ch[1].Gf.data(),
                                           ch[0].pocc.data(), ch[1].pocc.data());
  }
  for (std::size_t u = 0; u < ch.size(); ++u) {
    Channel& c = ch[u];
    c.Bown = std::move(Xown[u]);
    c.pvir.assign(c.pocc.begin() + c.o, c.pocc.begin() + c.o + c.v);
    c.pocc.resize(static_cast<std::size_t>(c.o));
  }
  return parts;
}

// The Lagrangian L = C^T Y of a channel, Y (AO x MO) = 2w sum_Q B_Q C_v
// Gamma_Q^T in the active columns and 2w sum_Q B_Q C_a Gamma_Q in the
// virtual ones.
Vec stored_lagrangian(const ri_fit_tensor& t, const Channel& c, int nc) {
  const int N = t.nbf, naux = t.naux, o = c.o, v = c.v, no = c.no;
  const i64 NN = i64(N) * N, ov = i64(o) * v;
  const double f = 2.0 * c.w;
  const double* C = c.C.data();
  Vec Y(static_cast<std::size_t>(NN), 0.0);
  Vec GR(static_cast<std::size_t>(std::max<i64>(ov, 1))),
      T1(static_cast<std::size_t>(i64(N) * std::max(o, 1))), T2(T1.size());
  for (int q = 0; q < t.q1 - t.q0 && o > 0 && v > 0; ++q) {
    const int R = t.q0 + q;
    const double* Bq = t.B.data() + q * t.npair;
    for (i64 x = 0; x < ov; ++x) GR[x] = c.Gf[R + naux * x];
    mat_mult_blocked(C + i64(N) * no, GR.data(), T1.data(), N, v, o, 1.0, 0.0, 1, 1, 1);
    mat_mult_blocked(Bq, T1.data(), Y.data() + i64(N) * nc, N, N, o, f, 1.0, 0, 1, 1);
    mat_mult_blocked(Bq, C + i64(N) * nc, T2.data(), N, N, o, 1.0, 0.0, 0, 1, 1);
    mat_mult_blocked(T2.data(), GR.data(), Y.data() + i64(N) * no, N, o, v, f, 1.0, 1, -1, 1);
  }
  sum_all_rimp2_gradient(Y.data(), NN);
  Vec L(static_cast<std::size_t>(NN));
  mat_mult_blocked(C, Y.data(), L.data(), N, N, N, 1.0, 0.0, -1, 1, 1);
  return L;
}

// Exchange and amplitude terms of a channel: Z(P, m, k) = sum_R W(R, P)
// (B_R C_o)(m, k); H_k = Z_k Bs - 2w Gamma'_k C_v^T; the metric terms
// 1/2 Z_k Bs Z_k^T and -w W^T sum_ia b_ia Gamma'_ia^T go to pmm (this
// process's part); the half-transformed quantity -H of the own rows is
// contracted with the three-centre derivatives. Orbital k belongs to the
// process that holds the slice of active orbital k - nc (core orbitals:
// k mod P): Z_k is summed onto it, and it sends the rows of H_k to the
// processes that own them.
void stored_exchange_and_amplitude_terms(const ri_fit_tensor& t, Channel& c, const Vec& Bs,
                                         int nc, const lri_rimp2_gradient_args& a, Vec& pmm) {
  const int N = t.nbf, naux = t.naux, M = t.nfit, nq = t.q1 - t.q0, P = run_state.nproc;
  const int no = c.no, v = c.v, rank = run_state.rank;
  const i64 MN = i64(M) * N;
  const double* Wf = t.factor.data();
  const double* Co = c.C.data();
  const double* Cv = Co + i64(N) * no;
  auto owner_of = [&](int k) { return k < nc ? k % P : (k - nc) % P; };
  std::vector<int> mine;
  for (int k = 0; k < no; ++k)
    if (owner_of(k) == rank) mine.push_back(k);
  // Z of the own orbitals: every process's rows R, summed onto the owner.
  Vec Z(static_cast<std::size_t>(std::max<i64>(MN * static_cast<i64>(mine.size()), 1)), 0.0);
  {
    Vec BC(static_cast<std::size_t>(i64(N) * std::max(no, 1)));
    Vec Zk(static_cast<std::size_t>(MN));
    std::vector<Vec> Tk;
    if (nq > 0)
      for (int q = 0; q < nq; ++q) {
        mat_mult_blocked(t.B.data() + q * t.npair, Co, BC.data(), N, N, no, 1.0, 0.0, 0, 1, 1);
        if (Tk.empty())
          Tk.assign(static_cast<std::size_t>(no), Vec(static_cast<std::size_t>(i64(nq) * N)));
        for (int k = 0; k < no; ++k)
          for (int m = 0; m < N; ++m) Tk[k][q + i64(nq) * m] = BC[m + i64(N) * k];
      }
    int j = 0;
    for (int k = 0; k < no; ++k) {
      vec_fill(Zk.data(), MN, 0.0);
      if (nq > 0)
        mat_mult_blocked(Wf + i64(t.q0) * M, Tk[k].data(), Zk.data(), M, nq, N, 1.0, 0.0, 1, 1, 1);
      for (i64 s = 0; s < MN; s += kChunkGradient)
        message(Zk.data() + s, static_cast<int>(std::min(kChunkGradient, MN - s)), MSG_DOUBLE,
                owner_of(k), '+');
      if (owner_of(k) == rank) vec_copy(Z.data() + (j++) * MN, Zk.data(), MN);
    }
  }
  // H_k of the own orbitals and the metric terms.
  Vec pex(static_cast<std::size_t>(i64(M) * (M + 1) / 2), 0.0);
  Vec H(Z.size(), 0.0), Gri(static_cast<std::size_t>(i64(M) * std::max(v, 1))), X;
  for (std::size_t j = 0; j < mine.size(); ++j) {
    const int k = mine[j];
    double* Hk = H.data() + j * MN;
    mat_mult_blocked(Z.data() + j * MN, Bs.data(), Hk, M, N, N, 1.0, 0.0, 1, 1, 1);
    // The exchange metric term 1/2 Z_k Bs Z_k^T is symmetric: its triangle alone.
    mat_mult_blocked(Z.data() + j * MN, Hk, pex.data(), M, N, M, 0.5, 1.0, 1, -1, 0);
    if (k >= nc && v > 0) {
      const int i = k - nc;
      const double* bi = c.Bown.data() + i64(i / P) * naux * v;
      mat_mult_blocked(Wf, c.Gf.data() + i64(i) * naux * v, Gri.data(), M, naux, v, 1.0, 0.0,
                       1, 1, 1);
      if (X.empty()) X.assign(static_cast<std::size_t>(i64(naux) * M), 0.0);
      mat_mult_blocked(bi, Gri.data(), X.data(), naux, v, M, 1.0, 1.0, 1, -1, 1);
      mat_mult_blocked(Gri.data(), Cv, Hk, M, v, N, -2.0 * c.w, 1.0, 1, -1, 1);
    }
  }
  Z = Vec();
  c.Gf = Vec();
  c.Bown = Vec();
  if (!X.empty()) mat_mult_blocked(Wf, X.data(), pmm.data(), M, naux, M, -c.w, 1.0, 1, 1, 1);
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) {
      const double x = pex[i64(p) * (p + 1) / 2 + q];
      pmm[p + i64(M) * q] += x;
      if (p != q) pmm[q + i64(M) * p] += x;
    }
  // The half-transformed quantity X(m, k, P) = -H_k(P, m) of the own rows.
  molecule_rec* mol = mol_load(1, a.molecule);
  basis_rec* orbital = bas_load(1, a.basis, mol);
  basis_rec* fit = bas_load(1, a.fit_basis, mol);
  const int natom = mol->natom;
  std::vector<int> owner(static_cast<std::size_t>(natom));
  if (run_state.master) rec_read(a.owners, 0, owner.data(), 4 * i64(natom));
  message(owner.data(), natom, MSG_INT, 0, 'b');
  {
    Vec Xh(static_cast<std::size_t>(std::max<i64>(MN * no, 1)), 0.0), buf;
    int j = 0;
    for (int k = 0; k < no; ++k) {
      const int src = owner_of(k);
      const double* Hk = src == rank ? H.data() + (j++) * MN : nullptr;
      for (int h = 0; h < natom; ++h) {
        const int nfh = orbital->sets[h]->nf, fh = orbital->atom_first[h], dst = owner[h];
        if (nfh == 0 || (rank != src && rank != dst)) continue;
        const double* rows = Hk ? Hk + i64(fh) * M : nullptr;
        if (src != dst) {
          if (rank == src) {
            message(const_cast<double*>(rows), static_cast<int>(i64(M) * nfh), MSG_DOUBLE, dst,
                    's');
            continue;
          }
          buf.resize(static_cast<std::size_t>(i64(M) * nfh));
          message(buf.data(), static_cast<int>(buf.size()), MSG_DOUBLE, src, 'r');
          rows = buf.data();
        }
        for (int m = 0; m < nfh; ++m)
          for (int p = 0; p < M; ++p)
            Xh[(fh + m) * i64(M) * no + p + i64(M) * k] = -rows[p + i64(M) * m];
      }
    }
    H = Vec();
    ri_half3_write_dense(rec::ri_Pmna, orbital, fit, owner.data(), Xh.data(), no);
  }
  mem(mol, 0, -1);
  ri_three_centre_derivative(rec::ri_Pmna, c.coef, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, a.owners, a.pairs, 0, no, a.dual);
  rec_free(rec::ri_Pmna);
}

// The raw fit coefficients V^-1 (P|mn) D_mn = W^T (B_Q . D) of two packed
// densities from the own tensor rows.
Vec stored_fit_coefficients(const ri_fit_tensor& t, const Vec& first, const Vec& second) {
  const int N = t.nbf, naux = t.naux, M = t.nfit;
  const i64 np = t.npair;
  Vec gam(static_cast<std::size_t>(2 * i64(naux)), 0.0);
  Vec Dw[2] = {first, second};
  for (Vec& w : Dw)
    for (int m = 0; m < N; ++m) vec_scale(w.data() + i64(m) * (m + 1) / 2, m, 2.0);
  for (int q = 0; q < t.q1 - t.q0; ++q) {
    const double* Bq = t.B.data() + q * np;
    gam[t.q0 + q] = vec_dot(Bq, Dw[0].data(), np);
    gam[naux + t.q0 + q] = vec_dot(Bq, Dw[1].data(), np);
  }
  sum_all_rimp2_gradient(gam.data(), 2 * i64(naux));
  Vec c(static_cast<std::size_t>(2 * i64(M)));
  mat_mult_blocked(t.factor.data(), gam.data(), c.data(), M, naux, 2, 1.0, 0.0, 1, 1, 1);
  return c;
}

// The Coulomb terms of the total densities D and Bd from their fit
// coefficients c (D first): the three-centre part with the fit vectors of
// Bd and D, the metric part -1/2 sym(c_D c_Bd^T) (master's pmm).
void coulomb_terms(const Vec& c, const Vec& D0p, const Vec& Bdp, int M,
                   const lri_rimp2_gradient_args& a, Vec& pmm) {
  const i64 np = static_cast<i64>(D0p.size());
  if (run_state.master) {
    Vec dens(static_cast<std::size_t>(2 * np)), fitv(static_cast<std::size_t>(2 * i64(M)));
    vec_copy(dens.data(), D0p.data(), np);
    vec_copy(dens.data() + np, Bdp.data(), np);
    for (int p = 0; p < M; ++p) {
      fitv[p] = 0.5 * c[M + p];
      fitv[M + p] = 0.5 * c[p];
    }
    rec_alloc(rec::DJ, 16 * np);
    rec_write(rec::DJ, 0, dens.data(), 16 * np);
    rec_alloc(rec::dJ, 16 * i64(M));
    rec_write(rec::dJ, 0, fitv.data(), 16 * i64(M));
    for (int p = 0; p < M; ++p)
      for (int q = 0; q < M; ++q)
        pmm[p + i64(M) * q] -= 0.25 * (c[p] * c[M + q] + c[M + p] * c[q]);
  }
  ri_coulomb_gradient_direct(rec::dJ, rec::DJ, a.gradient, a.molecule, a.basis, a.fit_basis,
                             a.threshold, 2, a.dual);
  if (run_state.master) {
    rec_free(rec::dJ);
    rec_free(rec::DJ);
  }
}

// The steps over the stored fitted tensor.
class StoredSteps final : public rimp2_three_index_steps {
public:
  explicit StoredSteps(const ri_fit_tensor& tensor) : t(tensor) { nfit = t.nfit; }
  rimp2_energy_parts amplitudes(std::vector<Channel>& ch, int nc) override {
    return amplitude_pass(t, ch, nc);
  }
  Vec lagrangian(Channel& c, std::size_t, int nc) override {
    return stored_lagrangian(t, c, nc);
  }
  std::vector<Vec> fock_of_densities(std::vector<Channel>& ch,
                                     const std::vector<const Vec*>& Pmo) override {
    // The MO blocks are cached here for the Hessian products that follow.
    for (Channel& c : ch) cache_mo_blocks(t, c);
    return mo_fock_of_densities(t, ch, Pmo);
  }
  std::vector<Vec> fock_blocks(const std::vector<Channel>& ch, const Vec& z,
                               bool virt) override {
    return mo_fock_blocks(t, ch, z, virt);
  }
  Vec fit_coefficients(const Vec& first, const Vec& second) override {
    return stored_fit_coefficients(t, first, second);
  }
  void exchange_and_amplitude_terms(Channel& c, std::size_t, const Vec& Bs, int nc,
                                    const lri_rimp2_gradient_args& a, Vec& pmm) override {
    stored_exchange_and_amplitude_terms(t, c, Bs, nc, a, pmm);
  }

private:
  const ri_fit_tensor& t;
};

} // namespace

void ri_mp2_gradient_needs_factor() {
  if (run_state.master)
    std::printf("\n RI-MP2 gradient: the fitted tensor holds no factor of the inverse metric"
                " (the reference keeps it only when asked for a gradient)\n");
  run_stop_all();
}

double lri_rimp2_gradient(const lri_rimp2_gradient_args& a) {
  const ri_fit_tensor& t = *a.tensor;
  if (a.Da_out == nullptr && static_cast<i64>(t.factor.size()) != i64(t.naux) * t.nfit)
    ri_mp2_gradient_needs_factor();
  StoredSteps steps(t);
  return ri_mp2_gradient_run(a, steps);
}


double ri_mp2_gradient_run(const lri_rimp2_gradient_args& a, rimp2_three_index_steps& steps) {
  const int N = a.nbf, nc = a.ncore, M = steps.nfit;
  const i64 NN = i64(N) * N, np = i64(N) * (N + 1) / 2;
  const bool master = run_state.master;
  const bool densities_only = a.Da_out != nullptr;
  for (const char* name : {"RI-MP2 Gradient", "RI-MP2 Amplitude Density", "RI-MP2 Lagrangian",
                           "CPHF Equations", "RI-MP2 Coulomb Terms", "RI-MP2 Exchange Terms"})
    timer_op(name, '0');
  timer_op("RI-MP2 Gradient", '-');

  // Channels: the closed shell as one spin-summed channel.
  std::vector<Channel> ch(a.closed ? 1 : 2);
  for (std::size_t u = 0; u < ch.size(); ++u) {
    Channel& c = ch[u];
    c.C.resize(static_cast<std::size_t>(NN));
    c.e.resize(static_cast<std::size_t>(N));
    read_broadcast_rimp2_gradient(u == 0 ? a.Ca : a.Cb, c.C.data(), NN);
    read_broadcast_rimp2_gradient(u == 0 ? a.ea : a.eb, c.e.data(), N);
    c.coef = u == 0 ? a.Ca : a.Cb;
    c.no = u == 0 ? a.no : a.nob;
    c.o = c.no - nc;
    c.v = N - c.no;
    c.w = a.closed ? 2.0 : 1.0;
  }
  timer_op("RI-MP2 Amplitude Density", '-');
  const rimp2_energy_parts parts = steps.amplitudes(ch, nc);
  timer_op("RI-MP2 Amplitude Density", '+');
  if (a.energy) ri_mp2_report(parts, a.energy, a.closed != 0);

  // MP2 density, energy-weighted density and right-hand side of each channel.
  timer_op("RI-MP2 Lagrangian", '-');
  std::vector<Vec> L;
  for (std::size_t u = 0; u < ch.size(); ++u) {
    Channel& c = ch[u];
    L.push_back(steps.lagrangian(c, u, nc));
    c.d = ri_mp2_density_and_weighted_density(L.back().data(), c.pocc.data(), c.pvir.data(),
                                              c.e.data(), N, nc, c.no, a.eemin);
  }
  {
    std::vector<const Vec*> P2;
    for (const Channel& c : ch) P2.push_back(&c.d.P2);
    const std::vector<Vec> G = steps.fock_of_densities(ch, P2);
    for (std::size_t u = 0; u < ch.size(); ++u) {
      Channel& c = ch[u];
      const Vec& Gm = G[u];
      for (int kk = 0; kk < c.no; ++kk) {
        for (int b = 0; b < c.v; ++b) c.d.Z[b + i64(c.v) * kk] += 2.0 * Gm[c.no + b + i64(N) * kk];
        for (int m = 0; m < c.no; ++m) c.d.W2[m + i64(N) * kk] += Gm[m + i64(N) * kk];
      }
    }
  }

  timer_op("RI-MP2 Lagrangian", '+');

  // Orbital response over all channels.
  if (master) std::printf("\n CPHF Equations:\n");
  const Response H{&steps, &ch};
  Vec rhs;
  for (const Channel& c : ch) rhs.insert(rhs.end(), c.d.Z.begin(), c.d.Z.end());
  timer_op("CPHF Equations", '-');
  const Vec z = response_solve(H, rhs, a.conv);
  timer_op("CPHF Equations", '+');
  {
    const std::vector<Vec> G = steps.fock_blocks(ch, z, false);
    i64 off = 0;
    for (std::size_t u = 0; u < ch.size(); ++u) {
      Channel& c = ch[u];
      const Vec& Gm = G[u];
      for (int k = 0; k < c.no; ++k)
        for (int m = 0; m < c.no; ++m) c.d.W2[m + i64(N) * k] -= Gm[m + i64(c.no) * k];
      for (int k = 0; k < c.no; ++k)
        for (int b = 0; b < c.v; ++b) {
          const double zk = z[off + b + i64(c.v) * k];
          const i64 bk = c.no + b + i64(N) * k, kb = k + i64(N) * (c.no + b);
          c.d.W2[bk] -= 0.5 * zk * c.e[k];
          c.d.W2[kb] -= 0.5 * zk * c.e[k];
          c.d.P2[bk] = c.d.P2[kb] = -0.5 * zk;
        }
      off += i64(c.v) * c.no;
    }
  }

  // Relaxed AO densities of each channel and their totals: P = D + C P' C^T,
  // W (negated), Bs = 2 P - D per channel, Bd their sum.
  Vec Ptot(static_cast<std::size_t>(NN), 0.0), Wtot(Ptot.size(), 0.0), D0(Ptot.size(), 0.0),
      Bd(Ptot.size(), 0.0);
  std::vector<Vec> Bs;
  for (Channel& c : ch) {
    for (int k = 0; k < c.no; ++k) {
      c.d.P2[k + i64(N) * k] += c.w;
      c.d.W2[k + i64(N) * k] += c.w * c.e[k];
    }
    const Vec Pao = ao_of_rimp2_gradient(c.C.data(), c.d.P2, N);
    const Vec Wao = ao_of_rimp2_gradient(c.C.data(), c.d.W2, N);
    Vec Ds(static_cast<std::size_t>(NN));
    mat_mult_blocked(c.C.data(), c.C.data(), Ds.data(), N, c.no, N, c.w, 0.0, 1, -1, 1);
    Vec B(static_cast<std::size_t>(NN));
    for (i64 x = 0; x < NN; ++x) {
      B[x] = 2.0 * Pao[x] - Ds[x];
      Ptot[x] += Pao[x];
      Wtot[x] -= Wao[x];
      D0[x] += Ds[x];
      Bd[x] += B[x];
    }
    Bs.push_back(std::move(B));
    c.d = ri_mp2_mo_density();
    if (densities_only && master) {
      Vec Ps = pack_rimp2_gradient(Pao, N);
      if (a.closed) vec_scale(Ps.data(), np, 0.5);
      rec_write(&c == ch.data() ? a.Da_out : a.Db_out, 0, Ps.data(), 8 * np);
      if (a.closed) rec_write(a.Db_out, 0, Ps.data(), 8 * np);
    }
  }
  if (densities_only) {
    timer_op("RI-MP2 Gradient", '+');
    return parts.e2;
  }
  if (master) {
    rec_write(rec::D, 0, pack_rimp2_gradient(Ptot, N).data(), 8 * np);
    rec_write(rec::W, 0, pack_rimp2_gradient(Wtot, N).data(), 8 * np);
  }
  scf_grad_one_electron(a.molecule, a.basis, a.ecp, rec::D, rec::W, a.gradient, a.threshold,
                        a.field, 1, 1, a.dual);
  Vec pmm(static_cast<std::size_t>(i64(M) * M), 0.0);
  timer_op("RI-MP2 Coulomb Terms", '-');
  {
    const Vec D0p = pack_rimp2_gradient(D0, N), Bdp = pack_rimp2_gradient(Bd, N);
    coulomb_terms(steps.fit_coefficients(D0p, Bdp), D0p, Bdp, M, a, pmm);
  }
  timer_op("RI-MP2 Coulomb Terms", '+');
  timer_op("RI-MP2 Exchange Terms", '-');
  for (std::size_t u = 0; u < ch.size(); ++u)
    steps.exchange_and_amplitude_terms(ch[u], u, Bs[u], nc, a, pmm);
  timer_op("RI-MP2 Exchange Terms", '+');

  // Metric term.
  sum_master(pmm.data(), i64(M) * M);
  if (master) {
    const Vec pk = pack_rimp2_gradient(pmm, M);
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
