// Four-centre first-derivative kernels.
//
// For one primitive couple the Hermite table R (order Lb + Lk - 1) is laid
// out once as a dense symmetric matrix N[x][y] = R(x + y), so that both
// contractions with it run over contiguous rows. With the bra value blocks
// Bv_j, bra derivative blocks Bx_j, the ket blocks Kv_k, Kx_k and the ket
// sign s(t) = (-1)^|t|:
//   d(j|k)/dX(bra) = Bx_j . ((s Kv_k) N),   d(j|k)/dX(ket) = Kx_k . s (Bv_j N).
// The density-traced forms contract the density into the value side first
// (Z_j = sum_k P[k][j] Kv_k, Yb_k = sum_j P[k][j] Bv_j), accumulate Z M over
// all ket records of a bra record and M Yb over all bra records of a ket
// record, and take the derivative dot products once per record.
#include "integrals/eri/eri_derivatives.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/eri/hermite_rows.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kInvTwoPi52Derivatives = 1.0 / kTwoPi52; // 0.028582178201868143
constexpr int kSeqDoublesDerivatives = 48;

// (-1)^(t+u+v) of every Hermite index.
const double* order_signs() {
  static const std::vector<double> signs = [] {
    std::vector<double> s(kCartTripleCount);
    int g = 0;
    for (int l = 0; l <= kCartMaxOrder; ++l)
      for (const int end = gint_ncomp(l); g < end; ++g) s[g] = (l & 1) ? -1.0 : 1.0;
    return s;
  }();
  return signs.data();
}

inline int hsize_derivatives(int L) { return L < 0 ? 0 : gint_ncomp(L); }

// Prefactor and reduced exponent of a couple; whether it passes the bound.
inline bool couple_passes(const prim_pair_rec& b, const prim_pair_rec& k, double thr, bool strict,
                          double& pf, double& rho) {
  pf = b.K * k.K * kInvTwoPi52Derivatives;
  rho = b.p * k.p / (b.p + k.p);
  const double s = std::fabs(std::sqrt(rho) * pf);
  return strict ? !(thr > s) : thr < s;
}

// Boys values for the operator and the Hermite table of order n from
// P(bra) - P(ket).
void couple_table_derivatives(double* seq, double* table, const prim_pair_rec& b, const prim_pair_rec& k,
                  const double* op, double pf, double rho, int n) {
  const double PQ[3] = {b.P[0] - k.P[0], b.P[1] - k.P[1], b.P[2] - k.P[2]};
  const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
  if (op == nullptr)
    gint_boys(seq, n, R2, rho, pf);
  else if (op[1] != 0.0)
    gint_boys_range_separated(seq, n, R2, rho, op[0], op[1] * pf, op[2] * pf);
  else
    gint_boys(seq, n, R2, rho * op[0] / (rho + op[0]), op[2] * pf);
  irec_hermite_r(table, seq, PQ, n);
}

// N[x ld + y] = R(x + y), ld = max(hb, hk): rows x < hk1 (ket values) over
// y < hb, rows x < hb1 (bra values) over y < hk; the entries outside would
// need a higher order than the table holds and are never read.
void couple_matrix(double* N, const double* table, int hk, int hk1, int hb, int hb1) {
  const int* codes = gint_hermite_codes();
  const int ld = std::max(hb, hk);
  const int rows = std::max(hk1, hb1);
  for (int x = 0; x < rows; ++x) {
    const double* t = table + codes[x];
    double* row = N + static_cast<i64>(x) * ld;
    const int n = std::max(x < hk1 ? hb : 0, x < hb1 ? hk : 0);
    int y = 0;
    for (; y + 4 <= n; y += 4) {
      row[y] = t[codes[y]];
      row[y + 1] = t[codes[y + 1]];
      row[y + 2] = t[codes[y + 2]];
      row[y + 3] = t[codes[y + 3]];
    }
    for (; y < n; ++y) row[y] = t[codes[y]];
  }
}

inline int couple_ld(int hb, int hk) { return std::max(hb, hk); }

// Block layout of the records of one side: kinds of pair density (one, or
// the product and the gradient product), blocks per component pair, and per
// kind the value block with its order drop below Lsum and the first of the
// six derivative blocks with theirs.
struct Kinds {
  int nk;
  int stride;
  int vb[2], vo[2];
  int db[2], dro[2];
};
constexpr Kinds kPlain{1, 7, {0, 0}, {1, 0}, {1, 0}, {0, 0}};
constexpr Kinds kRel{2, 14, {0, 1}, {3, 1}, {2, 8}, {2, 0}};

// Scratch of one couple: Boys values, table, dense couple matrix and the
// two density-contracted value vectors.
struct CoupleWork {
  double* seq;
  double* table;
  double* M;
  double* Z;
  double* Yb;
};

i64 couple_work_doubles(int Lb, int Lk, int f, int e) {
  const i64 hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk);
  return kSeqDoublesDerivatives + HERMITE_TABLE_DOUBLES + std::max(hb, hk) * std::max(hb, hk) + f * hk +
         e * hb;
}

CoupleWork carve_couple_work(double* w, int Lb, int Lk, int f, int e) {
  const i64 hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk);
  CoupleWork c;
  c.seq = w;
  c.table = w + kSeqDoublesDerivatives;
  c.M = c.table + HERMITE_TABLE_DOUBLES;
  c.Z = c.M + std::max(hb, hk) * std::max(hb, hk);
  c.Yb = c.Z + f * hk;
  return c;
}

// Adds the couple (b, k), whose table and couple matrix are in w, traced
// with the densities P[kb nk + kk] (e x f, null for none) to W (nk blocks of
// f hb: bra-space sums for the bra derivatives) and Y (nk blocks of e hk:
// ket-space sums for the ket derivatives, without the ket sign, which
// sign_ket_sums applies once).
void couple_trace(const Kinds& K, const prim_pair_rec& b, const prim_pair_rec& k,
                  const double* const* P, int f, int e, const CoupleWork& w, double* W, double* Y) {
  const int Lb = b.Lsum, Lk = k.Lsum;
  const int hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk), hb1 = hsize_derivatives(Lb - 1), hk1 = hsize_derivatives(Lk - 1);
  const int ld = couple_ld(hb, hk);
  const double* sg = order_signs();
  const int nk = K.nk;
  for (int kb = 0; kb < nk; ++kb) {
    std::fill(w.Z, w.Z + static_cast<i64>(f) * hk1, 0.0);
    bool any = false;
    for (int kk = 0; kk < nk; ++kk) {
      const double* Pk = P[kb * nk + kk];
      if (Pk == nullptr) continue;
      const int hv = hsize_derivatives(Lk - K.vo[kk]);
      for (int c = 0; c < e; ++c) {
        const double* Kv = k.buf + (static_cast<i64>(c) * K.stride + K.vb[kk]) * hk;
        const double* row = Pk + static_cast<i64>(c) * f;
        for (int j = 0; j < f; ++j)
          if (row[j] != 0.0) {
            irec_axpy(w.Z + static_cast<i64>(j) * hk1, Kv, row[j], hv);
            any = true;
          }
      }
    }
    if (!any) continue;
    const int hd = hsize_derivatives(Lb - K.dro[kb]);
    double* Wk = W + static_cast<i64>(kb) * f * hb;
    for (int j = 0; j < f; ++j)
      irec_rows_combine(Wk + static_cast<i64>(j) * hb, w.Z + static_cast<i64>(j) * hk1, w.M, hk1, ld, hd,
                   1.0, sg);
  }
  for (int kk = 0; kk < nk; ++kk) {
    std::fill(w.Yb, w.Yb + static_cast<i64>(e) * hb1, 0.0);
    bool any = false;
    for (int kb = 0; kb < nk; ++kb) {
      const double* Pk = P[kb * nk + kk];
      if (Pk == nullptr) continue;
      const int hv = hsize_derivatives(Lb - K.vo[kb]);
      for (int c = 0; c < e; ++c) {
        const double* row = Pk + static_cast<i64>(c) * f;
        double* yb = w.Yb + static_cast<i64>(c) * hb1;
        for (int j = 0; j < f; ++j)
          if (row[j] != 0.0) {
            irec_axpy(yb, b.buf + (static_cast<i64>(j) * K.stride + K.vb[kb]) * hb, row[j], hv);
            any = true;
          }
      }
    }
    if (!any) continue;
    const int hd = hsize_derivatives(Lk - K.dro[kk]);
    double* Yk = Y + static_cast<i64>(kk) * e * hk;
    for (int c = 0; c < e; ++c)
      irec_rows_combine(Yk + static_cast<i64>(c) * hk, w.Yb + static_cast<i64>(c) * hb1, w.M, hb1, ld,
                   hd);
  }
}

