// Development diagnostics of the tree Coulomb sum: expansion energies, a
// cost benchmark of translations against direct pairs, an accuracy check
// of every expansion step between two clusters, truncation-error series and
// tables, and the dual walk in the form of near and far interaction lists.
// Nothing in an evaluation calls them; they print to standard output and
// run on the calling process alone.
#pragma once

namespace talvero {

// energy += sum_i q_i phi_B(x_i), phi_B the potential of B's moments of
// order p about centre B.
void mm0_tree_multipole_point_energy(double* energy, const double* q, const double* MB,
                                     const double* pos, const double* cB, int m, int p);
// energy += the interaction of two expansions of order p.
void mm0_tree_multipole_pair_energy(double* energy, const double* MA, const double* MB,
                                    const double* cA, const double* cB, int p);

// Cost of one two-way translation of orders 3 .. L in direct pair
// interactions, measured between clusters A and B.
void mm0_tree_bench_costs(const double* qA, const double* qB, const double* xA, const double* xB,
                          int L, int nA, int nB);
// Errors of the expansion energies and of the translated gradient of order
// L between clusters A and B, against the direct sum.
void mm0_tree_check_translations(const double* qA, const double* qB, const double* xA,
                                 const double* xB, int L, int nA, int nB);

// S_L(R) = sum_{k,j=0..L} binom(k+j, j) R^-(k+j+1); 0 for L < 0.
double mm0_tree_error_series(int L, double R);
// Table of log2 of the series error against the bound 2 (R-1)^-(L+1).
void mm0_tree_print_error_bounds(int rows, int Lmax, double R0, double dR);
// Largest error of the order-L pair energy of unit charges on two unit
// spheres R apart (Lebedev points of the given order), with both bounds.
void mm0_tree_sphere_error_table(int Lmax, int order, double R);

// Near pairs (offset-table indices) and far pairs (heap numbers) of the
// dual walk with the opening-angle test theta; lists may be null (counts
// only).
void mm0_tree_interaction_lists(double theta, int* near, int* far, int* nnear, int* nfar,
                                const double* radius, const double* centre, const int* offsets,
                                int nlev);
// Bare Coulomb energy of the listed near pairs (no gradient).
void mm0_tree_listed_direct_energy(double* energy, const double* q, const double* pos,
                                   const int* offsets, const int* near, int count);
// Expansion energy of the listed far pairs (moments of box c at c ncomp(p)).
void mm0_tree_listed_multipole_energy(double* energy, const double* moments,
                                      const double* centre, const int* far, int count, int p);

} // namespace talvero
