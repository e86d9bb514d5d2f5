// Orientation of a frame about an axis from the complex moments of points
// projected on the plane perpendicular to it, and the rotation rows of a
// geometry. Plain functions; they print nothing.
#pragma once

namespace talvero {

// m (2K doubles, interleaved real and imaginary parts) = sum over the np
// points p of (x + i y)^k, k = 1..K, with x = e1.(p - centre) and
// y = e2.(p - centre), e1 and e2 the first two rows of frame (3 doubles each).
void path_plane_moments(double* m, const double* frame, const double* centre, const double* points,
                        int np, int K);

// Frame e1, e2 about the axis (e1 perpendicular to the axis and to the
// Cartesian unit vector along its smallest component, e2 = axis x e1),
// turned in its plane by arg(m_k)/k for the first k with |m_k| >= threshold,
// so that m_k becomes real and positive. Returns that k, or 0 (frame left as
// built) when no modulus reaches the threshold. moduli (K doubles) and
// frame (e1, e2, axis: 9 doubles) are written when not null.
int path_orient_about_axis(double threshold, double* moduli, double* frame, const double* axis,
                           const double* centre, const double* points, int np, int K);

// Three rows of n doubles from the n coordinates v: for every atom with
// v_a = (x, y, z), row 0 gets (0, z, -y), row 1 (-z, 0, x), row 2 (y, -x, 0)
// (v_a x e_k, no centroid subtracted). Nothing for n < 1.
void path_rotation_rows(double* rows, const double* v, int n);

} // namespace talvero
