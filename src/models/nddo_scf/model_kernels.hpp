// The atom-block two-electron model: one row of values per one-centre
// function pair (i, j) of an atom (atoms in order, i over the atom, j <= i)
// against every function pair (k, l) of the basis, the bra pair in the
// basis orthonormalised by X = S^-1/2, the ket pair in the atomic basis.
// The Fock parts combine as J' = Ja + X Jb X and K' = Ka + (Kb X + X Kb^T)/2;
// packed matrices hold the plain lower triangle, n x n arrays element (i, k)
// at i n + k. And the static polarisability of a closed shell over the
// model, by one preconditioned response equation per field direction.
#pragma once

namespace talvero {

// Rows of the model: sum over atoms of n_A (n_A + 1)/2.
long long nddo_model_row_count(const int* first, int natom);

// Ja, Jb (packed, overwritten) of the densities P' (orthonormalised basis)
// and P = X P' X (atomic basis).
void nddo_model_coulomb_build(double* Ja, double* Jb, const double* Pp, const double* P,
                              const double* rows, const int* first, int natom);
// Ka (packed) and Kb (n x n), overwritten, of a spin density P' and T = P' X.
void nddo_model_exchange_build(double* Ka, double* Kb, const double* Pp, const double* T,
                               const double* rows, const int* first, int natom);
// The density products of the model's gradient, in the shape of the rows:
// out = P'_ij P_kl - 1/2 P'_ij P'_kl (the latter on one-centre columns);
// the exchange form adds -1/2 (T_ik T_jl + T_il T_jk) and, on one-centre
// columns, 1/4 (P'_il P'_jk + P'_ik P'_jl).
void nddo_model_coulomb_density(const double* Pp, const double* P, double* out, const int* first,
                                int natom);
void nddo_model_exchange_density(const double* Pp, const double* T, double* out,
                                 const int* first, int natom);

// a (3 x 3, column-major) of a closed shell (zero otherwise), a_ij =
// d mu_i / dF_j for the one-electron matrix H - sum_k F_k H_k and the
// electronic moments mu_k = -tr(P H_k) (negative definite in this sign
// convention): S packed, the
// model rows, Hk the three packed dipole matrices (stride n(n+1)/2), C the
// orbitals in the basis orthonormalised by S^-1/2, e their energies.
// Prints " it=%2d: g=%12.10lf" per step and "a:" when print is set.
void nddo_polarizability(const double* S, const double* rows, const double* Hk, const double* C,
                         const double* e, double* a, const int* first, int na, int nb, int n,
                         int natom, int print);

} // namespace talvero
