// Gram-Schmidt orthonormalisation of vector sets (n vectors of length len,
// vector j at V[j*len]) in a packed symmetric metric or the Euclidean
// product: the collective form for orbital sets, its record wrappers, and
// serial forms that drop linearly dependent vectors.
#pragma once

namespace talvero {

// Collective, timed as "Orthogonalize". V (len x n) is replaced by its
// S-orthonormal set on the master, W = S*V being formed by the caller (read,
// not changed). The components are split into contiguous ranges over the
// processes; classical Gram-Schmidt with one reduction per vector, and a
// second sweep for a vector that lost more than half its squared norm to
// the projections. A non-positive (or NaN) squared norm left prints
// " orthogonalize? s(%d)=%18.15lf" and stops the run. Same len and n
// (n <= len) on every process; data significant on the master.
void orth_gram_schmidt_mpi(double* V, const double* W, int len, int n);

// Collective: orthonormalises the len orbitals of record V_rec (len x len)
// in the packed overlap of record S_rec and writes them back.
void orth_rec_orthogonalize(const char* S_rec, const char* V_rec, int len);

// Collective: as orth_rec_orthogonalize on the set made of the first b
// vectors of src_rec and vectors b .. len-1 of dst_rec; all len vectors are
// written to dst_rec (dst_rec is not read when b == len).
void orth_rec_orthogonalize_merge(const char* S_rec, const char* src_rec, const char* dst_rec,
                                  int len, int b);

// Serial: orthonormalises the n vectors of V in order in the packed metric S
// (null: Euclidean), dropping a vector whose squared S-norm left after
// projection is not above thr^2; the survivors are packed to the front of V
// and their number returned.
int orth_gram_schmidt_drop(const double* S, double* V, int len, int n, double thr);

// Serial, Euclidean: drops a vector whose norm is below thr, or whose unit
// form keeps a norm below thr after projection; survivors packed to the
// front, their number returned.
int orth_gram_schmidt_unit(double* V, int len, int n, double thr);

} // namespace talvero
