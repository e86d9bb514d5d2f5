// Magnetic-field derivative four-centre integrals over London orbitals.
#include "integrals/eri/magnetic_eri.hpp"

#include "integrals/hermite/boys.hpp"
#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/hermite/hermite_codes.hpp"
#include "integrals/eri/eri_record.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/pairs/integral_estimates.hpp"
#include "integrals/hermite/pair_hermite.hpp"
#include "integrals/pairs/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Both timer_op calls of the store take this one name, so the interval opened at entry is closed
// under the same label.
constexpr const char* kTimerMagneticEri = "Magnetic Two-Electron Integrals";
constexpr double kInvTwoPi52MagneticEri = 1.0 / kTwoPi52;
constexpr int kSeqDoublesMagneticEri = 48;
// Sets stored per component of a primitive pair: set 0 is the plain product, sets 1 to 3 are the
// magnetic ones. The kernel's strides and the allocation in the pair lists both depend on this
// count and must agree.
constexpr int kSetsMagneticEri = 4;

// Packed lower-triangle index; needs x >= y >= 0, so callers order the arguments first. For
// example (3, 1) gives 7. With y = 0 it is also the number of pairs below row x, which is how
// Scale sizes its table.
inline i64 pair_index_magnetic_eri(i64 x, i64 y) { return x * (x + 1) / 2 + y; }

// Pairs of doubles for the short loops of the kernel (element-wise).
using pair2 = double __attribute__((vector_size(16)));
// Going through memcpy lets p have only the alignment of a double. Rows of the work matrices need
// that: with n1 = 35 the second row starts 280 bytes in, which is no multiple of 16.
inline pair2 load2_magnetic_eri(const double* p) {
  pair2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store2_magnetic_eri(double* p, pair2 v) { std::memcpy(p, &v, sizeof v); }

// y += a x in steps of two, with a scalar step for odd n: n = 5 takes two pairs and then y[4]. The
// ranges must not overlap partially, since y is written back before later elements of x are read.
inline void axpy_magnetic_eri(double* y, const double* x, double a, int n) {
  const pair2 aa = {a, a};
  int k = 0;
  for (; k + 2 <= n; k += 2) store2_magnetic_eri(y + k, load2_magnetic_eri(y + k) + aa * load2_magnetic_eri(x + k));
  if (k < n) y[k] += a * x[k];
}

// Two independent accumulators let successive products overlap in the processor. n = 7 runs one
// step of four, one pair and one single element. The additions are grouped differently from a
// plain loop, so the last bits may differ from one.
inline double dot_magnetic_eri(const double* a, const double* b, int n) {
  pair2 s0 = {0.0, 0.0}, s1 = {0.0, 0.0};
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    s0 += load2_magnetic_eri(a + k) * load2_magnetic_eri(b + k);
    s1 += load2_magnetic_eri(a + k + 2) * load2_magnetic_eri(b + k + 2);
  }
  for (; k + 2 <= n; k += 2) s0 += load2_magnetic_eri(a + k) * load2_magnetic_eri(b + k);
  const pair2 s = s0 + s1;
  double r = s[0] + s[1];
  if (k < n) r += a[k] * b[k];
  return r;
}

// (-1)^(t+u+v) of every Hermite index in the global triple order.
const double* odd_orders() {
  // Built once at first use and shared afterwards. The table ends with order 22, so neither Lsum
  // may exceed that.
  static const std::vector<double> sign = [] {
    std::vector<double> v;
    for (int L = 0; L <= 22; ++L)
      for (int x = gint_ncomp(L - 1); x < gint_ncomp(L); ++x) v.push_back(L % 2 ? -1.0 : 1.0);
    return v;
  }();
  return sign.data();
}

// All (LA, LB) lists of an atom pair (first atom y, second atom x) with the
// four magnetic sets: slot 10 L(x) + L(y); released through `base`.
struct ByLMagneticEri {
  prim_pair_rec* table[100];
  int counts[100];
  prim_pair_rec* base = nullptr;
  // Valid only while base is set, because table is not initialised otherwise; count() returns 0 in
  // that case, so test it first. The factor 10 limits L to 9.
  const prim_pair_rec* head(int Lx, int Ly) const { return table[10 * Lx + Ly]; }
  int count(int Lx, int Ly) const { return base ? counts[10 * Lx + Ly] : 0; }
};

