// Fixed-layout blocks of the report that are not plain matrices. All print
// to standard output with fixed formats and are called on the master only.
#pragma once

#include <string>

namespace talvero {

// One value column of the internal-coordinate table: ncoord values, shown in
// angstrom (stretches) and degrees (other kinds) when convert is nonzero.
struct ic_table_column {
  const char* title;
  const double* values;
  int convert;
};

// Internal-coordinate table. coords holds ncoord records of five ints (kind
// 1 stretch, 2 bend, 3 torsion, 4/5 linear-bend halves, then four 0-based
// atoms, -1 where absent); columns holds ncol value columns.
void out_print_internal_coords(const int* coords, int ncoord, int ncol,
                               const ic_table_column* columns);

// Gradient of the energy from the records "Natom" and "Gradient".
void out_print_gradient();

// "One-Electron Energies": the highest min(nocc, show_occ) occupied and the
// lowest min(show_virt, norb - nocc) virtual energies of e.
void out_print_orbital_energies(const double* e, int norb, int nocc, int show_occ, int show_virt,
                                const char* label);

// Values of the named record (nc core, no occupied, nv virtual doubles) by
// class; the second form adds the class sums (occupation numbers).
void out_print_orbital_classes(const char* record, int nc, int no, int nv);
void out_print_occupation_sums(const char* record, int nc, int no, int nv);

// Determinants of the k-fold excitations whose coefficient exceeds threshold
// in magnitude; c is ordered rank(particles) + binom(nvirt, k) rank(holes),
// ranks in colexicographic order.
void out_print_ci_determinants(const double* c, int nocc, int nvirt, int k, double threshold);

// The wavelength (nm) of an excitation energy (hartree), right-aligned in
// `width` characters with `precision` decimals, as the state tables of the
// excited-state methods print it; a dash for an excitation of zero or
// below (a state degenerate with the reference, or below it), which has no
// wavelength.
std::string out_wavelength_field(double excitation, int width, int precision);

// XPM picture (n x n) of index lists: row i has '.' at the counts[i] columns
// lists[i][0 ...] and blanks elsewhere. A file that cannot be written stops
// the run.
void out_write_pattern_xpm(const char* path, const int* const* lists, const int* counts, int n);

} // namespace talvero
