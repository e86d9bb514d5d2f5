// Atomic density blocks of the DM model. Every atom has a density block
// D = I + X over its valence functions (s; or s, p_z, p_x, p_y for a
// p-atom) with the eigenvectors of its environment block H; the shifts x_k
// minimise sum_k (x_k^4 + 2 lambda_k x_k^2) + (2/b)(sum_k x_k - a)^2, or
// for b = 0 the first sum under the constraint sum_k x_k = a. Blocks are
// packed lower triangles (10 values for a p-atom, 1 for an s-atom); a block
// vector holds the blocks of all atoms in atom order.
#pragma once

namespace talvero {

// Smallest eigenvalue of H accepted (below it the run stops); eigenvalues
// between it and 0 are taken as 0.
inline constexpr double kDmBlockEigenFloor = -9.094947017729282e-13; // -2^-40

// Damped Newton on the four shifts x for the eigenvalues lambda, target a,
// penalty b (0: the trace imposed exactly), at most count iterations, until
// the step is at most tol. Returns 0 when converged, -1 otherwise.
int dm_occ_shift_solve(double* x, const double* lambda, int count, double a, double b, double tol);
// The same problem solved by iterating on the common multiplier mu.
int dm_occ_shift_solve_alt(double* x, const double* lambda, int count, double a, double b,
                           double tol);

// X (packed 4 x 4) = sum_k x_k v_k v_k^T over the eigenvectors of H with
// target trace a and penalty b. Stops the run with a message when H has an
// eigenvalue below kDmBlockEigenFloor, or ("qw4d !") when the shifts do not
// converge.
void dm_block_density(double* X, const double* H, double a, double b);
// The s-atom case: X = a for b = 0, else the real root of
// b X^3 + (1 + b h) X = a with h = max(H, 0). Returns the value written.
double dm_scalar_density(double* X, const double* H, double a, double b);

// Density blocks D of all atoms from their H blocks: targets n_el (traces),
// weights w, p-atom flags L; x = 0 imposes every trace, otherwise atom a
// uses the penalty 2x / w(a).
void dm_density_blocks_from_h(double* D, const double* H, const double* n_el, const double* w,
                              const int* L, int n, double x);

// Density blocks from the parameter vector p (angles, then bond
// parameters; environment blocks by dm_blocks, the pair-coordinate atom
// blocks) and coordinates R, as dm_density_blocks_from_h.
void dm_density_blocks(double* D, const double* p, const double* n_el, const double* R,
                       const double* w, const int* L, double x, int n);

// Sum over atoms of Tr(A_a B_a); also stored in *sum when sum is given.
double dm_blocks_dot(double* sum, const double* A, const double* B, const int* L, int n);

// Length of a block vector: 1 per s-atom, 10 per p-atom.
int dm_block_vector_length(const int* L, int n);

} // namespace talvero
