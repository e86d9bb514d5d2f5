#include "correlation/config_ci/gci_class_kernels.hpp"

#include "correlation/ci/ci_occupations.hpp"
#include "runtime/run.hpp"

#include <algorithm>

namespace talvero {

namespace {

using i64 = std::int64_t;


// Work matrices of one kernel call, reused over all pairs.
struct Work {
  std::vector<double> M, N;
  explicit Work(int Nv)
      : M(static_cast<std::size_t>(Nv) * Nv), N(static_cast<std::size_t>(Nv) * Nv) {}
};

// Virtual one-electron matrix in the field of the internal electrons:
// F[x][x'] = h(x, x') + sum over S of [(x x'|k k) - (x k|k x')] + sum over O
// of (x x'|k k).
void virtual_fock(double* F, const gci_integral_blocks& B, const int* S, int nS, const int* O,
                  int nO) {
  const i64 n = i64(B.Nv) * B.Nv;
  std::copy(B.h_vv.begin(), B.h_vv.begin() + n, F);
  for (int a = 0; a < nS; ++a) {
    const double* J = B.j_vv.data() + S[a] * n;
    const double* K = B.k_vv.data() + S[a] * n;
    for (i64 k = 0; k < n; ++k) F[k] += J[k] - K[k];
  }
  for (int a = 0; a < nO; ++a) {
    const double* J = B.j_vv.data() + O[a] * n;
    for (i64 k = 0; k < n; ++k) F[k] += J[k];
  }
}

// Internal single-replacement element h -> p in the field of S (same spin)
// and O.
inline double fock_ii(const gci_integral_blocks& B, const int* S, int nS, const int* O, int nO,
                      int h, int p) {
  return corr_gci_fock_element(B.h_ii.data(), B.j_ii.data(), B.k_ii.data(), S, O, h, p, nS, nO,
                               B.c, B.c);
}

// (ij|kl) over internal orbitals.
inline double g4(const gci_integral_blocks& B, int i, int j, int k, int l) {
  const i64 c = B.c;
  return B.g_iiii[((i * c + j) * c + k) * c + l];
}

// True when the internal orbitals of configurations a and b (global
// "ci.Ko" entries) alone differ in more than two spin orbitals: a cheap
// test ahead of the list comparison.
// Set bits of x, inline (no library call without a hardware instruction).
inline int bit_count(std::uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
  return static_cast<int>((x * 0x0101010101010101ULL) >> 56);
}

inline bool far_apart(const gci_kernel_space& s, i64 a, i64 b) {
  if (!s.masks) return false;
  const std::uint64_t *A = s.masks + 2 * a, *B = s.masks + 2 * b;
  auto d = [](std::uint64_t x, std::uint64_t y) {
    return std::max(bit_count(x & ~y), bit_count(y & ~x));
  };
  return d(A[0], B[0]) + d(A[1], B[1]) > 2;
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
void single_blocks(Work& w, const gci_integral_blocks& B, const int* S, int nS, const int* O,
                   int nO, int h, int p, double sign, bool fock = true) {
  const int Nv = B.Nv;
  const i64 n = i64(Nv) * Nv;
  const double f = fock ? sign * fock_ii(B, S, nS, O, nO, h, p) : 0.0;
  const double* C = B.g_iivv.data() + (i64(h) * B.c + p) * n; // (h p|x x')
  const double* X = B.g_ivvi.data() + (i64(h) * B.c + p) * n; // (h x'|x p)
  for (i64 k = 0; k < n; ++k) {
    w.N[k] = sign * C[k];
    w.M[k] = sign * (C[k] - X[k]);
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
inline double same_spin_double(const gci_integral_blocks& B, const int* h, const int* p) {
  return g4(B, h[0], p[0], h[1], p[1]) - g4(B, h[0], p[1], h[1], p[0]);
}

// Pairs whose internal parts differ by a double replacement (of one spin or
// one of each) meet with the virtual parts unchanged: H = x times the
// identity. Returns false for the single replacements.
inline bool identity_coupling(const gci_integral_blocks& B, int dv, int dw, const int* hv,
                              const int* pv, const int* hw, const int* pw, double& x) {
  if (dv == 2)
    x = same_spin_double(B, hv, pv);
  else if (dw == 2)
    x = same_spin_double(B, hw, pw);
  else if (dv == 1 && dw == 1)
    x = g4(B, hv[0], pv[0], hw[0], pw[0]);
  else
    return false;
  return true;
}

// T1[e] = sg <h0 h1||p0 e> of the same-spin double that raises an internal
// electron to the virtual orbital e.
inline void double_rise(double* T1, const gci_integral_blocks& B, const int* h, int p0,
                        double sg) {
  const i64 c = B.c, Nv = B.Nv;
  const double* g1 = B.g_iiiv.data() + ((h[0] * c + p0) * c + h[1]) * Nv; // (h0 p0|h1 e)
  const double* g2 = B.g_iiiv.data() + ((h[1] * c + p0) * c + h[0]) * Nv; // (h1 p0|h0 e)
  for (int e = 0; e < Nv; ++e) T1[e] = sg * (g1[e] - g2[e]);
}

// T1[e] = sg (h p|k e): the opposite-spin double that raises k to e.
inline void mixed_rise(double* T1, const gci_integral_blocks& B, int h, int p, int k, double sg) {
  const i64 c = B.c, Nv = B.Nv;
  const double* g = B.g_iiiv.data() + ((h * c + p) * c + k) * Nv;
  for (int e = 0; e < Nv; ++e) T1[e] = sg * g[e];
}

// T1[e] = sg times the single-replacement element h -> e (S, O: B's internal
// lists of the moving spin and of the other).
inline void single_rise(double* T1, const gci_integral_blocks& B, const int* S, int nS,
                        const int* O, int nO, int h, double sg) {
  const int Nv = B.Nv;
  const i64 blk = i64(B.c) * Nv;
  const double* hv = B.h_iv.data() + i64(h) * Nv;
  for (int e = 0; e < Nv; ++e) T1[e] = hv[e];
  for (int a = 0; a < nS; ++a) {
    const double* J = B.j_iv.data() + S[a] * blk + i64(h) * Nv;
    const double* K = B.k_iv.data() + S[a] * blk + i64(h) * Nv;
    for (int e = 0; e < Nv; ++e) T1[e] += J[e] - K[e];
  }
  for (int a = 0; a < nO; ++a) {
    const double* J = B.j_iv.data() + O[a] * blk + i64(h) * Nv;
    for (int e = 0; e < Nv; ++e) T1[e] += J[e];
  }
  for (int e = 0; e < Nv; ++e) T1[e] *= sg;
}

// T1[e] for a pair whose internal parts differ by replacements hr -> pr (dr
// of them) in the spin R whose electron rises to the virtual e and hq -> pq
// (dq) in the other spin Q (S, O: B's internal lists of R and Q). True for
// the single replacement in R alone, where the couplings that move A's
// virtual orbital also apply.
inline bool rise_vector(double* T1, const gci_integral_blocks& B, const int* hr, const int* pr,
                        int dr, const int* hq, const int* pq, int dq, const int* S, int nS,
                        const int* O, int nO, double sg) {
  if (dr == 2) {
    double_rise(T1, B, hr, pr[0], sg);
    return false;
  }
  if (dq == 1) {
    mixed_rise(T1, B, hq[0], pq[0], hr[0], sg);
    return false;
  }
  single_rise(T1, B, S, nS, O, nO, hr[0], sg);
  return true;
}

// Micro-kernels: the block H between the determinants of one internal
// configuration of A and one of B (s the sign of their comparison), applied
// as sigma_A += H t_B and sigma_B += H^T t_A.

// A scalar, B a pair block of the spin of A's holes h1 < h2:
// H(a > b) = s [(h1 b|h2 a) - (h1 a|h2 b)].
void corr_gci_mk_00_pair(double* sA, double* sB, const double* tA, const double* tB,
                         const gci_integral_blocks& B, int h1, int h2, double s) {
  const int Nv = B.Nv;
  const double* g = B.g_ivvi.data() + (i64(h1) * B.c + h2) * Nv * Nv; // [a][b] = (h1 b|a h2)
  const double ta = tA[0];
  double acc = 0.0;
  for (int a = 1; a < Nv; ++a)
    for (int b = 0; b < a; ++b) {
      const double h = s * (g[i64(a) * Nv + b] - g[i64(b) * Nv + a]);
      const i64 u = pair_index(a, b);
      acc += h * tB[u];
      sB[u] += h * ta;
    }
  sA[0] += acc;
}

// A scalar, B a (y, x) block: H(y, x) = s (h_a x|h_b y).
void corr_gci_mk_00_11(double* sA, double* sB, const double* tA, const double* tB,
                       const gci_integral_blocks& B, int ha, int hb, double s) {
  const i64 blk = i64(B.Nv) * B.Nv;
  const double* g = B.g_ivvi.data() + (i64(ha) * B.c + hb) * blk; // [y][x] = (ha x|y hb)
  const double ta = s * tA[0];
  double acc = 0.0;
  for (i64 k = 0; k < blk; ++k) {
    acc += g[k] * tB[k];
    sB[k] += g[k] * ta;
  }
  sA[0] += s * acc;
}

// A alpha vector x, B beta vector y: H[x][y] = s (x p_a|h_b y) (W: Nv^2
// work space).
void corr_gci_mk_10_01(double* sA, double* sB, const double* tA, const double* tB,
                       const gci_integral_blocks& B, int hb, int pa, double s, double* W) {
  const int Nv = B.Nv;
  const double* g = B.g_ivvi.data() + (i64(pa) * B.c + hb) * Nv * Nv; // [y][x] = (pa x|y hb)
  for (int y = 0; y < Nv; ++y)
    for (int x = 0; x < Nv; ++x) W[i64(x) * Nv + y] = s * g[i64(y) * Nv + x];
  apply_matrix(sA, sB, tA, tB, W, Nv);
}

// A pair block of spin V, B a (y, x) block: one of A's virtual electrons
// e falls to the internal p, the other-spin internal h rises to B's f:
// T[f][e] = s (p e|f h); A's pair (a > b) meets B's (f, k) with k the kept
// V-spin virtual: k = b gives T[f][a], k = a gives -T[f][b].
void pair_11_coupling(double* sA, double* sB, const double* tA, const double* tB,
                      const gci_integral_blocks& B, int h, int p, double s, double* W,
                      bool alpha) {
  const int Nv = B.Nv;
  const i64 blk = i64(Nv) * Nv;
  const double* g = B.g_ivvi.data() + (i64(p) * B.c + h) * blk; // [f][e] = (p e|f h)
  for (i64 k = 0; k < blk; ++k) W[k] = s * g[k];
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

// 20:11: alpha pair, beta hole h_b, alpha particle p_a.
void corr_gci_mk_20_11(double* sA, double* sB, const double* tA, const double* tB,
                       const gci_integral_blocks& B, int hb, int pa, double s, double* W) {
  pair_11_coupling(sA, sB, tA, tB, B, hb, pa, s, W, true);
}

// 02:11: beta pair, alpha hole h_a, beta particle p_b.
void corr_gci_mk_02_11(double* sA, double* sB, const double* tA, const double* tB,
                       const gci_integral_blocks& B, int ha, int pb, double s, double* W) {
  pair_11_coupling(sA, sB, tA, tB, B, ha, pb, s, W, false);
}

// Diagonal blocks: the virtual electrons in the field of the internal
// ones (S: the internal list of the virtual electron's spin, O the other;
// F, Fa, Fb: Nv^2 work space).

// One virtual electron: sigma[x] += sum over x' of F_vv[x][x'] t[x'].
void corr_gci_mk_vv_diag_ext(double* sigma, const double* t, const gci_integral_blocks& B,
                             const int* S, int nS, const int* O, int nO, double* F) {
  const int Nv = B.Nv;
  virtual_fock(F, B, S, nS, O, nO);
  for (int x = 0; x < Nv; ++x) {
    const double* f = F + i64(x) * Nv;
    double acc = 0.0;
    for (int z = 0; z < Nv; ++z) acc += f[z] * t[z];
    sigma[x] += acc;
  }
}

// One alpha (x) and one beta (y) virtual electron: sigma(y, x) += sum over
// x' of Fa[x][x'] t(y, x') + sum over y' of Fb[y][y'] t(y', x).
void corr_gci_mk_11_diag_ext(double* sigma, const double* t, const gci_integral_blocks& B,
                             const int* alpha, int na, const int* beta, int nb, double* Fa,
                             double* Fb) {
  const int Nv = B.Nv;
  virtual_fock(Fa, B, alpha, na, beta, nb);
  virtual_fock(Fb, B, beta, nb, alpha, na);
  for (int y = 0; y < Nv; ++y)
    for (int x = 0; x < Nv; ++x) {
      const double* fa = Fa + i64(x) * Nv;
      const double* fb = Fb + i64(y) * Nv;
      double acc = 0.0;
      for (int z = 0; z < Nv; ++z) acc += fa[z] * t[i64(y) * Nv + z];
      for (int z = 0; z < Nv; ++z) acc += fb[z] * t[i64(z) * Nv + x];
      sigma[i64(y) * Nv + x] += acc;
    }
}

// Two virtual electrons of one spin: sigma(a > b) += F_vv[a][a] + F_vv[b][b]
// on the diagonal, and for a pair sharing one orbital k with (a, b), the
// other one m moving to e: +F_vv[m][e] when k keeps its slot, else -.
void corr_gci_mk_pp_diag_ext(double* sigma, const double* t, const gci_integral_blocks& B,
                             const int* S, int nS, const int* O, int nO, double* F) {
  const int Nv = B.Nv;
  virtual_fock(F, B, S, nS, O, nO);
  for (int a = 1; a < Nv; ++a)
    for (int b = 0; b < a; ++b) {
      const i64 u = pair_index(a, b);
      double acc = (F[i64(a) * Nv + a] + F[i64(b) * Nv + b]) * t[u];
      for (int kept = 0; kept < 2; ++kept) {
        const int k = kept ? b : a, m = kept ? a : b;
        const double* f = F + i64(m) * Nv;
        for (int e = 0; e < Nv; ++e) {
          if (e == k || e == m) continue;
          const i64 x = e > k ? pair_index(e, k) : pair_index(k, e);
          acc += ((kept ? e > k : e < k) ? f[e] : -f[e]) * t[x];
        }
      }
      sigma[u] += acc;
    }
}


// sigma_B += E t_B over a block of m elements, E the energy of B's internal
// part (na alpha entries at KB, nb beta entries at KB + La).
inline void add_internal_energy(double* sB, const double* tB, i64 m, const gci_integral_blocks& B,
                                const int* KB, int La, int na, int nb) {
  const double E =
      corr_gci_det_energy(B.h_ii.data(), B.j_ii.data(), B.k_ii.data(), KB, KB + La, na, nb, B.c);
  for (i64 k = 0; k < m; ++k) sB[k] += E * tB[k];
}

// Sigma and trial blocks of configuration A (j-th of class ca) and B.
struct pair_blocks {
  double* sA;
  double* sB;
  const double* tA;
  const double* tB;
};

// The configuration pairs of a class-pair kernel that may couple: B (the
// i-th of class cb, blocks of mB elements) dealt over the processes, A (the
// j-th of class ca, blocks of mA) over the whole class, or only j < i when
// lower; pairs whose internal parts are far apart skipped. pair(KB, KA, b)
// for each pair, row(KB, sB, tB) after each B.
template <class Pair, class Row>
inline void for_each_pair(const gci_kernel_space& s, const pair_frame& f, int ca, int cb,
                          bool lower, double* sigma, const double* t, i64 mA, i64 mB,
                          Pair&& pair, Row&& row) {
  const gci_class_tables_rec& T = f.T;
  for (i64 i = run_state.rank; i < f.nB; i += run_state.nproc) {
    const int* KB = s.Ko + (T.NTo[cb] + i) * f.L;
    double* sB = sigma + T.NT[cb] + i * mB;
    const double* tB = t + T.NT[cb] + i * mB;
    const i64 jend = lower ? i : f.nA;
    for (i64 j = 0; j < jend; ++j) {
      if (far_apart(s, T.NTo[ca] + j, T.NTo[cb] + i)) continue;
      const pair_blocks b{sigma + T.NT[ca] + j * mA, sB, t + T.NT[ca] + j * mA, tB};
      pair(KB, s.Ko + (T.NTo[ca] + j) * f.L, b);
    }
    row(KB, sB, tB);
  }
}

constexpr auto no_row = [](const int*, double*, const double*) {};

// The pairs whose internal parts differ by at most two replacements (at
// most maxv in the V spin; none at all dropped when skip_equal):
// pair(KB, b, d) with d the replacements.
template <class Pair, class Row>
inline void for_each_coupled_pair(const gci_kernel_space& s, const pair_frame& f, int ca, int cb,
                                  bool lower, double* sigma, const double* t, i64 mA, i64 mB,
                                  const spin_split& v, int maxv, bool skip_equal, Pair&& pair,
                                  Row&& row) {
  for_each_pair(
      s, f, ca, cb, lower, sigma, t, mA, mB,
      [&](const int* KB, const int* KA, const pair_blocks& b) {
        internal_diff d;
        if (!internal_replacements(KA, KB, v.oV, v.LV, v.oW, v.LW, maxv, d)) return;
        if (skip_equal && d.dv + d.dw == 0) return;
        pair(KB, b, d);
      },
      row);
}

// Replacements of a pair whose X spin differs by exactly nX and Y spin by
// exactly nY replacements.
struct exact_diff {
  int hx[2], px[2], hy[2], py[2];
  double sg;
};

// The pairs (j < nA of class ca, all of cb) whose occupation lists at oX
// (length LX) differ by exactly nX replacements and at oY by exactly nY,
// X compared first: pair(b, d).
template <class Pair>
inline void for_each_exact_pair(const gci_kernel_space& s, const pair_frame& f, int ca, int cb,
                                double* sigma, const double* t, i64 mA, i64 mB, int oX, int LX,
                                int nX, int oY, int LY, int nY, Pair&& pair) {
  for_each_pair(
      s, f, ca, cb, false, sigma, t, mA, mB,
      [&](const int* KB, const int* KA, const pair_blocks& b) {
        exact_diff d;
        int sx = 1, sy = 1;
        if (dci_occ_compare_upto_double(KA + oX, KB + oX, d.hx, d.px, &sx, LX) != nX) return;
        if (dci_occ_compare_upto_double(KA + oY, KB + oY, d.hy, d.py, &sy, LY) != nY) return;
        d.sg = double(sx * sy);
        pair(b, d);
      },
      no_row);
}

} // namespace

std::vector<std::uint64_t> corr_gci_ko_masks(const int* Ko, std::int64_t n, int la, int lb,
                                             int c) {
  std::vector<std::uint64_t> m;
  if (c > 63) return m;
  m.assign(static_cast<std::size_t>(2 * n), 0);
  for (i64 e = 0; e < n; ++e) {
    const int* K = Ko + e * (la + lb);
    for (int k = 0; k < la + lb; ++k)
      if (K[k] >= 0 && K[k] < c) m[2 * e + (k < la ? 0 : 1)] |= std::uint64_t{1} << K[k];
  }
  return m;
}

void corr_gci_pair_11_11(double* sigma, const double* t, const gci_kernel_space& s,
                         int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 blk = i64(Nv) * Nv;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  Work w(Nv);
  for_each_coupled_pair(
      s, f, ca, cb, diag, sigma, t, blk, blk, spin_split(true, La, Lb), 2, true,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [ha, pa, hb, pb, da, db, sg] = d;
        const auto [sA, sB, tA, tB] = b;
        double x;
        if (identity_coupling(Bk, da, db, ha, pa, hb, pb, x)) {
          apply_identity(sA, sB, tA, tB, sg * x, blk);
        } else if (da == 1) {
          single_blocks(w, Bk, KB, La - 1, KB + La, Lb - 1, ha[0], pa[0], sg);
          apply_alpha(sA, sB, tA, tB, w.M.data(), Nv);
          apply_beta(sA, sB, tA, tB, w.N.data(), Nv);
        } else {
          single_blocks(w, Bk, KB + La, Lb - 1, KB, La - 1, hb[0], pb[0], sg);
          // The moving spin is beta: M couples y, N couples x.
          w.M.swap(w.N);
          apply_alpha(sA, sB, tA, tB, w.M.data(), Nv);
          apply_beta(sA, sB, tA, tB, w.N.data(), Nv);
        }
      },
      [&](const int* KB, double* sB, const double* tB) {
        if (!diag) return;
        // Diagonal block: the internal energy and the virtual Fock matrices
        // of both spins.
        add_internal_energy(sB, tB, blk, Bk, KB, La, La - 1, Lb - 1);
        corr_gci_mk_11_diag_ext(sB, tB, Bk, KB, La - 1, KB + La, Lb - 1, w.M.data(), w.N.data());
      });
}

void corr_gci_pair_1_11(double* sigma, const double* t, const gci_kernel_space& s,
                        int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 blk = i64(Nv) * Nv;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  // The spin of A's virtual electron (V) and the other one (W), whose
  // list in B ends with the virtual electron that A lacks.
  const spin_split v(T.rows[ca].va == 1, La, Lb);
  const auto [alpha, oV, oW, LV, LW] = v;
  std::vector<double> T1(static_cast<std::size_t>(Nv));
  for_each_coupled_pair(
      s, f, ca, cb, false, sigma, t, Nv, blk, v, 1, false,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
        const auto [sA, sB, tA, tB] = b;
        // W-spin vector T1[e] over B's new virtual orbital e, applied with
        // A's virtual orbital as a spectator; with one W replacement alone
        // also the couplings that move it (G).
        const double* G = nullptr;
        if (rise_vector(T1.data(), Bk, hw, pw, dw, hv, pv, dv, KB + oW, LW - 1, KB + oV, LV - 1,
                        sg))
          G = Bk.g_ivvv.data() + i64(hw[0]) * Nv * blk;
        // B element (y, x) at y Nv + x; A's orbital is x (alpha) or y (beta).
        for (int y = 0; y < Nv; ++y)
          for (int x = 0; x < Nv; ++x) {
            const int a = alpha ? x : y, e = alpha ? y : x;
            const i64 I = i64(y) * Nv + x;
            sA[a] += T1[e] * tB[I];
            sB[I] += T1[e] * tA[a];
          }
        if (!G) return;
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
      },
      no_row);
}

void corr_gci_pair_2_2(double* sigma, const double* t, const gci_kernel_space& s,
                       int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 P = i64(Nv) * (Nv - 1) / 2;
  if (P == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  // V: the spin of both virtual electrons; W the other one.
  const spin_split v(T.rows[cb].va == 2, La, Lb);
  const auto [alpha, oV, oW, LV, LW] = v;
  Work w(Nv);
  std::vector<double> F(static_cast<std::size_t>(Nv) * Nv);
  for_each_coupled_pair(
      s, f, ca, cb, diag, sigma, t, P, P, v, 2, true,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
        const auto [sA, sB, tA, tB] = b;
        double x;
        if (identity_coupling(Bk, dv, dw, hv, pv, hw, pw, x)) {
          apply_identity(sA, sB, tA, tB, sg * x, P);
        } else if (dv == 1) {
          const double fv = fock_ii(Bk, KB + oV, LV - 2, KB + oW, LW, hv[0], pv[0]);
          apply_identity(sA, sB, tA, tB, sg * fv, P);
          single_blocks(w, Bk, nullptr, 0, nullptr, 0, hv[0], pv[0], sg, false);
          apply_pairs(sA, sB, tA, tB, w.M.data(), Nv);
        } else {
          const double fw = fock_ii(Bk, KB + oW, LW, KB + oV, LV - 2, hw[0], pw[0]);
          apply_identity(sA, sB, tA, tB, sg * fw, P);
          single_blocks(w, Bk, nullptr, 0, nullptr, 0, hw[0], pw[0], sg, false);
          apply_pairs(sA, sB, tA, tB, w.N.data(), Nv);
        }
      },
      [&](const int* KB, double* sB, const double* tB) {
        if (!diag) return;
        // Diagonal block: the internal energy and the virtual Fock matrix.
        add_internal_energy(sB, tB, P, Bk, KB, La, alpha ? La - 2 : La, alpha ? Lb : Lb - 2);
        corr_gci_mk_pp_diag_ext(sB, tB, Bk, KB + oV, LV - 2, KB + oW, LW, F.data());
      });
}

void corr_gci_pair_2_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                        int cb) {
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 P = i64(Nv) * (Nv - 1) / 2, blk = i64(Nv) * Nv;
  if (P == 0 || nA == 0 || nB == 0) return;
  // V: the spin of A's two virtual electrons; W the other one.
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[ca].va == 2, La, Lb);
  std::vector<double> W(static_cast<std::size_t>(blk));
  // V: one of A's virtual electrons falls to B's internal orbital p;
  // W: A's internal orbital h rises to B's virtual orbital.
  for_each_exact_pair(s, f, ca, cb, sigma, t, P, blk, oV, LV, 1, oW, LW, 1,
                      [&](const pair_blocks& b, const exact_diff& d) {
                        const int p = d.px[0], h = d.hy[0];
                        const auto [sA, sB, tA, tB] = b;
                        if (alpha)
                          corr_gci_mk_20_11(sA, sB, tA, tB, *s.b, h, p, d.sg, W.data());
                        else
                          corr_gci_mk_02_11(sA, sB, tA, tB, *s.b, h, p, d.sg, W.data());
                      });
}

void corr_gci_pair_1_2(double* sigma, const double* t, const gci_kernel_space& s,
                       int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 P = i64(Nv) * (Nv - 1) / 2, blk = i64(Nv) * Nv;
  if (P == 0 || nA == 0 || nB == 0) return;
  // V: the spin of the virtual electrons; W the other one.
  const spin_split v(T.rows[cb].va == 2, La, Lb);
  const auto [alpha, oV, oW, LV, LW] = v;
  std::vector<double> T1(static_cast<std::size_t>(Nv));
  for_each_coupled_pair(
      s, f, ca, cb, false, sigma, t, Nv, P, v, 2, false,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
        const auto [sA, sB, tA, tB] = b;
        // T1[e]: A's internal orbital(s) rise to B's new virtual orbital e
        // while A's virtual orbital stays; with the V single alone also the
        // couplings that move A's virtual orbital (G).
        const double* G = nullptr;
        if (rise_vector(T1.data(), Bk, hv, pv, dv, hw, pw, dw, KB + oV, LV - 2, KB + oW, LW, sg))
          G = Bk.g_ivvv.data() + i64(hv[0]) * Nv * blk;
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
                const double wx = sg * (ga[x] - gb[x]);
                acc += wx * tA[x];
                sA[x] += wx * tb;
              }
            }
            sB[u] += acc;
          }
      },
      no_row);
}