// Y[c hk + t] *= s(t) for the nk e blocks of a ket-space sum.
void sign_ket_sums(double* Y, int blocks, int hk) {
  const double* sg = order_signs();
  for (int c = 0; c < blocks; ++c) {
    double* y = Y + static_cast<i64>(c) * hk;
    for (int t = 0; t < hk; ++t) y[t] *= sg[t];
  }
}

// g[x] += sum over kinds and components of (derivative block x) . S, for
// the six derivative blocks of one record (S as couple_trace leaves W or Y).
void record_dots(double* g, const Kinds& K, const prim_pair_rec& r, const double* S, int m) {
  const int L = r.Lsum, h = hsize_derivatives(L);
  for (int kd = 0; kd < K.nk; ++kd) {
    const irec_dot_fn dot = irec_dot_kernels[L - K.dro[kd]];
    const double* Sk = S + static_cast<i64>(kd) * m * h;
    for (int c = 0; c < m; ++c) {
      const double* s = Sk + static_cast<i64>(c) * h;
      const double* blk = r.buf + (static_cast<i64>(c) * K.stride + K.db[kd]) * h;
      for (int x = 0; x < 6; ++x) g[x] += dot(blk + x * h, s);
    }
  }
}

void prim_kernel(double* g, const Kinds& K, const double* const* P, const double* op,
                 const prim_pair_rec* bra, const prim_pair_rec* ket, int f, int e, double thr) {
  double pf, rho;
  if (!couple_passes(*bra, *ket, thr, false, pf, rho)) return;
  const int Lb = bra->Lsum, Lk = ket->Lsum;
  const i64 hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk);
  const i64 nW = K.nk * f * hb, nY = K.nk * e * hk;
  double* work = mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + nW + nY);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* W = w.Yb + e * hb;
  double* Y = W + nW;
  std::fill(W, W + nW + nY, 0.0);
  couple_table_derivatives(w.seq, w.table, *bra, *ket, op, pf, rho, Lb + Lk - 1);
  couple_matrix(w.M, w.table, static_cast<int>(hk), hsize_derivatives(Lk - 1), static_cast<int>(hb),
                hsize_derivatives(Lb - 1));
  couple_trace(K, *bra, *ket, P, f, e, w, W, Y);
  sign_ket_sums(Y, K.nk * e, static_cast<int>(hk));
  record_dots(g, K, *bra, W, f);
  record_dots(g + 6, K, *ket, Y, e);
  mem(work, 0, -1);
}

// Coefficient row of the shells of L for exponent index x.
inline const double* coef_row_derivatives(const double* matrix, const shell_set_rec* set, int x, int L) {
  return matrix + static_cast<i64>(x) * set->ns + set->l_first[L];
}

// Coefficient products of one record over the shell pairs of its side, per
// kind (kind 0 u u', kind 1 v v' / 4; first centre's shell fastest): t[kind
// n1 n2 + s2 n1 + s1]. Returns whether any is nonzero.
bool record_coefficients(double* t, const Kinds& K, const prim_pair_rec& r,
                         const shell_set_rec* set1, int L1, const shell_set_rec* set2, int L2) {
  const int n1 = set1->l_count[L1], n2 = set2->l_count[L2];
  bool any = false;
  for (int kd = 0; kd < K.nk; ++kd) {
    const double* c1 = coef_row_derivatives(kd == 0 ? set1->c1 : set1->c2, set1, r.ia, L1);
    const double* c2 = coef_row_derivatives(kd == 0 ? set2->c1 : set2->c2, set2, r.ib, L2);
    const double w = kd == 0 ? 1.0 : 0.25;
    double* tk = t + static_cast<i64>(kd) * n1 * n2;
    for (int s2 = 0; s2 < n2; ++s2)
      for (int s1 = 0; s1 < n1; ++s1) {
        tk[s2 * n1 + s1] = w * c1[s1] * c2[s2];
        any = any || tk[s2 * n1 + s1] != 0.0;
      }
  }
  return any;
}

// dst[0..n) = sum over the m terms of t[x] src[x stride + 0..n) (terms with
// a zero weight skipped); returns whether any term was taken.
[[gnu::always_inline]] inline bool weighted_sum(double* dst, const double* t, const double* src,
                                                int m, i64 stride, i64 n) {
  if (n == 1) {
    double v = 0.0;
    bool any = false;
    for (int x = 0; x < m; ++x) {
      v += t[x] * src[x * stride];
      any = any || t[x] != 0.0;
    }
    dst[0] = v;
    return any;
  }
  bool any = false;
  for (int x = 0; x < m; ++x) {
    if (t[x] == 0.0) continue;
    if (!any) {
      const double* s = src + x * stride;
      for (i64 k = 0; k < n; ++k) dst[k] = t[x] * s[k];
      any = true;
    } else {
      irec_axpy(dst, src + x * stride, t[x], n);
    }
  }
  return any;
}

