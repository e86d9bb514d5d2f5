// Contraction kernels of the spin-blocked family over four-index records.
//
// A record X[p,q,r,s] is listed in storage order (p fastest) and dealt over
// its last index s: slice s holds n_r sub-blocks of n_p x n_q (column-major).
// A kernel does not know the spin block it serves: the caller passes the
// records and the counts of each index. Sums go onto the process that writes
// (the owner of a result slice); every kernel is collective. Storage codes
// are those of mat_mult_blocked: 1 a sub-block as written in the formula,
// -1 its transpose. beta = 0 never reads the result; "acc." kernels add to
// the stored result.
#pragma once

namespace talvero {

// Z[a,b,i,j] = alpha X[b,a,j,i] + beta Z. Z dealt over j (count n_j), X over
// i (count n_i); blocks move from the owner of i to the owner of j.
void sbcc_pair_swap(const char* Z, const char* X, int n_j, int n_i, int n_b, int n_a, double beta,
                    double alpha);

// In place, same-spin record (n_i sub-blocks n_a x n_a per slice, n_i dealt):
// Z[a,b,i,j] = (Z[a,b,i,j] - Z[a,b,j,i] - Z[b,a,i,j] + Z[b,a,j,i]) / 4.
void sbcc_pair_antisymmetrise(const char* Z, int n_i, int n_a);

// Particle-particle ladder (acc.): Z[a,b,i,j] += alpha sum_{c,d} X[a,b,c,d]
// Y[c,d,i,j]; X dealt over d (count n_b), Y and Z over j; c counts n_a. With
// packed set (same spin) only the pairs i <= j of Y and Z are used, the
// pairs i < j with weight 2.
void sbcc_xabcd_ycdij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b, int packed);

// The particle-particle pair density: Z[a,b,c,d] = beta' Z + alpha sum_{i,j}
// X[a,b,i,j] Y[c,d,i,j]; Z dealt over d, X and Y over j; a and c count n_a,
// b and d n_b. beta = 0 starts Z from zero, any other beta accumulates onto
// it (beta' = 1).
void sbcc_xabij_ycdij(const char* Z, const char* Y, const char* X, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_b);

// Hole-hole ladder (acc.): Z[a,b,i,j] += alpha sum_{k,l} X[i,j,k,l]
// Y[a,b,k,l]; X and Y dealt over l (n_k = n_i, n_l = n_j).
void sbcc_xijkl_yabkl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b);

// Z[k,l,i,j] = beta Z + alpha sum_{a,b} X[a,b,k,l] Y[a,b,i,j]; Z and Y dealt
// over j (n_i = n_k, n_j = n_l), X over l.
void sbcc_xabkl_yabij(const char* Z, const char* X, const char* Y, int n_k, int n_l, int n_a,
                      double alpha, double beta, int n_b);

// The counts and storage codes of a ring kernel.
struct sbcc_ring_counts {
  int n_i, n_j, n_k;
  int n_a, n_b, n_c;
  int code_x, code_y, code_z;
};

// Z[a,b,i,j] = beta Z + alpha sum_{c,k} X[a,c,i,k] Y[c,b,k,j]; Z and Y dealt
// over j, X over k. Sub-blocks op(X) n_a x n_c, op(Y) n_c x n_b, and Z's
// sub-blocks n_a x n_b (code_z -1: stored transposed).
void sbcc_xacik_ycbkj(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta);
// Z[a,b,i,j] = beta Z + alpha sum_{c,k} X[a,c,i,k] Y[c,b,j,k]; Z dealt over
// j, X and Y over k.
void sbcc_xacik_ybcjk(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta);
// Z[a,b,i,j] = beta Z + alpha sum_{c,k} X[c,a,k,i] Y[c,b,k,j]; Z and Y dealt
// over j, X over i. code_x 1: X stored c fastest; -1: X[a,c,k,i].
void sbcc_xcaki_ycbkj(const char* Z, const char* X, const char* Y, const sbcc_ring_counts& n,
                      double alpha, double beta);

// --- Updates by replicated matrices (W column-major, master; broadcast).

