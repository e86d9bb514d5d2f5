// Near-atom lists: the atoms whose basis functions reach a radial shell or
// a point, by each atom's squared cut-off radius. Lists hold ascending atom
// indices and end with -1 (room for natoms + 1 entries).
#pragma once

namespace talvero {

// Atoms j with |R_j - R_atom| - r negative or with its square below
// rcut2[j], for the sphere of radius r about `atom` (always listed; its
// position goes to *own). Returns the count (without the terminator).
int grid_atoms_near_shell(int* list, int* own, const double* coords, const double* rcut2, int atom,
                          int natoms, double r);

// Atoms j with rcut2[j] > |point - R_j|^2; `atom` >= 0 is always listed and
// its position written to *own (own may be null when atom is -1). Returns
// the count.
int grid_atoms_near_point(int* list, int* own, const double* coords, const double* rcut2,
                          const double* point, int atom, int natoms);

} // namespace talvero
