// Small-density screening of the XC variables and the chain rule that turns
// derivatives with respect to the screened variables back into derivatives
// with respect to the raw ones.
//
// Screened density S(rho, c0) = rho (1 - e^-t) phi + eps (1 - W) and
// gradient weight W(rho, c0) = (1 - (1 + t) e^-t) phi, t = rho/c0, with the
// switch phi = 1 - (1 + 3t) e^-3t; rho < 0 gives (eps, W 0) with zero
// derivatives, which S and W join at rho = 0 through their third
// derivatives (phi = O(t^2)); well above c0 phi = 1 to rounding, and t > 64
// gives (rho, W 1). A cut-off c0 <= 0 means no smoothing: a positive density
// passes unchanged (S = rho, W = 1), a zero or negative one is floored
// (S = eps, W = 0), all higher derivatives zero.
//
// Two-variable arrays ("pair layout") list the derivatives of a function of
// (x, y) by total order: value; x, y; xx, xy, yy; xxx, xxy, xyy, yyy;
// xxxx, xxxy, xxyy, xyyy, yyyy — entry n(n+1)/2 + (number of y) for order n.
// Screening records of a spin channel in the coupled scheme use x = the
// channel's own density and y = the other channel's density.
#pragma once

namespace talvero {

// Entries of a pair-layout array up to a derivative order (1, 3, 6, 10, 15).
constexpr int xc_pair_len(int order) { return (order + 1) * (order + 2) / 2; }
// Entry of the derivative with a x-derivatives and b y-derivatives.
constexpr int xc_pair_index(int a, int b) {
  return (a + b) * (a + b + 1) / 2 + b;
}

// ---- one-variable scheme (zero[1] <= 0) ----

// result = S, S', S'', S''', S'''' at rho with cut-off c0 and floor eps.
void xc_screen_density_smooth(double result[5], double rho, double c0, double eps);
// The same for the plain screen rho (1 - e^-t) + eps (1 + t) e^-t (phi = 1,
// S'' jumps at rho = 0), as the density-based grid partition uses it.
void xc_screen_density(double result[5], double rho, double c0, double eps);
// result = W, W', W'', W''' at rho with cut-off c0.
void xc_screen_weight(double result[4], double rho, double c0);

// ---- spin-coupled scheme (zero[1] > 0) ----

// Cut-off c0 = zero0 + zero1 P^4, P = (rho_a - rho_b)^2/(rho_a^2 + rho_b^2 +
// eps^2); fills the own/other pair-layout records of both channels up to the
// order (0 to 4; the weights stop at 3): s_* need xc_pair_len(order) entries,
// w_* xc_pair_len(min(order, 3)).
void xc_screen_pair(double* s_alpha, double* s_beta, double* w_alpha,
                    double* w_beta, int order, double rho_a, double rho_b,
                    double zero0, double zero1, double eps);
// Steps of xc_screen_pair that give the screened densities only.
void xc_screen_pair_density(double* s_alpha, double* s_beta, int order,
                            double rho_a, double rho_b, double zero0,
                            double zero1, double eps);

// P(rho_a, rho_b) with derivatives up to the order (0 to 4), pair layout
// (rho_a first); eps2 is the squared floor.
void xc_spin_polarization_ratio(double* result, int order, double rho_a,
                                double rho_b, double eps2);
// k P^4 and its derivatives in P up to the order (0 to 4).
void xc_power4_scaled(double* result, int order, double p, double k);
// Derivatives of f(h(x, y)) from f, f', ... (one variable) and h (pair
// layout), up to the order (0 to 4).
void xc_chain_compose_1_2(double* result, const double* f, const double* h,
                          int order);
// S and W as functions of (rho, c), pair layout with rho first; the density
// screen up to order 4, the weight up to order 3.
void xc_screen_density_rc(double* result, int order, double rho, double c,
                          double eps);
void xc_screen_weight_rc(double* result, int order, double rho, double c);
// From g_alpha(rho_a, c), g_beta(rho_b, c) (pair layout, density first) and
// c0(rho_a, rho_b) (pair layout, rho_a first): g_alpha(rho_a, c0) in
// (own rho_a, other rho_b) and g_beta(rho_b, c0) in (own rho_b, other rho_a),
// up to the order (0 to 4).
void xc_chain_cutoff_pair(double* out_alpha, double* out_beta,
                          const double* f_alpha, const double* f_beta,
                          const double* c0, int order);

// Alternative screen in (rho, c) with derivatives up to the order (0 to 4):
// rho < c/256 gives eps, rho > 64 c gives rho, otherwise
// rho e^-u + eps (1 - e^-u), u = 11.535649581719822 (c/rho) e^(-rho/c).
void xc_screen_density_dexp(double* result, int order, double rho, double c,
                            double eps);
// Rewrites two own/other pair-layout arrays (up to fourth order, 15 entries)
// in place after the one-variable changes of variable rho_a -> map_a and
// rho_b -> map_b (each map: value and four derivatives).
void xc_chain_separable_pair(double* f_alpha, double* f_beta,
                             const double* map_a, const double* map_b);

// ---- chain rule to the raw variables ----
//
// Rewrite the XC derivative blocks in place from derivatives with respect to
// the screened variables to derivatives with respect to the raw variables of
// in_a and in_b. order <= 0: nothing; 1: d1a, d1b; 2: also d2aa, d2ab, d2bb;
// >= 3: all nine. Blocks of higher orders are not touched (may be null).

// Spin-separate records: f_* = S, S', S'', S''', S''''; n_* = W, W', W'', W'''.
void xc_screen_chain_rule(double* d1a, double* d1b, double* d2aa, double* d2ab,
                          double* d2bb, double* d3aaa, double* d3aab,
                          double* d3abb, double* d3bbb, const double* in_a,
                          const double* in_b, const double* f_a,
                          const double* f_b, const double* n_a,
                          const double* n_b, int order);
// Coupled records from xc_screen_pair (own/other, 10 entries each).
void xc_screen_pair_chain_rule(double* d1a, double* d1b, double* d2aa,
                               double* d2ab, double* d2bb, double* d3aaa,
                               double* d3aab, double* d3abb, double* d3bbb,
                               const double* in_a, const double* in_b,
                               const double* f_a, const double* f_b,
                               const double* n_a, const double* n_b, int order);
// Screened gradient = gradient of the coupled screened density; f_* are
// coupled density records one order higher than the blocks (15 entries for
// order 3).
void xc_screen_grad_chain_rule(double* d1a, double* d1b, double* d2aa,
                               double* d2ab, double* d2bb, double* d3aaa,
                               double* d3aab, double* d3abb, double* d3bbb,
                               const double* in_a, const double* in_b,
                               const double* f_a, const double* f_b, int order);

} // namespace talvero
