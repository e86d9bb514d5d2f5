// The density-fit contraction objective of the MOLDF fit. Every training
// molecule carries its full-basis Coulomb metric A, the Coulomb integrals v
// of its density and of the three field responses (Nf x 4) and the charges s
// of its fit functions. A reduced basis keeps, per element Z and l, the
// first no(Z,l) columns of the block U(Z,l); elements with qo(Z) > 0 add a
// fixed spherical atomic density (column 0 of D(Z), over the s shells). The
// pair (e0, e1) of a molecule measures the Coulomb error of the
// charge-constrained reduced fit of the density (less the atomic densities)
// and of the responses against the full-basis fit, less the reference
// pair; w_i (e0 + w1 e1) is its share of the objective.
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/mbf_transforms.hpp"
#include "analysis/mbf_training/training_set.hpp"

#include <vector>

namespace talvero {

// The training set as the fit sees it (every process holds all of it).
struct mbf_moldf_set {
  const mbf_training_set_rec* t = nullptr;
  const mbf_training_matrices* mats = nullptr; // a, w packed; v Nf x 4; s Nf
  mbf_count_tables c;                          // n, nc (zero), no, lmax over elements
  const double* weights = nullptr;             // per molecule
  const int* owner = nullptr;                  // per molecule
  const int* nel = nullptr;                    // electrons N_i per molecule
  const int* qo = nullptr;                     // per element
  const mbf_block_table* m = nullptr;          // shell multipole integrals m(Z,l)
  double w1 = 0.0;
  int n_mol = 0;
  const double* a(int i) const { return mats->m[0][static_cast<std::size_t>(i)]; }
  const double* w(int i) const { return mats->m[1][static_cast<std::size_t>(i)]; }
  const double* v(int i) const { return mats->m[2][static_cast<std::size_t>(i)]; }
  const double* s(int i) const { return mats->m[3][static_cast<std::size_t>(i)]; }
  mbf_molecule molecule(int i) const;
  int nf(int i) const { return t->nf[static_cast<std::size_t>(i)]; }
  // K_i: the reduced basis size.
  int kept(int i) const;
};

// Collective: slots holds one row of len values per molecule, filled by
// the owners (zero elsewhere). On the master, out (len) receives the sum of
// the rows in molecule order, so that it does not depend on the process
// count or the assignment.
void mbf_moldf_ordered_sum(double* out, std::vector<double>& slots, int n_mol, int len);

// Packed inverse of the packed symmetric n x n matrix M through its
// eigenvectors (Jacobi when jacobi is set), every eigenvalue taken as |l|
// (an eigenvalue of exactly 0 is left out).
void mbf_moldf_packed_inverse(double* Minv, const double* M, int n, bool jacobi);

// u (Nf): column 0 of D(Z) on the s shells of every atom of an element with
// qo(Z) > 0, zero elsewhere.
void mbf_scatter_s_shell(double* u, const mbf_block_table& D, const mbf_moldf_set& s, int i);
// s_c (Nf): m(Z,0) on the s shells of every atom, zero for l > 0.
void mbf_moldf_s_charge_vector(double* sc, const mbf_moldf_set& s, int i);

// Reference pair of molecule i: (1/2) v0' A^-1 v0, (1/6) sum_k vk' A^-1 vk.
// With P and M given adds the weighted shell averages of the second moments
// of the fitted coefficients (less u when D is given; responses scaled by
// sqrt(w1/3)) to P and of A to M (element block tables, packed).
void mbf_moldf_molecule_reference(double pair[2], const mbf_block_table* P,
                                  const mbf_block_table* M, const mbf_block_table* D,
                                  const mbf_moldf_set& s, int i);

// One molecule's pair (e0, e1) in the reduced basis of U and D. With GU and
// GD adds the gradients of w_i (e0 + w1 e1) over the kept columns of U(Z,l)
// and over column 0 of D(Z) (sums over the element's atoms).
void mbf_moldf_molecule_terms(double pair[2], const mbf_block_table* GD,
                              const mbf_block_table* GU, const mbf_block_table& D,
                              const mbf_block_table& U, const mbf_moldf_set& s, int i);

// The reduced-basis fit of one molecule at the current U and D: pair,
// minimisers x_k and multipliers, and what the derivatives need.
struct mbf_moldf_fit {
  int nf = 0, K = 0;
  std::vector<double> B, AB, u, Au, sc; // Nf x K, Nf x K, Nf, Nf, Nf
  std::vector<double> x;                // K x 4 minimisers
  std::vector<double> Ainv, st, y;      // packed K, K, K
  double sigma = 0.0;
  double lambda[4] = {0, 0, 0, 0};
  double pair[2] = {0, 0};
};
void mbf_moldf_molecule_fit(mbf_moldf_fit* f, const mbf_block_table& D, const mbf_block_table& U,
                            const mbf_moldf_set& s, int i);

// As the previous, and with the directions dD (column 0 of each D(Z)) and
// dU (kept columns of each U(Z,l)) adds the changes of both gradients along
// that direction to dGD and dGU. A fit of the molecule at the same U and D
// may be passed (cached) in place of solving it again.
void mbf_moldf_molecule_second(double pair[2], const mbf_block_table* GD,
                               const mbf_block_table* GU, const mbf_block_table* dGD,
                               const mbf_block_table* dGU, const mbf_block_table& D,
                               const mbf_block_table& U, const mbf_block_table* dD,
                               const mbf_block_table* dU, const mbf_moldf_set& s, int i,
                               const mbf_moldf_fit* cached = nullptr);

// As the previous, and coef (K x 4) receives the negatives of the
// charge-constrained reduced fits (density less atomic densities, then the
// three responses).
void mbf_moldf_molecule_final(double pair[2], double* coef, const mbf_block_table& D,
                              const mbf_block_table& U, const mbf_moldf_set& s, int i);

// Collective: the pairs of all molecules and their coefficient blocks (K_i x
// 4 each, molecule after molecule), summed over the owners.
void mbf_moldf_final_fits(std::vector<double>* pairs, std::vector<double>* block,
                          std::vector<double*>* coef, const mbf_block_table& D,
                          const mbf_block_table& U, const mbf_moldf_set& s);

} // namespace talvero
