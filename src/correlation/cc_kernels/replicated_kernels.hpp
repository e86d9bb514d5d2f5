// Contraction kernels whose result is a replicated matrix or vector (read
// and written by the master): the singles-shaped v x o results, the oo and vv
// matrices and the vectors of energy-like sums. Notation as in
// contraction_kernels.hpp (X~ = 2X - X^T over the first two indices; three-
// index records X[a,j,i] dealt over i with v x o slices). Every kernel is
// collective: each process adds its own slices, the sum goes onto the
// master. acc. adds onto the stored result, beta scales it (0: not read),
// overwrite never reads it.
#pragma once

namespace talvero {

// --- Labelled kernels (group and term timers as named).

// "vvvoo  terms", "XabcjYcbij": Z[a,i] += alpha sum_{b,c,j} X'[a,b,c,j] Y[c,b,i,j] (acc.),
// X' = X~ (mode >= 0) or 2X[b,a,c,j] - X[a,b,c,j] (mode < 0).
void dcc_term_xabcj_ycbij(const char* X, const char* Y, const char* Z, int no, int nv, int mode,
                          double alpha);
// "vvooo  terms", "XabikYabjk": Z[i,j] = beta Z + alpha sum_{a,b,k} X[a,b,i,k] Y~[a,b,j,k].
void dcc_term_xabik_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta);
// "vvvoo  terms", "XacijYbcij": Z[a,b] = beta Z + alpha sum_{c,i,j} X[a,c,i,j] Y~[b,c,i,j].
void dcc_term_xacij_ybcij(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta);
// "voooo  terms", "XajklYijkl": Z[a,i] += alpha sum_{j,k,l} X[a,j,k,l] Y~[i,j,k,l] (acc.).
void dcc_term_xajkl_yijkl(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha);
// "voooo  terms", "XajklYklij": Z[a,i] += alpha sum_{j,k,l} X[a,j,k,l] Y[k,l,i,j] (acc.).
void dcc_term_xajkl_yklij(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha);
// "vvvoo  terms", "XbcajYbcij": Z[a,i] += sum_{b,c,j} X[b,c,a,j] Y~[b,c,i,j] (acc.).
void dcc_term_xbcaj_ybcij(const char* X, const char* Y, const char* Z, int no, int nv);
// "vvooo  terms", "XbijkYbajk": Z[a,i] = beta Z + alpha sum_{b,j,k} X[b,i,j,k] (2Y[b,a,j,k] - Y[a,b,j,k]).
void dcc_term_xbijk_ybajk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha, double beta);
// "vvooo  terms", "XbjikYabjk": Z[a,i] += alpha sum_{b,j,k} X[b,j,i,k] Y[a,b,j,k] (acc.).
void dcc_term_xbjik_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha);
// "vvooo  terms", "XbjkiYabjk": Z[a,i] += alpha sum_{b,j,k} X[b,j,k,i] Y[a,b,j,k] (acc.).
void dcc_term_xbjki_yabjk(const char* X, const char* Y, const char* Z, int no, int nv,
                          double alpha);

// --- Unlabelled kernels.

// Z[j] += alpha sum_{a,b,i} X[a,b,i,j] Y~[a,b,i] (acc.); Y dealt over i (v x v slices).
void dcc_sum_xabij_yabi(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// Z[a,j] = beta Z + alpha sum_{b,i} X'[a,b,j,i] Y[b,i]; X' = X (mode 1),
// X[b,a,j,i] (mode -1), X~ (mode -2).
void dcc_sum_xabji_ybi(const char* X, const char* Y, const char* Z, int no, int nv, int mode,
                       double alpha, double beta);
// Z[a] = alpha sum_{b,j,i} (2X[b,a,j,i] - X[a,b,j,i]) Y[b,j,i] (overwrite); Y
// (first) dealt over i, v x o slices.
void dcc_sum_xbaji_ybji(const char* Y, const char* X, const char* Z, int no, int nv, double alpha);
// Z[a,b] = sum_{c,i} (2X[a,c,b,i] - X[c,a,b,i]) Y[c,i] (overwrite).
void dcc_sum_xacbi_yci(const char* X, const char* Y, const char* Z, int no, int nv);
// Z[k] += alpha sum_{a,j,i} X[a,k,j,i] (2Y[a,j,i] - Y[a,i,j]) (acc.); Y first.
void dcc_sum_xakji_yaji(const char* Y, const char* X, const char* Z, int no, int nv, double alpha);
// Z[i] = beta Z[i] + alpha sum_{a,j} (2X[a,j,i] - X[a,i,j]) Y[a,j].
void dcc_sum_xaji_yaj(const char* X, const char* Y, const char* Z, int no, int nv, double alpha,
                      double beta);
// Z[a,b] = alpha sum_{j,k} (2X[a,j,k] - X[a,k,j]) Y[b,j,k] (overwrite).
void dcc_sum_xajk_ybjk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,j] = alpha sum_i (2X[a,j,i] - X[a,i,j]) y_i (overwrite).
void dcc_sum_xaji_yi(const char* Z, const char* X, const char* y, int no, int nv, double alpha);
// Z[i,p] = sum_{a,k} (2X[a,p,k,i] - X[a,p,i,k]) Y[a,k] (overwrite; i is the row).
void dcc_sum_xapki_yak(const char* X, const char* Y, const char* Z, int no, int nv);
// Z[a,j] += alpha sum_{k,i} (2X[a,k,j,i] - X[a,k,i,j]) Y[k,i] (acc.).
void dcc_sum_xakji_yki(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// Z[i,j] += alpha sum_{a,k} ((2X[a,k,i] - X[a,i,k]) Y[a,k,j] + (2X[a,i,k] - X[a,k,i]) Y[a,j,k]) (acc.).
void dcc_sum_xaki_yakj(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,i] += alpha sum_{b,c} (2X[b,a,c,i] - X[a,b,c,i]) Y[c,b] (acc.).
void dcc_sum_xbaci_ycb(const char* X, const char* Y, const char* Z, int no, int nv, double alpha);
// Zs += alpha sum_{i,j} (X_ji Rs Y'_ji^T + X_ji^T Rs Y'_ji) with X_ji = X[.,.,j,i]
// (m x m), Y' = Y~ (e x e sub-blocks), X and Y pair records over n occupied
// indices, and Rs, Zs the m x e blocks of R and Z from column n + off (acc.).
void dcc_sum_orbital_block(const char* Y, const char* X, const char* R, const char* Z, int m,
                           int off, double alpha, int n, int e);

} // namespace talvero
