// Restricted open-shell MP2 energy, densities and Lagrangian intermediate.
#include "correlation/mp2/rohf_mp2_response.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "correlation/mp2/first_index_transform.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// C = beta C + alpha op(A) op(B), dense; codes as mat_mult_blocked.
void mm_rohf_mp2_response(const double* A, int ca, const double* B, int cb, double* C, int m, int k, int n,
        double alpha, double beta) {
  // The trailing codes say how each factor is stored: 1 as a full matrix, -1 its transpose. The
  // slab products further down call mat_mult_blocked directly because their left factor carries
  // code 0, a packed symmetric matrix.
  mat_mult_blocked(A, B, C, m, k, n, alpha, beta, ca, cb, 1);
}

// One slab: sizes, coefficient blocks, energies and the per-partner
// matrices M_j(lambda, mu) = (i mu|lambda j) and G_j (their weights in the
// energy, later back-transformed).
struct SlabWork {
  // nj = no + ns counts the partner orbitals. Partners run over the closed orbitals first, so open
  // orbital t is partner no + t in Mj and Gj.
  int N = 0, nc = 0, no = 0, ns = 0, nv = 0, nj = 0;
  i64 n2 = 0;
  const double *Cc = nullptr, *Co = nullptr, *Cv = nullptr;
  const double *ec = nullptr, *eo = nullptr, *ev = nullptr, *dl = nullptr;
  // M and G hold nj matrices of N x N. T, A1 and A2 are scratch that later products overwrite;
  // block() clobbers T.
  Vec M, G, T, A1, A2;
  // Ph collects the density of electrons leaving open orbitals (negative weights), Pp that of
  // electrons entering them (positive weights). They stay apart until the end because the shift
  // delta enters the two cases with opposite sign.
  Vec Doo, Dss, Dvv, Ph, Pp;
  double* Yc = nullptr; // Ya columns of the closed, open and virtual orbitals
  double* Yo = nullptr;
  double* Yv = nullptr;

  double* Mj(int j) { return M.data() + j * n2; }
  double* Gj(int j) { return G.data() + j * n2; }
  // out (nx x ny) = Cx^T M_j Cy: element (x, y) = (i y|x j).
  void block(int j, const double* Cx, int nx, const double* Cy, int ny, double* out) {
    // The mu index goes first, leaving T(lambda, y) = (i y|lambda j), so T needs N x ny doubles.
    mm_rohf_mp2_response(Mj(j), 1, Cy, 1, T.data(), N, N, ny, 1.0, 0.0);
    mm_rohf_mp2_response(Cx, -1, T.data(), 1, out, nx, N, ny, 1.0, 0.0);
  }
};

double dot_rohf_mp2_response(const double* x, const double* y, i64 n) { return vec_dot(x, y, n); }

// 2 X - X^T of a square n x n matrix.
void twice_minus_transpose(const double* X, double* out, int n) {
  // For X(a, b) = 3 and X(b, a) = 1 this gives 5 and -1. Both elements of a pair are read, so out
  // must not be X itself.
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) out[a + i64(n) * b] = 2.0 * X[a + i64(n) * b] - X[b + i64(n) * a];
}

// Doo(j, k) += f sum X_j . Y_k over blocks of size len.
void pair_products(Vec& Doo, const Vec& X, const Vec& Y, i64 len, int n, double f) {
  // X and Y hold n consecutive blocks, one per partner, which is why callers keep the amplitudes
  // of all partners before forming the density.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      Doo[j + i64(n) * k] += f * dot_rohf_mp2_response(X.data() + j * len, Y.data() + k * len, len);
}

