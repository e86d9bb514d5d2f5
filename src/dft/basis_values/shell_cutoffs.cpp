// Cut-off radii: rho(j) = -ln(t) / alpha(j) for every primitive, the
// largest per atom, and the largest radius of the basis; exponent queries.
#include "dft/basis_values/shell_cutoffs.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/vector_kernels.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

void bfg_exponent_radii(shell_set_rec* set, double t) {
  if (set->ne < 1) return;
  // Solves exp(-alpha r^2) = t for r^2; contraction coefficients and powers of r do not enter.
  // With t = 1e-10, q is about 23.03, so an exponent of 0.5 gets 46.05, a radius near 6.8 bohr. t
  // below 1 keeps q positive.
  const double q = -std::log(t);
  for (int j = 0; j < set->ne; ++j) set->exp_radius2[j] = q / set->exponent[j];
}

double bfg_shell_cutoff_radii(basis_rec* basis, double t) {
  if (basis->natom < 1) return 0.0;
  double largest = 0.0;
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    bfg_exponent_radii(set, t);
    // The most diffuse primitive decides the atom's reach: of the exponents 0.5 and 2, the first
    // gives a squared radius four times larger.
    basis->atom_radius2[a] = vec_max_abs(set->exp_radius2, set->ne);
    largest = std::max(largest, basis->atom_radius2[a]);
  }
  // Radii are stored and compared squared; only the returned value takes the root.
  return std::sqrt(largest);
}

double bfg_set_min_exponent(const shell_set_rec* set) {
  return set->exponent[vec_index_min_abs(set->exponent, set->ne)];
}

double bfg_set_max_exponent(const shell_set_rec* set) {
  return set->exponent[vec_index_max_abs(set->exponent, set->ne)];
}

void bfg_shell_min_exponents(double* out, const basis_rec* basis) {
  for (int a = 0; a < basis->natom; ++a) out[a] = bfg_set_min_exponent(basis->sets[a]);
}

double bfg_min_exponent_of_l(const shell_set_rec* set, int L) {
  double result = 0.0;
  for (int j = 0; j < set->ne; ++j) {
    if (set->exp_lmin[j] > L || set->exp_lmax[j] < L) continue;
    // Zero stands for nothing found yet, which works because exponents are positive: 3, 0.8, 1.5
    // give 3, then 0.8, then still 0.8.
    if (result > set->exponent[j] || result == 0.0) result = set->exponent[j];
  }
  return result;
}

double bfg_max_exponent_of_l(const shell_set_rec* set, int L) {
  double result = 0.0;
  for (int j = 0; j < set->ne; ++j) {
    if (set->exp_lmin[j] > L || set->exp_lmax[j] < L) continue;
    if (set->exponent[j] > result) result = set->exponent[j];
  }
  return result;
}

} // namespace talvero
