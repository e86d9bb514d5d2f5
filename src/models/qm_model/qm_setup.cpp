// QM model set-up helpers.
#include "models/qm_model/qm_setup.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

int entry_of_setup(const qmdata_rec* q, int z, int atom) {
  // The range test comes first because z indexes entry_of_z directly; a negative table value means
  // the element has no entry.
  const int e = (z >= 0 && z <= QM_MAX_Z) ? q->entry_of_z[z] : -1;
  if (e < 0) {
    std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, atom + 1);
    std::fflush(stdout);
    run_abort();
  }
  return e;
}

// Functions in shells 0..l: l = 2 gives 1 + 3 + 5 = 9. A negative l marks an empty set and gives
// 0, where the bare square would give 1 for l = -2.
int square_setup(int l) { return l < 0 ? 0 : (l + 1) * (l + 1); }

int electrons_setup(const qmdata_rec* q, int e) {
  int n = 0;
  // Shells above l = 3 add no electrons, even when l1 is larger.
  for (int l = 0; l <= q->l1[e] && l < 4; ++l) n += q->valence[e][l];
  return n;
}

} // namespace

int qm_atom_entry(const qmdata_rec* q, int z, int atom) { return entry_of_setup(q, z, atom); }

// Running sums give each offset array natoms + 1 entries, so atom i owns the range from off[i] up
// to off[i + 1]. Every output pointer may be null. Passing off1 without off2 selects the combined
// form, for which off1 must hold 2 * natoms + 1 entries.
void qm_function_offsets(const qm_function_layout& out, const int* z, const qmdata_rec* q, int natoms) {
  int s1 = 0, s2 = 0, s3 = 0, nel = 0;
  // Kept locally because the combined form needs these offsets exactly when the caller gives no
  // off2.
  std::vector<int> second(static_cast<std::size_t>(natoms) + 1, 0);
  if (out.off1) out.off1[0] = 0;
  if (out.off2) out.off2[0] = 0;
  if (out.off3) out.off3[0] = 0;
  for (int i = 0; i < natoms; ++i) {
    const int e = entry_of_setup(q, z[i], i);
    s1 += square_setup(q->l1[e]);
    s2 += square_setup(q->l2[e]);
    s3 += square_setup(q->l3[e]);
    nel += electrons_setup(q, e);
    if (out.off1) out.off1[i + 1] = s1;
    second[static_cast<std::size_t>(i) + 1] = s2;
    if (out.off2) out.off2[i + 1] = s2;
    if (out.off3) out.off3[i + 1] = s3;
    if (out.sizes1) out.sizes1[i] = square_setup(q->l1[e]);
  }
  // Combined form: the second-set offsets behind the first, shifted by nfirst.
  if (out.off1 && !out.off2)
    for (int i = 1; i <= natoms; ++i) out.off1[natoms + i] = s1 + second[static_cast<std::size_t>(i)];
  if (out.nfirst) *out.nfirst = s1;
  if (out.nsecond) *out.nsecond = s2;
  if (out.nthird) *out.nthird = s3;
  if (out.nel) *out.nel = nel;
}

// Gives the same number as nfirst of qm_function_offsets.
int qm_count_functions(const int* z, const qmdata_rec* q, int natoms) {
  int n = 0;
  for (int i = 0; i < natoms; ++i) n += square_setup(q->l1[entry_of_setup(q, z[i], i)]);
  return n;
}

// A null list only counts the shells. Otherwise list needs one entry more than the returned count,
// for the closing 0: one atom with l1 = 2 gives 1, 3, 5, 0 and returns 3.
int qm_shell_sizes(int* list, const int* z, const qmdata_rec* q, int natoms) {
  int count = 0;
  for (int i = 0; i < natoms; ++i) {
    const int e = entry_of_setup(q, z[i], i);
    for (int l = 0; l <= q->l1[e]; ++l, ++count)
      if (list) list[count] = 2 * l + 1;
  }
  if (list) list[count] = 0;
  return count;
}

