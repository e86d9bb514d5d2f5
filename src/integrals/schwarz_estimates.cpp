/*
 * Bounds two-electron integrals by finding, for each pair of shells, the root of the largest
 * element of its self-repulsion block. gint_schwarz_shellpairs deals out the atoms, lists the
 * primitive pairs of each atom couple, has fill_value_shellpairs expand them and hands each
 * shell-pair list to list_block as both sides of the integral. list_block and prim_block, its
 * counterpart for a single couple, share Couple, which screens a couple and then prepares the
 * Hermite table they contract. Records must be filled before either block routine reads them. The
 * triangles of the processes are summed at the end.
 */
#include "integrals/schwarz_estimates.hpp"

#include "integrals/boys.hpp"
#include "integrals/cartesian_tables.hpp"
#include "integrals/hermite_coulomb.hpp"
#include "integrals/hermite_expansion.hpp"
#include "integrals/pair_hermite.hpp"
#include "integrals/pair_records.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>

namespace talvero {

namespace pair_coulomb {

namespace {

constexpr double kInvTwoPi52 = 1.0 / kTwoPi52;

// mem takes the size in bytes; a block taken here is given back with mem(p, 0, -1).
double* take_doubles(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

const int* triple_codes() {
  const int* codes = nullptr;
  gint_cart_tables(nullptr, nullptr, &codes);
  return codes;
}

} // namespace

// The estimate builders' pair expansions are the system's value fillers.
double expansion_size(const double* buffer, int L, int nsets, double p) {
  return gint_pairexp_norm(buffer, L, nsets, p);
}

void fill_value_block(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                      const double* A, const double* B, int count, int la, int lb) {
  gint_pairexp_value(list, setA, setB, A, B, count, 0.0, la, lb);
}

void fill_value_shellpairs(prim_pair_rec* const* table, const shell_set_rec* setA,
                           const shell_set_rec* setB, const double* A, const double* B) {
  gint_pairexp_shellpairs(table, setA, setB, A, B);
}

namespace {

// Boys values and Hermite table of one record couple; returns false when the
// couple's bound sqrt(rho) pf is not above the threshold (strict: >=).
struct Couple {
  double* seq;
  double* table;
  // inclusive decides the tie: with threshold 0 and K1 K2 = 0, prim_block drops the couple (0 >=
  // 0) while list_block still evaluates it. After false, seq and table hold nothing for this
  // couple and must not be read.
  bool setup(const prim_pair_rec& r1, const prim_pair_rec& r2, double threshold, bool inclusive) {
    const double pf = r1.K * r2.K * kInvTwoPi52;
    const double rho = r1.p * r2.p / (r1.p + r2.p);
    // The absolute value keeps a negative K1 K2 from passing for a small bound. For p1 = p2 = 2,
    // rho is 1 and the bound is |pf|.
    const double bound = std::fabs(std::sqrt(rho) * pf);
    if (inclusive ? threshold >= bound : threshold > bound) return false;
    const double PQ[3] = {r1.P[0] - r2.P[0], r1.P[1] - r2.P[1], r1.P[2] - r2.P[2]};
    const double R2 = PQ[0] * PQ[0] + PQ[1] * PQ[1] + PQ[2] * PQ[2];
    const int n = r1.Lsum + r2.Lsum;
    gint_boys(seq, n, R2, rho, pf);
    irec_hermite_r(table, seq, PQ, n);
    return true;
  }
};

} // namespace

int prim_block(double* out, const prim_pair_rec& r1, const prim_pair_rec& r2, int m1, int m2,
               double threshold) {
  const int L1 = r1.Lsum, L2 = r2.Lsum;
  const int n1 = gint_ncomp(L1), n2 = gint_ncomp(L2);
  // One block holds, in order, 48 doubles for the Boys values, the Hermite table, the sign-changed
  // set (n2) and the half-contracted vector w (n1).
  double* work = take_doubles(48 + HERMITE_TABLE_DOUBLES + n1 + n2);
  Couple c{work, work + 48};
  if (!c.setup(r1, r2, threshold, true)) {
    mem(work, 0, -1);
    return 1;
  }
  const int* codes = triple_codes();
  double* neg = c.table + HERMITE_TABLE_DOUBLES;
  double* w = neg + n2;
  for (int i2 = 0; i2 < m2; ++i2) {
    vec_copy(neg, r2.buf + static_cast<i64>(i2) * n2, n2);
    // Derivatives by the second centre are minus those by the first, so terms of odd total order
    // change sign. The change is made on a copy because r2's buffer must stay intact.
    irec_negate_odd(neg, L2);
    vec_fill(w, n1, 0.0);
    irec_gather_dot(w, c.table, neg, codes, n1, n2);
    for (int i1 = 0; i1 < m1; ++i1)
      out[static_cast<i64>(i2) * m1 + i1] = irec_dot_kernels[L1](r1.buf + static_cast<i64>(i1) * n1, w);
  }
  mem(work, 0, -1);
  return 0;
}

void list_block(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2, int n1,
                int n2, int m1, double threshold, int m2) {
  vec_fill(out, static_cast<i64>(m1) * m2, 0.0);
  // The block is already zeroed, so an empty list yields zeros, and the records at index 0 are not
  // read.
  if (n1 <= 0 || n2 <= 0) return;
  const int L1 = list1[0].Lsum, L2 = list2[0].Lsum;
  const int c1 = gint_ncomp(L1), c2 = gint_ncomp(L2);
  double* work = take_doubles(48 + HERMITE_TABLE_DOUBLES + static_cast<i64>(m2) * c2 + c1);
  Couple c{work, work + 48};
  double* negs = c.table + HERMITE_TABLE_DOUBLES;
  double* w = negs + static_cast<i64>(m2) * c2;
  const int* codes = triple_codes();
  for (int k2 = 0; k2 < n2; ++k2) {
    const prim_pair_rec& r2 = list2[k2];
    // The sign-changed sets depend on r2 alone, so they are prepared once and reused for every
    // record of list1.
    vec_copy(negs, r2.buf, static_cast<i64>(m2) * c2);
    for (int i2 = 0; i2 < m2; ++i2) irec_negate_odd(negs + static_cast<i64>(i2) * c2, L2);
    for (int k1 = 0; k1 < n1; ++k1) {
      const prim_pair_rec& r1 = list1[k1];
      if (!c.setup(r1, r2, threshold, false)) continue;
      for (int i2 = 0; i2 < m2; ++i2) {
        vec_fill(w, c1, 0.0);
        irec_gather_dot(w, c.table, negs + static_cast<i64>(i2) * c2, codes, c1, c2);
        double* o = out + static_cast<i64>(i2) * m1;
        for (int i1 = 0; i1 < m1; ++i1)
          o[i1] += irec_dot_kernels[L1](r1.buf + static_cast<i64>(i1) * c1, w);
      }
    }
  }
  mem(work, 0, -1);
}

} // namespace pair_coulomb

void gint_schwarz_shellpairs(const basis_rec* basis, double* out, double threshold) {
  // Q is the root of an integral, so the integrals are screened on the squared scale: threshold
  // 1e-10 gives t = 1e-22, whose root 1e-11 is a tenth of the threshold.
  const double t = 0.01 * threshold * threshold;
  const int S = basis->nshell;
  const i64 nq = static_cast<i64>(S) * (S + 1) / 2;
  const int lmax = basis->lmax > 0 ? basis->lmax : 0;
  // A shell pair has at most side^2 functions and its block the square of that; for lmax = 2, side
  // is 5 and work holds 625 doubles.
  const i64 side = 2 * lmax + 1;

  double* Q = run_state.master ? out : pair_coulomb::take_doubles(nq);
  double* work = pair_coulomb::take_doubles(side * side * side * side);
  vec_fill(Q, nq, 0.0);

  const int N = basis->natom;
  for (int i = run_state.rank; i < N; i += run_state.nproc) {
    const shell_set_rec* seti = basis->sets[i];
    const double* ri = basis->coords + 3 * i;
    for (int j = 0; j <= i; ++j) {
      const shell_set_rec* setj = basis->sets[j];
      const double* rj = basis->coords + 3 * j;
      // The pair is expanded where it stands: the largest component of a
      // block with l > 0 depends on the orientation of the atom pair, so a
      // frame with the pair on the x axis could understate it.
      prim_pair_rec** table = nullptr;
      int* counts = nullptr;
      gint_pairs_by_shell(&table, &counts, setj, seti, rj, ri, t, 0, 1);
      pair_coulomb::fill_value_shellpairs(table, setj, seti, rj, ri);
      const int nsj = setj->ns;
      for (int s = 0; s < seti->ns; ++s) {
        const int Sg = basis->atom_first_shell[i] + s;
        const int ls = seti->shell_l[s];
        for (int r = 0; r < nsj; ++r) {
          const int Rg = basis->atom_first_shell[j] + r;
          const i64 slot = static_cast<i64>(s) * nsj + r;
          // Within one atom (i == j) this keeps r <= s, so no slot beyond the packed triangle's
          // row is written. Lists without primitive pairs keep the 0 set above.
          if (Rg > Sg || counts[slot] == 0) continue;
          const int nf = (2 * setj->shell_l[r] + 1) * (2 * ls + 1);
          pair_coulomb::list_block(work, table[slot], table[slot], counts[slot], counts[slot], nf,
                                   t, nf);
          // Packed position, for example S = 3, R = 1 goes to 6 + 1 = 7.
          Q[static_cast<i64>(Sg) * (Sg + 1) / 2 + Rg] =
              std::sqrt(vec_max_abs(work, static_cast<i64>(nf) * nf));
        }
      }
      mem(table, 0, -1);
    }
  }
  mem(work, 0, -1);
  // Each shell pair is computed by one process and is zero on the others, so the sum merges the
  // triangles without counting anything twice.
  message(Q, static_cast<int>(nq), MSG_DOUBLE, 0, '+');
  if (!run_state.master) mem(Q, 0, -1);
}

} // namespace talvero
