// Sigma kernels of the level-blocked determinant CI: each adds to one block
// of a sigma vector the Hamiltonian coupling from one block of a CI vector
// (the same block, or a neighbour whose alpha and beta levels differ by at
// most two in all), in the layout and phase convention of the level tables
// (ci_strings.hpp). Elements are Slater-Condon elements; the same-block
// kernel works relative to the reference energy E_ref.
//
// Common rules: collective (every process calls with the same na, nb, n,
// p, q; only the master's arrays are used, elsewhere they may be null);
// the master broadcasts the source block, then the Fock matrix or matrices
// the kernel takes (packed reference Fock matrices of dci_reference_fock),
// then the integrals (ij|kl) packed twice; every process works on the rows
// (hole combinations, beta holes slowest) of the target block with row
// index modulo the process count equal to its rank, so each target element
// is formed on one process, and the targets are sum-reduced onto the master.
// The master's target keeps its previous content plus all contributions.
// Callers call a kernel only when both blocks are non-empty.
#pragma once

namespace talvero {

// Block (p, q) to itself: sigma += (H - E_ref) c.
void dci_sigma_same_block(double* sigma, const double* c, const double* Fa, const double* Fb,
                          const double* eri, int na, int nb, int n, int p, int q);

// Lowering: source (p, q), target (p-1, q), (p, q-1), (p-2, q), (p, q-2),
// (p-1, q-1).
void dci_sigma_alpha_down1(double* sigma, const double* c, const double* Fa, const double* eri,
                           int na, int nb, int n, int p, int q);
void dci_sigma_beta_down1(double* target, const double* source, const double* fock_beta,
                          const double* eri, int na, int nb, int n, int p, int q);
void dci_sigma_alpha_down2(double* target, const double* source, const double* eri, int na,
                           int nb, int n, int p, int q);
void dci_sigma_beta_down2(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q);
void dci_sigma_both_down1(double* target, const double* source, const double* eri, int na,
                          int nb, int n, int p, int q);

// Raising: target (p, q), source (p-1, q), (p, q-1), (p-2, q), (p, q-2),
// (p-1, q-1).
void dci_sigma_alpha_up1(double* target, const double* source, const double* fock_alpha,
                         const double* eri, int na, int nb, int n, int p, int q);
void dci_sigma_beta_up1(double* target, const double* source, const double* fock_beta,
                        const double* eri, int na, int nb, int n, int p, int q);
void dci_sigma_alpha_up2(double* target, const double* source, const double* eri, int na, int nb,
                         int n, int p, int q);
void dci_sigma_beta_up2(double* target, const double* source, const double* eri, int na, int nb,
                        int n, int p, int q);
void dci_sigma_both_up1(double* target, const double* source, const double* eri, int na, int nb,
                        int n, int p, int q);

// Sideways: source (p, q), target (p+1, q-1) or (p-1, q+1).
void dci_sigma_alpha_up_beta_down(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q);
void dci_sigma_alpha_down_beta_up(double* target, const double* source, const double* eri,
                                  int na, int nb, int n, int p, int q);

// Collective. Master's sigma += (H - E_ref) c over the whole level space of
// excitation limit K >= 0 (vectors of the level tables' dimension), block
// by block: for each source block in block order the same-block, sideways
// and lowering kernels, then for it as target the raising kernels.
void dci_level_sigma(double* sigma, const double* c, const double* Fa, const double* Fb,
                     const double* eri, int na, int nb, int n, int K);

} // namespace talvero

namespace talvero {

// Master only, no communication. values[k] = <C_k|S^2|C_k> / <C_k|C_k> of
// the M vectors (vector k at k D, D the dimension of the level space of
// limit K), from the norm of S+ C_k: S^2 = S- S+ + Sz (Sz + 1).
void dci_level_spin_square_values(double* values, const double* vectors, int na, int nb, int n,
                                  int K, int M);

} // namespace talvero
