// CID in an optimised virtual space. Over spin orbitals, with the
// normalised coefficients c0 = (1 + <T|T>)^(-1/2) and c = c0 T, the CID
// energy is
//   E = 2 c0 <W|c> + sum f_bc g_bc + 1/8 sum <ab||cd> c_ijab c_ijcd
//       + sum c_ijab <kb||cj> c_ikac + (occupied-only terms),
// g_bc = 1/2 sum_ija c_ijab c_ijac. The occupied-only terms do not depend on
// the virtual rotation, so for C_e -> C_e + kappa C_u (u outside, e inside)
//   dE/dkappa = c0^2 [ sum_ijb T_ijeb <ij||ub> + 1/2 sum_ijbcd <ub||cd> T_ijeb T_ijcd
//               + 2 sum_ijkac T_ijae T_ikac <ku||cj> ] + 2 sum_b f_ub g_eb
// per spin; both spins rotate together.
#include "correlation/mp2/ocid.hpp"

#include "correlation/doubles/dist_amplitudes.hpp"
#include "correlation/doubles/doubles_densities.hpp"
#include "correlation/doubles/doubles_lagrangian.hpp"
#include "correlation/doubles/pair_block_transform.hpp"
#include "correlation/incore/incore_ovos.hpp"
#include "correlation/mcscf/orbital_rotation_exp.hpp"
#include "correlation/mp2/first_index_transform.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "correlation/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/reference_ritz.hpp"
#include "numeric/records/diis.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {
namespace {

using i64 = std::int64_t;

i64 tri_ocid(i64 x) { return x * (x + 1) / 2; }

// The rotated window integrals the CID and its gradient use: every index
// among the a = no + nva occupied and correlated orbitals but the first,
// which runs over the whole window (w), so that at most one index lies
// outside: g(p q|r s) at ((p a + q) a + r) a + s, R = diag(1 (no), U).
// Each pass transforms the last index and moves it to the front.
std::vector<double> window_integrals(const corr_ocid_space& s, const std::vector<double>& U) {
  const int no = s.no, m = s.nvir, w = no + m, na = no + s.nva;
  std::vector<double> R(i64{w} * w, 0.0);
  for (int i = 0; i < no; ++i) R[i + i64{i} * w] = 1.0;
  for (int y = 0; y < m; ++y)
    for (int x = 0; x < m; ++x) R[(no + x) + i64{no + y} * w] = U[x + i64{y} * m];
  std::vector<double> a, b;
  // rows: the product of the three untouched index ranges; cols: the new
  // range. The first pass reads the starting integrals in place.
  auto pass = [&](i64 rows, int cols) {
    const double* in = a.empty() ? s.g0.data() : a.data();
    b.assign(rows * cols, 0.0);
    for (i64 r = 0; r < rows; ++r) {
      const double* x = in + r * w;
      for (int t = 0; t < cols; ++t) {
        double v = 0.0;
        const double* col = &R[i64{t} * w];
        for (int k = 0; k < w; ++k) v += x[k] * col[k];
        b[i64{t} * rows + r] = v;
      }
    }
    std::swap(a, b);
  };
  pass(i64{w} * w * w, na);   // s: (s' p q r)
  pass(i64{na} * w * w, na);  // r: (r' s' p q)
  pass(i64{na} * na * w, na); // q: (q' r' s' p)
  pass(i64{na} * na * na, w); // p: (p' q' r' s')
  return a;
}

// Spin-orbital integrals over the rotated window (at most one index beyond
// the first a orbitals).
struct SpinIntegrals {
  const std::vector<double>& g;
  int a;
  double chem(int p, int q, int r, int s) const {
    // Bring an index beyond a to the front: (pq|rs) = (qp|rs) = (rs|pq).
    if (q >= a) std::swap(p, q);
    if (r >= a || s >= a) {
      std::swap(p, r);
      std::swap(q, s);
      if (q >= a) std::swap(p, q);
    }
    return g[((i64{p} * a + q) * a + r) * a + s];
  }
  // <PQ||RS> for window orbitals p..s with spins sp..ss.
  double anti(int p, int sp, int q, int sq, int r, int sr, int s, int ss) const {
    double v = 0.0;
    if (sp == sr && sq == ss) v += chem(p, r, q, s);
    if (sp == ss && sq == sr) v -= chem(p, s, q, r);
    return v;
  }
};

struct Dims {
  int no, nva, O, V;
  i64 idx(int I, int J, int A, int B) const { return ((i64{I} * O + J) * V + A) * V + B; }
  int io(int I) const { return I % no; } // window index of an occupied spin orbital
  int so(int I) const { return I / no; }
  int iv(int A) const { return no + A % nva; } // window index of a correlated virtual
  int sv(int A) const { return A / nva; }
};

struct CiBlocks {
  std::vector<double> W, oooo, vvvv, ring, D, foff, fooff;
};

CiBlocks ci_blocks(const Dims& d, const SpinIntegrals& G, const corr_ocid_space& s,
                   const std::vector<double>& F) {
  const int O = d.O, V = d.V, m = s.nvir;
  CiBlocks b;
  const i64 nt = i64{O} * O * V * V;
  b.W.resize(nt);
  b.D.resize(nt);
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      for (int A = 0; A < V; ++A)
        for (int B = 0; B < V; ++B) {
          const i64 k = d.idx(I, J, A, B);
          b.W[k] = G.anti(d.io(I), d.so(I), d.io(J), d.so(J), d.iv(A), d.sv(A), d.iv(B), d.sv(B));
          const int a = A % d.nva, bb = B % d.nva;
          const int i = d.io(I), j = d.io(J);
          b.D[k] = F[a + i64{a} * m] + F[bb + i64{bb} * m] - s.foo[i * i64{d.no + 1}] -
                   s.foo[j * i64{d.no + 1}];
        }
  b.oooo.resize(i64{O} * O * O * O);
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      for (int K = 0; K < O; ++K)
        for (int L = 0; L < O; ++L)
          b.oooo[((i64{I} * O + J) * O + K) * O + L] =
              G.anti(d.io(I), d.so(I), d.io(J), d.so(J), d.io(K), d.so(K), d.io(L), d.so(L));
  b.vvvv.resize(i64{V} * V * V * V);
  for (int A = 0; A < V; ++A)
    for (int B = 0; B < V; ++B)
      for (int C = 0; C < V; ++C)
        for (int E = 0; E < V; ++E)
          b.vvvv[((i64{A} * V + B) * V + C) * V + E] =
              G.anti(d.iv(A), d.sv(A), d.iv(B), d.sv(B), d.iv(C), d.sv(C), d.iv(E), d.sv(E));
  // <KB||CJ> at ((K V + B) V + C) O + J.
  b.ring.resize(i64{O} * V * V * O);
  for (int K = 0; K < O; ++K)
    for (int B = 0; B < V; ++B)
      for (int C = 0; C < V; ++C)
        for (int J = 0; J < O; ++J)
          b.ring[((i64{K} * V + B) * V + C) * O + J] =
              G.anti(d.io(K), d.so(K), d.iv(B), d.sv(B), d.iv(C), d.sv(C), d.io(J), d.so(J));
  // Off-diagonal Fock elements over spin orbitals.
  b.foff.assign(i64{V} * V, 0.0);
  for (int A = 0; A < V; ++A)
    for (int B = 0; B < V; ++B)
      if (A != B && d.sv(A) == d.sv(B))
        b.foff[A + i64{B} * V] = F[(A % d.nva) + i64{B % d.nva} * m];
  b.fooff.assign(i64{O} * O, 0.0);
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      if (I != J && d.so(I) == d.so(J))
        b.fooff[I + i64{J} * O] = s.foo[d.io(I) + i64{d.io(J)} * d.no];
  return b;
}

// G = W + D T + (H - E_ref) T over the doubles, without the -E T part.
void residual(const Dims& d, const CiBlocks& b, const std::vector<double>& T,
              std::vector<double>& G, std::vector<double>& X) {
  const int O = d.O, V = d.V;
  const i64 OO = i64{O} * O, VV = i64{V} * V;
  for (i64 k = 0; k < OO * VV; ++k) G[k] = b.W[k] + b.D[k] * T[k];
  // Off-diagonal Fock: sum_C f_BC T_IJAC + f_AC T_IJCB.
  for (i64 ij = 0; ij < OO; ++ij) {
    const double* t = &T[ij * VV];
    double* g = &G[ij * VV];
    for (int A = 0; A < V; ++A)
      for (int B = 0; B < V; ++B) {
        double v = 0.0;
        for (int C = 0; C < V; ++C)
          v += b.foff[B + i64{C} * V] * t[A * i64{V} + C] +
               b.foff[A + i64{C} * V] * t[C * i64{V} + B];
        g[A * i64{V} + B] += v;
      }
  }
  // Off-diagonal occupied Fock: -sum_K f_KJ T_IKAB + f_KI T_KJAB.
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J) {
      double* g = &G[(i64{I} * O + J) * VV];
      for (int K = 0; K < O; ++K) {
        const double fj = b.fooff[K + i64{J} * O], fi = b.fooff[K + i64{I} * O];
        if (fj != 0.0) {
          const double* t = &T[(i64{I} * O + K) * VV];
          for (i64 ab = 0; ab < VV; ++ab) g[ab] -= fj * t[ab];
        }
        if (fi != 0.0) {
          const double* t = &T[(i64{K} * O + J) * VV];
          for (i64 ab = 0; ab < VV; ++ab) g[ab] -= fi * t[ab];
        }
      }
    }
  // 1/2 sum_KL <KL||IJ> T_KLAB.
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J) {
      double* g = &G[(i64{I} * O + J) * VV];
      for (int K = 0; K < O; ++K)
        for (int L = 0; L < O; ++L) {
          const double v = 0.5 * b.oooo[((i64{K} * O + L) * O + I) * O + J];
          if (v == 0.0) continue;
          const double* t = &T[(i64{K} * O + L) * VV];
          for (i64 ab = 0; ab < VV; ++ab) g[ab] += v * t[ab];
        }
    }
  // 1/2 sum_CD <AB||CD> T_IJCD.
  for (i64 ij = 0; ij < OO; ++ij) {
    const double* t = &T[ij * VV];
    double* g = &G[ij * VV];
    for (i64 ab = 0; ab < VV; ++ab) {
      const double* v = &b.vvvv[ab * VV];
      double x = 0.0;
      for (i64 cd = 0; cd < VV; ++cd) x += v[cd] * t[cd];
      g[ab] += 0.5 * x;
    }
  }
  // X_IJAB = sum_KC <KB||CJ> T_IKAC, then G += P(IJ) P(AB) X.
  std::fill(X.begin(), X.end(), 0.0);
  for (int I = 0; I < O; ++I)
    for (int K = 0; K < O; ++K)
      for (int A = 0; A < V; ++A) {
        const double* t = &T[d.idx(I, K, A, 0)];
        for (int C = 0; C < V; ++C) {
          const double tc = t[C];
          if (tc == 0.0) continue;
          for (int B = 0; B < V; ++B) {
            const double* r = &b.ring[((i64{K} * V + B) * V + C) * O];
            for (int J = 0; J < O; ++J) X[d.idx(I, J, A, B)] += tc * r[J];
          }
        }
      }
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      for (int A = 0; A < V; ++A)
        for (int B = 0; B < V; ++B)
          G[d.idx(I, J, A, B)] += X[d.idx(I, J, A, B)] - X[d.idx(J, I, A, B)] -
                                  X[d.idx(I, J, B, A)] + X[d.idx(J, I, B, A)];
}

