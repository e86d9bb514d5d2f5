// Scalar-relativistic overlap, kinetic and dipole matrices over a basis
// with large- and small-component contractions.
#pragma once

namespace talvero {

struct basis_rec;

// mode 1: one packed matrix S_LL + 1/2 T_SS; otherwise two packed matrices.
void int1e_overlap_rel(double* out, const basis_rec* basis, int mode, double threshold);
// mode 1: one packed matrix c (T_LS + T_SL) - c^2 T_SS; otherwise dense c T_LS.
void int1e_kinetic_rel(double* out, const basis_rec* basis, int mode, double threshold);
// Dipoles about the origin; mode 1: three packed matrices, otherwise six.
void int1e_moments_rel(double* out, const basis_rec* basis, int mode, double threshold);

} // namespace talvero
