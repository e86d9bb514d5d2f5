// Sphere-confined orbital fit of the minimal-basis Fock analysis: n
// orbitals, one per function to start with, each confined to a sphere
// (radius r0, width w) around its own self-consistent centre, optimised so
// that the normalised masked orbitals are close to orthogonal (weight p)
// and to a block-diagonal Fock matrix; then the report of the orbitals and
// the finite-difference checks of the objective's gradient and Hessian.
#pragma once

namespace talvero {

// Collective; F (packed over n = offs[nblk] functions) is read on the
// master, xyz and offs on every process.
void mbfx_sphere_orbital_fit(const double* F, const double* xyz, const int* offs, int nblk,
                             double r0, double w, double p);

} // namespace talvero