// Slab of a closed orbital i: adds energy classes 0, 1, 4 and 5 and fills column i of V. A slab
// yields orbital derivatives through its partners and the particle orbitals, not through i itself.
// The mixed closed-open classes are therefore visited twice, here with open partners and on the
// open slabs with closed ones, and the density terms are split between the two visits so that none
// is counted twice.
void closed_slab(SlabWork& w, double* E, double* V, int i) {
  const int N = w.N, no = w.no, ns = w.ns, nv = w.nv;
  const i64 vv = i64(nv) * nv, vs = i64(nv) * ns, ss = i64(ns) * ns;
  const double ei = w.ec[i];
  // Singles: u_a = sum_t (i t|a t), V(a, i) = u_a / (e_i - e_a).
  if (ns > 0 && nv > 0) {
    Vec y(N, 0.0), u(nv);
    // beta = 1 accumulates over t, so y(lambda) = sum_t (i t|lambda t) before the single
    // projection onto the virtuals.
    for (int t = 0; t < ns; ++t) mm_rohf_mp2_response(w.Mj(no + t), 1, w.Co + i64(t) * N, 1, y.data(), N, N, 1, 1.0, 1.0);
    mm_rohf_mp2_response(w.Cv, -1, y.data(), 1, u.data(), nv, N, 1, 1.0, 0.0);
    for (int a = 0; a < nv; ++a) {
      // The amplitude is kept beyond this slab: the open slabs need it for the singles density and
      // response.
      V[a + i64(nv) * i] = u[a] / (ei - w.ev[a]);
      E[0] += 0.5 * u[a] * V[a + i64(nv) * i];
    }
  }
  // Closed pairs ij -> ab.
  {
    Vec T(no * vv), Tt(no * vv), K(vv);
    for (int j = 0; j < no; ++j) {
      double* Tj = T.data() + j * vv;
      w.block(j, w.Cv, nv, w.Cv, nv, K.data());
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          Tj[a + i64(nv) * b] = K[a + i64(nv) * b] / (ei + w.ec[j] - w.ev[a] - w.ev[b]);
      twice_minus_transpose(Tj, Tt.data() + j * vv, nv);
      // i runs over slabs and j over all closed orbitals, so both orders of a pair are summed and
      // no extra factor appears.
      E[1] += dot_rohf_mp2_response(Tt.data() + j * vv, K.data(), vv);
    }
    // The weights -2 here and +2 in Dvv cancel in the trace: the charge removed from the closed
    // orbitals reappears in the virtuals.
    pair_products(w.Doo, T, Tt, vv, no, -2.0);
    for (int j = 0; j < no; ++j) {
      const double* Ttj = Tt.data() + j * vv;
      mm_rohf_mp2_response(T.data() + j * vv, 1, Ttj, -1, w.Dvv.data(), nv, nv, nv, 2.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Ttj, 1, w.A1.data(), N, nv, nv, 1.0, 0.0);
      // K(a, b) = (i b|a j), so this is the derivative for b. The one for a equals that of the
      // pair with i and j exchanged, hence 4 where the unsymmetric classes use two separate terms
      // of 2.
      mm_rohf_mp2_response(w.Mj(j), -1, w.A1.data(), 1, w.Yv, N, N, nv, 4.0, 1.0);
      // The weight 2, against 1 in the other classes, likewise stands for both orbitals of the
      // closed pair.
      mm_rohf_mp2_response(w.A1.data(), 1, w.Cv, -1, w.Gj(j), N, nv, N, 2.0, 1.0);
    }
  }
  if (ns > 0) {
    // Open targets it -> sb and it -> ab, formed here for the open
    // orbital's derivative; their energy is added on the open slab.
    Vec X(ns * vs), Y(ns * vv), Yt(ns * vv);
    for (int t = 0; t < ns; ++t) {
      const double eit = ei + w.eo[t] + w.dl[t];
      double* Xt = X.data() + t * vs;
      w.block(no + t, w.Cv, nv, w.Co, ns, Xt);
      // Target u may equal t, and the shifts then add up rather than cancel: with e_i = -1.0, e_t
      // = -0.3, delta_t = 0.1 and e_a = 0.5 the denominator is -1.2 + 0.4 - 0.5 = -1.3.
      for (int u = 0; u < ns; ++u)
        for (int a = 0; a < nv; ++a) Xt[a + i64(nv) * u] /= eit - w.eo[u] + w.dl[u] - w.ev[a];
      double* Yt_ = Y.data() + t * vv;
      w.block(no + t, w.Cv, nv, w.Cv, nv, Yt_);
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) Yt_[a + i64(nv) * b] /= eit - w.ev[a] - w.ev[b];
      twice_minus_transpose(Yt_, Yt.data() + t * vv, nv);
    }
    // Partners here are open orbitals, so the products give the hole density Ph; the matching Doo
    // terms come from the open slabs.
    pair_products(w.Ph, X, X, vs, ns, -1.0);
    pair_products(w.Ph, Y, Yt, vv, ns, -1.0);
    for (int t = 0; t < ns; ++t) {
      const double* Xt = X.data() + t * vs;
      mm_rohf_mp2_response(Xt, 1, Xt, -1, w.Dvv.data(), nv, ns, nv, 1.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Xt, 1, w.A1.data(), N, nv, ns, 1.0, 0.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Co, -1, w.Gj(no + t), N, ns, N, 1.0, 1.0);
      const double* Ytt = Yt.data() + t * vv;
      // This contracts the virtual paired with i and leaves the one paired with t. The open slab
      // supplies the opposite contraction, and the two together make up the Dvv of it -> ab.
      mm_rohf_mp2_response(Y.data() + t * vv, 1, Ytt, -1, w.Dvv.data(), nv, nv, nv, 1.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Ytt, 1, w.A1.data(), N, nv, nv, 1.0, 0.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Cv, -1, w.Gj(no + t), N, nv, N, 1.0, 1.0);
    }
    // ij -> sb: A(a, u) = (i u|j a) / Dl, B(a, u) = (i a|j u) / Dl.
    Vec A(no * vs), B(no * vs), S(no * vs), R(no * vs), x(vs), yt(vs);
    for (int j = 0; j < no; ++j) {
      double* Aj = A.data() + j * vs;
      double* Bj = B.data() + j * vs;
      w.block(j, w.Cv, nv, w.Co, ns, x.data());
      // yt has the open index first, unlike x, so it is read below as u + ns a.
      w.block(j, w.Co, ns, w.Cv, nv, yt.data());
      for (int u = 0; u < ns; ++u)
        for (int a = 0; a < nv; ++a) {
          const double dl = ei + w.ec[j] - w.eo[u] + w.dl[u] - w.ev[a];
          const i64 m = a + i64(nv) * u;
          Aj[m] = x[m] / dl;
          Bj[m] = yt[u + i64(ns) * a] / dl;
          // S weights A and R weights B; A = 0.3 and B = 0.1 give S = 0.5 and R = -0.1. Exchanging
          // i and j turns A into B, so the energy takes S with x alone, and adding R with yt would
          // count it twice.
          S[j * vs + m] = 2.0 * Aj[m] - Bj[m];
          R[j * vs + m] = 2.0 * Bj[m] - Aj[m];
        }
      E[4] += dot_rohf_mp2_response(S.data() + j * vs, x.data(), vs);
    }
    pair_products(w.Doo, A, S, vs, no, -1.0);
    pair_products(w.Doo, B, R, vs, no, -1.0);
    for (int j = 0; j < no; ++j) {
      const double* Sj = S.data() + j * vs;
      const double* Rj = R.data() + j * vs;
      mm_rohf_mp2_response(A.data() + j * vs, 1, Sj, -1, w.Dvv.data(), nv, ns, nv, 1.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Sj, 1, w.A1.data(), N, nv, ns, 1.0, 0.0);
      // In A orbital i is paired with u, so S gives the derivative for the open target. In B it is
      // paired with a, so R below gives the derivative for the virtual.
      mm_rohf_mp2_response(w.Mj(j), -1, w.A1.data(), 1, w.Yo, N, N, ns, 2.0, 1.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Co, -1, w.Gj(j), N, ns, N, 1.0, 1.0);
      mm_rohf_mp2_response(B.data() + j * vs, -1, Rj, 1, w.Pp.data(), ns, nv, ns, 1.0, 1.0);
      mm_rohf_mp2_response(w.Co, 1, Rj, -1, w.A2.data(), N, ns, nv, 1.0, 0.0);
      mm_rohf_mp2_response(w.Mj(j), -1, w.A2.data(), 1, w.Yv, N, N, nv, 2.0, 1.0);
      mm_rohf_mp2_response(w.A2.data(), 1, w.Cv, -1, w.Gj(j), N, nv, N, 1.0, 1.0);
    }
    // ij -> st: Z(v, u) = ((i u|j v) - (i v|j u)) / denominator.
    Vec Z(no * ss), O(ss);
    for (int j = 0; j < no; ++j) {
      double* Zj = Z.data() + j * ss;
      w.block(j, w.Co, ns, w.Co, ns, O.data());
      for (int u = 0; u < ns; ++u)
        for (int v = 0; v < ns; ++v) {
          const double d = ei + w.ec[j] - w.eo[u] - w.eo[v] + w.dl[u] + w.dl[v];
          // Z is antisymmetric in u and v and vanishes for u = v and for j = i, so no case needs
          // skipping. With O = 0.4 and 0.1 for the two orders and d = -3, Z is -0.1 and 0.1, and
          // the energy is 0.5 (-0.04 + 0.01) = -0.015.
          Zj[v + i64(ns) * u] = (O[v + i64(ns) * u] - O[u + i64(ns) * v]) / d;
        }
      E[5] += 0.5 * dot_rohf_mp2_response(O.data(), Zj, ss);
    }
    // The half, here and in Pp, offsets the sum over both orders of u and v.
    pair_products(w.Doo, Z, Z, ss, no, -0.5);
    for (int j = 0; j < no; ++j) {
      const double* Zj = Z.data() + j * ss;
      mm_rohf_mp2_response(Zj, 1, Zj, -1, w.Pp.data(), ns, ns, ns, 0.5, 1.0);
      mm_rohf_mp2_response(w.Co, 1, Zj, 1, w.A1.data(), N, ns, ns, 1.0, 0.0);
      mm_rohf_mp2_response(w.Mj(j), -1, w.A1.data(), 1, w.Yo, N, N, ns, 2.0, 1.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Co, -1, w.Gj(j), N, ns, N, 1.0, 1.0);
    }
  }
}

