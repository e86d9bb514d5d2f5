// Kernels of the DM model's standard evaluator: the integer level filling
// that gives the start charges, the distance switch of the transfer
// Laplacian, the coordination-switched pair terms and the site invariants,
// with the first derivatives that the evaluator's gradient needs.
// Positions are n x 3 (bohr); gradients 3n and accumulated.
#pragma once

#include "models/dm/dm_params.hpp"

namespace talvero {

// out[a] = valence count of the atom's type.
void dm_atom_valence(double* out, const int* tix, const dmdata_rec* dm, int n);
// out[2a], out[2a+1] = shift and spacing ("un") of the atom's named type.
void dm_named_type_levels(double* out, const int* named, const dmdata_rec* dm, int n);
// Fills the sum v - Q lowest levels of the atoms' ladders (level k of atom
// a at (k - v_a) spacing_a - shift_a, k < m_a; ties by atom, then level)
// and writes e0[a] = filled levels of a - v_a. lv: (shift, spacing) pairs;
// lm: (m_a, v_a) pairs. Returns the number of electrons that found no level
// (0 when all were placed).
int dm_fill_levels(double* e0, const double* lv, const int* lm, int n, int Q);

// The m levels of one atom: out[k] = (k - offset) spacing - shift.
void dm_level_ladder(double* out, int offset, int m, double shift, double spacing);

// Switch w = F((r - r_ab) k_ab), F(x) = 1/(1 + e^x), of the pair (a, b) from
// the "sa" entries (steepness, radius) of the two types: r_ab the mean
// radius, k_ab the harmonic mean steepness; value set of dm_pair_fermi on
// d = R_a - R_b.
void dm_pair_switch(double* out, const double* Ra, const double* Rb, const double* sa,
                    const double* sb, int order);
// Packed n x n transfer Laplacian: A_ij = w_ij, A_ii = -sum_j w_ij (written).
void dm_switch_laplacian(double* A, const double* R, const int* tix, const dmdata_rec* dm, int n);
// G += d(phi^T A s)/dR at fixed phi and s.
void dm_switch_laplacian_grad(double* G, const double* phi, const double* s, const double* R,
                              const int* tix, const dmdata_rec* dm, int n);
// H (packed 3n x 3n) += d2(phi^T A s)/dR2 at fixed phi and s; Ds and Dq
// (3n x n, row major) += the coordinate derivatives of A phi and of A s.
void dm_switch_laplacian_hess(double* H, double* Ds, double* Dq, const double* phi,
                              const double* s, const double* R, const int* tix,
                              const dmdata_rec* dm, int n);

// Coordination-switched pair terms: over the pairs whose "eb" amplitude is
// not 0, E += s_ab u_a u_b with s_ab the scaled "eb" switch and
// u_a = F((cn_a - f_ab - c_a) kc_a), f_ab the pair's own coordination share
// ("ob" channel 0) and c, kc the "oa" centre and steepness. dEdcn += dE/dcn.
void dm_cn_pair_energy(double* E, double* dEdcn, const double* cn, const double* R,
                       const int* tix, const dmdata_rec* dm, int n);
// G += the explicit gradient of those terms at fixed cn.
void dm_cn_pair_grad(double* G, const double* cn, const double* R, const int* tix,
                     const dmdata_rec* dm, int n);
// At fixed cn: H += the second coordinate derivatives; X (3n x n, row major)
// += d(dE/dcn_c)/dR; C (dense n x n) += d2E/dcn2.
void dm_cn_pair_hess(double* H, double* X, double* C, const double* cn, const double* R,
                     const int* tix, const dmdata_rec* dm, int n);

// I_{a,l} = |site_{a,l}|^2 for l = 0..S_a (S_a + 1 values per atom), written.
void dm_site_invariants(double* I, const double* site, const int* rank_s, int n);
// E += sum_a (w1 + cn_a w2) . I_a with the "za" vectors w1 = v, w2 = vs of
// the type; dEdI += w1 + cn_a w2; dEdcn += w2 . I_a.
void dm_site_inv_energy(double* E, double* dEdI, double* dEdcn, const double* I, const double* cn,
                        const int* tix, const dmdata_rec* dm, int n);
// dEdsite_{a,l} += 2 dEdI_{a,l} site_{a,l}.
void dm_site_inv_chain(double* dEdsite, const double* dEdI, const double* site, const int* rank_s,
                       int n);

} // namespace talvero
