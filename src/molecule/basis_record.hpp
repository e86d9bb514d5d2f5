// Basis records: the contracted shells of one atom (`shell_set_rec`) and the
// molecular basis (`basis_rec`), each one contiguous block. Pointers inside
// a block are recomputed from its counts after every copy or load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvero {

struct molecule_rec;

constexpr int BAS_MAX_SHELLS = 512;     // shells per library element entry
constexpr int BAS_MAX_PRIMITIVES = 192; // primitives per shell
constexpr int BAS_MAX_L = 9;            // largest angular momentum of a shell

// One contracted shell as read from a basis library. coef[k] is coefficient
// set k + 1: set 1 the scalar (or first large-component) coefficients, set 2
// its small component, sets 3 and 4 the second spin-orbit partner. Unused
// sets are zero.
struct shell_input_rec {
  int L;
  int n; // primitives
  double exponent[BAS_MAX_PRIMITIVES];
  double coef[4][BAS_MAX_PRIMITIVES];
};

// The contracted shells of one atom: a 240-byte header followed by the
// arrays (doubles first, then ints). Shells are ordered by L, within L in
// input order; exponents are distinct and ascending. The coefficient of
// exponent e in shell s lies at e * ns + s of each matrix.
struct shell_set_rec {
  int size;            // 0: block bytes, a multiple of 8
  int four;            // 4: Hamiltonian value given to the builder
  int lmax;            // 8: -1 for a set without shells
  int ne;              // 12: distinct exponents
  int ns;              // 16: shells
  int npairs;          // 20: (exponent, shell) pairs with nonzero matrix-1 coefficient
  int nf;              // 24: functions, sum of 2L+1
  int nf_active;       // 28: functions of the active shells (core included)
  int nf_core;         // 32: functions of the core shells
  int l_star;          // 36: set by the spherical-atom SCF
  int reserved_40[2];  // 40
  int* exp_lmax;       // 48: per exponent, largest L using it
  int* exp_lmin;       // 56: per exponent, smallest L using it (0 when unused)
  int* shell_l;        // 64: per shell, L
  int* shell_first;    // 72: per shell, first function (ns + 1)
  int* l_count;        // 80: per L, shells (lmax + 1)
  int* l_first;        // 88: per L, first shell (lmax + 2)
  int* l_active;       // 96: per L, active shells, core included (lmax + 1)
  int* l_core;         // 104: per L, core shells (lmax + 1)
  int* l_electrons;    // 112: per L, electrons of the spherical atom (lmax + 1)
  int* exp_nshell;     // 120: per exponent, shells using it
  int* exp_shells;     // 128: per exponent, ns slots: the shells using it
  double* exponent;    // 136: ne, ascending
  double* coef_a;      // 144: = c1
  double* coef_b;      // 152: = c2
  double* c1;          // 160: coefficient matrix 1 (ne x ns)
  double* c3;          // 168: coefficient matrix 3
  double* c2;          // 176: coefficient matrix 2
  double* c4;          // 184: coefficient matrix 4
  double* exp_radius2; // 192: per exponent, squared cut-off radius
  double* work;        // 200: d x d, d = nf (2 nf when four > 1)
  double* work_v1;     // 208: d
  double* work_v2;     // 216: d
  char reserved_224[16];
};
static_assert(sizeof(shell_set_rec) == 240);
static_assert(offsetof(shell_set_rec, exp_lmax) == 48);
static_assert(offsetof(shell_set_rec, exponent) == 136);
static_assert(offsetof(shell_set_rec, c1) == 160);
static_assert(offsetof(shell_set_rec, exp_radius2) == 192);
static_assert(offsetof(shell_set_rec, work_v2) == 216);