// Spin parts (aa, bb, ab) of 1/4 sum X Y, each determinant once.
struct Parts {
  double v[3] = {0.0, 0.0, 0.0};
  double total() const { return v[0] + v[1] + v[2]; }
};
Parts dot_ocid(const Dims& d, const std::vector<double>& X, const std::vector<double>& Y) {
  Parts p;
  const i64 VV = i64{d.V} * d.V;
  for (int I = 0; I < d.O; ++I)
    for (int J = 0; J < d.O; ++J) {
      const int k = d.so(I) == d.so(J) ? d.so(I) : 2;
      const double* x = &X[(i64{I} * d.O + J) * VV];
      const double* y = &Y[(i64{I} * d.O + J) * VV];
      double s = 0.0;
      for (i64 ab = 0; ab < VV; ++ab) s += x[ab] * y[ab];
      p.v[k] += 0.25 * s;
    }
  return p;
}

// The residual norm below which the CI iteration leaves the Ritz vectors
// for DIIS (the last passes become too alike to resolve the last digits).
constexpr double kOcidRitzResidual = 1e-5;

// The amplitudes and residual of the lowest Ritz vector of the m kept slots
// with the reference, in intermediate normalisation: DIIS asks only for a
// short residual, which vanishes at every root with a reference part (on
// F2 at twice its bond length, STO-3G, it reached the third of three roots
// within 5e-4 hartree). Slot k holds T_k, its residual G_k = W + A T_k -
// E_k T_k and E_k, so A T_k = G_k + E_k T_k - W. Returns false (T and G
// unchanged) when no Ritz vector has a reference part.
bool ritz_step(const std::vector<double>& W, const std::vector<double>& TK,
               const std::vector<double>& GK, const double* EK, int m, std::vector<double>& T,
               std::vector<double>& G) {
  const i64 nt = static_cast<i64>(W.size());
  auto dot = [nt](const double* x, const double* y) {
    double v = 0.0;
    for (i64 i = 0; i < nt; ++i) v += x[i] * y[i];
    return 0.25 * v;
  };
  const std::size_t packed = std::size_t(m) * std::size_t(m + 1) / 2;
  std::vector<double> S(packed, 0.0), H(packed, 0.0), h(std::size_t(m), 0.0);
  for (int k = 0; k < m; ++k) h[std::size_t(k)] = dot(W.data(), &TK[k * nt]);
  for (int k = 0; k < m; ++k)
    for (int l = 0; l <= k; ++l) {
      const std::size_t at = std::size_t(k * (k + 1) / 2 + l);
      S[at] = dot(&TK[k * nt], &TK[l * nt]);
      H[at] = dot(&TK[k * nt], &GK[l * nt]) + EK[l] * S[at] - h[std::size_t(k)];
    }
  const reference_ritz_result r = reference_ritz_lowest(S.data(), h.data(), H.data(), m);
  if (!r.found) return false;
  // T = sum c_k T_k; G = W + A T - E T = sum c_k G_k + sum c_k (E_k - E) T_k
  // + (1 - sum c_k) W.
  double sum = 0.0;
  for (int k = 0; k < m; ++k) sum += r.c[std::size_t(k)];
  for (i64 x = 0; x < nt; ++x) {
    double t = 0.0, g = (1.0 - sum) * W[x];
    for (int k = 0; k < m; ++k) {
      const double ck = r.c[std::size_t(k)];
      t += ck * TK[k * nt + x];
      g += ck * (GK[k * nt + x] + (EK[k] - r.energy) * TK[k * nt + x]);
    }
    T[x] = t;
    G[x] = g;
  }
  return true;
}