// Fills t in two passes: the first creates the primitive pair lists with room for the four sets,
// the second computes the sets in place. On return base is null when there is nothing to use or
// release; otherwise the caller must release it before t is filled again.
void build_lists_magnetic_eri(ByLMagneticEri& t, const basis_rec* basis, int x, int y, double tp) {
  const shell_set_rec* sx = basis->sets[x];
  const shell_set_rec* sy = basis->sets[y];
  std::fill(t.counts, t.counts + 100, 0);
  t.base = nullptr;
  if (sx->lmax < 0 || sy->lmax < 0) return;
  const double* px = basis->coords + 3 * x;
  const double* py = basis->coords + 3 * y;
  // Atom y goes in first, so a record's ia counts primitives of y and its ib those of x. The
  // contraction picks its coefficient rows by this order.
  gint_pairs_by_l(t.table, t.counts, sy, sx, py, px, tp, 1, kSetsMagneticEri);
  t.base = t.table[0];
  if (t.base == nullptr) return;
  gint_pairexp_by_l_magnetic(t.table, t.counts, sy, sx, py, px);
}

// Weight of a unique quartet, so that consumers may add every permutation without counting
// coinciding ones twice. Four equal shells give 1/8; a == b alone gives 1/2. The last test finds
// equal pairs only if both are ordered alike, here a >= b and c >= d.
inline double block_weight_magnetic_eri(int a, int b, int c, int d) {
  double w = 1.0;
  if (a == b) w *= 0.5;
  if (c == d) w *= 0.5;
  if (a == c && b == d) w *= 0.5;
  return w;
}

// Size factor of the magnetic sets of a shell pair relative to its plain
// estimate: |R1 - R2| times the largest distance of an atom from the origin
// plus a margin for the extent of the pair density.
struct Scale {
  std::vector<double> dist; // atom-pair distances, packed
  double reach = 0.0;
  Scale(const basis_rec* basis) {
    const int N = basis->natom;
    dist.resize(static_cast<std::size_t>(pair_index_magnetic_eri(N, 0)));
    double rmax = 0.0;
    for (int i = 0; i < N; ++i) {
      const double* a = basis->coords + 3 * i;
      rmax = std::max(rmax, std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]));
      for (int j = 0; j <= i; ++j) {
        const double* b = basis->coords + 3 * j;
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        dist[pair_index_magnetic_eri(i, j)] = std::sqrt(dx * dx + dy * dy + dz * dz);
      }
    }
    // Distances are measured from the coordinate origin, so shifting the molecule changes this
    // factor and with it the screening.
    reach = rmax + 10.0;
  }
  // Accepts the atoms in either order; an atom paired with itself gives 0.
  double of(int i, int j) const { return dist[i >= j ? pair_index_magnetic_eri(i, j) : pair_index_magnetic_eri(j, i)]; }
};

} // namespace

// Doubles needed in `work` by the primitive kernel, in the order in which it lays them out. Both R
// matrices are counted at the full n1 n2, although the kernel fills only the rows of the
// lower-order product sets. A change to the layout there has to be repeated here.
std::int64_t magnetic_kernel_work(int m1, int m2, int L1, int L2) {
  const i64 n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  return kSeqDoublesMagneticEri + HERMITE_TABLE_DOUBLES + 2 * n1 * n2 + i64(m2) * n1 + i64(m1) * n2;
}

