// Per-point steps of grid integrals differentiated twice with respect to the
// nuclear positions: the chain rule from the functional's first and second
// derivatives, the completion of a point's derivative matrix by
// translational invariance, the product-rule scatter into a packed nuclear
// Hessian, and the fitted density with its first and second nuclear
// derivatives.
//
// Near atoms: n atom numbers in ascending order, the point's owner (the atom
// whose radial shell carries the point) at list position o. Derivative
// vectors hold m = 3n entries, entry 3i + c for list atom i and direction c
// (0 x, 1 y, 2 z); derivative matrices are dense m x m, row-major. Density
// derivative records are 8 doubles: slot 0 the derivative of the density,
// slots 1..3 those of its gradient components (gradient-corrected
// functionals only). First derivatives: m records; second derivatives:
// m x m records, record (t, u) at 8 (m t + u), only u <= t read. Functional
// derivatives in the layouts of dft/functionals/xc_blocks.hpp. Packed Hessian: lower
// triangle over the 3N coordinates of the molecule, (I, J) with I >= J at
// I(I+1)/2 + J, I = 3A + c. Nothing here allocates, keeps state or
// communicates.
#pragma once

namespace talvero {

struct shell_set_rec;

// E1[t] = v_a . a_t + v_b . b_t and, for u <= t, E2[m t + u] = v_a . A_tu +
// v_b . B_tu + a_u . (F_aa a_t + F_ab b_t) + b_u . (F_bb b_t + F_ab^T a_t)
// over 4 variables per spin (the density alone for gradient == 0). The
// upper triangle of E2 is not written. A closed shell passes the alpha
// arrays twice.
void grid_chain_rule_d2_spin(double* E1, double* E2, const double* Da1, const double* Db1,
                             const double* Da2, const double* Db2, const double* v_a,
                             const double* v_b, const double* k_aa, const double* k_ab,
                             const double* k_bb, int m, int gradient);

// The single-density form: E1[t] = v . a_t, E2[m t + u] = v . A_tu + a_u .
// (F a_t), F the symmetric matrix of k (d2aa layout).
void grid_chain_rule_d2(double* E1, double* E2, const double* D1, const double* D2,
                        const double* v, const double* k, int m, int gradient);

// Element (t, u) of the 3n x 3n matrix at M[s (3n t + u)]: copies the lower
// triangle to the upper, then replaces the owner's block row and column by
// minus the sums over the other list atoms, so that the matrix holds total
// derivatives of a quantity invariant under a common translation of the
// atoms and the point, given its derivatives with respect to the other
// atoms with the point held fixed. n = 1 gives zero.
void grid_hess_translational_fill(double* M, int s, int o, int n);

// H += w E2 + e W2 + W1 E1^T + E1 W1^T over the list pairs (each element of
// the lower triangle that pairs two listed coordinates once). W2 and E2
// symmetric.
void grid_hess_product_scatter(double w, double e, double* H, const int* list, const double* W2,
                               const double* E2, const double* W1, const double* E1, int n);

// The same with W1 (3N) and W2 (3N x 3N) over all N atoms of the molecule.
void grid_hess_product_scatter_full(double w, double e, double* H, const int* list,
                                    const double* W2, const double* E2, const double* W1,
                                    const double* E1, int n, int N);

// H += x M over the list pairs.
void grid_hess_scatter_packed(double x, double* H, const int* list, const double* M, int n);

// Density of the expansion coef (indexed by global function number) at the
// point from the basis values of the listed functions (ncomp = 10, or 20
// for gradient != 0, per function; offsets: n + 1 list positions), with its
// nuclear derivatives: out (4 doubles) the density and, with gradient, its
// gradient (else zeros); D1 record (3i + c) = minus atom i's part
// differentiated along c (slots 1..3: along c and d); D2 records of the
// lower triangle of an atom's own block = plus the part differentiated
// along c and d (slots 1..3: along c, d and e); the records of two
// different atoms below the diagonal are zeroed (a function moves with one
// atom only).
void grid_fitted_density_d2(double* out, double* D1, double* D2, const double* coef,
                            const double* values, const int* functions, const int* offsets,
                            int ncomp, int n, int gradient);

// Free-atom density of one atom with its nuclear derivatives: out[0] = sum
// over the orbitals k with occ[k] != 0 of occ[k] psi_k^2, psi_k = sum over
// the atom's count listed functions of coef[k nf + function - first] chi;
// out[1..3] its first and out[4..9] (xx, yy, zz, xy, xz, yz) its second
// derivatives with respect to the atom's position. values: ncomp >= 10 per
// function, already at the atom's first listed function.
void grid_atom_density_point_d2(double* out, const double* coef, const double* occ,
                                const double* values, const int* functions, int ncomp, int first,
                                int count, int nf, int norb);

// Partition weight of the free-atom densities (orbitals and occupations of
// sets[atom], first function first[atom]) with its derivatives: w (in: the
// quadrature weight) becomes w m_o / S, m_j = rho_j^(4/3) with rho_j floored
// at 1e-12 (a floored density does not move the weight), S the sum over the
// list; W1 (3n) and the lower triangle of W2 (3n x 3n) the derivatives with
// respect to the list atoms' positions, the point held fixed. The owner's
// entries are left to the translational fills. n < 1 gives w = 0.
void grid_density_weight_d2(double* w, double* W1, double* W2, const shell_set_rec* const* sets,
                            const double* values, const int* list, const int* offsets,
                            const int* functions, const int* first, int ncomp, int o, int n);

} // namespace talvero