// The couples of an (s s | s s) quartet (gradient lists of order 1): the
// table holds R000 = s0 and R_x = X s1 etc., so that W_p += Z (s0, X s1,
// Y s1, Z s1) and Y_q += Yb (s0, X s1, Y s1, Z s1) need no table or couple
// matrix. Arguments as density_contract lays them out.
void couples_ssss(const prim_pair_rec* bra, const prim_pair_rec* ket, int nbra, int nket,
                  const double* op, double thr, const double* bflag, const double* kflag,
                  const double* tb, const double* tk, const double* Yt, const double* Zt, int ncd,
                  int nab, double* W, double* Y, double* g, double* seq) {
  for (int q = 0; q < nket; ++q) {
    if (kflag[q] == 0.0) continue;
    const prim_pair_rec& kr = ket[q];
    const double* zt = Zt + static_cast<i64>(q) * ncd;
    const double* tq = tk + static_cast<i64>(q) * nab;
    double y[4] = {0.0, 0.0, 0.0, 0.0};
    bool anyk = false;
    for (int p = 0; p < nbra; ++p) {
      if (bflag[p] == 0.0) continue;
      const prim_pair_rec& br = bra[p];
      double pf, rho;
      if (!couple_passes(br, kr, thr, false, pf, rho)) continue;
      const double X = br.P[0] - kr.P[0], Yc = br.P[1] - kr.P[1], Zc = br.P[2] - kr.P[2];
      const double R2 = X * X + Yc * Yc + Zc * Zc;
      if (op == nullptr)
        gint_boys(seq, 1, R2, rho, pf);
      else if (op[1] != 0.0)
        gint_boys_range_separated(seq, 1, R2, rho, op[0], op[1] * pf, op[2] * pf);
      else
        gint_boys(seq, 1, R2, rho * op[0] / (rho + op[0]), op[2] * pf);
      const double r[4] = {seq[0], X * seq[1], Yc * seq[1], Zc * seq[1]};
      const double* tp = tb + static_cast<i64>(p) * ncd;
      const double* yt = Yt + static_cast<i64>(p) * nab;
      double z = 0.0, yb = 0.0;
      for (int x = 0; x < ncd; ++x) z += tp[x] * zt[x];
      for (int x = 0; x < nab; ++x) yb += tq[x] * yt[x];
      double* Wp = W + static_cast<i64>(p) * 4;
      for (int t = 0; t < 4; ++t) {
        Wp[t] += z * r[t];
        y[t] += yb * r[t];
      }
      anyk = true;
    }
    if (!anyk) continue;
    // Ket sign of the three first-order terms.
    Y[0] = y[0];
    Y[1] = -y[1];
    Y[2] = -y[2];
    Y[3] = -y[3];
    record_dots(g + 6, kPlain, kr, Y, 1);
  }
}

// The (atom, L) quartet. The density is contracted once per record with
// the other side's shells and the record's own value blocks:
//   Zt_q[s_c s_d][j] = sum over ket kinds and k of H_q[s_c s_d][k][j] Kv_k(q),
//     H_q the density contracted with the ket coefficients of q;
//   Yt_p[s_a s_b][k] = sum over bra kinds and j of Hb_p[s_a s_b][k][j] Bv_j(p),
//     Hb_p the density contracted with the bra coefficients of p;
// so that a couple (p, q) needs only Z = sum t_p Zt_q and Yb = sum t_q Yt_p
// (t the coefficient products) before its two products with the couple
// matrix. Ket records outer; the bra sums W of every bra record and the
// ket sums Y of the current ket record are dotted with the derivative
// blocks once.
[[gnu::target_clones("avx2", "default")]] void
density_contract(const Kinds& K, const double* D, double* g, const double* op,
                 const prim_pair_rec* bra, const prim_pair_rec* ket, const shell_set_rec* set_d,
                 const shell_set_rec* set_c, const shell_set_rec* set_b, const shell_set_rec* set_a,
                 int nbra, int nket, int Ld, int Lc, int Lb, int La, double thr) {
  if (nbra <= 0 || nket <= 0) return;
  const int nk = K.nk;
  const int na = set_a->l_count[La], nb = set_b->l_count[Lb];
  const int nc = set_c->l_count[Lc], nd = set_d->l_count[Ld];
  const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
  const i64 h = static_cast<i64>(e) * f;
  const int ncd = nc * nd, nab = na * nb;
  const int LB = bra[0].Lsum, LK = ket[0].Lsum;
  const int hb = hsize_derivatives(LB), hk = hsize_derivatives(LK), hb1 = hsize_derivatives(LB - 1), hk1 = hsize_derivatives(LK - 1);
  const i64 nW = static_cast<i64>(nk) * f * hb, nY = static_cast<i64>(nk) * e * hk;
  const i64 nZt = static_cast<i64>(ncd) * f * hk1, nYt = static_cast<i64>(nab) * e * hb1;
  const int ld = couple_ld(hb, hk);

  const i64 total = couple_work_doubles(LB, LK, f, e) + static_cast<i64>(nk) * f * hk1 +
                    static_cast<i64>(nk) * e * hb1 + static_cast<i64>(nk) * ncd * nbra +
                    static_cast<i64>(nk) * nab * nket + static_cast<i64>(nbra) * (nW + nYt) +
                    static_cast<i64>(nket) * nZt + nY + (ncd + nab) * h + nbra + nket;
  double* work = mem_take_doubles(total);
  const CoupleWork w = carve_couple_work(work, LB, LK, f, e);
  double* Z = w.Yb + static_cast<i64>(e) * hb;         // nk x f hk1
  double* Yb = Z + static_cast<i64>(nk) * f * hk1;     // nk x e hb1
  double* tb = Yb + static_cast<i64>(nk) * e * hb1;    // nbra x nk ncd coefficient products
  double* tk = tb + static_cast<i64>(nbra) * nk * ncd; // nket x nk nab
  double* W = tk + static_cast<i64>(nket) * nk * nab;
  double* Yt = W + static_cast<i64>(nbra) * nW;         // nbra x nYt
  double* Zt = Yt + static_cast<i64>(nbra) * nYt;       // nket x nZt
  double* Y = Zt + static_cast<i64>(nket) * nZt;        // nY
  double* Hs = Y + nY;                                  // max(ncd, nab) h half-contracted density
  double* bflag = Hs + static_cast<i64>(ncd + nab) * h; // nbra: record usable
  double* kflag = bflag + nbra;                         // nket
  std::fill(W, W + static_cast<i64>(nbra) * nW, 0.0);

  // Bra records: coefficient products and Yt_p.
  for (int p = 0; p < nbra; ++p) {
    const prim_pair_rec& br = bra[p];
    double* t = tb + static_cast<i64>(p) * nk * ncd;
    bflag[p] = record_coefficients(t, K, br, set_d, Ld, set_c, Lc) ? 1.0 : 0.0;
    if (bflag[p] == 0.0) continue;
    double* yt = Yt + static_cast<i64>(p) * nYt;
    std::fill(yt, yt + nYt, 0.0);
    for (int kb = 0; kb < nk; ++kb) {
      // Hb[s_a s_b] = sum over s_c, s_d of t D[s_a s_b][s_c s_d] (h values).
      const double* tkb = t + static_cast<i64>(kb) * ncd;
      bool any = false;
      for (int ab = 0; ab < nab; ++ab)
        any = weighted_sum(Hs + static_cast<i64>(ab) * h, tkb, D + static_cast<i64>(ab) * ncd * h,
                           ncd, h, h) ||
              any;
      if (!any) continue;
      const int hv = hsize_derivatives(LB - K.vo[kb]);
      for (int ab = 0; ab < nab; ++ab) {
        const double* Hab = Hs + static_cast<i64>(ab) * h;
        for (int c = 0; c < e; ++c) {
          double* y = yt + (static_cast<i64>(ab) * e + c) * hb1;
          const double* row = Hab + static_cast<i64>(c) * f;
          for (int j = 0; j < f; ++j)
            if (row[j] != 0.0)
              irec_axpy(y, br.buf + (static_cast<i64>(j) * K.stride + K.vb[kb]) * hb, row[j], hv);
        }
      }
    }
  }
  // Ket records: coefficient products and Zt_q.
  for (int q = 0; q < nket; ++q) {
    const prim_pair_rec& kr = ket[q];
    double* t = tk + static_cast<i64>(q) * nk * nab;
    kflag[q] = record_coefficients(t, K, kr, set_b, Lb, set_a, La) ? 1.0 : 0.0;
    if (kflag[q] == 0.0) continue;
    double* zt = Zt + static_cast<i64>(q) * nZt;
    std::fill(zt, zt + nZt, 0.0);
    for (int kk = 0; kk < nk; ++kk) {
      // H[s_c s_d] = sum over s_a, s_b of t D[s_a s_b][s_c s_d].
      const double* tkk = t + static_cast<i64>(kk) * nab;
      bool any = false;
      for (int cd = 0; cd < ncd; ++cd)
        any = weighted_sum(Hs + static_cast<i64>(cd) * h, tkk, D + static_cast<i64>(cd) * h, nab,
                           static_cast<i64>(ncd) * h, h) ||
              any;
      if (!any) continue;
      const int hv = hsize_derivatives(LK - K.vo[kk]);
      for (int cd = 0; cd < ncd; ++cd) {
        const double* Hcd = Hs + static_cast<i64>(cd) * h;
        for (int c = 0; c < e; ++c) {
          const double* Kv = kr.buf + (static_cast<i64>(c) * K.stride + K.vb[kk]) * hk;
          const double* row = Hcd + static_cast<i64>(c) * f;
          for (int j = 0; j < f; ++j)
            if (row[j] != 0.0) irec_axpy(zt + (static_cast<i64>(cd) * f + j) * hk1, Kv, row[j], hv);
        }
      }
    }
    sign_ket_sums(zt, ncd * f, hk1); // the ket sign folded in once
  }

  if (nk == 1 && LB == 1 && LK == 1)
    couples_ssss(bra, ket, nbra, nket, op, thr, bflag, kflag, tb, tk, Yt, Zt, ncd, nab, W, Y, g,
                 w.seq);
  else
    for (int q = 0; q < nket; ++q) {
      if (kflag[q] == 0.0) continue;
      const prim_pair_rec& kr = ket[q];
      const double* zt = Zt + static_cast<i64>(q) * nZt;
      const double* tq = tk + static_cast<i64>(q) * nk * nab;
      std::fill(Y, Y + nY, 0.0);
      bool anyk = false;
      for (int p = 0; p < nbra; ++p) {
        if (bflag[p] == 0.0) continue;
        const prim_pair_rec& br = bra[p];
        double pf, rho;
        if (!couple_passes(br, kr, thr, false, pf, rho)) continue;
        couple_table_derivatives(w.seq, w.table, br, kr, op, pf, rho, LB + LK - 1);
        couple_matrix(w.M, w.table, hk, hk1, hb, hb1);
        const double* tp = tb + static_cast<i64>(p) * nk * ncd;
        const double* yt = Yt + static_cast<i64>(p) * nYt;
        // Bra side: W_p += (sum t_p Zt_q) N.
        for (int kb = 0; kb < nk; ++kb) {
          const double* t = tp + static_cast<i64>(kb) * ncd;
          const int hd = hsize_derivatives(LB - K.dro[kb]);
          double* Wk = W + static_cast<i64>(p) * nW + static_cast<i64>(kb) * f * hb;
          const double* src = zt;
          double scale = 1.0;
          if (ncd == 1) {
            scale = t[0];
            if (scale == 0.0) continue;
          } else {
            if (!weighted_sum(Z, t, zt, ncd, static_cast<i64>(f) * hk1, static_cast<i64>(f) * hk1))
              continue;
            src = Z;
          }
          for (int j = 0; j < f; ++j)
            irec_rows_combine(Wk + static_cast<i64>(j) * hb, src + static_cast<i64>(j) * hk1, w.M, hk1,
                         ld, hd, scale);
        }
        // Ket side: Y_q += (sum t_q Yt_p) N (the ket sign applied after).
        for (int kk = 0; kk < nk; ++kk) {
          const double* t = tq + static_cast<i64>(kk) * nab;
          const int hd = hsize_derivatives(LK - K.dro[kk]);
          double* Yk = Y + static_cast<i64>(kk) * e * hk;
          const double* src = yt;
          double scale = 1.0;
          if (nab == 1) {
            scale = t[0];
            if (scale == 0.0) continue;
          } else {
            if (!weighted_sum(Yb, t, yt, nab, static_cast<i64>(e) * hb1, static_cast<i64>(e) * hb1))
              continue;
            src = Yb;
          }
          for (int c = 0; c < e; ++c)
            irec_rows_combine(Yk + static_cast<i64>(c) * hk, src + static_cast<i64>(c) * hb1, w.M, hb1,
                         ld, hd, scale);
        }
        anyk = true;
      }
      if (!anyk) continue;
      sign_ket_sums(Y, nk * e, hk);
      record_dots(g + 6, K, kr, Y, e);
    }
  for (int p = 0; p < nbra; ++p)
    if (bflag[p] != 0.0) record_dots(g, K, bra[p], W + static_cast<i64>(p) * nW, f);
  mem(work, 0, -1);
}