// Integrals of one primitive ket pair r1 with one primitive bra pair r2. Component k, ket function
// i1 and bra function i2 sit at k m1 m2 + i2 m1 + i1; with m1 = 3, m2 = 5, element (4, 2, 4) is at
// 60 + 12 + 2 = 74. Bit 0 of one_centre marks the ket as one-centred, bit 1 the bra. A return of 1
// means the pair was negligible and out was not written, so the caller must not use it.
int int2e_eri_prim_kernel_magnetic(double* out, const prim_pair_rec* r1, const prim_pair_rec* r2,
                                   int m1, int m2, double thr, double* work, int one_centre) {
  const double pf = r1->K * r2->K * kInvTwoPi52MagneticEri;
  const double rho = r1->p * r2->p / (r1->p + r2->p);
  // With >= a vanishing prefactor is skipped even for thr = 0. The absolute value is needed
  // because the product of the K factors may be negative.
  if (thr >= std::fabs(std::sqrt(rho) * pf)) return 1;
  const int L1 = r1->Lsum, L2 = r2->Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  // The product sets carry one order less than the magnetic ones.
  const int p1 = gint_ncomp(L1 - 1), p2 = gint_ncomp(L2 - 1);
  const int* codes = gint_hermite_codes();
  const double* odd = odd_orders();
  double* seq = work;
  double* table = seq + kSeqDoublesMagneticEri;
  double* rmat2 = table + HERMITE_TABLE_DOUBLES; // bra product terms x ket terms (p2 x n1)
  double* rmat1 = rmat2 + i64(n1) * n2;          // ket product terms x bra terms (p1 x n2)
  double* G = rmat1 + i64(n1) * n2;              // bra products in ket space (m2 x n1)
  double* H = G + i64(m2) * n1;                  // ket products in bra space (m1 x n2)
  const double PQ[3] = {r1->P[0] - r2->P[0], r1->P[1] - r2->P[1], r1->P[2] - r2->P[2]};
  // The prefactor enters here and is not applied again: it reaches the integrals through the table
  // built from seq.
  gint_boys(seq, L1 + L2, PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2], rho, pf);
  irec_hermite_r(table, seq, PQ, L1 + L2);
  const i64 mm = i64(m1) * m2;
  const i64 s1 = i64(kSetsMagneticEri) * n1, s2 = i64(kSetsMagneticEri) * n2;
  // A pair on one centre has zero magnetic sets: its blocks stay zero.
  const bool ket_sets = (one_centre & 1) == 0;
  const bool bra_sets = (one_centre & 2) == 0;
  // Blocks of a one-centred pair have to be cleared explicitly, as out may still hold the previous
  // primitive's values and the loops below skip them.
  if (!bra_sets) std::fill(out + 3 * mm, out + 6 * mm, 0.0);
  if (!ket_sets) std::fill(out, out + 3 * mm, 0.0);
  // Blocks 0 to 2: the bra products (with their sign) carried into ket space
  // through the table, then dotted with the ket's magnetic sets.
  if (ket_sets) {
    for (int s = 0; s < p2; ++s) {
      double* row = rmat2 + i64(s) * n1;
      // Codes are table offsets that add: table[codes[s] + codes[x]] is the entry for the sum of
      // the two index triples.
      const double* t = table + codes[s];
      // The table depends on the difference ket centre minus bra centre, so each derivative with
      // respect to the bra centre brings a factor -1. That is why the sign follows the bra index
      // here and in the second half, and the ket index has none.
      const double sg = odd[s];
      for (int x = 0; x < n1; ++x) row[x] = sg * t[codes[x]];
    }
    // Summing over the bra terms first leaves one vector per bra function, which the three
    // magnetic sets of every ket function then reuse.
    for (int i2 = 0; i2 < m2; ++i2) {
      double* g = G + i64(i2) * n1;
      std::fill(g, g + n1, 0.0);
      const double* b2 = r2->buf + i2 * s2;
      for (int s = 0; s < p2; ++s)
        if (b2[s] != 0.0) axpy_magnetic_eri(g, rmat2 + i64(s) * n1, b2[s], n1);
    }
    for (int i1 = 0; i1 < m1; ++i1) {
      const double* b1 = r1->buf + i1 * s1;
      for (int k = 1; k <= 3; ++k) {
        double* o = out + (k - 1) * mm + i1;
        for (int i2 = 0; i2 < m2; ++i2) o[i64(i2) * m1] = dot_magnetic_eri(G + i64(i2) * n1, b1 + k * n1, n1);
      }
    }
  }
  // Blocks 3 to 5: the ket products carried into bra space (the bra's sign
  // on the table), dotted with the bra's magnetic sets.
  if (bra_sets) {
    for (int t = 0; t < p1; ++t) {
      double* row = rmat1 + i64(t) * n2;
      const double* tb = table + codes[t];
      for (int x = 0; x < n2; ++x) row[x] = odd[x] * tb[codes[x]];
    }
    for (int i1 = 0; i1 < m1; ++i1) {
      double* h = H + i64(i1) * n2;
      std::fill(h, h + n2, 0.0);
      const double* b1 = r1->buf + i1 * s1;
      for (int t = 0; t < p1; ++t)
        if (b1[t] != 0.0) axpy_magnetic_eri(h, rmat1 + i64(t) * n2, b1[t], n2);
    }
    for (int i2 = 0; i2 < m2; ++i2) {
      const double* b2 = r2->buf + i2 * s2;
      for (int k = 1; k <= 3; ++k) {
        // k runs from 1 to 3, so this addresses blocks 3 to 5, while the first half wrote blocks 0
        // to 2 with (k - 1).
        double* o = out + (k + 2) * mm + i64(i2) * m1;
        for (int i1 = 0; i1 < m1; ++i1) o[i1] = dot_magnetic_eri(H + i64(i1) * n2, b2 + k * n2, n2);
      }
    }
  }
  return 0;
}

