#include "correlation/gci_class_kernels.hpp"

#include "correlation/ci_occupations.hpp"
#include "runtime/run.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 pk(int i, int j) {
  return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i;
}
inline double eri(const double* R, int p, int q, int r, int s) { return R[pk(pk(p, q), pk(r, s))]; }

// Work matrices of one kernel call, reused over all pairs.
struct Work {
  std::vector<double> M, N;
  explicit Work(int Nv)
      : M(static_cast<std::size_t>(Nv) * Nv), N(static_cast<std::size_t>(Nv) * Nv) {}
};

// Virtual one-electron matrix in the field of the internal electrons:
// F[x][x'] = h(x, x') + sum over S of [(x x'|k k) - (x k|k x')] + sum over O
// of (x x'|k k).
void virtual_fock(double* F, const gci_kernel_space& s, const int* S, int nS, const int* O,
                  int nO, int vbase, int Nv) {
  for (int x = 0; x < Nv; ++x)
    for (int y = 0; y <= x; ++y) {
      const double v = corr_det_single(s.h, s.R, S, O, vbase + x, vbase + y, nS, nO);
      F[i64(x) * Nv + y] = F[i64(y) * Nv + x] = v;
    }
}

// Replacements between A's and B's internal occupations: first the spin at
// offset oV (length LV), then the one at oW.
struct internal_diff {
  int hv[2], pv[2], hw[2], pw[2];
  int dv, dw;
  double sg;
};

// False when the V spin differs by more than maxv replacements or both
// together by more than two.
inline bool internal_replacements(const int* KA, const int* KB, int oV, int LV, int oW, int LW,
                                  int maxv, internal_diff& d) {
  int sv = 1, sw = 1;
  d.dv = dci_occ_compare_upto_double(KA + oV, KB + oV, d.hv, d.pv, &sv, LV);
  if (d.dv > maxv) return false;
  d.dw = dci_occ_compare_upto_double(KA + oW, KB + oW, d.hw, d.pw, &sw, LW);
  if (d.dv + d.dw > 2) return false;
  d.sg = double(sv * sw);
  return true;
}

// Two vectors of length Nv coupled by H[x][x']: sigma_A += H t_B,
// sigma_B += H^T t_A.
inline void apply_matrix(double* sA, double* sB, const double* tA, const double* tB,
                         const double* H, int Nv) {
  for (int x = 0; x < Nv; ++x) {
    const double* Hx = H + i64(x) * Nv;
    const double ta = tA[x];
    double acc = 0.0;
    for (int z = 0; z < Nv; ++z) {
      acc += Hx[z] * tB[z];
      sB[z] += Hx[z] * ta;
    }
    sA[x] += acc;
  }
}

// Blocks (y, x) of A and B coupled by H = delta(y, y') M[x][x']:
// sigma_A += H t_B, sigma_B += H^T t_A.
void apply_alpha(double* sA, double* sB, const double* tA, const double* tB, const double* M,
                 int Nv) {
  for (int y = 0; y < Nv; ++y) {
    const i64 row = i64(y) * Nv;
    apply_matrix(sA + row, sB + row, tA + row, tB + row, M, Nv);
  }
}

// H = delta(x, x') N[y][y'].
void apply_beta(double* sA, double* sB, const double* tA, const double* tB, const double* N,
                int Nv) {
  for (int y = 0; y < Nv; ++y)
    for (int z = 0; z < Nv; ++z) {
      const double v = N[i64(y) * Nv + z];
      if (v == 0.0) continue;
      double* a = sA + i64(y) * Nv;
      double* b = sB + i64(z) * Nv;
      const double* ta = tA + i64(y) * Nv;
      const double* tb = tB + i64(z) * Nv;
      for (int x = 0; x < Nv; ++x) {
        a[x] += v * tb[x];
        b[x] += v * ta[x];
      }
    }
}

// H = v times the identity.
void apply_identity(double* sA, double* sB, const double* tA, const double* tB, double v, i64 n) {
  for (i64 k = 0; k < n; ++k) {
    sA[k] += v * tB[k];
    sB[k] += v * tA[k];
  }
}

