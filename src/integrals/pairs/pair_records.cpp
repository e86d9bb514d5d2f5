/*
 * Builds lists of primitive records for atom pairs and for single centres and gives each record
 * its own stretch of a shared buffer. The builders follow one pattern: take room for the largest
 * possible list plus a spare record, write the survivors one after another, then add up their
 * buffer sizes and take one block for all of them. PairScreen decides which pairs survive, while
 * one-centre records are only tested for a nonzero coefficient. Records and buffers stay on the
 * memory stack for the caller; some pair builders release the records and report null when nothing
 * survives.
 */
#include "integrals/pairs/pair_records.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>

namespace talvero {

namespace {

constexpr i64 kRecordBytes = static_cast<i64>(sizeof(prim_pair_rec));

prim_pair_rec* take_records(i64 n) {
  return static_cast<prim_pair_rec*>(mem(nullptr, n * kRecordBytes, 1));
}

double* take_doubles_pair_records(i64 n) {
  return static_cast<double*>(mem(nullptr, n * static_cast<i64>(sizeof(double)), 1));
}

// The screen shared by the pair builders.
struct PairScreen {
  double R1[3], R2[3];
  double dist2;
  double umax;
  double threshold;
  bool same_centre_kept; // keep every pair when dist2 <= 1e-16

  // umax turns the threshold into a limit on the exponent: exp(-u) < thr exactly when u >
  // -log(thr), about 23.03 for thr = 1e-10. With a threshold of zero or less the logarithm is of
  // no use and the limit is fixed at 50.
  PairScreen(const double* p1, const double* p2, double thr, bool keep_same_centre)
      : threshold(thr) {
    for (int k = 0; k < 3; ++k) {
      R1[k] = p1[k];
      R2[k] = p2[k];
    }
    const double dx = p1[0] - p2[0], dy = p1[1] - p2[1], dz = p1[2] - p2[2];
    dist2 = dx * dx + dy * dy + dz * dz;
    umax = thr > 0.0 ? -std::log(thr) : 50.0;
    same_centre_kept = keep_same_centre && dist2 <= 1e-16;
  }

