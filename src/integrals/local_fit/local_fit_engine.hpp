// Shared steps of the local-fit three-centre derivative drivers: the call's
// bases and lists, sequential reading of the stored rows into dense partner
// blocks, and the evaluation of one (row atom, L block, partner) over every
// partner L block and fit atom with the shell-type derivative builders.
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

struct local_fit_call {
  const basis_rec* orbital = nullptr;
  const basis_rec* fit = nullptr;
  const int* Krr = nullptr;
  int natom = 0, nS = 0, nF = 0, nbf = 0, nfit = 0;
  double thr = 0.0; // the pair builders' and kernels' threshold, 0.001 times the caller's
  int dual = 0;
};

local_fit_call local_fit_setup(const basis_rec* orbital, const basis_rec* fit, const int* Krr,
                               double thr, int dual);

// One row entry of an index record (nS + nF + 2 ints at entry) with its
// listed function counts.
struct local_fit_row {
  int nA = 0, nB = 0, TA = 0, TB = 0;
  const int* listA = nullptr;
  const int* listB = nullptr;
};

// Reads the next row entry of the index record at *index_at (bytes) into
// entry and the row shell's width x TA x TB values of the values record at
// *values_at into values; advances both positions.
local_fit_row local_fit_read_row(const local_fit_call& c, const char* indexName,
                                 const char* valuesName, std::int64_t* index_at,
                                 std::int64_t* values_at, int* entry, double* values, int width);

// Unpacks nrep row blocks of one row entry ([row function][listed orbital
// function][listed fit function]) into the partner blocks blocks[q] of the
// np partners (each [row function][function of the partner][fit function],
// nfit wide), starting at row function r0.
void local_fit_unpack(const local_fit_call& c, const local_fit_row& row, const double* values,
                      const int* partners, int np, double* const* blocks, int r0, int nrep);

// Adds the derivatives of sum D (ab|P) over row atom i's L block lA (rows
// a0 ... of block, R row functions in all), partner j's functions and every
// fit atom: order 1 into the gradient (the assembly rule), order 2 into the
// packed Hessian (gint_hess_add_pair_full).
void local_fit_evaluate(const local_fit_call& c, int i, int lA, int j, const double* block, int a0,
                        int order, double* out);

// g[j] += s0..2, g[i] += s3..5, g[k] -= (s0 + s3, s1 + s4, s2 + s5).
void local_fit_assemble(double* g, const double* s, int j, int i, int k);

} // namespace talvero