// Slab of open orbital t: adds energy classes 2, 3 and 6 and the density and response of the
// singles. V must already hold the amplitudes of all closed orbitals, so the closed slabs have to
// be finished and combined first.
void open_slab(SlabWork& w, double* E, const double* V, int t) {
  const int N = w.N, no = w.no, ns = w.ns, nv = w.nv;
  const i64 vv = i64(nv) * nv, sv = i64(ns) * nv;
  const double et = w.eo[t] + w.dl[t];
  double* Mt = w.Mj(no + t);
  // Singles: density once, response of the slab orbital's own matrix.
  if (no > 0 && nv > 0) {
    // V is the same on each open slab, so its density is added on the first one alone; otherwise
    // it would be counted ns times.
    if (t == 0) {
      mm_rohf_mp2_response(V, -1, V, 1, w.Doo.data(), no, nv, no, -0.5, 1.0);
      mm_rohf_mp2_response(V, 1, V, -1, w.Dvv.data(), nv, no, nv, 0.5, 1.0);
    }
    // M_t(lambda, mu) = (t mu|lambda t) is symmetric, so it serves both the closed and the virtual
    // side without a transpose.
    mm_rohf_mp2_response(Mt, 1, w.Cv, 1, w.A1.data(), N, N, nv, 1.0, 0.0);
    mm_rohf_mp2_response(w.A1.data(), 1, V, 1, w.Yc, N, nv, no, 1.0, 1.0);
    mm_rohf_mp2_response(Mt, 1, w.Cc, 1, w.A2.data(), N, N, no, 1.0, 0.0);
    mm_rohf_mp2_response(w.A2.data(), 1, V, -1, w.Yv, N, no, nv, 1.0, 1.0);
    mm_rohf_mp2_response(w.Cv, 1, V, 1, w.A1.data(), N, nv, no, 1.0, 0.0);
    // The two halves make G_t symmetric like M_t. A1 was refilled with Cv V just above and is
    // needed by both lines.
    mm_rohf_mp2_response(w.A1.data(), 1, w.Cc, -1, w.Gj(no + t), N, no, N, 0.5, 1.0);
    mm_rohf_mp2_response(w.Cc, 1, w.A1.data(), -1, w.Gj(no + t), N, no, N, 0.5, 1.0);
  }
  // it -> sb: W(u, b) = (t b|j u) / denominator.
  {
    Vec W(no * sv), x(sv);
    for (int j = 0; j < no; ++j) {
      double* Wj = W.data() + j * sv;
      w.block(j, w.Co, ns, w.Cv, nv, x.data());
      for (int b = 0; b < nv; ++b)
        for (int u = 0; u < ns; ++u) {
          const i64 m = u + i64(ns) * b;
          Wj[m] = x[m] / (w.ec[j] + et - w.eo[u] + w.dl[u] - w.ev[b]);
        }
      E[2] += dot_rohf_mp2_response(Wj, x.data(), sv);
    }
    pair_products(w.Doo, W, W, sv, no, -1.0);
    for (int j = 0; j < no; ++j) {
      const double* Wj = W.data() + j * sv;
      mm_rohf_mp2_response(Wj, 1, Wj, -1, w.Pp.data(), ns, nv, ns, 1.0, 1.0);
      mm_rohf_mp2_response(w.Co, 1, Wj, 1, w.A1.data(), N, ns, nv, 1.0, 0.0);
      // The pair t, j has no exchange partner within this class, so the virtual and the open
      // target each get their own term, from M_j transposed and M_j as stored.
      mm_rohf_mp2_response(w.Mj(j), -1, w.A1.data(), 1, w.Yv, N, N, nv, 2.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Wj, -1, w.A2.data(), N, nv, ns, 1.0, 0.0);
      mm_rohf_mp2_response(w.Mj(j), 1, w.A2.data(), 1, w.Yo, N, N, ns, 2.0, 1.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Cv, -1, w.Gj(j), N, nv, N, 1.0, 1.0);
    }
  }
  // it -> ab: U(a, b) = (t b|j a) / denominator.
  {
    Vec U(no * vv), Ut(no * vv), K(vv);
    for (int j = 0; j < no; ++j) {
      double* Uj = U.data() + j * vv;
      w.block(j, w.Cv, nv, w.Cv, nv, K.data());
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          Uj[a + i64(nv) * b] = K[a + i64(nv) * b] / (w.ec[j] + et - w.ev[a] - w.ev[b]);
      twice_minus_transpose(Uj, Ut.data() + j * vv, nv);
      E[3] += dot_rohf_mp2_response(Ut.data() + j * vv, K.data(), vv);
    }
    pair_products(w.Doo, U, Ut, vv, no, -1.0);
    for (int j = 0; j < no; ++j) {
      const double* Utj = Ut.data() + j * vv;
      mm_rohf_mp2_response(U.data() + j * vv, 1, Utj, -1, w.Dvv.data(), nv, nv, nv, 1.0, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Utj, -1, w.A1.data(), N, nv, nv, 1.0, 0.0);
      // The virtual paired with j is differentiated here, the one paired with t two lines below;
      // each has weight 2.
      mm_rohf_mp2_response(w.Mj(j), 1, w.A1.data(), 1, w.Yv, N, N, nv, 2.0, 1.0);
      // A1 is refilled with the untransposed Ut because G_j below needs this form; moving the G_j
      // update up would give it the wrong product.
      mm_rohf_mp2_response(w.Cv, 1, Utj, 1, w.A1.data(), N, nv, nv, 1.0, 0.0);
      mm_rohf_mp2_response(w.Mj(j), -1, w.A1.data(), 1, w.Yv, N, N, nv, 2.0, 1.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Cv, -1, w.Gj(j), N, nv, N, 1.0, 1.0);
    }
  }
  // st -> ab: Q(b, a) = ((t a|u b) - (t b|u a)) / denominator.
  {
    // Zero filling matters: block t is skipped below, yet pair_products reads it.
    Vec Q(ns * vv, 0.0), K(vv);
    for (int u = 0; u < ns; ++u) {
      if (u == t) continue; // the antisymmetrised amplitude vanishes
      double* Qu = Q.data() + u * vv;
      w.block(no + u, w.Cv, nv, w.Cv, nv, K.data());
      const double etu = et + w.eo[u] + w.dl[u];
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b)
          Qu[b + i64(nv) * a] = (K[b + i64(nv) * a] - K[a + i64(nv) * b]) / (etu - w.ev[a] - w.ev[b]);
      // t runs over slabs and u over partners, so both orders of the pair are met; the half also
      // covers both orders of a and b.
      E[6] += 0.5 * dot_rohf_mp2_response(K.data(), Qu, vv);
    }
    pair_products(w.Ph, Q, Q, vv, ns, -0.5);
    for (int u = 0; u < ns; ++u) {
      if (u == t) continue;
      const double* Qu = Q.data() + u * vv;
      mm_rohf_mp2_response(Qu, 1, Qu, -1, w.Dvv.data(), nv, nv, nv, 0.5, 1.0);
      mm_rohf_mp2_response(w.Cv, 1, Qu, 1, w.A1.data(), N, nv, nv, 1.0, 0.0);
      mm_rohf_mp2_response(w.Mj(no + u), -1, w.A1.data(), 1, w.Yv, N, N, nv, 2.0, 1.0);
      mm_rohf_mp2_response(w.A1.data(), 1, w.Cv, -1, w.Gj(no + u), N, nv, N, 1.0, 1.0);
    }
  }
}

} // namespace

