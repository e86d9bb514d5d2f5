// Three-centre radial functions of the QM model: scalar functions of the
// distances r1 = |A - K|, r2 = |B - K| and r3 = |A - B| (the angular form
// takes the scalar product q = (A - K).(B - K) in place of r3), with their
// exact first and second partial derivatives, and the Cartesian evaluator
// of one three-centre record for two neighbours and a centre.
//
// Record fields (qm_triad_rec): h[0..2] the exponents a1, a2, a3, h[3..5]
// the reference distances d1, d2, d3, b the expansion coefficients, form
// 0 angular, 3 Laguerre cube, 5 secant, any other value the power form;
// extra (power form only) nonzero makes the third power factor use the
// exponent a3 + (a1 + a2)/2.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Value, gradient by the three arguments and packed Hessian (11, 12, 22,
// 13, 23, 33).
struct qm_three_centre_values {
  double value = 0;
  double g[3] = {0, 0, 0};
  double h[6] = {0, 0, 0, 0, 0, 0};
};

// Power-exponential factors times Laguerre and Legendre expansions (30
// coefficients).
qm_three_centre_values qm_three_centre_power_legendre(const qm_triad_rec& p, double r1, double r2, double r3);
// Product of E/(1 + E^2), E = exp(-a (r - d)), times a Legendre series (5).
qm_three_centre_values qm_three_centre_sech_legendre(const qm_triad_rec& p, double r1, double r2, double r3);
// exp(-(x1 + x2 + x3)) times a cube of Laguerre polynomials (27), x_i = a_i r_i.
qm_three_centre_values qm_three_centre_laguerre_cube(const qm_triad_rec& p, double r1, double r2, double r3);
// Power-exponential factors of r1, r2 times c0 + c1 cos + c2 P2(cos),
// cos = q/(r1 r2); r1, r2 and q independent (3).
qm_three_centre_values qm_three_centre_angular(const qm_triad_rec& p, double r1, double r2, double q);

// Cartesian form of one record for neighbours at x1, x2 and the centre xc:
// order 0 out[0]; order 1 out[0..2] by x1, out[3..5] by x2; order 2 the
// packed x1-x1 block out[0..5], the full x1-x2 block out[6..14] (element
// (p, q) at 6 + p + 3q, p a coordinate of x1) and the packed x2-x2 block
// out[15..20]. Derivatives by xc are minus the sum of the two. Writes zeros
// and returns 0 when the first exponent is not positive, else 1.
int qm_three_centre_term(double* out, const double* x1, const double* x2, const double* xc, const qm_triad_rec& p,
                         int order);

// Developer check of the power form at (r1, r2, r3): per argument
// "g%c=%13.10lf (%13.10lf)" (letter i, j, k; the analytic derivative and
// analytic minus central difference) and " h=..,..,.. (..,..,..)" (the
// Hessian column of that argument and its difference), steps 1e-4.
void qm_check_three_centre_derivs(const qm_triad_rec& p, double r1, double r2, double r3);
// The same check of any function of this family.
using qm_three_centre_function = qm_three_centre_values (*)(const qm_triad_rec&, double, double, double);
void qm_check_three_centre_derivs_of(qm_three_centre_function f, const qm_triad_rec& p, double r1,
                                     double r2, double r3);

} // namespace talvero