// Single replacement h -> p of one spin between two internal
// configurations (S, O: B's internal lists of that spin and the other):
// M[x][x'] = s [(h p|x x') - (h x'|x p)] + delta s F(h, p) in the moving
// spin, N[y][y'] = s (h p|y y') in the other.
void single_blocks(Work& w, const gci_kernel_space& s, const int* S, int nS, const int* O, int nO,
                   int h, int p, double sign, int vbase, int Nv, bool fock = true) {
  const double f = fock ? sign * corr_det_single(s.h, s.R, S, O, h, p, nS, nO) : 0.0;
  const i64 hp = pk(h, p);
  for (int x = 0; x < Nv; ++x)
    for (int z = 0; z < Nv; ++z) {
      const double c = s.R[pk(hp, pk(vbase + x, vbase + z))];
      w.N[i64(x) * Nv + z] = sign * c;
      w.M[i64(x) * Nv + z] = sign * (c - eri(s.R, h, vbase + z, vbase + x, p));
    }
  for (int x = 0; x < Nv; ++x) w.M[i64(x) * Nv + x] += f;
}

// Pair index of virtual orbitals hi > lo (colexicographic order).
inline i64 pair_index(int hi, int lo) { return i64(hi) * (hi - 1) / 2 + lo; }

// Two pair blocks of one spin coupled by a one-electron matrix over the
// virtual orbitals, G[m][e] for A's orbital m moving to B's e: for A's pair
// (a > b), the orbital k kept and m moved, B's pair {k, e} gets G[m][e],
// negative when k changes its slot (e on the other side of k). The equal
// pair gets G[a][a] + G[b][b].
void apply_pairs(double* sA, double* sB, const double* tA, const double* tB, const double* G,
                 int Nv) {
  for (int a = 1; a < Nv; ++a)
    for (int b = 0; b < a; ++b) {
      const i64 u = pair_index(a, b);
      const double ta = tA[u];
      double acc = 0.0;
      for (int kept = 0; kept < 2; ++kept) {
        const int k = kept ? b : a, m = kept ? a : b;
        const double* g = G + i64(m) * Nv;
        for (int e = 0; e < Nv; ++e) {
          if (e == k) continue;
          const i64 w = e > k ? pair_index(e, k) : pair_index(k, e);
          // k = a stays high for e < a; k = b stays low for e > b.
          const double v = (kept ? e > k : e < k) ? g[e] : -g[e];
          acc += v * tB[w];
          sB[w] += v * ta;
        }
      }
      sA[u] += acc;
    }
}

// Sizes of one class pair and the internal occupations of its
// configurations (A in class ca, B in class cb).
struct pair_frame {
  const gci_class_tables_rec& T;
  int Nv, La, Lb, vbase, L;
  i64 nA, nB;
  pair_frame(const gci_kernel_space& s, int ca, int cb)
      : T(*s.t), Nv(T.Nv), La(T.la()), Lb(T.lb()), vbase(T.No + T.Nf), L(La + Lb),
        nA(T.NTo[ca + 1] - T.NTo[ca]), nB(T.NTo[cb + 1] - T.NTo[cb]) {}
};

// Offsets and lengths of the occupation lists of the spin that holds the
// virtual electrons (V) and of the other spin (W).
struct spin_split {
  bool alpha;
  int oV, oW, LV, LW;
  spin_split(bool a, int La, int Lb)
      : alpha(a), oV(a ? 0 : La), oW(a ? La : 0), LV(a ? La : Lb), LW(a ? Lb : La) {}
};

// <h0 h1||p0 p1> of a double replacement h0 h1 -> p0 p1 of one spin.
inline double same_spin_double(const double* R, const int* h, const int* p) {
  return eri(R, h[0], p[0], h[1], p[1]) - eri(R, h[0], p[1], h[1], p[0]);
}

// Pairs whose internal parts differ by a double replacement (of one spin or
// one of each) meet with the virtual parts unchanged: H = x times the
// identity. Returns false for the single replacements.
inline bool identity_coupling(const double* R, int dv, int dw, const int* hv, const int* pv,
                              const int* hw, const int* pw, double& x) {
  if (dv == 2)
    x = same_spin_double(R, hv, pv);
  else if (dw == 2)
    x = same_spin_double(R, hw, pw);
  else if (dv == 1 && dw == 1)
    x = eri(R, hv[0], pv[0], hw[0], pw[0]);
  else
    return false;
  return true;
}