// Works in a fixed order: transform the slab into M_j, let the class code fill densities, Y and
// G_j, contract G_j with the slab's integrals, and only then overwrite the slab. The open-shell
// closing is linear in Ph and Pp, so it can be done slab by slab and summed.
void mcscf_rohf_mp2_slab_response(double* E, double* D, double* Ya, double* lzab, double* V,
                                  double* slab, const double* Cmo, const double* e,
                                  const double* FC, int i, int nc, int no, int ns, int N) {
  SlabWork w;
  w.N = N;
  w.nc = nc;
  w.no = no;
  w.ns = ns;
  w.nv = N - nc - no - ns;
  w.nj = no + ns;
  w.n2 = i64(N) * N;
  const int nv = w.nv, nj = w.nj;
  const i64 n2 = w.n2, np = i64(N) * (N + 1) / 2;
  w.Cc = Cmo + i64(nc) * N;
  w.Co = w.Cc + i64(no) * N;
  w.Cv = w.Co + i64(ns) * N;
  w.ec = e + nc;
  w.eo = w.ec + no;
  w.ev = w.eo + ns;
  Vec delta(ns);
  w.dl = delta.data();
  Vec h(i64(ns) * ns);
  mm_rohf_mp2_response(w.Co, -1, FC, 1, h.data(), ns, N, ns, 1.0, 0.0);
  // The shifts are the diagonal of h; the off-diagonal elements are used again in the open-open
  // correction.
  for (int t = 0; t < ns; ++t) delta[t] = h[t + i64(ns) * t];
  // The scratch matrices take nv, no or ns columns depending on the step, so they are sized for
  // the largest.
  const int wide = std::max(nv, std::max(no, ns));
  w.M.assign(nj * n2, 0.0);
  // The class code adds into G_j with beta = 1 and relies on this zero start.
  w.G.assign(nj * n2, 0.0);
  w.T.assign(i64(N) * wide, 0.0);
  w.A1.assign(i64(N) * wide, 0.0);
  w.A2.assign(i64(N) * wide, 0.0);
  w.Doo.assign(i64(no) * no, 0.0);
  w.Dss.assign(i64(ns) * ns, 0.0);
  w.Dvv.assign(i64(nv) * nv, 0.0);
  w.Ph.assign(i64(ns) * ns, 0.0);
  w.Pp.assign(i64(ns) * ns, 0.0);
  w.Yc = Ya + i64(nc) * N;
  w.Yo = w.Yc + i64(no) * N;
  w.Yv = w.Yo + i64(ns) * N;

  // M_j(lambda, mu) = (i mu|lambda j) for the closed and open j.
  Vec R(i64(N) * nj);
  for (int mu = 0; mu < N; ++mu) {
    // Row mu of the slab is a packed symmetric matrix. Closed and open coefficients are adjacent,
    // so nj columns starting at Cc cover all partners in one product.
    mat_mult_blocked(slab + mu * np, w.Cc, R.data(), N, N, nj, 1.0, 0.0, 0, 1, 1);
    for (int j = 0; j < nj; ++j) vec_copy(w.Mj(j) + i64(mu) * N, R.data() + i64(j) * N, N);
  }
  if (i < no)
    closed_slab(w, E, V, i);
  else
    open_slab(w, E, V, i - no);

  // The partner orbitals' derivative through the slab's integrals, then
  // the slab becomes the back-transformed two-particle density block.
  for (int mu = 0; mu < N; ++mu) {
    for (int j = 0; j < nj; ++j) vec_copy(R.data() + i64(j) * N, w.Gj(j) + i64(mu) * N, N);
    // Adds 2 sum_mu (i mu|nu la) G_j(la, mu) to Y(nu, j). The nj columns run on from Yc into Yo.
    // This must finish before the next loop replaces the integrals.
    mat_mult_blocked(slab + mu * np, R.data(), w.Yc, N, N, nj, 2.0, 1.0, 0, 1, 1);
  }
  Vec X(n2);
  for (int mu = 0; mu < N; ++mu) {
    for (int j = 0; j < nj; ++j) vec_copy(R.data() + i64(j) * N, w.Gj(j) + i64(mu) * N, N);
    mm_rohf_mp2_response(R.data(), 1, w.Cc, -1, X.data(), N, nj, N, 0.5, 0.0);
    double* row = slab + mu * np;
    // Stores the symmetric average of G C^T in packed form. Off-diagonal products 0.6 and 0.2
    // become 0.3 + 0.1 = 0.4, while a diagonal 0.6 becomes 0.3 + 0.3 = 0.6 and keeps its value.
    for (int nu = 0; nu < N; ++nu)
      for (int la = 0; la <= nu; ++la)
        row[i64(nu) * (nu + 1) / 2 + la] = X[nu + i64(N) * la] + X[la + i64(N) * nu];
  }

  // Open-shell closing: the spin difference and the open-open correction
  // for the shifts' dependence on the open orbitals.
  if (ns > 0) {
    Vec Rd(i64(ns) * ns), d(ns);
    for (i64 m = 0; m < i64(ns) * ns; ++m) {
      w.Dss[m] += w.Ph[m] + w.Pp[m];
      // Ph = -0.02 and Pp = 0.05 give a density of 0.03 and a difference of -0.07. The difference
      // is the derivative of the energy with respect to the shift, since delta is added for a
      // leaving electron and subtracted for an entering one.
      Rd[m] = w.Ph[m] - w.Pp[m];
    }
    for (int t = 0; t < ns; ++t) {
      d[t] = Rd[t + i64(ns) * t];
      // delta_t = C_t^T F C_t with F = 1/2 (Fa - Fb), so its derivative is 2 F C_t, twice column t
      // of FC.
      vec_axpy(Ya + i64(nc + no + t) * N, FC + i64(t) * N, N, 2.0 * d[t]);
      lzab[nc + no + t] += d[t];
    }
    // A second loop, because d[u] for u > t must be known here.
    for (int t = 0; t < ns; ++t)
      for (int u = t + 1; u < ns; ++u) {
        const double de = w.eo[t] - w.eo[u];
        // Nearly degenerate open orbitals get no correction; the division by de would blow up.
        if (std::fabs(de) < 1e-8) continue;
        // Only the lower triangle (u > t) is changed, so Dss is no longer symmetric and D must be
        // read with row >= column. With d = 0.03 and 0.01, h = 0.2, delta = 0.15 and 0.10, Rd =
        // 0.04 and de = -0.5, the term is (0.004 + 0.002) / -0.5 = -0.012.
        w.Dss[u + i64(ns) * t] +=
            ((d[t] - d[u]) * h[u + i64(ns) * t] + (delta[t] - delta[u]) * Rd[u + i64(ns) * t]) / de;
      }
  }
  auto add_block = [&](const Vec& B, int first, int n) {
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) D[(first + p) + i64(N) * (first + q)] += B[p + i64(n) * q];
  };
  add_block(w.Doo, nc, no);
  add_block(w.Dss, nc + no, ns);
  add_block(w.Dvv, nc + no + ns, nv);
}

