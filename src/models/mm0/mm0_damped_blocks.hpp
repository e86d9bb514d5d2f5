// Damped interaction blocks between site multipoles of the MM0 models: the
// bare spherical blocks of the Coulomb tensors times a radial damping g(r)
// of one of five kinds, with first and second derivatives by posA, and the
// assemblers of the charge columns and multipole-multipole blocks of two
// sites. Derivative outputs come as 1, 4 or 10 blocks (value; x y z; xx xy
// yy xz yz zz) for nderiv <= 0, 1, >= 2.
#pragma once

namespace talvero {

// G_n(r; w) = (w r / n)^n e^(n - w r) (n >= 1; 1 at r = n/w), e^(-w r) for
// n <= 0; out[0..nderiv] are the value and its r-derivatives (nderiv <= 2).
void mm0_radial_peak_power(double* out, int n, int nderiv, double r, double w);

// H(r) = E(r) (r/r0)^(k r0) r^n, E = e^(-k (r - r0)), or with rcut > 0 the
// long exponential cut-off at k (rcut - r0) (H = 0 from r = rcut on).
void mm0_radial_shifted_power(double* out, int n, int nderiv, double r, double r0, double k,
                              double rcut);

// The damping g of total order l at R = posA - posB with its Cartesian
// derivatives (1, 4 or 10 values). Kinds: 0 Tang-Toennies of order 2l at
// p[0] r (rcut > 0: the switched series); 1 G_(2l+1)(r; p[0]); 2 Tang-
// Toennies + p[1] G_(2l+1); 3 p[1] G_(2l+1) + p[2] G_(2l+2); 5 H with n =
// l + 1, k = p[0], r0 = p[1] (G_(2l+1)(r; p[0]) for r0 <= 0). Another kind
// stops the run.
void mm0_radial_damping(double* out, const double* R, const double* p, int kind, int l,
                        int nderiv, double rcut);

// The damped block g T of orders lA, lB (0..3) with its derivative blocks
// by the product rule.
void mm0_damped_multipole_block(double* out, const double* posA, const double* posB,
                                const double* p, int kind, int lA, int lB, double rcut,
                                int nderiv);

// Number of multipole components of orders 1..L.
constexpr int mm0_site_components(int L) { return (L + 1) * (L + 1) - 1; }

// The interaction of the multipole components of A (orders 1..LA, block
// stride nmul(LA)) with a unit charge at B: kind 0 with the combined
// exponent of A's a_l and B's a0 (2ab/(a+b), 0 when a + b = 0) and the mean
// r0 of the two types as cut-off. typeA, typeB: the types' atom rows.
void mm0_site_multipole_charge_column(double* out, const double* posA, const double* posB,
                                      const double* typeA, const double* typeB, int LA,
                                      int nderiv);

// The same with kind 5, the pair row's radius d_l and scale c_l per order
// (an order with c_l = d_l = 0 gives zeros).
void mm0_site_bond_multipole_column(double* out, const double* posA, const double* posB,
                                    const double* typeA, const double* typeB,
                                    const double* pair, int LA, int nderiv);

// Multipole-multipole matrices nmul(LA) x nmul(LB) (component of A fastest)
// of orders lA, lB >= 1 with lA + lB <= vmm (others zero): kind 0 with the
// combined exponent of a_lA and a_lB.
void mm0_site_pair_multipole_blocks(double* out, const double* posA, const double* posB,
                                    const double* typeA, const double* typeB, int vmm, int LA,
                                    int LB, int nderiv);

} // namespace talvero
