// Operations on basis shells that need the closed-form one-centre Gaussian
// integrals: normalisation, radial moment sums and the listings that show
// normalised primitive coefficients.
#pragma once

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct shell_set_rec;

// Normalises every shell: to unit overlap, or with coulomb != 0 to unit
// Coulomb self-repulsion. A shell whose norm is not positive is left as is.
void bas_shell_normalize(shell_set_rec* set, int coulomb);

// out[s] (one entry per shell, shells in set order, that is by L) = sum
// over exponents e of c1(e, s) R(p + 2L + 2, a_e).
void bas_shell_coef_by_l(double* out, const shell_set_rec* set, int power);

// Per function of the basis, in basis order: (atom, L, shell index within
// its L, component 0 ... 2L) into desc (4 ints each) and, when moments is
// given, the p = 0 moment sum of its shell.
void bas_function_table(int* desc, double* moments, const basis_rec* basis);

// Shell-set printout; with flag != 0 also matrix 2 times factor.
void bas_shell_set_print(const shell_set_rec* set, int flag, double factor);
// "bas>" listing: one block per element at its first atom (normalising
// that atom's set with the given flag).
void bas_print_tagged(const molecule_rec* mol, basis_rec* basis, int coulomb);

} // namespace talvero
