// Special functions with analytic derivatives.
#pragma once

namespace talvero {

// Perdew-Wang (1992) interpolation
//   G(rs) = -2A (1 + a1 rs) ln(1 + 1/Q),
//   Q = 2A (b1 rs^(1/2) + b2 rs + b3 rs^(3/2) + b4 rs^2),
// the logarithm taken as log1p(1/Q). Returns G and writes dG/drs, d2G/drs2,
// d3G/drs3 to d1, d2, d3 as far as nderiv (0..3) asks; the others are not
// touched and may be null. rs > 0 is the caller's duty.
double spf_pw92_g(double* d1, double* d2, double* d3, int nderiv, double rs, double A,
                  double a1, double b1, double b2, double b3, double b4);

} // namespace talvero
