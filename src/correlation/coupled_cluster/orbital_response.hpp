// Orbital response of a correlated Lagrangian over the closed-shell
// reference, for the relaxed densities of the local-correlation words: the
// right-hand side from the AO-by-MO Lagrangian, the virtual-occupied
// (Z-vector) equations by preconditioned conjugate gradients over the
// stored integrals, the energy-weighted density and the reference and
// total densities.
//
// Layouts: Cmo N x N column-major (first No columns occupied, the rest
// virtual); packed symmetric N x N records hold (p, q), p >= q, at
// p(p+1)/2 + q; virtual-occupied blocks (a, i) at a + Nv i, Nv = N - No.
// G(D) = 2 J[D] - K[D] is the closed-shell two-electron matrix.
#pragma once

namespace talvero {

// Serial. For each pair (j, i) of an n-orbital block with energies e:
// S[j,i] = -(V[j,i] - V[i,j]) / (2 (e_j - e_i)), or 0 when j = i or
// |e_j - e_i| <= threshold; Wt[j,i] = -(V[j,i] + V[i,j]) / 4 - S[j,i] (e_j +
// e_i) / 2. V, S and Wt are n x n (element (j, i) at j + n i).
void dcc_pair_rotation_weights(double* S, double* Wt, const double* V, const double* e, int n,
                               double threshold);

// Collective. From the Lagrangian Wno (N x N: AO row, MO column; Wo, Wv its
// occupied and virtual columns): the occupied-occupied and virtual-virtual
// rotations S of `dcc_pair_rotation_weights` (V = Co^T Wo, Cv^T Wv,
// threshold 1e-12) join the AO density D as Co So Co^T + Cv Sv Cv^T; the
// packed MO energy-weighted record E is overwritten with the weights Wt in
// its oo and vv blocks and -Wv^T Co / 2 in its vo block; Wvo (Nv x No)
// receives (Cv^T Wo - Wv^T Co) / 2.
void dcc_response_rhs_setup(const char* D, const char* E, const char* Wno, const char* Cmo,
                            const char* Wvo, const char* energies, int N, int No);

struct dcc_orbital_response_records {
  const char* eri = nullptr;      // stored AO integrals
  const char* F1 = nullptr;       // packed work: G of the trial density
  const char* D1 = nullptr;       // packed work: the trial AO density
  const char* coef = nullptr;     // Cmo
  const char* energies = nullptr; // N orbital energies
  const char* X = nullptr;        // Nv x No: the solution
  const char* W = nullptr;        // Nv x No: the right-hand side
};

// Collective. Solves (e_a - e_i) X[a,i] + (Cv^T G(Cv X Co^T + Co X^T Cv^T)
// Co)[a,i] = -W[a,i] from X = 0, preconditioned by the orbital-energy
// differences, at most max_iterations passes (0: X stays zero); the master
// prints " it. %2d: g=%7.1e" per pass and stops when the residual norm g <=
// threshold. Work record "tmp.Zvo" (master: direction, operator times
// direction, residual). Returns the number of passes. An end at the limit
// with the residual above the threshold stops the run with status 1 and no
// result, the line naming `limit`, what set the limit (null: the caller
// takes the last iterate, as a check of the solver alone does).
int dcc_orbital_response_cg(const dcc_orbital_response_records& r, double threshold, int N,
                            int No, int max_iterations, const char* limit);

// Master only: E[a,i] -= e_i X[a,i] in the vo block of the packed MO
// energy-weighted record E.
void drec_subtract_energy_weighted_vo(const char* E, const char* X, const char* energies, int N,
                                      int No);

// Collective: the leading packed No x No block of E -= Co^T F Co, F packed
// N x N.
void drec_subtract_projected_oo_block(const char* F, const char* Cmo, const char* E, int N,
                                      int No);

// Master only: record (Nv x Nocc) += Cv^T F Co, F packed N x N.
void dcc_occupied_fock_block(const char* F, const char* Cmo, const char* out, int N, int Nocc);

// Master only: the packed MO energy-weighted matrix W loses 2 e_i on each
// occupied diagonal element and becomes Cmo W Cmo^T (packed, in place).
void dcc_energy_weighted_density_to_ao(const char* W, const char* Cmo, const char* energies, int N,
                                       int Nocc);

// Master only: P = Co Co^T; D += 2 P; P into the reference record and D / 2
// (the total density of one spin) into the total record.
void dcc_add_reference_density(const char* P, const char* total, const char* D, const char* Cmo,
                               int N, int Nocc);

struct dcc_local_relaxed_density_records {
  const char* D = nullptr;        // packed AO correlation density; the total on return
  const char* W = nullptr;        // packed: the AO energy-weighted density on return
  const char* Wno = nullptr;      // N x N Lagrangian over the canonical orbitals
  const char* coef = nullptr;     // canonical orbitals
  const char* energies = nullptr; // canonical orbital energies
  const char* Wvo = nullptr;      // work: right-hand side (Nv x Nocc doubles at least)
  const char* Xvo = nullptr;      // work: the rotation (Nv x Nocc doubles at least)
  const char* eri = nullptr;      // stored AO integrals
  const char* D0 = nullptr;       // packed: Co Co^T on return
  const char* D1 = nullptr;       // packed: half the total density on return
  const char* F1 = nullptr;       // packed work
};

// Collective. The relaxed density of a Lagrangian over the canonical
// orbitals (Nocc occupied, the core included): oo and vv rotations in
// closed form, the vo rotation from the orbital response with the
// two-electron matrix of the density in its right-hand side, the
// energy-weighted density and the reference added. The orbital response
// stops the run at its limit, the line naming `limit`.
void dcc_local_relaxed_density(const dcc_local_relaxed_density_records& r, double tolerance,
                               int N, int Nocc, int max_iterations, const char* limit);

} // namespace talvero