// Z[a,q,i] += alpha sum_c W[c,a] X[c,q,i] (mode 1) or W[a,c] (mode -1);
// W n_a x n_a, q over n_q1 n_q2 entries (acc.).
void sbcc_wca_xcqi(const char* Z, const char* X, const char* W, int n_q1, int n_i, int n_a,
                   double alpha, int n_q2, int mode);
// Z[a,b,j,i] += alpha sum_c X[a,c,j,i] W[c,b] (mode 1) or W[b,c] (mode -1);
// W n_b x n_b (acc.).
void sbcc_xacji_wcb(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b, int mode);
// Z[a,b,j,i] += alpha sum_k X[a,b,k,i] W[k,j]; W n_k x n_k (acc.).
void sbcc_xabki_wkj(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha, int n_b);
// Z[a,b,k,i] += alpha sum_j Y[a,b,k,j] W[j,i]; W n_i x n_i, Y dealt over j
// (count n_i) (acc.).
void sbcc_xabkj_wji(const char* Z, const char* Y, const char* W, int n_k, int n_i, int n_a,
                    double alpha, int n_b);

// Z[a,b,j,i] = beta Z + alpha V[a,j] W[b,i] (mode > 0), Z[b,a,j,i] = beta Z
// - alpha W[b,i] V[a,j] (mode < 0) or both, alpha (V[a,j] W[b,i] - V[b,j]
// W[a,i]) (mode 0, same spin, V = W); V n_a x n_j, W n_b x n_i.
void sbcc_outer_singles(const char* Z, const char* V, const char* W, int n_j, int n_i, int n_a,
                        double alpha, double beta, int n_b, int mode);
// Z[a,b,j,i] += alpha sum_c A[a,b,c,i] W[c,j]; W n_a x n_j (acc.).
void sbcc_xabci_wcj(const char* Z, const char* A, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b);
// Z[a,b,j,i] += alpha sum_c X[b,a,c,j] W[c,i]; Z dealt over i, X over j
// (count n_j); W n_b x n_i (acc.).
void sbcc_xbacj_wci(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b);
// Z[a,k,j,i] = (beta != 0 ? Z : 0) + alpha sum_b X[a,b,j,i] W[b,k]; W n_b x
// n_i (k counts n_i); beta is not applied as a factor.
void sbcc_xabji_wbk(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b);
// Z[a,b,c,i] = beta Z + alpha sum_j X[a,b,j,i] W[c,j]; W n_a x n_j.
void sbcc_xabji_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b);
// Z[a,b,j,i] += alpha sum_k X[a,k,j,i] W[b,k]; W n_b x n_i (acc.).
void sbcc_xakji_wbk(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b);
// Z[a,b,j,i] += alpha sum_k W[a,k] X[b,k,i,j]; Z dealt over i, X over j
// (k counts n_j); W n_a x n_j (acc.).
void sbcc_wak_xbkij(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_a,
                    double alpha, int n_b);

// --- Reductions to replicated matrices (Z on the master; beta = 0 does
// not read it).

// Z[a,j] = beta Z + alpha sum_{b,i} X[a,b,j,i] T[b,i] (mode -1: X stored
// [b,a,j,i]); T n_b x n_i, Z n_a x n_j.
void sbcc_xabji_tbi(const char* X, const char* T, const char* Z, int n_j, int n_i, int n_a,
                    double alpha, double beta, int n_b, int mode);
// Z[b,j] = beta Z + alpha sum_{a,i} X[a,b,i,j] T[a,i] (mode -1: X stored
// [b,a,i,j]); T n_a x n_i, Z n_b x n_j.
void sbcc_xabij_tai(const char* X, const char* T, const char* Z, int n_i, int n_j, int n_a,
                    double alpha, double beta, int n_b, int mode);
// Z[a,i] = beta Z + alpha sum_{b,j,k} X[b,i,j,k] Y[b,a,j,k]; k counts n_i.
void sbcc_xbijk_ybajk(const char* X, const char* Y, const char* Z, int n_j, int n_i, int n_b,
                      double alpha, double beta, int n_a);