// T1[e] = sg <h0 h1||p0 e> of the same-spin double that raises an internal
// electron to the virtual orbital e.
inline void double_rise(double* T1, const double* R, const int* h, int p0, int vbase, int Nv,
                        double sg) {
  for (int e = 0; e < Nv; ++e)
    T1[e] = sg * (eri(R, h[0], p0, h[1], vbase + e) - eri(R, h[0], vbase + e, h[1], p0));
}

// T1[e] = sg (h p|k e): the opposite-spin double that raises k to e.
inline void mixed_rise(double* T1, const double* R, int h, int p, int k, int vbase, int Nv,
                       double sg) {
  for (int e = 0; e < Nv; ++e) T1[e] = sg * eri(R, h, p, k, vbase + e);
}

// T1[e] = sg times the single-replacement element h -> e (S, O: B's internal
// lists of the moving spin and of the other).
inline void single_rise(double* T1, const gci_kernel_space& s, const int* S, int nS, const int* O,
                        int nO, int h, int vbase, int Nv, double sg) {
  for (int e = 0; e < Nv; ++e) T1[e] = sg * corr_det_single(s.h, s.R, S, O, h, vbase + e, nS, nO);
}

} // namespace

gci_virtual_tables corr_gci_virtual_tables(const gci_kernel_space& s) {
  const gci_class_tables_rec& t = *s.t;
  const int Nv = t.Nv, vbase = t.No + t.Nf, nint = vbase;
  gci_virtual_tables v;
  v.J.resize(static_cast<std::size_t>(i64(Nv) * Nv * Nv));
  for (int y = 0; y < Nv; ++y)
    for (int x = 0; x < Nv; ++x)
      for (int z = 0; z <= x; ++z)
        v.J[(i64(y) * Nv + x) * Nv + z] = v.J[(i64(y) * Nv + z) * Nv + x] =
            eri(s.R, vbase + x, vbase + z, vbase + y, vbase + y);
  v.K.resize(v.J.size());
  for (int y = 0; y < Nv; ++y)
    for (int x = 0; x < Nv; ++x)
      for (int z = 0; z <= x; ++z)
        v.K[(i64(y) * Nv + x) * Nv + z] = v.K[(i64(y) * Nv + z) * Nv + x] =
            eri(s.R, vbase + x, vbase + y, vbase + y, vbase + z);
  v.G.resize(static_cast<std::size_t>(i64(nint) * Nv * Nv * Nv));
  for (int h = 0; h < nint; ++h)
    for (int y = 0; y < Nv; ++y) {
      const i64 hy = pk(h, vbase + y);
      double* g = v.G.data() + (i64(h) * Nv + y) * Nv * Nv;
      for (int z = 0; z < Nv; ++z)
        for (int x = 0; x < Nv; ++x) g[i64(z) * Nv + x] = s.R[pk(hy, pk(vbase + z, vbase + x))];
    }
  return v;
}

