// Contractions of four-index arrays with coefficient rows. Dense blocks are
// stored with the last index fastest; pair-packed arrays hold (pq|rs) at
// PQ(PQ+1)/2 + RS, PQ = p(p+1)/2 + q (p >= q), RS likewise, PQ >= RS.
// Offsets are 64-bit.
#pragma once

namespace talvero {

// For i < M, j < N, k < K, l < L:
//   out[i][j][k][l] += sum_{m<R} ( A1[i][j][l][m]*B1[k][m] + A2[i][j][k][m]*B2[l][m]
//                                + A3[k][l][j][m]*B4[i][m] + A4[k][l][i][m]*B3[j][m] )
// with extents out (M,N,K,L), A1 (M,N,L,R), A2 (M,N,K,R), A3 (K,L,N,R),
// A4 (K,L,M,R), B1 (K,R), B2 (L,R), B3 (N,R), B4 (M,R). The additions run
// strictly in sequence: m ascending, the four terms in the order above.
// Nothing when N <= 0 or M <= 0.
void mat_contract4(double* out, const double* B2, const double* B1, const double* B3,
                   const double* B4, const double* A1, const double* A2, const double* A3,
                   const double* A4, int L, int K, int N, int M, int R);

// out holds nv blocks of N*P values (P = N(N+1)/2); block v, element
// [t][PQ] at v*N*P + t*P + PQ, is set to sum_{u<N} (pq|tu)*x[v*N + u] for
// every t < N and pair PQ. G is read once in storage order.
void mat_pair_products(double* out, const double* x, const double* G, int N, int nv);

} // namespace talvero
