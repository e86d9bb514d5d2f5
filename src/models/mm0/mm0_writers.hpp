// Parametrisation support of the MM0 force field: parameter names resolved
// to doubles of the record, and the writers of the record as parameter text,
// of per-element source tables and of pair-energy curves.
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// One fitted parameter name and the double of the record it stands for.
struct mm0_param_desc {
  double* value = nullptr;
  int ints[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  char name[32] = {};
};

// Resolves the n descriptors in order: column(T1), column(T1,m,T2),
// column(T1,m1,T2,m2,T3), column(T1,m1,T2,m2,T3,m3,T4) or cr0(k). Returns n
// when all resolve, else -(i+1) for the first descriptor i that does not.
int mm0_parse_param_names(mm0_param_desc* descriptors, mm0data_rec* record, int n);

// The header of a block (keyword padding, then " {" columns " }").
void mm0_print_column_header(const char (*columns)[8]);
// One row's values: " %14.10lf" per double column, " %5d" per int column.
void mm0_print_row(const char (*columns)[8], const double* doubles, const int32_t* ints);
// True when some value of the row is not zero.
bool mm0_row_is_nonzero(const char (*columns)[8], const double* doubles, const int32_t* ints);

// The record as the parameter text that the reader reads back, on
// standard output, after the header line.
void mm0_write_params(const mm0data_rec* record, const char* header);
// "h0>" rows of the per-element source tables (record model -2).
void mm0_write_element_tables(const mm0data_rec* record);
// Files "bond%02d:%01d:%02d" of 250 points r, E(r) of every type pair and
// multiplicity (0 and each special bond of the pair), in the current
// directory; a file that cannot be created is named and skipped.
void mm0_write_bond_curves(const mm0data_rec* record);

} // namespace talvero
