// Four-centre first-derivative kernels.
//
// For one primitive couple the Hermite table R (order Lb + Lk - 1) is laid
// out once as a dense matrix M[tk][tb] = (-1)^|tk| R(tk + tb), the ket sign
// folded in, so that every contraction with it runs over contiguous rows.
// With the bra value blocks Bv_j, bra derivative blocks Bx_j and the ket
// blocks Kv_k, Kx_k:
//   d(j|k)/dX(bra) = Bx_j . (Kv_k M),   d(j|k)/dX(ket) = Kx_k . (M Bv_j).
// The density-traced forms contract the density into the value side first
// (Z_j = sum_k P[k][j] Kv_k, Yb_k = sum_j P[k][j] Bv_j), accumulate Z M over
// all ket records of a bra record and M Yb over all bra records of a ket
// record, and take the derivative dot products once per record.
#include "integrals/eri/eri_derivatives.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kInvTwoPi52 = 1.0 / kTwoPi52; // 0.028582178201868143
constexpr int kSeqDoubles = 48;

const int* hermite_codes() {
  static const int* codes = [] {
    const int* c = nullptr;
    gint_cart_tables(nullptr, nullptr, &c);
    return c;
  }();
  return codes;
}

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

inline int hsize(int L) { return L < 0 ? 0 : gint_ncomp(L); }

// Prefactor and reduced exponent of a couple; whether it passes the bound.
inline bool couple_passes(const prim_pair_rec& b, const prim_pair_rec& k, double thr, bool strict,
                          double& pf, double& rho) {
  pf = b.K * k.K * kInvTwoPi52;
  rho = b.p * k.p / (b.p + k.p);
  const double s = std::fabs(std::sqrt(rho) * pf);
  return strict ? !(thr > s) : thr < s;
}

