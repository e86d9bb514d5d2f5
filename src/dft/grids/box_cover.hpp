// Box cover of the atomic spheres: the cubes of a fixed lattice (edge s,
// box (ix, iy, iz) spanning [ix s, (ix+1) s] x ...) that can meet at least
// one atom's basis cut-off sphere, listed as pseudo-atoms of atomic number
// 0 beside the molecule (the TEST_GRID2 report). Box lists are triples of
// ints (ix, iy, iz), 12 bytes per box.
#pragma once

namespace talvero {

// The report: every process loads "Molecule" and "Basis" by the given names
// and computes the per-atom cut-off radii for the value threshold 1e-15;
// the master prints "ra:" with the radii, the cover (edge 1.6 bohr) and the
// listing. Collective.
void grid_box_cover_report(const char* molecule, const char* basis);

// M, the number of distinct boxes meeting any atom's sphere; *list receives
// a memory-stack block with their triples in box order (the caller frees
// it; an empty block without atoms). Prints " L=%d M=%d" with L the boxes
// counted atom by atom.
int grid_box_cover(int** list, const double* coords, const double* radii, int natoms, double s);

// Boxes that can meet the sphere of radius r about the centre: those whose
// centre lies strictly within r + sqrt(3) s / 2 of it, visited z, then y,
// then x outermost first. Returns their count and writes their triples when
// boxes is given.
int grid_boxes_near_sphere(int* boxes, const double* centre, double r, double s);

// The listing: atoms (atomic number and position in angstrom), then every
// box as "0" and its centre in angstrom, then " #".
void grid_box_cover_print(const int* z, const double* coords, const int* boxes, int natoms,
                          int nboxes, double s);

// Box order: ascending iz, then iy, then ix (-1, 0 or 1).
int grid_box_compare(const void* first, const void* second);

// radii[i] = the cap, lowered to half the distance to atom i's nearest
// other atom.
void grid_atom_half_distances(double* radii, const double* coords, int cap, int natoms);

} // namespace talvero