  // Writes p, K, P of a surviving pair into r; false when the pair is dropped.
  bool admit(prim_pair_rec& r, double a1, double a2, double m1, double m2) const {
    // Example: a1 = 1, a2 = 3 and dist2 = 4 give p = 4, u = 3 and K = 2 pi^(5/2) exp(-3) / 8. The
    // test on u comes first and spares the exponential for distant pairs.
    const double p = a1 + a2;
    const double u = a1 * a2 * dist2 / p;
    if (u > umax) return false;
    const double K = 2.0 * kPi52 * std::exp(-u) / (p * std::sqrt(p));
    // Written as a negated >= so that a NaN product also drops the pair. The same-centre exemption
    // skips this test only, not the one on u.
    if (!same_centre_kept && !(std::fabs(m1 * m2 * K) >= threshold)) return false;
    // Fields are written only for a surviving pair, so after a rejection the caller can offer the
    // same record to the next candidate.
    r.p = p;
    r.K = K;
    for (int k = 0; k < 3; ++k) r.P[k] = (a1 * R1[k] + a2 * R2[k]) / p;
    return true;
  }
};

// Buffer length in doubles: one Hermite vector for each spherical function pair, times copies. L1
// = 1 and L2 = 2 give 3 * 5 = 15 vectors per copy.
inline i64 pair_words(int L1, int L2, int Lsum, int copies) {
  return static_cast<i64>(2 * L1 + 1) * (2 * L2 + 1) * gint_ncomp(Lsum) * copies;
}

inline double coef(const shell_set_rec* set, int e, int s) {
  return set->c1[static_cast<i64>(e) * set->ns + s];
}

// Largest |coefficient| of exponent e over the shells of angular momentum L
// (0 when the set has no shell of L).
double measure(const shell_set_rec* set, int e, int L) {
  // Keeps the read of l_first[L + 1] below within the momenta the set has.
  if (L > set->lmax) return 0.0;
  double m = 0.0;
  for (int s = set->l_first[L]; s < set->l_first[L + 1]; ++s) {
    const double c = std::fabs(coef(set, e, s));
    if (c > m) m = c;
  }
  return m;
}

// l_first[L] and l_first[L + 1] bound the shells of momentum L, so equal values mean there are
// none. The range tests must come first, as they guard the reads.
inline bool has_shells(const shell_set_rec* set, int L) {
  return L >= 0 && L <= set->lmax && set->l_first[L + 1] > set->l_first[L];
}

// Takes the buffer block for n records and gives them their buffers back to
// back; the size of record k is size(record k). Returns the end address.
template <class Size>
double* hand_out_buffers(prim_pair_rec* records, int n, Size&& size) {
  // size is called twice per record and must give the same answer both times, so it may depend
  // only on fields that are already final, such as Lsum.
  i64 total = 0;
  for (int k = 0; k < n; ++k) total += size(records[k]);
  double* at = take_doubles_pair_records(total);
  for (int k = 0; k < n; ++k) {
    records[k].buf = at;
    at += size(records[k]);
  }
  return at;
}

// One-centre record of exponent index e.
void centre_record(prim_pair_rec& r, const shell_set_rec* set, const double* position, int e,
                   int L) {
  // The pair prefactor with p = a and no distance term. Lsum keeps the bare momentum of the shell;
  // a builder that needs a higher degree adds it when sizing the buffer. ib is not set.
  const double a = set->exponent[e];
  r.p = a;
  r.K = kTwoPi52 / (a * std::sqrt(a));
  r.P[0] = position[0];
  r.P[1] = position[1];
  r.P[2] = position[2];
  r.Lsum = L;
  r.ia = e;
}

} // namespace

void gint_pairs_by_shell(prim_pair_rec*** table_out, int** counts_out, const shell_set_rec* set1,
                         const shell_set_rec* set2, const double* pos1, const double* pos2,
                         double threshold, int extra, int copies) {
  // The caller is left with four stack blocks, taken in the order table, records, counts, buffers.
  // The room for records relies on npairs of each set bounding its number of nonzero coefficients.
  const int ns1 = set1->ns, ns2 = set2->ns;
  const i64 npairs = static_cast<i64>(ns1) * ns2;
  auto** table = static_cast<prim_pair_rec**>(
      mem(nullptr, (npairs + 1) * static_cast<i64>(sizeof(prim_pair_rec*)), 1));
  prim_pair_rec* records = take_records(static_cast<i64>(set1->npairs) * set2->npairs + 1);
  auto* counts = static_cast<int*>(mem(nullptr, npairs * static_cast<i64>(sizeof(int)), 1));
  *table_out = table;
  *counts_out = counts;
  table[0] = records;
  // No shells on the second side: the table has its start entry and an empty buffer is still
  // taken, so the same four blocks exist. An empty first side needs no exit, since npairs is then
  // 0 and the divisions by ns1 below never run.
  if (ns2 == 0) {
    records[0].buf = take_doubles_pair_records(0);
    return;
  }

  const PairScreen screen(pos1, pos2, threshold, false);
  int n = 0;
  for (int s2 = 0; s2 < ns2; ++s2) {
    const int L2 = set2->shell_l[s2];
    for (int s1 = 0; s1 < ns1; ++s1) {
      const int L1 = set1->shell_l[s1];
      const int first = n;
      for (int e2 = 0; e2 < set2->ne; ++e2) {
        const double m2 = coef(set2, e2, s2);
        if (m2 == 0.0) continue;
        const double a2 = set2->exponent[e2];
        for (int e1 = 0; e1 < set1->ne; ++e1) {
          const double m1 = coef(set1, e1, s1);
          if (m1 == 0.0) continue;
          // Candidates are written into the next free record, and n moves on only when one is
          // admitted, which keeps the list without gaps.
          prim_pair_rec& r = records[n];
          if (!screen.admit(r, set1->exponent[e1], a2, m1, m2)) continue;
          r.Lsum = L1 + L2 + extra;
          r.ia = e1;
          r.ib = e2;
          ++n;
        }
      }
      // Slots are visited in increasing order, so table[slot + 1] is both the end of this group
      // and the start of the next, also for groups without records.
      const i64 slot = static_cast<i64>(s2) * ns1 + s1;
      counts[slot] = n - first;
      table[slot + 1] = records + n;
    }
  }

  // Buffer sizes follow from each record's shell pair: walk the table.
  i64 total = 0;
  // The shells are recovered from the slot: with ns1 = 3, slot 7 is s1 = 1 and s2 = 2.
  for (i64 slot = 0; slot < npairs; ++slot) {
    const int L1 = set1->shell_l[slot % ns1], L2 = set2->shell_l[slot / ns1];
    for (prim_pair_rec* r = table[slot]; r != table[slot + 1]; ++r)
      total += pair_words(L1, L2, r->Lsum, copies);
  }
  double* at = take_doubles_pair_records(total);
  // Must use the same sizes as the counting pass, or the addresses would run past the block.
  for (i64 slot = 0; slot < npairs; ++slot) {
    const int L1 = set1->shell_l[slot % ns1], L2 = set2->shell_l[slot / ns1];
    for (prim_pair_rec* r = table[slot]; r != table[slot + 1]; ++r) {
      r->buf = at;
      at += pair_words(L1, L2, r->Lsum, copies);
    }
  }
  // The spare record marks the end of the buffers, so buf of record k + 1 is the end of record k
  // for the last record too.
  records[n].buf = at;
}

void gint_pairs_by_l(prim_pair_rec** table, int* counts, const shell_set_rec* set1,
                     const shell_set_rec* set2, const double* pos1, const double* pos2,
                     double threshold, int extra, int copies) {
  const int lmax1 = set1->lmax, lmax2 = set2->lmax;
  const int ne1 = set1->ne, ne2 = set2->ne;
  // At most one record per exponent pair and momentum pair, plus the spare; with a negative lmax
  // on either side the loops are empty and only the spare is needed.
  const i64 room = lmax1 >= 0 && lmax2 >= 0
                       ? static_cast<i64>(ne1) * ne2 * (lmax1 + 1) * (lmax2 + 1) + 1
                       : 1;
  prim_pair_rec* records = take_records(room);

  const PairScreen screen(pos1, pos2, threshold, true);
  int n = 0;
  for (int L2 = 0; L2 <= lmax2; ++L2) {
    for (int L1 = 0; L1 <= lmax1; ++L1) {
      const int slot = 10 * L2 + L1;
      table[slot] = records + n;
      const int first = n;
      // Only the first set is checked; when the second has no shells of L2, measure returns 0 and
      // each e2 is skipped.
      if (has_shells(set1, L1)) {
        for (int e2 = 0; e2 < ne2; ++e2) {
          // One record serves all shells of this momentum that use the exponent, so the pair is
          // screened with the largest coefficient among them.
          const double m2 = measure(set2, e2, L2);
          if (m2 == 0.0) continue;
          const double a2 = set2->exponent[e2];
          for (int e1 = 0; e1 < ne1; ++e1) {
            const double m1 = measure(set1, e1, L1);
            if (m1 == 0.0) continue;
            prim_pair_rec& r = records[n];
            if (!screen.admit(r, set1->exponent[e1], a2, m1, m2)) continue;
            r.Lsum = L1 + L2 + extra;
            r.ia = e1;
            r.ib = e2;
            ++n;
          }
        }
      }
      counts[slot] = n - first;
    }
  }
  // The records are released before any buffer is taken, which leaves nothing on the stack. The
  // counts of the visited slots are all zero here.
  if (n == 0) {
    mem(records, 0, -1);
    table[0] = nullptr;
    return;
  }
  // Records lie in slot order, so the group of each record follows from the
  // counts.
  i64 total = 0;
  for (int L2 = 0; L2 <= lmax2; ++L2)
    for (int L1 = 0; L1 <= lmax1; ++L1) {
      const int slot = 10 * L2 + L1;
      for (int k = 0; k < counts[slot]; ++k)
        total += pair_words(L1, L2, table[slot][k].Lsum, copies);
    }
  double* at = take_doubles_pair_records(total);
  for (int L2 = 0; L2 <= lmax2; ++L2)
    for (int L1 = 0; L1 <= lmax1; ++L1) {
      const int slot = 10 * L2 + L1;
      for (int k = 0; k < counts[slot]; ++k) {
        table[slot][k].buf = at;
        at += pair_words(L1, L2, table[slot][k].Lsum, copies);
      }
    }
}

void gint_pairs_lblock(prim_pair_rec** head, int* count, const shell_set_rec* set1,
                       const shell_set_rec* set2, const double* pos1, const double* pos2,
                       double threshold, int L1, int L2, int extra, int copies) {
  // Builds a single (L2, L1) group under the same screen as gint_pairs_by_l, so the room is one
  // record per exponent pair plus a spare.
  const int ne1 = set1->ne, ne2 = set2->ne;
  prim_pair_rec* records = take_records(static_cast<i64>(ne1) * ne2 + 1);
  const PairScreen screen(pos1, pos2, threshold, true);
  int n = 0;
  if (has_shells(set2, L2) && has_shells(set1, L1)) {
    for (int e2 = 0; e2 < ne2; ++e2) {
      const double m2 = measure(set2, e2, L2);
      if (m2 == 0.0) continue;
      const double a2 = set2->exponent[e2];
      for (int e1 = 0; e1 < ne1; ++e1) {
        const double m1 = measure(set1, e1, L1);
        if (m1 == 0.0) continue;
        prim_pair_rec& r = records[n];
        if (!screen.admit(r, set1->exponent[e1], a2, m1, m2)) continue;
        r.Lsum = L1 + L2 + extra;
        r.ia = e1;
        r.ib = e2;
        ++n;
      }
    }
  }
  // On an empty result nothing stays on the stack, so the caller has a block to release only when
  // head is not null.
  if (n == 0) {
    mem(records, 0, -1);
    *head = nullptr;
    *count = 0;
    return;
  }
  // The returned end address is not stored here, whereas gint_pairs_from_arrays puts it into the
  // spare record.
  hand_out_buffers(records, n,
                   [&](const prim_pair_rec& r) { return pair_words(L1, L2, r.Lsum, copies); });
  *head = records;
  *count = n;
}

void gint_pairs_from_arrays(prim_pair_rec** head, int* count, const double* pos1,
                            const double* pos2, const double* exps1, const double* exps2,
                            double threshold, const double* measures1, const double* measures2,
                            int N1, int N2, int L1, int L2, int extra, int copies) {
  const i64 room = N1 > 0 && N2 > 0 ? static_cast<i64>(N1) * N2 + 1 : 1;
  prim_pair_rec* records = take_records(room);
  // Pairs on the same centre get no exemption. A zero measure is not skipped beforehand either: a
  // positive threshold rejects it in admit, while a threshold of 0 lets it through.
  const PairScreen screen(pos1, pos2, threshold, false);
  int n = 0;
  for (int e2 = 0; e2 < N2; ++e2)
    for (int e1 = 0; e1 < N1; ++e1) {
      prim_pair_rec& r = records[n];
      if (!screen.admit(r, exps1[e1], exps2[e2], measures1[e1], measures2[e2])) continue;
      r.Lsum = L1 + L2 + extra;
      r.ia = e1;
      r.ib = e2;
      ++n;
    }
  if (n == 0) {
    mem(records, 0, -1);
    *head = nullptr;
    *count = 0;
    return;
  }
  records[n].buf = hand_out_buffers(
      records, n, [&](const prim_pair_rec& r) { return pair_words(L1, L2, r.Lsum, copies); });
  *head = records;
  *count = n;
}

void gint_onecentre_by_shell(prim_centre_rec*** table_out, int** counts_out,
                             const shell_set_rec* set, const double* position, int extra,
                             int copies) {
  // Leaves the same four blocks as gint_pairs_by_shell, in the same order, and takes them even
  // when no record is made.
  const int ns = set->ns;
  auto** table = static_cast<prim_centre_rec**>(
      mem(nullptr, (static_cast<i64>(ns) + 1) * static_cast<i64>(sizeof(prim_centre_rec*)), 1));
  prim_centre_rec* records = take_records(static_cast<i64>(set->npairs) + 1);
  auto* counts = static_cast<int*>(mem(nullptr, static_cast<i64>(ns) * sizeof(int), 1));
  int n = 0;
  for (int s = 0; s < ns; ++s) {
    table[s] = records + n;
    const int L = set->shell_l[s];
    for (int e = 0; e < set->ne; ++e)
      if (coef(set, e, s) != 0.0) centre_record(records[n++], set, position, e, L);
    counts[s] = static_cast<int>(records + n - table[s]);
  }
  // Closing entry, so that table[s] to table[s + 1] bounds the records of shell s for the last
  // shell as well.
  table[ns] = records + n;
  // extra enlarges only the Hermite length; the count 2 * Lsum + 1 of spherical functions uses the
  // bare momentum kept in the record.
  records[n].buf = hand_out_buffers(records, n, [&](const prim_centre_rec& r) {
    return static_cast<i64>(2 * r.Lsum + 1) * gint_ncomp(r.Lsum + extra) * copies;
  });
  *table_out = table;
  *counts_out = counts;
}

void gint_onecentre_by_l(prim_centre_rec** table, int* counts, const shell_set_rec* set,
                         const double* position, int copies) {
  // The caller's table needs lmax + 2 entries, since table[lmax + 1] receives the end of the list;
  // counts needs lmax + 1.
  const int lmax = set->lmax;
  prim_centre_rec* records =
      take_records(lmax >= 0 ? static_cast<i64>(set->ne) * (lmax + 1) + 1 : 1);
  int n = 0;
  for (int L = 0; L <= lmax; ++L) {
    table[L] = records + n;
    if (has_shells(set, L))
      for (int e = 0; e < set->ne; ++e)
        if (measure(set, e, L) != 0.0) centre_record(records[n++], set, position, e, L);
    counts[L] = static_cast<int>(records + n - table[L]);
  }
  table[lmax + 1] = records + n;
  records[n].buf = hand_out_buffers(records, n, [&](const prim_centre_rec& r) {
    return static_cast<i64>(2 * r.Lsum + 1) * gint_ncomp(r.Lsum) * copies;
  });
}

void gint_onecentre_lblock(prim_centre_rec** head, int* count, const shell_set_rec* set,
                           const double* position, int L, int copies) {
  // Unlike gint_pairs_lblock, an empty result keeps its blocks: head is set even when count is 0,
  // and the caller still has them to release.
  prim_centre_rec* records = take_records(static_cast<i64>(set->ne) + 1);
  int n = 0;
  if (has_shells(set, L))
    for (int e = 0; e < set->ne; ++e)
      if (measure(set, e, L) != 0.0) centre_record(records[n++], set, position, e, L);
  records[n].buf = hand_out_buffers(records, n, [&](const prim_centre_rec& r) {
    return static_cast<i64>(2 * r.Lsum + 1) * gint_ncomp(r.Lsum) * copies;
  });
  *head = records;
  *count = n;
}

} // namespace talvero