// The value-side products of one couple for contracted derivative
// integrals: X (e blocks of hb) += (s Kv_k) N and Yv (f blocks of hk) +=
// Bv_j N (the ket sign left to the caller).
[[gnu::always_inline]] inline void couple_gathers(const prim_pair_rec& b, const prim_pair_rec& k,
                                                  int f, int e, const CoupleWork& w, double* X,
                                                  double* Yv) {
  const int Lb = b.Lsum, Lk = k.Lsum;
  const int hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk), hb1 = hsize_derivatives(Lb - 1), hk1 = hsize_derivatives(Lk - 1);
  const int ld = couple_ld(hb, hk);
  const double* sg = order_signs();
  for (int c = 0; c < e; ++c)
    irec_rows_combine(X + static_cast<i64>(c) * hb, k.buf + static_cast<i64>(c) * 7 * hk, w.M, hk1, ld,
                 hb, 1.0, sg);
  for (int j = 0; j < f; ++j)
    irec_rows_combine(Yv + static_cast<i64>(j) * hk, b.buf + static_cast<i64>(j) * 7 * hb, w.M, hb1, ld,
                 hk);
}

// O[x][k][j] += (bra block 1+x of j) . X_k and O[6+x][k][j] += (ket block
// 1+x of k) . Yv_j, for the records whose sums are given (null: skipped).
void derivative_blocks(double* O, const prim_pair_rec* b, const double* X, const prim_pair_rec* k,
                       const double* Yv, int f, int e) {
  const i64 ef = static_cast<i64>(e) * f;
  if (b != nullptr) {
    const int L = b->Lsum, h = hsize_derivatives(L);
    const irec_dot_fn dot = irec_dot_kernels[L];
    for (int c = 0; c < e; ++c) {
      const double* xk = X + static_cast<i64>(c) * h;
      for (int j = 0; j < f; ++j) {
        const double* blk = b->buf + (static_cast<i64>(j) * 7 + 1) * h;
        for (int x = 0; x < 6; ++x) O[x * ef + c * f + j] += dot(blk + x * h, xk);
      }
    }
  }
  if (k != nullptr) {
    const int L = k->Lsum, h = hsize_derivatives(L);
    const irec_dot_fn dot = irec_dot_kernels[L];
    for (int c = 0; c < e; ++c) {
      const double* blk = k->buf + (static_cast<i64>(c) * 7 + 1) * h;
      for (int j = 0; j < f; ++j) {
        const double* yj = Yv + static_cast<i64>(j) * h;
        for (int x = 0; x < 6; ++x) O[(6 + x) * ef + c * f + j] += dot(blk + x * h, yj);
      }
    }
  }
}


