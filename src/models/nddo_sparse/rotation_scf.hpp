// Rotation SCF of the screened NDDO driver for closed and open shells: the
// pair-block layout of its two-electron integrals, the Fock kernels over
// that layout, the preconditioned orbital-rotation SCF and the densities
// its gradient terms contract with.
//
// Pair-block integrals. The atoms are dealt to processes (owner list); a
// process holds, for its atoms i ascending, each near atom j <= i (the
// lower neighbour list, ascending, ending with i) and each function pair
// (k, l) of the block (k on i, l on j; l <= k when j = i; k outer), the
// integrals (kl|md) with every one-centre pair (m, d), d <= m, of every
// atom (atoms ascending, m outer): Nff values per function pair.
//
// The two-electron energy these integrals define is
//   E2 = 1/2 sum_pqrs (pq|rs) [P_pq P_rs - Da_pr Da_qs - Db_pr Db_qs],
// P = Da + Db, over the eight-fold symmetric supermatrix in which an
// integral of a two-centre pair with a one-centre pair is held once, and
// an integral of two different one-centre pairs twice (once in each
// atom's own block): the kernels take the mean of its two copies.
// Integrals between two two-centre pairs are not part of the model.
//
// Packed symmetric matrices of order n hold element (i, j), i >= j, at
// i(i+1)/2 + j, off-diagonal elements plain (not doubled).
#pragma once

#include "models/nddo_sparse/pair_lists.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace talvero {

struct nddo_atom_type_rec;

struct nddo_pair_block_layout {
  std::span<const int> o_offset; // N + 1 first functions
  const nddo_pair_lists& pairs;
  std::span<const int> owner;    // N
  std::int64_t nff = 0;          // one-centre pairs of all atoms
};

// Doubles of the pair-block integrals that process rank holds.
std::int64_t nddo_pair_block_count(const nddo_pair_block_layout& lay, int rank);

// Collective Fock kernel: Coulomb J^s_pq = sum_rs (pq|rs) D^s_rs and
// exchange K^s_pr = -sum_qs (pq|rs) D^s_qs of each spin, packed over the o
// functions on the master (the densities are read on the master). Closed
// shell (closed != 0): Db is not read and the beta outputs repeat the
// alpha ones. The Fock matrix of spin s is H + Ja + Jb + K^s.
void nddo_fock_pair_ab(std::span<double> Ja, std::span<double> Jb, std::span<double> Ka, std::span<double> Kb,
                       std::span<const double> Da, std::span<const double> Db, std::span<const double> integrals,
                       const nddo_pair_block_layout& lay, int closed);

// The same contractions for general (not symmetric) n x n densities
// (column-major, element (p, q) at p + n q): J^s packed (it sees only the
// symmetric part of D^s) and the exchange K^s as full n x n matrices.
void nddo_fock_pair_ab_full(std::span<double> Ja, std::span<double> Jb, std::span<double> Ka,
                            std::span<double> Kb, std::span<const double> Da, std::span<const double> Db,
                            std::span<const double> integrals, const nddo_pair_block_layout& lay, int closed);

// Two-particle density over the pair-block layout: the weight Gamma_t of
// each held integral g_t with E2 = sum_t Gamma_t g_t summed over the
// processes, so that sum_t Gamma_t dg_t/dx is the derivative of E2 at
// fixed densities. Collective (packed densities read on the master).
// nddo_fock_pair_closed writes the Coulomb part from the total density P;
// nddo_fock_pair_open adds the exchange part of one spin density.
void nddo_fock_pair_closed(std::span<double> gamma, std::span<const double> P, const nddo_pair_block_layout& lay);
void nddo_fock_pair_open(std::span<double> gamma, std::span<const double> D, const nddo_pair_block_layout& lay);

struct nddo_unrestricted_scf_args {
  std::span<const double> H;         // master: packed one-electron matrix
  std::span<const double> S;         // master: packed overlap
  std::span<const double> integrals; // this process's pair-block integrals
  std::span<double> U;               // master: n x n start orbitals (orbital k at k n) in, final alpha out
  std::span<double> e;               // master: n alpha orbital energies out
  std::span<double> W1;              // master: packed total density P out
  std::span<double> W2;              // master: packed overlap weights out (see below)
  std::span<double> gamma;           // this process: two-particle density out, layout of the integrals
  double* energy = nullptr;          // master: E_core in, energy out
  double tolerance = 1e-8;
  int Na = 0, Nb = 0, limit = 64;
};

struct nddo_unrestricted_scf_result {
  double energy = 0, gradient = 0; // last energy and largest orbital gradient
  int iterations = 0;              // printed iterations
  bool converged = false;          // the largest |g| fell below the tolerance
  std::vector<double> steps;       // largest step angle of each iteration (after the cap)
};

// Orbital-rotation SCF (collective; timer "scf"). The start orbitals are
// orthonormalised and taken as orbitals of the Loewdin basis X = S^-1/2;
// each iteration forms the spin densities D_s = X D'_s X of the Na and Nb
// lowest orbitals, the Fock matrices F_s = H + J + K^s, the energy E =
// E_core + 1/2 sum_s Tr(D_s (H + F_s)), and rotates the occupied against
// the virtual orbitals of each spin by the step -g/(de + shift) with g the
// occupied-virtual gradient elements (Loewdin basis), de the orbital
// energy differences of the last block diagonalisation (first iteration
// and the last) and shift = max(0, 0.25 - min de); a step whose largest
// angle exceeds 0.25 is scaled to 0.25. The stop flag is set when the
// largest |g| falls below the tolerance or i + 2 reaches the limit; the
// iteration after it is the last. Prints " it=%3d: E=... g=... x=..." per
// iteration, and " rotation SCF not converged in %d iterations
// (g=%12.10lf)" when the limit ends the loop. On return W1 = P and W2 is the matrix with sum_pq dS_pq W2_pq
// the change of E through X at fixed Loewdin-basis orbitals, so that the
// energy derivative is sum dH W1 + sum dS W2 + sum Gamma dg.
nddo_unrestricted_scf_result nddo_scf_unrestricted(const nddo_unrestricted_scf_args& a,
                                                   const nddo_pair_block_layout& lay);

// Gradient (3N, added) of the constant and core-repulsion energy of
// nddo_driver_core_energy.
void nddo_driver_core_gradient(std::span<double> gradient, std::span<const double> xyz,
                               std::span<const nddo_atom_type_rec* const> elements);

} // namespace talvero
