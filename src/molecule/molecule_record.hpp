// The Molecule record: one contiguous block, a fixed 472-byte header followed
// by the per-atom and per-fragment arrays. The block is stored byte for byte;
// the pointers in the header are recomputed from the counts after every load.
#pragma once

#include <cstddef>

namespace talvero {

constexpr int MOL_NAME_WIDTH = 32; // W: bytes per basis-set or type name
constexpr int MOL_LIST_WIDTH = 32; // K: entries per connectivity list
constexpr int MOL_HEADER_BYTES = 472;

// Header of the block. The byte offsets are fixed: other parts of the
// system read the loaded record by this layout.
struct molecule_rec {
  double orientation[9];   // 0: 3x3, column-major; identity after reading
  double cell[6];          // 72: a, b, c (bohr), alpha, beta, gamma (radians)
  double cell_vectors[9];  // 120: three columns, set when the cell is replicated
  double reserved_192[3];  // 192: not used
  double sym_tolerance;    // 216
  int sym_level;           // 224: symmetry level requested (0 none)
  int pg_letter;           // 228: 'C', 'D', 'S', 'T', 'O', 'I'
  int pg_order;            // 232
  int pg_suffix;           // 236: 0, 'h', 'v', 'd', 's', 'i'
  int cell_repeat[3];      // 240
  int ncell;               // 252: m, replicated cells (1 without a cell)
  int natom_cell;          // 256: c, input atoms (atoms of one cell)
  int natom;               // 260: N = c m
  int nfrag;               // 264: M
  int nuc_model;           // 268: finite-nucleus model (0 point nuclei)
  int natom_frag0;         // 272: atoms of fragment 0
  int reserved_276;        // 276
  int na;                  // 280: alpha electrons
  int nb;                  // 284: beta electrons
  int name_width;          // 288: W
  int list_width;          // 292: K
  int report_bohr;         // 296: 1 report in bohr, 0 in angstrom
  int connect[2];          // 300: connect option (-5: lists from covalent radii)
  int size;                // 308: bytes of the whole block
  int* z;                  // 312: atomic numbers (negative: no nuclear charge)
  double* coords;          // 320: 3N, bohr
  double* charge;          // 328: nuclear charges max(Z, 0)
  double* nuc_exponent;    // 336: finite-nucleus exponents
  double* nuc_coef;        // 344: finite-nucleus coefficients
  double* mass;            // 352
  int* frag_charge;        // 360: M+1, element 0 the total
  int* frag_mult;          // 368: M+1, element 0 the total
  int* frag_na;            // 376: M
  int* frag_nb;            // 384: M
  int* frag_of;            // 392: N, 0-based fragment of each atom
  int* frag_natom;         // 400: M
  void* reserved_408;      // 408
  void* reserved_416;      // 416
  int* set_block;          // 424: N
  int* zmatrix;            // 432: 15N, packed z-matrix
  int* bond_list;          // 440: N x K, -1 in empty slots
  int* bond_mult;          // 448: N x K, 0 in empty slots
  char* basis_name;        // 456: N x W
  char* type_name;         // 464: N x W
};
static_assert(sizeof(molecule_rec) == MOL_HEADER_BYTES);
static_assert(offsetof(molecule_rec, cell_vectors) == 120);
static_assert(offsetof(molecule_rec, sym_tolerance) == 216);
static_assert(offsetof(molecule_rec, ncell) == 252);
static_assert(offsetof(molecule_rec, na) == 280);
static_assert(offsetof(molecule_rec, size) == 308);
static_assert(offsetof(molecule_rec, z) == 312);
static_assert(offsetof(molecule_rec, type_name) == 464);

// Per-atom input record, written by the atom-line parser of the molecule
// group and read only by mol_build_from_atoms. 440 bytes.
struct atom_input_rec {
  double coords[3];             // 0: bohr
  double mass;                  // 24
  double nuc_exponent;          // 32: "a"; 0 when not given
  int z;                        // 40
  int set_block;                // 44
  int fragment;                 // 48
  int frag_charge;              // 52: charge of the atom's fragment
  int frag_mult;                // 56: multiplicity of the atom's fragment
  int bond_list[MOL_LIST_WIDTH];  // 60: 0-based, -1 empty
  int bond_mult[MOL_LIST_WIDTH];  // 188: 1 unless given, 0 empty
  int zmatrix[15];              // 316: three (kind, four atoms) entries
  char basis_name[MOL_NAME_WIDTH];  // 376
  char type_name[MOL_NAME_WIDTH];   // 408
};
static_assert(sizeof(atom_input_rec) == 440);
static_assert(offsetof(atom_input_rec, bond_list) == 60);
static_assert(offsetof(atom_input_rec, zmatrix) == 316);
static_assert(offsetof(atom_input_rec, type_name) == 408);

// Size in bytes of the record of N atoms and M fragments: 480 + 448N + 20M.
long long mol_record_size(long long natom, long long nfrag);

// Builds the record from the c input records that lie in the newest block of
// the memory stack, for N atoms (c times the cell count). The result takes
// over that block; the input records are gone afterwards.
molecule_rec* mol_build_from_atoms(atom_input_rec* records, int c, int natom);

// Sets the eighteen array pointers from N, M, W and K.
void mol_set_pointers(molecule_rec* mol);

// Master: writes the block (its stored size) to the named record.
void mol_store(const char* name, const molecule_rec* mol);

// broadcast != 0: collective, every process receives its own copy.
// broadcast == 0: the master alone reads; the others get null.
// The caller releases the block through the memory stack.
molecule_rec* mol_load(int broadcast, const char* name);

} // namespace talvero
