// Electron density and electric-field-gradient tensors at the nuclei, from
// the potential of the density (and of the other nuclei) and its first and
// second derivatives there.
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;

// out[10 k ...] += V, V_x, V_y, V_z, V_xx, V_yy, V_zz, V_xy, V_xz, V_yz at
// nucleus k of the potential sum_mn D_mn <m| 1/|r - R_k| |n> of the packed
// density D (positive for a positive density; averaged over the nucleus's
// Gaussian charge when its exponent is not 0). Collective: D is read on the
// master only, the sums are added onto the master's out.
void prop_density_potential_derivs_at_nuclei(double* out, const double* D, const basis_rec* basis,
                                             const molecule_rec* mol);

// The same ten values of the potential -sum_B Z_B/|R_k - R_B| of the
// other nuclei (a nucleus does not act on itself), added to out.
void prop_nuclear_potential_derivs_at_nuclei(double* out, const molecule_rec* mol);

// Density at the nuclei and traceless field-gradient tensors (principal
// values and axes), printed on the master. mode > 0: total density
// D_alpha + D_beta with the nuclear potential; mode < 0: spin density
// D_alpha - D_beta. four != 0 asks for the relativistic potential, which
// this version does not have. Collective.
void prop_nuclear_density_efg(const char* molecule, const char* basis, const char* alpha,
                              const char* beta, int mode, int four);

} // namespace talvero