void corr_gci_pair_1_1(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                       int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  // V: the spin of the virtual electron; W the other one.
  const spin_split v(T.rows[cb].va == 1, La, Lb);
  const auto [alpha, oV, oW, LV, LW] = v;
  Work w(Nv);
  for_each_coupled_pair(
      s, f, ca, cb, diag, sigma, t, Nv, Nv, v, 2, true,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
        const auto [sA, sB, tA, tB] = b;
        double x;
        if (identity_coupling(Bk, dv, dw, hv, pv, hw, pw, x)) {
          apply_identity(sA, sB, tA, tB, sg * x, Nv);
        } else if (dv == 1) {
          single_blocks(w, Bk, KB + oV, LV - 1, KB + oW, LW, hv[0], pv[0], sg);
          apply_matrix(sA, sB, tA, tB, w.M.data(), Nv);
        } else {
          single_blocks(w, Bk, nullptr, 0, nullptr, 0, hw[0], pw[0], sg, false);
          const double fw = sg * fock_ii(Bk, KB + oW, LW, KB + oV, LV - 1, hw[0], pw[0]);
          for (int y = 0; y < Nv; ++y) w.N[i64(y) * Nv + y] += fw;
          apply_matrix(sA, sB, tA, tB, w.N.data(), Nv);
        }
      },
      [&](const int* KB, double* sB, const double* tB) {
        if (!diag) return;
        // Diagonal block: the internal energy and the virtual Fock matrix.
        add_internal_energy(sB, tB, Nv, Bk, KB, La, alpha ? La - 1 : La, alpha ? Lb : Lb - 1);
        corr_gci_mk_vv_diag_ext(sB, tB, Bk, KB + oV, LV - 1, KB + oW, LW, w.M.data());
      });
}

