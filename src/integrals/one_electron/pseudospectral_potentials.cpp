// Coulomb and exchange potentials on grid points. The point integrals of a
// shell block are formed for batches of points (Hermite tables with one row
// of points per component) and contracted block by block; the SCF may keep
// them between iterations.
#include "integrals/one_electron/pseudospectral_potentials.hpp"

#include "integrals/coulomb_fit/fit_point_potentials.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/one_electron/density_potential.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kInvPi32PseudospectralPotentials = 0.17958712212516656; // pi^(-3/2)
// Four doubles in one vector register (two on targets without AVX), read
// from any double array; every lane does what the scalar loop would do.
using v4 = double __attribute__((vector_size(32)));
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
inline const v4u& load4(const double* p) { return *reinterpret_cast<const v4u*>(p); }
inline void store4(double* p, const v4& v) { *reinterpret_cast<v4u*>(p) = v; }

// y[g] += a x[g], g < n.
inline void add_scaled(double* __restrict y, const double* __restrict x, double a, int n) {
  int g = 0;
  for (; g + 4 <= n; g += 4) store4(y + g, load4(y + g) + a * load4(x + g));
  for (; g < n; ++g) y[g] += a * x[g];
}

// y[g] += a[g] x[g], g < n.
inline void add_product(double* __restrict y, const double* __restrict a,
                        const double* __restrict x, int n) {
  int g = 0;
  for (; g + 4 <= n; g += 4) store4(y + g, load4(y + g) + load4(a + g) * load4(x + g));
  for (; g < n; ++g) y[g] += a[g] * x[g];
}

// Points per batch of the block kernel: the Hermite tables of one pair at a
// batch of points are rows of this length, the point index fastest.
constexpr int kBatch = 64;

// Recurrence plan of the Hermite table R_tuv in the global triple order: the
// entry at position c > 0 is X_d R'(c - 1_d) + f R'(c - 2_d) (R' one Boys
// order higher) along the first direction d with a non-zero exponent,
// f = exponent - 1 (the second term absent when f = 0).
struct HermitePlan {
  int dir[kCartTripleCount];
  int down1[kCartTripleCount];
  int down2[kCartTripleCount];
  double f[kCartTripleCount];
};

const HermitePlan& hermite_plan() {
  static const HermitePlan plan = [] {
    HermitePlan h{};
    const int* const* triples = nullptr;
    const int* lookup = nullptr;
    gint_cart_tables(&triples, &lookup, nullptr);
    for (int L = 0; L <= kCartMaxOrder; ++L)
      for (int i = 0; i < (L + 1) * (L + 2) / 2; ++i) {
        int e[3] = {triples[L][3 * i], triples[L][3 * i + 1], triples[L][3 * i + 2]};
        const int c = lookup[e[0] + 23 * e[1] + 529 * e[2]];
        if (L == 0) {
          h.dir[c] = 0;
          h.down1[c] = h.down2[c] = -1;
          h.f[c] = 0.0;
          continue;
        }
        const int d = e[0] > 0 ? 0 : (e[1] > 0 ? 1 : 2);
        h.dir[c] = d;
        h.f[c] = e[d] - 1;
        e[d] -= 1;
        h.down1[c] = lookup[e[0] + 23 * e[1] + 529 * e[2]];
        e[d] -= 1;
        h.down2[c] = e[d] >= 0 ? lookup[e[0] + 23 * e[1] + 529 * e[2]] : -1;
      }
    return h;
  }();
  return plan;
}

// Doubles of the work area of the block kernel for Hermite orders up to L
// and nw weighted values per pair.
i64 batch_work_doubles(int L, int nw) {
  return i64{kBatch} * (3 + (L + 1) + 2 * gint_ncomp(L) + nw);
}

