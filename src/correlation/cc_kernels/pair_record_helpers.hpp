// Helpers over distributed pair records (slice i holds one block per second
// occupied index j, block (j, i) = X[., ., j, i]). All collective.
#pragma once

namespace talvero {

// Between a large pair record (A blocks of F x F per slice, the first n
// used) and a small one over the leading subspace (n blocks of c x c, n
// dealt indices): direction >= 1 copies the leading c x c corners of the
// large blocks into the small record; direction <= 0 copies the small blocks
// into those corners, leaving the rest of the large record as it is.
void dcc_copy_subspace_blocks(const char* large, const char* small, int A, int F, int n, int c,
                              int direction);

// Keeps in every a x a pair block (j, i) only the elements (r, g) with both r
// and g in the domain list of the pair; the replicated int record holds the
// n^2 domain sizes (pair (j, i) at j + n i), then per pair a list of a
// entries at n^2 + a (j + n i). A size outside 0 .. a or an index outside
// the block stops the run naming the pair.
void dcc_mask_pair_domains(const char* pairs, const char* domains, int n, int a);

// Out[r,s,k,i] += b sum_{j,l} P[r,j] A[s,l] X[k,i,l,j]
//   (+ the same with A and P exchanged when flag != 0);
// X dealt over j with (n n) x n slices (X[k,i,l,j] at (k + n i) + n^2 l), P and
// A replicated a x n, Out dealt over i with n blocks of a x a.
void dcc_backtransform_pair_indices(const char* out, const char* X, const char* A, const char* P,
                                    int n, int a, double b, int flag);

} // namespace talvero
