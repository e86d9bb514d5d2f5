// Contracted two-centre fit blocks and point-potential blocks. Contraction
// runs in two stages: the inner set's coefficients once per primitive couple
// into a per-outer-primitive accumulator, the outer set's once per outer
// primitive over the whole accumulator; zero coefficients are skipped.
#include "integrals/centre_blocks/twocentre_blocks.hpp"

#include "integrals/coulomb_fit/fit2c_kernel.hpp"
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Scales a pair's K both for the Boys sequence and for the screening bound in point_kernel, so the
// two stay consistent.
constexpr double kInvPi32 = 0.17958712212516656; // pi^(-3/2)

// Row e holds ns coefficients, so with ns = 3, coef(c, set, 2, 1) reads element 7. The index s
// counts shells across the whole set, not within one L; callers add l_first themselves.
double coef(const double* c, const shell_set_rec* set, int e, int s) {
  return c[static_cast<i64>(e) * set->ns + s];
}

void zero(double* p, i64 n) { std::memset(p, 0, sizeof(double) * static_cast<std::size_t>(n)); }

// Potential of a unit point charge at point on the Hermite functions of one
// pair: block (ncomp(Lsum) values) = R_tuv(P - point) from the Boys sequence
// with exponent p and scale s = K/pi^(3/2); work is the Boys/R work area.
void point_potential(double* block, double* work, const double* point, const prim_pair_rec& r,
                     double s) {
  // A single unit weight makes the gather below hand over the R values unscaled, in the component
  // order given by codes.
  static const double one = 1.0;
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  const int L = r.Lsum;
  const double PC[3] = {r.P[0] - point[0], r.P[1] - point[1], r.P[2] - point[2]};
  const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
  // The Boys values go to the start of work and the recursion reads them there while writing R
  // from work + 41, so this call must come first and the offset must match in the gather below.
  gint_boys(work, L, R2, r.p, s);
  irec_hermite_r(work + 41, work, PC, L);
  const int n = gint_ncomp(L);
  zero(block, n);
  irec_gather_dot(block, work + 41, &one, codes, n, 1);
}

// Shared body of the point kernels: nb blocks per component.
int point_kernel(double* out, const double* point, const prim_pair_rec* pair, int cp, int nb,
                 double thr) {
  const double s = pair->K * kInvPi32;
  // The bound ignores nb, so derivative blocks are dropped by the same test as the value. With p =
  // 4 and K = 1 it is 2 * 0.1796 = 0.359, and thr = 0.5 skips the pair. A negative thr turns
  // screening off; thr = 0 still drops pairs with K = 0. Returning here precedes the allocation,
  // so there is nothing to release.
  if (thr >= std::fabs(std::sqrt(pair->p) * s)) return 1;
  const int L = pair->Lsum, n = gint_ncomp(L);
  // One allocation serves both the Boys/R work area and the potential V behind it, hence the
  // single release at the end.
  double* work = mem_take_doubles(HERMITE_WORK_DOUBLES + n);
  double* V = work + HERMITE_WORK_DOUBLES;
  point_potential(V, work, point, *pair, s);
  const irec_dot_fn dot = irec_dot_kernels[L];
  // The buffer runs over k fastest, the output over j fastest. With cp = 3 and nb = 7, j = 1 and k
  // = 2 read buffer block 9 and write out[7].
  for (int j = 0; j < cp; ++j)
    for (int k = 0; k < nb; ++k)
      out[static_cast<i64>(k) * cp + j] = dot(pair->buf + (static_cast<i64>(j) * nb + k) * n, V);
  mem(work, 0, -1);
  return 0;
}