// Contracts the primitive lists in two stages: for each bra primitive the ket primitives are
// summed into `half`, which is then spread over the bra shells. The kernel thus runs once per
// primitive quartet however many shells share the primitives. In out the quartets (x_i, x_j, x_k,
// x_l) follow one another with the l shell fastest, each holding f6 values.
void int2e_eri_block_contract_magnetic(double* out, const prim_pair_rec* list1,
                                       const prim_pair_rec* list2, const shell_set_rec* set_l,
                                       const shell_set_rec* set_k, double thr,
                                       const shell_set_rec* set_j, const shell_set_rec* set_i,
                                       int N1, int N2, int ld, int lc, int lb, int la,
                                       int one_centre) {
  const int ni = set_i->l_count[la], nj = set_j->l_count[lb];
  const int nk = set_k->l_count[lc], nl = set_l->l_count[ld];
  const int m1 = (2 * lc + 1) * (2 * ld + 1), m2 = (2 * la + 1) * (2 * lb + 1);
  // Six components of m1 m2 values: a ket of L 2 and 0 with a bra of L 1 and 0 gives 6 * 5 * 3 =
  // 90.
  const i64 f6 = 6 * i64(m1) * m2;
  const i64 nket = i64(nk) * nl, nbra = i64(ni) * nj;
  // Cleared before the empty-list return, so the caller gets zeros rather than stack contents when
  // there are no primitives.
  std::fill(out, out + nbra * nket * f6, 0.0);
  if (N1 <= 0 || N2 <= 0) return;
  // The first records stand for their whole lists: every record of a list must have the same Lsum,
  // or the work area could be too small.
  const i64 kw = magnetic_kernel_work(m1, m2, list1[0].Lsum, list2[0].Lsum);
  double* work = mem_take_doubles(kw + f6 + nket * f6);
  double* vals = work + kw;
  double* half = vals + f6;
  auto row = [](const shell_set_rec* s, int e, int L) {
    // Coefficients of primitive e for the consecutive shells of momentum L; rows of c1 are ns
    // long.
    return s->c1 + i64(e) * s->ns + s->l_first[L];
  };
  for (int k2 = 0; k2 < N2; ++k2) {
    const prim_pair_rec& r2 = list2[k2];
    std::fill(half, half + nket * f6, 0.0);
    bool any = false;
    for (int k1 = 0; k1 < N1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      if (int2e_eri_prim_kernel_magnetic(vals, &r1, &r2, m1, m2, thr, work, one_centre)) continue;
      const double* ck = row(set_k, r1.ib, lc);
      const double* cl = row(set_l, r1.ia, ld);
      for (int x = 0; x < nk; ++x)
        for (int y = 0; y < nl; ++y) {
          const double c = ck[x] * cl[y];
          if (c == 0.0) continue;
          double* hb = half + (i64(x) * nl + y) * f6;
          for (i64 q = 0; q < f6; ++q) hb[q] += c * vals[q];
          any = true;
        }
    }
    // Nothing survived screening for this bra primitive, so half is still zero and the bra stage
    // can be skipped.
    if (!any) continue;
    const double* ci = row(set_i, r2.ib, la);
    const double* cj = row(set_j, r2.ia, lb);
    for (int x = 0; x < ni; ++x)
      for (int y = 0; y < nj; ++y) {
        const double c = ci[x] * cj[y];
        if (c == 0.0) continue;
        double* ob = out + (i64(x) * nj + y) * nket * f6;
        for (i64 q = 0; q < nket * f6; ++q) ob[q] += c * half[q];
      }
  }
  mem(work, 0, -1);
}

