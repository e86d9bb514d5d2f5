// Geometry classes, pair distances and block-range copies.
#include "molecule/geometry_classes.hpp"

#include "molecule/orientation.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <cmath>
#include <vector>

namespace talvero {

namespace {

// Smaller of the plain and the inverted geometry distance.
double structure_distance(const double* a, const double* b, const int* types, int atoms,
                          double tol) {
  // The last argument selects the plain (0) or the inverted (1) comparison. Taking the smaller
  // puts mirror images into the same class.
  const double plain = mol_geometry_distance(nullptr, a, b, types, types, atoms, tol, 0);
  const double inverted = mol_geometry_distance(nullptr, a, b, types, types, atoms, tol, 1);
  return plain < inverted ? plain : inverted;
}

} // namespace

// Each geometry is compared only with the representatives kept so far, so the result depends on
// the input order. If B is close to A, and C is close to B but not to A, then C is kept as a new
// geometry because B was dropped.
int mol_unique_geometries(const double* geometries, const int* types, int* unique, int n, int count,
                          double tolerance) {
  if (count < 1) return 0;
  const double tol = 3.0 * n * tolerance;
  const long len = 3L * n;
  int u = 0;
  unique[u++] = 0;
  for (int g = 1; g < count; ++g) {
    bool same = false;
    for (int k = 0; k < u && !same; ++k)
      same = structure_distance(geometries + g * len, geometries + unique[k] * len, types, n,
                                tol) <= tol;
    if (!same) unique[u++] = g;
  }
  return u;
}

// Unlike mol_unique_geometries, this compares with every earlier position, not only with the first
// of each class, so a position can join a class through any of its members.
void mol_classify_placements(int* cls, const int* types, const double* geometry,
                             const double* positions, int n, int count, double tolerance) {
  if (count < 1) return;
  const int atoms = n + 1;
  // The limit counts the n atoms of the molecule and leaves out the probe.
  const double tol = 3.0 * n * tolerance;
  std::vector<int> t(atoms);
  for (int i = 0; i < n; ++i) t[i] = types[i];
  // The probe is the last atom. A molecule atom of type 0 would count as like the probe.
  t[n] = 0;
  std::vector<double> a(3 * atoms), b(3 * atoms);
  // Both buffers hold the same molecule; from here on only their last three values change.
  for (int k = 0; k < 3 * n; ++k) a[k] = b[k] = geometry[k];
  int next = 0;
  cls[0] = next++;
  for (int u = 1; u < count; ++u) {
    for (int c = 0; c < 3; ++c) a[3 * n + c] = positions[3 * u + c];
    cls[u] = -1;
    for (int i = 0; i < u; ++i) {
      for (int c = 0; c < 3; ++c) b[3 * n + c] = positions[3 * i + c];
      if (structure_distance(a.data(), b.data(), t.data(), atoms, tol) <= tol) {
        cls[u] = cls[i];
        break;
      }
    }
    if (cls[u] < 0) cls[u] = next++;
  }
}

void mol_pair_distances(double* distances, int* pairs, const double* points, const int* atoms,
                        int count) {
  long out = 0;
  for (int i = 1; i < count; ++i)
    for (int j = 0; j < i; ++j, ++out) {
      const double dx = points[3 * i] - points[3 * j];
      const double dy = points[3 * i + 1] - points[3 * j + 1];
      const double dz = points[3 * i + 2] - points[3 * j + 2];
      distances[out] = std::sqrt(dx * dx + dy * dy + dz * dz);
      const int k = atoms[i] > atoms[j] ? atoms[i] : atoms[j];
      const int l = atoms[i] > atoms[j] ? atoms[j] : atoms[i];
      // The order of the two atoms does not matter: atoms 2 and 5 give 2 + 15 = 17 either way, and
      // a pair of atom 3 with itself gives 9.
      pairs[out] = l + k * (k + 1) / 2;
    }
}

void mol_copy_common_ranges(double* destination, const double* source, const int* offsetsA,
                            const int* offsetsB, const int* selectionA, const int* selectionB,
                            int countA, int countB) {
  // Two cursors walk both selections once, which requires the selected blocks to ascend in each.
  int ia = 0, ib = 0;
  long da = 0, sb = 0; // start of the current block in destination and source
  while (ia < countA && ib < countB) {
    const int a0 = offsetsA[selectionA[ia]], a1 = offsetsA[selectionA[ia] + 1];
    const int b0 = offsetsB[selectionB[ib]], b1 = offsetsB[selectionB[ib] + 1];
    // This block of A ends before the block of B begins, so its place in destination is skipped
    // unwritten.
    if (b0 >= a1) {
      da += a1 - a0;
      ++ia;
    } else if (a0 >= b1) {
      sb += b1 - b0;
      ++ib;
    } else {
      // For A covering 10..19 and B covering 15..24, lo = 15 and hi = 20: five values go from the
      // start of the B block to position 5 of the A block. A then advances, while B stays for the
      // next A block.
      const int lo = a0 > b0 ? a0 : b0;
      const int hi = a1 < b1 ? a1 : b1;
      vec_copy(destination + da + (lo - a0), source + sb + (lo - b0), hi - lo);
      // hi is the end of at least one block, so each round advances; when both end together, both
      // cursors move.
      if (a1 == hi) {
        da += a1 - a0;
        ++ia;
      }
      if (b1 == hi) {
        sb += b1 - b0;
        ++ib;
      }
    }
  }
}

void mol_copy_strided_blocks(const double* source, double* destination, int stride,
                             int rows_per_plane, int start, int offset, int first_plane, int length,
                             int count, int planes) {
  for (int i = 0; i < planes; ++i)
    for (int j = 0; j < count; ++j) {
      // The casts come before the products so that large arrays are not indexed through int
      // arithmetic. With stride 10, 4 rows per plane, first_plane 1, start 2, offset 3, i = 0 and
      // j = 1 the run begins at 40 + 20 + 10 + 3 = 73.
      const long from = static_cast<long>(first_plane + i) * stride * rows_per_plane +
                        static_cast<long>(start) * stride + static_cast<long>(j) * stride + offset;
      vec_copy(destination + (static_cast<long>(i) * count + j) * length, source + from, length);
    }
}

} // namespace talvero