void solve_ci(const Dims& d, const CiBlocks& b, const corr_ocid_ci& ci, std::vector<double>& T,
              corr_ocid_point& r) {
  const i64 nt = static_cast<i64>(b.W.size());
  if (T.size() != b.W.size()) {
    T.assign(nt, 0.0);
    for (i64 k = 0; k < nt; ++k) T[k] = -b.W[k] / b.D[k];
    if (ci.print) {
      const Parts kt = dot_ocid(d, b.W, T), tt = dot_ocid(d, T, T);
      corr_omp2_print_pairs(kt.v, tt.v, kt.total(), tt.total());
    }
  }
  std::vector<double> G(nt), X(nt), TK(4 * nt), GK(4 * nt);
  double B[10] = {}, EK[4] = {};
  int slot = 0, used = 0;
  double E = 0.0, tt = 0.0, gn = 0.0;
  for (int k = 0; k < std::max(ci.iterations, 1); ++k) {
    if (ci.print) std::printf(" iteration %2d:\n", k);
    residual(d, b, T, G, X);
    const Parts t2 = dot_ocid(d, T, T), kt = dot_ocid(d, b.W, T), gt = dot_ocid(d, G, T);
    tt = t2.total();
    E = (kt.total() + gt.total()) / (1.0 + tt);
    for (i64 x = 0; x < nt; ++x) G[x] -= E * T[x];
    const Parts gg = dot_ocid(d, G, G);
    gn = std::sqrt(gg.total());
    if (ci.print) {
      std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n"
                  " Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                  " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n"
                  " E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                  kt.v[0], std::sqrt(t2.v[0]), std::sqrt(gg.v[0]), kt.v[1], std::sqrt(t2.v[1]),
                  std::sqrt(gg.v[1]), kt.v[2], std::sqrt(t2.v[2]), std::sqrt(gg.v[2]), E,
                  std::sqrt(tt), gn);
      std::fflush(stdout);
    }
    if (gn <= ci.threshold || k + 1 >= ci.iterations) break;
    // DIIS over four slots (the lowest Ritz vector of the slots with the
    // reference while the residual is large), then the denominator step.
    used = std::min(used + 1, 4);
    std::copy(T.begin(), T.end(), TK.begin() + slot * nt);
    std::copy(G.begin(), G.end(), GK.begin() + slot * nt);
    EK[slot] = E;
    if (gn > kOcidRitzResidual && ritz_step(b.W, TK, GK, EK, used, T, G)) {
      slot = (slot + 1) % 4;
      for (i64 x = 0; x < nt; ++x) T[x] -= G[x] / b.D[x];
      continue;
    }
    for (int m = 0; m < used; ++m) {
      double v = 0.0;
      const double* gm = &GK[m * nt];
      for (i64 x = 0; x < nt; ++x) v += gm[x] * G[x];
      const int hi = std::max(m, slot), lo = std::min(m, slot);
      B[hi * (hi + 1) / 2 + lo] = 0.25 * v;
    }
    double c[4] = {1.0, 0.0, 0.0, 0.0};
    diis_coefficients(B, c, used);
    if (ci.print) diis_print(c, slot, used);
    slot = (slot + 1) % 4;
    std::fill(T.begin(), T.end(), 0.0);
    std::fill(G.begin(), G.end(), 0.0);
    for (int m = 0; m < used; ++m)
      for (i64 x = 0; x < nt; ++x) {
        T[x] += c[m] * TK[m * nt + x];
        G[x] += c[m] * GK[m * nt + x];
      }
    for (i64 x = 0; x < nt; ++x) T[x] -= G[x] / b.D[x];
  }
  r.ec = E;
  r.tt = tt;
  r.residual = gn;
}

// The amplitude products of the orbital gradient (alpha spin orbitals):
//   gam(e, B) = 1/2 c0^2 sum_IJC T_IJeC T_IJBC,
//   D2(e, B, CD) = sum_IJ T_IJeB T_IJCD,  Z(e, K, C, J) = sum_IA T_IJAe T_IKAC,
// and per window orbital p the integral part
//   row(p, e) = c0^2 [ sum_IJB T_IJeB <IJ||pB> + 1/2 sum <pB||CD> D2(e,B,CD)
//               + 2 sum <Kp||CJ> Z(e,K,C,J) ],
// the derivative of the energy by the coefficients of e along p at fixed
// amplitudes, Fock terms aside.
struct GradientTerms {
  const Dims& d;
  const SpinIntegrals& G;
  const std::vector<double>& T;
  double c02 = 0.0;
  std::vector<double> gam, D2, Z, w1, w3, w4;

