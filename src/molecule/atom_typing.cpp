// Atom typing by bonded neighbourhood: radii, bond matrices, neighbourhoods,
// their canonical level records, type names and the type-name table.
#include "molecule/atom_typing.hpp"

#include "molecule/elements.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>

namespace talvero {

namespace {

// Absolute, about 9.5e-7: a pair radius closer than this to the mean of its two atom radii is
// treated as implied and not printed.
constexpr double kRadiusTolerance = 1.0 / 1048576.0; // 2^-20

// Reads an atomic number of an "a" or "b" line; outside the table stops the run.
void check_rb_number(int z, int count) {
  if (z < 0 || z >= count) {
    std::printf("\n $rb: atomic number %d outside 0 .. %d\n", z, count - 1);
    run_abort();
  }
}

} // namespace

int bm_read_rb(std::FILE* file, double* atom_radii, double* pair_radii, int* K, int count) {
  const int npair = count * (count + 1) / 2;
  // -1 rather than 0 marks a missing radius, because 0 is a value the file may give; the
  // completion loop below tells them apart with >= 0.
  std::fill(atom_radii, atom_radii + count, -1.0);
  std::fill(pair_radii, pair_radii + npair, -1.0);
  std::rewind(file);
  if (!inp_find_group(file, "rb", 1)) return -2;
  int largest = -1;
  for (;;) {
    // The leading blank in the format skips spaces and newlines, so the character read is the
    // first one of the next item. For "$end" that is '$', which falls to the last branch and ends
    // the loop.
    char c = 0;
    if (std::fscanf(file, " %c", &c) != 1) break;
    if (c == 'm') {
      int k = 0;
      if (std::fscanf(file, "%d", &k) != 1) break;
      *K = k;
    } else if (c == 'a') {
      int z = 0;
      double r = 0;
      // A line that does not parse ends the reading without an error; what was read before it is
      // kept and still goes through the completion below.
      if (std::fscanf(file, "%d%lf", &z, &r) != 2) break;
      // Must come before the store, since z is used directly as an index.
      check_rb_number(z, count);
      atom_radii[z] = r;
      largest = std::max(largest, z);
    } else if (c == 'b') {
      int a = 0, b = 0;
      double r = 0;
      if (std::fscanf(file, "%d%d%lf", &a, &b, &r) != 3) break;
      check_rb_number(a, count);
      check_rb_number(b, count);
      // The index is symmetric, so "b 8 1" and "b 1 8" both set slot 1 + 8 * 9 / 2 = 37, and the
      // later line wins.
      pair_radii[bm_pair_index(a, b)] = r;
      largest = std::max({largest, a, b});
    } else {
      break; // "$end" or a line of another kind
    }
  }
  for (int j = 0; j < count; ++j)
    for (int k = 0; k <= j; ++k) {
      double& r = pair_radii[bm_pair_index(k, j)];
      // A pair radius given as 0 counts as given. It keeps that pair unbonded even when both atom
      // radii are positive, because bm_bond_matrix asks for r > 0.
      if (r >= 0) continue;
      // Atom radii 0.8 and 1.6 give a pair radius of 1.2; with either one missing the pair gets 0.
      r = atom_radii[j] >= 0 && atom_radii[k] >= 0 ? 0.5 * (atom_radii[j] + atom_radii[k]) : 0.0;
    }
  return largest;
}

void bm_print_rb(std::FILE* stream, const double* atom_radii, const double* pair_radii,
                 int count) {
  for (int j = 0; j < count; ++j)
    if (atom_radii[j] >= 0) std::fprintf(stream, "ra %3d %10.7lf\n", j, atom_radii[j]);
  for (int j = 0; j < count; ++j)
    for (int k = 0; k <= j; ++k) {
      const double r = pair_radii[bm_pair_index(k, j)];
      const bool both = atom_radii[j] >= 0 && atom_radii[k] >= 0;
      // Mirrors the completion rule of bm_read_rb and has to change with it. A pair radius of 0
      // between two atoms with positive radii differs from their mean, so it is printed.
      const bool implied =
          both ? std::fabs(r - 0.5 * (atom_radii[j] + atom_radii[k])) < kRadiusTolerance : r <= 0;
      if (!implied) std::fprintf(stream, "rb %3d %3d %10.7lf\n", k, j, r);
    }
}

void bm_bond_matrix(int* bonds, const int* z, const double* xyz, const double* pair_radii, int n,
                    int count) {
  for (int i = 0; i < n; ++i) {
    bonds[i * n + i] = 0;
    for (int j = 0; j < i; ++j) {
      int bonded = 0;
      // Guards the table lookup: bm_pair_index does no range check of its own, and an atomic
      // number outside the table would index past the packed radii.
      if (z[i] >= 0 && z[i] < count && z[j] >= 0 && z[j] < count) {
        const double r = pair_radii[bm_pair_index(z[i], z[j])];
        const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                     dz = xyz[3 * i + 2] - xyz[3 * j + 2];
        // The comparison is strict, so a distance exactly equal to the radius is no bond.
        bonded = r > 0 && std::sqrt(dx * dx + dy * dy + dz * dz) < r;
      }
      // Writing both halves keeps the matrix symmetric, which bm_bfs_levels relies on when it
      // walks whole rows first and then only the lower triangle.
      bonds[i * n + j] = bonds[j * n + i] = bonded;
    }
  }
}

int bm_reach_count(int* labels_out, const int* labels, int* sub_out, const int* bonds, int start,
                   int n, int K) {
  std::vector<char> reached(n, 0);
  reached[start] = 1;
  for (int round = 0; round < K; ++round) {
    // Spreading into a copy limits each round to one bond. Marking atoms in place would let a
    // chain 0-1-2 be crossed in a single round from atom 0, so K = 1 would give 3 atoms instead of
    // 2.
    std::vector<char> next = reached;
    for (int i = 0; i < n; ++i)
      if (reached[i])
        for (int j = 0; j < n; ++j)
          if (bonds[i * n + j]) next[j] = 1;
    // Once a round adds nothing, later rounds cannot either, so a large K costs no more than the
    // extent of the connected part.
    if (next == reached) break;
    reached.swap(next);
  }
  // The start atom goes first whatever its index, because bm_bfs_levels takes atom 0 as the
  // centre.
  std::vector<int> members{start};
  for (int i = 0; i < n; ++i)
    if (i != start && reached[i]) members.push_back(i);
  const int m = static_cast<int>(members.size());
  // Without sub_out the call just counts, and labels_out is ignored too. The sub-matrix is packed
  // with row length m, the returned count, not n.
  if (sub_out) {
    for (int a = 0; a < m; ++a) {
      if (labels_out) labels_out[a] = labels[members[a]];
      for (int b = 0; b < m; ++b) sub_out[a * m + b] = bonds[members[a] * n + members[b]];
    }
  }
  return m;
}

void bm_bfs_levels(int* records, const int* labels, const int* bonds, int n) {
  for (int i = 0; i < n; ++i) {
    int* r = records + 5 * i;
    // -1 means not reached yet. An atom that stays unreached still has its label in field 1, and
    // the end test of a list needs -1 in both fields.
    r[0] = -1;
    r[1] = labels[i];
    r[2] = r[3] = r[4] = 0;
  }
  if (n > 0) records[0] = 0;
  // Each pass expands just the atoms at the current level. Atoms found in it get level + 1 and
  // wait for the next pass, so the level is the smallest number of bonds from the centre.
  for (int level = 0;; ++level) {
    bool added = false;
    for (int i = 0; i < n; ++i) {
      if (records[5 * i] != level) continue;
      for (int j = 0; j < n; ++j)
        if (bonds[i * n + j] && records[5 * j] < 0) {
          records[5 * j] = level + 1;
          added = true;
        }
    }
    if (!added) break;
  }
  // Visits each bond once and credits both ends. In a three-membered ring the centre ends with {0,
  // label, 0, 0, 2} and the other two atoms with {1, label, 1, 1, 0}.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      if (!bonds[i * n + j]) continue;
      int *ri = records + 5 * i, *rj = records + 5 * j;
      if (ri[0] < 0 || rj[0] < 0) continue;
      if (ri[0] == rj[0]) {
        ++ri[3];
        ++rj[3];
      } else if (ri[0] == rj[0] + 1) {
        ++ri[2];
        ++rj[4];
      } else if (rj[0] == ri[0] + 1) {
        ++rj[2];
        ++ri[4];
      }
    }
  std::fill(records + 5 * n, records + 5 * n + 5, -1);
}

