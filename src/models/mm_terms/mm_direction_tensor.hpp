// Symmetric 3 x 3 tensor kernels of the MM force field. Tensors are stored
// as 6 doubles xx, yy, zz, xy, xz, yz (not the packed Hessian order).
#pragma once

namespace talvero {

// T_ab = R_a R_b P(r) / r^2, R = A - B, P(r) = (r/r0)^(alpha r0)
// e^(-alpha (r - r0)). dT (18: blocks d/dRx, d/dRy, d/dRz) when given; d2T
// (36: blocks xx, xy, yy, xz, yz, zz) when given together with dT. At r = 0
// the tensor and its derivatives are 0 (no direction).
void mm_direction_tensor(double* T, double* dT, double* d2T, const double* A, const double* B,
                         double alpha, double r0);

// The symmetric trilinear form F(X, Y, Z) with F(M, M, M) = 3 det M:
// 1/2 [trX trY trZ - trX tr(YZ) - trY tr(ZX) - trZ tr(XY) + tr(XYZ) + tr(XZY)].
// dX, dY, dZ (all or none) are its gradients with respect to the stored
// components; HXY, HXZ, HYZ (6 x 6, row: first argument's component) its
// mixed second derivatives, written when given with the gradients.
void mm_mixed_determinant(double* F, double* dX, double* dY, double* dZ, double* HXY, double* HXZ,
                          double* HYZ, const double* X, const double* Y, const double* Z);

} // namespace talvero
