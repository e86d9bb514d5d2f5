// The masked density tests of the type codes 100 - 199: the exact density of
// a Fock matrix against densities built inside a distance mask.
#pragma once

namespace talvero {

// Collective. Diagonalises F (packed n x n over nblk atom blocks, n =
// offs[nblk]; read on the master), prints "D test" with the energy E0 of the
// No lowest orbitals and the extreme orbital energies, builds the hard mask
// of the atom pairs not farther apart than r0 - w (its fill fraction " s=",
// its block neighbour count "Nrr=" and pattern), rebuilds the density by
// canonical purification inside the mask and runs the solver of the
// sub-code k on it: 1 prints the density, its idempotency defect and natural
// orbitals; 3 purifies its diagonal blocks ("dN" the trace error); 5
// compares the local occupied spaces of the atom neighbourhoods; 10 checks
// and 11 runs the square-root density fit; 51 first suppresses the far
// density by a potential. Other k: the report and the purification only.
void mbfx_density_test(const double* F, const double* xyz, const int* offs, int No, int nblk,
                       int k, double r0, double w);

} // namespace talvero
