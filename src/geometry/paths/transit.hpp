// Path coordinate of the synchronous transit: for internal coordinates r
// with a = r - R0 and b = r - R1 (torsions wrapped), s = |a| / (|a| + |b|),
// 0 at the first end structure and 1 at the last.
#pragma once

namespace talvero {

// Derivatives of the path coordinate s. With w = s (1 - s) > 1e-9:
// t = w (a / |a|^2 - b / |b|^2) is ds/dr, u = w (a / |a|^2 + b / |b|^2) and
// c = {w (1 / |a|^2 - 1 / |b|^2), (1 - 2 s) / w, -1 / w}, so that the
// Hessian of s is c0 I + c1 t t^T + c2 (t u^T + u t^T). At an end structure
// (w <= 1e-9) t = a / |a|^2 (or -b / |b|^2 when |b| is the larger norm) and
// u and c are zero. t and u hold nk doubles.
void path_transit_coordinate(const double* a, const double* b, int nk, double* s, double* t,
                             double* u, double c[3]);

// The step x along the direction t with s(r + x t) = s_target, the root of
// smaller magnitude of the quadratic |a + x t|^2 (1 - s)^2 = |b + x t|^2 s^2.
// Prints the quadratic's coefficients. Returns 0 when the quadratic has no
// real root (no point along t has that s).
double path_transit_step(double s_target, double s_rest, const double* a, const double* b,
                         const double* t, int nk);

} // namespace talvero