void corr_gci_pair_11_11(double* sigma, const double* t, const gci_kernel_space& s,
                         const gci_virtual_tables& v, int ca, int cb) {
  const std::vector<double>& Jvv = v.J;
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  const i64 blk = i64(Nv) * Nv;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  Work w(Nv);
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * blk;
    const double* tB = t + T.NT[cb] + i * blk;
    const i64 jend = diag ? i : nA;
    for (i64 j = 0; j < jend; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      internal_diff d;
      if (!internal_replacements(KA, KB, 0, La, La, Lb, 2, d) || d.dv + d.dw == 0) continue;
      const auto& [ha, pa, hb, pb, da, db, sg] = d;
      double* sA = sigma + T.NT[ca] + j * blk;
      const double* tA = t + T.NT[ca] + j * blk;
      double x;
      if (identity_coupling(s.R, da, db, ha, pa, hb, pb, x)) {
        apply_identity(sA, sB, tA, tB, sg * x, blk);
      } else if (da == 1) {
        single_blocks(w, s, KB, La - 1, KB + La, Lb - 1, ha[0], pa[0], sg, vbase, Nv);
        apply_alpha(sA, sB, tA, tB, w.M.data(), Nv);
        apply_beta(sA, sB, tA, tB, w.N.data(), Nv);
      } else {
        single_blocks(w, s, KB + La, Lb - 1, KB, La - 1, hb[0], pb[0], sg, vbase, Nv);
        // The moving spin is beta: M couples y, N couples x.
        w.M.swap(w.N);
        apply_alpha(sA, sB, tA, tB, w.M.data(), Nv);
        apply_beta(sA, sB, tA, tB, w.N.data(), Nv);
      }
    }
    if (!diag) continue;
    // Diagonal block: the internal energy, the virtual Fock matrices of
    // both spins and the Coulomb term of the two virtual electrons whenever
    // one of them stays.
    const double E = corr_det_diagonal(s.h, s.R, KB, KB + La, La - 1, Lb - 1);
    virtual_fock(w.M.data(), s, KB, La - 1, KB + La, Lb - 1, vbase, Nv);
    virtual_fock(w.N.data(), s, KB + La, Lb - 1, KB, La - 1, vbase, Nv);
    for (int y = 0; y < Nv; ++y)
      for (int x = 0; x < Nv; ++x) {
        const i64 I = i64(y) * Nv + x;
        const double* Ma = w.M.data() + i64(x) * Nv;
        const double* Jy = Jvv.data() + (i64(y) * Nv + x) * Nv; // (x x'|y y)
        double acc = (E - Jy[x]) * tB[I];
        for (int z = 0; z < Nv; ++z) acc += (Ma[z] + Jy[z]) * tB[i64(y) * Nv + z];
        const double* Nb = w.N.data() + i64(y) * Nv;
        const double* Jx = Jvv.data() + (i64(x) * Nv + y) * Nv; // (y y'|x x)
        for (int z = 0; z < Nv; ++z) acc += (Nb[z] + Jx[z]) * tB[i64(z) * Nv + x];
        sB[I] += acc;
      }
  }
}

void corr_gci_pair_1_11(double* sigma, const double* t, const gci_kernel_space& s,
                        const gci_virtual_tables& v, int ca, int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  const i64 blk = i64(Nv) * Nv;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  // The spin of A's virtual electron (V) and the other one (W), whose
  // list in B ends with the virtual electron that A lacks.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[ca].va == 1, La, Lb);
  std::vector<double> T1(static_cast<std::size_t>(Nv));
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * blk;
    const double* tB = t + T.NT[cb] + i * blk;
    for (i64 j = 0; j < nA; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      internal_diff d;
      if (!internal_replacements(KA, KB, oV, LV, oW, LW, 1, d)) continue;
      const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
      double* sA = sigma + T.NT[ca] + j * Nv;
      const double* tA = t + T.NT[ca] + j * Nv;
      // W-spin vector T1[e] over B's new virtual orbital e, applied with
      // A's virtual orbital as a spectator; with one W replacement alone
      // also the couplings that move it (G).
      const double* G = nullptr;
      if (dw == 2) {
        double_rise(T1.data(), s.R, hw, pw[0], vbase, Nv, sg);
      } else if (dv == 1) {
        mixed_rise(T1.data(), s.R, hv[0], pv[0], hw[0], vbase, Nv, sg);
      } else {
        single_rise(T1.data(), s, KB + oW, LW - 1, KB + oV, LV - 1, hw[0], vbase, Nv, sg);
        G = v.G.data() + i64(hw[0]) * Nv * blk;
      }
      // B element (y, x) at y Nv + x; A's orbital is x (alpha) or y (beta).
      for (int y = 0; y < Nv; ++y)
        for (int x = 0; x < Nv; ++x) {
          const int a = alpha ? x : y, e = alpha ? y : x;
          const i64 I = i64(y) * Nv + x;
          sA[a] += T1[e] * tB[I];
          sB[I] += T1[e] * tA[a];
        }
      if (!G) continue;
      // H[a][(e, a')] = s (h e|a' a): A's virtual a moves to a'.
      for (int e = 0; e < Nv; ++e) {
        const double* Ge = G + i64(e) * blk;
        for (int z = 0; z < Nv; ++z) {
          const double* g = Ge + i64(z) * Nv;
          const i64 I = alpha ? i64(e) * Nv + z : i64(z) * Nv + e;
          double acc = 0.0;
          const double tb = tB[I];
          for (int a = 0; a < Nv; ++a) acc += g[a] * tA[a];
          sB[I] += sg * acc;
          for (int a = 0; a < Nv; ++a) sA[a] += sg * g[a] * tb;
        }
      }
    }
  }
}

