// After the MOLDF fit: the canonical form of the contraction (the first
// kept function of each element and l carries the whole multipole moment),
// the per-molecule moment summaries, the contraction of the molecules' data
// to the reduced basis, its charge-constrained fits and the "$multipole"
// and "$mdf" files.
#pragma once

#include "analysis/mbf_moldf/moldf_objective.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

// Plane rotations of the first a columns (n rows each) of block so that
// R[0] carries the norm of R[0..a-1] and R[1..a-1] = 0; pairs with both
// values 0 are left alone.
void mbf_moment_rotate_first(double* block, double* R, int n, int a);

// Master: R(Z,l) = U(Z,l)' m(Z,l), rotated into the canonical form, R_0 >= 0.
void mbf_moldf_canonicalize_moments(const mbf_block_table& U, const mbf_block_table& R,
                                    const mbf_moldf_set& s);

// Per atom of molecule i: the highest l with kept functions, -1 without.
std::vector<int> mbf_moldf_atom_top_l(const mbf_moldf_set& s, int i);

// Master: the density (flag 0) or response (flag 1) summary of every
// molecule; pairs are the summed fit and reference pairs.
void mbf_moldf_print_moments(const std::vector<std::string>& names, const double* pairs,
                             const std::vector<double*>& coef, const mbf_block_table& R,
                             const mbf_moldf_set& s, int flag);

// A file name from a pattern holding at most one "%s" (and "%%"); false
// when the pattern has another conversion or the name takes 256 bytes or
// more.
bool mbf_moldf_file_name(std::string* out, const char* pattern, const std::string& name);

// Master: one "$multipole" file per molecule; a pattern or name that does
// not give a file name, or a file that cannot be opened, prints a message
// and stops the job.
void mbf_moldf_write_multipole(const char* pattern, const std::vector<std::string>& names,
                               const std::vector<double*>& coef, const mbf_block_table& R,
                               const mbf_moldf_set& s);

// The reduced data of one molecule (K = kept(i)): a~ = B'aB, w' = -a~^-1
// B'wB a~^-1 (mode > 0; B'wB with mode 0), v~ = B'(v0 - a u), s~ = B's.
struct mbf_moldf_reduced {
  std::vector<double> a, w, v, s; // packed K, packed K, K, K
  int K = 0;
  int n_el = 0;                   // N - sum of qo over the atoms
};
void mbf_moldf_contract_molecule(mbf_moldf_reduced* out, const mbf_block_table& D,
                                 const mbf_block_table& U, const mbf_moldf_set& s, int i, int mode);

// x (K) = the fit a~^-1 (v~ + l s~) with total charge n_el over s~.
void mbf_moldf_constrained_fit(double* x, const mbf_moldf_reduced& r);

// Per function of the reduced basis of molecule i: R(Z,l)_0 for the
// components of the first kept function of each (atom, l), 1 otherwise.
std::vector<double> mbf_moldf_moment_scales(const mbf_block_table& R, const mbf_moldf_set& s,
                                            int i);

// The "$mdf" group of one molecule with its atoms' top l.
void mbf_moldf_write_mdf_group(std::FILE* f, const double* d, const double* V, const double* W,
                               const mbf_moldf_set& s, int i);

// Collective: every owner contracts its molecules and fits them; the master
// gathers and writes one "$mdf" group per molecule (to standard output
// after the molecule name when the pattern starts with '-').
void mbf_moldf_write_mdf(const char* pattern, const std::vector<std::string>& names,
                         const mbf_block_table& D, const mbf_block_table& U,
                         const mbf_block_table& R, const mbf_moldf_set& s);

// D(Z) from U(Z,0) for elements with qo(Z) > 0, without the metric: with
// c = U(Z,0)' m(Z,0) the charges of the contracted s functions, column 0 is
// scaled to charge qo(Z) and each later column j loses (c_j / c_0) times
// column 0 (chargeless); D(Z) = 0 for the other elements and where c_0 = 0.
void mbf_moldf_atomic_density_from_s(mbf_block_table& D, const mbf_block_table& U,
                                     const mbf_moldf_set& s);

// Master, a developer print of one natural-block step: for the packed n x n
// metric M and the square n x n second-moment block P, at 6 digits, the
// metric's eigenvalues ("v:") and vectors ("C:"), the metric-orthonormalised
// U = X' P X with X = C |v|^(-1/2) ("U:", packed), U's eigenvalues ("u:")
// and vectors with the eigenvalues appended as one more column ("C:"), and
// the back-transformed vectors W = X V with their eigenvalues w_k =
// W_k' P W_k / W_k' M W_k ("w:") and W ("C:"). Eigenvalues of M of exactly
// 0 are left out of X (their columns of X are zero).
void mbf_moldf_print_natural_debug(const double* M, const double* P, int n);

} // namespace talvero
