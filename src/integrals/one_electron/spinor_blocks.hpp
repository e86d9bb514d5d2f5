// Scalar transform between a real shell-pair block over real harmonics and
// its four complex two-spinor j blocks (see
// integrals/coulomb_fit/spinor_transforms.hpp for the layouts).
#pragma once

namespace talvero {

// R: real (2 l1 + 1) x (2 l2 + 1) block, column-major. Pmm, Ppm, Pmp, Ppp: the
// (j-, j-), (j+, j-), (j-, j+), (j+, j+) complex blocks.
// direction >= 1: P = U_a(l1)^H R U_a(l2) + U_b(l1)^H R U_b(l2) (R paired
//   with the unit spin matrix), written over the four j blocks.
// direction < 1: R = Re(U_a(l1) P U_a(l2)^H) + Re(U_b(l1) P U_b(l2)^H) (the
//   spin-summed real part), overwritten; the j blocks are not changed.
// Work space from the memory stack; l1, l2 in 0 ... 9.
void int1e_spinor_block(double* Pmm, double* Ppm, double* Pmp, double* Ppp, double* R, int l1,
                        int l2, int direction);

} // namespace talvero
