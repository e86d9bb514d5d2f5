// Electric response by finite uniform fields (DIPOLE tasks): the dipole from
// energies, the polarisability from dipoles and from energies, the first
// hyperpolarisability from dipoles and, from gradients, the atomic polar
// tensors and the nuclear derivatives of the polarisability.
#pragma once

namespace talvero {

// Collective. mode 0 evaluates energies, 1 gradients; pairs != 0 adds fields
// along two axes at once (mixed second derivatives). The step is the
// magnitude of the first component of "field" (0.001 when it is 0).
void opt_field_derivatives_job(int mode, int pairs);

// Replaces each group of entries of a 3 x 3 x 3 tensor (element (a,b,c) at
// 9a + 3b + c) that differ only by the order of their indices by the group's
// mean; returns the largest spread (largest minus smallest) of one group.
double opt_symmetrize_third_rank(double* t);

} // namespace talvero
