// Result sections: results written in the dollar-group syntax of the input,
// every line behind a caller's tag, so that scripts can cut them out of the
// output and later runs can read them back as input groups once the tag is
// removed. Also the binary orbital file. The writers run on the master;
// they read named records, take work space from the memory stack and
// release it before returning.
#pragma once

#include <cstdio>

namespace talvero {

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

// The "$esp" group with tag "esp>": n points (x, y, z triples, then n
// weights), n values and, when matrix is not null, a packed n x n matrix.
void out_write_esp_group(const char* points, const char* values, const char* matrix, int n);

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
