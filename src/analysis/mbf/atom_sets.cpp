/*
 * Prints and parses coefficient groups in which each entry has a key, a top l and, for every l
 * from 0 up, a size line followed by the rows of the block. Writer and reader derive the expected
 * sizes from the same class counts, so a group made for other shells or classes is rejected at its
 * size line. The text runs row by row while memory is column-major. A block filled for one entry
 * is copied to later entries with the same key.
 */
#include "analysis/mbf/atom_sets.hpp"

#include "runtime/input_reader.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

// Count of row L of entry k, 0 beyond the entry's lmax or without a table.
int count_at(const int* const* table, const int* lmax, int k, int L) {
  // Lets callers ask for any l of any entry, with a missing class table counting as zero.
  if (!table || L < 0 || L > lmax[k]) return 0;
  return table[k][L];
}

// Columns of the entry's L block: core + valence (+ third class).
int columns_atom_sets(const mbf_atom_sets& t, int k, int L, bool third) {
  int m = count_at(t.c, t.lmax, k, L) + count_at(t.o, t.lmax, k, L);
  if (third) m += count_at(t.x, t.lmax, k, L);
  return m;
}

bool weighted_atom_sets(const mbf_atom_sets& t, int k) { return t.flags && t.flags[k] > 0; }

// Top listed L of entry k: the highest L with columns, at least 0 with a
// weight vector; negative for none.
int top_l(const mbf_atom_sets& t, int k, bool third) {
  // With lmax = 3 and column counts 2, 1, 0, 0 the result is 1. A weighted entry without columns
  // is raised from -1 to 0, as its weights travel in the l = 0 block.
  int l = t.lmax[k];
  while (l >= 0 && columns_atom_sets(t, k, l, third) <= 0) --l;
  if (weighted_atom_sets(t, k)) l = std::max(l, 0);
  return l;
}

// Reads l + 1 blocks of an entry no table row belongs to, unchecked.
int discard_blocks(std::FILE* f, const char* name, int q, int l) {
  // The values must be consumed even though they are dropped, or the next key would be read from
  // the middle of this entry.
  for (int L = 0; L <= l; ++L) {
    int n = 0, m = 0;
    if (std::fscanf(f, "%d %d", &n, &m) != 2) {
      std::printf("%s: n, m ?\n", name);
      return -1;
    }
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j) {
        double v = 0.0;
        if (std::fscanf(f, "%lf", &v) != 1) {
          std::printf("%s: q=%d l=%d c(%d,%d) ?\n", name, q, L, i + 1, j + 1);
          return -1;
        }
      }
  }
  return 0;
}

// Reads the blocks of entry k into its tables.
int read_blocks(std::FILE* f, const char* name, const mbf_atom_sets& t, int k, int q, int l) {
  for (int L = 0; L <= l; ++L) {
    int n = 0, m = 0;
    if (std::fscanf(f, "%d %d", &n, &m) != 2) {
      std::printf("%s: n, m ?\n", name);
      return -1;
    }
    // The weights form an extra leading column of the l = 0 block: 3 s shells with one core and
    // one valence column need the size line "3 3".
    const int e = (L == 0 && weighted_atom_sets(t, k)) ? 1 : 0;
    const int nl = count_at(t.n, t.lmax, k, L), ml = columns_atom_sets(t, k, L, false) + e;
    if (n != nl || m != ml) {
      std::printf("%s: n,m = %d,%d !=%d,%d ?\n", name, n, m, nl, ml);
      return -1;
    }
    // A weighted entry with negative lmax still has an l = 0 block; its row count is 0, so the
    // null pointer is never used.
    double* block = L <= t.lmax[k] ? t.blocks->at(k, L) : nullptr;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < m; ++j) {
        double v = 0.0;
        if (std::fscanf(f, "%lf", &v) != 1) {
          std::printf("%s: q=%d l=%d c(%d,%d) ?\n", name, q, L, i + 1, j + 1);
          return -1;
        }
        // The weight is read from the file in either case and dropped when there is nowhere to
        // store it; the coefficient columns then start again at 0 through j - e.
        if (j < e) {
          if (t.weights && t.weights[k]) t.weights[k][i] = v;
        } else {
          block[i + static_cast<std::size_t>(j - e) * n] = v;
        }
      }
  }
  return 0;
}

