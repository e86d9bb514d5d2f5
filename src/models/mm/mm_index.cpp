// Index tables of the "mmdata" record: bond classes by type pair and
// explicit order, arm numbers of the angle centres, half-torsions of the
// central bonds, and the lookup slot of every entry.
#include "models/mm/mm_index.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Derives from the type references of the entries the numbering by which a bond, angle or torsion
// finds its entry through array lookups. mm_params_index works in stages: mm_collect_bonds gathers
// unique tuples, their counts become start offsets, and mm_params_layout resizes the record once a
// count is known. Later stages read the tables of earlier ones: bond classes give directed slots,
// slots give arm numbers, and arm numbers give angle and torsion classes. A resize can move the
// record, so the pointer returned last is the one to use.
int type_of(const mmdata_rec* r, int ref) { return r->names[ref].type; }

// Class of a bond of types a, b and order c, or -1.
int bond_class(const int32_t* bond_order, const int32_t* pair_bond_start, int a, int b, int c,
               int ntype) {
  // Explicit orders take the classes 0 to P - 1, grouped by type pair; the generic bond (order 0)
  // of pair p takes P + p. With P = 3 the generic bond of pair 2 is class 5, whether or not an
  // entry uses it.
  const int u = ntype * (ntype + 1) / 2;
  const int P = pair_bond_start[u];
  const int p = mm_pair_index(a, b);
  if (c == 0) return P + p;
  for (int q = pair_bond_start[p]; q < pair_bond_start[p + 1]; ++q)
    if (bond_order[q] == c) return q;
  return -1;
}

int class_of(const mmdata_rec* r, int a, int b, int c) {
  return bond_class(r->bond_order, r->pair_bond_start, a, b, c, r->ntype);
}

int slot_of(const mmdata_rec* r, int outer, int inner, int c) {
  return mm_bond_slot(r->bond_order, r->pair_bond_start, outer, inner, c, r->ntype);
}

constexpr int packed(int x, int y) { return mm_pair_index(x, y); }

} // namespace

int mm_bond_rank(const mmdata_rec* r, int a, int b, int c) {
  if (c == 0) return 0;
  const int p = mm_pair_index(a, b);
  // The rank follows the stored sequence, not the size of c: with orders 2, 1 stored for the pair,
  // c = 1 gives 2. Rank 0 is kept for the generic bond and -1 means the order is unknown.
  for (int q = r->pair_bond_start[p]; q < r->pair_bond_start[p + 1]; ++q)
    if (r->bond_order[q] == c) return q - r->pair_bond_start[p] + 1;
  return -1;
}

int mm_bond_slot(const int32_t* bond_order, const int32_t* pair_bond_start, int outer,
                 int inner, int c, int ntype) {
  const int k = bond_class(bond_order, pair_bond_start, outer, inner, c, ntype);
  if (k < 0) return -1;
  // The low bit is the direction. Class 4 with outer type 0 and inner type 1 gives slot 8, the
  // reverse gives 9. Equal types give 8 from both ends, so their odd slot stays unused.
  return 2 * k + (inner < outer ? 1 : 0);
}

int mm_collect_bonds(std::vector<std::array<int, 5>>* list, mmdata_rec* r, bool explicit_only,
                     int mode) {
  std::vector<std::array<int, 5>> own;
  std::vector<std::array<int, 5>>& out = list ? *list : own;
  out.clear();
  auto add = [&](std::array<int, 5> t) {
    if (mode == 0 && t[0] > t[1]) std::swap(t[0], t[1]);
    if (explicit_only) {
      if (mode < 3 && t[2] == 0) return;
      if (mode == 3 && (t[3] == 0 || t[4] == 0)) return;
    }
    // The list keeps first-seen order, and that order becomes the numbering of orders, arms and
    // half-torsions.
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  };
  for (int k = 0;; ++k) {
    const auto d = mm_param_kind(r, k);
    if (!d) break;
    if (d->arity < 2) continue;
    for (int j = 0; j < *d->count; ++j) {
      // The references alternate: name index, order, name index and so on, so types sit at even
      // positions and orders at odd ones.
      const int32_t* f = d->entry_refs(j);
      int t[4] = {};
      for (int a = 0; a < d->arity; ++a) t[a] = type_of(r, f[2 * a]);
      const int c1 = f[1], c2 = d->arity > 2 ? f[3] : 0, c3 = d->arity > 3 ? f[5] : 0;
      if (d->arity == 2) {
        if (mode == 0) add({t[0], t[1], c1, 0, 0});
      } else if (d->arity == 3) {
        if (mode == 0 || mode == 1) {
          add({t[0], t[1], c1, 0, 0});
          add({t[2], t[1], c2, 0, 0});
        }
      } else if (mode == 0) {
        // A torsion gives its central bond and both end bonds, the ends written from outside
        // inwards.
        add({t[1], t[2], c2, 0, 0});
        add({t[0], t[1], c1, 0, 0});
        add({t[3], t[2], c3, 0, 0});
      } else if (mode == 2) {
        add({t[0], t[1], c1, 0, 0});
        add({t[3], t[2], c3, 0, 0});
      } else if (mode == 3) {
        // The torsion is split at its central bond into two halves, each read from its own end, so
        // both carry the central order c2.
        add({t[0], t[1], t[2], c1, c2});
        add({t[3], t[2], t[1], c3, c2});
      }
    }
    std::printf(" %s : n=%d n%c=%d\n", d->name, *d->count, mode == 3 ? 'c' : 'b',
                static_cast<int>(out.size()));
  }
  for (const auto& t : out) {
    if (mode == 3)
      std::printf(" c %d:%d:%d:%d:%d\n", t[0], t[3], t[1], t[4], t[2]);
    else
      std::printf(" b%d %d:%d:%d\n", mode, t[0], t[2], t[1]);
  }
  return static_cast<int>(out.size());
}