  GradientTerms(const Dims& dims, const SpinIntegrals& g, const std::vector<double>& t, double tt)
      : d(dims), G(g), T(t), c02(1.0 / (1.0 + tt)) {
    const int O = d.O, V = d.V, nva = d.nva;
    const i64 VV = i64{V} * V, OO = i64{O} * O;
    gam.assign(i64{nva} * V, 0.0);
    for (i64 ij = 0; ij < OO; ++ij) {
      const double* x = &T[ij * VV];
      for (int e = 0; e < nva; ++e)
        for (int B = 0; B < V; ++B) {
          double v = 0.0;
          for (int C = 0; C < V; ++C) v += x[e * i64{V} + C] * x[B * i64{V} + C];
          gam[e * i64{V} + B] += 0.5 * c02 * v;
        }
    }
    D2.assign(i64{nva} * V * VV, 0.0);
    for (i64 ij = 0; ij < OO; ++ij) {
      const double* t = &T[ij * VV];
      for (int e = 0; e < nva; ++e)
        for (int B = 0; B < V; ++B) {
          const double x = t[e * i64{V} + B];
          if (x == 0.0) continue;
          double* o = &D2[(i64{e} * V + B) * VV];
          for (i64 cd = 0; cd < VV; ++cd) o[cd] += x * t[cd];
        }
    }
    Z.assign(i64{nva} * O * V * O, 0.0);
    for (int I = 0; I < O; ++I)
      for (int A = 0; A < V; ++A)
        for (int J = 0; J < O; ++J)
          for (int e = 0; e < nva; ++e) {
            const double x = T[d.idx(I, J, A, e)];
            if (x == 0.0) continue;
            for (int K = 0; K < O; ++K) {
              const double* t = &T[d.idx(I, K, A, 0)];
              double* z = &Z[((i64{e} * O + K) * V) * O + J];
              for (int C = 0; C < V; ++C) z[i64{C} * O] += x * t[C];
            }
          }
    w1.resize(OO * V);
    w3.resize(i64{V} * VV);
    w4.resize(i64{O} * V * O);
  }

  // row(p, e) for e = 0..nva-1 into out, p a window index (alpha).
  void row(int p, double* out) {
    const int O = d.O, V = d.V;
    const i64 VV = i64{V} * V, OO = i64{O} * O;
    for (int I = 0; I < O; ++I)
      for (int J = 0; J < O; ++J)
        for (int B = 0; B < V; ++B)
          w1[(i64{I} * O + J) * V + B] =
              G.anti(d.io(I), d.so(I), d.io(J), d.so(J), p, 0, d.iv(B), d.sv(B));
    for (int B = 0; B < V; ++B)
      for (int C = 0; C < V; ++C)
        for (int E = 0; E < V; ++E)
          w3[(i64{B} * V + C) * V + E] =
              G.anti(p, 0, d.iv(B), d.sv(B), d.iv(C), d.sv(C), d.iv(E), d.sv(E));
    for (int K = 0; K < O; ++K)
      for (int C = 0; C < V; ++C)
        for (int J = 0; J < O; ++J)
          w4[(i64{K} * V + C) * O + J] =
              G.anti(d.io(K), d.so(K), p, 0, d.iv(C), d.sv(C), d.io(J), d.so(J));
    for (int e = 0; e < d.nva; ++e) {
      double t1 = 0.0, t3 = 0.0, t4 = 0.0;
      for (i64 ij = 0; ij < OO; ++ij)
        for (int B = 0; B < V; ++B) t1 += T[ij * VV + e * i64{V} + B] * w1[ij * V + B];
      const double* d2 = &D2[i64{e} * V * VV];
      for (i64 x = 0; x < i64{V} * VV; ++x) t3 += d2[x] * w3[x];
      const double* z = &Z[i64{e} * O * V * O];
      for (i64 x = 0; x < i64{O} * V * O; ++x) t4 += z[x] * w4[x];
      out[e] = c02 * (t1 + 0.5 * t3 + 2.0 * t4);
    }
  }
};

// The gradient and the diagonal estimate (alpha spin orbitals, times two
// for both spins).
void gradient_ocid(const Dims& d, const SpinIntegrals& G, const corr_ocid_space& s,
              const std::vector<double>& F, const std::vector<double>& T, corr_ocid_point& r) {
  const int O = d.O, V = d.V, nva = d.nva, m = s.nvir, nu = m - nva, no = d.no;
  const double c02 = 1.0 / (1.0 + r.tt);
  r.grad.assign(i64{nu} * nva, 0.0);
  r.diag.assign(i64{nu} * nva, 0.0);
  if (nu == 0 || nva == 0 || O == 0) return;
  GradientTerms gt(d, G, T, r.tt);
  // pe(e) = c0^2 sum_IJB T_IJeB <IJ||eB>, the energy carried by e (its
  // loss when e turns into u enters the diagonal estimate).
  std::vector<double> pe(nva, 0.0), row(nva);
  for (int I = 0; I < O; ++I)
    for (int J = 0; J < O; ++J)
      for (int e = 0; e < nva; ++e)
        for (int B = 0; B < V; ++B)
          pe[e] += c02 * T[d.idx(I, J, e, B)] *
                   G.anti(d.io(I), d.so(I), d.io(J), d.so(J), d.iv(e), 0, d.iv(B), d.sv(B));
  for (int u = 0; u < nu; ++u) {
    gt.row(no + nva + u, row.data()); // window index, alpha
    for (int e = 0; e < nva; ++e) {
      double t2 = 0.0;
      for (int b = 0; b < nva; ++b) t2 += F[(nva + u) + i64{b} * m] * gt.gam[e * i64{V} + b];
      r.grad[i64{u} * nva + e] = 2.0 * (row[e] + 2.0 * t2);
      const double h =
          4.0 * (F[(nva + u) * i64{m + 1}] - F[e * i64{m + 1}]) * gt.gam[e * i64{V} + e] -
          2.0 * pe[e];
      r.diag[i64{u} * nva + e] = std::max(h, 1e-3);
    }
  }
}

} // namespace

corr_ocid_point corr_ocid_evaluate(const corr_ocid_space& s, const std::vector<double>& U,
                                   std::vector<double> T, const corr_ocid_ci& ci) {
  const Dims d{s.no, s.nva, 2 * s.no, 2 * s.nva};
  const std::vector<double> g = window_integrals(s, U);
  const SpinIntegrals G{g, s.no + s.nva};
  const std::vector<double> F = corr_omp2_virtual_fock(s.fvv0, U, s.nvir);
  corr_ocid_point r;
  {
    const CiBlocks b = ci_blocks(d, G, s, F);
    solve_ci(d, b, ci, T, r);
  }
  gradient_ocid(d, G, s, F, T, r);
  r.T = std::move(T);
  return r;
}