// Boys values for the operator and the Hermite table of order n from
// P(bra) - P(ket).
void couple_table(double* seq, double* table, const prim_pair_rec& b, const prim_pair_rec& k,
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

// M[tk hb + tb] = (-1)^|tk| R(tk + tb): rows tk < hk1 over every tb < hb,
// rows hk1 <= tk < hk over tb < hb1 only (their other entries would need a
// higher order than the table holds and are never read).
void dense_couple(double* M, const double* table, int hk, int hk1, int hb, int hb1) {
  const int* codes = hermite_codes();
  const double* sg = order_signs();
  for (int tk = 0; tk < hk; ++tk) {
    const double* t = table + codes[tk];
    const double s = sg[tk];
    double* row = M + static_cast<i64>(tk) * hb;
    const int n = tk < hk1 ? hb : hb1;
    for (int tb = 0; tb < n; ++tb) row[tb] = s * t[codes[tb]];
  }
}

// Pairs of doubles, element-wise (the sums are those of scalar loops).
using pair2 = double __attribute__((vector_size(16)));
inline pair2 load2(const double* p) {
  pair2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2(double* p, pair2 v) { std::memcpy(p, &v, sizeof v); }

// w[0..n) += sum over r < rows of z[r] M[r ld + 0..n).
inline void rows_combine(double* w, const double* z, const double* M, int rows, i64 ld, int n) {
  for (int r = 0; r < rows; ++r) {
    const double c = z[r];
    if (c == 0.0) continue;
    const double* row = M + r * ld;
    const pair2 cc = {c, c};
    int t = 0;
    for (; t + 2 <= n; t += 2) store2(w + t, load2(w + t) + cc * load2(row + t));
    if (t < n) w[t] += c * row[t];
  }
}

// y[r] += M[r ld + 0..n) . x for r < rows.
inline void rows_dot(double* y, const double* M, const double* x, int rows, i64 ld, int n) {
  for (int r = 0; r < rows; ++r) {
    const double* row = M + r * ld;
    pair2 s = {0.0, 0.0};
    int t = 0;
    for (; t + 2 <= n; t += 2) s += load2(row + t) * load2(x + t);
    double v = s[0] + s[1];
    if (t < n) v += row[t] * x[t];
    y[r] += v;
  }
}

// y[0..n) += a x[0..n).
inline void axpy(double* y, const double* x, double a, i64 n) {
  const pair2 aa = {a, a};
  i64 t = 0;
  for (; t + 2 <= n; t += 2) store2(y + t, load2(y + t) + aa * load2(x + t));
  if (t < n) y[t] += a * x[t];
}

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
  const i64 hb = hsize(Lb), hk = hsize(Lk);
  return kSeqDoubles + HERMITE_TABLE_DOUBLES + hb * hk + f * hk + e * hb;
}

CoupleWork carve_couple_work(double* w, int Lb, int Lk, int f, int e) {
  const i64 hb = hsize(Lb), hk = hsize(Lk);
  CoupleWork c;
  c.seq = w;
  c.table = w + kSeqDoubles;
  c.M = c.table + HERMITE_TABLE_DOUBLES;
  c.Z = c.M + hb * hk;
  c.Yb = c.Z + f * hk;
  return c;
}

// Adds the couple (b, k), whose table and dense matrix are in w, traced with
// the densities P[kb nk + kk] (e x f, null for none) to W (nk blocks of f hb:
// bra-space sums for the bra derivatives) and Y (nk blocks of e hk: ket-space
// sums for the ket derivatives).
void couple_trace(const Kinds& K, const prim_pair_rec& b, const prim_pair_rec& k,
                  const double* const* P, int f, int e, const CoupleWork& w, double* W,
                  double* Y) {
  const int Lb = b.Lsum, Lk = k.Lsum;
  const int hb = hsize(Lb), hk = hsize(Lk), hb1 = hsize(Lb - 1), hk1 = hsize(Lk - 1);
  const int nk = K.nk;
  for (int kb = 0; kb < nk; ++kb) {
    std::fill(w.Z, w.Z + static_cast<i64>(f) * hk1, 0.0);
    bool any = false;
    for (int kk = 0; kk < nk; ++kk) {
      const double* Pk = P[kb * nk + kk];
      if (Pk == nullptr) continue;
      const int hv = hsize(Lk - K.vo[kk]);
      for (int c = 0; c < e; ++c) {
        const double* Kv = k.buf + (static_cast<i64>(c) * K.stride + K.vb[kk]) * hk;
        const double* row = Pk + static_cast<i64>(c) * f;
        for (int j = 0; j < f; ++j)
          if (row[j] != 0.0) {
            axpy(w.Z + static_cast<i64>(j) * hk1, Kv, row[j], hv);
            any = true;
          }
      }
    }
    if (!any) continue;
    const int hd = hsize(Lb - K.dro[kb]);
    double* Wk = W + static_cast<i64>(kb) * f * hb;
    for (int j = 0; j < f; ++j)
      rows_combine(Wk + static_cast<i64>(j) * hb, w.Z + static_cast<i64>(j) * hk1, w.M, hk1, hb,
                   hd);
  }
  for (int kk = 0; kk < nk; ++kk) {
    std::fill(w.Yb, w.Yb + static_cast<i64>(e) * hb1, 0.0);
    bool any = false;
    for (int kb = 0; kb < nk; ++kb) {
      const double* Pk = P[kb * nk + kk];
      if (Pk == nullptr) continue;
      const int hv = hsize(Lb - K.vo[kb]);
      for (int c = 0; c < e; ++c) {
        const double* row = Pk + static_cast<i64>(c) * f;
        double* yb = w.Yb + static_cast<i64>(c) * hb1;
        for (int j = 0; j < f; ++j)
          if (row[j] != 0.0) {
            axpy(yb, b.buf + (static_cast<i64>(j) * K.stride + K.vb[kb]) * hb, row[j], hv);
            any = true;
          }
      }
    }
    if (!any) continue;
    const int hd = hsize(Lk - K.dro[kk]);
    double* Yk = Y + static_cast<i64>(kk) * e * hk;
    for (int c = 0; c < e; ++c)
      rows_dot(Yk + static_cast<i64>(c) * hk, w.M, w.Yb + static_cast<i64>(c) * hb1, hd, hb, hb1);
  }
}

// g[x] += sum over kinds and components of (derivative block x) . S, for
// the six derivative blocks of one record (S as couple_trace leaves W or Y).
void record_dots(double* g, const Kinds& K, const prim_pair_rec& r, const double* S, int m) {
  const int L = r.Lsum, h = hsize(L);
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
  const i64 hb = hsize(Lb), hk = hsize(Lk);
  const i64 nW = K.nk * f * hb, nY = K.nk * e * hk;
  double* work = mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + nW + nY);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* W = w.Yb + e * hb;
  double* Y = W + nW;
  std::fill(W, W + nW + nY, 0.0);
  couple_table(w.seq, w.table, *bra, *ket, op, pf, rho, Lb + Lk - 1);
  dense_couple(w.M, w.table, static_cast<int>(hk), hsize(Lk - 1), static_cast<int>(hb),
               hsize(Lb - 1));
  couple_trace(K, *bra, *ket, P, f, e, w, W, Y);
  record_dots(g, K, *bra, W, f);
  record_dots(g + 6, K, *ket, Y, e);
  mem(work, 0, -1);
}