// Second derivatives. With the bra value, first- and second-derivative
// blocks Bv_j, Bd_j, Bs_j, the ket blocks Kv_k, Kd_k, Ks_k, the ket sign s
// and the dense couple matrix N (order Lb + Lk - 2):
//   bra-bra  Bs_j . ((s Kv_k) N),  ket-ket  Ks_k . s (Bv_j N),
//   cross    Bd_j . ((s Kd_k) N) = Kd_k . s (Bd_j N).
// Traced with the density, the bra-bra sums run through Zt_q (the density
// contracted with the ket coefficients and s Kv_k), accumulated per bra
// record over all ket records; the ket-ket sums run through Yt_p (the
// density contracted with the bra coefficients and Bv_j), accumulated per
// ket record over all bra records. The cross sums go the same way on the
// side where they cost less (the contraction of the record sums with the
// coefficient products of each couple and the six gathers): with the six
// s Kd_k in Zt_q and sums per bra record, or with the six Bd_j in Yt_p and
// sums per ket record. Each record's derivative blocks are dotted once.

constexpr int kHessSets = 28;

struct HessSizes {
  int Lb, Lk;
  int hb, hk, hb1, hk1, hb2, hk2, ld;
  bool cross_bra; // cross sums per bra record
  // ncd, nab: shell pairs of the bra and the ket side.
  HessSizes(int lb, int lk, int f, int e, int ncd, int nab)
      : Lb(lb), Lk(lk), hb(hsize_derivatives(lb)), hk(hsize_derivatives(lk)), hb1(hsize_derivatives(lb - 1)), hk1(hsize_derivatives(lk - 1)),
        hb2(hsize_derivatives(lb - 2)), hk2(hsize_derivatives(lk - 2)), ld(std::max(hb, hk)) {
    // Work per couple of either choice: the record sums weighted with the
    // coefficient products (only with several shell pairs) and the gathers
    // of the cross sums.
    const auto weigh = [](int n, i64 len) { return n > 1 ? n * len : 0; };
    const i64 cross = 6 * static_cast<i64>(hb1) * hk1;
    const i64 on_ket = weigh(ncd, static_cast<i64>(f) * hk2) +
                       weigh(nab, static_cast<i64>(e) * (hb2 + 6 * hb1)) + e * cross;
    const i64 on_bra = weigh(ncd, static_cast<i64>(f) * (hk2 + 6 * hk1)) +
                       weigh(nab, static_cast<i64>(e) * hb2) + f * cross;
    cross_bra = on_bra < on_ket;
  }
  // Per bra (ket) component: the value sum and, on the cross side, the six
  // derivative sums.
  i64 bra_side() const { return hb2 + (cross_bra ? 0 : 6 * static_cast<i64>(hb1)); }
  i64 ket_side() const { return hk2 + (cross_bra ? 6 * static_cast<i64>(hk1) : 0); }
  // Per bra (ket) component of the accumulated sums: second derivatives
  // and, on the cross side, the six cross sums.
  i64 bra_acc() const { return hb + (cross_bra ? 6 * static_cast<i64>(hb1) : 0); }
  i64 ket_acc() const { return hk + (cross_bra ? 0 : 6 * static_cast<i64>(hk1)); }
};

// N[x ld + y] = R(x + y) over the rows and columns the products read:
// x < hk2 with y < hb, x < hb2 with y < hk, and x < hb1 with y < hk1 or
// x < hk1 with y < hb1 for the cross sums.
void hess_couple_matrix(double* N, const double* table, const HessSizes& z) {
  const int* codes = gint_hermite_codes();
  const int rows = std::max({z.hk2, z.hb2, z.cross_bra ? z.hk1 : z.hb1});
  for (int x = 0; x < rows; ++x) {
    const double* t = table + codes[x];
    double* row = N + static_cast<i64>(x) * z.ld;
    const int cross = z.cross_bra ? (x < z.hk1 ? z.hb1 : 0) : (x < z.hb1 ? z.hk1 : 0);
    const int n = std::max({x < z.hk2 ? z.hb : 0, x < z.hb2 ? z.hk : 0, cross});
    for (int y = 0; y < n; ++y) row[y] = t[codes[y]];
  }
}

// Coefficient products of one side of the second-derivative contraction:
// from the shell sets, or a single 1 for a primitive couple.
struct HessSide {
  const shell_set_rec* s1 = nullptr;
  const shell_set_rec* s2 = nullptr;
  int L1 = 0, L2 = 0;
  int count() const { return s1 == nullptr ? 1 : s1->l_count[L1] * s2->l_count[L2]; }
  bool fill(double* t, const prim_pair_rec& r) const {
    if (s1 == nullptr) {
      t[0] = 1.0;
      return true;
    }
    return record_coefficients(t, kPlain, r, s1, L1, s2, L2);
  }
};

// S[n][m] = sum over i of H[n][m-th component][i-th component] times
// (value block, with the cross: the six first-derivative blocks) of record
// r: n over the nH half-contracted density blocks, m over the e (bra side:
// rows of H) or f (ket side: columns of H) components; value sums of hv,
// derivative sums of hd doubles, side = hv + 6 hd when with_cross; pack:
// scratch of (bra ? f : e) side doubles.
void hess_record_sums(double* S, const double* H, int nH, const prim_pair_rec& r, int f, int e,
                      bool bra, int hv, int hd, bool with_cross, i64 side, double* pack) {
  const i64 h = static_cast<i64>(e) * f;
  const int m_count = bra ? e : f, i_count = bra ? f : e;
  const i64 hblk = hsize_derivatives(r.Lsum);
  // The blocks each i contributes, packed once as one row of side doubles.
  for (int i = 0; i < i_count; ++i) {
    const double* blk = r.buf + static_cast<i64>(i) * kHessSets * hblk;
    double* row = pack + i * side;
    std::copy(blk, blk + hv, row);
    if (with_cross)
      for (int x = 0; x < 6; ++x)
        std::copy(blk + (1 + x) * hblk, blk + (1 + x) * hblk + hd, row + hv + x * hd);
  }
  std::fill(S, S + nH * m_count * side, 0.0);
  for (int n = 0; n < nH; ++n)
    for (int m = 0; m < m_count; ++m) {
      double* y = S + (static_cast<i64>(n) * m_count + m) * side;
      for (int i = 0; i < i_count; ++i) {
        const double v = bra ? H[n * h + static_cast<i64>(m) * f + i]
                             : H[n * h + static_cast<i64>(i) * f + m];
        if (v == 0.0) continue;
        irec_axpy(y, pack + i * side, v, side);
      }
    }
}

// Where the 21 second-derivative blocks of a record go: first centre,
// second centre, mixed.
inline int hess_slot(int x, int first, int second, int mixed) {
  return x < 6 ? first + x : x < 12 ? second + x - 6 : mixed + x - 12;
}

// Cross block element of bra derivative p and ket derivative q.
inline int cross_slot(int p, int q) { return 33 + 9 * (p / 3) + 18 * (q / 3) + 3 * (q % 3) + p % 3; }

