// Terms of the closed-shell doubles residual over the dealt records (block
// of occupied index j on process j mod P; inner index i; X[i, j](a, b) with a
// paired with i and b with j). The amplitudes t(ia, jb) are T[i, j](a, b);
// the residual G of the same layout receives each term in place. All
// kernels are collective.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// G[x, i] += sum_jk T[k, j] (k x|j i). The oooo record holds per dealt j the
// values (k x|j i) at x + no i + no^2 k. Creates G when missing.
void mcscf_doubles_oooo_ladder(const char* G, const char* T, const char* oooo, int no, int nv);

// The particle-hole (ring and exchange) terms from the vvoo record
// (V[l, k](a, b) = (a b|l k)) and the vovo record (W[l, k](a, b) = (a l|b k)).
void mcscf_doubles_ring_term(const char* G, const char* T, const char* vvoo, const char* vovo,
                             int no, int nv);

// Particle-particle ladder through the AO basis, G[i, j](a, b) +=
// sum_cd (a c|b d) T[i, j](c, d) for the blocks i <= j: the amplitudes taken
// to the AO basis with the virtual columns of coef, contracted with the
// stored integral record eri in batches on the master (work records pairs,
// Dnn, Fnn) and taken back. The caller completes G by transposition.
void mcscf_doubles_vvvv_ao_ladder(record_name<double> G, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                                  record_name<double> pairs, record_name<double> Dnn, record_name<double> Fnn, int nc,
                                  int no, int nv, int n);

// Particle-particle ladder over the (vv|vv) record (per owned virtual d,
// (a c|b d) at a + nv b + nv^2 c): G[x, i](a, b) += sum_cd (ac|bd)
// T[x, i](c, d) for all blocks.
void mcscf_doubles_vvvv_mo_ladder(const char* G, const char* T, const char* vvvv, int no, int nv);

// Occupied columns (nc .. nc+no-1) of the master's N x N Lagrangian record
// Y += sum over owned i of sum_j R_i[j] slab_j + sum_{mu nu} R_i[j](mu nu)
// Pnnoo_i(mu nu, k): R_i[j](mu, nu) = (i j|mu nu) from the first-index
// record, slab_j(nu, k) = Pnono_i[k](nu, j) (the second-index layouts of the
// back-transformed density blocks). It is the derivative of sum <Pnono,
// (i mu|nu k)> + <Pnnoo, (i k|mu nu)> by the coefficients of k.
void mcscf_cid_lagrangian_occ(const char* Pnono, const char* Pnnoo, const char* Rnnnop,
                              const char* Y, int n, int nc, int no);

// Virtual columns (nc + no ..) of the master's N x N Lagrangian record Y
// (row basis function, column orbital) += sum over i <= j (weight 2 for
// i < j) of (F Cv) S~^T + (F^T Cv) S~, F[i, j] = K[Cv T[i, j] Cv^T] from the
// stored integrals, S~ = 2 S[i, j] - S[i, j]^T.
void mcscf_cid_lagrangian_vvvv(record_name<double> S, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                               record_name<double> Y, record_name<double> pairs, record_name<double> Dnn, record_name<double> Fnn,
                               int nc, int no, int nv, int n);

// Adds the AO pair density of the particle-particle ladder, the matrix
// pairs (w Cv T[i, j] Cv^T, Cv S~[i, j] Cv^T) for i <= j (w = 2 for i < j),
// to the density held in the stored integral record eri.
void mcscf_cid_vvvv_density_ao(record_name<double> S, record_name<double> T, record_name<mixed_layout> eri, record_name<double> coef,
                               record_name<double> pairs, record_name<double> Dnn, int nc, int no, int nv, int n);

// The quadratic intermediates of the coupled-cluster doubles, in the layout
// of the dealt record X_d[b] (dealt d, block b): Q_i (no^2 x no) with
// Q_i(j no + k, l) = <R_j[k], T_i[l]>.
void corr_ccd_oooo_intermediate(const char* Q, const char* R, const char* T, int no, int nv);

// Qpp_j[k] = sum_i S_ik W_ij^T, Qp_j[k] = sum_i R_i[k]^T T_i[j] with
// S_ik = R_i[k] - R_i[k]^T / 2 and W_ij = 2 T_i[j] - T_i[j]^T; on the master
// Qoo (O(j, k) at j no + k) = sum_i <S_ik, T_i[j]> and Qvv = sum_ij S_ij T_i[j]^T.
void corr_ccd_ring_intermediates(record_name<double> R, record_name<double> T, record_name<double> Qpp, record_name<double> Qp,
                                 record_name<double> Qoo, record_name<double> Qvv, int no, int nv);

// G_i[l] += sum_jk Q_i(j no + k, l) T_j[k].
void mcscf_ccd_quadratic_oooo(const char* G, const char* T, const char* Q, int no, int nv);

// The unlinked, Fock-like and particle-hole quadratic terms from the
// intermediates above.
void mcscf_ccd_quadratic_ovov(record_name<double> G, record_name<double> T, record_name<double> Qpp, record_name<double> Qp,
                              record_name<double> Qoo, record_name<double> Qvv, int no, int nv);

} // namespace talvero