void bm_sort_levels(int* records, int* labels, int* bonds, int n) {
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // The level is the first field compared, so the centre, alone at level 0, stays in front when
  // every atom was reached. bm_type_names depends on this, as it takes the first record for the
  // atom itself.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return std::lexicographical_compare(records + 5 * a, records + 5 * a + 5, records + 5 * b,
                                        records + 5 * b + 5);
  });
  // The reordering gathers from copies, because writing in place would overwrite entries still to
  // be read. The closing record lies beyond the n sorted ones and does not move.
  const std::vector<int> rec(records, records + 5 * n), lab(labels, labels + n),
      bnd(bonds, bonds + n * n);
  for (int a = 0; a < n; ++a) {
    std::copy_n(rec.begin() + 5 * order[a], 5, records + 5 * a);
    labels[a] = lab[order[a]];
    // Rows and columns take the same permutation, so entry (a, b) still describes the bond between
    // the atoms now at a and b.
    for (int b = 0; b < n; ++b) bonds[a * n + b] = bnd[order[a] * n + order[b]];
  }
}

int bm_cmp_level_lists(const int* a, const int* b) {
  for (;; a += 5, b += 5) {
    const bool a_end = a[0] == -1 && a[1] == -1, b_end = b[0] == -1 && b[1] == -1;
    // The ends are tested before the fields, so neither list is read beyond its closing record.
    // Two lists ending together are equal.
    if (a_end || b_end) return a_end == b_end ? 0 : (a_end ? -1 : 1);
    for (int f = 0; f < 5; ++f)
      if (a[f] != b[f]) return a[f] < b[f] ? -1 : 1;
  }
}