// R_tuv(P - r_g) of one pair at the nb points of a batch, scale s on the
// Boys sequence: rows of kBatch doubles in the global triple order (all
// components of order <= Lsum); returns the table (inside work).
[[gnu::always_inline]] inline const double* hermite_batch(double* work, const prim_pair_rec& r,
                                                           const double* pts, int nb, double s,
                                                           const double* boys_tab) {
  const HermitePlan& plan = hermite_plan();
  const int L = r.Lsum, nc = gint_ncomp(L);
  double* xyz = work;
  double* F = xyz + 3 * kBatch;
  double* cur = F + i64{L + 1} * kBatch;
  double* nxt = cur + i64{nc} * kBatch;
  const double sqrt_p = std::sqrt(r.p);
  // Rows padded to whole groups of four with copies of the last point.
  const int nb4 = (nb + 3) & ~3;
  double* R2 = nxt; // free until the recursion starts
  double R2min = 1e300;
  for (int g = 0; g < nb4; ++g) {
    const double* pt = pts + 3 * std::min(g, nb - 1);
    const double x = r.P[0] - pt[0], y = r.P[1] - pt[1], z = r.P[2] - pt[2];
    xyz[g] = x;
    xyz[kBatch + g] = y;
    xyz[2 * kBatch + g] = z;
    R2[g] = x * x + y * y + z * z;
    R2min = std::min(R2min, R2[g]);
  }
  // The asymptotic sequence F_m = (2m-1)!! / (2T)^m sqrt(pi / (4T)) of
  // gint_boys four points at a time; the points near the pair (T below the
  // asymptotic bound) then take the tabulated expansion one by one.
  const double far = 2.0 * L + 36.0;
  {
    double scale[BOYS_MAX_ORDER + 1];
    scale[0] = s * sqrt_p;
    for (int m = 1; m <= L; ++m) scale[m] = scale[m - 1] * (-2.0 * r.p);
    for (int g = 0; g < nb4; g += 4) {
      const v4 T = r.p * load4(R2 + g);
      const v4 q = 3.141592653589793 / (4.0 * T);
      const v4 u = 1.0 / T;
      v4 f = {std::sqrt(q[0]), std::sqrt(q[1]), std::sqrt(q[2]), std::sqrt(q[3])};
      store4(F + g, scale[0] * f);
      for (int m = 1; m <= L; ++m) {
        f = f * (m - 0.5) * u;
        store4(F + i64{m} * kBatch + g, scale[m] * f);
      }
    }
  }
  if (r.p * R2min < far) {
    double seq[BOYS_MAX_ORDER + 1];
    for (int g = 0; g < nb4; ++g) {
      if (r.p * R2[g] >= far) continue;
      if (L <= BOYS_TAYLOR_MAX_ORDER)
        gint_boys_taylor(seq, L, R2[g], r.p, sqrt_p, s, boys_tab);
      else
        gint_boys(seq, L, R2[g], r.p, s);
      for (int m = 0; m <= L; ++m) F[i64{m} * kBatch + g] = seq[m];
    }
  }
  // Down the Boys orders: level n holds the components of order <= L - n.
  std::copy_n(F + i64{L} * kBatch, nb4, cur);
  for (int n = L - 1; n >= 0; --n) {
    std::copy_n(F + i64{n} * kBatch, nb4, nxt);
    const int top = gint_ncomp(L - n);
    for (int c = 1; c < top; ++c) {
      const double* X = xyz + i64{plan.dir[c]} * kBatch;
      const double* a = cur + i64{plan.down1[c]} * kBatch;
      double* o = nxt + i64{c} * kBatch;
      if (plan.down2[c] < 0) {
        for (int g = 0; g < nb4; g += 4) store4(o + g, load4(X + g) * load4(a + g));
      } else {
        const double* b = cur + i64{plan.down2[c]} * kBatch;
        const double f = plan.f[c];
        for (int g = 0; g < nb4; g += 4)
          store4(o + g, load4(X + g) * load4(a + g) + f * load4(b + g));
      }
    }
    std::swap(cur, nxt);
  }
  return cur;
}

