// Bond amplitude fit of the DM model: one sweep of closed-form
// least-squares updates of every pair's amplitude t (and pi direction a of a
// p-p pair) so that each atom's residual block becomes small while the
// amplitude stays near its target. Per pair j < i (order (1,0), (2,0),
// (2,1), ...) the new tau = t^2 minimises
//   w (tau - T)^2 + sum over the two atoms of u_a |R_a + tau h h^T|^2,
// R_a the atom's residual block without the pair, h its hybrid towards the
// partner (1 for an s-atom). Targets T: 1 per pair, 2 (sigma, pi) for a p-p
// pair; weights w: 1 per pair, 3 (sigma, pi1, pi2) for a p-p pair.
#pragma once

namespace talvero {

// Residuals without the pair R (scalars), target T, weight w, atom weights.
void dm_amp_ss(double* t, double T, double w, double Rj, double Ri, double uj, double ui);
// R_s scalar, R_p packed 4 x 4 of the p-atom, h its hybrid (s, z, x, y).
void dm_amp_sp(double* t, double T, double w, double Rs, const double* Rp, const double* h,
               double us, double up);
// q = (t, a_z, a_x, a_y) in place; T = (T_sigma, T_pi), w = (w_sigma, w_pi1,
// w_pi2); residual blocks and hybrids of both atoms; uhat the unit vector
// from atom j to atom i in (z, x, y) order.
void dm_amp_pp(double* q, const double* T, const double* w, const double* Rj, const double* Ri,
               const double* hj, const double* hi, const double* uhat, double uj, double ui);

// One sweep over all pairs: residual blocks Hr (block vector, not changed),
// bond parameters t (updated), angles theta, targets T, coordinates R, atom
// weights u, pair weights w, p-atom flags L.
void dm_bond_amp_sweep(const double* Hr, double* t, const double* theta, const double* T,
                       const double* R, const double* u, const double* w, const int* L, int n);

// The update of the parameter vector p (P angles, bond parameters, then a
// density block vector D): residual blocks H(p) + F(D), the atom blocks of
// p plus the block square of D in the mode of dm_block_square (bit 1: + I;
// bit 2: - 2D; bit 8: D first shifted to the traces n_el; mode 0: none);
// then one sweep of the bond parameters of p.
void dm_bond_amp_update(double* p, const double* T, const double* n_el, const double* R,
                        const double* u, const double* w, const int* L, int n, int mode);

// Rebuilds the parameter vector p (mode 0: atom angles then bond
// parameters; mode 1: the pair-hybrid layout) from the pair moments m (one
// per pair, two for a p-p pair): every angle pi/3, every amplitude
// sqrt(m_0), each pi vector from the second moment and the two atoms' blocks
// of the current p without that pair.
void dm_params_convert(double* p, const double* m, const double* R, const int* L, int n,
                       int mode);

// Every amplitude becomes |t|; with ref (bond parameters of the same
// layout) each pi direction is turned to agree with the reference's: the
// products (r.u)(a.u) and r.a - (r.u)(a.u) end up non-negative.
void dm_bond_params_canonical(double* t, const double* ref, const double* R, const int* L, int n);

} // namespace talvero
