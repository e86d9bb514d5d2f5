// Closed-shell contraction kernels whose result is a doubles-shaped
// distributed record (pair amplitudes, four-virtual and four-occupied
// quantities). Notation of record_algebra.hpp: X[p,q,r,s] in storage order,
// first fastest, the last index dealt; a, b, c, d run over n_v virtual and
// i, j, k, l over n_o occupied orbitals. X~ = 2X - X^T over the first two
// indices. alpha multiplies the new contribution, beta the stored result
// (beta = 0: never read); "acc." adds onto the stored result. Every kernel is
// collective and runs under its group timer and its term timer (named in
// each comment). The four-virtual kernels batch the occupied dealt index by
// the smallest free memory over the processes.
#pragma once

namespace talvero {

// "vvvvoo terms", "XabcdYcdij": Z[a,b,i,j] += w_ij sum_{c,d} X[a,b,c,d] Y[c,d,i,j]
// for i <= j only (w_ij = 2 for i < j, 1 for i = j); the sub-blocks i > j of Z
// are not touched. X dealt over d, Y and Z over j.
void dcc_term_xabcd_ycdij(const char* Z, const char* X, const char* Y, int no, int nv);

// While one lives, dcc_term_xabcd_ycdij takes every X it is given to hold
// X[a,b,c,d] = X[b,a,d,c] exactly (the fitted four-virtual block does) and
// runs over the pairs a <= b, c <= d: half the products and X reads (the
// general form when the free memory cannot hold its larger work space). Not
// for records symmetric only to rounding. Scopes nest.
class dcc_pair_symmetric_ladder {
public:
  dcc_pair_symmetric_ladder();
  ~dcc_pair_symmetric_ladder();
  dcc_pair_symmetric_ladder(const dcc_pair_symmetric_ladder&) = delete;
  dcc_pair_symmetric_ladder& operator=(const dcc_pair_symmetric_ladder&) = delete;

private:
  bool previous_;
};

// "vvvvoo terms", "XabijYcdij": Z[a,b,c,d] += alpha sum_{i,j} X[a,b,i,j] Y~[c,d,i,j];
// Z dealt over d. beta is a switch: 0 starts from zeros, else adds onto Z
// unscaled. Note Y (spin-adapted) comes before X; they may be one record.
void dcc_term_xabij_ycdij(const char* Z, const char* Y, const char* X, int no, int nv,
                          double alpha, double beta);

// "vvvooo terms", "XabckYckij": Z[a,b,i,j] += alpha sum_{c,k} X[a,b,c,k] Y[c,k,i,j].
void dcc_term_xabck_yckij(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha);

// "vvvooo terms", "XabjkYcijk": Z[a,b,c,i] += alpha sum_{j,k} X~[a,b,j,k] Y[c,i,j,k].
void dcc_term_xabjk_ycijk(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha);

// "vvoooo terms", "XabklYabij": Z[k,l,i,j] = beta Z + alpha sum_{a,b} X[a,b,k,l] Y'[a,b,i,j],
// Y' = Y~ for mode -2, else Y.
void dcc_term_xabkl_yabij(const char* Z, const char* X, const char* Y, int no, int nv, int mode,
                          double alpha, double beta);

// "vvvooo terms", "XacikYcbkj": with X_ik = X[.,.,i,k], P = Y[.,.,k,j]:
// Z_ij = beta Z_ij + alpha sum_k T, T = X_ik P + P X_ik^T (mode 1),
// X_ik^T P + P X_ik (mode -1), X_ik (2P - P^T) - X_ik^T P (mode 2), nothing
// for other modes.
void dcc_term_xacik_ycbkj_pair(const char* Z, const char* X, const char* Y, int no, int nv,
                               int mode, double alpha, double beta);

// "vvvooo terms", "XacikYcbkj": Z_ij = beta Z_ij + alpha sum_k X'_ik P'_kj with
// P' = 2P - P^T (mode_Y 2), 2P^T - P (-2), P^T (-1), P (other); X' = X_ik^T
// (mode_X -1), 2 X_ik - X_ik^T (2), X_ik (other); code_Z -1 adds the product
// to Z_ij^T.
void dcc_term_xacik_ycbkj(const char* Z, const char* X, const char* Y, int no, int nv, int code_Z,
                          double alpha, double beta, int mode_X, int mode_Y);

// "vvoooo terms", "XalikYbkjl": Z[a,b,i,j] += alpha sum_{k,l} X2[a,l,i,k] Y2[b,k,j,l]
// (acc.), X2 = X[a,l,i,k] (mode_X -1: X[a,l,k,i]), Y2 = Y[b,k,j,l]
// (mode_Y -1: Y[b,k,l,j]); code_Z -1 adds into the transposed sub-blocks.
void dcc_term_xalik_ybkjl(const char* Z, const char* X, const char* Y, int no, int nv, int mode_X,
                          double alpha, int mode_Y, int code_Z);

// "vvvooo terms", "XbcakYcbij": Z[a,k,i,j] = alpha sum_{b,c} X[b,c,a,k] Y[b,c,i,j] (overwrite).
void dcc_term_xbcak_ycbij(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha);

// "vvoooo terms", "XbiklYbajl": Z[a,k,i,j] =
// sum_{b,l} (X[b,i,k,l] Y[b,a,j,l] + X[b,j,k,l] Y[a,b,i,l]) (overwrite).
void dcc_term_xbikl_ybajl(const char* Z, const char* X, const char* Y, int no, int nv);

// "vvoooo terms", "XbjklYabil": Z[a,k,i,j] = -sum_{b,l} Y~[a,b,i,l] X[b,j,l,k] (overwrite).
void dcc_term_xbjkl_yabil(const char* Z, const char* X, const char* Y, int no, int nv);

// "vvvooo terms", "XcakiYcbkj": Z[.,.,i,j] = beta Z + alpha sum_k X'_ki Y'_kj per
// sub-block, X'_ki = X[.,.,k,i]^T (code_X 1) or X[.,.,k,i] (code_X -1); Y' as
// mode_Y of dcc_term_xacik_ycbkj (2, -1, other); code_Z -1 adds transposed.
void dcc_term_xcaki_ycbkj(const char* Z, const char* X, const char* Y, int no, int nv, int code_Z,
                          double alpha, double beta, int code_X, int mode_Y);

// "vvoooo terms", "XijklYabkl": Z[a,b,i,j] += sum_{k,l} X[i,j,k,l] Y[a,b,k,l].
void dcc_term_xijkl_yabkl(const char* Z, const char* X, const char* Y, int no, int nv);

// "vvoooo terms", "XklijYabkl": Z[a,b,i,j] += alpha sum_{k,l} X[k,l,i,j] Y[a,b,k,l].
void dcc_term_xklij_yabkl(const char* Z, const char* X, const char* Y, int no, int nv,
                          double alpha);

} // namespace talvero