// Point-potential builders: nb kernel blocks per component (1 or 7), or two
// interleaved sets (dual) weighted by the first and 0.25 times the second
// coefficient products.
void point_lblock(double* out, const double* point, const prim_pair_rec* pairs,
                  const shell_set_rec* setA, const shell_set_rec* setB, int npairs, double thr,
                  int LA, int LB, int nb, bool dual) {
  const int c = (2 * LA + 1) * (2 * LB + 1);
  // An L above the set's lmax counts as having no shells, which keeps l_count from being indexed
  // past its last entry.
  const int nA = LA <= setA->lmax ? setA->l_count[LA] : 0;
  const int nB = LB <= setB->lmax ? setB->l_count[LB] : 0;
  const int per = nb * c; // values per shell couple
  zero(out, static_cast<i64>(per) * nA * nB);
  if (nA == 0 || nB == 0) return;
  const int fA = setA->l_first[LA], fB = setB->l_first[LB];
  const int nsets = dual ? 2 : 1;
  // Holds the kernel result of one primitive pair; the dual form needs twice the room because both
  // sets arrive together.
  double* block = mem_take_doubles(static_cast<i64>(nsets) * per);
  for (int k = 0; k < npairs; ++k) {
    const prim_pair_rec& r = pairs[k];
    // A screened pair leaves block with the previous pair's values, so it must be skipped before
    // the contraction reads them.
    if (point_kernel(block, point, &r, nsets * c, nb, thr) != 0) continue;
    for (int b = 0; b < nB; ++b) {
      const double wb = coef(setB->c1, setB, r.ib, fB + b);
      const double wb2 = dual ? coef(setB->c2, setB, r.ib, fB + b) : 0.0;
      for (int a = 0; a < nA; ++a) {
        // A's shells run fastest. For LA = LB = 1, nb = 1 and nA = 2, the couple b = 1, a = 0
        // starts at 2 * 9 = 18.
        double* o = out + (static_cast<i64>(b) * nA + a) * per;
        const double w1 = wb * coef(setA->c1, setA, r.ia, fA + a);
        if (!dual) {
          if (w1 != 0.0) vec_axpy(o, block, per, w1);
          continue;
        }
        const double w2 = 0.25 * wb2 * coef(setA->c2, setA, r.ia, fA + a);
        // Both weights must vanish before the couple is skipped, since either set can contribute
        // alone.
        if (w1 == 0.0 && w2 == 0.0) continue;
        // block holds the two sets interleaved per component: 2j, 2j + 1.
        for (int j = 0; j < c; ++j) o[j] += w1 * block[2 * j] + w2 * block[2 * j + 1];
      }
    }
  }
  mem(block, 0, -1);
}

// (L2 outer, L1 inner) shell-type blocks of two atoms placed into the
// row-major matrices; d = 0 keeps the value, d = 1 the three derivatives.
void atoms_blocks(double* out, const shell_set_rec* set1, const shell_set_rec* set2,
                  prim_centre_rec* const* lists1, prim_centre_rec* const* lists2,
                  const int* counts1, double omega, const int* counts2, int code, int d) {
  const int nf1 = set1->nf, nf2 = set2->nf;
  const int nmat = d == 0 ? 1 : 3;
  // Clearing the full matrices first gives zeros even when a set has no shells, because the
  // scatter below writes just the blocks of existing shells.
  zero(out, static_cast<i64>(nmat) * nf1 * nf2);
  if (set1->lmax < 0 || set2->lmax < 0) return;
  // For d = 1 this has to cover four components, the value and three derivatives, matching the
  // skip + ncomp blocks the scatter steps over per couple.
  const int nk = gint_ncomp(d);
  for (int L2 = 0; L2 <= set2->lmax; ++L2) {
    const int ns2 = set2->l_count[L2];
    if (ns2 == 0) continue;
    // Just the first shell's offset is looked up; the scatter derives the others by adding 2 L2 +
    // 1 per shell, so the functions of one L must be contiguous in the set.
    const int row0 = set2->shell_first[set2->l_first[L2]];
    for (int L1 = 0; L1 <= set1->lmax; ++L1) {
      const int ns1 = set1->l_count[L1];
      if (ns1 == 0) continue;
      const int col0 = set1->shell_first[set1->l_first[L1]];
      // Taken and released within one (L2, L1) pass, so the stack does not grow over the loops.
      double* block = mem_take_doubles(static_cast<i64>(ns1) * ns2 * nk * (2 * L1 + 1) *
                                       (2 * L2 + 1));
      gint_2c_lblock(block, lists1[L1], lists2[L2], set1, set2, code, omega, counts1[L1],
                     counts2[L2], d, L1, L2);
      // For d = 1 the value block is skipped, so matrix 0 of out is the x derivative.
      gint_block_scatter2c(out, block, nf1, nf2, col0, row0, 2 * L1 + 1, 2 * L2 + 1, ns1, ns2,
                           d == 0 ? 0 : 1, nmat);
      mem(block, 0, -1);
    }
  }
}

} // namespace