void corr_gci_pair_2_2(double* sigma, const double* t, const gci_kernel_space& s,
                       const gci_virtual_tables& v, int ca, int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  const i64 P = i64(Nv) * (Nv - 1) / 2;
  if (P == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  // V: the spin of both virtual electrons; W the other one.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[cb].va == 2, La, Lb);
  Work w(Nv);
  std::vector<double> F(static_cast<std::size_t>(Nv) * Nv);
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * P;
    const double* tB = t + T.NT[cb] + i * P;
    const i64 jend = diag ? i : nA;
    for (i64 j = 0; j < jend; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      internal_diff d;
      if (!internal_replacements(KA, KB, oV, LV, oW, LW, 2, d) || d.dv + d.dw == 0) continue;
      const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
      double* sA = sigma + T.NT[ca] + j * P;
      const double* tA = t + T.NT[ca] + j * P;
      double x;
      if (identity_coupling(s.R, dv, dw, hv, pv, hw, pw, x)) {
        apply_identity(sA, sB, tA, tB, sg * x, P);
      } else if (dv == 1) {
        const double f = corr_det_single(s.h, s.R, KB + oV, KB + oW, hv[0], pv[0], LV - 2, LW);
        apply_identity(sA, sB, tA, tB, sg * f, P);
        single_blocks(w, s, nullptr, 0, nullptr, 0, hv[0], pv[0], sg, vbase, Nv, false);
        apply_pairs(sA, sB, tA, tB, w.M.data(), Nv);
      } else {
        const double f = corr_det_single(s.h, s.R, KB + oW, KB + oV, hw[0], pw[0], LW, LV - 2);
        apply_identity(sA, sB, tA, tB, sg * f, P);
        single_blocks(w, s, nullptr, 0, nullptr, 0, hw[0], pw[0], sg, vbase, Nv, false);
        apply_pairs(sA, sB, tA, tB, w.N.data(), Nv);
      }
    }
    if (!diag) continue;
    // Diagonal block: the internal energy, the virtual Fock matrix and the
    // interaction of the two virtual electrons while one of them stays
    // (M_k[x][x'] = F[x][x'] + (x x'|k k) - (x k|k x') with k kept).
    const double E = corr_det_diagonal(s.h, s.R, KB, KB + La, alpha ? La - 2 : La,
                                       alpha ? Lb : Lb - 2);
    virtual_fock(F.data(), s, KB + oV, LV - 2, KB + oW, LW, vbase, Nv);
    for (int a = 1; a < Nv; ++a)
      for (int b = 0; b < a; ++b) {
        const i64 u = pair_index(a, b);
        double acc = (E + F[i64(a) * Nv + a] + F[i64(b) * Nv + b] +
                      v.J[(i64(a) * Nv + b) * Nv + b] - v.K[(i64(a) * Nv + b) * Nv + b]) *
                     tB[u];
        for (int kept = 0; kept < 2; ++kept) {
          const int k = kept ? b : a, m = kept ? a : b;
          const double* f = F.data() + i64(m) * Nv;
          const double* J = v.J.data() + (i64(k) * Nv + m) * Nv;
          const double* K = v.K.data() + (i64(k) * Nv + m) * Nv;
          for (int e = 0; e < Nv; ++e) {
            if (e == k || e == m) continue;
            const i64 x = e > k ? pair_index(e, k) : pair_index(k, e);
            const double g = f[e] + J[e] - K[e];
            acc += ((kept ? e > k : e < k) ? g : -g) * tB[x];
          }
        }
        sB[u] += acc;
      }
  }
}

