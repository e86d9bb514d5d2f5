// The electronic electrostatic potential of a density matrix and its
// Cartesian derivatives with respect to the evaluation point, at given
// points or at the nuclei.
//
// Value blocks: for each point k, H(L) = (L+1)(L+2)(L+3)/6 doubles at offset
// k H(L): phi_tuv = d^(t+u+v)/(dC_x^t dC_y^u dC_z^v) of
// sum_mn D_mn <m| 1/|r - C| |n> over the full symmetric D, the triples
// (t, u, v) of orders 0 ... L in the order of gint_cart_tables (L = 1: the
// value, then x, y, z). The sign is that of the density (positive for a
// positive density); the caller adds the nuclear part and the electron
// charge. Outputs are added to, never cleared.
#pragma once

namespace talvero {

struct basis_rec;
struct molecule_rec;
struct prim_pair_rec;

// For every pair (Hermite density in its first buffer, one block of
// ncomp(Lsum)) and every point k (position 3k, exponent exponents[k] when
// exponents is given and nonzero: the potential of a normalised Gaussian
// charge of that exponent): out_k += the potential derivatives of the pair's
// charge distribution up to order L.
void int1e_potential_values_kernel(double* out, const double* positions, const double* exponents,
                                   const prim_pair_rec* pairs, int npairs, int n, int L);

// out (n H(L), master) += the derivatives of the potential of the density D
// (packed, read on the master) at the n points (3n, master's, broadcast).
// relativistic != 0: D over the large-component coefficients plus D/4 over
// the small-component ones (the potential whose trace with D is
// tr(D V_L) + tr(D W_1)/4). Collective; timer "One-Electron Integrals".
void int1e_density_potential_at_points(double* out, const double* positions, const double* D,
                                       const basis_rec* basis, int L, int n, double threshold,
                                       int relativistic);

// The same computed entirely by the calling process: no messages, no timer.
void int1e_density_potential_at_points_serial(double* out, const double* positions,
                                              const double* D, const basis_rec* basis, int L,
                                              int n, double threshold, int relativistic);

// out (natom H(L), master) += the same at every nucleus of mol, averaged
// over the nucleus's Gaussian charge when its exponent is nonzero; pair
// threshold 1e-12. Collective; timer "One-Electron Integrals".
void int1e_density_potential_at_nuclei(const molecule_rec* mol, const basis_rec* basis,
                                       const double* D, double* out, int L);

// Relativistic form of int1e_density_potential_at_nuclei.
void int1e_density_potential_at_nuclei_rel(const molecule_rec* mol, const basis_rec* basis,
                                           const double* D, double* out, int L);

} // namespace talvero
