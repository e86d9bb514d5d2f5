// The shell-structure penalty over all atoms of a set of per-atom polarised
// blocks (always in the S_l M S_l projection), and the shell projection
// that recovers, per atom and angular momentum, the radial shell
// contractions whose complete shells best contain the (shell-averaged)
// core and valence parts of an atom's polarised functions. Serial.
#pragma once

#include "analysis/mbf/element_blocks.hpp"
#include "analysis/mbf/shell_penalty.hpp"

#include <vector>

namespace talvero {

// Per-atom data of the all-atom penalty and of the projection.
struct mbf_shell_atoms {
  std::vector<mbf_shell_atom_rec> atoms;          // S_l, n_l, c_l, o_l, lmax per atom
  std::vector<std::vector<const double*>> R;      // per atom, per l reference blocks (or empty)
  double ws = 0.0, w_ref = 0.0;
};

// P += the penalty of every atom's block B[i]; G (or null) += its gradient;
// for each of the k direction sets I[t] (per-atom blocks), H[t] += the
// derivative of the gradient along it. Nothing with ws <= 0.
void mbf_shell_penalty(double* P, const std::vector<double*>* G,
                       const std::vector<std::vector<double*>>* H, const std::vector<double*>& B,
                       const std::vector<std::vector<double*>>* I, const mbf_shell_atoms& a,
                       int k);

// One atom: D (per l square n_l x n_l) and e (per l n_l values) of entry
// `atom` of the two tables are overwritten. Pass 0 takes the first m0
// columns of B (the core ones with split, core and valence without) and
// per l t_l = c_l (split) or c_l + o_l targets; D_l are the S_l-orthonormal
// eigenvectors of the projected shell average of -B_m0 B_m0^T - w_ref
// R_t R_t^T, ascending. With split, pass 1 does the same for the valence
// columns inside the columns c_l.. of D_l (targets o_l). R (per l) may be
// null: no reference term.
void mbf_atom_shell_projection(const double* B, const mbf_block_table& e,
                               const mbf_block_table& D, int atom, const double* const* R,
                               double w_ref, const mbf_shell_atom_rec& rec, int split);
// Every atom of the set (a.R empty: no reference term).
void mbf_shell_projection(const std::vector<double*>& B, const mbf_block_table& e,
                          const mbf_block_table& D, const mbf_shell_atoms& a, int split);

} // namespace talvero
