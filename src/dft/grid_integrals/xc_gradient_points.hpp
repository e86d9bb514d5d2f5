// Per-point steps of the grid integrals differentiated with respect to the
// nuclear positions: nuclear derivatives of a fitted density, the chain rule
// from the functional's first derivatives, the translational-invariance fill
// of the atom that carries the point, the scatter of per-near-atom vectors
// into a gradient over all atoms, the free-atom density partition weight
// with its nuclear derivatives, and the point step of the expanded
// (Taylor) functional.
//
// Near atoms: K atom numbers, the point's owner (the atom whose radial shell
// carries the point) at list position o. Per-near-atom vectors hold 3 K
// doubles, entry (a, c) at 3a + c (c = 0 x, 1 y, 2 z), or at s (3a + c) with
// an element spacing s. Derivative records: 8 doubles per near atom and
// direction at 8 (3a + c): slot 0 the derivative of the density, slots 1..3
// those of its gradient components; slots 4..7 belong to the caller.
// Function lists and basis-value rows as in dft/basis_values/point_kernels.hpp (idx the
// global indices, off the K + 1 offsets of the near atoms' functions).
// Nothing here allocates, keeps state or communicates.
#pragma once

namespace talvero {

struct shell_set_rec;

// Density of the coefficient vector c (indexed by global function number)
// at the point: out = (rho, and for grad != 0 its gradient, else three
// zeros); records (3 K of 8 doubles) receive the nuclear derivatives, slot 0
// and, with grad, slots 1..3 (rows of m >= 4, or m >= 10 with grad). K <= 0
// writes out = 0 only.
void grid_fitted_density_d1(double* out, double* records, const double* c, const double* chi,
                            const int* idx, const int* off, int m, int K, int grad);

// out[i] = sum over k < L of va[k] A[8i + k] + vb[k] B[8i + k] for i < n,
// L = 4 for grad != 0, else 1.
void grid_chain_rule_d1_spin(double* out, const double* A, const double* B, const double* va,
                             const double* vb, int n, int grad);

// v[s (3o + c)] = - sum over a != o of v[s (3a + c)], c = 0, 1, 2 (zero for
// K <= 1).
void grid_grad_translational_fill(double* v, int s, int o, int K);
// The fill for nblocks consecutive blocks, block b starting 3 K b doubles
// after v.
void grid_grad_translational_fill_blocks(double* v, int s, int o, int K, int nblocks);

// G[3 atoms[a] + c] += w Q[3a + c] + e W[3a + c] for a < K, c < 3.
void grid_grad_product_scatter(double* G, const int* atoms, const double* W, const double* Q,
                               int K, double w, double e);
// G[3 atoms[a] + c] += s Q[3a + c].
void grid_grad_scatter(double* G, const int* atoms, const double* Q, int K, double s);

// Free-atom density of one near atom at the point from its nf listed
// functions (chi and idx already at the atom's first listed function; rows
// of m >= 4): out[0] = sum over orbitals k with occ[k] != 0 of occ[k]
// phi_k^2, phi_k = sum_mu coef[k L + idx_mu - first] chi_mu; out[1..3] its
// derivative with respect to the atom's position.
void grid_atom_density_point_d1(double* out, const double* coef, const double* occ,
                                const double* chi, const int* idx, int m, int first, int nf, int L,
                                int norb);

// Partition weight of the free-atom densities (orbitals and occupations of
// sets[atom], first function first[atom]): w becomes w r_o^(4/3) / sum_a
// r_a^(4/3) with r_a = max(rho_a, 1e-12) (0 when the sum is not positive),
// and W (3 K) the derivative of the new w with respect to the near atoms'
// positions, the point held fixed. The owner's entries of W are not that
// derivative; callers fill them by translational invariance. K < 1 sets
// w = 0 and leaves W.
void grid_density_weight_d1(double* w, double* W, const shell_set_rec* const* sets,
                            const double* chi, const int* atoms, const int* off, const int* idx,
                            const int* first, int m, int o, int K);

// Point step of the functional expanded to order q (1 or 2) about the
// reference spin density, from the derivatives v, k and (q = 2) t at the
// reference and the deviations d: de = v.d (+ d.(k d)/2 for q = 2);
// p = v (q = 1) or v + k d; u = v + k d (+ (t d) d / 2 for q = 2). With
// grad zero only the density components take part and only p[0], u[0] are
// written.
void grid_xc_taylor_point_d1(double* de, double* p_alpha, double* p_beta, double* u_alpha,
                             double* u_beta, const double* v_alpha, const double* v_beta,
                             const double* k_aa, const double* k_ab, const double* k_bb,
                             const double* t_aaa, const double* t_aab, const double* t_abb,
                             const double* t_bbb, const double* d_alpha, const double* d_beta,
                             int grad, int q);

} // namespace talvero
