// Coupling coefficients of three real spherical harmonics,
// G = sqrt(4 pi) * integral of S_{a,ia} S_{b,ib} S_{c,ic} over the unit sphere
// (unit-norm harmonics without the Condon-Shortley phase; component 0 for
// m = 0, 2m-1 for cos(m phi), 2m for sin(m phi)), from built-in tables.
#pragma once

namespace talvero {

// out receives the (2a+1)(2b+1)(2c+1) coefficients of degrees a, b, c in
// 0 .. 9, element (ia, ib, ic) at ia + (2a+1) ib + (2a+1)(2b+1) ic, zeros
// included.
void gint_gaunt_block(double* out, int a, int b, int c);

} // namespace talvero
