// Near-atom searches over the atom coordinates.
#include "dft/grids/near_atoms.hpp"

#include <cmath>

namespace talvero {

// Selects atoms by comparing distances with squared cut-off radii, once against a whole shell and
// once against a single point. Both searches scan the atoms in index order, so the lists come out
// ascending, and the owner is entered without a distance test.
int grid_atoms_near_shell(int* list, int* own, const double* coords, const double* rcut2, int atom,
                          int natoms, double r) {
  if (natoms <= 0) {
    list[0] = -1;
    return 0;
  }
  int n = 0;
  const double* c = coords + 3 * atom;
  for (int j = 0; j < natoms; ++j) {
    if (j == atom) {
      *own = n;
      list[n++] = j;
      continue;
    }
    const double* x = coords + 3 * j;
    const double dx = x[0] - c[0], dy = x[1] - c[1], dz = x[2] - c[2];
    const double h = std::sqrt(dx * dx + dy * dy + dz * dz) - r;
    // |h| is the nucleus's shortest distance to the sphere. A nucleus inside it is listed whatever
    // its cut-off: r = 5 and distance 3 give h = -2.
    if (h < 0.0 || h * h < rcut2[j]) list[n++] = j;
  }
  list[n] = -1;
  return n;
}

int grid_atoms_near_point(int* list, int* own, const double* coords, const double* rcut2,
                          const double* point, int atom, int natoms) {
  int n = 0;
  for (int j = 0; j < natoms; ++j) {
    if (j == atom) {
      if (own != nullptr) *own = n;
      list[n++] = j;
      continue;
    }
    const double* x = coords + 3 * j;
    const double dx = point[0] - x[0], dy = point[1] - x[1], dz = point[2] - x[2];
    if (rcut2[j] > dx * dx + dy * dy + dz * dz) list[n++] = j;
  }
  list[n] = -1;
  return n;
}

} // namespace talvero
