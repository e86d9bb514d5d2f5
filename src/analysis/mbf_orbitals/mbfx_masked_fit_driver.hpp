// The masked orbital fit of the type codes 600 - 699: a start from the unit
// rows (slightly perturbed) or from the eigenvectors of F, then either the
// derivative checks of the objective or the solver sequence, each run
// followed by the sort and the report of the orbitals.
#pragma once

namespace talvero {

// sub: bit 0 starts from the eigenvectors, bit 1 adds the Hessian spectrum
// (modes 0 - 2), bit 2 first rotates the atom blocks of F by the block
// quartic optimiser; mode = sub/32: 0, 1 derivative checks, 2 conjugate
// runs, 3 Newton runs. distance holds the sphere radius and width, penalty
// the weights ws, wf, wc, wr, wq. Collective; F, R and Z needed on the
// master only.
void mbfx_masked_fit_driver(const double* F, const double* R, const int* Z, const int* offs,
                            const double* distance, const double* penalty, int No, int nblk,
                            int sub);

} // namespace talvero
