// Kernels that build or update distributed intermediates: pair quantities
// dressed with singles, three- and four-occupied intermediates, spin-adapted
// combinations of three-index records (X[a,j,i] dealt over i, v x o slices)
// and rank-one products of replicated matrices. Notation as in
// contraction_kernels.hpp; replicated v x o operands (a fastest), oo and vv
// matrices and vectors are read by the master and broadcast. acc. adds onto
// the stored result, beta scales it (0: not read), overwrite never reads it.
// No timers. All collective.
#pragma once

namespace talvero {

// Z[a,b,i,j] += alpha sum_c X[a,b,c,j] Y[c,i] (acc.); X vvvo.
void dcc_make_xabcj_yci(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,k,j,i] = beta Z + alpha sum_b X'[a,b,j,i] Y[b,k], X' = X~ (mode -2) or X.
void dcc_make_xabji_ybk(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                        double alpha, double beta);
// Z[a,b,c,i] = beta Z + alpha sum_j X~[a,b,j,i] Y[c,j].
void dcc_make_xabji_ycj(const char* Z, const char* X, const char* Y, int no, int nv, double alpha,
                        double beta);
// Z[a,k,i] += sum_{b,j} X[a,b,k,j] (2Y[b,j,i] - Y[b,i,j]) (acc.).
void dcc_make_xabkj_ybji(const char* Z, const char* X, const char* Y, int no, int nv);
// Z[a,j,k,i] += alpha sum_b X[a,b,k,j] Y[b,i] (acc.).
void dcc_make_xabkj_ybi(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,j,k,i] += alpha sum_b X[a,b,i,j] Y[b,k] (acc.).
void dcc_make_xabij_ybk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,j,k] -= sum_{b,l} X[a,b,l,j] Y[b,l,k] (acc.).
void dcc_make_xablj_yblk(const char* Z, const char* X, const char* Y, int no, int nv);
// Z[a,k,i] -= sum_{b,j} X[a,b,j,i] Y[b,k,j] (acc.).
void dcc_make_xabji_ybkj(const char* Z, const char* X, const char* Y, int no, int nv);
// code 1: Z[a,b,c,i] += alpha X'[a,c] Y[b,i]; code -1: Z[a,b,c,i] += alpha Y[a,i] X'[b,c]
// (acc.); X' = X^T for mode -1, else X (v x v); Y v x o.
void dcc_make_xac_ybi(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                      double alpha, int code);
// Z[j,i,l,k] = alpha sum_a (2X[a,j,i] - X[a,i,j]) Y[a,l,k] (overwrite).
void dcc_make_xaji_yalk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,b,k,j] = alpha sum_l (2X[a,k,l] - X[a,l,k]) (2Y[b,j,l] - Y[b,l,j]) (overwrite).
void dcc_make_xakl_ybjl(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// code 1: Z[a,b,j,i] = beta Z + alpha (X[a,j] Y[b,i] + Y[a,j] X[b,i]);
// code -1: Z[a,b,j,i] = beta Z + alpha (Y[a,i] X[b,j] + X[a,i] Y[b,j]).
void dcc_make_xaj_ybi(const char* Z, const char* X, const char* Y, int no, int nv, int code,
                      double alpha, double beta);
// Z[k,l,j,i] = sum_{a,b} Y[a,k] X[a,b,j,i] V[b,l]
//   (+ sum_{a,b} V[a,k] X[a,b,j,i] Y[b,l] when flag != 0) (overwrite).
void dcc_make_xabji_yak_ybl(const char* Z, const char* X, const char* Y, const char* V, int no,
                            int nv, int flag);
// Z[k,l,j,i] = alpha sum_a Y[a,k] X[a,l,j,i] (overwrite).
void dcc_make_xalji_yak(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,j,l,k] = alpha (2X[a,l,k] - X[a,k,l]) y_j (overwrite); y n_o values.
void dcc_make_xalk_yj(const char* Z, const char* X, const char* y, int no, int nv, double alpha);
// mode -1: Z[a,k,j,i] += alpha X[a,i] Y'[k,j]; else Z[a,k,j,i] += alpha X[a,j] Y'[k,i]
// (acc.); Y' = Y^T for mode_Y -1, else Y (o x o).
void dcc_make_xai_ykj(const char* Z, const char* X, const char* Y, int no, int nv, int mode_Y,
                      double alpha, int mode);
// Z[a,b,j,i] += alpha sum_k X[a,k,j,i] Y[b,k] (acc.).
void dcc_make_xakji_ybk(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// Z[a,j,i] = beta Z + alpha sum_k X[a,k,j,i] y_k.
void dcc_make_xakji_yk(const char* Z, const char* X, const char* y, int no, int nv, double alpha,
                       double beta);
// code 1: Z[a,b,k,i] = beta Z + alpha sum_j Y[a,j] X[b,k,i,j];
// code -1: Z[a,b,k,i] = beta Z + alpha sum_j X[a,k,i,j] Y[b,j]. Z vvvo.
void dcc_make_xbkij_yaj(const char* Z, const char* X, const char* Y, int no, int nv, int code,
                        double alpha, double beta);
// Z[a,b,j,i] = alpha sum_k ((2Y[a,i,k] - Y[a,k,i]) X[b,j,k] + (2Y[a,k,i] - Y[a,i,k]) X[b,k,j])
// (overwrite).
void dcc_make_xbjk_yaik(const char* Z, const char* X, const char* Y, int no, int nv, double alpha);
// The result Z comes third. X vvvo (X[a,b,k,j], k virtual), Y three-index,
// Z[b,k,l] dealt over l (v x v slices), overwrite: flag 0:
// Z[b,k,l] = sum_{a,j} X[a,b,k,j] Y[a,l,j]; flag != 0:
// Z[b,k,l] = sum_{a,j} (2X[b,a,k,j] (Y[a,j,l] - Y[a,l,j] / 2) - X[a,b,k,j] Y[a,j,l]).
void dcc_make_xabkj_yalj(const char* X, const char* Y, const char* Z, int no, int nv, int flag);
// Z[c,b,l,i] = sum_a X'[a,b,c,i] Y[a,l] (overwrite), X' = X[b,a,c,i] for mode -1.
void dcc_make_xabci_yal(const char* Z, const char* X, const char* Y, int no, int nv, int mode);
// Z[a,j,l] += sum_{k,i} Y[a,k,i] X[j,l,k,i] (acc.).
void dcc_make_xjlki_yaki(const char* Z, const char* X, const char* Y, int no, int nv);
// Z[a,l,j,i] += alpha sum_k X[a,k] (2Y[k,l,j,i] - Y[l,k,j,i]) (acc.); the
// oooo record Y comes before the v x o matrix X.
void dcc_make_xak_yklji(const char* Z, const char* Y, const char* X, int no, int nv, double alpha);

// Z[a,b,k,i] += c sum_{j,z} A[a,z] Q[k,i,z,j] B[b,j]
//   (+ c sum_{j,z} B[a,z] Q[k,i,z,j] A[b,j] when flag != 0) (acc.);
// Z vvoo dealt over i, Q oooo dealt over j, A and B v x o.
void dcc_oooo_vo_vo_to_vvoo(const char* Z, const char* Q, const char* A, const char* B, int no,
                            int nv, double c, int flag);

} // namespace talvero
