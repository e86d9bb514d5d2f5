// SCF by direct minimisation of the energy over orbital rotation angles in
// an orthonormal basis (or, in the overlap and blocks schemes, in the atomic basis
// orthonormalised by X = S^-1/2), for closed shells and high-spin restricted open
// shells (nb doubly occupied, na - nb singly occupied orbitals): the
// energy relative to a spherical reference density P0 (per spin),
// E = E0 + sum_s tr(P_s H) + 1/2 sum_s tr(dP_s G_s(dP)), dP_s = P_s - P0,
// with G_s = J[dP_a + dP_b] - K[dP_s] (or J alone, Coulomb-only) from a
// pair-packed supermatrix. Steps: canonicalised orbitals, a BFGS direction
// on a diagonal orbital-energy preconditioner, the largest angle capped at
// 0.25, a halving line search; prints " it=%3d: E=%18.12lf g=%12.10lf
// x=%12.10lf" per iteration.
#pragma once

namespace talvero {

struct nddo_eri_blocks;

struct nddo_rotation_scf_args {
  double* V = nullptr;         // supermatrix (n functions); with final_outputs the pair density
  const nddo_eri_blocks* blocks = nullptr; // V kept by atom pairs in this layout, or null
  const double* H = nullptr;   // packed one-electron matrix (orthonormal basis)
  const double* P0 = nullptr;  // packed reference density per spin
  double* P_total = nullptr;   // out: packed Pa + Pb
  double* G_total = nullptr;   // out: packed G_a(dP) + G_b(dP)
  const double* S = nullptr;   // overlap scheme: packed overlap
  double* Ws = nullptr;        // overlap scheme, out (or null): the S-derivative term
  double* C = nullptr;         // orbitals n x n (orbital k at C + k n): start and result
  double* e = nullptr;         // out: orbital energies (n)
  double* E = nullptr;         // in: E0; out: the energy
  double* first_gradient = nullptr; // out (or null): the gradient of the first iteration
  const int* first = nullptr;  // natom + 1 function offsets (population print)
  int* unconverged = nullptr;  // counter of runs that end with gmax > 1e-6, or null
  int na = 0, nb = 0, n = 0, natom = 0;
  int coulomb_only = 0;
  int limit = 256;
  int final_outputs = 1;
  int print = 1;               // 0 silent, 1 iterations, 2 also orbitals and populations
  const double* rows = nullptr;  // blocks scheme: the atom-block model rows
  double* row_density = nullptr; // blocks scheme, out (or null): density products, shaped as rows
};

void nddo_scf_rotation_orthonormal(const nddo_rotation_scf_args& a);

// The overlap scheme: H (packed) and V over the non-orthogonal atomic
// functions with overlap S; C holds the orbitals in the basis X = S^-1/2
// (atomic-basis orbitals X C), and E = E0 + 1/2 sum_s tr(P_s (F_s + H)) with
// P_s = X P_s' X. P0 and G_total are not used. With final_outputs: P_total
// the atomic-basis total density, Ws (or null) the derivative term of the
// energy with respect to S through X (dE = sum_ij Ws_ij dS_ij over both
// triangles), and V overwritten by the atomic-basis pair density. An S that
// is not positive definite stops the run with a message.
void nddo_scf_rotation_overlap(const nddo_rotation_scf_args& a);

// The blocks scheme: the overlap scheme with the two-electron parts of the
// atom-block model (model_kernels.hpp) over the atom ranges first (natom
// atoms, first[natom] = n): J' = Ja + X Jb X, K_s' = Ka_s + (Kb_s X +
// X Kb_s^T)/2, G_s' = J' + K_s'. P_total (or null) gets the atomic-basis
// total density at every evaluation; at the end Ws (or null) the
// S-derivative term (as in the overlap scheme) and row_density (or null) the
// density products of the model's gradient: dE/dV_r,kl = m_ij m_kl
// row_density_r,kl for row r of the pair (i, j), m = 1 on a diagonal pair
// and 2 otherwise. Iterations print E with 15 decimals; print > 0 also
// prints "e:", "C:" and the populations at the end. V, P0, G_total,
// coulomb_only and final_outputs are not used; the unconverged counter
// (when given) counts as in the other schemes.
void nddo_scf_rotation_blocks(const nddo_rotation_scf_args& a);

} // namespace talvero
