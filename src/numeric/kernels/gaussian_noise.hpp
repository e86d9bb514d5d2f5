// Normal random deviates by inverting the error function on the uniform
// 48-bit generator, and time-correlated random vectors that blend such
// deviates placed at integer times with Gaussian weights (the random forces
// of the THERMOSTAT trajectory), with two printers to look at both.
#pragma once

namespace talvero {

// Closed-form approximation of erf^-1(y), -1 < y < 1.
double test_erfinv_approx(double y);
// erf^-1(y): the approximation refined by at most four Newton steps.
double test_erfinv(double y);
// x_i = erf^-1(2u_i - 1) for i < n with u_i drawn in order from the
// process-wide uniform sequence: normal deviates of variance 1/2. A draw of
// exactly 0 (whose deviate is not finite) is drawn again.
void test_gaussian_fill(double* x, int n);
// Correlated noise over a ring of 2b blocks of n doubles. A null out resets
// the state (phase 1, index 0, ring zero). Otherwise the phase advances by
// dt; one block of fresh deviates is drawn per whole unit passed (only the
// last 2b of them can stay in the ring, so at most 2b are drawn), and out is
// the sum over the ring of exp(-2(phase - i)^2) times the block at offset i
// (1 - b .. b) from the newest.
void test_correlated_noise(double* out, double* ring, double* phase, int* index, int n, int b,
                           double dt);
// Prints steps rows "time value..." of correlated noise of n components
// (b = 5), advancing 0 at the first step and dt afterwards.
void test_correlated_noise_series(int n, int steps, double dt);
// Prints "x= y= d=" rows for y = 1 - exp(-i h), i = 0 .. count, with
// x = erf^-1(y) and d = y - erf(x); ends early where y rounds to 1.
void test_erfinv_table(int count, double h);

} // namespace talvero