namespace {

// The intermediate of the amplitudes T (<T|T> = tt) over the rotated
// integrals G: Y and D into r (its F set).
void intermediate_of(const Dims& d, const SpinIntegrals& G, const corr_ocid_space& s,
                     const std::vector<double>& T, double tt, corr_ocid_intermediate& r) {
  const int m = s.nvir, nva = s.nva;
  r.Y.assign(i64{m} * nva, 0.0);
  r.D.assign(i64{nva} * nva, 0.0);
  if (nva == 0 || d.O == 0) return;
  GradientTerms gt(d, G, T, tt);
  std::vector<double> row(nva);
  for (int p = 0; p < m; ++p) {
    gt.row(s.no + p, row.data());
    for (int e = 0; e < nva; ++e) r.Y[p + i64{e} * m] = 2.0 * row[e];
  }
  for (int e = 0; e < nva; ++e)
    for (int w = 0; w < nva; ++w) r.D[w + i64{e} * nva] = 2.0 * gt.gam[e * i64{d.V} + w];
}

// corr_ocid_evaluate_intermediate; with start, also the intermediate of the
// amplitudes T as given (their <T|T> in start->P.tt).
corr_ocid_intermediate evaluate_intermediate(const corr_ocid_space& s, const std::vector<double>& U,
                                             std::vector<double> T, const corr_ocid_ci& ci,
                                             corr_ocid_intermediate* start = nullptr) {
  const Dims d{s.no, s.nva, 2 * s.no, 2 * s.nva};
  const std::vector<double> g = window_integrals(s, U);
  const SpinIntegrals G{g, s.no + s.nva};
  corr_ocid_intermediate r;
  r.F = corr_omp2_virtual_fock(s.fvv0, U, s.nvir);
  if (start) {
    start->F = r.F;
    start->P.tt = dot_ocid(d, T, T).total();
    intermediate_of(d, G, s, T, start->P.tt, *start);
  }
  {
    const CiBlocks b = ci_blocks(d, G, s, r.F);
    solve_ci(d, b, ci, T, r.P);
  }
  intermediate_of(d, G, s, T, r.P.tt, r);
  r.P.T = std::move(T);
  return r;
}

} // namespace

corr_ocid_intermediate corr_ocid_evaluate_intermediate(const corr_ocid_space& s,
                                                       const std::vector<double>& U,
                                                       std::vector<double> T,
                                                       const corr_ocid_ci& ci) {
  return evaluate_intermediate(s, U, std::move(T), ci);
}

std::vector<double> corr_ocid_integrals(const char* integrals, const char* C, int n, int nc) {
  const int w = n - nc;
  return corr_ocid_integrals(integrals, corr_ocid_window{C, C, nc, w, nc, w, nc, w, nc, w}, n);
}

std::vector<double> corr_ocid_integrals(const char* integrals, const corr_ocid_window& b, int n) {
  const int P = run_state.nproc, me = run_state.rank;
  const i64 np = tri_ocid(n), n2 = i64{n} * n, rs_size = i64{b.nr} * b.ns;
  dcc_transform_ao_eri_first_index(rec::Rnnnop, integrals, b.C1, n, b.p0, b.np);
  // The orbitals of the second index (C1), of the third and of the fourth (C2).
  std::vector<double> Cq(i64{n} * b.nq), Cr(i64{n} * b.nr), Cs(i64{n} * b.ns);
  if (run_state.master) {
    rec_read(b.C1, 8 * i64{n} * b.q0, Cq.data(), 8 * i64{n} * b.nq);
    rec_read(b.C2, 8 * i64{n} * b.r0, Cr.data(), 8 * i64{n} * b.nr);
    rec_read(b.C2, 8 * i64{n} * b.s0, Cs.data(), 8 * i64{n} * b.ns);
  }
  message(Cq.data(), n * b.nq, MSG_DOUBLE, 0, 'b');
  message(Cr.data(), n * b.nr, MSG_DOUBLE, 0, 'b');
  message(Cs.data(), n * b.ns, MSG_DOUBLE, 0, 'b');
  std::vector<double> g(i64{b.np} * b.nq * rs_size, 0.0), slot(i64{n} * np), full(n2),
      half(i64{n} * b.ns), M(i64{n} * rs_size);
  for (int p = me; p < b.np; p += P) {
    rec_read(rec::Rnnnop, 8 * i64{p / P} * n * np, slot.data(), 8 * i64{n} * np);
    // M(mu; r, s) = sum_{nu la} C(nu, r) C(la, s) (p mu|nu la).
    for (int mu = 0; mu < n; ++mu) {
      const double* t = &slot[mu * np];
      for (int x = 0; x < n; ++x)
        for (int y = 0; y <= x; ++y) full[x + i64{n} * y] = full[y + i64{n} * x] = t[tri_ocid(x) + y];
      for (int sidx = 0; sidx < b.ns; ++sidx)
        for (int x = 0; x < n; ++x) {
          double v = 0.0;
          for (int y = 0; y < n; ++y) v += full[x + i64{n} * y] * Cs[y + i64{n} * sidx];
          half[x + i64{n} * sidx] = v;
        }
      for (int sidx = 0; sidx < b.ns; ++sidx)
        for (int ridx = 0; ridx < b.nr; ++ridx) {
          double v = 0.0;
          for (int x = 0; x < n; ++x) v += Cr[x + i64{n} * ridx] * half[x + i64{n} * sidx];
          M[(i64{mu} * b.nr + ridx) * b.ns + sidx] = v;
        }
    }
    for (int q = 0; q < b.nq; ++q) {
      double* o = &g[(i64{p} * b.nq + q) * rs_size];
      for (int mu = 0; mu < n; ++mu) {
        const double c = Cq[mu + i64{n} * q];
        const double* mm = &M[i64{mu} * rs_size];
        for (i64 rs = 0; rs < rs_size; ++rs) o[rs] += c * mm[rs];
      }
    }
  }
  rec_free(rec::Rnnnop);
  message(g.data(), static_cast<int>(g.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) g.clear();
  return g;
}

void corr_ocid_records_open(const corr_ocid_records& r) {
  const int no = r.na - r.nc, nva = r.nva;
  dcc_transform_ao_eri_first_index(rec::Rnnnop, r.integrals, r.C, r.n, r.nc, no);
  corr_transform_second_index(rec::Rnonopq, rec::Rnnoopq, rec::Rnnnop, r.C, r.n, r.nc, no);
  for (const char* x : {rec::Tvovopq.text, rec::Svovopq.text, rec::Pvovopq.text, rec::Pvvoopq.text})
    mcscf_dist_amplitude_record_alloc(x, no, nva, 1);
  mcscf_dist_amplitude_record_alloc(rec::Pvvvvpq, nva, nva, 1);
  rec_alloc(rec::Rnnnvp, 8 * dist_slots(nva) * dcc_first_index_slot_size(r.n));
  rec_alloc(rec::Rnvnvpq, 8 * dist_slots(nva) * nva * i64{r.n} * r.n);
  rec_alloc(rec::Rnnvvpq, 8 * dist_slots(nva) * nva * tri_ocid(r.n));
}

void corr_ocid_point_records(const corr_ocid_records& r, const std::vector<double>& T, double tt) {
  const int no = r.na - r.nc, nva = r.nva, O = 2 * no, V = 2 * nva;
  const i64 v2 = i64{nva} * nva;
  // t(i a j b) = T(i alpha, j beta, a alpha, b beta).
  corr_ovos_scatter_blocks(rec::Tvovopq, no, no * v2, [&](int j, double* out) {
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nva; ++b)
        for (int a = 0; a < nva; ++a)
          out[i * v2 + a + i64{nva} * b] = T[((i64{i} * O + no + j) * V + a) * V + nva + b];
  });
  mcscf_dist_amplitude_combine(rec::Svovopq, rec::Tvovopq, 0, 0, no, nva, 0.0, 2.0 / (1.0 + tt), 0);
  mcscf_dist_amplitude_combine(rec::Pvovopq, rec::Svovopq, 0, 0, no, nva, 0.0, 2.0, 1);
  mcscf_dist_amplitude_combine(rec::Pvvoopq, rec::Svovopq, 0, 0, no, nva, 0.0, 0.0, 0);
  mcscf_density_vvoo_vovo(rec::Svovopq, rec::Tvovopq, rec::Pvvoopq, rec::Pvovopq, no, nva);
  mcscf_density_vvvv(rec::Svovopq, rec::Tvovopq, rec::Pvvvvpq, no, nva);
  dcc_transform_ao_eri_first_index(rec::Rnnnvp, r.integrals, r.C, r.n, r.na, nva);
  corr_transform_second_index(rec::Rnvnvpq, rec::Rnnvvpq, rec::Rnnnvp, r.C, r.n, r.na, nva);
}

