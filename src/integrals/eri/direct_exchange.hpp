// Integral-direct exchange-type two-electron terms over (atom, L) shell
// groups, and the helpers that add 3 x 3 atom blocks into a packed nuclear
// Hessian.
//
// Shell groups are the (atom, L) blocks of the orbital basis in basis order
// (atoms in turn, L = 0 ... lmax of each atom, empty ones included, as
// bas_block_offsets numbers them); group pairs (g1, g2), g2 <= g1, have the
// index g1(g1+1)/2 + g2. The owner table over group pairs (from
// gint_screen_pairs over those groups; -1 for a pair without integrals)
// names the process that computes each bra group pair with every ket group
// pair of index not above it and owner not -1.
//
// Matrices are in the block-pair layout over shells (mat_block_pair_offsets
// with segments = shells; boff the S x S + 1 offsets): element (r, s), r of
// shell x, s of shell y, in block (y, x) at boff[y S + x] + (s - first(y))
// nf(x) + (r - first(x)); several slots per element are interleaved
// element by element (slot t of element e at m e + t).
//
// Each shell quartet (p q | r s) is visited once (q <= p, s <= r, and on the
// bra group pair itself only (r, s) not above (p, q)) with the weight 1/2
// for p = q, 1/2 for r = s and 1/2 for (p, q) = (r, s), and adds the four
// exchange terms K(p,r) -= v D(q,s), K(q,s) -= v D(p,r), K(p,s) -= v D(q,r),
// K(q,r) -= v D(p,s); the full exchange matrix of a symmetric D is the
// result area plus its transpose, summed over the processes (left to the
// caller).
#pragma once

#include <cstdint>

namespace talvero {

struct basis_rec;

// result, density: d slots per element. op: operator record (w, E, F:
// E/r + F erf(sqrt(w) r)/r) or null for 1/r. Collective (each process adds
// its own quartets into its own area). Timer "Two-Electron Integrals".
// With coulomb != 0 the same quartets also add coulomb times the Coulomb
// matrix J[D] of each slot to the area (the full matrix again the area plus
// its transpose); with spin_pairs != 0 the density of slot t is there the
// sum of the slots t and t^1 (interleaved alpha and beta). With
// coulomb_total (one slot per element, the same layout) the Coulomb terms
// go there instead: coulomb times J of the sum of the d slots, again the
// area plus its transpose, so that one walk over the integrals gives both;
// the primitive quartets are then cut at thr / 100 (J of the whole density
// sums what is cut with one sign, where K's terms decay with distance).
void gint_direct_exchange(double* result, const double* density, const double* op,
                          const basis_rec* basis, const std::int64_t* boff, const int* owner,
                          double thr, int d, double coulomb = 0.0, int spin_pairs = 0,
                          double* coulomb_total = nullptr);

// Derivative exchange-type matrices dK/dX for every nuclear coordinate X =
// 3 atom + c: with one density component (one_component != 0) the result
// holds 3N slots per element (slot X); with two, 6N slots (slot 2X + t for
// component t of the density's two slots). With coulomb != 0 each slot
// also receives coulomb times the derivative Coulomb matrix of the sum of
// the density's components. Timer "Two-Electron 1st Derivatives".
void gint_direct_exchange_deriv(double* result, const double* density, const double* op,
                                const basis_rec* basis, const std::int64_t* boff, const int* owner,
                                double thr, int one_component, double coulomb = 0.0);

// hess (packed 3N x 3N, coordinate 3 atom + c) += scale times the second
// nuclear derivatives, at fixed density, of the exchange-type energy of the
// visited quartets: each shell quartet's weighted density products of
// irec_tpdm_k_rhf (one component) or irec_tpdm_k_uhf (two interleaved
// components) traced with its second-derivative integrals. The master's
// hess is added to (the others may pass null); the processes' shares are
// summed onto it. Timer "Two-Electron 2nd Derivatives". With with_coulomb
// != 0 the products are the full ones with the Coulomb terms
// (irec_tpdm_rhf / irec_tpdm_uhf), all times scale.
void gint_eri_hessian(double* hess, const double* density, const double* op, const basis_rec* basis,
                      const std::int64_t* boff, const int* owner, double scale, double thr,
                      int one_component, int with_coulomb = 0);

// H (packed 3N x 3N) += the lower-triangle block v (xx, yx, yy, zx, zy, zz)
// of atom a.
void gint_hess_add_atom_block(double* H, const double* v, int a);

// H += the block v (v[3 beta + alpha] for coordinates (a, alpha) and (b,
// beta)) of atoms a and b, at (3b + beta, 3a + alpha) when a < b and at
// (3a + alpha, 3b + beta) when a > b; for a = b the block is symmetrised
// into the diagonal block.
void gint_hess_add_atom_pair_block(double* H, const double* v, int a, int b);

} // namespace talvero
