// The exchange-correlation functional at one point, sums of the functional
// over subsets of component densities, and the entire exponential integral.
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "dft/functionals/xc_blocks.hpp"

namespace talvero {

// Evaluates the functional `f` at one point from the spin inputs in_a and
// in_b (rho, gx, gy, gz each): *ex receives the exchange energy density of
// both spins (times x_scale), *ec the correlation energy density including
// the local term of the nonlocal correlation. order 0: energies only; 1, 2, 3
// also fill the blocks of orders 1..order with the derivatives of ex + ec with
// respect to the raw (unscreened) variables. Blocks above the order are not
// touched and may be null. Closed shells pass the same input twice and read
// the spin-a blocks.
void xc_functional_eval(double* ex, double* ec, double* d1a, double* d1b,
                        double* d2aa, double* d2ab, double* d2bb,
                        double* d3aaa, double* d3aab, double* d3abb,
                        double* d3bbb, const double* in_a, const double* in_b,
                        const functional_rec* f, int order);

// Non-additive part of the functional over n = 1..4 component densities
// (n blocks of rho, gx, gy, gz): the sum over the non-empty subsets S of
// (-1)^(n - |S|) times the closed-shell energy density (ex + ec) of the
// subset's summed density, and the same combination of the derivative blocks
// up to the order (0 to 3). n outside 1..4 gives 0 and zero blocks. Takes its
// working storage from the memory stack.
void xc_functional_subset_sum(const functional_rec* f, const double* components,
                              double* energy, double* d1a, double* d1b,
                              double* d2aa, double* d2ab, double* d2bb,
                              double* d3aaa, double* d3aab, double* d3abb,
                              double* d3bbb, int order, int n);

// Ein(x) = integral from 0 to x of (1 - e^-t)/t dt
// (= ln x + Euler's gamma + E1(x) for x > 0); 0 for x < 0.
double spf_exp_integral_ein(double x);

} // namespace talvero
