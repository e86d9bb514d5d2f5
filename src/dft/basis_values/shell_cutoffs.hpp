// Cut-off radii of the primitive Gaussians of a basis record (the squared
// radius at which exp(-alpha r^2) falls to a value threshold), and exponent
// queries on shell sets.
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

// Smallest and largest exponent of a set (at least one exponent).
double bfg_set_min_exponent(const shell_set_rec* set);
double bfg_set_max_exponent(const shell_set_rec* set);
// out[a] = smallest exponent of atom a, for every atom of the basis.
void bfg_shell_min_exponents(double* out, const basis_rec* basis);
// Smallest / largest exponent serving angular momentum L (lowest(j) <= L <=
// highest(j)); 0 when none does.
double bfg_min_exponent_of_l(const shell_set_rec* set, int L);
double bfg_max_exponent_of_l(const shell_set_rec* set, int L);

} // namespace talvero
