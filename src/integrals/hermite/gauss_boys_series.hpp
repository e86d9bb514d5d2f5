// A Gaussian times the Boys function and its derivatives: the radial factor
// of the primitive one-electron kernels of the ECP and one-electron families.
#pragma once

namespace talvero {

// out[j] = (2 d/dx)^j of (2 pi/s) e^(-d x) F_0(p x), j = 0..L (L <= 43), with
// s = b + c, d = b c/s, p = b^2/s and F_0 the Boys function; all zero once
// d x >= 40. Orders above the Boys fit table (41..43) use the reference
// series of the Boys function; an order outside 0..43 stops the run.
void spf_gauss_boys_derivs(double* out, int L, double x, double b, double c);

} // namespace talvero
