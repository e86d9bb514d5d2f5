// Molecule input reader: builds the Molecule record from a `molecule` group,
// replicates a periodic cell, counts electrons, orients a z-matrix molecule,
// symmetrises on request and prints the molecule. Also the periodic-cell
// helpers and the electron-count rule.
#pragma once

namespace talvero {

struct molecule_rec;

// e = sum of max(Z, 0) - charge; nb = (e - mult + 1) / 2 (truncated),
// na = mult - 1 + nb. Returns e - na - nb (0 when compatible); nonzero also
// when no configuration has these counts (multiplicity below 1, nb < 0, na
// beyond an int), and the counts are then 0.
int mol_count_electrons(int* na, int* nb, const int* z, int n, int charge, int multiplicity);

// Counts (out null) or lists the index triples of the cells of a cell
// replicated p x q x r times, kept inside the ellipsoid of semi-axes p, q,
// r. Returns their number, or -1 when p q r exceeds 2^31.
int mol_cell_list(int* out, int p, int q, int r);
// 3x3 column matrix of cell vectors from a, b, c, alpha, beta, gamma.
void mol_cell_vectors(double* out, const double* cell);
// Length of the translation of each triple.
void mol_cell_lengths(double* out, const double* vectors, const int* triples, int count);
// Reorders the triples by ascending translation length (stable).
void mol_cell_sort(int* triples, const double* vectors, int count);

// Detects and imposes point-group symmetry on n atoms (coords in bohr,
// changed in place). orientation (9 doubles) receives the symmetry frame;
// *displacement the largest atomic shift; orbit (n ints) the orbit of each
// atom; pg the letter, order and suffix; *group_order the number of
// operations; *group_name a static text; *used (when given) the tolerance of
// the group, the given one or a fraction of it when the elements found within
// the given one fit no group (sym_find_point_group_within). Returns the number
// of unique atoms, or -1 (no group found, or the atoms could not be mapped).
int mol_symmetrize(double* orientation, double* displacement, int* orbit, int* pg,
                   int* group_order, const char** group_name, double tolerance, const int* z,
                   double* coords, int n, double* used = nullptr);

} // namespace talvero