double coef_pseudospectral_potentials(const double* c, const shell_set_rec* set, int e, int s) {
  return c[i64{e} * set->ns + s];
}

// The (LA, LB) block of one batch of nb points added into out
// ([B function][A function][point], point stride `stride`, from point k0);
// nsets expansion sets per component (2: the relativistic pair, the second
// set weighted by a quarter of the second coefficient products).
// Compiled for AVX too, chosen at load time where the processor has it
// (the same arithmetic, so the same values).
[[gnu::target_clones("avx", "default")]] void lblock_batch(double* out, i64 stride, int k0,
                                                           const double* pts, int nb,
                  const prim_pair_rec* pairs, int np, const shell_set_rec* setA,
                  const shell_set_rec* setB, int LA, int LB, int nsets, double threshold,
                  double* work, const double* boys_tab) {
  const int wA = 2 * LA + 1, wB = 2 * LB + 1, c = wA * wB;
  const int sA = setA->l_count[LA], sB = setB->l_count[LB];
  const int nA = sA * wA;
  const int fA = setA->l_first[LA], fB = setB->l_first[LB];
  double* W = work;
  double* hwork = W + i64{nsets} * c * kBatch;
  for (int k = 0; k < np; ++k) {
    const prim_pair_rec& r = pairs[k];
    const double s = r.K * kInvPi32PseudospectralPotentials;
    if (threshold >= std::fabs(std::sqrt(r.p) * s)) continue;
    const double* R = hermite_batch(hwork, r, pts, nb, s, boys_tab);
    const int n = gint_ncomp(r.Lsum);
    // W[j][x][g] = sum_h E_x,j[h] R_h(g).
    for (int x = 0; x < c; ++x)
      for (int j = 0; j < nsets; ++j) {
        double* w = W + (i64{j} * c + x) * kBatch;
        const double* e = r.buf + (i64{x} * nsets + j) * n;
        std::fill_n(w, nb, 0.0);
        for (int h = 0; h < n; ++h) {
          const double eh = e[h];
          if (eh != 0.0) add_scaled(w, R + i64{h} * kBatch, eh, nb);
        }
      }
    for (int tb = 0; tb < sB; ++tb) {
      const double cb = coef_pseudospectral_potentials(setB->c1, setB, r.ib, fB + tb);
      const double cb2 = nsets > 1 ? coef_pseudospectral_potentials(setB->c2, setB, r.ib, fB + tb) : 0.0;
      for (int ta = 0; ta < sA; ++ta) {
        const double w1 = cb * coef_pseudospectral_potentials(setA->c1, setA, r.ia, fA + ta);
        const double w2 = nsets > 1 ? 0.25 * cb2 * coef_pseudospectral_potentials(setA->c2, setA, r.ia, fA + ta) : 0.0;
        if (w1 == 0.0 && w2 == 0.0) continue;
        for (int xb = 0; xb < wB; ++xb)
          for (int xa = 0; xa < wA; ++xa) {
            const int x = xb * wA + xa;
            double* o = out + ((i64{tb} * wB + xb) * nA + i64{ta} * wA + xa) * stride + k0;
            const double* w = W + i64{x} * kBatch;
            if (nsets == 1) {
              add_scaled(o, w, w1, nb);
            } else {
              const double* v = W + (i64{c} + x) * kBatch;
              for (int g = 0; g < nb; ++g) o[g] += w1 * w[g] + w2 * v[g];
            }
          }
      }
    }
  }
}

} // namespace

void int2e_pseudospectral_coulomb(double* J, const double* D, const double* points,
                                  const basis_rec* basis, int ng, int nvec, double threshold) {
  // The potential of each density over its Hermite pair densities: one pass
  // over the pairs per density, every pair at every point.
  const i64 packed = i64{basis->nf} * (basis->nf + 1) / 2;
  for (int v = 0; v < nvec; ++v)
    int1e_density_potential_at_points_serial(J + i64{v} * ng, points, D + v * packed, basis, 0,
                                             ng, threshold, 0);
}