// Coefficient row of the shells of L for exponent index x.
inline const double* coef_row(const double* matrix, const shell_set_rec* set, int x, int L) {
  return matrix + static_cast<i64>(x) * set->ns + set->l_first[L];
}

// The (atom, L) quartet: density contracted to every couple, ket side
// first; all couples of a bra record summed before its derivative dots.
void density_contract(const Kinds& K, const double* D, double* g, const double* op,
                      const prim_pair_rec* bra, const prim_pair_rec* ket,
                      const shell_set_rec* set_d, const shell_set_rec* set_c,
                      const shell_set_rec* set_b, const shell_set_rec* set_a, int nbra, int nket,
                      int Ld, int Lc, int Lb, int La, double thr) {
  if (nbra <= 0 || nket <= 0) return;
  const bool rel = K.nk == 2;
  const int nk = K.nk;
  const int na = set_a->l_count[La], nb = set_b->l_count[Lb];
  const int nc = set_c->l_count[Lc], nd = set_d->l_count[Ld];
  const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
  const i64 h = static_cast<i64>(e) * f;
  const i64 ncd = static_cast<i64>(nc) * nd;
  const int LB = bra[0].Lsum, LK = ket[0].Lsum;
  const i64 hb = hsize(LB), hk = hsize(LK);
  const i64 nW = nk * f * hb, nY = nk * e * hk;

  const i64 total = couple_work_doubles(LB, LK, f, e) + nk * ncd * h + nk * nk * h +
                    static_cast<i64>(nbra) * nW + nY + nbra;
  double* work = mem_take_doubles(total);
  const CoupleWork w = carve_couple_work(work, LB, LK, f, e);
  double* Hc = w.Yb + e * hb;          // nk x (n_c n_d h): half-contracted densities
  double* Pd = Hc + nk * ncd * h;      // nk^2 x h: primitive densities
  double* W = Pd + nk * nk * h;        // nbra x nW
  double* Y = W + nbra * nW;           // nY
  double* used = Y + nY;               // nbra flags
  std::fill(W, W + nbra * nW, 0.0);
  std::fill(used, used + nbra, 0.0);
  const double* Pp[4] = {nullptr, nullptr, nullptr, nullptr};

  for (int q = 0; q < nket; ++q) {
    const prim_pair_rec& kr = ket[q];
    // Half-contraction over the ket shells: H_L with u_b u_a, H_S with
    // v_b v_a / 4.
    const double* ub = coef_row(set_b->c1, set_b, kr.ia, Lb);
    const double* ua = coef_row(set_a->c1, set_a, kr.ib, La);
    const double* vb = rel ? coef_row(set_b->c2, set_b, kr.ia, Lb) : nullptr;
    const double* va = rel ? coef_row(set_a->c2, set_a, kr.ib, La) : nullptr;
    std::fill(Hc, Hc + nk * ncd * h, 0.0);
    bool anyH[2] = {false, false};
    for (int sa = 0; sa < na; ++sa)
      for (int sb = 0; sb < nb; ++sb) {
        const double* src = D + (static_cast<i64>(sa) * nb + sb) * ncd * h;
        const double tL = ub[sb] * ua[sa];
        if (tL != 0.0) {
          axpy(Hc, src, tL, ncd * h);
          anyH[0] = true;
        }
        if (rel) {
          const double tS = 0.25 * vb[sb] * va[sa];
          if (tS != 0.0) {
            axpy(Hc + ncd * h, src, tS, ncd * h);
            anyH[1] = true;
          }
        }
      }
    if (!anyH[0] && !anyH[1]) continue;
    std::fill(Y, Y + nY, 0.0);
    bool anyk = false;
    for (int p = 0; p < nbra; ++p) {
      const prim_pair_rec& br = bra[p];
      double pf, rho;
      if (!couple_passes(br, kr, thr, false, pf, rho)) continue;
      // Contraction over the bra shells: P[kb nk + kk].
      const double* ud = coef_row(set_d->c1, set_d, br.ia, Ld);
      const double* uc = coef_row(set_c->c1, set_c, br.ib, Lc);
      const double* vd = rel ? coef_row(set_d->c2, set_d, br.ia, Ld) : nullptr;
      const double* vc = rel ? coef_row(set_c->c2, set_c, br.ib, Lc) : nullptr;
      bool any = false;
      for (int kb = 0; kb < nk; ++kb)
        for (int kk = 0; kk < nk; ++kk) {
          const int slot = kb * nk + kk;
          Pp[slot] = nullptr;
          if (!anyH[kk]) continue;
          double* P = Pd + slot * h;
          const double* Hk = Hc + kk * ncd * h;
          bool nz = false;
          for (int sc = 0; sc < nc; ++sc)
            for (int sd = 0; sd < nd; ++sd) {
              const double t = kb == 0 ? ud[sd] * uc[sc] : 0.25 * vd[sd] * vc[sc];
              if (t == 0.0) continue;
              const double* src = Hk + (static_cast<i64>(sc) * nd + sd) * h;
              if (!nz) {
                for (i64 x = 0; x < h; ++x) P[x] = t * src[x];
                nz = true;
              } else {
                axpy(P, src, t, h);
              }
            }
          if (nz) {
            Pp[slot] = P;
            any = true;
          }
        }
      if (!any) continue;
      couple_table(w.seq, w.table, br, kr, op, pf, rho, LB + LK - 1);
      dense_couple(w.M, w.table, static_cast<int>(hk), hsize(LK - 1), static_cast<int>(hb),
                   hsize(LB - 1));
      couple_trace(K, br, kr, Pp, f, e, w, W + p * nW, Y);
      used[p] = 1.0;
      anyk = true;
    }
    if (anyk) record_dots(g + 6, K, kr, Y, e);
  }
  for (int p = 0; p < nbra; ++p)
    if (used[p] != 0.0) record_dots(g, K, bra[p], W + p * nW, f);
  mem(work, 0, -1);
}