void corr_gci_pair_10_01(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb) {
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  std::vector<double> W(static_cast<std::size_t>(Nv) * Nv);
  // A's alpha virtual x falls to B's internal p, A's internal beta h
  // rises to B's beta virtual y: H[x][y] = s (x p|h y).
  for_each_exact_pair(s, f, ca, cb, sigma, t, Nv, Nv, 0, La, 1, La, Lb, 1,
                      [&](const pair_blocks& b, const exact_diff& d) {
                        const int p = d.px[0], h = d.hy[0];
                        const auto [sA, sB, tA, tB] = b;
                        corr_gci_mk_10_01(sA, sB, tA, tB, *s.b, h, p, d.sg, W.data());
                      });
}

void corr_gci_pair_00_00(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  if (nA == 0 || nB == 0) return;
  const bool diag = ca == cb;
  for_each_coupled_pair(
      s, f, ca, cb, diag, sigma, t, 1, 1, spin_split(true, La, Lb), 2, true,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [ha, pa, hb, pb, da, db, sg] = d;
        double x;
        if (!identity_coupling(Bk, da, db, ha, pa, hb, pb, x))
          x = da == 1 ? fock_ii(Bk, KB, La, KB + La, Lb, ha[0], pa[0])
                      : fock_ii(Bk, KB + La, Lb, KB, La, hb[0], pb[0]);
        b.sA[0] += sg * x * b.tB[0];
        b.sB[0] += sg * x * b.tA[0];
      },
      [&](const int* KB, double* sB, const double* tB) {
        if (!diag) return;
        add_internal_energy(sB, tB, 1, Bk, KB, La, La, Lb);
      });
}

