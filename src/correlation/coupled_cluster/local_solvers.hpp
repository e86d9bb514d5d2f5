// Amplitude solvers of the local-correlation methods of the closed-shell
// distributed family, over localised (non-canonical) orbitals: the virtual
// domains of the occupied orbitals and of their pairs, local MP2 by
// preconditioned conjugate gradients inside the pair domains, and the
// embedded CCD+MP2 equations (non-canonical MP2 for the molecule, CCD terms
// on the leading block of a fragment). Doubles records in the layout of
// the family (block of dealt j: one v x v sub-block per i); D(ij, ab) =
// ev[a] + ev[b] - eo[i] - eo[j] from the diagonal Fock elements.
#pragma once

#include "correlation/coupled_cluster/amplitude_solvers.hpp"

namespace talvero {

// Master only (other processes return at once). The virtual domain of each
// occupied orbital i: every a with E(a, i) = K(a, i)^2 / (ev[a] - eo[i]) >=
// threshold, K = Qvo the exchange diagonal (ai|ai) (v x o replicated); an
// estimate that is not a number keeps the virtual. Kvo receives the o counts,
// then o lists of v slots (increasing indices, -1 after a list shorter than
// v, the rest 0). Prints "Evo:", "Lv:" and "Kvo:".
void dcc_local_orbital_domains(const char* Qvo, const char* eo, const char* ev, const char* Kvo,
                               int o, int v, double threshold);

// Master only. Pair domain (i, j) = the increasing union of the domains of
// i and j: Kvoo receives the o x o counts (pair (i, j) at i o + j), then the
// lists of v slots (pair (i, j) at o^2 + (i o + j) v, the rest 0). Prints
// "Lvoo:" and "Kvoo:".
void dcc_local_pair_domains(const char* Kvoo, const char* Kvo, int o, int v);

// Non-canonical MP2 A T = -R, A T = F_vv T + T F_vv - F_oo T - T F_oo per
// pair, by conjugate gradients preconditioned with D, every amplitude
// outside the pair domains held at zero (domains null: no mask). Work
// records "ci.Gvvoo_tmp" ... "ci.Zvvoo_tmp" are created and freed here.
// The total-energy cell (may be null) receives reference + E after every
// pass; E = <T | R~> + <T | G~> (the Hylleraas functional). An end at the
// iteration limit stops the run with status 1 and no result, the line
// naming `limit`, what set the limit; a start of other equations (limit
// null) only prints its not-converged line.
struct dcc_lmp2_request {
  const char* Foo = nullptr;
  const char* Fvv = nullptr;
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* R = nullptr;
  const char* T = nullptr;
  double threshold = 0.0;
  const char* domains = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int o = 0;
  int v = 0;
  int iterations = 0;
  const char* limit = dcc_ci_iterations_limit;
  const char* word = "local MP2"; // the method, for the stop line
};
dcc_solver_result dcc_solve_lmp2_domains(const dcc_lmp2_request& r);

// The same conjugate gradient without domains and without a total-energy
// cell, at most 32 passes: the master first prints the sorted diagonals of
// the pair blocks (i, i) of R under "Rvo", then the energy line of every
// pass; afterwards the pair energies of T go to `pair_energies`
// (dcc_pair_energies). Work records as above. An end at the limit stops
// the run as above.
struct dcc_lmp2_pcg_request {
  const char* Foo = nullptr;
  const char* Fvv = nullptr;
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* R = nullptr;
  const char* T = nullptr;
  double threshold = 0.0;
  const char* pair_energies = nullptr; // o x o replicated, created by the caller
  int o = 0;
  int v = 0;
};
dcc_solver_result dcc_solve_lmp2_pcg(const dcc_lmp2_pcg_request& r);

// The orbitals that the doubles amplitudes of a local solver are written
// in, for their listing: columns nc .. nc+O-1 (active occupied) and nc+O ..
// nc+O+V-1 (virtual) of the N x N record `local` span the spaces of the same
// columns of `canonical`, both orthonormal in the packed overlap matrix
// `overlap`. `local` null: the amplitudes are over the orbitals numbered.
struct dcc_listing_orbitals {
  const char* local = nullptr;
  const char* canonical = nullptr;
  const char* overlap = nullptr;
  int N = 0;
  int nc = 0;
};

// Collective. The largest doubles amplitudes of T (O x O pairs of V x V
// blocks over the orbitals of m), listed as dcc_list_largest_doubles lists
// them (at most 32, magnitude 0.1 or more) over the canonical orbitals:
// T'(ab, ij) = sum U(i, k) U(j, l) W(a, c) W(b, d) T(cd, kl), with U and W
// the overlaps <canonical | local> of the occupied and of the virtual
// columns. The orbitals are so numbered as in the listings of the canonical
// methods, whatever order the localisation gave the local ones. T is not
// changed; with m.local null it is listed as it stands.
void dcc_list_local_doubles(const char* T, const dcc_listing_orbitals& m, int O, int V);

// CCD over one set of localised orbitals: the residual with the occupied
// and virtual Fock blocks (Foo, Fvv), the energy quotient E = (<T|R~> +
// <T|G~>) / (1 + <T|T~>) and the step on G - E T with the diagonals eo, ev
// and a DIIS history of 5, started from the non-canonical MP2 amplitudes;
// then the multipliers Z from T / (1 + <T|T~>): G = R + (CCD left-hand
// terms of Z) - E Z. Gvvoo, Qoo, Qvv, Qoooo and Qvvoo are created and freed
// here; Tvvoo and Zvvoo are the caller's. Amplitudes or multipliers that end
// at the iteration limit stop the run with status 1 and no result, the line
// naming `limit`.
struct dcc_local_ccd_request {
  const char* Foo = nullptr;
  const char* Fvv = nullptr;
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* Roooo = nullptr;
  const char* Rvvoo = nullptr;
  double threshold = 0.0;
  const char* Rvovo = nullptr;
  const char* Rvvvv = nullptr;
  const char* Tvvoo = nullptr;
  const char* Zvvoo = nullptr;
  const char* Gvvoo = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr; // written on the master
  int o = 0;
  int v = 0;
  int iterations = 0;
  dcc_listing_orbitals listing; // the orbitals of Tvvoo, for its listing
  const char* limit = dcc_ci_iterations_limit;
};
// The amplitudes' result.
dcc_solver_result dcc_solve_local_ccd(const dcc_local_ccd_request& r);

// Collective. The pair energies E(i, j) = sum_ab R(ab, ij) T~(ab, ij) (T~ =
// 2 T - T^T per pair block) of two doubles records, summed onto the master,
// which writes them to E (o x o, E(i, j) at i + o j) and prints "E=%22.15e"
// with their sum, then "Eoo:" and the matrix.
void dcc_pair_energies(const char* R, const char* T, const char* E, int o, int v);

// The first-order doubles A X = -G over orbitals whose occupied and virtual
// Fock blocks are not diagonal: the conjugate gradient above without masks
// and without energies, at most 32 passes, the master printing " it=%2d:
// g=%7.1e" per pass and " converged." once the residual norm reaches the
// threshold. X is overwritten (it starts from zero); G is not changed.
struct dcc_doubles_fock_cg_args {
  const char* Foo = nullptr;
  const char* Fvv = nullptr;
  const char* eo = nullptr; // diagonal Fock elements: the preconditioner
  const char* ev = nullptr;
  const char* G = nullptr;  // right-hand side
  const char* X = nullptr;  // solution
  double threshold = 0.0;
  int o = 0;
  int v = 0;
};
dcc_solver_result dcc_doubles_fock_cg(const dcc_doubles_fock_cg_args& a);

// The embedded CCD+MP2 equations: molecule sets (O, V), fragment sets (o,
// v) the leading parts. The residual GVVOO = RVVOO + Fock terms of TVVOO;
// in the fragment block also the CCD terms of the fragment amplitudes
// Tvvoo (the leading block of TVVOO) with the fragment integrals, minus the
// fragment energy times Tvvoo (the linked form). With o = O and v = V the
// equations are those of CCD in the orbitals given. domains (may be null)
// masks the residual of every pass. The solver creates and frees GVVOO,
// Gvvoo, Qoo, Qvv, Qoooo, Qvvoo and a DIIS history of `diis` slots; it starts
// from the (masked) non-canonical MP2 amplitudes. Amplitudes or multipliers
// that end at the iteration limit stop the run with status 1 and no result,
// the line naming `limit`, what set the limit (the MP2 start only prints
// its not-converged line).
struct dcc_lccd_mp2_request {
  const char* FOO = nullptr;
  const char* FVV = nullptr;
  const char* eo = nullptr;
  const char* ev = nullptr;
  const char* RVVOO = nullptr;
  const char* Roooo = nullptr;
  const char* Rvvoo = nullptr;
  const char* Rvovo = nullptr;
  const char* Rvvvv = nullptr;
  const char* TVVOO = nullptr;
  const char* GVVOO = nullptr;
  const char* Tvvoo = nullptr;
  const char* Gvvoo = nullptr;
  const char* Qoooo = nullptr;
  const char* Qvvoo = nullptr;
  const char* Qoo = nullptr;
  const char* Qvv = nullptr;
  double threshold = 0.0;
  const char* domains = nullptr;
  const double* reference_energy = nullptr;
  double* total_energy = nullptr;
  int O = 0;
  int V = 0;
  int o = 0;
  int v = 0;
  int iterations = 0;
  int diis = 5; // DIIS history length (1 .. dcc_max_diis)
  // Nonzero: after the amplitudes, the multipliers ZVVOO (with the fragment
  // block Zvvoo) of the Lagrangian E + <Z | G~>, which make the energy
  // stationary in the amplitudes (same limit and threshold).
  int lambda = 0;
  const char* ZVVOO = nullptr;
  const char* Zvvoo = nullptr;
  dcc_listing_orbitals listing; // the orbitals of TVVOO, for its listing
  const char* limit = dcc_ci_iterations_limit;
  const char* word = "CCD"; // the method, for the stop line
};
dcc_solver_result dcc_solve_lccd_mp2(const dcc_lccd_mp2_request& r);

// After the amplitudes and multipliers: the derivatives of the energy by the
// occupied and virtual Fock blocks, DOO = -2 sym(sum T Z~) over (ab, i) and
// DVV = 2 sym(sum T Z~) over (c, ij) (replicated O x O and V x V, created by
// the caller).
void dcc_lccd_mp2_fock_density(const char* DOO, const char* DVV, const char* TVVOO,
                               const char* ZVVOO, int O, int V);
void dcc_residual_lccd_mp2(const dcc_lccd_mp2_request& r);

// The density blocks of the converged amplitudes and multipliers over the
// molecule's records (whose integrals are no longer needed): FOO and FVV
// receive the derivatives of the energy by the Fock blocks, RVVOO T~ + Z~
// and ROOOO, RVOVO, RVVVV (may be null) zero; with the fragment's records
// given (Tvvoo not null) the fragment's CCD density blocks, formed in its
// integral records Roooo, Rvvoo, Rvovo, Rvvvv, replace the leading blocks of
// the molecule's. With ROOOO and RVOVO null (the two-set form) the
// fragment's blocks stay in their records, Rvvoo less the leading block of
// RVVOO, for a density transformation over both sets. Collective.
struct dcc_lccd_mp2_density_request {
  const char* FOO = nullptr;
  const char* FVV = nullptr;
  const char* RVVOO = nullptr;
  const char* ROOOO = nullptr;
  const char* RVOVO = nullptr;
  const char* RVVVV = nullptr;
  const char* TVVOO = nullptr;
  const char* ZVVOO = nullptr;
  const char* Roooo = nullptr;
  const char* Rvvoo = nullptr;
  const char* Rvovo = nullptr;
  const char* Rvvvv = nullptr;
  const char* Tvvoo = nullptr;
  const char* Zvvoo = nullptr;
  int O = 0, V = 0, o = 0, v = 0;
};
void dcc_lccd_mp2_density(const dcc_lccd_mp2_density_request& r);

// Counts of the elements of slot `slot` of a doubles record by decade of
// magnitude (d = floor(-log10 |t|) clamped to 0 .. 9, an exact zero in the
// last), summed over the processes; the master prints ten lines
// " %11.9lf %10lld" with 10^-d and the count.
void dcc_amplitude_histogram(const char* rec, int slot, int o, int v);

} // namespace talvero