// Computes the unique shell quartets whose bra atom pair belongs to this process and appends the
// significant ones to a record. Every process has to call it, since the estimates and the counts
// are exchanged among them. Both count arrays need nproc + 1 entries.
void int2e_eri_store_magnetic(const char* name, const char* estimate_name, const basis_rec* basis,
                              std::int64_t* integral_counts, std::int64_t* block_counts,
                              double thr) {
  timer_op(kTimerMagneticEri, '-');
  const int P = run_state.nproc, me = run_state.rank;
  const int N = basis->natom, S = basis->nshell;
  const int* fs = basis->atom_first_shell;
  const int* ff = basis->shell_first;
  auto nf = [ff](int s) { return ff[s + 1] - ff[s]; };

  // Plain shell-pair estimates, scaled per pair by the size of the cross
  // product that the magnetic sets carry.
  const i64 nq = i64(S) * (S + 1) / 2;
  double* Q = mem_take_doubles(nq > 0 ? nq : 1);
  gint_schwarz_estimates(basis, Q, thr);
  if (run_state.master && estimate_name) rec_write(estimate_name, 0, Q, 8 * nq);
  // Screening on every process uses the same estimates after this broadcast.
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, 'b');
  const Scale scale(basis);
  std::vector<int> shell_atom(static_cast<std::size_t>(S));
  for (int a = 0; a < N; ++a)
    for (int s = fs[a]; s < fs[a + 1]; ++s) shell_atom[s] = a;
  auto q_of = [Q](int x, int y) { return x >= y ? Q[pair_index_magnetic_eri(x, y)] : Q[pair_index_magnetic_eri(y, x)]; };
  double qmax = 0.0;
  for (i64 x = 0; x < nq; ++x) qmax = std::max(qmax, std::fabs(Q[x]));
  double dmax = 0.0;
  for (double d : scale.dist) dmax = std::max(dmax, d);
  // Primitive threshold, tightened by the largest estimate and magnetic factor so that neglected
  // primitives stay small after scaling. With thr = 2.4e-10, qmax = 10, dmax = 2 and reach = 15 it
  // is 2.4e-10 / (8 * 10 * 30) = 1e-13.
  const double tp = qmax > 0.0 ? thr / (8.0 * qmax * std::max(1.0, dmax * scale.reach)) : thr;
  // Bra atom pairs are dealt cyclically over the processes.
  auto owner = [P](int i, int j) { return static_cast<int>(pair_index_magnetic_eri(i, j) % P); };
  // The larger of the two separations is taken because a quartet carries magnetic sets of both
  // pairs, and one distant pair is enough to make it count.
  auto significant = [&](int a, int b, int c, int d) {
    const double sab = scale.of(shell_atom[a], shell_atom[b]);
    const double scd = scale.of(shell_atom[c], shell_atom[d]);
    return q_of(a, b) * q_of(c, d) * std::max(sab, scd) * scale.reach > thr;
  };

  // Predicted counts of this process (the record grows beyond them when
  // needed).
  i64 pred_blocks = 0, pred_values = 0;
  // Same enumeration as the main loop below, with the estimate in place of the computed values.
  // The two should be kept in step, or the predicted sizes drift from what is stored.
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner(i, j) != me) continue;
      for (int a = fs[i]; a < fs[i + 1]; ++a)
        for (int b = fs[j]; b < fs[j + 1] && b <= a; ++b)
          for (int k = 0; k <= i; ++k)
            for (int l = 0; l <= (k == i ? j : k); ++l)
              for (int c = fs[k]; c < fs[k + 1]; ++c)
                for (int d = fs[l]; d < fs[l + 1] && d <= c; ++d) {
                  if (k == i && l == j && pair_index_magnetic_eri(c, d) > pair_index_magnetic_eri(a, b)) continue;
                  if (i == j && k == l) continue;
                  if (!significant(a, b, c, d)) continue;
                  pred_blocks += 1;
                  pred_values += 6 * i64(nf(a)) * nf(b) * nf(c) * nf(d);
                }
    }

  // Largest single quartet the basis can give: lmax = 2 means side 5 and 6 * 625 = 3750 values.
  // The max keeps the size positive for a basis without shells.
  const int side = 2 * std::max(basis->lmax, 0) + 1;
  const i64 maxblock = 6 * i64(side) * side * side * side;
  eri_record_writer writer{};
  eri_record_create(&writer, name, static_cast<int>(maxblock), S, ff, pred_blocks, pred_values);
  double* values = mem_take_doubles(maxblock);
  i64 nblocks = 0, nvalues = 0;

  auto shells_of = [basis](int atom, int L, int* first, int* count) {
    const shell_set_rec* set = basis->sets[atom];
    *first = basis->atom_first_shell[atom] + set->l_first[L];
    *count = set->l_count[L];
  };
  ByLMagneticEri bra, ket;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner(i, j) != me) continue;
      // The bra lists stay alive through the k, l loops and are released after the ket lists, the
      // reverse of the order in which they were taken.
      build_lists_magnetic_eri(bra, basis, i, j, tp);
      if (bra.base == nullptr) continue;
      for (int k = 0; k <= i; ++k)
        for (int l = 0; l <= (k == i ? j : k); ++l) {
          // Both pairs on one atom each: every magnetic set vanishes.
          if (i == j && k == l) continue;
          build_lists_magnetic_eri(ket, basis, k, l, tp);
          if (ket.base == nullptr) continue;
          const bool same = k == i && l == j;
          for (int la = 0; la <= basis->sets[i]->lmax; ++la)
            for (int lb = 0; lb <= (i == j ? la : basis->sets[j]->lmax); ++lb) {
              const int nbra = bra.count(la, lb);
              int fa, na, fb, nb;
              shells_of(i, la, &fa, &na);
              shells_of(j, lb, &fb, &nb);
              if (nbra == 0 || na == 0 || nb == 0) continue;
              for (int lc = 0; lc <= basis->sets[k]->lmax; ++lc)
                for (int ld = 0; ld <= (k == l ? lc : basis->sets[l]->lmax); ++ld) {
                  const int nket = ket.count(lc, ld);
                  int fc, nc, fd, nd;
                  shells_of(k, lc, &fc, &nc);
                  shells_of(l, ld, &fd, &nd);
                  if (nket == 0 || nc == 0 || nd == 0) continue;
                  const int m1 = (2 * lc + 1) * (2 * ld + 1), m2 = (2 * la + 1) * (2 * lb + 1);
                  const i64 f6 = 6 * i64(m1) * m2;
                  double* block = mem_take_doubles(i64(na) * nb * nc * nd * f6);
                  // The ket goes in as list1 and the bra as list2, so the ket functions run
                  // fastest within each component.
                  int2e_eri_block_contract_magnetic(block, ket.head(lc, ld), bra.head(la, lb),
                                                    basis->sets[l], basis->sets[k], tp,
                                                    basis->sets[j], basis->sets[i], nket, nbra,
                                                    ld, lc, lb, la, (k == l ? 1 : 0) | (i == j ? 2 : 0));
                  for (int xa = 0; xa < na; ++xa)
                    for (int xb = 0; xb < nb; ++xb) {
                      const int a = fa + xa, b = fb + xb;
                      // On one atom with la == lb the block holds both (a, b) and (b, a); only the
                      // ordered one is kept.
                      if (b > a) continue;
                      for (int xc = 0; xc < nc; ++xc)
                        for (int xd = 0; xd < nd; ++xd) {
                          const int c = fc + xc, d = fd + xd;
                          if (d > c) continue;
                          // For identical atom pairs bra and ket could be exchanged, so only
                          // quartets with the ket index not above the bra index are stored.
                          if (same && pair_index_magnetic_eri(c, d) > pair_index_magnetic_eri(a, b)) continue;
                          // Must match the quartet order of the contraction: nb = 2, nc = 3, nd =
                          // 2 and (1, 0, 2, 1) give ((2 * 3) + 2) * 2 + 1 = 17.
                          const i64 quartet = ((i64(xa) * nb + xb) * nc + xc) * nd + xd;
                          const double* src = block + quartet * f6;
                          double m = 0.0;
                          for (i64 x = 0; x < f6; ++x) m = std::max(m, std::fabs(src[x]));
                          // The test precedes the weight, so quartets with equal shells are judged
                          // by their full values.
                          if (!(m > thr)) continue;
                          const double w = block_weight_magnetic_eri(a, b, c, d);
                          for (i64 x = 0; x < f6; ++x) values[x] = w * src[x];
                          eri_record_append(&writer, a, b, c, d, values, f6);
                          nblocks += 1;
                          nvalues += f6;
                        }
                    }
                  mem(block, 0, -1);
                }
            }
          mem(ket.base, 0, -1);
        }
      mem(bra.base, 0, -1);
    }
  mem(values, 0, -1);
  eri_record_finish(&writer);
  eri_record_release(&writer);
  mem(Q, 0, -1);

  // Each process fills its own entry and the total, leaving the rest zero, so one summation yields
  // both: 5 and 7 blocks on two processes become 5, 7, 12.
  for (int p = 0; p <= P; ++p) integral_counts[p] = block_counts[p] = 0;
  integral_counts[me] = integral_counts[P] = nvalues;
  block_counts[me] = block_counts[P] = nblocks;
  message(block_counts, P + 1, MSG_LONG, 0, '+');
  message(integral_counts, P + 1, MSG_LONG, 0, '+');
  timer_op(kTimerMagneticEri, '+');
}

} // namespace talvero