// Z[a,i] = beta Z + alpha sum_{b,j,k} X[b,i,j,k] Y[a,b,k,j]; k counts n_i
// (Y dealt over j, each slice broadcast by its owner).
void sbcc_xbijk_yabkj(const char* X, const char* Y, const char* Z, int n_j, int n_i, int n_b,
                      double alpha, double beta, int n_a);
// Z[a,i] = beta Z + alpha sum_{b,c,j} X[b,c,a,j] Y[b,c,i,j]; the pair (b,c)
// over n_b n_a entries.
void sbcc_xbcaj_ybcij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_b);

// --- Kernels of the CCSD residual.

// Z[a,k,i,j] = alpha sum_{b,c} X[b,c,a,k] Y[b,c,i,j] (overwrite); Z, Y dealt
// over j, X over k (n_k = n_j); the pair (b,c) over n_b n_a entries.
void sbcc_xbcak_ybcij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b);
// Z[a,k,i,j] = beta Z + alpha sum_{b,l} X[b,i,l,k] Y[b,a,l,j]; n_j = n_k.
void sbcc_xbilk_ybalj(const char* Z, const char* X, const char* Y, int n_i, int n_k, int n_l,
                      double alpha, double beta, int n_a, int n_b);
// Z[a,k,i,j] = beta Z + alpha sum_{b,l} X[b,i,k,l] Y[a,b,l,j]; n_j = n_k.
void sbcc_xbikl_yablj(const char* Z, const char* X, const char* Y, int n_i, int n_k, int n_l,
                      double alpha, double beta, int n_a, int n_b);
// Z[a,k,i,j] = beta Z + alpha sum_{b,l} X[b,j,l,k] Y[a,b,i,l]; n_k = n_j.
void sbcc_xbjlk_yabil(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_l,
                      double alpha, double beta, int n_a, int n_b);
// Z[y,x,j,i] = sum_c X[c,x,y,i] W[c,j] (mode != -1) or sum_c X[x,c,y,i]
// W[c,j] (mode -1) (overwrite); W n_c x n_j.
void sbcc_xcxyi_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_y,
                    int n_x, int n_c, int mode);
// Z[k,l,j,i] = alpha sum_a W[a,k] X[a,l,j,i] (overwrite); W n_a x n_k, X
// slice i of n_a x (n_k n_i) values.
void sbcc_wak_xalji(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha);
// Z[k,l,j,i] += alpha sum_a X[a,k,i,j] W[a,l]; Z dealt over i (count n_l),
// X over j (count n_k); W n_a x n_l (acc.).
void sbcc_xakij_wal(const char* Z, const char* X, const char* W, int n_k, int n_l, int n_a,
                    double alpha);
// Z[k,l,j,i] = sum_{c,d} V[c,k] X[c,d,j,i] W[d,l] (overwrite); V n_c x n_k,
// W n_d x n_l, X slice i of n_k sub-blocks n_c x n_d.
void sbcc_vxw_two_sided(const char* Z, const char* X, const char* V, const char* W, int n_k,
                        int n_l, int n_c, int n_d);
// Z[a,b,k,l] += alpha sum_{i,j} V[a,i] W[b,j] X[k,l,i,j]; Z dealt over l, X
// over j (both n_l); V n_a x n_k, W n_b x n_l (acc.).
void sbcc_vw_xklij(const char* Z, const char* X, const char* V, const char* W, int n_k, int n_l,
                   double alpha, int n_a, int n_b);

// Z[i,j] = beta Z + alpha sum_{a,b,k} X[a,b,i,k] Y[a,b,j,k]; Z n_i x n_i.
void sbcc_xabik_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_k, int n_a,
                      double alpha, double beta, int n_b);
// Z[i,j] = beta Z + alpha sum_{a,b,k} X[a,b,k,i] Y[a,b,k,j]; Z n_i x n_i.
void sbcc_xabki_yabkj(const char* X, const char* Y, const char* Z, int n_k, int n_i, int n_a,
                      double alpha, double beta, int n_b);