int bm_type_names(bm_type_entry* entries, const int* const* lists, int n, int K) {
  // One row of K + 1 counters per atom; column 0 stays zero, because the centre is skipped below.
  std::vector<int> counts(static_cast<std::size_t>(n) * (K + 1), 0);
  std::vector<int> cls(n, -1);
  for (int i = 0; i < n; ++i) {
    int* c = counts.data() + static_cast<std::size_t>(i) * (K + 1);
    for (const int* r = lists[i] + 5; !(r[0] == -1 && r[1] == -1); r += 5) {
      // The level is used as an index into the counter row, so it has to be checked before the
      // increment.
      if (r[0] <= 0 || r[0] > K) {
        std::printf("m=%d!\n", r[0]);
        run_abort();
      }
      ++c[r[0]];
    }
    // Searching backwards finds the latest atom with the same label and counts, which carries the
    // highest number so far. Three alike become 0, 1, 2 and are named "|1", "|2", "|3"; an atom
    // without a match gets no suffix. The lists themselves are not compared, so identical lists
    // are numbered apart too.
    for (int j = i - 1; j >= 0; --j) {
      const int* cj = counts.data() + static_cast<std::size_t>(j) * (K + 1);
      if (lists[j][1] != lists[i][1] || !std::equal(c + 1, c + K + 1, cj + 1)) continue;
      // The first atom of a group gets its number only when a second one turns up, which is why
      // the names are built in a separate loop afterwards.
      if (cls[j] < 0) cls[j] = 0;
      cls[i] = cls[j] + 1;
      break;
    }
  }
  int longest = 0;
  for (int i = 0; i < n; ++i) {
    const int* c = counts.data() + static_cast<std::size_t>(i) * (K + 1);
    std::string name = mol_element_symbol(lists[i][1]);
    // Trailing empty levels are dropped: with K = 3, counts 4, 6, 0 give ":4:6", and counts 0, 0,
    // 0 give ":0".
    int last = 1;
    if (K > 1)
      for (int l = 1; l <= K; ++l)
        if (c[l]) last = l;
    for (int l = 1; l <= last && l <= K; ++l) name += ":" + std::to_string(c[l]);
    if (cls[i] >= 0) name += "|" + std::to_string(cls[i] + 1);
    if (name.size() >= BM_TYPE_NAME_BYTES) {
      std::printf("\n type name %s is longer than %d characters\n", name.c_str(),
                  BM_TYPE_NAME_BYTES - 1);
      run_abort();
    }
    // The whole field is cleared, not just terminated, because bm_cmp_type_name compares all 32
    // bytes.
    std::memset(entries[i].name, 0, BM_TYPE_NAME_BYTES);
    std::memcpy(entries[i].name, name.data(), name.size());
    entries[i].label = lists[i][1];
    longest = std::max(longest, static_cast<int>(name.size()));
  }
  return longest;
}