// The value-side gathers of one couple for contracted derivative integrals:
// X (e blocks of hb) = Kv_k M and Yv (f blocks of hk) = M Bv_j, added.
void couple_gathers(const prim_pair_rec& b, const prim_pair_rec& k, int f, int e,
                    const CoupleWork& w, double* X, double* Yv) {
  const int Lb = b.Lsum, Lk = k.Lsum;
  const int hb = hsize(Lb), hk = hsize(Lk), hb1 = hsize(Lb - 1), hk1 = hsize(Lk - 1);
  for (int c = 0; c < e; ++c)
    rows_combine(X + static_cast<i64>(c) * hb, k.buf + static_cast<i64>(c) * 7 * hk, w.M, hk1, hb,
                 hb);
  for (int j = 0; j < f; ++j)
    rows_dot(Yv + static_cast<i64>(j) * hk, w.M, b.buf + static_cast<i64>(j) * 7 * hb, hk, hb,
             hb1);
}

// O[x][k][j] += (bra block 1+x of j) . X_k and O[6+x][k][j] += (ket block
// 1+x of k) . Yv_j, for the records whose sums are given (null: skipped).
void derivative_blocks(double* O, const prim_pair_rec* b, const double* X,
                       const prim_pair_rec* k, const double* Yv, int f, int e) {
  const i64 ef = static_cast<i64>(e) * f;
  if (b != nullptr) {
    const int L = b->Lsum, h = hsize(L);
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
    const int L = k->Lsum, h = hsize(L);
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

} // namespace

void int2e_grad_prim_kernel(double* g, const double* P, const double* op,
                            const prim_pair_rec* bra, const prim_pair_rec* ket, int f, int e,
                            double thr) {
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
                                     const shell_set_rec* set_a, int nbra, int nket, int Ld,
                                     int Lc, int Lb, int La, double thr) {
  density_contract(kRel, D, g, nullptr, bra, ket, set_d, set_c, set_b, set_a, nbra, nket, Ld, Lc,
                   Lb, La, thr);
}

int int2e_deriv1_prim_kernel(double* out, const double* op, const prim_pair_rec* bra,
                             const prim_pair_rec* ket, int f, int e, double thr) {
  double pf, rho;
  if (!couple_passes(*bra, *ket, thr, false, pf, rho)) return 1;
  const int Lb = bra->Lsum, Lk = ket->Lsum;
  const i64 hb = hsize(Lb), hk = hsize(Lk);
  double* work = mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + e * hb + f * hk);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* X = w.Yb + e * hb;
  double* Yv = X + e * hb;
  std::fill(X, X + e * hb + f * hk, 0.0);
  couple_table(w.seq, w.table, *bra, *ket, op, pf, rho, Lb + Lk - 1);
  dense_couple(w.M, w.table, static_cast<int>(hk), hsize(Lk - 1), static_cast<int>(hb),
               hsize(Lb - 1));
  couple_gathers(*bra, *ket, f, e, w, X, Yv);
  std::fill(out, out + 12 * static_cast<i64>(e) * f, 0.0);
  derivative_blocks(out, bra, X, ket, Yv, f, e);
  mem(work, 0, -1);
  return 0;
}

