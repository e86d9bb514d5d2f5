// Small grid services: the Lebedev order table (order -> point count and
// back), the cubic logarithmic radial map, and the radial-grid descriptor
// (allocation and storage) that describes an atom-centred grid by its radial
// shells.
#pragma once

#include <cstdint>
#include <string>

namespace talvero {

constexpr int GRID_LEBEDEV_MAX_ORDER = 131;
constexpr int GRID_LEBEDEV_MAX_POINTS = 5810;

// Order-table entry of an order: the point count of the usable rule of that
// (odd) order, negative for an order without a usable rule (its magnitude
// the count of the scheme), 0 outside 2 .. 131.
int grid_lebedev_count(int order);
// Order of the usable rule with exactly n points, or -1.
int grid_lebedev_order(int n);
// The point counts of the first usable rules for a message,
// "6, 14, 26, 38, 50, 86, 110, 146, ...", and for above > 0 also
// "; the next above is N" (the smallest count of a usable rule above it).
std::string grid_lebedev_count_list(int above);

// Point i of n of the map r = -alpha ln(1 - q^3), q = (i + 1)/(n + 1), and
// its factor dr/di (neither r^2 nor 4 pi included).
void grid_radial_log3(double* r, double* dr, int n, int i, double alpha);

// Radial shells of a molecular grid with the NEW partition at an accuracy,
// from the element table's count: the table serves 1e-6, a tighter accuracy
// scales it by log(accuracy) / log(1e-6), rounded up. The cell partition of
// these grids steepens as the accuracy tightens (its power and exponent
// scale follow the accuracy), and its steps across the bonds then need a
// finer radial rule; with a fixed count the energy would move away from its
// limit as the accuracy tightens.
int grid_radial_count_for_accuracy(int table, double accuracy);

// Radial-grid descriptor: per atom its radial points with volume weights,
// per radial point the Lebedev point count of its angular shell. One
// memory-stack block: this header, then the arrays in the order orientation
// exponents, partition scales, cut-off radii, rotations, radii, weights,
// first points, base orders, angular counts.
struct radial_grid_rec {
  double partition_exponent;
  double partition_scale_factor;
  double spacing;
  double accuracy;
  double threshold;
  double* cutoff_radii;           // a: squared cut-off radius per atom
  double* orientation_exponents;  // a
  double* partition_scales;       // a
  double* rotations;              // 9a: 3 x 3 per atom, column-major
  double* radii;                  // b
  double* weights;                // b: 4 pi r^2 dr
  int* base_orders;               // a
  int* angular_counts;            // b
  int* first_points;              // a + 1: first radial point of each atom; [a] = b
  int natom;                      // a
  int nradial;                    // b
  int total_points;               // sum of the angular counts
};

// New descriptor for a atoms and b radial points in one memory-stack block:
// counts set, scalars and total points 0, pointers set, arrays not set.
radial_grid_rec* grid_radial_desc_alloc(int natom, int nradial);
// Bytes of the stored descriptor: 56 + 104a + 20b.
std::int64_t grid_radial_desc_stored_size(int natom, int nradial);
// Creates the named record of the stored size and writes the pieces:
// counts, first points, base orders, angular counts, the five scalars, the
// per-atom doubles, rotations, radii, weights.
void grid_radial_desc_store(const char* name, const radial_grid_rec* desc);

} // namespace talvero