// Copies entry k's blocks to every later entry of the same key; returns the
// number of copies or -1.
int copy_to_same_key(const char* name, const mbf_atom_sets& t, int k, int q) {
  int copies = 0;
  // k is the first entry with this key, so looking at later entries finds all the others.
  for (int k2 = k + 1; k2 < t.count; ++k2) {
    if (t.keys[k2] != q) continue;
    if (t.lmax[k2] != t.lmax[k]) {
      std::printf("%s: k=%d,%d q=%d l=%d,%d\n", name, k + 1, k2 + 1, q, t.lmax[k], t.lmax[k2]);
      return -1;
    }
    for (int L = 0; L <= t.lmax[k]; ++L) {
      const int n1 = t.n[k][L], m1 = columns_atom_sets(t, k, L, false);
      const int n2 = t.n[k2][L], m2 = columns_atom_sets(t, k2, L, false);
      // Equal sizes are required because the block is copied as one run of n1 * m1 values.
      if (n1 != n2 || m1 != m2) {
        std::printf("%s: k=%d,%d q=%d l=%d n,m=%d,%d!=%d,%d\n", name, k + 1, k2 + 1, q, L, n1, m1,
                    n2, m2);
        return -1;
      }
      std::copy(t.blocks->at(k, L), t.blocks->at(k, L) + static_cast<std::size_t>(n1) * m1,
                t.blocks->at(k2, L));
    }
    ++copies;
  }
  return copies;
}

} // namespace

void mbf_write_atom_sets(const mbf_atom_sets& t) {
  for (int i = 0; i < t.count; ++i) {
    if (t.lmax[i] < 0 && !weighted_atom_sets(t, i)) continue;
    // The third class counts here, unlike in the reader, so it can raise both the top l and the
    // column count.
    const int top = top_l(t, i, true);
    if (top < 0) continue;
    std::printf("%3d %d\n", i, top);
    for (int L = 0; L <= top; ++L) {
      const int e = (L == 0 && weighted_atom_sets(t, i)) ? 1 : 0;
      const int n = count_at(t.n, t.lmax, i, L), m = columns_atom_sets(t, i, L, true);
      std::printf("  %2d %2d\n", n, m + e);
      const double* block = L <= t.lmax[i] ? t.blocks->at(i, L) : nullptr;
      for (int r = 0; r < n; ++r) {
        // A flagged entry needs its weight vector here; the reader, in contrast, accepts a null
        // one.
        if (e) std::printf(" %17.14lf", t.weights[i][r]);
        for (int j = 0; j < m; ++j) std::printf(" %17.14lf", block[r + static_cast<std::size_t>(j) * n]);
        std::printf("\n");
      }
    }
  }
}

int mbf_read_atom_sets(std::FILE* file, const char* name, const mbf_atom_sets& t) {
  std::rewind(file);
  if (!inp_find_group(file, name, 1)) {
    std::printf("%s ?\n", name);
    return -1;
  }
  int filled = 0;
  if (t.filled) *t.filled = 0;
  while (!inp_find_group(file, "end", 0)) {
    int q = 0, l = 0;
    if (std::fscanf(file, "%d %d", &q, &l) != 2) {
      std::printf("%s: q, l ?\n", name);
      return -1;
    }
    // Without keys q is the zero-based index that the writer prints; with keys the first matching
    // entry is taken.
    int k = -1;
    if (t.keys) {
      for (int i = 0; i < t.count && k < 0; ++i)
        if (t.keys[i] == q) k = i;
    } else if (q >= 0 && q < t.count) {
      k = q;
    }
    if (k < 0) {
      if (l >= 0 && discard_blocks(file, name, q, l) < 0) return -1;
      continue;
    }
    const int top = top_l(t, k, false);
    // The top l must match exactly, also when it is negative, since it fixes how many blocks
    // follow.
    if (l != top) {
      std::printf("%s: q=%d l=%d !=%d\n", name, q, l, top);
      return -1;
    }
    if (top >= 0 && read_blocks(file, name, t, k, q, l) < 0) return -1;
    ++filled;
    if (t.keys) {
      const int copies = copy_to_same_key(name, t, k, q);
      if (copies < 0) return -1;
      filled += copies;
    }
    // Updated after each entry, so the caller still sees how many were filled if a later one
    // fails.
    if (t.filled) *t.filled = filled;
  }
  // With keys 8, 1, 1, 8 the entry for 8 fills two and the one for 1 the other two, giving 4 =
  // count and 0; with the entry for 8 alone the result is 2.
  return filled == t.count ? 0 : filled;
}

} // namespace talvero
