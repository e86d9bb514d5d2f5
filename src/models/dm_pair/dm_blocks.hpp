// Atom blocks of the DM pair-coordinate models from the pair coordinates
// (atom-hybrid layout) and their derivatives.
//
// n atoms, flags nonzero for a flagged atom (s and p functions), b flagged
// atoms. Block vectors (B, weights W, dB, d2B) hold the atoms' blocks in
// atom order: one value for a plain atom, ten (packed 4 x 4 over s, z, x, y)
// for a flagged atom; length L = n + 9b. Pair coordinates c: the b hybrid
// angles (atom order), then for i = 1 .. n-1, j = 0 .. i-1 the pair value t
// and, for two flagged atoms, the pi vector q (z, x, y); length
// P = b + n(n-1)/2 + 3b(b-1)/2. Steps dc are laid out like c.
//
// Cartesian Jacobians: 3n rows of L values, row 3k + m for coordinate m of
// atom k. Mixed matrices: 3n rows of a caller-given row length, column l < P
// for pair coordinate l. Hessians: packed 3n x 3n. Weighted wrappers work
// on W . B (trace products, off-diagonal entries twice) with W held fixed.
// Wrappers named for blocks or Jacobians overwrite; the others add.
#pragma once

namespace talvero {

// out[2k] = cos(angles[k]), out[2k+1] = sin(angles[k]) for k < count.
void dm_angle_cos_sin(double* out, const double* angles, int count);
// Length of the block vector: n + 9b.
int dm_block_length(const int* flags, int n);

void dm_blocks(double* B, const double* c, const double* R, const int* flags, int n);
void dm_blocks_dgeom(double* J, const double* c, const double* R, const int* flags, int n);
void dm_blocks_grad(double* g, const double* W, const double* c, const double* R, const int* flags,
                    int n);
void dm_blocks_hess(double* H, const double* W, const double* c, const double* R, const int* flags,
                    int n);
void dm_blocks_dcoord(double* dB, const double* c, const double* dc, const double* R,
                      const int* flags, int n);
void dm_blocks_dgeom_dcoord(double* dJ, const double* c, const double* dc, const double* R,
                            const int* flags, int n);
void dm_blocks_coord_grad(const double* W, double* gc, const double* c, const double* R,
                          const int* flags, int n);
void dm_blocks_cross(const double* W, double* M, const double* c, const double* R, const int* flags,
                     int row_length, int n);
void dm_blocks_grad_dcoord(double* g, const double* W, const double* dc, const double* c,
                           const double* R, const int* flags, int n);
void dm_blocks_hess_dcoord(double* H, const double* W, const double* dc, const double* c,
                           const double* R, const int* flags, int n);
void dm_blocks_coord_hessvec(const double* W, double* gc, const double* c, const double* dc,
                             const double* R, const int* flags, int n);
void dm_blocks_cross_dcoord(const double* W, double* M, const double* c, const double* dc,
                            const double* R, const int* flags, int row_length, int n);
void dm_blocks_d2coord(double* d2B, const double* c, const double* dc1, const double* dc2,
                       const double* R, const int* flags, int n);
void dm_blocks_coord_third(const double* W, double* gc, const double* c, const double* dc1,
                           const double* dc2, const double* R, const int* flags, int n);

} // namespace talvero