int bm_collect_type_names(int* indices, std::vector<bm_type_entry>& table, const char* names,
                          const int* labels, int w, int count) {
  const std::size_t len = static_cast<std::size_t>(std::min(w, BM_TYPE_NAME_BYTES));
  for (int i = 0; i < count; ++i) {
    bm_type_entry e{};
    const char* s = names + static_cast<std::size_t>(i) * w;
    // Input names need no terminating zero: strnlen stops at the field width. The bytes after the
    // copy stay zero from the initialisation.
    std::memcpy(e.name, s, std::min(len, strnlen(s, len)));
    e.name[BM_TYPE_NAME_BYTES - 1] = 0;
    e.label = labels[i];
    auto it = std::find_if(table.begin(), table.end(), [&](const bm_type_entry& t) {
      return t.label == e.label && std::strncmp(t.name, e.name, BM_TYPE_NAME_BYTES) == 0;
    });
    if (it == table.end()) {
      table.push_back(e);
      // push_back may move the table's storage, so the iterator is taken anew.
      it = table.end() - 1;
    }
    if (indices) indices[i] = static_cast<int>(it - table.begin());
  }
  return static_cast<int>(table.size());
}

void bm_print_type_names(const bm_type_entry* table, int n) {
  int longest = 0;
  for (int i = 0; i < n; ++i)
    longest = std::max(longest, static_cast<int>(std::strlen(table[i].name)));
  for (int i = 0; i < n; ++i)
    std::printf(" %3d \"%s\"%*s %3d\n", i + 1, table[i].name,
                longest - static_cast<int>(std::strlen(table[i].name)), "", table[i].label);
}

void bm_print_graph_row(const int* labels, const int* bonds, int n) {
  if (n > 0) std::printf(" %2d", labels[0]);
  for (int i = 1; i < n; ++i) {
    std::printf(" %2d", labels[i]);
    // A colon opens the list of each atom and commas follow: a third atom bonded to both earlier
    // ones ends in ":1,2".
    char sep = ':';
    for (int j = 0; j < i; ++j)
      if (bonds[i * n + j]) {
        std::printf("%c%d", sep, j + 1);
        sep = ',';
      }
  }
  std::printf("\n");
}