int int2e_pseudospectral_lblock(double* out, const double* points, const shell_set_rec* setA,
                                const shell_set_rec* setB, const double* RA, const double* RB,
                                int n, int LA, int LB, int variant, double threshold) {
  prim_pair_rec* pairs = nullptr;
  int np = 0;
  // The relativistic form carries a second expansion set (the gradient
  // product, two orders higher).
  gint_pairs_lblock(&pairs, &np, setA, setB, RA, RB, threshold, LA, LB, variant ? 2 : 0,
                    variant ? 2 : 1);
  if (np == 0) return 0;
  if (variant)
    gint_pairexp_value2(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  else
    gint_pairexp_value(pairs, setA, setB, RA, RB, np, threshold, LA, LB);
  const int nsets = variant ? 2 : 1;
  const i64 nout = i64{setA->l_count[LA]} * (2 * LA + 1) * setB->l_count[LB] * (2 * LB + 1);
  std::fill_n(out, nout * n, 0.0);
  // Hermite orders stay within the triple tables: two shells of at most
  // BAS_MAX_L plus the two of the relativistic set.
  static_assert(2 * BAS_MAX_L + 2 <= kCartMaxOrder);
  int Lmax = 0;
  for (int k = 0; k < np; ++k) Lmax = std::max(Lmax, static_cast<int>(pairs[k].Lsum));
  {
    const int c = (2 * LA + 1) * (2 * LB + 1);
    MemDoubles work(batch_work_doubles(Lmax, nsets * c));
    const double* tab = Lmax <= BOYS_TAYLOR_MAX_ORDER ? gint_boys_taylor_table() : nullptr;
    for (int k0 = 0; k0 < n; k0 += kBatch)
      lblock_batch(out, n, k0, points + 3 * i64{k0}, std::min(kBatch, n - k0), pairs, np, setA,
                   setB, LA, LB, nsets, threshold, work.data(), tab);
  }
  mem(pairs, 0, -1);
  return 1;
}

namespace {

// One (atom, L) block couple of the exchange order: rows m0 ... m0 + nJ - 1
// (atom j, Lj), columns n0 ... n0 + nI - 1 (atom i, Li).
struct BlockCouple {
  const shell_set_rec *sj, *si;
  const double *Rj, *Ri;
  int Lj, Li, m0, n0, nJ, nI;
  bool same; // same atom and same L: both triangles lie in the block
};

// Calls fn(couple) for every atom i, atom j <= i, Li and Lj (Lj <= Li on one
// atom) with functions on both sides.
template <class Fn> void for_each_block_couple(const basis_rec* basis, Fn&& fn) {
  for (int i = 0; i < basis->natom; ++i) {
    const shell_set_rec* si = basis->sets[i];
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* sj = basis->sets[j];
      for (int Li = 0; Li <= si->lmax; ++Li) {
        if (si->l_count[Li] == 0) continue;
        for (int Lj = 0; Lj <= sj->lmax; ++Lj) {
          if (j == i && Lj > Li) break;
          if (sj->l_count[Lj] == 0) continue;
          fn(BlockCouple{sj, si, basis->coords + 3 * j, basis->coords + 3 * i, Lj, Li,
                         basis->atom_first[j] + sj->shell_first[sj->l_first[Lj]],
                         basis->atom_first[i] + si->shell_first[si->l_first[Li]],
                         sj->l_count[Lj] * (2 * Lj + 1), si->l_count[Li] * (2 * Li + 1),
                         j == i && Lj == Li});
        }
      }
    }
  }
}

// K[v][m][g] += A_mn(g) X[v][n][g] over the block (and the mirrored
// triangle when the block is not its own mirror).
void contract_exchange(double* K, const double* X, const double* A, const BlockCouple& bc, int ng,
                       int nvec, i64 vstride) {
  for (int v = 0; v < nvec; ++v) {
    double* Kv = K + v * vstride;
    const double* Xv = X + v * vstride;
    for (int b = 0; b < bc.nI; ++b)
      for (int a = 0; a < bc.nJ; ++a) {
        const double* Ag = A + (i64{b} * bc.nJ + a) * ng;
        add_product(Kv + (bc.m0 + a) * i64{ng}, Ag, Xv + (bc.n0 + b) * i64{ng}, ng);
        if (!bc.same)
          add_product(Kv + (bc.n0 + b) * i64{ng}, Ag, Xv + (bc.m0 + a) * i64{ng}, ng);
      }
  }
}

// Both contractions of one block in a single pass over its integrals:
// J[v][g] += sum_mn D_v,mn A_mn(g) over the block and its mirror (nj
// densities), and the exchange of contract_exchange (nk vectors).
// Points g0 ... g1 - 1 only (point stride ng in A, J, K and X).
// Compiled for AVX too, as lblock_batch.
[[gnu::target_clones("avx", "default")]] void contract_both(double* J, const double* D, int nj,
                                                             double* K, const double* X, int nk,
                   const double* A, const BlockCouple& bc, int ng, int g0, int g1, i64 packed,
                   i64 vstride) {
  const double f = bc.same ? 1.0 : 2.0;
  J += g0;
  K += g0;
  X += g0;
  A += g0;
  const int len = g1 - g0;
  for (int b = 0; b < bc.nI; ++b)
    for (int a = 0; a < bc.nJ; ++a) {
      const double* Ag = A + (i64{b} * bc.nJ + a) * ng;
      const i64 m = bc.m0 + a, n = bc.n0 + b;
      const i64 mn = m >= n ? m * (m + 1) / 2 + n : n * (n + 1) / 2 + m;
      for (int v = 0; v < nj; ++v) {
        const double d = f * D[v * packed + mn];
        if (d == 0.0) continue;
        add_scaled(J + i64{v} * ng, Ag, d, len);
      }
      for (int v = 0; v < nk; ++v) {
        double* Km = K + v * vstride + m * ng;
        const double* Xn = X + v * vstride + n * ng;
        add_product(Km, Ag, Xn, len);
        if (!bc.same) add_product(K + v * vstride + n * ng, Ag, X + v * vstride + m * ng, len);
      }
    }
}

} // namespace

