// Dense integral blocks of the configuration-class CI sigma vector, cut
// once per sigma evaluation from the packed integrals over the correlated
// orbitals (c internal orbitals 0..c-1, then Nv virtual ones; virtual x is
// orbital c + x), the element functions over them, and the four-virtual
// contractions.
//
// Packed forms: h(p, q) at pair(p, q); (pq|rs) at pair(pair(p, q),
// pair(r, s)), pair(i, j) = max(max+1)/2 + min. Blocks are row-major in the
// index order given (last index fastest):
//   h_ii[i][j] = h(i, j), h_iv[i][x] = h(i, x), h_vv[x][y] = h(x, y)
//   g_iiii[i][j][k][l] = (ij|kl), g_iiiv[i][j][k][x] = (ij|kx)
//   g_iivv[i][j][x][y] = (ij|xy), g_ivvi[i][j][x][y] = (iy|xj)
//   g_ivvv[i][x][y][z] = (ix|yz)
//   j_ii[k][i][j] = (kk|ij), k_ii[k][i][j] = (ik|jk)  (likewise j_iv,
//   k_iv over [k][i][x] and j_vv, k_vv over [k][x][y]; k internal).
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// For i in i0.. (slowest), j in j0.., k in k0.., m in m0.. (fastest):
// out = (ij|km) for flag 0, (im|kj) otherwise. Nothing for a zero count.
void corr_gci_eri_block(double* out, const double* ints, int m0, int k0, int j0, int i0, int nm,
                        int nk, int nj, int ni, int flag);

// For k in 0..nk-1 (slowest), i in i0.., j in j0.. (fastest):
// J = (kk|ij), K = (ik|jk).
void corr_gci_eri_coulomb_exchange(double* J, double* K, const double* ints, int j0, int i0,
                                   int nj, int ni, int nk);

struct gci_integral_blocks {
  int c = 0, Nv = 0;
  std::vector<double> h_ii, h_iv, h_vv;
  std::vector<double> g_iiii, g_iiiv, g_iivv, g_ivvi, g_ivvv;
  std::vector<double> j_ii, k_ii, j_iv, k_iv, j_vv, k_vv;
};

// Doubles the blocks of c internal and Nv virtual orbitals take.
std::int64_t corr_gci_blocks_size(int c, int Nv);

// All blocks from the packed one-electron h and two-electron R.
gci_integral_blocks corr_gci_integral_blocks(const double* h, const double* R, int c, int Nv);

// Diagonal energy of the internal electrons of lists S (len1) and O (len2):
// sum h_kk + same-spin (J - K) pairs + opposite-spin J pairs.
double corr_gci_det_energy(const double* h_ii, const double* j_ii, const double* k_ii,
                           const int* list1, const int* list2, int len1, int len2, int c);

// Sum of the diagonal one-electron elements h[k][k] (h of shape [c][c])
// over the n orbitals k of list.
double corr_gci_list_h_sum(const double* h, const int* list, int n, int c);

// h[p][q] + sum over k in S of (J[k][p][q] - K[k][p][q]) + sum over k in O
// of J[k][p][q]; h of shape [nrow][ncol], J and K [k][nrow][ncol].
inline double corr_gci_fock_element(const double* h, const double* J, const double* K,
                                    const int* S, const int* O, int q, int p, int nS, int nO,
                                    int ncol, int nrow) {
  const std::int64_t pq = std::int64_t(p) * ncol + q, blk = std::int64_t(nrow) * ncol;
  double v = h[pq];
  for (int a = 0; a < nS; ++a) v += J[S[a] * blk + pq] - K[S[a] * blk + pq];
  for (int a = 0; a < nO; ++a) v += J[O[a] * blk + pq];
  return v;
}

// Four-virtual terms of one class's block (n internal configurations),
// rows dealt over the processes (the caller sums sigma afterwards).
// Opposite spin, (y, x) at y Nv + x:
//   sigma(y, x) += sum over (y', x') of (yy'|xx') t(y', x').
// Same spin, pair (a > b) at a(a-1)/2 + b:
//   sigma(ab) += sum over (e > f) of [(ae|bf) - (af|be)] t(ef).
void corr_gci_vvvv_opposite(double* sigma, const double* t, const double* ints, int c, int Nv,
                            std::int64_t n);
void corr_gci_vvvv_same(double* sigma, const double* t, const double* ints, int c, int Nv,
                        std::int64_t n);
// The same straight from the packed integrals: one configuration, every
// row on every process (_one); n configurations with rows (pair indices)
// dealt over the processes (_rows).
void corr_gci_vvvv_opposite_one(double* sigma, const double* t, const double* ints, int c, int Nv);
void corr_gci_vvvv_same_one(double* sigma, const double* t, const double* ints, int c, int Nv);
void corr_gci_vvvv_opposite_rows(double* sigma, const double* t, const double* ints, int c, int Nv,
                                 std::int64_t n);
void corr_gci_vvvv_same_rows(double* sigma, const double* t, const double* ints, int c, int Nv,
                             std::int64_t n);

} // namespace talvero
