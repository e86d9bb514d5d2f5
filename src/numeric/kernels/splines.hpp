// Interpolation on tabulated data: equally spaced Lagrange weights and table
// interpolation, natural cubic splines (set-up, value, slope) with two path
// routines built on them, Hermite polynomials and the matrix of a
// one-dimensional Hamiltonian in a harmonic-oscillator basis.
//
// Spline over n intervals: knots x[0..n] (ascending), values y[0..n] and
// s[0..n], s_k the second derivative at x_k divided by 6 (natural ends:
// s_0 = s_n = 0). On [x_k, x_k+1] with L = x_k+1 - x_k, A = t - x_k and
// B = x_k+1 - t the spline is
//   (y_k B + y_k+1 A - A B ((L + A) s_k+1 + (L + B) s_k)) / L.
//
// Table set: count tables of len values, table k at k*len; element j of a
// table sits at abscissa j, so a position is a real index.
#pragma once

namespace talvero {

// Lagrange weights for the offset t from the anchor point of an equally
// spaced stencil: nodes -1..2 (4), -2..3 (6), -3..4 (8), w[0] for the first.
void spf_lagrange4_weights(double* w, double t);
void spf_lagrange6_weights(double* w, double t);
void spf_lagrange8_weights(double* w, double t);
// w[i] = prod over j != i of (t - x[j])/(x[i] - x[j]), i < m.
void spf_lagrange_weights(double* w, const double* x, int m, double t);

// out[k] = interpolated value of table k at x (4, 6 or 8 points). The
// anchor is x truncated toward zero, kept within 1 .. len-3 (4 points),
// 2 .. len-4 (6 points) or 3 .. len-4 (8 points), so positions outside the
// table extrapolate with the end stencil; stencil points outside the table
// count as zero (with 8 points the last anchor drops the point at len).
void spf_interp4_tables(double* out, const double* tables, int len, int count, double x);
void spf_interp6_tables(double* out, const double* tables, int len, int count, double x);
void spf_interp8_tables(double* out, const double* tables, int len, int count, double x);
// Transpose of spf_interp8_tables: adds v[k]*w(o) to point anchor+o of
// table k.
void spf_interp8_tables_add(double* tables, const double* v, int len, int count, double x);

// Natural spline set-up: fills y2[0..n] (second derivatives / 6) of the
// spline through the n+1 knots. Takes 2n doubles from the memory stack.
void spf_spline_second_derivs(const double* x, const double* y, double* y2, int n);
// Spline value at t; outside [x[0], x[n]] the spline continues linearly
// with its end slope.
double spf_spline_value(const double* x, const double* y, const double* s, int n, double t);
// Spline slope at t clamped into [x[0], x[n]].
double spf_spline_derivative(const double* x, const double* y, const double* s, int n, double t);

// Path of npts points of dim coordinates (point k at P[k*dim]) with the
// parameters t[0..npts-1] (ascending): replaces P by the coordinate splines
// at npts evenly spaced parameters from t[0] to t[npts-1] and writes the
// unit tangents there into T (same layout). Memory stack: 2*dim*npts.
void spf_spline_resample_path(const double* t, double* P, double* T, int dim, int npts);
// Parameters s[0..npts-1] of the path P that reproduce their own cumulative
// quadrature arc length along the coordinate splines (fixed-point iteration
// with DIIS, at most 128 steps); prints the iterations and the parameter
// steps.
void spf_spline_arc_length_reparam(double* s, const double* P, int dim, int npts);

// Physicists' Hermite polynomials H[0..n] at x (H[0] and H[1] always set).
void spf_hermite(double* H, double x, int n);

// Packed lower triangle (element (p,q), p >= q, at p(p+1)/2 + q) of
// -1/2 d2/dq2 + V(q) in the harmonic-oscillator functions k = 0..nb-1 with
// exponent alpha = sqrt(b); the potential part by the trapezoid rule over
// the np samples V[i] at the ascending points q[i].
void spf_ho_hamiltonian(double* Hm, const double* q, const double* V, int np, int nb, double b);

} // namespace talvero
