// General matrix products C = beta*C + alpha*op(A)*op(B) with storage codes
// (see matrix_storage.hpp): the serial tiled kernel and its collective form.
//
// Shapes: op(A) is m x k, op(B) is k x n, C is m x n.
//   A code 1: stored m x k; -1: stored k x m (op(A) its transpose);
//     packed codes (m == k): op(A) is the matrix the code stands for.
//   B code 1: stored k x n; -1: stored n x k; packed codes with k == n.
//   C code 1: m x n; -1: the array receives the transpose (n x m);
//     0, +-2, +-3 (m == n): only the stored triangle is formed, and the
//     caller guarantees a symmetric (0) or antisymmetric (+-2, +-3) product.
// C is scaled by beta first (beta == 0 writes zeros, NaN included); with
// alpha == 0 A and B are not read. Summation orders are fixed (64-wide tiles
// in increasing k, four-lane dot products of zero-padded panels), so results
// repeat bit for bit. Uses process-wide panel buffers: not reentrant.
#pragma once

namespace talvero {

// Serial product; every process may call it on its own data.
void mat_mult_blocked(const double* A, const double* B, double* C, int m, int k, int n,
                      double alpha, double beta, int codeA, int codeB, int codeC);

// With Mc the K x X matrix that (M, code) stands for:
// panel[r*kp + s] = Mc(k0 + s, x0 + r) for r < xt, s < kt, and 0 for
// kt <= s < kp.
void mat_pack_panel(const double* M, double* panel, int K, int X, int code, int k0, int x0, int kt,
                    int xt, int kp);

// Ct[x + y*xt] += sum_{s<kp} Ap[x*kp + s]*Bp[y*kp + s] for x < xt, y < yt,
// each sum formed as vec_dot_pad4 forms it (four lanes over s mod 4,
// combined as (S0 + S2) + (S1 + S3)); nothing when xt <= 0 or yt <= 0.
void mat_mult_tile_kernel(const double* Ap, const double* Bp, double* Ct, int xt, int kp, int yt);

// Collective product: called by every process with the same m, k, n, alpha
// and codeC; A, B, C, beta, codeA and codeB matter on the master only, and
// the result is formed there. Long summation indices (k >= 32*P) are split
// into slabs of at most 512 over the processes, with tile reductions onto
// the master; otherwise the master runs mat_mult_blocked alone. Timed as
// "Matrix Multiply".
void mat_mult(const double* A, const double* B, double* C, int m, int k, int n, double alpha,
              double beta, int codeA, int codeB, int codeC);

} // namespace talvero
