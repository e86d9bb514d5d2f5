// Bond lists from distances (covalent bonds, hydrogen bonds, bonds joining
// fragments), neighbour lists of points with radii (all pairs, or spatial
// cells shared over the processes) and two helpers that lay points onto a
// regular box of cells. Coordinates are in bohr, n points of (x, y, z).
//
// Neighbour lists are in compressed row form: offsets (N+1 ints, offsets[0]
// = 0, offsets[N] = total) and entries; the entries of point i are its
// neighbours in ascending order, the point itself included (always in the
// pair builder, on request in the cell builder).
#pragma once

namespace talvero {

// Extends the bond lists (N rows of c ints, row i the atoms bonded to atom i
// in the order added; counts per atom): covalent bonds, then hydrogen bonds
// between atoms without a common neighbour, then bonds that join the
// separate fragments into one connected molecule. Stops the run with
// "connect?" when a bond is known to only one of its atoms and with
// " too many bonds." when a list is full.
void mol_connect(int* lists, int* counts, const double* coords, const int* Z, int N, int c);

// All-pairs builder: j is a neighbour of i when |r_i - r_j| <= R_i + R_j.
// entries null: offsets[0..N-1] receive the count of each point; returns the
// total. entries given (offsets holding those counts): fills the lists and
// the offsets; returns the total.
int mol_neighbour_list_pairs(int* entries, int* offsets, const double* coords, const double* radii,
                             int N);

// Collective cell builder (strict: |r_i - r_j| < R_i + R_j), the same
// two-call protocol; called by every process with the same points. After
// the counting call offsets holds this process's writing positions; after
// the filling call every process holds the global offsets and lists.
// Returns the total number of entries.
int mol_neighbour_list_cells(int* entries, int* offsets, const double* coords, const double* radii,
                             int N, int self);

// Box of cells of edge size around the points: counts per axis
// int((max - min)/size + 1.1) and the origin (max + min)/2 - count size/2.
void mol_cell_box(double* origin, int* counts, const double* points, int n, double size);

// Cell of each point (ix + nx iy + nx ny iz with i = int((x - origin)/size),
// kept inside the box), the points listed cell by cell in ascending order
// (by_cell, n ints) with the cell offsets (cell count + 1); work holds one
// count per cell.
void mol_cell_assign(int* cell, int* by_cell, int* cell_offsets, int* work, const double* points,
                     const double* origin, double size, const int* counts, int n);

} // namespace talvero
