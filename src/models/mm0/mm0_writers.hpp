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

// One molecule's model outputs at the record's parameters and their
// central-difference derivatives by the listed fitted parameters.
struct mm0_param_derivative_args {
  // Reference outputs (null: not wanted; energy and block required).
  double* energy = nullptr;
  double* gradient = nullptr;       // 3N
  double* dipole_derivs = nullptr;  // 9N
  double* hessian = nullptr;        // packed 3N
  double* block = nullptr;          // dipole 3, polarisability 6, molecular scalar 1
  double* potentials = nullptr;     // B, then the packed B point response (level >= 2)
  double* multipoles = nullptr;     // 16N
  double* bond_orders = nullptr;    // N(N-1)/2
  double step = 1e-4;
  // Derivative outputs, n rows each, element (k, c) at c n + k; without dE
  // only the reference is evaluated. dG, dF and dP are required with dE;
  // dX, dH, dM and dB only where the reference output is wanted.
  double* dE = nullptr;
  double* dG = nullptr;
  double* dX = nullptr;
  double* dH = nullptr;
  double* dF = nullptr;
  double* dP = nullptr;
  double* dM = nullptr;
  double* dB = nullptr;
  // The molecule.
  const double* coords = nullptr;
  const int* z = nullptr;
  const char* type_names = nullptr;
  const int* klist = nullptr;
  const int* kmult = nullptr;
  int charge = 0;
  int K = 0;
  int natoms = 0;
  // The parameters: descriptors with their signed parameter numbers (a
  // negative one moves its double the other way), descriptor range
  // [range[2p], range[2p+1]) of parameter p, and the n listed parameters.
  mm0data_rec* record = nullptr;
  mm0_param_desc* descriptors = nullptr;
  const int* signed_number = nullptr;
  const int* range = nullptr;
  const int* listed = nullptr;
  int n = 0;
  const double* points = nullptr;  // B x 3
  int B = 0;
  int level = 0;
  int print = 0;
};
void mm0_param_derivatives(const mm0_param_derivative_args& a);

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