// The master reads the inputs and broadcasts them, the processes share the slabs, and the sums
// return to the master, which writes the results. All processes must call it, and out is filled on
// the master alone.
void mcscf_rohf_mp2_response(record_name<double> slab_record, record_name<double> fa, record_name<double> fb,
                             record_name<double> ca, record_name<double> ea, record_name<double> d_out,
                             record_name<double> ya_out, record_name<double> lzab_out, double* out, int nc,
                             int na_act, int nb_act, int N) {
  const int P = run_state.nproc, rank = run_state.rank;
  const int no = nb_act, ns = na_act - nb_act, nv = N - nc - na_act;
  const i64 n2 = i64(N) * N, np = i64(N) * (N + 1) / 2, slot = dcc_first_index_slot_size(N);
  Vec C(n2), e(N), FC(i64(N) * ns + 1);
  if (run_state.master) {
    Vec Fa(np), Fb(np);
    rec_read(ca, 0, C.data(), 8 * n2);
    rec_read(ea, 0, e.data(), 8 * i64(N));
    rec_read(fa, 0, Fa.data(), 8 * np);
    rec_read(fb, 0, Fb.data(), 8 * np);
    // Fa now holds Fa - Fb; the factor 0.5 below completes FC.
    vec_axpy(Fa.data(), Fb.data(), np, -1.0);
    mat_mult_blocked(Fa.data(), C.data() + i64(nc + no) * N, FC.data(), N, N, ns, 0.5, 0.0, 0, 1,
                     1);
  }
  message(C.data(), static_cast<int>(n2), MSG_DOUBLE, 0, 'b');
  message(e.data(), N, MSG_DOUBLE, 0, 'b');
  if (ns > 0) message(FC.data(), N * ns, MSG_DOUBLE, 0, 'b');

  double E[7] = {0, 0, 0, 0, 0, 0, 0};
  // V starts at zero and a process fills just the columns of its own closed slabs, so a plain sum
  // merges them. The extra element keeps the buffer nonempty when there are no closed or no
  // virtual orbitals.
  Vec D(n2, 0.0), Ya(n2, 0.0), lzab(N, 0.0), V(i64(nv) * no + 1, 0.0), slab(slot);
  for (int i = 0; i < na_act; ++i) {
    // This test stands before the ownership check so that each process joins the exchange, whoever
    // owns slab no. Without open orbitals the loop ends earlier, and V is not needed.
    if (i == no && i64(nv) * no > 0) {
      // Every open slab needs the singles amplitudes of all closed orbitals.
      message(V.data(), nv * no, MSG_DOUBLE, 0, '+');
      message(V.data(), nv * no, MSG_DOUBLE, 0, 'b');
    }
    // Slabs are dealt out in turn: with P = 4, slab 9 belongs to rank 1 and is the third one
    // there, at position 9 / 4 = 2.
    if (i % P != rank) continue;
    const i64 at = 8 * (i / P) * slot;
    rec_read(slab_record, at, slab.data(), 8 * slot);
    mcscf_rohf_mp2_slab_response(E, D.data(), Ya.data(), lzab.data(), V.data(), slab.data(),
                                 C.data(), e.data(), FC.data(), i, nc, no, ns, N);
    // The integrals are gone after this write, so a second call on the same record would take
    // densities for integrals.
    rec_write(slab_record, at, slab.data(), 8 * slot);
  }
  message(E, 7, MSG_DOUBLE, 0, '+');
  message(D.data(), static_cast<int>(n2), MSG_DOUBLE, 0, '+');
  message(Ya.data(), static_cast<int>(n2), MSG_DOUBLE, 0, '+');
  message(lzab.data(), N, MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  out[0] = 0.0;
  for (int k = 0; k < 7; ++k) {
    out[k + 1] = E[k];
    out[0] += E[k];
  }
  Vec Dp(np);
  // Packs D(p, q) for p >= q, the triangle that carries the open-open correction; (2, 1) lands at
  // 2 * 3 / 2 + 1 = 4.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) Dp[i64(p) * (p + 1) / 2 + q] = D[p + i64(N) * q];
  rec_write(d_out, 0, Dp.data(), 8 * np);
  rec_write(ya_out, 0, Ya.data(), 8 * n2);
  rec_write(lzab_out, 0, lzab.data(), 8 * i64(N));
}

} // namespace talvero
