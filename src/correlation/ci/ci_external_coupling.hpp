// Couplings of a full-space CI vector of the active orbitals to the
// determinants with one electron in an external orbital, with a listing of
// every contribution.
#pragma once

namespace talvero {

// Collective; every process calls with the same counts, only the master's
// arrays are read. Orbitals: ncore core, nact active (strings hold active
// numbers), next external (orbital ncore + nact + x'). vector: the F =
// C(nact, na) C(nact, nb) coefficients of the full space (alpha rank
// fastest); h packed and g packed twice over all N orbitals. Adds on the
// master, for every external x' and spin sigma, <D' + x_sigma|H|Psi> to
// element x' + next I' of the coupling array of that spin, D' running over
// the full space with one sigma electron less (x standing last in the sigma
// string). Every process prints a header line per determinant and the
// process that handles a determinant one line per term.
void dci_full_external_coupling(double* alpha_coupling, double* beta_coupling,
                                const double* vector, const double* h, const double* g,
                                int ncore, int na, int nb, int nact, int next);

} // namespace talvero
