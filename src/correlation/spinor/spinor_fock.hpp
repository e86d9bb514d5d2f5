// Two-electron part G(D) = J(D) - K(D) of the complex Fock matrix in the
// two-spinor basis, from every process's integral stream (spinor_stream.hpp),
// and the expansion of the stream into the full N^4 array.
//
// Packed Hermitian matrices: N(N+1)/2 complex, slot c(c+1)/2 + r (r <= c)
// holding element (r, c). With D(p, q) = sum_k C(p, k) conj(C(q, k)):
// J(p, q) = sum_rs (pq|rs) D(s, r) and K(p, s) = sum_qr (pq|rs) D(q, r).
//
// Shell-block layout of an N x N complex matrix: the block of shells x
// (rows) and y (columns) is column-major with leading dimension len[x] at
// boff[y ns + x] (mat_block_pair_offsets); element e of interleaved matrix t
// of stride a at complex position t + a e.
#pragma once

#include <cstdint>

namespace talvero {

// selector 0: M packed Hermitian. dir 1 writes every element of the full
// matrix into the layout; dir 0 sets slot (r <= c) to A(r, c) + conj(A(c, r))
// (the packed form of A + A^H). selector 1: M full column-major N x N,
// plain copies both ways.
void mcm_shell_block_convert(double* M, double* layout, const int* first, const std::int64_t* boff,
                             int ns, int t, int a, int selector, int dir);

// Adds one block's Coulomb and exchange terms to the accumulator blocks.
// D and A: the layout blocks (s0,s1), (s2,s3), (s0,s2), (s1,s2), (s0,s3),
// (s1,s3) of the density and of the accumulator. The values are read with
// memcpy, so they may lie at any address.
void mcm_spinor_quartet_kernel(const double* values, const double* const D[6], double* const A[6],
                               int n0, int n1, int n2, int n3);

// Uses the 256-bit (AVX2) form of mcm_spinor_quartet_kernel when on and the
// processor has it; both forms do the same operations in the same order, so
// G agrees bit for bit. Returns whether the 256-bit form is in use;
// process-wide, not to be switched during a build.
bool mcm_spinor_fock_wide(bool on);

// Collective: the master's packed density (record `density`) against every
// process's stream; the master writes the packed G to record `out`.
void mcm_spinor_fock_build(const char* out, const char* density, const char* stream);

// Collective: overwrites the values of every block of this process's
// stream with the separable two-particle density of the master's packed
// Hermitian X and D (headers and layout unchanged):
//   G0(p,q,r,s) = conj(D_pq X_rs) + conj(X_pq D_rs) - D_qr conj(X_ps) - X_qr conj(D_ps)
//   G1(p,q,r,s) = D_pq conj(X_rs) + X_pq conj(D_rs) - D_pr conj(X_qs) - X_pr conj(D_qs)
// in place of V0 = (pq|rs) and V1 = (qp|rs).
void mcm_separable_2pdm(const char* x, const char* d, const char* stream);

// Collective: the full array (pq|rs) at p + N q + N^2 r + N^3 s (N^4
// complex), summed over the processes and written by the master to `out`.
void mcm_load_spinor_eri(const char* out, const char* stream);

} // namespace talvero
