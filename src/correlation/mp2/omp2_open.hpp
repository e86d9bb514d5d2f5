// Unrestricted MP2 with an optimised virtual space: for each spin the
// virtual orbitals that take part in the correlation (the first nva of that
// spin's virtual space) are rotated against the others until the orbital
// gradient of the unrestricted MP2 energy vanishes. The occupied orbitals
// stay the Hartree-Fock ones, so each spin's Fock operator stays fixed: its
// virtual block and the integrals are carried along by the rotations alone.
// The starting virtuals need not be canonical: the full virtual Fock block
// of each spin is carried and both of its blocks are canonicalised before
// the amplitudes.
#pragma once

#include "correlation/mp2/omp2_virtual_space.hpp"

#include <vector>

namespace talvero {

using corr_omp2u_spin = corr_omp2_spin;

struct corr_omp2u_space {
  corr_omp2u_spin s[2]; // alpha, beta
  // (ia|jb) over the starting virtuals, i a of spin x and j b of spin y,
  // at ((i nvir_x + a) no_y + j) nvir_y + b: [0] alpha-alpha, [1] beta-beta,
  // [2] alpha-beta (corr_omp2_integrals_pair).
  std::vector<double> K0[3];
};

struct corr_omp2u_point {
  double e2 = 0.0, e_aa = 0.0, e_bb = 0.0, e_ab = 0.0; // E2 and its spin parts
  double t_aa = 0.0, t_bb = 0.0, t_ab = 0.0;          // squared amplitude norms
  std::vector<double> U[2];  // nvir x nvir per spin, column-major, block-canonical
  std::vector<double> F[2];  // virtual Fock block per spin in the basis of U
  // dE2/dkappa(u, e) for C_e -> C_e + kappa C_u, alpha then beta, each at
  // (u - nva) nva + e; a positive diagonal Hessian estimate; the gradient
  // for rotations of the matrices given on entry.
  std::vector<double> grad, diag, grad_in;
  bool converged = false; // the optimisation met its threshold (corr_omp2u_optimise)
};

// Canonicalises both spins' virtual blocks and evaluates E2, its parts and
// the gradient. Ua, Ub: any orthogonal nvir x nvir matrices.
corr_omp2u_point corr_omp2u_evaluate(const corr_omp2u_space& s, std::vector<double> Ua,
                                     std::vector<double> Ub);

// Quasi-Newton minimisation of E2 over the rotations of both spins, as the
// closed-shell one: steps of at most 0.5, cut back until the energy falls
// enough, until the gradient norm is at most threshold (then one final
// cycle) or 64 cycles; prints each cycle.
corr_omp2u_point corr_omp2u_optimise(const corr_omp2u_space& s, double threshold, double e_ref);

// The closed-shell arguments (Fa, Ca, ea and na for alpha) and the beta ones.
struct corr_omp2u_args : corr_omp2_args {
  const char* Fb = nullptr; // the AO Fock matrix of beta, packed
  const char* Cb = nullptr;
  const char* eb = nullptr;
  int nb = 0; // beta occupied (core included)
};

// Collective: the integrals from the stored AO integral records
// (corr_ocid_integrals, dealt over the processes) or, without them, from
// in-core AO integrals on the master; then on the master the optimisation,
// printing the cycles, and the virtual orbitals of "Ca", "Cb", "ea", "eb"
// rewritten. Returns the total energy E_ref + E2 on every process.
double corr_omp2_unrestricted_driver(const corr_omp2u_args& a);

} // namespace talvero