// sum += record r's derivative blocks dotted with its accumulated sums S
// (m components of acc doubles: H(Lsum) for the second derivatives, then,
// with cross, the six cross sums of H(Lsum - 1)); bra selects the slots.
void hess_record_dots(double* sum, const prim_pair_rec& r, const double* S, int m, i64 acc,
                      bool bra, bool cross) {
  const int L = r.Lsum, h = hsize_derivatives(L), h1 = hsize_derivatives(L - 1);
  const irec_dot_fn dot = irec_dot_kernels[L];
  const irec_dot_fn dot1 = irec_dot_kernels[L - 1];
  const int first = bra ? 0 : 12, second = bra ? 6 : 18, mixed = bra ? 24 : 69;
  for (int c = 0; c < m; ++c) {
    const double* s = S + c * acc;
    const double* blk = r.buf + static_cast<i64>(c) * kHessSets * h;
    for (int x = 0; x < 21; ++x)
      sum[hess_slot(x, first, second, mixed)] += dot(blk + (7 + x) * h, s);
    if (!cross) continue;
    // The record's own derivative x against the other side's derivative y.
    for (int y = 0; y < 6; ++y) {
      const double* cy = s + h + y * h1;
      for (int x = 0; x < 6; ++x)
        sum[bra ? cross_slot(x, y) : cross_slot(y, x)] += dot1(blk + (1 + x) * h, cy);
    }
  }
}

// dst (m vectors of n, stride ds) += scale sum over r < rows of src (m
// vectors of rows, stride ss) times row r of M.
[[gnu::always_inline]] inline void combine_many(double* dst, i64 ds, const double* src, i64 ss,
                                                int m, const double* M, int rows, i64 ld, int n,
                                                double scale) {
  for (int c = 0; c < m; ++c) irec_rows_combine(dst + c * ds, src + c * ss, M, rows, ld, n, scale);
}

// The couples of a bra and a ket list traced with the density D ([ab][cd]
// blocks of e x f), the coefficient products of each side from bside and
// kside. Ket records outer; the sums of every bra record and of the current
// ket record are dotted once.
[[gnu::target_clones("avx2", "default")]] void
hess_contract(const double* D, double* sum, const double* op, const prim_pair_rec* bra,
              const prim_pair_rec* ket, const HessSide& bside, const HessSide& kside, int nbra,
              int nket, int f, int e, double thr) {
  if (nbra <= 0 || nket <= 0) return;
  const int ncd = bside.count(), nab = kside.count();
  const HessSizes z(bra[0].Lsum, ket[0].Lsum, f, e, ncd, nab);
  const bool cb = z.cross_bra;
  const i64 h = static_cast<i64>(e) * f;
  const i64 bs = z.bra_side(), ks = z.ket_side(), ba = z.bra_acc(), ka = z.ket_acc();
  const i64 nW = f * ba, nY = e * ka;
  const i64 nYt = static_cast<i64>(nab) * e * bs, nZt = static_cast<i64>(ncd) * f * ks;
  const i64 total = kSeqDoublesDerivatives + HERMITE_TABLE_DOUBLES + static_cast<i64>(z.ld) * z.ld + f * ks +
                    e * bs + static_cast<i64>(nbra) * ncd + static_cast<i64>(nket) * nab +
                    nbra * (nW + nYt) + nket * nZt + nY + std::max(ncd, nab) * h + nbra + nket +
                    std::max(f * bs, e * ks);
  double* work = mem_take_doubles(total);
  double* seq = work;
  double* table = seq + kSeqDoublesDerivatives;
  double* M = table + HERMITE_TABLE_DOUBLES;
  double* Z = M + static_cast<i64>(z.ld) * z.ld;  // f x ks
  double* Yb = Z + f * ks;                         // e x bs
  double* tb = Yb + e * bs;                        // nbra x ncd coefficient products
  double* tk = tb + static_cast<i64>(nbra) * ncd;  // nket x nab
  double* W = tk + static_cast<i64>(nket) * nab;   // nbra x nW sums per bra record
  double* Yt = W + nbra * nW;                      // nbra x nYt
  double* Zt = Yt + nbra * nYt;                    // nket x nZt
  double* Y = Zt + nket * nZt;                     // sums of the current ket record
  double* Hs = Y + nY;                             // half-contracted density
  double* bflag = Hs + std::max(ncd, nab) * h;
  double* kflag = bflag + nbra;
  double* pack = kflag + nket; // packed record blocks of hess_record_sums
  std::fill(W, W + nbra * nW, 0.0);

  for (int p = 0; p < nbra; ++p) {
    double* t = tb + static_cast<i64>(p) * ncd;
    bflag[p] = bside.fill(t, bra[p]) ? 1.0 : 0.0;
    if (bflag[p] == 0.0) continue;
    // Hb[ab] = sum over cd of t[cd] D[ab][cd].
    for (int ab = 0; ab < nab; ++ab)
      if (!weighted_sum(Hs + ab * h, t, D + ab * ncd * h, ncd, h, h))
        std::fill(Hs + ab * h, Hs + (ab + 1) * h, 0.0);
    hess_record_sums(Yt + p * nYt, Hs, nab, bra[p], f, e, true, z.hb2, z.hb1, !cb, bs, pack);
  }
  for (int q = 0; q < nket; ++q) {
    double* t = tk + static_cast<i64>(q) * nab;
    kflag[q] = kside.fill(t, ket[q]) ? 1.0 : 0.0;
    if (kflag[q] == 0.0) continue;
    // H[cd] = sum over ab of t[ab] D[ab][cd].
    for (int cd = 0; cd < ncd; ++cd)
      if (!weighted_sum(Hs + cd * h, t, D + cd * h, nab, ncd * h, h))
        std::fill(Hs + cd * h, Hs + (cd + 1) * h, 0.0);
    double* zt = Zt + q * nZt;
    hess_record_sums(zt, Hs, ncd, ket[q], f, e, false, z.hk2, z.hk1, cb, ks, pack);
    // The ket sign, folded in once.
    const double* sg = order_signs();
    for (i64 c = 0; c < static_cast<i64>(ncd) * f; ++c) {
      double* y = zt + c * ks;
      for (int u = 0; u < z.hk2; ++u) y[u] *= sg[u];
      if (cb)
        for (int x = 0; x < 6; ++x)
          for (int u = 0; u < z.hk1; ++u) y[z.hk2 + x * z.hk1 + u] *= sg[u];
    }
  }

  for (int q = 0; q < nket; ++q) {
    if (kflag[q] == 0.0) continue;
    const prim_pair_rec& kr = ket[q];
    const double* zt = Zt + q * nZt;
    const double* tq = tk + static_cast<i64>(q) * nab;
    std::fill(Y, Y + nY, 0.0);
    bool anyk = false;
    for (int p = 0; p < nbra; ++p) {
      if (bflag[p] == 0.0) continue;
      const prim_pair_rec& br = bra[p];
      double pf, rho;
      if (!couple_passes(br, kr, thr, false, pf, rho)) continue;
      couple_table_derivatives(seq, table, br, kr, op, pf, rho, z.Lb + z.Lk - 2);
      hess_couple_matrix(M, table, z);
      // Bra side: W_p += (sum t_p Zt_q) N.
      const double* tp = tb + static_cast<i64>(p) * ncd;
      const double* src = zt;
      double scale = 1.0;
      bool use = true;
      if (ncd == 1)
        scale = tp[0];
      else if (weighted_sum(Z, tp, zt, ncd, f * ks, f * ks))
        src = Z;
      else
        use = false;
      if (use && scale != 0.0) {
        double* Wp = W + p * nW;
        combine_many(Wp, ba, src, ks, f, M, z.hk2, z.ld, z.hb, scale);
        if (cb)
          for (int x = 0; x < 6; ++x)
            combine_many(Wp + z.hb + x * z.hb1, ba, src + z.hk2 + x * z.hk1, ks, f, M, z.hk1,
                         z.ld, z.hb1, scale);
      }
      // Ket side: Y_q += (sum t_q Yt_p) N (ket sign after).
      const double* yt = Yt + p * nYt;
      src = yt;
      scale = 1.0;
      use = true;
      if (nab == 1)
        scale = tq[0];
      else if (weighted_sum(Yb, tq, yt, nab, e * bs, e * bs))
        src = Yb;
      else
        use = false;
      if (use && scale != 0.0) {
        combine_many(Y, ka, src, bs, e, M, z.hb2, z.ld, z.hk, scale);
        if (!cb)
          for (int x = 0; x < 6; ++x)
            combine_many(Y + z.hk + x * z.hk1, ka, src + z.hb2 + x * z.hb1, bs, e, M, z.hb1,
                         z.ld, z.hk1, scale);
      }
      anyk = true;
    }
    if (!anyk) continue;
    const double* sg = order_signs();
    for (int c = 0; c < e; ++c) {
      double* y = Y + c * ka;
      for (int u = 0; u < z.hk; ++u) y[u] *= sg[u];
      if (!cb)
        for (int x = 0; x < 6; ++x)
          for (int u = 0; u < z.hk1; ++u) y[z.hk + x * z.hk1 + u] *= sg[u];
    }
    hess_record_dots(sum, kr, Y, e, ka, false, !cb);
  }
  for (int p = 0; p < nbra; ++p)
    if (bflag[p] != 0.0) hess_record_dots(sum, bra[p], W + p * nW, f, ba, true, cb);
  mem(work, 0, -1);
}

} // namespace

