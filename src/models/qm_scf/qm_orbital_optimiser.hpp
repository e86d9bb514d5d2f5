// Orbital optimiser of the QM model: minimises the model energy over
// orthonormal orbitals (the model basis is orthonormal) by a trust-region
// Newton method. Each outer iteration canonicalises the orbitals block by
// block, forms the orbital-rotation gradient, solves the level-shifted
// Newton equations in a growing Krylov subspace of preconditioned trial
// vectors with exact Hessian-times-vector products (every subspace
// coefficient bounded by 0.125), and applies the step as plane rotations
// of orbital pairs. Two orbital forms: unrestricted (alpha and beta sets)
// and restricted (doubly occupied, singly occupied with alpha spin, and
// virtual orbitals of one set).
//
// Without a start restraint the energy may not rise from one evaluation to
// the next: a step that raises it is taken back and taken again in a trust
// region a quarter of the size (the region grows back by doubling after
// each step that lowers the energy), so the iteration cannot cycle between
// two points near a flat or negative direction.
//
// Densities are passed as the total h = Da + Db and spin m = Da - Db, Fock
// matrices as the mean F (with the core matrix) and the half difference f:
// alpha F + f, beta F - f. The two-electron energy is that of the block
// tensor (Coulomb and exchange terms of the delta density dD = h -
// diag(D0)), the one-centre tensors of the spin density and the
// third-order one-centre tensors:
//   E = E0 + Tr(H h) + Tr(J dD)/2 + Tr(f m)/2 + Tr(F3 dD)/6,
// J = J(dD) + kappa K(dD), f = J1(m) + kappa K(m), kappa = -b/2.
// The two-set storage adds the pair matrix terms (w_kj h_jj on the
// diagonal and kappa w o h), and folds the secondary set in at second order
// per spin: the coupling V = H_ps + J_mix(dD) (+ exchange) gives, through
// the denominator terms over the levels (shift f0; plain or normalised), a
// Fock contribution Fx, the energy Tr(Fx_s D_s) and a mixed density X that
// couples back into F.
#pragma once

namespace talvero {

struct qm_optimiser_args {
  double f0 = 0.0;          // shift of the secondary mixing denominators (two-set storage)
  double exchange_scale = 1.0;
  double restraint = 0.0;   // start restraint c (> 0: Fock matrices pulled to the start densities)
  double tolerance = 1e-12; // on the preconditioned residual (squared against z.r)
  double* energy = nullptr;            // in: E0; out: total energy
  double* orbitals = nullptr;          // n x n (x 2 unrestricted), in/out
  double* orbital_energies = nullptr;  // n (x 2 unrestricted), out
  double* restricted_fock = nullptr;   // packed, restricted form only, or null
  double* F = nullptr;                 // packed mean Fock matrix, out
  double* f = nullptr;                 // packed spin Fock matrix, out
  double* h = nullptr;                 // packed total density, out
  double* m = nullptr;                 // packed spin density, out
  const double* core = nullptr;        // packed H
  const double* coulomb = nullptr;     // block tensor of the orbital space
  const double* onecentre = nullptr;   // one-centre [AA|AA] store
  const double* cubic = nullptr;       // third-order one-centre tensors, or null
  const double* reference = nullptr;   // D0, n values
  const int* pattern = nullptr;        // block starts, 2 natoms + 1 entries
  // Two-set storage (-1) only:
  const double* core_mixed = nullptr;  // H_ps, n x ns ([i][a] at i ns + a)
  const double* cross = nullptr;       // cross tensor (primary pair x mixed product)
  const double* pair = nullptr;        // packed primary pair matrix w
  const double* levels = nullptr;      // n + ns mixing levels (primary, then secondary)
  const int* shells = nullptr;         // zero-terminated primary shell sizes (normalised mixing)
  double* X = nullptr;                 // out: mixed density block of h (n x ns), or null
  double* Xs = nullptr;                // out: of m, or null
  // Gradient weights of the final orbitals (each optional): the energy's
  // derivatives with respect to the block tensor elements (first-set part,
  // with the second-set part for the combined storage), to the packed pair
  // matrix elements off the atom-diagonal blocks (two-set storage) and to
  // the cross tensor elements (two-set storage).
  double* products = nullptr;
  double* pair_weights = nullptr;
  double* mixed_products = nullptr;
  int* status = nullptr;               // 0 converged, 1 not, or null
  int na = 0, nb = 0;                  // alpha and beta electrons
  int n = 0;                           // orbital-space functions
  int ns = 0;                          // secondary functions (two-set storage only)
  int natoms = 0;
  int storage = 0;                     // -1 two-set, 0 primary set, 1 combined set
  int exchange = 0;                    // nonzero: exchange-type terms
  int restricted = 1;
  int normalised = 0;                  // two-set storage: normalised mixing
  int inner = 12;                      // K: trial vectors per outer iteration
  int outer = 80;                      // M: energy evaluations
  int print = 0;
  // Nonzero: a converged state is tested for a lower state along an orbital
  // rotation (negative curvature of the energy, found by a Davidson search
  // on the orbital Hessian) and, when it has one, followed down and
  // converged again. A state that is stationary by symmetry alone (a hole in
  // the wrong orbital of a symmetric start) is otherwise returned as
  // converged.
  int stability = 1;
};

void qm_orbital_optimiser(const qm_optimiser_args& a);

} // namespace talvero