void corr_gci_pair_00_1(double* sigma, const double* t, const gci_kernel_space& s, int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  // V: the spin of B's virtual electron (its last V entry is the marker).
  const spin_split v(T.rows[cb].va == 1, La, Lb);
  const auto [alpha, oV, oW, LV, LW] = v;
  std::vector<double> T1(static_cast<std::size_t>(Nv));
  for_each_coupled_pair(
      s, f, ca, cb, false, sigma, t, 1, Nv, v, 2, false,
      [&](const int* KB, const pair_blocks& b, const internal_diff& d) {
        const auto& [hv, pv, hw, pw, dv, dw, sg] = d;
        // H[x'] for B's virtual x' reached from A's internal hole(s).
        rise_vector(T1.data(), Bk, hv, pv, dv, hw, pw, dw, KB + oV, LV - 1, KB + oW, LW, sg);
        const auto [sA, sB, tAp, tB] = b;
        const double tA = tAp[0];
        double acc = 0.0;
        for (int e = 0; e < Nv; ++e) {
          acc += T1[e] * tB[e];
          sB[e] += T1[e] * tA;
        }
        sA[0] += acc;
      },
      no_row);
}

void corr_gci_pair_00_2(double* sigma, const double* t, const gci_kernel_space& s, int ca, int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 P = i64(Nv) * (Nv - 1) / 2;
  if (P == 0 || nA == 0 || nB == 0) return;
  const auto [alpha, oV, oW, LV, LW] = spin_split(T.rows[cb].va == 2, La, Lb);
  // A's internal h1 < h2 of spin V rise to B's pair; W unchanged.
  for_each_exact_pair(s, f, ca, cb, sigma, t, 1, P, oW, LW, 0, oV, LV, 2,
                      [&](const pair_blocks& b, const exact_diff& d) {
                        corr_gci_mk_00_pair(b.sA, b.sB, b.tA, b.tB, Bk, d.hy[0], d.hy[1], d.sg);
                      });
}