void int2e_pseudospectral_exchange(double* K, const double* X, const double* points,
                                   const basis_rec* basis, int ng, int nvec, double threshold,
                                   int relativistic) {
  const i64 vstride = i64{basis->nf} * ng;
  for_each_block_couple(basis, [&](const BlockCouple& bc) {
    // The one large temporary: functions x functions x points.
    MemDoubles A(i64{bc.nJ} * bc.nI * ng);
    if (int2e_pseudospectral_lblock(A.data(), points, bc.sj, bc.si, bc.Rj, bc.Ri, ng, bc.Lj,
                                    bc.Li, relativistic, threshold))
      contract_exchange(K, X, A.data(), bc, ng, nvec, vstride);
  });
}

i64 int2e_pseudospectral_store_doubles(const basis_rec* basis, int ng, i64* largest) {
  i64 total = 0, most = 0;
  for_each_block_couple(basis, [&](const BlockCouple& bc) {
    total += i64{bc.nJ} * bc.nI * ng;
    most = std::max(most, i64{bc.nJ} * bc.nI * ng);
  });
  if (largest != nullptr) *largest = most;
  return total;
}

void int2e_pseudospectral_coulomb_exchange(double* J, const double* D, int nj, double* K,
                                           const double* X, int nk, const double* points,
                                           const basis_rec* basis, int ng, double threshold,
                                           ps_point_store* store) {
  const i64 vstride = i64{basis->nf} * ng;
  const i64 packed = i64{basis->nf} * (basis->nf + 1) / 2;
  const i64 capacity = store != nullptr && store->values != nullptr ? store->capacity : 0;
  const bool reuse = capacity > 0 && store->filled;
  if (capacity > 0 && !reuse) store->present.clear();
  // Blocks that lie wholly within the capacity are kept; the others (and all
  // without a store) are computed into a temporary at every call.
  i64 offset = 0;
  std::size_t index = 0;
  for_each_block_couple(basis, [&](const BlockCouple& bc) {
    const i64 size = i64{bc.nJ} * bc.nI * ng;
    const bool kept = offset + size <= capacity;
    if (kept && reuse) {
      offset += size;
      return;
    }
    double* A = kept ? store->values + offset : mem_take_doubles(std::max<i64>(size, 1));
    const bool got = int2e_pseudospectral_lblock(A, points, bc.sj, bc.si, bc.Rj, bc.Ri, ng, bc.Lj,
                                                 bc.Li, 0, threshold) != 0;
    if (kept) store->present.push_back(got ? 1 : 0);
    if (got) contract_both(J, D, nj, K, X, nk, A, bc, ng, 0, ng, packed, vstride);
    if (!kept) mem(A, 0, -1);
    offset += size;
  });
  if (capacity > 0) store->filled = true;
  if (!reuse) return;
  // Kept integrals: chunks of points outermost, so that the rows of J, K and
  // X of one chunk stay in cache while every kept block streams past once.
  constexpr int kChunk = 512;
  for (int g0 = 0; g0 < ng; g0 += kChunk) {
    const int g1 = std::min(ng, g0 + kChunk);
    offset = 0;
    index = 0;
    for_each_block_couple(basis, [&](const BlockCouple& bc) {
      const i64 at = offset;
      offset += i64{bc.nJ} * bc.nI * ng;
      if (offset <= capacity && store->present[index++])
        contract_both(J, D, nj, K, X, nk, store->values + at, bc, ng, g0, g1, packed, vstride);
    });
  }
}