void corr_gci_pair_2_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                        int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  const i64 P = i64(Nv) * (Nv - 1) / 2, blk = i64(Nv) * Nv;
  if (P == 0 || nA == 0 || nB == 0) return;
  // V: the spin of A's two virtual electrons; W the other one.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[ca].va == 2, La, Lb);
  std::vector<double> W(static_cast<std::size_t>(blk));
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * blk;
    const double* tB = t + T.NT[cb] + i * blk;
    for (i64 j = 0; j < nA; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      int hv[2], pv[2], hw[2], pw[2], sv = 1, sw = 1;
      // V: one of A's virtual electrons falls to B's internal orbital p;
      // W: A's internal orbital h rises to B's virtual orbital.
      if (dci_occ_compare_upto_double(KA + oV, KB + oV, hv, pv, &sv, LV) != 1) continue;
      if (dci_occ_compare_upto_double(KA + oW, KB + oW, hw, pw, &sw, LW) != 1) continue;
      const double sg = double(sv * sw);
      const int p = pv[0], h = hw[0];
      double* sA = sigma + T.NT[ca] + j * P;
      const double* tA = t + T.NT[ca] + j * P;
      // W[f][e] = s (e p|h f): B's W-spin virtual f, A's V-spin virtual e
      // that falls to p.
      for (int f = 0; f < Nv; ++f) {
        const i64 hf = pk(h, vbase + f);
        for (int e = 0; e < Nv; ++e) W[i64(f) * Nv + e] = sg * s.R[pk(hf, pk(vbase + e, p))];
      }
      // A's pair (a > b) and B's (f, k), k the V-spin virtual kept: k = b
      // gives W[f][a], k = a gives -W[f][b].
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const i64 u = pair_index(a, b);
          const double ta = tA[u];
          double acc = 0.0;
          for (int f = 0; f < Nv; ++f) {
            const double va = W[i64(f) * Nv + a], vb = -W[i64(f) * Nv + b];
            const i64 Ib = alpha ? i64(f) * Nv + b : i64(b) * Nv + f;
            const i64 Ia = alpha ? i64(f) * Nv + a : i64(a) * Nv + f;
            acc += va * tB[Ib] + vb * tB[Ia];
            sB[Ib] += va * ta;
            sB[Ia] += vb * ta;
          }
          sA[u] += acc;
        }
    }
  }
}

void corr_gci_pair_1_2(double* sigma, const double* t, const gci_kernel_space& s,
                       const gci_virtual_tables& v, int ca, int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  const i64 P = i64(Nv) * (Nv - 1) / 2, blk = i64(Nv) * Nv;
  if (P == 0 || nA == 0 || nB == 0) return;
  // V: the spin of the virtual electrons; W the other one.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[cb].va == 2, La, Lb);
  std::vector<double> T1(static_cast<std::size_t>(Nv));
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * P;
    const double* tB = t + T.NT[cb] + i * P;
    for (i64 j = 0; j < nA; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      internal_diff d;
      if (!internal_replacements(KA, KB, oV, LV, oW, LW, 2, d)) continue;
      const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
      double* sA = sigma + T.NT[ca] + j * Nv;
      const double* tA = t + T.NT[ca] + j * Nv;
      // T1[e]: A's internal orbital(s) rise to B's new virtual orbital e
      // while A's virtual orbital stays; with the V single alone also the
      // couplings that move A's virtual orbital (G).
      const double* G = nullptr;
      if (dv == 2) {
        double_rise(T1.data(), s.R, hv, pv[0], vbase, Nv, sg);
      } else if (dw == 1) {
        mixed_rise(T1.data(), s.R, hw[0], pw[0], hv[0], vbase, Nv, sg);
      } else {
        single_rise(T1.data(), s, KB + oV, LV - 2, KB + oW, LW, hv[0], vbase, Nv, sg);
        G = v.G.data() + i64(hv[0]) * Nv * blk;
      }
      // B's pair (a > b): A's x = b gives T1[a], x = a gives -T1[b]; the
      // moving terms s [(h a|b x) - (h b|a x)] for every x.
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const i64 u = pair_index(a, b);
          const double tb = tB[u];
          double acc = T1[a] * tA[b] - T1[b] * tA[a];
          sA[b] += T1[a] * tb;
          sA[a] -= T1[b] * tb;
          if (G) {
            const double* ga = G + (i64(a) * Nv + b) * Nv;
            const double* gb = G + (i64(b) * Nv + a) * Nv;
            for (int x = 0; x < Nv; ++x) {
              const double w = sg * (ga[x] - gb[x]);
              acc += w * tA[x];
              sA[x] += w * tb;
            }
          }
          sB[u] += acc;
        }
    }
  }
}

