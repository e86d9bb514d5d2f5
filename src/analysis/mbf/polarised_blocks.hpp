// Per-atom polarised function blocks of the MPBF analysis: one dense square
// block B_i per atom over all of the atom's AO functions (column-major,
// columns: c_i core, v_i valence, then the rest of the atom's AO space),
// the two-sided transform of packed AO matrices into the class-ordered
// basis of all atoms' core and valence functions and its adjoint, the
// rotations of the blocks by angle vectors with their gradient and
// curvature projections, and the in-class canonicalisation. AO functions
// are atom by atom. Class order: the core functions of atom 0, 1, ..., then
// the valence functions of atom 0, 1, .... Serial.
//
// Angle vector: atom by atom, first the (n_i - m_i) x m_i rest-with-kept
// angles (rest index fastest: x[r + (n_i - m_i) j] mixes rest column m_i +
// r into kept column j), then with split the v_i x c_i valence-with-core
// angles (x[r + v_i j] mixes valence column c_i + r into core column j).
#pragma once

#include <vector>

namespace talvero {

struct mbf_polar_counts {
  const int* n = nullptr; // AO functions per atom
  const int* c = nullptr; // core functions per atom
  const int* v = nullptr; // valence functions per atom
  int natoms = 0;
  int split = 0; // valence-with-core angles present
  int kept(int i) const { return c[i] + v[i]; }
  int core_total() const;
  int valence_total() const;
  int ao_total() const;
  // Angles of atom i and of all atoms.
  int atom_angles(int i) const;
  int angles() const;
};

// A set of per-atom blocks: natoms pointers to n_i x n_i column-major blocks.
using mbf_polar_set = const std::vector<double*>&;

// Owning storage of one set of square blocks.
struct mbf_polar_blocks {
  std::vector<double> data;
  std::vector<double*> at;
  explicit mbf_polar_blocks(const mbf_polar_counts& k);
  mbf_polar_blocks(const mbf_polar_blocks& o);
  mbf_polar_blocks& operator=(const mbf_polar_blocks& o);
  void zero();
};

// Y (packed n' x n', n' = Nc + No) = B^T A B over the class-ordered basis of
// the packed AO matrix A; with I given, I^T A B + B^T A I. Written.
void mbf_block_transform_sym(double* Y, const double* A, mbf_polar_set B,
                             const std::vector<double*>* I, const mbf_polar_counts& k);
// Adjoint: G_i[:, 0..m_i) += 2 sum_j A_ij B_j W_ji (W packed symmetric n' x
// n'), the gradient of sum_pq W_pq (B^T A B)_pq. Accumulates.
void mbf_block_transform_sym_grad(const double* W, const double* A, mbf_polar_set B,
                                  mbf_polar_set G, const mbf_polar_counts& k);
// B_out_i = B_in_i U_i (B_out may be B_in); U = K(x) for mode < 0, I + K
// for mode 0, I + K + K^2/2 with its columns Gram-Schmidt orthonormalised
// for mode > 0.
void mbf_block_rotate(const double* x, mbf_polar_set B_out, mbf_polar_set B_in,
                      const mbf_polar_counts& k, int mode);
// g += the angle gradient of a function of B with block gradient G (its
// derivative along B K(x) at x = 0). Accumulates.
void mbf_block_rotation_gradient(double* g, mbf_polar_set G, mbf_polar_set B,
                                 const mbf_polar_counts& k);
// h += the curvature part of the second derivative of f(B exp K) along x
// (the G-contracted K^2 term); x is overwritten with it.
void mbf_block_rotation_curvature(double* h, double* x, mbf_polar_set G, mbf_polar_set B,
                                  const mbf_polar_counts& k);
// Rotates every atom's functions within their classes ([0, m), rest;
// with split core, valence, rest) so that B_i^T Fbar_ii B_i is diagonal in
// each class, Fbar = (Fa + Fb)/2 (packed AO); eps_i gets the class
// eigenvalues, ascending within each class.
void mbf_atom_block_canonicalize(mbf_polar_set B, mbf_polar_set eps, const double* Fa,
                                 const double* Fb, const mbf_polar_counts& k);

} // namespace talvero