void int2e_deriv1_shellpair_kernel(double* O, const prim_pair_rec* bra, const prim_pair_rec* ket,
                                   int nbra, int nket, int f, int e, double thr) {
  std::fill(O, O + 12 * static_cast<i64>(e) * f, 0.0);
  if (nbra <= 0 || nket <= 0) return;
  const int Lb = bra[0].Lsum, Lk = ket[0].Lsum;
  const i64 hb = hsize(Lb), hk = hsize(Lk);
  const i64 nX = e * hb, nY = f * hk;
  double* work = mem_take_doubles(couple_work_doubles(Lb, Lk, f, e) + nbra * nX + nket * nY +
                                  nbra + nket);
  const CoupleWork w = carve_couple_work(work, Lb, Lk, f, e);
  double* X = w.Yb + e * hb; // per bra record
  double* Yv = X + nbra * nX; // per ket record
  double* bused = Yv + nket * nY;
  double* kused = bused + nbra;
  std::fill(X, X + nbra * nX + nket * nY + nbra + nket, 0.0);
  for (int p = 0; p < nbra; ++p)
    for (int q = 0; q < nket; ++q) {
      double pf, rho;
      if (!couple_passes(bra[p], ket[q], thr, true, pf, rho)) continue;
      couple_table(w.seq, w.table, bra[p], ket[q], nullptr, pf, rho, Lb + Lk - 1);
      dense_couple(w.M, w.table, static_cast<int>(hk), hsize(Lk - 1), static_cast<int>(hb),
                   hsize(Lb - 1));
      couple_gathers(bra[p], ket[q], f, e, w, X + p * nX, Yv + q * nY);
      bused[p] = kused[q] = 1.0;
    }
  for (int p = 0; p < nbra; ++p)
    if (bused[p] != 0.0) derivative_blocks(O, bra + p, X + p * nX, nullptr, nullptr, f, e);
  for (int q = 0; q < nket; ++q)
    if (kused[q] != 0.0) derivative_blocks(O, nullptr, nullptr, ket + q, Yv + q * nY, f, e);
  mem(work, 0, -1);
}