// Z[a,b] = beta Z + alpha sum_{c,i,j} X[a,c,i,j] Y[b,c,i,j] (mode -1: X and
// Y stored [c,a,i,j], [c,b,i,j]); Z n_a x n_a.
void sbcc_xacij_ybcij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta, int n_c, int mode);
// Z[k,i] = alpha sum_{a,j} X[a,k,j,i] V[a,j], transposed when transpose < 0,
// plus beta Z_old; V n_a x n_j, Z n_k x n_k.
void sbcc_xakji_vaj(const char* X, const char* V, const char* Z, int n_j, int n_k, int n_a,
                    double alpha, double beta, int transpose);
// Z[a,j] = beta Z + alpha sum_i X[a,i,j,i]; Z n_a x n_j.
void sbcc_trace_xaiji(const char* X, const char* Z, int n_j, int n_i, int n_a, double alpha,
                      double beta);
// Z[a,b] = beta Z + alpha sum_i X[a,i,b,i]; Z n_a x n_a.
void sbcc_trace_xaibi(const char* X, const char* Z, int n_a, int n_i, double alpha, double beta);
// Z[c,i] = beta Z + alpha sum_j X[j,c,j,i]; Z n_i x n_i.
void sbcc_trace_xjcji(const char* X, const char* Z, int n_j, int n_i, double alpha, double beta);

// --- Kernels of the E1(CCSD) residual (acc. unless beta is given).

// Z[a,b,i,j] += alpha sum_{c,k} X[a,b,c,k] Y[c,k,i,j]; Z, Y dealt over j, X
// over k (n_k = n_j, c counts n_a).
void sbcc_xabck_yckij(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b);
// Z[a,b,i,j] += alpha sum_{c,k} X[b,a,c,k] Y[c,k,j,i]; Z dealt over j, X
// over k, Y over i (n_k = n_i, c counts n_b).
void sbcc_xback_yckji(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b);
// Z[a,b,i,j] += alpha sum_{k,l} X[a,l,i,k] Y[b,k,j,l]; Z dealt over j, X
// over k, Y over l (n_l = n_k).
void sbcc_xalik_ybkjl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_k,
                      double alpha, int n_a, int n_b);
// Z[b,a,i,j] += alpha sum_{k,l} X[a,l,k,i] Y[b,k,l,j]; Z and Y dealt over
// j, X over i (n_l = n_i, n_k = n_j).
void sbcc_xalki_ybklj(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_b,
                      double alpha, int n_a);
// Z[a,b,i,j] += alpha sum_{k,l} X[k,l,i,j] Y[a,b,k,l]; Z, X dealt over j, Y
// over l (n_k = n_i, n_l = n_j).
void sbcc_xklij_yabkl(const char* Z, const char* X, const char* Y, int n_i, int n_j, int n_a,
                      double alpha, int n_b);

// Z[a,i] += alpha sum_{b,c,j} X[a,b,c,j] Y[c,b,i,j] (mode -1: X stored
// [b,a,c,j]); b counts n_b, c n_c.
void sbcc_xabcj_ycbij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, int n_b, int n_c, int mode);
// Z[a,j] += alpha sum_{k,i} X[a,k,j,i] W[k,i]; W n_k x n_k.
void sbcc_xakji_wki(const char* X, const char* W, const char* Z, int n_j, int n_k, int n_a,
                    double alpha);
// Z[a,i] += alpha sum_{j,k,l} X[a,j,k,l] Y[i,j,k,l]; j, l count n_l, k n_i.
void sbcc_xajkl_yijkl(const char* X, const char* Y, const char* Z, int n_i, int n_l, int n_a,
                      double alpha);
// Z[a,i] += alpha sum_{j,k,l} X[a,j,k,l] Y[j,i,l,k]; k counts n_i, l n_j.
void sbcc_xajkl_yjilk(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha);
// Z[a,i] = beta Z + alpha sum_{j,k,l} X[a,j,k,l] Y[k,l,i,j]; k counts n_i,
// j and l n_j.
void sbcc_xajkl_yklij(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta);
// Z[a,i] = beta Z + alpha sum_{j,k,l} X[a,j,k,l] Y[l,k,j,i]; k counts n_i,
// j and l n_j.
void sbcc_xajkl_ylkji(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha, double beta);
// Z[a,i] += alpha sum_{k,j} X[k,a,j,i] W[j,k]; W n_j x n_j (k counts n_j).
void sbcc_xkaji_wjk(const char* X, const char* W, const char* Z, int n_i, int n_j, int n_a,
                    double alpha);