void corr_gci_pair_1_1(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                       int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  if (Nv == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  // V: the spin of the virtual electron; W the other one.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[cb].va == 1, La, Lb);
  Work w(Nv);
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * Nv;
    const double* tB = t + T.NT[cb] + i * Nv;
    const i64 jend = diag ? i : nA;
    for (i64 j = 0; j < jend; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      internal_diff d;
      if (!internal_replacements(KA, KB, oV, LV, oW, LW, 2, d) || d.dv + d.dw == 0) continue;
      const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
      double* sA = sigma + T.NT[ca] + j * Nv;
      const double* tA = t + T.NT[ca] + j * Nv;
      double x;
      if (identity_coupling(s.R, dv, dw, hv, pv, hw, pw, x)) {
        apply_identity(sA, sB, tA, tB, sg * x, Nv);
      } else if (dv == 1) {
        single_blocks(w, s, KB + oV, LV - 1, KB + oW, LW, hv[0], pv[0], sg, vbase, Nv);
        apply_matrix(sA, sB, tA, tB, w.M.data(), Nv);
      } else {
        single_blocks(w, s, nullptr, 0, nullptr, 0, hw[0], pw[0], sg, vbase, Nv, false);
        const double f = sg * corr_det_single(s.h, s.R, KB + oW, KB + oV, hw[0], pw[0], LW, LV - 1);
        for (int x = 0; x < Nv; ++x) w.N[i64(x) * Nv + x] += f;
        apply_matrix(sA, sB, tA, tB, w.N.data(), Nv);
      }
    }
    if (!diag) continue;
    // Diagonal block: the internal energy and the virtual Fock matrix.
    const double E = corr_det_diagonal(s.h, s.R, KB, KB + La, alpha ? La - 1 : La,
                                       alpha ? Lb : Lb - 1);
    virtual_fock(w.M.data(), s, KB + oV, LV - 1, KB + oW, LW, vbase, Nv);
    for (int x = 0; x < Nv; ++x) {
      const double* F = w.M.data() + i64(x) * Nv;
      double acc = E * tB[x];
      for (int z = 0; z < Nv; ++z) acc += F[z] * tB[z];
      sB[x] += acc;
    }
  }
}

void corr_gci_pair_10_01(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb) {
  const auto [T, Nv, La, Lb, vbase, L, nA, nB] = pair_frame(s, ca, cb);
  if (Nv == 0 || nA == 0 || nB == 0) return;
  std::vector<double> W(static_cast<std::size_t>(Nv) * Nv);
  for (i64 i = run_state.rank; i < nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * L;
    double* sB = sigma + T.NT[cb] + i * Nv;
    const double* tB = t + T.NT[cb] + i * Nv;
    for (i64 j = 0; j < nA; ++j) {
      const int* KA = s.Ko + (T.NTo[ca] + j) * L;
      int ha[2], pa[2], hb[2], pb[2], sa = 1, sb = 1;
      // A's alpha virtual x falls to B's internal p, A's internal beta h
      // rises to B's beta virtual y: H[x][y] = s (x p|h y).
      if (dci_occ_compare_upto_double(KA, KB, ha, pa, &sa, La) != 1) continue;
      if (dci_occ_compare_upto_double(KA + La, KB + La, hb, pb, &sb, Lb) != 1) continue;
      const double sg = double(sa * sb);
      const int p = pa[0], h = hb[0];
      double* sA = sigma + T.NT[ca] + j * Nv;
      const double* tA = t + T.NT[ca] + j * Nv;
      for (int x = 0; x < Nv; ++x) {
        const i64 xp = pk(vbase + x, p);
        for (int y = 0; y < Nv; ++y) W[i64(x) * Nv + y] = sg * s.R[pk(xp, pk(h, vbase + y))];
      }
      apply_matrix(sA, sB, tA, tB, W.data(), Nv);
    }
  }
}

} // namespace talvero