void qm_atom_electron_counts(int* nel, int* cap, const int* z, const qmdata_rec* q, int natoms) {
  for (int i = 0; i < natoms; ++i) {
    const int e = entry_of_setup(q, z[i], i);
    nel[i] = electrons_setup(q, e);
    // Two electrons per first-set function, so l1 = 1 gives a capacity of 8.
    cap[i] = 2 * square_setup(q->l1[e]);
  }
}

void qm_atom_valence_charges(double* charges, const int* z, const qmdata_rec* q, int natoms) {
  for (int i = 0; i < natoms; ++i) charges[i] = electrons_setup(q, entry_of_setup(q, z[i], i));
}

// Spreads each shell's electrons evenly over its 2l + 1 functions, so two p electrons give 2/3 in
// each of three entries. Entries follow the atom and shell order of the first set; the return
// value is the number written.
int qm_reference_occupations(double* out, const int* z, const qmdata_rec* q, int natoms) {
  int k = 0;
  for (int i = 0; i < natoms; ++i) {
    const int e = entry_of_setup(q, z[i], i);
    for (int l = 0; l <= q->l1[e]; ++l)
      for (int m = 0; m < 2 * l + 1; ++m) out[k++] = static_cast<double>(q->valence[e][l]) / (2 * l + 1);
  }
  return k;
}

// local is indexed by atom and holds its first function's position within its own group; group_off
// holds where each group starts when the groups are laid end to end. Atoms listed in no group keep
// their old local value, and an empty group repeats the previous offset.
void qm_group_offsets(int* local, int* group_off, const int* off1, const int* members,
                      const int* group_start, int ngroups) {
  group_off[0] = 0;
  for (int g = 0; g < ngroups; ++g) {
    int s = 0;
    for (int k = group_start[g]; k < group_start[g + 1]; ++k) {
      const int a = members[k];
      local[a] = s;
      s += off1[a + 1] - off1[a];
    }
    group_off[g + 1] = group_off[g] + s;
  }
}

// Fills row i of the n x n table with the partners of i in the order to meet them, padded with -1.
// A row has at most n - 1 partners, so at least one -1 ends it.
void qm_exchange_schedule(int* partners, const int* traffic, int n) {
  if (n <= 1) {
    partners[0] = -1;
    return;
  }
  std::fill(partners, partners + static_cast<std::size_t>(n) * n, -1);
  struct Pair {
    int i, j, w;
  };
  std::vector<Pair> pairs;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) pairs.push_back({i, j, traffic[i * n + j] + traffic[j * n + i]});
  // Heaviest pairs come first, and the stable sort keeps ties in a reproducible order. Pairs
  // without traffic thus gather at the back, where they are popped.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.w > b.w; });
  while (!pairs.empty() && pairs.back().w <= 0) pairs.pop_back();
  // Stages of disjoint pairs, each taken greedily in weight order.
  std::vector<Pair> order;
  std::vector<char> busy(static_cast<std::size_t>(n));
  // Each pass takes at least its first pair, so the loop ends. With weights 5 for (1, 0), 4 for
  // (2, 0) and 3 for (3, 2), the first stage takes (1, 0) and (3, 2), and (2, 0) waits for the
  // second.
  while (!pairs.empty()) {
    std::fill(busy.begin(), busy.end(), 0);
    std::vector<Pair> rest;
    for (const Pair& p : pairs) {
      if (!busy[static_cast<std::size_t>(p.i)] && !busy[static_cast<std::size_t>(p.j)]) {
        busy[static_cast<std::size_t>(p.i)] = busy[static_cast<std::size_t>(p.j)] = 1;
        order.push_back(p);
      } else {
        rest.push_back(p);
      }
    }
    pairs.swap(rest);
  }
  // Both rows are filled from the one common order, so the earliest pair still open is next in the
  // rows of both its members. In the example above row 0 becomes 1, 2, -1, -1 and row 2 becomes 3,
  // 0, -1, -1.
  std::vector<int> fill(static_cast<std::size_t>(n), 0);
  for (const Pair& p : order) {
    // The pair is listed as (a, b) = (j, i): b appended to row a, a to row b.
    partners[p.j * n + fill[static_cast<std::size_t>(p.j)]++] = p.i;
    partners[p.i * n + fill[static_cast<std::size_t>(p.i)]++] = p.j;
  }
}

} // namespace talvero
