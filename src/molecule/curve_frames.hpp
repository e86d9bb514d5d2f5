// Frenet frames along a space curve whose curvature changes linearly with
// the arc length (k0 + k1 s) at constant torsion t, with their parameter
// derivatives, and the orthonormal rigid-body vectors of a geometry.
#pragma once

namespace talvero {

// Position (3) and frame (9: tangent T, normal N, binormal B) after the arc
// length s from the origin with the identity frame, by the power series of
// the Frenet-Serret equations.
void mol_curve_frame(double* position, double* frame, double k0, double k1, double t, double s);

// As mol_curve_frame; with dposition given also the derivatives by the
// parameters p = k0, k1, t: dposition (9, 3 values at 3p) and dframe (27, 9
// values at 9p).
void mol_curve_frame_series(double* position, double* frame, double* dposition, double* dframe,
                            double k0, double k1, double t, double s);

// Developer checks: the frame against central differences along the curve,
// and the parameter derivatives against central differences. Printing only.
void mol_check_curve_frame(double k0, double k1, double t, double s);
void mol_check_curve_frame_derivs(double k0, double k1, double t, double s);

// Rigid-body block of the n = 3N coordinates: 6 vectors of n doubles, the
// translations along x, y, z (1/sqrt(N) in their component of every atom),
// then the orthonormal rotations about the centroid (zero vectors for the
// rotations a linear molecule or single atom lacks, last). Returns 3 plus
// the number of rotations kept; n < 3 writes nothing and returns 0.
int mol_rigid_body_modes(double* modes, const double* coordinates, int n);

} // namespace talvero
