// The molecular integration grid record "Grid" (accuracy targets, Lebedev
// order table, per-atom radial data, per-shell angular sizes) and the
// "Radial" list of per-atom numeric radial grids. In memory a grid is a
// 288-byte header with pointers to its arrays; in the store it is a packed
// stream without pointers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvero {

constexpr int GRID_LEBEDEV_TABLE = 22;  // entries of the order table
constexpr int GRID_HEADER_BYTES = 288;

struct grid_rec {
  double accuracy[2];          // 0: targets of the first and second grid
  double cutoff[2];            // 16
  int type;                    // 32: 0 OLD, 4 B4, -1 NEW
  int natom;                   // 36: n
  int nradial_total;           // 40: R, radial shells over all atoms
  int npoints[2];              // 44: total point counts of the two grids
  int construct[2];            // 52: filled by the grid construction
  int lebedev_order[GRID_LEBEDEV_TABLE];   // 60
  int lebedev_points[GRID_LEBEDEV_TABLE];  // 148
  int nlebedev;                // 236: k, entries used
  int use43;                   // 240
  int reserved_244;            // 244
  int* nradial;                // 248: n, radial shells of each atom
  double* orientation;         // 256: 9n, a 3 x 3 block per atom
  double* radial_scale;        // 264: n
  int** shell_sizes;           // 272: n, atom i's first (first, second) pair
  int* max_points;             // 280: 2n, largest point counts per atom
};
static_assert(sizeof(grid_rec) == GRID_HEADER_BYTES);
static_assert(offsetof(grid_rec, type) == 32);
static_assert(offsetof(grid_rec, lebedev_order) == 60);
static_assert(offsetof(grid_rec, lebedev_points) == 148);
static_assert(offsetof(grid_rec, nlebedev) == 236);
static_assert(offsetof(grid_rec, nradial) == 248);
static_assert(offsetof(grid_rec, max_points) == 280);

// Bytes of one grid block: 288 + 100n + 8R.
std::int64_t mol_grid_block_size(int natom, int nradial_total);
// Bytes of the stored stream: 68 + 8k + 92n + 8R.
std::int64_t mol_grid_stored_size(const grid_rec* grid);

// New zeroed grid block from the memory stack for n atoms and R radial
// shells, counts and array pointers set (header, 3 x 3 blocks, scales,
// pointer table, radial counts, largest counts, pairs). The per-atom pair
// pointers are set by mol_grid_set_shell_pointers once the radial counts
// are known.
grid_rec* mol_grid_alloc(int natom, int nradial_total);
// Per-atom pair pointers of a block from mol_grid_alloc, from the radial
// counts: atom 0 at the start of the block's pair array, atom i + 1 two ints
// per radial shell of atom i after atom i. The counts must sum to R.
void mol_grid_set_shell_pointers(grid_rec* grid);

// Master: writes the packed stream to a new record of its stored size.
void mol_store_grid(const char* name, const grid_rec* grid);
// broadcast != 0: collective, every process gets its own copy.
// broadcast == 0: the master alone reads; the others get null.
// The caller releases the block through the memory stack.
grid_rec* mol_load_grid(int broadcast, const char* name);

// One atom of the "Radial" list: 32 bytes.
struct radial_list_entry {
  int last;        // m: index of the last radial point (m + 1 points)
  int field[2];    // two values of the property code
  int nparam;      // number of parameters of the atom
  double* values;  // m + 1 doubles
  int* indices;    // m + 1 ints
};
static_assert(sizeof(radial_list_entry) == 32);

// Master only (returns at once elsewhere): writes the n entries, then the
// doubles and the ints of all atoms, into a record of 32n + 12 (sum of
// (m + 1)) bytes.
void mol_store_radial_list(const char* name, const radial_list_entry* entries, int n);
// Collective: fills the caller's n entries on every process, their arrays in
// two new memory-stack blocks (the doubles of all atoms, then the ints;
// releasing entries[0].values releases both; nothing for n < 1). Returns the sum of the
// parameter counts, also through *nparam_total.
int mol_load_radial_list(const char* name, radial_list_entry* entries, int* nparam_total, int n);

} // namespace talvero
