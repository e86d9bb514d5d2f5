// Minimiser of the denominator energy model over the packed matrix F:
// nonlinear conjugate gradients (Hestenes-Stiefel with the step taken in
// place of the previous direction) and a secant line search along each
// direction, the denominators re-solved at every evaluation.
//
// G is the matrix gradient (dE = Tr(G dF) over the full symmetric matrices),
// so the slopes along a direction and the products of the conjugation
// factor are full-matrix inner products (off-diagonal entries twice).
//
// Printed per line-search step (master): "IT=%4d,%d: E=%15.10lf
// g=%13.10lf%s" (outer and line-search counters, energy, max |G|, " *" when
// max |G| <= gthr), at a new direction after the first "dy=%20.15lf
// %20.15lf" (dF.dG and Gp.Gp), and "gs=%11.8lf hs=%12.8lf ds=%11.8lf%s"
// (slope along the direction, curvature estimate, next step, " *" at the
// line minimum).
#pragma once

#include <cstdint>

namespace talvero {

// Minimises oos_denominator_energy over F (packed, in/out; e in/out, every
// evaluation warm-started from the denominators of the last accepted point)
// with the solve tolerance tol, the constraint type ctype and the level;
// ends when max |G| <= gthr or after maxouter outer iterations of at most
// maxls line-search steps. Then the final evaluation at the last point
// prints its energy terms and Q (print 2), Dout (may be null) receives its
// density, and F becomes that point. A trial point whose denominators do
// not converge or whose energy or gradient is not finite is left again: the
// search goes back to the last accepted point and halves the step.
//
// Returns 0 when the gradient test was met, 1 when the iteration limits ran
// out (also printed), 2 when already the starting matrix gave no usable
// energy (printed; F, e and Dout are then left as they are). Collective:
// every process calls it with the same offsets, count, ctype, level, maxouter
// and maxls and gets the same result; the data matter on the master.
int oos_denominator_energy_minimize(double* Dout, double* F, const double* H, double* e,
                                    const double* V, const double* U, double N, double wQ,
                                    double wq, double wa, double tol, double gthr,
                                    const int* offsets, int count, int ctype, int level,
                                    int maxouter, int maxls);

// The objective seen by the conjugate-gradient loop.
class DenEnergyObjective {
public:
  virtual ~DenEnergyObjective() = default;
  // Collective: E and G (master) at the packed point Fw. Returns 0 when the
  // evaluation is usable as far as the objective can tell (the same value
  // on every process); the loop checks E and G for finite values itself.
  virtual int evaluate(const double* Fw, double* E, double* G) = 0;
  // Master: keep the objective's own state (warm starts) of the point just
  // accepted, and bring it back when the loop returns there (the state it
  // started with when the start itself is unusable).
  virtual void keep() {}
  virtual void restore() {}
  // The inner product in which G is the gradient (dE = dot(G, dF)): the
  // slopes along the directions and the conjugation factors use it.
  virtual double dot(const double* x, const double* y, std::int64_t P) const;
};

// The loop of oos_denominator_energy_minimize over P packed variables
// without the final evaluation: F (master) becomes the last accepted point;
// the same results and prints.
int den_energy_cg_minimize(double* F, std::int64_t P, DenEnergyObjective& objective, double gthr,
                           int maxouter, int maxls);

// Step rules of the loop.
// The line-minimum threshold on |s.G|: min(gthr, |gs0|/8) for the slope gs0
// at the start of the line, never negative.
double den_energy_slope_threshold(double gthr, double gs0);
// The first step along a new direction: -gs0, at most 2^-10 in magnitude.
double den_energy_first_step(double gs0);
// The secant step from the slopes gs, gs_prev at the positions alpha,
// alpha_prev: -gs/|h| with h = (gs - gs_prev)/(alpha - alpha_prev) when
// |h| > 2^-20, else -gs 2^20 (also when the positions coincide or h is not
// finite); at most 1/8 in magnitude. *hs receives |h| (at least 2^-20).
double den_energy_secant_step(double gs, double gs_prev, double alpha, double alpha_prev,
                              double* hs);
// The Hestenes-Stiefel factor -(G.dG)/d, d = dF.dG when that is positive,
// else Gp.Gp; 0 when d is not positive or the factor not finite (restart
// along G).
double den_energy_cg_beta(double dFdG, double GpGp, double GdG);

} // namespace talvero