void gint_block_scatter2c(double* target, const double* source, int rowlen, int nrows, int col0,
                          int row0, int cj, int ci, int ncol_shells, int nrow_shells, int skip,
                          int ncomp) {
  if (ncol_shells <= 0) return;
  const i64 blk = static_cast<i64>(ci) * cj;
  // Distance in doubles between the matrices of successive components.
  const i64 mat = static_cast<i64>(nrows) * rowlen;
  for (int r = 0; r < nrow_shells; ++r)
    for (int s = 0; s < ncol_shells; ++s) {
      // The stride includes the skipped blocks. With two column shells, skip = 1, ncomp = 3 and 3
      // x 3 blocks, r = 1 and s = 0 start at 2 * 4 * 9 = 72.
      const double* src = source + (static_cast<i64>(r) * ncol_shells + s) * (skip + ncomp) * blk;
      const int row = row0 + r * ci, col = col0 + s * cj;
      for (int k = 0; k < ncomp; ++k) {
        const double* b = src + (skip + k) * blk;
        for (int mr = 0; mr < ci; ++mr)
          std::memcpy(target + k * mat + static_cast<i64>(row + mr) * rowlen + col,
                      b + static_cast<i64>(mr) * cj, sizeof(double) * cj);
      }
    }
}

void gint_2c_lblock(double* out, const prim_centre_rec* list1, const prim_centre_rec* list2,
                    const shell_set_rec* set1, const shell_set_rec* set2, int code, double omega,
                    int count1, int count2, int d, int L1, int L2) {
  const int ns1 = L1 <= set1->lmax ? set1->l_count[L1] : 0;
  const int ns2 = L2 <= set2->lmax ? set2->l_count[L2] : 0;
  const int c1 = 2 * L1 + 1, c2 = 2 * L2 + 1;
  const i64 g = static_cast<i64>(gint_ncomp(d)) * c1 * c2;
  // Done before the early return, so empty primitive lists yield a zero block.
  zero(out, g * ns1 * ns2);
  if (ns1 == 0 || ns2 == 0 || count1 <= 0 || count2 <= 0) return;
  const int f1 = set1->l_first[L1], f2 = set2->l_first[L2];
  // acc holds one contracted block per set-1 shell; the extra g doubles behind it take the current
  // primitive couple.
  double* acc = mem_take_doubles(g * ns1 + g);
  double* block = acc + g * ns1;
  for (int e2 = 0; e2 < count2; ++e2) {
    const prim_centre_rec& r2 = list2[e2];
    // The accumulator belongs to a single set-2 primitive, whose coefficients differ from the next
    // one's, so it restarts here.
    zero(acc, g * ns1);
    bool any = false;
    for (int e1 = 0; e1 < count1; ++e1) {
      const prim_centre_rec& r1 = list1[e1];
      // The kernel runs once per primitive couple however many shells share it. With 5 primitives
      // and 3 shells on both sides that is 25 kernel calls, at most 75 inner updates of length g
      // and 15 outer ones of length 3g.
      int2e_fit2c_deriv_kernel(block, &r1, &r2, code, d, c1, omega, c2);
      for (int s1 = 0; s1 < ns1; ++s1) {
        const double w = coef(set1->c1, set1, r1.ia, f1 + s1);
        if (w == 0.0) continue;
        vec_axpy(acc + s1 * g, block, g, w);
        any = true;
      }
    }
    // No set-1 shell used a primitive with a nonzero weight, so acc is still zero and the outer
    // stage would add nothing.
    if (!any) continue;
    for (int s2 = 0; s2 < ns2; ++s2) {
      const double w = coef(set2->c1, set2, r2.ia, f2 + s2);
      // acc has the layout of one set-2 shell's row in out, so a single update covers all ns1
      // couples.
      if (w != 0.0) vec_axpy(out + s2 * ns1 * g, acc, ns1 * g, w);
    }
  }
  mem(acc, 0, -1);
}

