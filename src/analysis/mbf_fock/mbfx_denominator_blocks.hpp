// Block-structured denominator densities: a whole-molecule density from a
// Fock-like matrix Q, block by block over the atom blocks, with per-block
// eigenvectors R_b and orbital energies e_b. Diagonal blocks get the
// fixed-trace density of one block, off-diagonal blocks the denominator
// operator between the two blocks' eigenbases, so that P = I/2 + X with
// E X + X E = -(Q + mu I) for E = diag_b(R_b diag(e_b) R_b^T).
//
// Q, P, dP, G are packed symmetric over n = offs[nblk]; inner products of
// packed matrices run over the full symmetric matrices (off-diagonal blocks
// count twice). R, dR, gR hold the column-major n_b x n_b block matrices one
// after another; e, de, ge one value per function. Nvec (the per-block
// trace targets) may be null: the diagonal blocks are then traceless and
// carry no I/2. K holds the strictly packed rotation parameters of every
// block. Wp, Up: optional pair weights and shifts, pair (b, j), b > j, at
// b(b+1)/2 + j. Blocks are visited b = 0, 1, ..., first the blocks (j, b),
// j < b, then (b, b). Serial.
#pragma once

namespace talvero {

void mbfx_block_denominator_density(double* P, const double* Q, const double* Nvec,
                                    const double* R, const double* e, const int* offs, int nblk);
// One shift for all blocks: tr P = N (mode != 0, with I/2 on the diagonal
// blocks) or 0 (mode 0). Returns the shift.
double mbfx_block_denominator_density_global(double* P, const double* Q, const double* R,
                                             const double* e, const int* offs, int nblk, double N,
                                             int mode);
// Derivative of the per-block density along (dR, de); x is not used.
void mbfx_block_denominator_density_deriv(double* dP, const double* Q, const double* Nvec,
                                          const double* R, const double* e, const double* dR,
                                          const double* x, const double* de, const int* offs,
                                          int nblk);
// The same with dR_b = R_b moved by the generators K (first-order rotation).
void mbfx_block_denominator_density_rotation_deriv(double* dP, const double* Q, const double* Nvec,
                                                   const double* R, const double* e,
                                                   const double* K, const double* de,
                                                   const int* offs, int nblk);
// Derivative of the global density (mode 1) along (dR, de).
void mbfx_block_denominator_density_global_deriv(double* dP, const double* Q, const double* R,
                                                 const double* e, const double* dR,
                                                 const double* de, double N, const int* offs,
                                                 int nblk);
void mbfx_block_denominator_density_global_rotation_deriv(double* dP, const double* Q,
                                                          const double* R, const double* e,
                                                          const double* K, const double* de,
                                                          double N, const int* offs, int nblk);
// gR, ge set to the gradient of <G, P> (per-block density).
void mbfx_block_denominator_density_adjoint(const double* G, const double* Q, const double* Nvec,
                                            double* gR, double* ge, const double* R,
                                            const double* e, const int* offs, int nblk);
// gR, ge += the gradient of <G, dP> (per-block derivative along dR, de).
void mbfx_block_denominator_density_deriv_adjoint(const double* G, const double* Q,
                                                  const double* Nvec, double* gR, double* ge,
                                                  const double* R, const double* e,
                                                  const double* dR, const double* de,
                                                  const int* offs, int nblk);
// Q already in the block eigenbases: P_jb = -Q_jb/D, P_bb the eigenbasis
// fixed-trace density with target Nvec[b] (Nvec is required).
void mbfx_block_eigenbasis_fixed_trace(double* P, const double* Q, const double* Nvec,
                                       const double* e, const int* offs, int nblk);
// Eigenbasis density with one global shift and per-pair weights and shifts.
void mbfx_block_denominator_fixed_trace(double* P, const double* Q, const double* e,
                                        const double* Wp, const double* Up, const int* offs,
                                        double N, int nblk, int mode);
// dP += derivative along de of the previous with mode 1.
void mbfx_block_denominator_fixed_trace_deriv(double* dP, const double* Q, const double* e,
                                              const double* de, const double* Wp,
                                              const double* Up, double N, const int* offs,
                                              int nblk);

} // namespace talvero