void int2e_grad_prim_kernel(double* g, const double* P, const double* op, const prim_pair_rec* bra,
                            const prim_pair_rec* ket, int f, int e, double thr) {
  const double* Pp[1] = {P};
  prim_kernel(g, kPlain, Pp, op, bra, ket, f, e, thr);
}

void int2e_grad_prim_kernel_rel(double* g, const double* P_LL, const double* P_SL,
                                const double* P_LS, const double* P_SS, const prim_pair_rec* bra,
                                const prim_pair_rec* ket, int f, int e, double thr) {
  // Slots [bra kind][ket kind], kind 0 the product, 1 the gradient product.
  const double* Pp[4] = {P_LL, P_LS, P_SL, P_SS};
  prim_kernel(g, kRel, Pp, nullptr, bra, ket, f, e, thr);
}

void int2e_grad_density_contract(const double* D, double* g, const double* op,
                                 const prim_pair_rec* bra, const prim_pair_rec* ket,
                                 const shell_set_rec* set_d, const shell_set_rec* set_c,
                                 const shell_set_rec* set_b, const shell_set_rec* set_a, int nbra,
                                 int nket, int Ld, int Lc, int Lb, int La, double thr) {
  density_contract(kPlain, D, g, op, bra, ket, set_d, set_c, set_b, set_a, nbra, nket, Ld, Lc, Lb,
                   La, thr);
}

void int2e_grad_density_contract_rel(const double* D, double* g, const prim_pair_rec* bra,
                                     const prim_pair_rec* ket, const shell_set_rec* set_d,
                                     const shell_set_rec* set_c, const shell_set_rec* set_b,
                                     const shell_set_rec* set_a, int nbra, int nket, int Ld, int Lc,
                                     int Lb, int La, double thr) {
  density_contract(kRel, D, g, nullptr, bra, ket, set_d, set_c, set_b, set_a, nbra, nket, Ld, Lc,
                   Lb, La, thr);
}

int int2e_deriv1_prim_kernel(double* out, const double* op, const prim_pair_rec* bra,
                             const prim_pair_rec* ket, int f, int e, double thr) {
  double pf, rho;
  if (!couple_passes(*bra, *ket, thr, false, pf, rho)) return 1;
  const int Lb = bra->Lsum, Lk = ket->Lsum;
  const i64 hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk);
  double* work = mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + e * hb + f * hk);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* X = w.Yb + e * hb;
  double* Yv = X + e * hb;
  std::fill(X, X + e * hb + f * hk, 0.0);
  couple_table_derivatives(w.seq, w.table, *bra, *ket, op, pf, rho, Lb + Lk - 1);
  couple_matrix(w.M, w.table, static_cast<int>(hk), hsize_derivatives(Lk - 1), static_cast<int>(hb),
                hsize_derivatives(Lb - 1));
  couple_gathers(*bra, *ket, f, e, w, X, Yv);
  sign_ket_sums(Yv, f, static_cast<int>(hk));
  std::fill(out, out + 12 * static_cast<i64>(e) * f, 0.0);
  derivative_blocks(out, bra, X, ket, Yv, f, e);
  mem(work, 0, -1);
  return 0;
}

[[gnu::target_clones("avx2", "default")]] void
int2e_deriv1_shellpair_kernel(double* O, const prim_pair_rec* bra, const prim_pair_rec* ket,
                              int nbra, int nket, int f, int e, double thr) {
  std::fill(O, O + 12 * static_cast<i64>(e) * f, 0.0);
  if (nbra <= 0 || nket <= 0) return;
  const int Lb = bra[0].Lsum, Lk = ket[0].Lsum;
  const i64 hb = hsize_derivatives(Lb), hk = hsize_derivatives(Lk);
  const i64 nX = e * hb, nY = f * hk;
  double* work =
      mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + nbra * nX + nket * nY + nbra + nket);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* X = w.Yb + e * hb;  // per bra record
  double* Yv = X + nbra * nX; // per ket record
  double* bused = Yv + nket * nY;
  double* kused = bused + nbra;
  std::fill(X, X + nbra * nX + nket * nY + nbra + nket, 0.0);
  for (int p = 0; p < nbra; ++p)
    for (int q = 0; q < nket; ++q) {
      double pf, rho;
      if (!couple_passes(bra[p], ket[q], thr, true, pf, rho)) continue;
      couple_table_derivatives(w.seq, w.table, bra[p], ket[q], nullptr, pf, rho, Lb + Lk - 1);
      couple_matrix(w.M, w.table, static_cast<int>(hk), hsize_derivatives(Lk - 1), static_cast<int>(hb),
                    hsize_derivatives(Lb - 1));
      couple_gathers(bra[p], ket[q], f, e, w, X + p * nX, Yv + q * nY);
      bused[p] = kused[q] = 1.0;
    }
  for (int p = 0; p < nbra; ++p)
    if (bused[p] != 0.0) derivative_blocks(O, bra + p, X + p * nX, nullptr, nullptr, f, e);
  for (int q = 0; q < nket; ++q)
    if (kused[q] != 0.0) {
      sign_ket_sums(Yv + q * nY, f, static_cast<int>(hk));
      derivative_blocks(O, nullptr, nullptr, ket + q, Yv + q * nY, f, e);
    }
  mem(work, 0, -1);
}

