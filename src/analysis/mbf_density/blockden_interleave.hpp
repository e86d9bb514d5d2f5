// Interleave kernels: k = 2l + 1 component arrays of length m, stored one
// after another in src, become m consecutive records of k components in dst
// (dst[k*i + c] = src[c*m + i]), for the real solid-harmonic components of
// s, p, d and f shells. Nothing is written for m <= 0.
#pragma once

namespace talvero {

void oos_interleave_l0(double* dst, const double* src, int m);
void oos_interleave_l1(double* dst, const double* src, int m);
void oos_interleave_l2(double* dst, const double* src, int m);
void oos_interleave_l3(double* dst, const double* src, int m);

} // namespace talvero