void int2e_deriv1_lblock_contract(double* O, const double* op, const prim_pair_rec* bra,
                                  const prim_pair_rec* ket, const shell_set_rec* set_d,
                                  const shell_set_rec* set_c, const shell_set_rec* set_b,
                                  const shell_set_rec* set_a, int nbra, int nket, int Ld, int Lc,
                                  int Lb, int La, double thr) {
  const int na = set_a->l_count[La], nb = set_b->l_count[Lb];
  const int nc = set_c->l_count[Lc], nd = set_d->l_count[Ld];
  const int f = (2 * Ld + 1) * (2 * Lc + 1), e = (2 * Lb + 1) * (2 * La + 1);
  const i64 h12 = 12 * static_cast<i64>(e) * f;
  const i64 ncd = static_cast<i64>(nc) * nd;
  std::fill(O, O + static_cast<i64>(na) * nb * ncd * h12, 0.0);
  if (nbra <= 0 || nket <= 0) return;
  double* W = mem_take_doubles(ncd * h12 + h12);
  double* prim = W + ncd * h12;
  for (int q = 0; q < nket; ++q) {
    const prim_pair_rec& kr = ket[q];
    std::fill(W, W + ncd * h12, 0.0);
    bool any = false;
    for (int p = 0; p < nbra; ++p) {
      const prim_pair_rec& br = bra[p];
      const double* ud = coef_row(set_d->c1, set_d, br.ia, Ld);
      const double* uc = coef_row(set_c->c1, set_c, br.ib, Lc);
      bool nz = false;
      for (int sc = 0; sc < nc && !nz; ++sc)
        for (int sd = 0; sd < nd; ++sd) nz = nz || ud[sd] * uc[sc] != 0.0;
      if (!nz) continue;
      if (int2e_deriv1_prim_kernel(prim, op, &br, &kr, f, e, thr) != 0) continue;
      for (int sc = 0; sc < nc; ++sc)
        for (int sd = 0; sd < nd; ++sd) {
          const double t = ud[sd] * uc[sc];
          if (t != 0.0) axpy(W + (static_cast<i64>(sc) * nd + sd) * h12, prim, t, h12);
        }
      any = true;
    }
    if (!any) continue;
    const double* ub = coef_row(set_b->c1, set_b, kr.ia, Lb);
    const double* ua = coef_row(set_a->c1, set_a, kr.ib, La);
    for (int sa = 0; sa < na; ++sa)
      for (int sb = 0; sb < nb; ++sb) {
        const double t = ub[sb] * ua[sa];
        if (t != 0.0) axpy(O + (static_cast<i64>(sa) * nb + sb) * ncd * h12, W, t, ncd * h12);
      }
  }
  mem(W, 0, -1);
}

} // namespace talvero
