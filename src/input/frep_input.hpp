// The FREP element parameters: the group `frep` of a parameter file (or of
// the input) becomes the record "frep".
#pragma once

#include <cstdio>

namespace talvero {

// Entries of the FREP parameter record "frep": entry 0 unused (0), entry Z
// the parameter of atomic number Z.
constexpr int FREP_ENTRIES = 103;

// Reads the group of the file at path (standard input for an empty path)
// and writes the 103 parameters (824 bytes) to the record. A file that
// cannot be opened or a group that cannot be read stops the run.
struct InpGroupTable;
// The keys of the group `frep` (in the input or the basis library).
extern const InpGroupTable inp_table_frep;

void frep_read_group(const char* path, const char* group, const char* record);
// Reads key p (102 values) of the group into entries 1 .. n-1 of p; each row
// of the periodic table then has its non-positive entries replaced by the
// row's largest value, and the rows are printed. -1 (nothing printed) when
// no entry is nonzero, else 0.
int inp_read_frep_parameters(double* p, std::FILE* file, const char* group, int n);

} // namespace talvero