void corr_ocid_density_products(const corr_ocid_records& r) {
  const int no = r.na - r.nc;
  mcscf_ocid_density_step(rec::Pvovopq, rec::Pvvoopq, rec::Rnonopq, rec::Rnnoopq, rec::C1p,
                          rec::Y1p, r.n, r.nc, no, r.nva);
  mcscf_ocid_vvvv_gradient_step(rec::Pvvvvpq, rec::Rnvnvpq, rec::Rnnvvpq, rec::C1p, rec::Y1p, r.n,
                                r.na, r.nva);
}

void corr_ocid_records_close() {
  for (const char* x : {rec::Rnnvvpq.text, rec::Rnvnvpq.text, rec::Rnnnvp.text, rec::Pvvvvpq.text,
                        rec::Pvvoopq.text, rec::Pvovopq.text, rec::Svovopq.text, rec::Tvovopq.text,
                        rec::Rnnoopq.text, rec::Rnonopq.text, rec::Rnnnop.text})
    rec_free(x);
}

namespace {

// The occupied and virtual Fock blocks of the orbitals C as they are: the
// virtual columns of the reference need not be canonical.
void fock_blocks_ocid(corr_ocid_space& s, const corr_ocid_args& a, const std::vector<double>& C,
                 int n, int nc, int na) {
  const int no = s.no, nvir = s.nvir;
  std::vector<double> Fp(tri_ocid(n)), FC(i64{n} * n, 0.0);
  rec_read(a.Fa, 0, Fp.data(), 8 * tri_ocid(n));
  for (int q = nc; q < n; ++q)
    for (int y = 0; y < n; ++y) {
      const double c = C[y + i64{n} * q];
      for (int x = 0; x < n; ++x) FC[x + i64{n} * q] += Fp[x >= y ? tri_ocid(x) + y : tri_ocid(y) + x] * c;
    }
  auto f = [&](int p, int q) {
    double v = 0.0;
    for (int x = 0; x < n; ++x) v += C[x + i64{n} * p] * FC[x + i64{n} * q];
    return v;
  };
  s.foo.resize(i64{no} * no);
  for (int q = 0; q < no; ++q)
    for (int p = 0; p < no; ++p) s.foo[p + i64{q} * no] = f(nc + p, nc + q);
  s.fvv0.resize(i64{nvir} * nvir);
  for (int q = 0; q < nvir; ++q)
    for (int p = 0; p < nvir; ++p) s.fvv0[p + i64{q} * nvir] = f(na + p, na + q);
}

// The master's part of the OCID cycles. The window integrals stay those of
// the starting orbitals; the current virtual orbitals of "Ca" are their
// rotation U = (S C0v)^T Cv. The gradient intermediate is an AO vector per
// active orbital e: Y_e = sum_p (S c_p) Y(p, e) over the virtual window, so
// that c_p . Y_e = Y(p, e) for every virtual p, the only projections the
// orbital steps take.
struct OcidCycles {
  corr_ocid_space s;
  int n = 0, na = 0;
  corr_ocid_ci ci, ci_difference;
  double e_ref = 0.0;
  std::vector<double> S;    // the AO overlap, n x n
  std::vector<double> Cd0;  // S times the starting virtual orbitals, n x nvir
  std::vector<double> Cd;   // S times the current virtual orbitals, n x nvir
  std::vector<double> U;    // the current rotation, nvir x nvir
  std::vector<double> T;    // the current amplitudes (empty: first order)
  corr_ocid_intermediate cur;
};

// A (n x k) times B (k x m), column-major; transpose_a: A^T (A k x n).
std::vector<double> matmul(const std::vector<double>& A, const std::vector<double>& B, int n,
                           int k, int m, bool transpose_a = false) {
  std::vector<double> C(i64{n} * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int l = 0; l < k; ++l) {
      const double b = B[l + i64{j} * k];
      if (b == 0.0) continue;
      if (transpose_a) {
        for (int i = 0; i < n; ++i) C[i + i64{j} * n] += A[l + i64{i} * k] * b;
      } else {
        for (int i = 0; i < n; ++i) C[i + i64{j} * n] += A[i + i64{l} * n] * b;
      }
    }
  return C;
}

// The AO overlap from the orbitals (C C^T)^-1, C square and S-orthonormal.
std::vector<double> overlap_of(const std::vector<double>& C, int n) {
  std::vector<double> A(tri_ocid(n)), V(i64{n} * n), w(n), S(i64{n} * n, 0.0);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += C[x + i64{k} * n] * C[y + i64{k} * n];
      A[tri_ocid(x) + y] = v;
    }
  eig_sym(A.data(), V.data(), w.data(), n);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        S[x + i64{y} * n] += V[i64{k} * n + x] * V[i64{k} * n + y] / w[k];
  return S;
}

