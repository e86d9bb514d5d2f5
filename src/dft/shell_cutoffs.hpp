// Cut-off radii of the primitive Gaussians of a basis record: the squared
// radius at which exp(-alpha r^2) falls to a value threshold.
#pragma once

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Fills every atom's per-exponent squared radii and the per-atom largest
// one for threshold t (0 < t < 1); returns the largest radius of the basis
// (bohr), 0 for a basis without atoms.
double bfg_shell_cutoff_radii(basis_rec* basis, double t);
// rho(j) = -ln(t) / alpha(j) for every exponent of the set.
void bfg_exponent_radii(shell_set_rec* set, double t);

} // namespace talvero
