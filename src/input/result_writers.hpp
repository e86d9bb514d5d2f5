// Result sections: results written in the dollar-group syntax of the input,
// every line behind a caller's tag, so that scripts can cut them out of the
// output and later runs can read them back as input groups once the tag is
// removed. Also the binary orbital file. The writers run on the master;
// they read named records, take work space from the memory stack and
// release it before returning.
#pragma once

#include <cstdio>

namespace talvero {

struct molecule_rec;

// Writes one matrix record as the group `group` on standard output. The
// record holds c = first + count rows: the packed lower triangle of order c
// (layout 0), c x layout values column-major (layout > 0) or c rows of
// |layout| values (layout < 0). Elements with |x| < threshold print as 0.
// Rows first .. c-1 are written under the key; layout 0 prints the trailing
// triangle (R, first) .. (R, R). format null means "%+19.12e"; countkey null
// leaves out the count line.
void out_write_matrix_group(const char* record, const char* group, const char* key,
                            const char* countkey, const char* tag, const char* format,
                            double threshold, int first, int count, int layout);

// Master only: reads two packed matrices of order n from the input group
// `group` (keys key_a, key_b, key_n) on standard input and writes them to
// record_a and record_b. Returns 1 when only the first was given (it is then
// copied into the second), 2 when both were given, 0 otherwise. A read error
// stops the run.
int inp_read_matrix_pair(const char* record_a, const char* record_b, const char* group,
                         const char* key_a, const char* key_b, const char* key_n);

// The "$esp" group with tag "esp>": n points (x, y, z triples, then n
// weights), n values and, when matrix is not null, a packed n x n matrix.
void out_write_esp_group(const char* points, const char* values, const char* matrix, int n);

// The basis description of the molecule: atomic numbers, highest angular
// momentum and shell counts per l of each atom and the electron counts as
// group `group`; with group2 also the radial integral of every contracted
// shell (key "s").
void out_write_basis_group(const char* molecule, const char* basis, const char* group,
                           const char* group2, const char* tag);

// Writes "$molecule" for the input atoms of the molecule: Cartesian, or as
// a z-matrix when the molecule has one and force_cartesian is 0. Lengths in
// bohr when the report-unit flag is set, else in angstrom.
void out_write_molecule_group(std::FILE* stream, const molecule_rec* mol, const char* tag,
                              int force_cartesian);

// One atom's connectivity list ("  k=%d" then ",%d", 1-based, "(%d)" after an
// entry whose multiplicity is not 1), then the end of the line.
void out_write_k_list(std::FILE* stream, const int* entries, const int* multiplicities, int k,
                      int atom);

// The coordinate block of plot files: n atoms (atomic numbers, 3n bohr
// coordinates) and n_extra points (3 n_extra coordinates, one value each),
// written in angstrom.
void out_write_atomic_coordinates(std::FILE* stream, const int* atomic_numbers,
                                  const double* coordinates, const double* extra_points,
                                  const double* extra_values, int n, int n_extra);

// Real orbitals (record names; n orbitals of n coefficients). Path empty:
// nothing. Path ".": the text groups "$ca" and, when cb names another
// record, "$cb" with tag "ce>" on standard output. Otherwise the binary file
// (mode 0600): int32 n, alpha energies, alpha coefficients, beta energies,
// beta coefficients, native doubles. A file that cannot be written stops the
// run.
void out_write_orbitals(const char* path, const char* ca, const char* cb, const char* ea,
                        const char* eb, int n);

// Complex orbitals (coefficients as pairs of doubles): "$vector" in text
// mode, else int32 n, the n energies and the n x n pairs.
void out_write_complex_orbitals(const char* path, const char* coefficients, const char* energies,
                                int n);

// One spin's n orbitals as a "$ce" group; spin is the letter after "e"
// and "C" in the keys.
void out_write_ce_group(const char* coefficients, const char* energies, const char* tag,
                        const char* spin, int n);

} // namespace talvero