void gint_2c_atoms_block(double* out, const shell_set_rec* set1, const shell_set_rec* set2,
                         prim_centre_rec* const* lists1, prim_centre_rec* const* lists2,
                         const int* counts1, double omega, const int* counts2, int code) {
  atoms_blocks(out, set1, set2, lists1, lists2, counts1, omega, counts2, code, 0);
}

void gint_2c_atoms_grad(double* out, const shell_set_rec* set1, const shell_set_rec* set2,
                        prim_centre_rec* const* lists1, prim_centre_rec* const* lists2,
                        const int* counts1, double omega, const int* counts2, int code) {
  atoms_blocks(out, set1, set2, lists1, lists2, counts1, omega, counts2, code, 1);
}

int int2e_pair_point_screened_kernel(double* out, const double* point, const prim_pair_rec* pair,
                                     int cp, double thr) {
  return point_kernel(out, point, pair, cp, 1, thr);
}

int int2e_pair_point_screened_grad_kernel(double* out, const double* point,
                                          const prim_pair_rec* pair, int cp, double thr) {
  return point_kernel(out, point, pair, cp, 7, thr);
}

void int2e_pair_point_kernel(double* out, const double* point, const prim_pair_rec* list, int N,
                             int m) {
  zero(out, m);
  if (N <= 0 || m <= 0) return;
  // point_kernel overwrites its output, so every record's values land here before being added to
  // the sum.
  double* part = mem_take_doubles(m);
  // No contraction coefficients enter: records are summed with unit weight and must all carry m
  // components. The threshold of -1 disables screening, as the bound is an absolute value.
  for (int k = 0; k < N; ++k)
    if (point_kernel(part, point, &list[k], m, 1, -1.0) == 0)
      for (int i = 0; i < m; ++i) out[i] += part[i];
  mem(part, 0, -1);
}

void int2e_pair_point_grad_kernel(double* out, const double* point, const prim_pair_rec* list,
                                  int N, int m) {
  zero(out, 7 * static_cast<i64>(m));
  if (N <= 0 || m <= 0) return;
  double* part = mem_take_doubles(7 * static_cast<i64>(m));
  // Same summation as in int2e_pair_point_kernel, with the output grouped by derivative: for m =
  // 9, component 4 of the first y derivative (k = 2) is out[22].
  for (int k = 0; k < N; ++k)
    if (point_kernel(part, point, &list[k], m, 7, -1.0) == 0)
      for (i64 i = 0; i < 7 * static_cast<i64>(m); ++i) out[i] += part[i];
  mem(part, 0, -1);
}

void gint_point_lblock(double* out, const double* point, const prim_pair_rec* pairs,
                       const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                       double thr, int LA, int LB) {
  point_lblock(out, point, pairs, setA, setB, npairs, thr, LA, LB, 1, false);
}

void gint_point_lblock_b(double* out, const double* point, const prim_pair_rec* pairs,
                         const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                         double thr, int LA, int LB) {
  point_lblock(out, point, pairs, setA, setB, npairs, thr, LA, LB, 1, false);
}

// The kernel sees the two sets as 2c components of one block each, which is what leaves them
// interleaved for the weighting step.
void gint_point_lblock_dual(double* out, const double* point, const prim_pair_rec* pairs,
                            const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                            double thr, int LA, int LB) {
  point_lblock(out, point, pairs, setA, setB, npairs, thr, LA, LB, 1, true);
}

// The weights do not depend on the derivative index, so one update per shell couple covers all
// seven blocks.
void gint_point_lblock_deriv(double* out, const double* point, const prim_pair_rec* pairs,
                             const shell_set_rec* setA, const shell_set_rec* setB, int npairs,
                             double thr, int LA, int LB) {
  point_lblock(out, point, pairs, setA, setB, npairs, thr, LA, LB, 7, false);
}

} // namespace talvero