void corr_gci_pair_00_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb) {
  const gci_integral_blocks& Bk = *s.b;
  const pair_frame f(s, ca, cb);
  const auto& [T, Nv, La, Lb, vbase, L, nA, nB] = f;
  const i64 blk = i64(Nv) * Nv;
  if (Nv == 0 || nA == 0 || nB == 0) return;
  // A's internal alpha h_a and beta h_b rise to B's (y, x).
  for_each_exact_pair(s, f, ca, cb, sigma, t, 1, blk, 0, La, 1, La, Lb, 1,
                      [&](const pair_blocks& b, const exact_diff& d) {
                        corr_gci_mk_00_11(b.sA, b.sB, b.tA, b.tB, Bk, d.hx[0], d.hy[0], d.sg);
                      });
}

namespace {

// The folded diagonal pair: records i dealt over the processes, each
// coupled with every j < i, then its own block.
void closed_pair(double* sigma, const double* t, const double* he, const gci_integral_blocks& B,
                 const int* rec, i64 n, int m, int Na, int Nb, bool hole) {
  const int ha = hole ? 1 : 0, na = Na + ha, nb = Nb, stride = Na + Nb + 4, c = B.c;
  const double *J = B.j_ii.data(), *K = B.k_ii.data();
  auto alpha = [&](i64 i) { return rec + i * stride + (2 - ha); };
  auto beta = [&](i64 i) { return rec + i * stride + Na + 4; };
  // (-1)^(k-u+1): the sign of moving the hole from u to k.
  auto hsign = [](int u, int k) { return (k - u) % 2 == 0 ? -1.0 : 1.0; };
  for (i64 i = run_state.rank; i < n; i += run_state.nproc) {
    const int *ai = alpha(i), *bi = beta(i);
    double* si = sigma + i * m;
    const double* ti = t + i * m;
    for (i64 j = 0; j < i; ++j) {
      int hA[2], pA[2], hB[2], pB[2], sa = 1, sb = 1;
      const int da = dci_occ_compare_upto_double(alpha(j), ai, hA, pA, &sa, na);
      if (da > 2) continue;
      const int db = dci_occ_compare_upto_double(beta(j), bi, hB, pB, &sb, nb);
      if (da + db > 2) continue;
      const double s = double(sa * sb);
      double x;
      if (!identity_coupling(B, da, db, hA, pA, hB, pB, x))
        x = da == 1 ? corr_gci_fock_element(he, J, K, ai, bi, hA[0], pA[0], na, nb, c, c)
                    : corr_gci_fock_element(he, J, K, bi, ai, hB[0], pB[0], nb, na, c, c);
      x *= s;
      double* sj = sigma + j * m;
      const double* tj = t + j * m;
      for (int k = 0; k < m; ++k) {
        sj[k] += x * ti[k];
        si[k] += x * tj[k];
      }
      if (!hole || da + db != 1) continue;
      // The single replacement h -> p while the hole moves from k (j) to
      // u (i), the alpha electron of u going to k: s [(uk|ph) - (kh|pu)]
      // for alpha, s (uk|ph) for beta.
      const int h = da ? hA[0] : hB[0], p = da ? pA[0] : pB[0];
      for (int u = 0; u < m; ++u)
        for (int k = 0; k < m; ++k) {
          const double v =
              hsign(u, k) * s * (g4(B, u, k, p, h) - (da ? g4(B, k, h, p, u) : 0.0));
          sj[k] += v * ti[u];
          si[u] += v * tj[k];
        }
    }
    const double E = corr_gci_det_energy(he, J, K, ai, bi, na, nb, c);
    for (int k = 0; k < m; ++k) si[k] += E * ti[k];
    if (!hole) continue;
    for (int u = 0; u < m; ++u)
      for (int k = 0; k < m; ++k)
        si[k] += hsign(u, k) * corr_gci_fock_element(he, J, K, ai, bi, k, u, na, nb, c, c) * ti[u];
  }
}

} // namespace

void corr_gci_pair_ref_closed(double* sigma, const double* t, const double* h_eff,
                              const gci_integral_blocks& B, const int* records, std::int64_t n,
                              int Na, int Nb) {
  closed_pair(sigma, t, h_eff, B, records, n, 1, Na, Nb, false);
}

void corr_gci_pair_hole_closed(double* sigma, const double* t, const double* h_eff,
                               const gci_integral_blocks& B, const int* records, std::int64_t n,
                               int m, int Na, int Nb) {
  closed_pair(sigma, t, h_eff, B, records, n, m, Na, Nb, true);
}

} // namespace talvero
