// Report printers of the MBF analysis: class tables, atomic functions, atom
// pair multipoles, populations and bond orders. Master only; fixed formats.
// MBF-basis matrices are in class order: all core MBFs (atom, l, MBF,
// component), then all valence MBFs.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

// One line per atom with lmax >= 0: " atom %3d:" (label, or index + first),
// " L=%d", " n=..", " c=..", " o=..", padded to the widest atom.
void mbf_print_atom_classes(const int* const* n, const int* const* c, const int* const* o,
                            const int* labels, const int* lmax, int count, int first);
// Per atom "\n atom %3d:" and per l with kept functions " L=%d", their
// energies and radii as rows and the n x (c + o) coefficient block.
void mbf_print_atom_orbitals(const mbf_block_table& Cat, const mbf_block_table* e,
                             const mbf_block_table* r, const int* const* n, const int* const* c,
                             const int* const* o, const int* lmax, int count);
// Per atom "\n atom %3d:\n" (first + index); with a positive flag its
// n_0 x n_0 square block and an empty line; per L " L=%d\n", the vector
// (1 x n_L, when given) and an empty line, then the L matrix, n_L x n_L
// (square set) or a packed triangle; 6 digits; a final empty line.
void mbf_print_atom_blocks(const mbf_block_table& M, const mbf_block_table* v,
                           const mbf_block_table* sq, const int* const* n, const int* flags,
                           const int* lmax, int count, int square, int first);

// Arguments of the multipole tables over atom pairs.
struct mbf_multipole_args {
  const double* Pa = nullptr; // packed densities over the MBFs
  const double* Pb = nullptr;
  const double* Sa = nullptr; // packed overlaps
  const double* Sb = nullptr;
  const double* Xa = nullptr; // 3 (level 1) or 9 packed multipole matrices
  const double* Xb = nullptr;
  const double* Z = nullptr;  // nuclear charges
  const double* R = nullptr;  // positions, 3 per atom
  const int* ncA = nullptr;   // core and valence MBFs per atom
  const int* noA = nullptr;
  int count = 0;
  int level = 1;
};
// " charge", " |dipole|", " dipole(x,y,z)" and " quadrupole(...)" tables
// (pair values about the pair midpoint, diagonal pairs about the nucleus,
// signs as charges). At level 1 there are no second moments: the
// quadrupole heading is followed by " not computed (multipole level 1)".
void mbf_print_multipoles(const mbf_multipole_args& a);
// "bo> %3d %3d %11.8lf %10.8lf" per atom pair (labels, distance, order).
void mbf_print_bond_orders(const double* bo, const double* R, const int* labels, int count);
// "   charge   spin     core     L" and per atom charge, spin, core
// population and the valence population of every l up to the highest l
// with a valence MBF. Pa, Pb dense n x n (n = Nc + No).
void mbf_print_populations(const double* Pa, const double* Pb, const double* Z,
                           const int* const* c, const int* const* o, const int* lmax, int count);
// B (strictly packed) = 2 sum_{u in A, v in B} (Pa_vu Pa_uv + Pb_vu Pb_uv);
// prints " bond:" and the triangle.
void mbf_print_bond_matrix(double* B, const double* Pa, const double* Pb, const int* ncA,
                           const int* noA, int count);

// Header "  m  n l  k", then one line per function: " %c%d %2d %d %2d"
// (component sign and number, shell number, l, 1-based atom) and its row of
// " %12.8lf" values. Rows: with a core table c, every atom's core functions
// (shells 1..c_l), then every atom's valence functions (shells c_l + 1 ..
// c_l + o_l); without it one pass over shells 1..o_l. columns > 0: the
// rows of the column-major R x columns matrix; 0: the rows of the packed
// lower triangle.
void mbf_print_packed_by_function(const double* a, const int* const* c, const int* const* o,
                                  const int* lmax, int count, int columns);
// For each atom with c + o > 0: "\n atom %3d:\n" (1-based), the vector as a
// 1 x (c + o) row and an empty line (when given), then the first c + o
// columns of the atom's rows x rows block; a final empty line.
void mbf_print_atom_matrices(const double* const* M, const double* const* v, const int* rows,
                             const int* c, const int* o, int count);
// "  charge   spin" and per atom " %8.5lf %8.5lf": Z less the diagonal of
// Pa + Pb over the atom's core and valence functions, and the diagonal of
// Pa - Pb. Pa, Pb dense n x n in class order (n = Nc + No).
void mbf_print_charges(const double* Pa, const double* Pb, const double* Z, const int* ncA,
                       const int* noA, int count);

} // namespace talvero