void int2e_pseudospectral_atom_pair_block(double* out, const double* points,
                                          const shell_set_rec* setA, const shell_set_rec* setB,
                                          const double* RA, const double* RB, double threshold,
                                          int n, int variant) {
  const int nfA = setA->nf;
  const bool same = setA == setB && RA == RB;
  for (int LB = 0; LB <= setB->lmax; ++LB) {
    const int nB = setB->l_count[LB] * (2 * LB + 1);
    if (nB == 0) continue;
    const int b0 = setB->shell_first[setB->l_first[LB]];
    for (int LA = 0; LA <= setA->lmax; ++LA) {
      const int nA = setA->l_count[LA] * (2 * LA + 1);
      if (nA == 0) continue;
      const int a0 = setA->shell_first[setA->l_first[LA]];
      if (same && LA < LB) continue; // filled from the mirror below
      MemDoubles blk(i64{nA} * nB * n);
      const int got = int2e_pseudospectral_lblock(blk.data(), points, setA, setB, RA, RB, n, LA,
                                                  LB, variant, threshold);
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) {
          double* dst = out + (i64{b0 + b} * nfA + a0 + a) * n;
          if (got)
            std::copy_n(blk.data() + (i64{b} * nA + a) * n, n, dst);
          else
            std::fill_n(dst, n, 0.0);
        }
    }
  }
  if (!same) return;
  // One atom: (LA, LB) with LA < LB is the transpose of (LB, LA).
  for (int LB = 0; LB <= setB->lmax; ++LB)
    for (int LA = 0; LA < LB; ++LA) {
      const int nB = setB->l_count[LB] * (2 * LB + 1), nA = setA->l_count[LA] * (2 * LA + 1);
      const int b0 = setB->shell_first[setB->l_first[LB]];
      const int a0 = setA->shell_first[setA->l_first[LA]];
      for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a)
          std::copy_n(out + (i64{a0 + a} * nfA + b0 + b) * n, n,
                      out + (i64{b0 + b} * nfA + a0 + a) * n);
    }
}

