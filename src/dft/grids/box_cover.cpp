// Box cover of the atomic spheres: two passes over the atoms (count, then
// fill one block), a stable index sort in box order and the distinct boxes
// kept in place at the start of the block.
#include "dft/grids/box_cover.hpp"

#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/neighbour_lists.hpp"
#include "numeric/kernels/index_search.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr double kAngstrom = 0.529177249;  // bohr in angstrom
constexpr double kHalfDiagonal = 0.8660254037844386;  // sqrt(3)/2
constexpr double kEdge = 1.6;  // bohr

} // namespace

int grid_box_compare(const void* first, const void* second) {
  return vec_compare_box_triples(first, second);
}

// With boxes null this only counts, which lets a caller size its array first; a second call with
// the same arguments visits the same boxes in the same order.
int grid_boxes_near_sphere(int* boxes, const double* centre, double r, double s) {
  // floor, unlike a plain cast, also finds the right box for negative coordinates: -0.5 s lies in
  // box -1, not 0.
  const int i0[3] = {static_cast<int>(std::floor(centre[0] / s)),
                     static_cast<int>(std::floor(centre[1] / s)),
                     static_cast<int>(std::floor(centre[2] / s))};
  // Along one axis an accepted box lies less than r/s + 1.37 steps from the home box, so ceil(1 +
  // r/s) steps miss none. With s = 1.6 and r = 4, n is 4 and 9^3 = 729 boxes are tested.
  const int n = static_cast<int>(std::ceil((s + r) / s));
  const double D = (r + kHalfDiagonal * s) * (r + kHalfDiagonal * s);
  int count = 0;
  for (int iz = i0[2] - n; iz <= i0[2] + n; ++iz)
    for (int iy = i0[1] - n; iy <= i0[1] + n; ++iy)
      for (int ix = i0[0] - n; ix <= i0[0] + n; ++ix) {
        const double dx = (ix + 0.5) * s - centre[0];
        const double dy = (iy + 0.5) * s - centre[1];
        const double dz = (iz + 0.5) * s - centre[2];
        // The half diagonal is the farthest a box reaches from its centre, so no box that overlaps
        // the sphere is dropped, though some accepted ones may only come close to it.
        if (!(dx * dx + dy * dy + dz * dz < D)) continue;
        if (boxes) {
          boxes[3 * count] = ix;
          boxes[3 * count + 1] = iy;
          boxes[3 * count + 2] = iz;
        }
        ++count;
      }
  return count;
}

int grid_box_cover(int** list, const double* coords, const double* radii, int natoms, double s) {
  int L = 0;
  // The counting pass. L includes a box once for each atom whose sphere is near it, so L can
  // exceed the number of distinct boxes.
  for (int a = 0; a < natoms; ++a)
    L += grid_boxes_near_sphere(nullptr, coords + 3 * static_cast<i64>(a), radii[a], s);
  // Result area (3L), raw triples (3L), sort index (L), sort work (L).
  int* block = static_cast<int*>(mem(nullptr, 4 * (8 * static_cast<i64>(L) + 1), 1));
  // The four areas add up to 8 L ints; the extra one keeps the request above zero bytes when there
  // are no boxes.
  int* raw = block + 3 * static_cast<i64>(L);
  int* order = raw + 3 * static_cast<i64>(L);
  int* work = order + L;
  int at = 0;
  for (int a = 0; a < natoms; ++a)
    at += grid_boxes_near_sphere(raw + 3 * static_cast<i64>(at), coords + 3 * static_cast<i64>(a),
                                 radii[a], s);
  for (int k = 0; k < L; ++k) order[k] = k;
  // Only the index is permuted; the raw triples, 12 bytes each, stay where they are.
  vec_sort_index_cmp(raw, order, work, grid_box_compare, 12, L);
  int M = 0;
  for (int k = 0; k < L; ++k) {
    const int* box = raw + 3 * static_cast<i64>(order[k]);
    // Sorting puts equal triples side by side, so comparing with the last kept box finds every
    // duplicate. M never exceeds L, so the copies stay inside the result area and cannot overwrite
    // raw triples still to be read.
    if (M > 0 && grid_box_compare(box, block + 3 * static_cast<i64>(M - 1)) == 0) continue;
    std::memcpy(block + 3 * static_cast<i64>(M), box, 12);
    ++M;
  }
  // The block is the newest: shrink it in place to the result area.
  *list = static_cast<int*>(mem(block, 12 * static_cast<i64>(M) + 4, 1));
  std::printf(" L=%d M=%d\n", L, M);
  return M;
}

void grid_box_cover_print(const int* z, const double* coords, const int* boxes, int natoms,
                          int nboxes, double s) {
  std::printf("\n Atomic Coordinates:\n");
  for (int a = 0; a < natoms; ++a) {
    const double* x = coords + 3 * static_cast<i64>(a);
    std::printf("%3d %12.8lf %12.8lf %12.8lf\n", z[a], x[0] * kAngstrom, x[1] * kAngstrom,
                x[2] * kAngstrom);
  }
  for (int b = 0; b < nboxes; ++b) {
    const int* box = boxes + 3 * static_cast<i64>(b);
    std::printf("0 %12.8lf %12.8lf %12.8lf\n", (box[0] + 0.5) * s * kAngstrom,
                (box[1] + 0.5) * s * kAngstrom, (box[2] + 0.5) * s * kAngstrom);
  }
  std::printf(" #\n");
  std::fflush(stdout);
}

void grid_box_cover_report(const char* molecule, const char* basis) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  const int natoms = mol->natom;
  // This must come before atom_radius2 is read below; the record holds squared radii, hence the
  // square root.
  bfg_shell_cutoff_radii(bas, 1e-15);
  double* radii = mem_take_doubles(natoms + 1);
  for (int a = 0; a < natoms; ++a) radii[a] = std::sqrt(bas->atom_radius2[a]);
  if (run_state.master) {
    std::printf("ra:\n");
    out_print_matrix(radii, natoms, 1, 0);
    int* boxes = nullptr;
    const int M = grid_box_cover(&boxes, mol->coords, radii, natoms, kEdge);
    grid_box_cover_print(mol->z, mol->coords, boxes, natoms, M, kEdge);
    mem(boxes, 0, -1);
  }
  // Blocks are given back in the reverse of the order in which they were taken.
  mem(radii, 0, -1);
  mem(bas, 0, -1);
  mem(mol, 0, -1);
}

// Each pair is visited once and may lower both radii. Atoms at 0, 2 and 6 on a line with a cap of
// 10 get 1, 1 and 2; a lone atom keeps the cap.
void grid_atom_half_distances(double* radii, const double* coords, int cap, int natoms) {
  for (int a = 0; a < natoms; ++a) radii[a] = cap;
  for (int a = 1; a < natoms; ++a)
    for (int b = 0; b < a; ++b) {
      const double* x = coords + 3 * static_cast<i64>(a);
      const double* y = coords + 3 * static_cast<i64>(b);
      const double h =
          0.5 * std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) +
                          (x[2] - y[2]) * (x[2] - y[2]));
      if (h < radii[a]) radii[a] = h;
      if (h < radii[b]) radii[b] = h;
    }
}

} // namespace talvero
