// Services shared by the chain tasks PATH, PATH0, PATHR and PATHX.
#pragma once

namespace talvero {

// Collective: energy and gradient at the m structures stored one after
// another (3N doubles each) in the coordinate record, written as element b
// of the energy record and block b of the gradient record. With restore
// set, point b's wave function is first restored from slot b; after its
// evaluation it is saved into slot b.
void path_evaluate_points(const char* energy, const char* gradient, const char* coords, int m,
                          int restore);

// Places n structures (3N doubles each) along the chain of K structures
// (piecewise-cubic in the structure index for K >= 4, linear for fewer), the
// two ends fixed, with equal superposed distances between neighbours
// (Gauss-Newton on the interior parameters, steps at most 0.125). w: N atom
// weights. Prints the iteration lines.
void qm_path_respace(double* out, const double* chain, const double* w, int N, int K, int n);

// Four interpolation weights and their derivatives at x (in units of the
// structure spacing) for a chain of K structures; returns the first of the
// four structures they apply to. K >= 4: quadratic in the end intervals,
// cubic (Catmull-Rom) inside; K = 2 or 3: linear, the last two weights zero
// (the first of them may lie past the chain); K = 1: the one structure.
int qm_spline_weights(double* w, double* dw, int K, double x);

// Spacing residuals of n positions s (in units of the structure spacing) on
// the interpolated chain: with D_j the superposed distance between the
// points at s_{j-1} and s_j, r_k = D_{k+2} - D_{k+1}, k = 0 .. n-3. J (or
// null) receives dr/ds position by position (n - 2 values per position, all
// n positions), images (or null) the n interpolated structures. Prints the
// first structure index of each position after "k:".
void qm_path_spacing_jacobian(double* r, double* J, const double* s, double* images, const double* chain,
                              const double* w, int N, int K, int n);
// The residuals alone.
void qm_path_spacing(double* r, const double* s, const double* chain, const double* w, int N, int K, int n);
// Prints, per position, the Jacobian column and its difference from central
// differences of step 1e-4 ("g:" and "d:" rows).
void qm_path_spacing_check(const double* s, const double* chain, const double* w, int N, int K, int n);
// Prints the interpolation of sin at m equally spaced points in [0, 2 pi]
// on a 64 times finer grid, with the value and slope of sin and of the
// interpolant and the first structure index.
void qm_spline_selftest(int m);

// Fills the interior points of X (N points of n = 3A doubles, points 0 and
// N - 1 given) by linear interpolation in internal coordinates between the
// ends, with parameters chosen so that consecutive points are equally far
// apart (weighted, after superposition). list: internal coordinates ended by
// kind 0 with count nk, or null/0 to generate them from both ends. wx: n
// weights (atom a's at 3a). Z: atomic numbers.
void path_interpolate_structures(double* X, const double* wx, const int* Z, const int* list, int n,
                                 int N, int nk);

} // namespace talvero