// Value-side products of every couple are summed per record before the
// derivative blocks are dotted: for bra record p and ket shell pair ab,
// X_p,ab = sum over ket records q of t_q[ab] X_pq; for ket record q and bra
// shell pair cd, Yv_q,cd = sum over p of t_p[cd] Yv_pq. Each record's
// derivative blocks are then dotted once per shell pair of the other side
// instead of once per couple.
[[gnu::target_clones("avx2", "default")]] void
int2e_deriv1_lblock_contract(double* O, const double* op, const prim_pair_rec* bra,
                             const prim_pair_rec* ket, const shell_set_rec* set_d,
                             const shell_set_rec* set_c, const shell_set_rec* set_b,
                             const shell_set_rec* set_a, int nbra, int nket, int Ld, int Lc, int Lb,
                             int La, double thr) {
  const int na = set_a->l_count[La], nb = set_b->l_count[Lb];
  const int nc = set_c->l_count[Lc], nd = set_d->l_count[Ld];
  const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
  const i64 ef = static_cast<i64>(e) * f;
  const i64 h12 = 12 * ef;
  const int ncd = nc * nd, nab = na * nb;
  std::fill(O, O + static_cast<i64>(nab) * ncd * h12, 0.0);
  if (nbra <= 0 || nket <= 0) return;
  const int LB = bra[0].Lsum, LK = ket[0].Lsum;
  const i64 hb = hsize_derivatives(LB), hk = hsize_derivatives(LK);
  const i64 nX = e * hb, nY = f * hk;
  const i64 total = couple_work_doubles(LB, LK, f, e) + nX + nY +
                    static_cast<i64>(nbra) * (ncd + nab * nX) +
                    static_cast<i64>(nket) * (nab + ncd * nY) + nbra + nket + h12;
  double* work = mem_take_doubles(total);
  const CoupleWork w = carve_couple_work(work, LB, LK, f, e);
  double* X = w.Yb + e * hb;                            // one couple
  double* Yv = X + nX;                                  // one couple
  double* tb = Yv + nY;                                 // nbra x ncd
  double* tk = tb + static_cast<i64>(nbra) * ncd;       // nket x nab
  double* Xs = tk + static_cast<i64>(nket) * nab;       // nbra x nab x nX
  double* Ys = Xs + static_cast<i64>(nbra) * nab * nX;  // nket x ncd x nY
  double* bused = Ys + static_cast<i64>(nket) * ncd * nY;
  double* kused = bused + nbra;
  double* blk = kused + nket; // 12 ef
  std::fill(Xs, Xs + static_cast<i64>(nbra) * nab * nX + static_cast<i64>(nket) * ncd * nY +
                    nbra + nket,
            0.0);
  const auto coefficients = [](double* t, const shell_set_rec* s2, int x2, int L2, int n2,
                               const shell_set_rec* s1, int x1, int L1, int n1) {
    const double* u2 = coef_row_derivatives(s2->c1, s2, x2, L2);
    const double* u1 = coef_row_derivatives(s1->c1, s1, x1, L1);
    bool any = false;
    for (int i1 = 0; i1 < n1; ++i1)
      for (int i2 = 0; i2 < n2; ++i2) {
        t[i1 * n2 + i2] = u2[i2] * u1[i1];
        any = any || t[i1 * n2 + i2] != 0.0;
      }
    return any;
  };
  for (int p = 0; p < nbra; ++p)
    bused[p] = coefficients(tb + static_cast<i64>(p) * ncd, set_d, bra[p].ia, Ld, nd, set_c,
                            bra[p].ib, Lc, nc)
                   ? -1.0
                   : 0.0;
  for (int q = 0; q < nket; ++q)
    kused[q] = coefficients(tk + static_cast<i64>(q) * nab, set_b, ket[q].ia, Lb, nb, set_a,
                            ket[q].ib, La, na)
                   ? -1.0
                   : 0.0;
  for (int q = 0; q < nket; ++q) {
    if (kused[q] == 0.0) continue;
    const double* tq = tk + static_cast<i64>(q) * nab;
    double* Yq = Ys + static_cast<i64>(q) * ncd * nY;
    for (int p = 0; p < nbra; ++p) {
      if (bused[p] == 0.0) continue;
      double pf, rho;
      if (!couple_passes(bra[p], ket[q], thr, false, pf, rho)) continue;
      couple_table_derivatives(w.seq, w.table, bra[p], ket[q], op, pf, rho, LB + LK - 1);
      couple_matrix(w.M, w.table, static_cast<int>(hk), hsize_derivatives(LK - 1), static_cast<int>(hb),
                    hsize_derivatives(LB - 1));
      std::fill(X, X + nX + nY, 0.0);
      couple_gathers(bra[p], ket[q], f, e, w, X, Yv);
      double* Xp = Xs + static_cast<i64>(p) * nab * nX;
      for (int ab = 0; ab < nab; ++ab)
        if (tq[ab] != 0.0) irec_axpy(Xp + ab * nX, X, tq[ab], nX);
      const double* tp = tb + static_cast<i64>(p) * ncd;
      for (int cd = 0; cd < ncd; ++cd)
        if (tp[cd] != 0.0) irec_axpy(Yq + cd * nY, Yv, tp[cd], nY);
      bused[p] = kused[q] = 1.0;
    }
  }
  // O[ab][cd] += t_p[cd] (bra blocks of p . X_p,ab) and t_q[ab] (ket blocks
  // of q . s Yv_q,cd).
  for (int p = 0; p < nbra; ++p) {
    if (bused[p] != 1.0) continue;
    const double* tp = tb + static_cast<i64>(p) * ncd;
    for (int ab = 0; ab < nab; ++ab) {
      std::fill(blk, blk + 6 * ef, 0.0);
      derivative_blocks(blk, bra + p, Xs + (static_cast<i64>(p) * nab + ab) * nX, nullptr, nullptr,
                        f, e);
      double* Oab = O + static_cast<i64>(ab) * ncd * h12;
      for (int cd = 0; cd < ncd; ++cd)
        if (tp[cd] != 0.0) irec_axpy(Oab + cd * h12, blk, tp[cd], 6 * ef);
    }
  }
  for (int q = 0; q < nket; ++q) {
    if (kused[q] != 1.0) continue;
    const double* tq = tk + static_cast<i64>(q) * nab;
    for (int cd = 0; cd < ncd; ++cd) {
      double* y = Ys + (static_cast<i64>(q) * ncd + cd) * nY;
      sign_ket_sums(y, f, static_cast<int>(hk));
      std::fill(blk, blk + h12, 0.0);
      derivative_blocks(blk, nullptr, nullptr, ket + q, y, f, e);
      for (int ab = 0; ab < nab; ++ab)
        if (tq[ab] != 0.0)
          irec_axpy(O + (static_cast<i64>(ab) * ncd + cd) * h12 + 6 * ef, blk + 6 * ef, tq[ab],
                    6 * ef);
    }
  }
  mem(work, 0, -1);
}

void int2e_hess_prim_kernel(double* sum, const double* P, const double* op,
                            const prim_pair_rec* bra, const prim_pair_rec* ket, int f, int e,
                            double thr) {
  double pf, rho;
  if (!couple_passes(*bra, *ket, thr, false, pf, rho)) return;
  hess_contract(P, sum, op, bra, ket, HessSide{}, HessSide{}, 1, 1, f, e, thr);
}

void int2e_hess_density_contract(const double* D, double* sum, const double* op,
                                 const prim_pair_rec* bra, const prim_pair_rec* ket,
                                 const shell_set_rec* set_d, const shell_set_rec* set_c,
                                 const shell_set_rec* set_b, const shell_set_rec* set_a, int nbra,
                                 int nket, int Ld, int Lc, int Lb, int La, double thr) {
  const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
  hess_contract(D, sum, op, bra, ket, HessSide{set_d, set_c, Ld, Lc},
                HessSide{set_b, set_a, Lb, La}, nbra, nket, f, e, thr);
}

} // namespace talvero