// The amplitudes of the active orbitals a carried into the active orbitals
// b = sum_a a B(a, b) (both spins alike).
std::vector<double> carry_amplitudes(const std::vector<double>& T, const std::vector<double>& B,
                                     int no, int nva) {
  const int O = 2 * no, V = 2 * nva;
  const i64 VV = i64{V} * V;
  auto b = [&](int A, int Bn) {
    return A / nva == Bn / nva ? B[(A % nva) + i64{Bn % nva} * nva] : 0.0;
  };
  std::vector<double> out(T.size(), 0.0), tmp(VV);
  for (i64 ij = 0; ij < i64{O} * O; ++ij) {
    const double* t = &T[ij * VV];
    double* o = &out[ij * VV];
    std::fill(tmp.begin(), tmp.end(), 0.0);
    for (int A = 0; A < V; ++A)
      for (int Y = 0; Y < V; ++Y) {
        double v = 0.0;
        for (int X = 0; X < V; ++X) v += t[A * i64{V} + X] * b(X, Y);
        tmp[A * i64{V} + Y] = v;
      }
    for (int X = 0; X < V; ++X)
      for (int A = 0; A < V; ++A) {
        const double c = b(A, X);
        if (c == 0.0) continue;
        for (int Y = 0; Y < V; ++Y) o[X * i64{V} + Y] += c * tmp[A * i64{V} + Y];
      }
  }
  return out;
}

// W(p, e) = Y(p, e) + 2 sum_w F(p, w) D(w, e), the projections of the whole
// derivative by the coefficients of e (nvir x nva).
std::vector<double> whole_derivative(const corr_ocid_intermediate& x, int m, int nva) {
  std::vector<double> W(x.Y);
  for (int e = 0; e < nva; ++e)
    for (int w = 0; w < nva; ++w) {
      const double dd = 2.0 * x.D[w + i64{e} * nva];
      for (int p = 0; p < m; ++p) W[p + i64{e} * m] += x.F[p + i64{w} * m] * dd;
    }
  return W;
}

// Master: the CI of the orbitals of "Ca", its energy lines, "Ynop" and
// "ovos.D".
void ocid_point(OcidCycles& c, const corr_ocid_args& a) {
  const int n = c.n, na = c.na, m = c.s.nvir, nva = c.s.nva;
  std::vector<double> Cv(i64{n} * m);
  rec_read(a.Ca, 8 * i64{n} * na, Cv.data(), 8 * i64{n} * m);
  c.Cd = matmul(c.S, Cv, n, n, m);
  std::vector<double> U = matmul(c.Cd0, Cv, m, n, m, true);
  // The amplitudes follow the semicanonicalisation of the active block.
  if (!c.T.empty() && !c.U.empty()) {
    const std::vector<double> B = matmul(c.U, U, nva, m, nva, true);
    c.T = carry_amplitudes(c.T, B, c.s.no, nva);
  }
  c.U = std::move(U);
  c.cur = corr_ocid_evaluate_intermediate(c.s, c.U, c.T, c.ci);
  c.T = c.cur.P.T;
  corr_omp2_print_total(c.cur.P.tt, c.e_ref + c.cur.P.ec);
  std::fflush(stdout);
  const std::vector<double> Y = matmul(c.Cd, c.cur.Y, n, m, nva);
  if (nva > 0) rec_write(rec::Ynop, 8 * i64{n} * na, Y.data(), 8 * i64{n} * nva);
  std::vector<double> D(tri_ocid(n), 0.0);
  for (int e = 0; e < nva; ++e)
    for (int w = 0; w <= e; ++w) D[tri_ocid(na + e) + na + w] = c.cur.D[w + i64{e} * nva];
  rec_write(rec::ovos_D, 0, D.data(), 8 * tri_ocid(n));
}

// Master: the part of the change of the gradient intermediate along the
// first-order orbitals c1 = C K of "C1p" that the CI adds by following the
// orbitals, added to the fixed-density part the density kernels wrote into
// "Y1p": central differences of step 1e-4 of W (whole_derivative) over the
// orbitals C exp(+-h K), with the CI converged again from the current
// amplitudes less W of those amplitudes as they are.
void ocid_amplitude_response(const OcidCycles& c) {
  constexpr double h = 1e-4;
  const int n = c.n, na = c.na, m = c.s.nvir, nva = c.s.nva;
  std::vector<double> C1(i64{n} * m);
  rec_read(rec::C1p, 8 * i64{n} * na, C1.data(), 8 * i64{n} * m);
  std::vector<double> K = matmul(c.Cd, C1, m, n, m, true);
  for (int x = 0; x < m; ++x)
    for (int y = 0; y <= x; ++y) {
      const double v = 0.5 * (K[x + i64{y} * m] - K[y + i64{x} * m]);
      K[x + i64{y} * m] = v;
      K[y + i64{x} * m] = -v;
    }
  std::vector<double> Y1(i64{m} * nva, 0.0), hK(K.size()), R(K.size());
  for (int side = 1; side >= -1; side -= 2) {
    for (std::size_t k = 0; k < K.size(); ++k) hK[k] = side * h * K[k];
    corr_exp_antisymmetric(hK.data(), R.data(), m);
    corr_ocid_intermediate start;
    const corr_ocid_intermediate x =
        evaluate_intermediate(c.s, matmul(c.U, R, m, m, m), c.T, c.ci_difference, &start);
    std::vector<double> dW = whole_derivative(x, m, nva);
    const std::vector<double> W0 = whole_derivative(start, m, nva);
    for (std::size_t k = 0; k < dW.size(); ++k) dW[k] -= W0[k];
    const std::vector<double> RW = matmul(R, dW, m, m, nva);
    for (std::size_t k = 0; k < Y1.size(); ++k) Y1[k] += side * RW[k] / (2.0 * h);
  }
  std::vector<double> Y1ao = matmul(c.Cd, Y1, n, m, nva);
  if (nva == 0) return;
  std::vector<double> Y(Y1ao.size());
  rec_read(rec::Y1p, 8 * i64{n} * na, Y.data(), 8 * i64{n} * nva);
  for (std::size_t k = 0; k < Y.size(); ++k) Y1ao[k] += Y[k];
  rec_write(rec::Y1p, 8 * i64{n} * na, Y1ao.data(), 8 * i64{n} * nva);
}

} // namespace

