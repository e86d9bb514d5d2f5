// Atom set-up of the NDDO jobs: every atom tied to its element block, the
// function and electron counts with their offsets, the spherical occupation
// of every o function, starting orbitals expanded from a minimal-basis
// guess or from a Hückel-type matrix, and orbitals moved into the basis
// orthonormalised by S^-1/2.
#pragma once

namespace talvero {

struct nddo_data_rec;
struct nddo_atom_type_rec;

// Counts of a molecule (every output but elements and the totals may be
// null). An element without parameters (no type, or a block never filled)
// stops the run with " atom %d" and the element.
struct nddo_atom_setup_out {
  const nddo_atom_type_rec** elements = nullptr; // [N]
  int* electrons = nullptr;                        // [N] valence electrons per atom
  int* o_offset = nullptr;                         // [N + 1]
  int* o_count = nullptr;                          // [N]
  int* v_offset = nullptr;                         // [N + 1]
  int* v_count = nullptr;                          // [N]
  int total_electrons = 0, total_o = 0, total_v = 0;
  long long packed_one_centre = 0;                 // sum of no (no + 1) / 2
};
void nddo_atom_setup(nddo_atom_setup_out& out, const nddo_data_rec* data, const int* Z, int natom);

// ne[l] / (2l + 1) on the 2l + 1 o functions of every shell l <= L, atom by
// atom in the o order; nothing else of occ is written.
void nddo_spherical_occupations(double* occ, const nddo_atom_type_rec* const* elements, int natom);
void nddo_spherical_occupations_z(double* occ, const int* Z, const nddo_data_rec* data, int natom);

// Shells of the minimal basis of element Z: l = 0 .. t(Z) (t(0) = -1).
int nddo_minimal_lmax(int Z);

// C (n_o x n_o, orbital j at C + j n_o) from a guess over the minimal basis
// (orbital j at guess + j m, m = sum (t(Z)+1)^2, held in a record of
// guess_size x guess_size doubles): each atom's minimal coefficients at its
// o offset, then unit orbitals on the o functions beyond each atom's
// minimal set, in atom order. A guess larger than its record, or an
// element whose o set is smaller than its minimal basis, stops the run.
void nddo_guess_from_minimal(double* C, const double* guess, int guess_size,
                             const nddo_atom_type_rec* const* elements, const int* Z, int natom);

// The Hückel-type block between the o functions of a row atom and a column
// atom (dense, column-major, rows the row atom's functions): for shells l
// and l' the overlap block of the two contracted o functions times
// (eo[l] + eo'[l'])/2.
void nddo_huckel_block(double* block, const double* row_position, const double* column_position,
                       const nddo_atom_type_rec* row_element,
                       const nddo_atom_type_rec* column_element);
// The packed Hückel-type matrix over the o functions of the molecule; its
// eigenvectors are the default starting orbitals of the Gaussian variants.
void nddo_huckel_matrix(double* H, const double* coords, const nddo_atom_type_rec* const* elements,
                        int natom);

// C_out = S^(1/2) C_in (n = n_o + n_v orbitals of length n; C_out may be
// C_in): orbitals over the atom functions become orbitals of the basis
// orthonormalised by S^(-1/2). An S that is not positive definite stops
// the run.
void nddo_guess_orthonormalize(double* C_out, const double* C_in, const double* S, int n_o,
                               int n_v);

// The step run on a freshly read parameter record: it changes nothing.
void nddo_data_adjust(nddo_data_rec* data);

// Zeroes the r x c block (r, c = n_v of the element when the row or column
// flag is set, else n_o), column-major.
void nddo_atom_block_zero(double* block, const nddo_atom_type_rec* element, int column_v,
                          int row_v);

} // namespace talvero
