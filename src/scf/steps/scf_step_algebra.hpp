// Record-level SCF step algebra: density from orbitals, Fock assembly and
// energy, orbital gradient, preconditioned and quasi-Newton rotation steps,
// orbital rotation, transformation to the orbital basis, energy-weighted
// density and a few product helpers. Record layouts as in scf_records.hpp.
//
// Every operation is called on every process with the same scalar
// arguments; record names matter on the master only. The master reads the
// records, every matrix product is the collective mat_mult with operands on
// the master, element-wise work is done by the master, and the master writes
// the results. Operations without a product (scf_assemble_fock_and_energy,
// scf_rotation_step, scf_subspace_append) return at once on the other
// processes. Scalar outputs are set on the master only. Work space comes from
// the memory stack and is released before return. A missing or short record
// stops the run through the scratch store.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// D = C_k C_k^T (packed), C_k the first k columns of the n x n record C_rec.
// With dD_rec: dD = D - D_old (D_old the previous content of D_rec) is
// written to dD_rec first. Then D is written to D_rec.
void scf_density_build(const char* D_rec, const char* dD_rec, const char* C_rec, int n, int k);

// D = C diag(w) C^T (packed) over the first m columns of C_rec with the m
// weights of w_rec.
void scf_weighted_density(const char* D_rec, const char* C_rec, const char* w_rec, int n, int m);

// Fock matrices and energy parts (master only). closed != 0: D from Da_rec,
// e_one = 2 Tr(H D), e_coul = Tr(J D), e_exch = x Tr(Ka D), total density
// 2 D. Otherwise Da, Db: e_one = Tr(H Da) + Tr(H Db), e_coul =
// 1/2 Tr(J (Da + Db)), e_exch = 1/2 x (Tr(Ka Da) + Tr(Kb Db)); X_rec (if
// given) adds 1/2 Tr(X Da) - 1/2 Tr(X Db) to e_one, +X/2 to Fa, -X/2 to Fb.
// x == 0 reads no exchange record. H + J is written back to J_rec;
// Fa = H + J + x Ka (Fb likewise when not closed); when Ka_rec and Fa_rec
// name different records the previous content of Fa_rec (Fb_rec) is added.
// e_total = e_one + e_const + e_coul + e_exch. Dt_rec (if given) receives the
// total density.
void scf_assemble_fock_and_energy(record_name<double> H_rec, record_name<double> X_rec, record_name<double> J_rec,
                                  record_name<double> Ka_rec, record_name<double> Kb_rec, record_name<double> Fa_rec,
                                  double x, record_name<double> Fb_rec, record_name<double> Da_rec,
                                  record_name<double> Db_rec, record_name<double> Dt_rec, double e_const,
                                  double* e_one, double* e_coul, double* e_exch, double* e_total,
                                  int n, int closed);

// Orbital gradient over columns first .. first + nmo - 1 (Na, Nb counted
// from first), in the rotation-vector layout, written to G_rec at offset 0:
// closed C_v^T Fa C_o; restricted open C_s^T Fb C_c, 1/2 C_v^T (Fa + Fb) C_c,
// C_v^T Fa C_s (orbitals of Ca_rec); unrestricted C_va^T Fa C_oa (Ca_rec),
// C_vb^T Fb C_ob (Cb_rec). *g_max (master) = largest |element|.
void scf_orbital_gradient_blocks(record_name<double> G_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                                 record_name<double> Ca_rec, record_name<double> Cb_rec, double* g_max, int n,
                                 int first, int nmo, int Na, int Nb, int restricted);

// Master only. Denominators from nmo orbital energies of ea_rec (eb_rec when
// unrestricted) starting at element e_first: closed e_a - e_i, restricted
// open e_t - e_k, 1/2 (e_a - e_k), e_a - e_t, unrestricted per spin; shift =
// max(0, min_denominator - min(d)). With G_rec: slot `slot` of out_rec =
// -g / (d + shift), g from slot `slot` of G_rec; without: 1 / (d + shift)
// (the diagonal preconditioner).
void scf_rotation_step(const char* out_rec, const char* G_rec, const char* ea_rec,
                       const char* eb_rec, int e_first, int nmo, double min_denominator, int Na,
                       int Nb, int restricted, int slot);

// Master only. Quasi-Newton (BFGS) step with the inverse Hessian
// diag(h0) + sum_k (u_k u_k^T + u_k v_k^T + v_k u_k^T). grad_rec: slot 0 the
// current gradient g, slot 1 the previous gradient, slot 2 the previous H g;
// hist_rec: slot 0 h0, slots 2k+1, 2k+2 the pair (u_k, v_k), k < *n_pairs.
// update != 0 adds a pair from the previous step (step_rec) when its
// curvature term is positive (and *n_pairs grows by one). Writes g and H g
// to slots 1 and 2 and the step -H g, scaled down so that its largest
// |element| is at most *max_step, to step_rec; *max_step returns the largest
// |element| of the step taken.
void scf_subspace_append(const char* step_rec, const char* grad_rec, const char* hist_rec,
                         double* max_step, int* n_pairs, int L, int update);

// Applies the rotation vector of step_rec to columns first .. first+nmo-1 by
// plane rotations (mat_rotate_by_angles, pair after pair): closed virtual
// with occupied; restricted open (virtual x closed block halved) open with
// closed, virtual with closed, virtual with open; unrestricted block 1 on
// Ca_rec, block 2 on Cb_rec.
void scf_rotate_orbitals(const char* step_rec, const char* Ca_rec, const char* Cb_rec, int n,
                         int first, int nmo, int Na, int Nb, int restricted);

// W = -C_o (C_o^T Fa C_o) C_o^T over the first Na columns of Ca_rec, doubled
// for a closed shell; otherwise minus C_c (C_c^T Fb C_c) C_c^T over the first
// Nb columns (of Ca_rec when restricted, of Cb_rec when not) is added.
void scf_energy_weighted_density(record_name<double> W_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                                 record_name<double> Ca_rec, record_name<double> Cb_rec, int n, int Na, int Nb,
                                 int restricted);

// out = C^T A C (packed m x m) over the first m columns of C_rec (columns of
// n), A packed n x n; with diag_rec its m diagonal elements as well.
void scf_transform_packed_to_mo(const char* out_rec, const char* diag_rec, const char* A_rec,
                                const char* C_rec, int n, int m);

// R = beta R + alpha P B, P packed n x n, B and R dense n x m; beta == 0
// does not read R.
void scf_rec_block_product(const char* P_rec, const char* B_rec, const char* R_rec, int n, int m,
                           double alpha, double beta);

// The exchange matrix from its occupied block Y = K C (n x m, first m
// columns of C_rec): Y' = Y - 1/2 S C (C^T Y), K = S C Y'^T + Y' C^T S
// (packed), C^T Y formed as a packed symmetric m x m matrix.
void scf_exchange_from_occ_block(const char* K_rec, const char* S_rec, const char* Y_rec,
                                 const char* C_rec, int n, int m);

// Restricted open-shell effective Fock matrix S C F_mo C^T S (packed) with
// F_mo = 1/2 C^T (Fa + Fb) C whose open x closed block is C_s^T Fb C_c and
// virtual x open block C_v^T Fa C_s; c closed and s open orbitals of the
// nmo x nmo record C_rec.
void scf_rohf_effective_fock(record_name<double> out_rec, record_name<double> Fa_rec, record_name<double> Fb_rec,
                             record_name<double> S_rec, record_name<double> C_rec, int c, int s, int nmo);

} // namespace talvero
