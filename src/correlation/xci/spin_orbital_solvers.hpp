// Small in-core solvers over spin orbitals relative to one reference
// determinant, on the operator set of xci_operator_set_rec: the
// level-by-level CI(K), CIS by full diagonalisation, CISD by block Davidson
// (16 roots), and the amplitude iterations of CID, CCD, CISDT and iterative
// MP2. Energies are relative to E[0] inside; the printed totals add it.
// One process; each returns what it prints as its result (total energies
// unless said otherwise) so that callers and tests can read it.
#pragma once

#include "correlation/xci/xci_operator_set.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Start of each level block 0..K of a vector and its total length (K+2 entries).
std::vector<std::int64_t> xci_level_starts(int no, int nv, int K);

// sigma (levels 0..L, overwritten) = (H - E[0]) v, v truncated at level L.
void xci_sigma_levels(const xci_operator_set_rec& s, double* sigma, const double* v,
                      const std::int64_t* start, int L);

// CI(K): CIS with the reference, then each level L = 2..K by a first-order
// extension and Davidson iterations. K is reduced to min(K, no, nv) and
// nstate to at most no nv + 1; K < 1 stops the run with a message. Returns
// the total energies of the states at the last level.
std::vector<double> corr_ci_level_solver(const xci_operator_set_rec& s, int K, int nstate);

// All CIS roots (energies relative to E[0], ascending).
std::vector<double> corr_cis_full_diag(const xci_operator_set_rec& s);

// sigma = (H - E[0]) v over the CISD space (reference, singles, doubles:
// 1 + no nv + no(no-1)/2 nv(nv-1)/2 values), from the closed singles and
// doubles couplings and the level kernels.
void xci_cisd_sigma(const xci_operator_set_rec& s, double* sigma, const double* v);

// CISD, 16 roots (needs at least 15 single excitations, else stops with a
// message). Returns the 16 total energies.
std::vector<double> corr_cisd_davidson(const xci_operator_set_rec& s);

// Amplitude solvers; each returns the total energy of its final line (CCD:
// E[0] + T.W, the coupled-cluster energy).
double corr_cid_solver(const xci_operator_set_rec& s);
double corr_ccd_solver(const xci_operator_set_rec& s);
double corr_cisdt_solver(const xci_operator_set_rec& s);
// Iterative first-order doubles with the full Fock blocks: returns E2.
double corr_mp2_doubles_iterative(const xci_operator_set_rec& s);

} // namespace talvero
