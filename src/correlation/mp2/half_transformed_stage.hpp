// Integral-direct half-transformed integrals (i mu|j nu) of a range of
// orbitals, computed by atom pairs dealt over the processes with a greedy
// balance of the predicted value counts, each process writing its own
// block record (layout in integrals/eri/eri_mo_pairs.hpp).
#pragma once

#include <cstdint>

namespace talvero {

struct half_transformed_args {
  const char* molecule = nullptr;
  const char* basis = nullptr;
  const char* output = nullptr;      // every process's own block record
  const char* coefficients = nullptr; // orbitals back to back, f coefficients each
  const char* estimates = nullptr;   // packed shell-pair estimates (master)
  std::int64_t* blocks = nullptr;    // nproc + 1: per process, then the total (master)
  std::int64_t* values = nullptr;    // nproc + 1
  double threshold = 1e-6;
  int first = 0;                     // first orbital of the range
  int n = 0;                         // orbitals of the range
};

// Collective.
void mcscf_half_transformed_integrals_stage(const half_transformed_args& a);

// Deals the atom pairs A >= B (packed index) over the processes. s: n x nsh
// orbital-shell estimates (column-major); shell_first: first function of
// each shell (nsh + 1); atom_first_shell (natom + 1). A pair counts, for
// every shell X of A, Y of B and ordered orbital pair (i, j) with
// s(i, X) s(j, Y) > threshold, one block and len_X len_Y values. The pairs
// go, in packed order, to the process with the smallest value total so far
// (lowest number on ties); a pair without values gets -1. owner, blocks and
// values (nproc entries) are complete on every process. Collective.
void mcscf_half_transformed_pair_balance(const double* s, const int* shell_first,
                                         const int* atom_first_shell, int* owner,
                                         std::int64_t* blocks, std::int64_t* values,
                                         double threshold, int n, int nsh, int natom);

} // namespace talvero