mmdata_rec* mm_params_index(mmdata_rec* r) {
  const int T = r->ntype, u = T * (T + 1) / 2;
  std::vector<std::array<int, 5>> list;

  // 1-2. Bond classes: the explicit orders of every type pair.
  r->nbond_class = mm_collect_bonds(nullptr, r, true, 0);
  // The slot tables are sized by the class count, so the record is laid out again before any of
  // them is filled.
  r = mm_params_layout(r);
  const int P = r->nbond_class;
  mm_collect_bonds(&list, r, true, 0);
  std::fill(r->pair_bond_start, r->pair_bond_start + u + 1, 0);
  for (const auto& t : list) r->pair_bond_start[mm_pair_index(t[0], t[1]) + 1] += 1;
  // Counts stored one place up turn into starts: counts 1, 0, 2 for three pairs give 0, 1, 1, 3.
  // The last element is the number of explicit classes, which bond_class reads as P.
  for (int p = 0; p < u; ++p) r->pair_bond_start[p + 1] += r->pair_bond_start[p];
  {
    // The cursors are a copy because the starts must survive the filling.
    std::vector<int> fill(r->pair_bond_start, r->pair_bond_start + u);
    for (const auto& t : list) r->bond_order[fill[mm_pair_index(t[0], t[1])]++] = t[2];
  }

  // 3. Arms of the angle centres, generic ones included.
  mm_collect_bonds(&list, r, false, 1);
  std::fill(r->arm_index, r->arm_index + 2 * (u + P), -1);
  std::fill(r->generic_arms, r->generic_arms + T, 0);
  std::vector<int> arms(T, 0);
  for (const auto& t : list) {
    const int slot = slot_of(r, t[0], t[1], t[2]);
    if (slot >= 0) r->arm_index[slot] = arms[t[1]]++;
  }
  int Q = 0;
  for (int i = 0; i < T; ++i) {
    r->angle_start[i] = Q;
    // A centre with n arms has n (n + 1) / 2 unordered arm pairs, the same arm twice included.
    // Centres with 2 and 1 arms start at 0 and 3, and the total is 4.
    Q += arms[i] * (arms[i] + 1) / 2;
  }
  r->angle_start[T] = Q;
  r->nangle_class = Q;
  // This and the later resizes change only the sizes of half_torsion and the lookups, which lie
  // last, so the tables already filled keep their offsets.
  r = mm_params_layout(r);

  // 4. End bonds of the torsions by inner type.
  mm_collect_bonds(&list, r, true, 2);
  std::fill(r->end_arm_index, r->end_arm_index + 2 * P, -1);
  std::fill(r->end_arm_count, r->end_arm_count + T, 0);
  for (const auto& t : list) {
    const int slot = slot_of(r, t[0], t[1], t[2]);
    if (slot >= 0) r->end_arm_index[slot] = r->end_arm_count[t[1]]++;
  }

  // 5. Half-torsion blocks of every directed explicit central bond.
  int s = 0;
  for (int i = 0; i < T; ++i)
    for (int j = 0; j <= i; ++j) {
      const int p = mm_pair_index(i, j);
      for (int k = r->pair_bond_start[p]; k < r->pair_bond_start[p + 1]; ++k) {
        // Slot 2k holds the halves centred on the lower type j, slot 2k + 1 those on i, with one
        // place per end arm of that type. With 2 arms on j and 3 on i, the next class starts 5
        // places on.
        r->half_start[2 * k] = s;
        r->half_start[2 * k + 1] = s + r->end_arm_count[j];
        s += r->end_arm_count[j] + r->end_arm_count[i];
      }
    }
  r->half_start[2 * P] = s;
  r->nhalf_slot = s;
  r = mm_params_layout(r);

  // 6. Half-torsions.
  mm_collect_bonds(&list, r, true, 3);
  std::fill(r->half_count, r->half_count + 2 * P, 0);
  std::fill(r->half_torsion, r->half_torsion + r->nhalf_slot, -1);
  for (const auto& t : list) {
    const int e = slot_of(r, t[0], t[1], t[3]);
    const int m = slot_of(r, t[1], t[2], t[4]);
    // Steps 1 and 4 have numbered these bonds from the same entries; a negative slot here would
    // index outside the tables.
    if (e < 0 || m < 0) {
      std::printf("ijk?\n");
      run_abort();
    }
    r->half_torsion[r->half_start[m] + r->end_arm_index[e]] = r->half_count[m]++;
  }

  // 7. Torsion classes of every explicit central bond.
  s = 0;
  for (int i = 0; i < T; ++i)
    for (int j = 0; j <= i; ++j) {
      const int p = mm_pair_index(i, j);
      for (int k = r->pair_bond_start[p]; k < r->pair_bond_start[p + 1]; ++k) {
        r->torsion_start[k] = s;
        const int h0 = r->half_count[2 * k], h1 = r->half_count[2 * k + 1];
        // Unlike inner types combine a half of one side with a half of the other: 2 and 3 halves
        // give 6 classes. Like types keep their halves in the even slot, and 2 of them give 3
        // unordered pairs.
        s += i == j ? h0 * (h0 + 1) / 2 : h0 * h1;
      }
    }
  r->torsion_start[P] = s;
  r->ntorsion_class = s;
  r = mm_params_layout(r);

  // 8. Lookups: the later of two entries of one slot wins.
  for (int k = 0;; ++k) {
    const auto d = mm_param_kind(r, k);
    if (!d) break;
    int slots = T;
    if (d->arity == 2) slots = d->ordered ? 2 * (u + P) : u + P;
    if (d->arity == 3) slots = r->nangle_class;
    if (d->arity == 4) slots = r->ntorsion_class;
    std::fill(d->lookup, d->lookup + slots, -1);
    for (int j = 0; j < *d->count; ++j) {
      const int32_t* f = d->entry_refs(j);
      int t[4] = {};
      for (int a = 0; a < d->arity; ++a) t[a] = type_of(r, f[2 * a]);
      int slot = -1;
      if (d->arity == 1) {
        slot = t[0];
      } else if (d->arity == 2) {
        const int c = class_of(r, t[0], t[1], f[1]);
        if (c >= 0) slot = d->ordered ? 2 * c + (t[0] > t[1] ? 1 : 0) : c;
      } else if (d->arity == 3) {
        const int sa = slot_of(r, t[0], t[1], f[1]), sb = slot_of(r, t[2], t[1], f[3]);
        if (sa >= 0 && sb >= 0 && r->arm_index[sa] >= 0 && r->arm_index[sb] >= 0)
          slot = r->angle_start[t[1]] + packed(r->arm_index[sa], r->arm_index[sb]);
        // Records per centre the largest number of generic arms (0, 1 or 2) found in one angle
        // entry, over the angle kinds together.
        const int generic = (f[1] == 0) + (f[3] == 0);
        r->generic_arms[t[1]] = std::max(r->generic_arms[t[1]], generic);
      } else if (f[1] != 0 && f[3] != 0 && f[5] != 0) {
        // Entries with a zero order do not get here, as torsion tables hold explicit bonds only;
        // such an entry keeps slot -1 and enters no lookup.
        const int s0 = slot_of(r, t[0], t[1], f[1]), s3 = slot_of(r, t[3], t[2], f[5]);
        const int k2 = class_of(r, t[1], t[2], f[3]);
        if (s0 >= 0 && s3 >= 0 && k2 >= 0) {
          const int e0 = r->end_arm_index[s0], e3 = r->end_arm_index[s3];
          const int* hs = r->half_start + 2 * k2;
          const int* ht = r->half_torsion;
          // The half on the higher type counts the rows and the half on the lower type the
          // columns. With 2 lower halves, higher half 1 and lower half 1 give offset 3. The two
          // branches differ only in which end of the entry is the lower one, so both reading
          // directions reach the same slot.
          if (t[1] < t[2])
            slot = r->torsion_start[k2] + ht[hs[1] + e3] * r->half_count[2 * k2] + ht[hs[0] + e0];
          else if (t[1] > t[2])
            slot = r->torsion_start[k2] + ht[hs[1] + e0] * r->half_count[2 * k2] + ht[hs[0] + e3];
          else
            slot = r->torsion_start[k2] + packed(ht[hs[0] + e3], ht[hs[0] + e0]);
        }
      }
      if (slot >= 0) d->lookup[slot] = j;
    }
  }
  return r;
}

} // namespace talvero
