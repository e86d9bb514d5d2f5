// A term that grows with a and saturates, with its first two derivatives:
// f(a) = (b/c) (1 - exp(-c a / sqrt(a + d))) for c != 0 and its limit
// f(a) = b a / sqrt(a + d) for c = 0. The caller keeps a + d > 0.
#pragma once

namespace talvero {

// out[0] = f(a), out[1] = f'(a), out[2] = f''(a).
void mbfx_saturation_term(double* out, double a, double b, double c, double d);

// f at a into out[0]; k > 0 also f' into out[1]; k >= 2 also f'' into out[2].
void mbfx_saturation_term_order(double* out, int k, double a, double b, double c, double d);

// Prints f at s and f', f'' with their differences from central differences
// of f and f' at step 2^-16: "f  = ", "f1 = ... (...)", "f2 = ... (...)".
void mbfx_saturation_term_check(double s, double a, double b, double c);

} // namespace talvero
