// Block algebra of the DM atom blocks: the block square X^2 - 2X + I with
// its fixed-trace variant and its derivatives, and the one-centre
// quadratic b Tr((X + aI)^2).
//
// Block vectors: one value per plain atom, the packed lower triangle of a
// symmetric 4 x 4 (ss, zs, zz, xs, xz, xx, ys, yz, yx, yy) per flagged atom;
// length N + 9 Na. Mode bits of the dm_block_square family:
//   1     add the identity,
//   2     include the linear term -2X (-2B, -2P in the derivatives),
//   8     fixed trace: a flagged block is shifted by (t_A - Tr X)/4 I to the
//         atom's target trace, a plain value replaced by its target;
//         derivatives are projected onto traceless matrices and plain atoms
//         add nothing to them,
//   0x20  gradients stay in the symmetric-matrix convention; without it a
//         4 x 4 result is folded to the packed parameters (diagonal once,
//         off-diagonal twice).
// Mode 0 or N <= 0: nothing. Every routine adds into its output.
#pragma once

namespace talvero {

constexpr int DM_SQ_IDENTITY = 1;
constexpr int DM_SQ_LINEAR = 2;
constexpr int DM_SQ_FIXED_TRACE = 8;
constexpr int DM_SQ_MATRIX_CONVENTION = 0x20;

// out += F(X), F(M) = M^2 (- 2M) (+ I).
void dm_block_square(double* out, const double* X, const double* targets, const int* flags, int N,
                     int mode);
// out += derivative of F along B: B M + M B (- 2B).
void dm_block_square_dir(double* out, const double* X, const double* B, const double* targets,
                         const int* flags, int N, int mode);
// out += second derivative of F along A and B: A B + B A (the fourth
// argument is not read).
void dm_block_square_dir2(double* out, const double* A, const double* B, const double* unused,
                          const int* flags, int N, int mode);
// out += d Tr(P F(X)) / dX: P M + M P (- 2P).
void dm_block_square_grad(const double* P, double* out, const double* X, const double* targets,
                          const int* flags, int N, int mode);
// out += derivative of that gradient along B: P B + B P.
void dm_block_square_grad_dir(const double* P, double* out, const double* B, const double* unused,
                              const int* flags, int N, int mode);

// params: per atom (b, a). energy (may be null) += sum b Tr((X + aI)^2);
// grad += 2b (X + aI), symmetric-matrix convention.
void dm_atom_quad(double* energy, double* grad, const double* X, const double* params,
                  const int* flags, int N);
// For each of 3N columns of block vectors: out column += 2b in column.
void dm_atom_quad_dgeom(double* out, const double* in, const double* params, const int* flags,
                        int N);

} // namespace talvero
