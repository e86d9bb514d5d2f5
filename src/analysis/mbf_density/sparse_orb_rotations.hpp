// Serial kernels that rotate and clean up a set of orbital vectors while
// keeping them sparse over the atom blocks: occupied-virtual decoupling
// sweeps, block localisation sweeps, pairwise orthogonalisation and
// projection, segment pruning and normalisation.
//
// Layouts:
// - a set of m orbitals is m vectors of length n one after another (vector
//   k at k*n); a full orbital set V holds the No occupied vectors first and
//   the n - No virtual ones from V + No*n;
// - block offsets off: off[0] = 0, block b holds the functions off[b] ..
//   off[b+1] - 1; a segment of a vector is its part on one block. Kernels
//   given only n walk the blocks until off[b] reaches n;
// - A: packed symmetric n x n (the Fock matrix in the orbital basis);
// - Fvo: dense (n - No) x No, the element of virtual j and occupied i at
//   i*(n - No) + (j - No); diag: the n diagonal elements of A.
// Pruning: a segment whose squared Euclidean norm is below p^2 is zeroed.
// Rotation (s, c) of the pair (v_i, v_j): v_i' = c v_i + s v_j,
// v_j' = c v_j - s v_i. The sweeps return the number of rotations or updates
// they performed.
#pragma once

namespace talvero {

// Occupied-virtual Jacobi sweep on the packed A, kept up to date as the
// sweep goes: for occupied i, then virtual j, the pairs with |A_ji| >= t are
// rotated in A and in V.
int oos_ov_jacobi_sweep(double* V, double* A, int n, int No, double t);

// The same pair order and threshold with Fvo and diag frozen for the whole
// sweep; both rotated vectors are pruned with p after each rotation.
int oos_ov_rotation_sweep(double* V, const double* Fvo, const double* diag, const int* off, int n,
                          int No, double t, double p);

// Prunes every segment of the n vectors of length n of V.
void oos_vectors_segments_prune(double* V, const int* off, int n, double p);
// Prunes every segment of one vector x of length n.
void oos_vector_segments_prune(double* x, const int* off, int n, double p);

// Scales each of the n vectors of length n to unit Euclidean length. A zero
// vector has no direction and is left as it is; returns the number of such
// vectors.
int oos_vectors_normalize(double* V, int n);

// One block-localisation sweep over m vectors of length off[nblk]: pairs
// (i, d), i < d, by the quarter angle of the block-population terms;
// rotations with |sin| >= t, each followed by pruning of both vectors.
int oos_block_localize_sweep(double* V, const int* off, int nblk, int m, double t, double p);

// One sweep of symmetric pairwise orthogonalisation of m vectors of length n
// with their packed m x m overlap S (formed before the sweep and not
// updated): pairs with |S_ij| >= t take half of the correction each.
int oos_pair_orthogonalize_sweep(double* V, const double* S, const int* off, int n, int m,
                                 double t, double p);

// One sweep projecting the mv vectors of Vv out of the mo vectors of Vo
// (length n) with S = Vv^T Vo (dense, element (j, i) at i*mv + j, formed
// before the sweep): o_i -= S(j, i) v_j where |S(j, i)| >= t, then o_i and
// v_j are pruned.
int oos_project_out_sweep(double* Vo, double* Vv, const double* S, const int* off, int n,
                          int mo, double t, double p, int mv);

} // namespace talvero
