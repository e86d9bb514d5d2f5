// Analytic nuclear gradient of the RI-MP2 energy over the
// fitted three-index tensor of the RI-HF reference, B(Q, mn) = sum_P W(Q, P)
// (P|mn) with V^-1 = W^T W.
//
// With b_pq^Q the MO form of B, t_ij^ab = (ia|jb) / D and t~ = 2t - t^T:
//   Gamma_ia^Q = sum_jb t~_ij^ab b_jb^Q        (three-index amplitude density)
//   L_pi = 4 sum_aQ b_pa^Q Gamma_ia^Q,  L_pa = 4 sum_iQ b_pi^Q Gamma_ia^Q
// The MP2 density has the diagonal of the pair loop, and its off-diagonal
// occupied-occupied (core-active included) and virtual-virtual elements
// from the invariance of the second-order functional under those
// rotations: P_pq = (L_qp - L_pq) / (2 (e_p - e_q)). The orbital response
// z (virtual x occupied) solves the RI-HF orbital Hessian equations with
// the right-hand side L_ak - L_ka + 2 G[P]_ak, G[P] = 2 J[P] - K[P].
// Densities are spin-summed.
#pragma once

#include "correlation/mp2/rimp2_energy.hpp"
#include "runtime/record_name.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"

#include <vector>

namespace talvero {

// Collective. The closed-shell pair loop of the gradient: the pairs i >= j
// with i among this process's slices, each also standing for its mirror
// (j, i). G (the caller's, nown
// naux x v blocks like the slices) receives Gamma of the own orbitals;
// pocc (o) and pvir (v), zeroed here, the diagonal of the spin-summed MP2
// density P_ii = -2 sum_jab t t~ and P_aa = 2 sum_ijb t t~, summed onto
// every process. Energy parts as ri_mp2_amplitudes, on every process.
rimp2_energy_parts ri_mp2_amplitudes_gradient(const ri_ov_slices& s, const double* e, int nc,
                                              double* G, double* pocc, double* pvir);

// Collective. The unrestricted pair loop: own i of each spin with every j
// of that spin (t' = (K - K^T) / D) and own alpha i with every beta j
// (t = K / D). Ga and Gb receive Gamma of every orbital (naux x v blocks in
// orbital order), pa and pb (o + v each) the density diagonals
// P_ii = -1/2 sum t'^2 - sum t^2 and P_aa = 1/2 sum t'^2 + sum t^2; all
// summed onto every process. Parts aa, bb (same spin) and ab.
rimp2_energy_parts ri_mp2_amplitudes_gradient_uhf(const ri_ov_slices& sa, const ri_ov_slices& sb,
                                                  const double* ea, const double* eb, int nc,
                                                  double* Ga, double* Gb, double* pa,
                                                  double* pb);

// Packed output P with zero diagonal and, for i > j, P(i, j) =
// (X(j, i) - X(i, j)) / (2 (e_i - e_j)) when |e_i - e_j| > threshold, else
// 0 (m x m column-major X).
void ri_antisym_energy_quotient(double* P, const double* X, const double* e, int m,
                                double threshold);

// The MO pieces of the relaxed density before the response (serial, N x N
// column-major arrays; orbitals ordered core (nc), active, virtual; no
// occupied orbitals):
//   P2: the MP2 density: occupied block (core-active and active-active) and
//       virtual block from the quotients of L, diagonals pocc and pvir;
//   W2: the energy-weighted part 1/2 (L + L^T)/2 + 1/2 (e_p + e_q) P2 in the
//       occupied and virtual blocks, 1/2 L_ka in the virtual-occupied
//       blocks (symmetric);
//   Z:  L_ak - L_ka (v x no, a + v k), the Lagrangian part of the
//       right-hand side.
// threshold guards the active-active and virtual-virtual quotients.
struct ri_mp2_mo_density {
  std::vector<double> P2, W2, Z;
};
ri_mp2_mo_density ri_mp2_density_and_weighted_density(const double* L, const double* pocc,
                                                      const double* pvir, const double* e,
                                                      int N, int nc, int no, double threshold);

// Records and settings of the gradient.
struct lri_rimp2_gradient_args {
  ri_fit_tensor* tensor = nullptr; // with the factor rows kept (tensor->factor)
  record_name<double> Ca{};
  record_name<double> Cb{};       // unrestricted only
  record_name<double> ea{};
  record_name<double> eb{};
  record_name<molecule_rec> molecule{};
  record_name<basis_rec> basis{};
  record_name<basis_rec> fit_basis{};
  record_name<int> owners{};   // owner process of each atom's rows
  record_name<int> pairs{};    // partner atoms of each atom
  record_name<ecp_atom_rec> ecp{};
  record_name<double> gradient{}; // written (3 natom doubles)
  const double* field = nullptr;
  double threshold = 1e-10;       // integral neglect threshold (cutij)
  double eemin = 1e-6;            // orbital-energy difference guard of the quotients
  double conv = 1e-9;             // largest residual element of the response equations (the
                                  // SCF convergence setting)
  int ncore = 0, no = 0, nbf = 0; // frozen core, occupied (core included), functions
  int nob = 0;                    // occupied beta orbitals (unrestricted)
  int closed = 1;
  int dual = 0; // scalar-relativistic Hamiltonian: its one-electron and three-centre families
  // When set, the relaxed alpha and beta densities (packed; a closed shell
  // half the relaxed density in each) go there and the run ends before the
  // gradient terms (which, with "D" and "W", are then not written; the fit
  // factor, gradient and records of the atoms are not needed).
  record_name<double> Da_out{};
  record_name<double> Db_out{};
  // When set (master: the reference energy on entry), the pair energies of
  // the gradient's amplitude pass are reported as ri_mp2_report reports
  // them and the total is left there, for a caller without an energy step.
  double* energy = nullptr;
};

// Collective. The gradient of E(RI-HF) + E2(RI-MP2) of a closed-shell or
// unrestricted reference (per spin the same terms with weight 1 instead of
// 2, and G = J[P_a + P_b] - K[P_s]) into the gradient
// record; the relaxed total density and the (negated) energy-weighted
// density are left in "D" and "W". Returns E2 (every process).
double lri_rimp2_gradient(const lri_rimp2_gradient_args& a);

} // namespace talvero