double corr_ocid_optimise(const corr_ocid_space& s, double threshold, int iterations,
                          double e_ref, std::vector<double>& U, int* cycles) {
  const int m = s.nvir;
  const i64 nr = i64{m - s.nva} * s.nva;
  corr_omp2_space rot; // the exponential rotation of the virtual space
  rot.nvir = m;
  rot.nva = s.nva;
  U.assign(i64{m} * m, 0.0);
  for (int x = 0; x < m; ++x) U[x * i64{m + 1}] = 1.0;
  // The CI a hundredth tighter, so that its error stays below the gradient's;
  // the difference points tighter still, as their gradients are divided by
  // the step.
  corr_ocid_ci ci{0.01 * threshold, iterations, true};
  const corr_ocid_ci ci_difference{std::min(0.01 * threshold, 1e-10), iterations, false};
  corr_ocid_point P;
  if (run_state.master) P = corr_ocid_evaluate(s, U, {}, ci);
  // The amplitudes of the current point where the difference points start.
  std::vector<double> T;
  auto share_amplitudes = [&] {
    if (run_state.nproc == 1) return;
    i64 len = run_state.master ? i64(P.T.size()) : 0;
    message(&len, 1, MSG_LONG, 0, 'b');
    T = run_state.master ? P.T : std::vector<double>(static_cast<std::size_t>(len));
    message_long(T.data(), len, MSG_DOUBLE, 0, 'b');
  };
  share_amplitudes();
  corr_omp2_newton_problem q;
  q.nr = nr;
  q.print = [&] { corr_omp2_print_total(P.tt, e_ref + P.ec); };
  q.gradient = [&]() -> const std::vector<double>& { return P.grad; };
  q.diagonal = [&]() -> const std::vector<double>& { return P.diag; };
  q.hessian_product = [&](const std::vector<double>& v) {
    return corr_omp2_difference_product(v, nr, [&](const std::vector<double>& x) {
      const std::vector<double>& T0 = run_state.master ? P.T : T;
      return corr_ocid_evaluate(s, corr_omp2_rotate(rot, U, x), T0, ci_difference).grad;
    });
  };
  // A long step restarts the amplitudes from first order.
  q.step = [&](const std::vector<double>& x0) {
    std::vector<double> x(x0);
    message_long(x.data(), nr, MSG_DOUBLE, 0, 'b');
    U = corr_omp2_rotate(rot, U, x);
    if (run_state.master) {
      const bool restart = corr_omp2_norm(x) >= 0.125;
      P = corr_ocid_evaluate(s, U, restart ? std::vector<double>{} : P.T, ci);
    }
    share_amplitudes();
  };
  q.solver_threshold = threshold;
  q.cycles = 16;
  q.last_cycle = 14;
  q.strict = true;
  const int c = corr_omp2_newton_minimise(q, threshold);
  if (cycles) *cycles = c;
  return P.ec;
}

double corr_ocid_driver(const corr_ocid_args& a) {
  const int n = a.n, nc = a.nc, na = a.na;
  const int nh = (a.nh <= na || a.nh > n) ? n : a.nh;
  const int no = na - nc, nvir = n - na, nva = nh - na;
  double total = a.e_ref;
  const char* timer = "Configuration Interaction";
  timer_op(timer, '0');
  timer_op(timer, '-');
  // The master's memory check while the others wait: its stop ends every process.
  run_master_only([&] {
    corr_omp2_print_dims("Configuration Interaction with Double Substitutions", nc, no, no, nva,
                         nva);
    std::fflush(stdout);
    // The window integrals and the spin-orbital CI live outside the memory
    // stack; stop with a message when they would not fit into what it has left.
    const double w = n - nc, O = 2.0 * no, V = 2.0 * nva, h = no + nva;
    const double need = 8.0 * (w * w * w * w + 2.0 * w * w * w * h +
                               n * (0.5 * n * (n + 1.0) + w * w) + 16.0 * O * O * V * V +
                               V * V * V * V);
    corr_omp2_check_memory(need, "OCID: the in-core integrals and amplitudes");
  });
  OcidCycles c;
  c.n = n;
  c.na = na;
  c.e_ref = a.e_ref;
  c.s.no = no;
  c.s.nvir = nvir;
  c.s.nva = nva;
  c.s.g0 = corr_ocid_integrals(a.integrals, a.Ca, n, nc);
  // The CI a hundredth tighter than the gradient, so that its error stays
  // below the gradient's; the difference points tighter still, as their
  // derivatives are divided by the step.
  c.ci = corr_ocid_ci{0.01 * a.threshold, a.iterations, true};
  c.ci_difference = corr_ocid_ci{std::min(0.01 * a.threshold, 1e-10), a.iterations, false};
  if (run_state.master) {
    std::vector<double> C(i64{n} * n);
    rec_read(a.Ca, 0, C.data(), 8 * i64{n} * n);
    fock_blocks_ocid(c.s, a, C, n, nc, na);
    c.S = overlap_of(C, n);
    const std::vector<double> Cv(C.begin() + i64{na} * n, C.end());
    c.Cd0 = matmul(c.S, Cv, n, n, nvir);
  }
  // The dealt records of the density kernels; none without rotations.
  const corr_ocid_records records{a.integrals, a.Ca, n, nc, na, nva};
  const bool products = nva > 0 && nvir > nva && no > 0;
  if (products) corr_ocid_records_open(records);
  corr_ovos_cycles q;
  q.Ca = a.Ca;
  q.ea = a.ea;
  q.Fa = a.Fa;
  q.na = na;
  q.nva = nva;
  q.n = n;
  q.threshold = a.threshold;
  q.solver_threshold = a.threshold;
  q.cycles = 16;
  q.last_cycle = 14;
  q.strict = true;
  q.equations = "OCID orbital equations";
  q.point = [&] {
    if (run_state.master) ocid_point(c, a);
    if (products) corr_ocid_point_records(records, c.T, c.cur.P.tt);
  };
  // The kernels' fixed-density part, then the CI's following the orbitals.
  q.response = [&] {
    if (products) corr_ocid_density_products(records);
    if (run_state.master) ocid_amplitude_response(c);
  };
  // A long step restarts the amplitudes from first order.
  q.stepped = [&](const std::vector<double>& x) {
    if (corr_omp2_norm(x) >= 0.125) c.T.clear();
  };
  corr_ovos_newton_cycles(q);
  if (products) corr_ocid_records_close();
  // The CI of the final orbitals ends at its iteration limit too: amplitudes
  // above its threshold give no energy (the master's residual, sent to all).
  double residual = run_state.master ? c.cur.P.residual : 0.0;
  message(&residual, 1, MSG_DOUBLE, 0, 'b');
  if (!(residual <= c.ci.threshold))
    run_stop_not_converged("OCID amplitude equations", std::max(a.iterations, 1), "iterations",
                           "key iterations of the scf group", residual);
  if (run_state.master) {
    total = a.e_ref + c.cur.P.ec;
    std::fflush(stdout);
  }
  return corr_omp2_driver_end(total, timer);
}

} // namespace talvero