// The molecular basis: a 128-byte header, the table of shell-set pointers
// (rounded up to an even number of slots), one full shell-set copy per atom,
// the per-atom doubles and the integer offset tables.
struct basis_rec {
  int size;              // 0: block bytes
  int type;              // 4: library type code (0 none, 1 general, 2 gc, 3 canonic)
  int natom;             // 8
  int nshell;            // 12: total shells
  int reserved_16;       // 16
  int nf;                // 20: total functions
  int nf_active;         // 24: total active functions
  int nf_core;           // 28: total core functions
  int lstar_sum;         // 32: sum of (L* + 1)^2
  int lmax;              // 36: largest lmax over the atoms
  int nf_max;            // 40: largest nf over the atoms
  int reserved_44[3];    // 44
  double c137;           // 56: speed of light (0 for a fit basis)
  double* coords;        // 64: the molecule's coordinates (3n), not in the block
  shell_set_rec** sets;  // 72: n + 1 entries, entry n the end of the last set
  double* atom_radius2;  // 80: per atom, largest squared cut-off radius
  int* atom_first;       // 88: per atom, first function (n + 1)
  int* atom_nf2;         // 96: cumulative nf^2 (n + 1)
  int* atom_active;      // 104: cumulative active functions (n + 1)
  int* atom_first_shell; // 112: per atom, first shell (n + 1)
  int* shell_first;      // 120: per shell, first function (nshell + 1)
};
static_assert(sizeof(basis_rec) == 128);
static_assert(offsetof(basis_rec, c137) == 56);
static_assert(offsetof(basis_rec, sets) == 72);
static_assert(offsetof(basis_rec, shell_first) == 120);

// Bytes of a shell-set block for these counts (a multiple of 8). Stops the
// run when the block would exceed 2^31 - 1 bytes.
int bas_shell_set_size(int four, int lmax, int ne, int ns, int nf);
// Bytes of a basis block of n atoms, S shells and the given shell-set bytes.
std::int64_t bas_record_size(int n, int nshell, std::int64_t set_bytes);

// Builds one element's shell set on the memory stack from count parsed
// shells (count 0 gives an empty set with lmax -1).
shell_set_rec* bas_shell_set_build(const shell_input_rec* shells, int count, int four);
// Sets the 22 array pointers from the header counts.
void bas_shell_set_pointers(shell_set_rec* set);
// Builds the molecular record on the memory stack: atom i gets a copy of
// sets[set_index[i]]; coords (3n doubles) is referenced, not copied.
basis_rec* bas_build(int n, const int* set_index, const shell_set_rec* const* sets,
                     double* coords);
// Recomputes the pointers of the block from its counts (the shell-set
// table, every set's arrays and the offset tables).
void bas_set_pointers(basis_rec* basis);

// Master: the 4-byte size followed by the block.
void bas_store(const char* name, const basis_rec* basis);
// broadcast != 0: collective, every process gets its own copy; 0: master
// only. The coordinate pointer is aimed at the molecule's coordinates.
basis_rec* bas_load(int broadcast, const char* name, const molecule_rec* mol);

// Free parameters: every exponent of every atom, then every nonzero
// matrix-1 coefficient of each shell after its first. With params and
// matching given, params[k] points into the basis and matching[k] at the
// matching slot of exp_like (ne per atom, atoms in turn) or coef_like (ne ns
// per atom). Outputs: total exponents, total ne ns, parameter count.
void bas_fit_parameters(basis_rec* basis, double* exp_like, double* coef_like, double** params,
                        double** matching, int* n_exponents, int* n_coef_slots, int* n_params);

// Number of shells; with out, cumulative function counts at the shell
// boundaries (nshell + 1 entries, first 0).
int bas_shell_offsets(int* out, const basis_rec* basis);
// Number of (atom, L) blocks over n sets; with out, cumulative shell counts
// per block (blocks + 1 entries, first 0).
int bas_block_offsets(int* out, const shell_set_rec* const* sets, int n);

// Function numbers by shell class, all atoms in turn (see the source).
void bas_shell_classes(int* core, int* valence, int* virt, const shell_set_rec* const* sets,
                       int n);
// One atom's part of bas_shell_classes; first = its first function.
void bas_shell_class_lists(int* core, int* valence, int* virt, const shell_set_rec* set,
                           int first);
// Spherical-atom occupation per function of the basis (one double each).
void bas_atomic_occupations(double* out, const shell_set_rec* const* sets, int n);
// One atom's part: occupation of each of its nf functions.
void bas_shell_occupations(double* out, const shell_set_rec* set);

} // namespace talvero
