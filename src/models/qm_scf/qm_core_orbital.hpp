// Core-orbital model of the QM model (model -1): the orbitals are the
// eigenvectors of the alternative (plain) core matrix, and the full model
// energy is evaluated once at their density. The energy at a given density
// also serves other non-self-consistent models; the orbital-relaxation
// density carries the response of such orbitals for a gradient.
//
// Densities: the total D and the spin density Ds (packed over the nb
// first-set functions); m = min(Na, Nb) doubly and d = |Na - Nb| singly
// occupied orbitals.
#pragma once

namespace talvero {

// Diagonalises a copy of H_alt: orbitals C (nb x nb, one per column) and
// energies e ascending; D = 2 C_d C_d^T + C_s C_s^T, Ds = C_s C_s^T.
void qm_core_orbital_densities(double* D, double* Ds, const double* H_alt, double* C, double* e, int na, int nb_el,
                               int nb);

// The two-electron builds of qm_energy_at_density on dense matrices (F, G,
// dD, D packed n x n; Y, X the mixed n x ns blocks, [i][a] at i ns + a);
// every build adds to its output. A distributed implementation is
// collective and gives every process the whole result.
struct qm_two_electron_builds {
  virtual ~qm_two_electron_builds() = default;
  virtual void coulomb(double* F, const double* dD) const = 0;                       // F += J(dD)
  virtual void exchange(double* F, const double* P, double k) const = 0;             // F += k K(P)
  virtual void pair_diagonal(double* G, const double* D) const = 0;                  // G += diag(P diag D)
  virtual void pair_hadamard(double* G, const double* D, double k) const = 0;        // G += k (D o P)
  virtual void coulomb_mixed(double* Y, const double* dD) const = 0;                 // Y += J_mix(dD)
  virtual void exchange_mixed(double* Y, const double* P, double k) const = 0;       // Y += k K_mix(P)
  virtual void coulomb_from_cross(double* F, const double* X) const = 0;             // F += J(X)
  virtual void exchange_from_cross(double* F, const double* X, double k) const = 0;  // F += k K(X)
};

struct qm_density_energy_args {
  double exchange_scale = 0.0;          // K of the set (0 without K)
  double* energy = nullptr;             // in: E0; out: total energy
  double* F = nullptr;                  // packed, out: dE/dD (with H)
  double* Fs = nullptr;                 // packed, out: dE/dDs
  const double* D = nullptr;            // packed total density
  const double* Ds = nullptr;           // packed spin density
  const double* core = nullptr;         // packed H (with the field terms)
  const double* coulomb = nullptr;      // first-set part of the block tensor
  const double* pair = nullptr;         // packed pair coupling matrix
  const double* reference = nullptr;    // D0, nb values
  const int* pattern = nullptr;         // block starts (natoms + 1 or more)
  // With secondary functions (ns > 0):
  const double* core_mixed = nullptr;   // H_ps, nb x ns ([i][a] at i ns + a), with the field terms
  const double* cross = nullptr;        // cross tensor (qm_cross_fock.hpp)
  const double* levels = nullptr;       // nb + ns mixing levels
  const int* shells = nullptr;          // zero-terminated first-set shell sizes
  double* X = nullptr;                  // out: mixed density block of D (nb x ns), or null
  double* Xs = nullptr;                 // out: of Ds, or null
  int nb = 0;
  int ns = 0;                           // secondary functions
  int natoms = 0;
  int exchange = 0;                     // exchange flag of the set
  int open = 0;                         // nonzero: Na != Nb
  // Other builds in place of the dense ones over coulomb, cross and pair
  // (which are then not read), or null.
  const qm_two_electron_builds* builds = nullptr;
};

// E = E0 + Tr(H D) + Tr(J dD)/2 + Tr(Fs Ds)/2 + Tr(G D)/2 + Tr(Gs Ds)/2 with
// dD = D - diag(D0), J = J(dD) + k K(dD), G = diag(P diag D) + k (D o P),
// Fs = k K(Ds), Gs = k (Ds o P), k = -K/2; F = H + J + G, Fs += Gs on return.
// With secondary functions the second set is folded in per spin by the
// normalised denominator terms (shift 0) of the coupling Y = H_ps +
// J_mix(dD) (+ k K_mix(dD), spin part k K_mix(Ds)): their Fock parts add
// Tr(Q_a D_a) + Tr(Q_b D_b) to the energy and Q, with the back-coupling of
// the mixed density blocks X, Xs, to F and Fs.
void qm_energy_at_density(const qm_density_energy_args& a);

// W (packed) with Tr(W dH_alt) the first-order change of the energy through
// the orbitals of H_alt, from F and Fs of qm_energy_at_density. An
// occupied and an unoccupied level closer than 1e-10 hartree make the
// response undefined and stop the run with a message.
void qm_orbital_relaxation_density(double* W, const double* F, const double* Fs, const double* C, const double* e,
                                   int na, int nb_el, int nb);

} // namespace talvero
