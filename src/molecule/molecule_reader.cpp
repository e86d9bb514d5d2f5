// Periodic-cell helpers, electron counts and the symmetrisation of a
// geometry.
#include "molecule/molecule_reader.hpp"

#include "molecule/bond_lists.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "molecule/periodic_images.hpp"
#include "molecule/point_group_detection.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/sorting.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// Work space on the memory stack, released in reverse order of taking.
template <class T>
T* take_molecule_reader(std::int64_t count) {
  return static_cast<T*>(mem(nullptr, count * static_cast<std::int64_t>(sizeof(T)), 1));
}

void release(void* p) { mem(p, 0, -1); }

constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

} // namespace

int mol_count_electrons(int* na, int* nb, const int* z, int n, int charge, int multiplicity) {
  // The sum is kept in 64 bits so that large charges or many atoms cannot overflow it; atoms with
  // Z of 0 or below add no electrons.
  long long e = -static_cast<long long>(charge);
  for (int i = 0; i < n; ++i)
    if (z[i] > 0) e += z[i];
  // Ten electrons with multiplicity 1 give b = 5 and a = 5, with multiplicity 3 b = 4 and a = 6.
  // With multiplicity 2, 9 / 2 is cut to 4, a is 5 and one electron is left over.
  const long long b = (e - multiplicity + 1) / 2;
  const long long a = multiplicity - 1 + b;
  // Counts that no electron configuration has (a negative beta count, a
  // multiplicity below 1, more electrons than an int holds) are no match
  // either.
  const bool possible = multiplicity >= 1 && b >= 0 && e <= INT_MAX;
  *na = possible ? static_cast<int>(a) : 0;
  *nb = possible ? static_cast<int>(b) : 0;
  if (!possible) return 1;
  // Zero means that charge and multiplicity fit together. The remainder can also be -1: one
  // electron with multiplicity 3 gives b = -1 / 2 = 0 and a = 2, so callers should test for
  // nonzero.
  return static_cast<int>(e - a - b);
}

int mol_cell_list(int* out, int p, int q, int r) {
  if (p < 1) p = 1;
  if (q < 1) q = 1;
  if (r < 1) r = 1;
  const std::int64_t P = p, Q = q, R = r;
  // Beyond 2^31 cells neither the count nor the ellipsoid test fits.
  if (P * Q * R > (std::int64_t{1} << 31)) return -1;
  // The test (x/P)^2 + (y/Q)^2 + (z/R)^2 <= 1 is multiplied by (PQR)^2 to stay in exact integers.
  // A 3 x 3 x 3 block loses its 8 corners (972 > 729) and keeps 19 cells.
  const std::int64_t pqr2 = (P * Q * R) * (P * Q * R);
  int count = 0;
  for (std::int64_t z = 1 - R; z <= R - 1; z += 2) {
    for (std::int64_t y = 1 - Q; y <= Q - 1; y += 2) {
      for (std::int64_t x = 1 - P; x <= P - 1; x += 2) {
        const std::int64_t tx = Q * R * x, ty = P * R * y, tz = P * Q * z;
        if (tx * tx + ty * ty + tz * tz > pqr2) continue;
        // With a null out the cells are only counted, so a caller can size the array at three ints
        // per cell first.
        if (out) {
          // x runs in steps of 2 about the block's centre. P = 3 gives -2, 0, 2 and cells -1, 0,
          // 1; P = 2 gives -1, 1 and cells 0, 1. The shift rounds down, whereas a division would
          // turn -1 / 2 into 0 and repeat cell 0.
          out[3 * count] = static_cast<int>((x + 1) >> 1);
          out[3 * count + 1] = static_cast<int>((y + 1) >> 1);
          out[3 * count + 2] = static_cast<int>((z + 1) >> 1);
        }
        ++count;
      }
    }
  }
  return count;
}

void mol_cell_vectors(double* out, const double* cell) {
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3]), cb = std::cos(cell[4]), cg = std::cos(cell[5]);
  const double sg = std::sin(cell[5]);
  // The first vector lies along x and the second in the xy plane; the third follows from its
  // angles with both. The angles are in radians, and the one between the first two must have a
  // nonzero sine, which is a divisor below.
  out[0] = a;
  out[1] = 0.0;
  out[2] = 0.0;
  out[3] = b * cg;
  out[4] = b * sg;
  out[5] = 0.0;
  out[6] = c * cb;
  out[7] = c * (ca - cb * cg) / sg;
  out[8] = c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg) / sg;
}

void mol_cell_lengths(double* out, const double* vectors, const int* triples, int count) {
  for (int k = 0; k < count; ++k) {
    const int* t = &triples[3 * k];
    double s = 0.0;
    for (int x = 0; x < 3; ++x) {
      const double v = t[0] * vectors[x] + t[1] * vectors[3 + x] + t[2] * vectors[6 + x];
      s += v * v;
    }
    out[k] = std::sqrt(s);
  }
}