void int1e_point_potential_matrices(double* out, const basis_rec* basis, const double* points,
                                    int n, double threshold) {
  timer_op("One-Electron Integrals", '-');
  const int nf = basis->nf;
  const i64 packed = i64{nf} * (nf + 1) / 2;
  // Strips of the n matrices; each process fills the rows of its atoms.
  MemDoubles strip(packed * n);
  std::fill_n(strip.data(), packed * n, 0.0);
  for (int d = 0; d < basis->natom; ++d) {
    if (d % run_state.nproc != run_state.rank) continue;
    const shell_set_rec* sd = basis->sets[d];
    const int fd = basis->atom_first[d];
    for (int c = 0; c <= d; ++c) {
      const shell_set_rec* sc = basis->sets[c];
      const int fc = basis->atom_first[c];
      // [d function][c function][point]: rows of d, columns of c <= d.
      MemDoubles blk(i64{sc->nf} * sd->nf * n);
      int2e_pseudospectral_atom_pair_block(blk.data(), points, sc, sd, basis->coords + 3 * c,
                                           basis->coords + 3 * d, threshold, n, 0);
      for (int b = 0; b < sd->nf; ++b) {
        const i64 row = fd + b;
        const int ncol = c == d ? b + 1 : sc->nf;
        for (int a = 0; a < ncol; ++a) {
          const double* src = blk.data() + (i64{b} * sc->nf + a) * n;
          const i64 at = row * (row + 1) / 2 + fc + a;
          for (int k = 0; k < n; ++k) strip[i64{k} * packed + at] = src[k];
        }
      }
    }
  }
  for (i64 k = 0; k < n; ++k)
    message(strip.data() + k * packed, static_cast<int>(packed), MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy_n(strip.data(), packed * n, out);
  timer_op("One-Electron Integrals", '+');
}

void int2e_fit_point_potentials(const basis_rec* basis, double* out, const double* points,
                                int n) {
  // The timer start is collective: every process reaches it, the master
  // alone computes.
  timer_op("Coulomb-type Integrals", '-');
  if (!run_state.master) {
    timer_op("Coulomb-type Integrals", '+');
    return;
  }
  MemDoubles v(std::max(basis->nf_max, 1));
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    if (set->nf == 0) continue;
    const int f0 = basis->atom_first[a];
    // The per-exponent tables of the atom are built once for all points.
    prim_centre_rec* tables = nullptr;
    gint_shell_sph_tables(&tables, basis->coords + 3 * a, set);
    for (int k = 0; k < n; ++k) {
      int2e_fit_point_potential(v.data(), tables, set, points + 3 * k);
      for (int p = 0; p < set->nf; ++p) out[i64{f0 + p} * n + k] += v[p];
    }
    mem(tables, 0, -1);
  }
  timer_op("Coulomb-type Integrals", '+');
}

void int2e_pseudospectral_contract_fv(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec) {
  for (int v = 0; v < nvec; ++v)
    for (int m = 0; m < nf; ++m) {
      const double* a = A + (i64{v} * nf + m) * ng;
      const double* xv = x + i64{v} * ng;
      double* o = out + i64{m} * ng;
      for (int g = 0; g < ng; ++g) o[g] += a[g] * xv[g];
    }
}

void int2e_pseudospectral_contract_vf(double* out, const double* x, const double* A, int ng,
                                      int nf, int nvec) {
  for (int v = 0; v < nvec; ++v)
    for (int m = 0; m < nf; ++m) {
      const double* a = A + (i64{v} * nf + m) * ng;
      const double* xm = x + i64{m} * ng;
      double* o = out + i64{v} * ng;
      for (int g = 0; g < ng; ++g) o[g] += a[g] * xm[g];
    }
}

} // namespace talvero
