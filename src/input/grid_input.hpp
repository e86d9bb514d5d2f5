// The `grid` input group (the molecular grid description "Grid" with its
// point-count records) and the radial-grid library: explicit radial grids
// per element, read from a library group into a radial-grid descriptor.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the group `grid`.
extern const InpGroupTable inp_table_grid;

constexpr int GRID_LIBRARY_MAX_POINTS = 1024;  // radial points per library element

// One element of a radial-grid library: n radial points with radii, volume
// weights and the Lebedev point count of each radial shell.
struct grid_library_entry {
  int n;
  double radii[GRID_LIBRARY_MAX_POINTS];
  double weights[GRID_LIBRARY_MAX_POINTS];
  int angular[GRID_LIBRARY_MAX_POINTS];
};

// Master only (returns at once elsewhere). Reads "Molecule" and the group
// `grid`; writes "Grid", "Ngrid" (the two point totals), "grid_fine" (1) and
// creates "grid_W" and "grid_W1" (8 bytes per point of each total).
void inp_read_grid(const char* theory);

// Master: reads the element grids of the molecule's atoms from the library
// group (file, or the input itself for an empty name) and stores them as a
// radial-grid descriptor under the record name. The flag is passed by the
// callers and has no effect here.
void inp_read_grid_library(const char* file, const char* group, const char* record,
                           const char* molecule, int flag);

// Fills the n entries (atomic numbers z, set names of `width` bytes each)
// from the library group; entries the library does not cover keep n = 0 and
// are reported.
void inp_read_grid_library_set(grid_library_entry* entries, const int* z, const char* names,
                               const char* file, const char* group, int width, int n);

} // namespace talvero