void mol_cell_sort(int* triples, const double* vectors, int count) {
  if (count < 2) return;
  double* length = take_molecule_reader<double>(count);
  int* idx = take_molecule_reader<int>(count);
  int* work = take_molecule_reader<int>(count);
  int* copy = take_molecule_reader<int>(3 * static_cast<std::int64_t>(count));
  mol_cell_lengths(length, vectors, triples, count);
  vec_sort_index_double(length, idx, work, count);
  // The triples are rewritten in place, so the old order must be read from a copy.
  std::memcpy(copy, triples, 3 * sizeof(int) * static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    for (int x = 0; x < 3; ++x) triples[3 * k + x] = copy[3 * idx[k] + x];
  release(copy);
  release(work);
  release(idx);
  release(length);
}

int mol_symmetrize(double* orientation, double* displacement, int* orbit, int* pg,
                   int* group_order, const char** group_name, double tolerance, const int* z,
                   double* coords, int n, double* used) {
  *displacement = 0.0;
  *group_order = 0;
  mol_centroid(nullptr, coords, n);
  std::memcpy(orientation, kIdentity, sizeof kIdentity);

  double frames[54];
  int letter = '?', order = 0, suffix = 0;
  const int found =
      sym_find_point_group_within(tolerance, letter, order, suffix, frames, z, coords, n, 20);
  if (used) *used = tolerance;
  // Nothing has been taken from the memory stack by this function yet, so the early return has
  // nothing to release; the orientation stays the identity.
  if (found < 1) {
    pg[0] = 'C';
    pg[1] = 1;
    pg[2] = 0;
    *group_name = "?";
    return -1;
  }
  std::memcpy(orientation, frames, 9 * sizeof(double));
  pg[0] = letter;
  pg[1] = order;
  pg[2] = suffix;
  *group_name = sym_point_group_name(letter, order, suffix);

  constexpr int kOps = sym_max_operations;
  double gens[27];
  int origin_only = 1;
  // A negative order stays in pg as found, but the generators are requested with order 2 in its
  // place.
  const int ngen = sym_group_generators(gens, origin_only, letter, order < 0 ? 2 : order, suffix);
  double* ops = take_molecule_reader<double>(9 * kOps);
  double* elements = take_molecule_reader<double>(3 * kOps);
  // One block is cut into five int arrays, so the single release of ints frees them all.
  int* ints = take_molecule_reader<int>(kOps + 4 * (kOps + 2));
  int* kinds = ints;
  int* class_of = kinds + kOps;
  int* class_kind = class_of + kOps;
  int* class_size = class_kind + kOps + 2;
  int* class_nu = class_size + kOps + 2;
  // A failure in the generators, the closure or the elements passes on as -1. The atoms are then
  // left unturned, unique stays -1 and group_order 0, while the releases at the end still run.
  const int m = ngen < 0 ? -1 : sym_group_closure(ops, gens, ngen);
  const int n_elements =
      m < 1 ? -1 : sym_group_elements(elements, ops, kinds, class_of, class_kind, class_size,
                                       class_nu, m);
  int unique = -1;
  if (n_elements >= 0) {
    *group_order = m;
    // Coordinates in the symmetry frame.
    for (int i = 0; i < n; ++i) {
      double* p = &coords[3 * i];
      // The old position is copied first, because each new component needs all three old ones.
      const double x[3] = {p[0], p[1], p[2]};
      for (int k = 0; k < 3; ++k)
        p[k] = frames[3 * k] * x[0] + frames[3 * k + 1] * x[1] + frames[3 * k + 2] * x[2];
    }
    double* maps = take_molecule_reader<double>(9 * static_cast<std::int64_t>(n));
    int* offsets = take_molecule_reader<int>(static_cast<std::int64_t>(n) + 1);
    unique = sym_unique_atoms(tolerance, maps, orbit, offsets, coords, z, ops, elements, kinds,
                              class_of, class_nu, m, n_elements, origin_only, n);
    if (unique < 0) {
      // The atoms do not map onto each other: the molecule is taken as C1
      // (its coordinates stay turned into the frame); the name says which
      // group was found.
      std::puts(" symmetry error!");
      pg[0] = 'C';
      pg[1] = 1;
      pg[2] = 0;
      *group_order = 0;
    } else {
      // params from the input positions; their expansion minus the input gives
      // the displacement of every atom; then the symmetric positions.
      const int nparam = offsets[unique];
      // At least one double is taken even if symmetry leaves no free coordinate, as for a single
      // atom at the origin.
      double* params = take_molecule_reader<double>(nparam > 0 ? nparam : 1);
      for (int k = 0; k < nparam; ++k) params[k] = 0.0;
      sym_project_unique(params, coords, maps, orbit, offsets, n);
      // sym_expand_unique adds to what coords holds, so starting from the negated input leaves the
      // shift of each atom: an input of 1.02 with a symmetric value of 1.00 gives -0.02.
      for (std::int64_t k = 0; k < 3 * static_cast<std::int64_t>(n); ++k) coords[k] = -coords[k];
      sym_expand_unique(coords, params, maps, orbit, offsets, n);
      double largest = 0.0;
      for (int i = 0; i < n; ++i) {
        const double* d = &coords[3 * i];
        const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (norm > largest) largest = norm;
      }
      *displacement = largest;
      // The shifts must be cleared before the second expansion, or they would be added to the
      // symmetric positions.
      for (std::int64_t k = 0; k < 3 * static_cast<std::int64_t>(n); ++k) coords[k] = 0.0;
      sym_expand_unique(coords, params, maps, orbit, offsets, n);
      release(params);
    }
    release(offsets);
    release(maps);
  }
  release(ints);
  release(elements);
  release(ops);
  return unique;
}

} // namespace talvero
