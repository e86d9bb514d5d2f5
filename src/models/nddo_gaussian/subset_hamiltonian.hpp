// The model Hamiltonian of a subset of one to four atoms over their Gaussian
// atom functions, expressed in the orthogonalised o/v basis and added with
// a weight into the arrays of the whole molecule, and the gradient of the
// subset's model energy for the molecule's densities.
//
// Subset functions are numbered like the molecule's: the o functions of the
// subset atoms in subset order, then their v functions. starts (2m ints)
// holds the global first o function of every subset atom, then its global
// first v function; counts the o counts, then the v counts. With the v
// limit k = 0 the subset has no v functions (the v counts are not read).
//
// The model energy of a packed density P and a two-particle density G
// (supermatrix layout, each stored element standing for its whole symmetry
// class) is E + sum over all p, q of P_pq F_pq + sum over all index
// quadruples of G_pqrs T_pqrs.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

struct functional_rec;

struct nddo_subset_args {
  const double* coords = nullptr;                  // 3 m, subset order
  const nddo_atom_type_rec* const* atoms = nullptr; // m element blocks
  const functional_rec* functional = nullptr;      // exchange-correlation expansion, or none
  double tol = 1e-8;                               // its grid accuracy
  const int* starts = nullptr;                     // 2 m
  const int* counts = nullptr;                     // 2 m
  int m = 0;
  int k = 4;       // v-function limit of the supermatrix
  int shift = 0;   // 1: shift to the reference atomic density
};

// F (packed over the molecule) += x local at the subset's function pairs;
// local = F there. Ranges (start[r], len[r]) concatenated give the local
// functions.
void nddo_packed_scatter_add_subset(double* F, const double* local, const int* start,
                                    const int* len, int count, double x);
void nddo_packed_gather_subset(const double* F, double* local, const int* start, const int* len,
                               int count);

// E += weight E_sub, F += weight H_sub, T += weight S_sub (each may be null).
void nddo_subset_hamiltonian(double* E, double* F, double* T, const nddo_subset_args& a,
                             double weight);
// Only the exchange-correlation expansion of the subset, non-orthogonal.
void nddo_subset_xc_terms(double* E, double* F, double* T, const nddo_subset_args& a,
                          double weight);

// grad (3 m, subset order) is cleared and receives the derivative of the
// subset's model energy for the subset's parts of P and G (either may be
// null). With shift = 0 the core repulsion is left to the caller. With a
// functional, G alone (no P, no shift) stands for a caller that keeps only
// the supermatrix: the expansion's constant is then left out.
void nddo_subset_gradient(const double* P, const double* G, double* grad,
                          const nddo_subset_args& a);
void nddo_subset_xc_gradient(const double* P, const double* G, double* grad,
                             const nddo_subset_args& a);

} // namespace talvero