// Z[a,i] += alpha sum_{b,j,k} X[b,j,i,k] Y[a,b,j,k]; b counts n_a, j and k
// n_j.
void sbcc_xbjik_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_j, int n_a,
                      double alpha);
// Z[a,i] += alpha sum_{b,j,k} X[b,j,k,i] Y[a,b,j,k]; j counts n_i.
void sbcc_xbjki_yabjk(const char* X, const char* Y, const char* Z, int n_i, int n_k, int n_a,
                      double alpha, int n_b);

// --- Kernels of the CCSD densities (acc. unless beta is given).

// Z[a,b,c,i] += alpha sum_{j,k} X[a,b,j,k] Y[c,i,j,k]; Z dealt over i, X and
// Y over k (n_k = n_i, c counts n_a).
void sbcc_xabjk_ycijk(const char* Z, const char* X, const char* Y, int n_j, int n_i, int n_a,
                      double alpha, int n_b);
// code 1: Z[y,x,j,i] += alpha W'[y,j] V[x,i]; code -1: Z[x,y,j,i] += the
// same; W' = W^T when transpose_w is -1, else W (n_y x n_y); V n_x x n_i.
void sbcc_outer_wyj_vxi(const char* Z, const char* W, const char* V, int n_i, int n_y, int n_x,
                        double alpha, int transpose_w, int code);
// Z[a,y,j,i] += alpha V[a,j] W[y,i] (mode != -1) or alpha V[a,i] W[y,j]
// (mode -1); V n_a x n_j, W n_i x n_i.
void sbcc_outer_vaj_wyi(const char* Z, const char* V, const char* W, int n_j, int n_i, int n_a,
                        double alpha, int mode);
// Z[p,q,j,i] += alpha sum_c X[c,p,q,j] W[c,i]; Z dealt over i, X over j;
// the pair (p,q) over n_i n_q entries; W n_c x n_i.
void sbcc_xcpqj_wci(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_q,
                    double alpha, int n_c);
// Z[p,q,j,i] += alpha sum_c X[c,p,q,i] W[c,j]; the pair (p,q) over n_i n_q
// entries; W n_c x n_j.
void sbcc_xcpqi_wcj(const char* Z, const char* X, const char* W, int n_j, int n_i, int n_q,
                    double alpha, int n_c);
// Z[a,b,j,i] = beta Z + alpha sum_k W[a,k] X[j,b,k,i] (code_z 1) or into
// Z[b,a,j,i] (code_z -1); W n_a x n_k, X slice i n_j x (n_b n_k).
void sbcc_wak_xjbki(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha, double beta, int n_b, int n_j, int code_z);
// Z[a,l,j,i] += alpha sum_k W[a,k] X[k,l,j,i]; W n_a x n_k; j counts n_k, l
// counts n_i.
void sbcc_wak_xklji(const char* Z, const char* X, const char* W, int n_k, int n_i, int n_a,
                    double alpha);

// The Lagrangian part of the AO ladder: for the pairs (i < n_occ1, dealt j <
// n_occ2) of the MO pair record S (n_v1 x n_v2 blocks) and the AO-pair
// record G (N x N blocks), W1_v += alpha G_ij V_v S_ij^T and W2_v += alpha
// G_ij^T U_v S_ij over the virtual columns (from n_core + n_occ1 of U, W1,
// from n_core + n_occ2 of V, W2) of the N x N replicated matrices; mixed = 0
// (same spin: U = V, W1 = W2) puts both terms into W1. Collective; the
// master's W1, W2 are added to.
void sbcc_pairs_backtransform_virtual(const char* S, const char* G, const char* U, const char* V,
                                      const char* W1, const char* W2, double alpha, int N,
                                      int n_core, int n_occ1, int n_occ2, int n_v1, int n_v2,
                                      int mixed);

} // namespace talvero
