// Forward and back-transformation steps between AO-indexed and MO-indexed
// distributed records (dealt over their last index; a slice layout [x][y][z]
// has z fastest). CX is a block of columns first, first+1, ... of the N x M
// column-major coefficient record, read on the master and broadcast. Packed
// symmetric N x N blocks hold (nu, lambda), nu >= lambda, at
// nu(nu+1)/2 + lambda; Np = N(N+1)/2.
//
// A forward step reads the slices of its input record and writes those of
// its output record with the same dealt index; the output record is
// created, or its size checked, first. A back-transformation step adds
// products of the slices of two records into a block of columns of a
// replicated matrix record X (R rows, read at element R * first), summed over
// the processes onto the master, which writes it back: the transpose of a
// forward step. All steps are collective.
#pragma once

namespace talvero {

// In: m blocks N x w; out: m blocks b x w, Out_j = CX^T In_j (CX: b columns).
void dcc_transform_first_index_blocks(const char* out, const char* in, const char* coef, int N,
                                      int first, int b, int w, int m, int n);
// In: m blocks N x N; out: m blocks N x a, Out_j = In_j CX.
void dcc_transform_last_index(const char* out, const char* in, const char* coef, int N, int first,
                              int a, int m, int n);
// In: m packed S_j; out: one (N m) x a matrix, rows j N .. j N + N - 1 = S_j CX
// (slice [x][j][nu]).
void dcc_transform_packed_blocks(const char* out, const char* in, const char* coef, int N,
                                 int first, int m, int a, int n);
// In: m packed S_j; out: m blocks N x a, Out_j = S_j CX (slice [j][x][nu]).
void dcc_transform_packed_blocks_inner(const char* out, const char* in, const char* coef, int N,
                                       int first, int a, int m, int n);
// dcc_transform_packed_blocks with m = N.
void dcc_transform_second_index_from_packed(const char* out, const char* in, const char* coef,
                                            int N, int first, int a, int n);
// In viewed as an Np x N matrix (column mu = packed block mu); out: Np x b,
// Out = In CX (slice [x][pair]).
void dcc_transform_unpacked_index(const char* out, const char* in, const char* coef, int N,
                                  int first, int b, int n);

// A: m blocks f x g, B: m blocks d x g; X (d x f) += sum B_j A_j^T.
void dcc_backtransform_step(const char* A, const char* B, const char* X, int d, int first, int f,
                            int g, int m, int n);
// D: m blocks N x a, In: m blocks N x N; X (N x a) += sum In_j^T D_j.
void dcc_backtransform_last_index(const char* D, const char* In, const char* X, int N, int first,
                                  int a, int m, int n);
// D: one (N m) x a matrix, In: m packed S_j; X (N x a) += sum S_j D_j, D_j the
// rows j N .. of D.
void dcc_backtransform_packed_blocks(const char* D, const char* In, const char* X, int N,
                                     int first, int m, int a, int n);
// D: m blocks N x a, In: m packed S_j; X (N x a) += sum S_j D_j.
void dcc_backtransform_packed_blocks_inner(const char* D, const char* In, const char* X, int N,
                                           int first, int a, int m, int n);
// dcc_backtransform_packed_blocks with m = N.
void dcc_backtransform_second_index_from_packed(const char* D, const char* In, const char* X,
                                                int N, int first, int a, int n);
// D: Np x b, In: Np x N; X (N x b) += 2 In^T D', D' = D with the diagonal
// pair elements (nu = lambda) of each column halved.
void dcc_backtransform_unpacked_index(const char* D, const char* In, const char* X, int N,
                                      int first, int b, int n);
// A: m blocks c x d, B: m blocks a x c; X (a x d) -= sum B_j A_j.
void dcc_subtract_block_products(const char* A, const char* B, const char* X, int a, int first,
                                 int c, int d, int m, int n);

// A counted block record: an int32 count n, a table of n int32 entries (at
// most b), then n blocks of a x b doubles. Writes dst (created here with room
// for b blocks of a x c) as the same count and table followed by each block
// times the b x c matrix of the replicated record mat. Every process turns its
// own record; timed as "Integral Transformation". Collective.
void dcc_transform_block_record(const char* dst, const char* mat, const char* src, int a, int b,
                                int c);

} // namespace talvero
