// Atom and bond entries of the DM typing, their classes, the density
// blocks of atoms and bonds and the embedding of a bond class.
#include "models/dm_setup/dm_type_setup.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Element (r, c) of a packed symmetric matrix.
double dm_type_packed_at(const double* p, int r, int c) {
  // Only the lower triangle is stored, so a request above the diagonal is mirrored. Element (1, 3)
  // becomes (3, 1) at 3 * 4 / 2 + 1 = 7.
  if (r < c) std::swap(r, c);
  return p[static_cast<long long>(r) * (r + 1) / 2 + c];
}

template <class T> int dm_type_cmp3(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

// An atom with highest angular momentum L carries (L + 1)^2 functions. Atoms with L = 1 and L = 0
// give offsets 0, 4, 5 and return 5. offsets needs N + 1 places; null asks for the count alone.
int dm_function_offsets(const int* z, const int* l, int N, int* offsets) {
  int nf = 0;
  for (int a = 0; a < N; ++a) {
    if (offsets) offsets[a] = nf;
    const int L = l[z[a]];
    nf += (L + 1) * (L + 1);
  }
  if (offsets) offsets[N] = nf;
  return nf;
}

int dm_atom_entries(dm_atom_entry_rec* entries, const double* density, const int* offsets,
                    const int* z, const int* l, int N, int molecule) {
  for (int a = 0; a < N; ++a) {
    double p = 0.0;
    // The population is the trace of the atom's diagonal density block.
    for (int f = offsets[a]; f < offsets[a + 1]; ++f) p += dm_type_packed_at(density, f, f);
    std::printf(" %8.5lf\n", p);
    entries[a] = {p, molecule, a, z[a], l[z[a]]};
  }
  return N;
}

int dm_bond_entries(dm_bond_entry_rec* entries, const double* density, const double* coords,
                    const int* offsets, const int* z, const int* l, double threshold, int N,
                    int molecule) {
  int kept = 0;
  for (int j = 1; j < N; ++j) {
    for (int k = 0; k < j; ++k) {
      // The bond value is the sum of squared density elements between the two atoms, which does
      // not change when the functions of either atom are rotated orthogonally among themselves.
      double v = 0.0;
      for (int f = offsets[j]; f < offsets[j + 1]; ++f)
        for (int g = offsets[k]; g < offsets[k + 1]; ++g) {
          const double x = dm_type_packed_at(density, f, g);
          v += x * x;
        }
      std::printf(" %8.5lf", v);
      // The value is printed before this test, so the listing covers dropped pairs too. The
      // negated comparison also drops a NaN.
      if (!(v > threshold)) continue;
      if (entries) {
        // a: the smaller atomic number, then the smaller index.
        const bool j_first = z[j] < z[k];
        const int a = j_first ? j : k, b = j_first ? k : j;
        dm_bond_entry_rec& e = entries[kept];
        e = {};
        e.value = v;
        // The vector points from b to a. dm_type_bond_classes later turns the block to this axis,
        // so it must match the order of a and b.
        for (int c = 0; c < 3; ++c) e.r[c] = coords[3 * a + c] - coords[3 * b + c];
        e.molecule = molecule;
        e.a = a;
        e.b = b;
        e.z_a = z[a];
        e.z_b = z[b];
        e.L_a = l[z[a]];
        e.L_b = l[z[b]];
      }
      ++kept;
    }
    std::printf("\n");
  }
  return kept;
}

// Sorting by element first puts each atom class in one contiguous run, which dm_atom_class_starts
// relies on; the population orders atoms within a class.
int dm_compare_atom_entries(const void* pa, const void* pb) {
  const auto* a = static_cast<const dm_atom_entry_rec*>(pa);
  const auto* b = static_cast<const dm_atom_entry_rec*>(pb);
  if (const int c = dm_type_cmp3(a->z, b->z)) return c;
  return dm_type_cmp3(a->population, b->population);
}

int dm_compare_bond_entries(const void* pa, const void* pb) {
  const auto* a = static_cast<const dm_bond_entry_rec*>(pa);
  const auto* b = static_cast<const dm_bond_entry_rec*>(pb);
  if (const int c = dm_type_cmp3(a->z_b, b->z_b)) return c;
  if (const int c = dm_type_cmp3(a->z_a, b->z_a)) return c;
  return dm_type_cmp3(a->value, b->value);
}

// Entries must already be sorted. Elements 1, 1, 6, 8 give starts 0, 2, 3, 4 and K = 3. The
// closing count makes class c the range starts[c] to starts[c + 1], so starts needs K + 1 places;
// a first call with null finds K.
int dm_atom_class_starts(const dm_atom_entry_rec* entries, int count, int* starts) {
  int K = 0;
  for (int i = 0; i < count; ++i)
    if (i == 0 || entries[i].z != entries[i - 1].z) {
      if (starts) starts[K] = i;
      ++K;
    }
  if (starts) starts[K] = count;
  return K;
}

// The same scheme with a class per element pair. No entries give K = 0 and starts[0] = 0.
int dm_bond_class_starts(const dm_bond_entry_rec* entries, int count, int* starts) {
  int K = 0;
  for (int i = 0; i < count; ++i)
    if (i == 0 || entries[i].z_a != entries[i - 1].z_a || entries[i].z_b != entries[i - 1].z_b) {
      if (starts) starts[K] = i;
      ++K;
    }
  if (starts) starts[K] = count;
  return K;
}

void dm_extract_atom_block(double* block, const double* density, const int* offsets, int atom) {
  const int f0 = offsets[atom], w = offsets[atom + 1] - f0;
  for (int r = 0; r < w; ++r)
    for (int c = 0; c <= r; ++c) block[r * (r + 1) / 2 + c] = dm_type_packed_at(density, f0 + r, f0 + c);
}

void dm_extract_bond_block(double* block, const double* density, const int* offsets, int a,
                           int b) {
  const int ra = offsets[a], na = offsets[a + 1] - ra, rb = offsets[b], nb = offsets[b + 1] - rb;
  // The block is stored by columns, na values per function of b. The packed lookup mirrors
  // indices, so a may come before or after b in the molecule.
  for (int c = 0; c < nb; ++c)
    for (int r = 0; r < na; ++r) block[c * na + r] = dm_type_packed_at(density, ra + r, rb + c);
}

// The input distances are treated as squared lengths: centring them gives a matrix of scalar
// products, whose leading eigenvectors, scaled by the root of their eigenvalues, are the
// coordinates. Only the master reads distances and writes coords.
void dm_mds_embedding(double* coords, const double* distances, int n, int k) {
  const bool master = run_state.master != 0;
  const long long np = static_cast<long long>(n) * (n + 1) / 2, nn = static_cast<long long>(n) * n;
  // The collective eigen-solver reads its operands on the master only.
  const MemDoubles A(master ? np : 1), V(master ? nn : 1), w(master ? n : 1);
  if (master) {
    auto d = [&](int i, int j) {
      if (i == j) return 0.0;
      if (i < j) std::swap(i, j);
      // Strict packing has no diagonal: pair (2, 1) lies at 2 * 1 / 2 + 1 = 2.
      return distances[static_cast<long long>(i) * (i - 1) / 2 + j];
    };
    std::vector<double> m(static_cast<std::size_t>(n), 0.0);
    double g = 0.0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) m[i] += d(i, j);
      m[i] /= n;
      g += m[i];
    }
    if (n > 0) g /= n;
    const MemDoubles S(np);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        const long long p = static_cast<long long>(i) * (i + 1) / 2 + j;
        S[p] = d(i, j);
        // The diagonal is the general formula with d = 0. Two points at squared distance 4 have m
        // = 2 and g = 2, so A is 1 on the diagonal and -1 off it; the eigenvalue 2 places them at
        // +1 and -1, again 4 apart squared.
        A[p] = i == j ? m[i] - 0.5 * g : 0.5 * (m[i] + m[j] - g - d(i, j));
      }
    std::printf("S:\n");
    out_print_matrix(S.data(), n, 0, 0);
    std::printf("A:\n");
    out_print_matrix(A.data(), n, 0, 0);
  }
  // Every process has to reach this call, so the others may leave only after it.
  eig_sym_mpi(A.data(), V.data(), w.data(), n);
  if (!master) return;
  // Decreasing eigenvalues: the ascending order reversed.
  std::vector<double> a(static_cast<std::size_t>(n));
  const MemDoubles C(nn);
  for (int e = 0; e < n; ++e) {
    a[e] = w[n - 1 - e];
    // Each eigenvector occupies n consecutive values, so whole vectors are copied in reverse along
    // with their eigenvalues.
    std::copy(V.data() + static_cast<long long>(n - 1 - e) * n,
              V.data() + static_cast<long long>(n - e) * n, C.data() + static_cast<long long>(e) * n);
  }
  std::printf("a:\n");
  out_print_matrix(a.data(), 1, -n, 0);
  std::printf("C:\n");
  out_print_matrix(C.data(), n, n, 0);
  // A direction without positive extent gets no coordinate (its unit
  // eigenvector would add a spurious distance of order one).
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < k; ++c)
      coords[k * i + c] =
          c < n && a[c] > 0.0 ? C[static_cast<long long>(c) * n + i] * std::sqrt(a[c]) : 0.0;
  std::printf("X:\n");
  out_print_matrix(coords, n, -k, 0);
}

} // namespace talvero