const char* bm_formula_text(const int* z, int n) {
  static char text[1024];
  int count[106] = {};
  for (int k = 0; k < n; ++k) ++count[std::clamp(z[k], 0, 105)];
  std::size_t at = 0;
  text[0] = '\0';
  for (int e = 0; e <= 105; ++e) {
    if (count[e] == 0) continue;
    const char* sym = mol_element_symbol(e);
    const int w = count[e] == 1 ? std::snprintf(text + at, sizeof text - at, "%s", sym)
                                : std::snprintf(text + at, sizeof text - at, "%s%d", sym, count[e]);
    // snprintf returns the length it wanted to write, so a value reaching the rest of the buffer
    // means the text was cut; the loop stops there with the text still terminated.
    if (w < 0 || at + w >= sizeof text) break;
    at += static_cast<std::size_t>(w);
  }
  return text;
}

int bm_cmp_type_name(const bm_type_entry& a, const bm_type_entry& b) {
  if (a.label != b.label) return a.label < b.label ? -1 : 1;
  const int c = std::memcmp(a.name, b.name, BM_TYPE_NAME_BYTES);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

double bm_signed_volume(const double* A, const double* B, const double* C, const double* D) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) u[k] = C[k] - A[k], v[k] = D[k] - A[k], w[k] = B[k] - A[k];
  // Six times the volume of the tetrahedron, with a sign: exchanging two atoms or mirroring the
  // positions reverses it, and four atoms in one plane give 0. A at the origin with C, D, B on the
  // x, y, z axes at distance 1 gives +1.
  return (u[1] * v[2] - u[2] * v[1]) * w[0] + (u[2] * v[0] - u[0] * v[2]) * w[1] +
         (u[0] * v[1] - u[1] * v[0]) * w[2];
}

double bm_signed_volume_b(const double* A, const double* B, const double* C, const double* D) {
  double u[3], v[3], w[3];
  for (int k = 0; k < 3; ++k) u[k] = A[k] - B[k], v[k] = B[k] - C[k], w[k] = C[k] - D[k];
  const double m[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                       u[0] * v[1] - u[1] * v[0]};
  const double n[3] = {v[1] * w[2] - v[2] * w[1], v[2] * w[0] - v[0] * w[2],
                       v[0] * w[1] - v[1] * w[0]};
  // With A (0,1,0), B (0,0,0), C (1,0,0) and D (1,1,0) both normals are (0,0,1) and the result is
  // 1; moving D to (1,-1,0) turns the second normal round and gives -1.
  return m[0] * n[0] + m[1] * n[1] + m[2] * n[2];
}

int bm_count_chirality_flips(const double* positions, const int* map,
                             const bm_chirality_rec* records, int nrec) {
  int flips = 0;
  for (int r = 0; r < nrec; ++r) {
    const bm_chirality_rec& c = records[r];
    const double* A = positions + 3 * map[c.a];
    const double* B = positions + 3 * map[c.b];
    const double* C = positions + 3 * map[c.c];
    const double* D = positions + 3 * map[c.d];
    const double v = c.s == 1 || c.s == -1 ? bm_signed_volume(A, B, C, D)
                                           : bm_signed_volume_b(A, B, C, D);
    // A value of exactly 0 is no flip, so degenerate positions pass. Only the sign of s matters
    // here: s = -2 with v = -3.5 gives 7 and agrees.
    if (v * c.s < 0) ++flips;
  }
  return flips;
}

int bm_filter_chiral_perms(int* maps, const bm_chirality_rec* records, const double* positions,
                           int stride, int nrec, int count) {
  int kept = 0;
  for (int m = 0; m < count; ++m) {
    const int* map = maps + static_cast<std::size_t>(m) * stride;
    if (bm_count_chirality_flips(positions, map, records, nrec) != 0) continue;
    // kept never exceeds m, so a map is copied forward over one already judged. Rows from the
    // returned count onwards hold leftovers.
    if (kept != m)
      std::copy(map, map + stride, maps + static_cast<std::size_t>(kept) * stride);
    ++kept;
  }
  return kept;
}

} // namespace talvero
