// THERMOSTAT: isokinetic trajectory integrated in arc length, each step one
// circular arc in the 3N Cartesian space bent by the force; the pieces
// besides the task are declared for their own checks.
#pragma once

namespace talvero {

// One arc step from the unit direction u (n values): g loses its component
// along u (in place) and its length is the curvature kappa. The arc length
// s: mode > 0 from the step-length limiter (d, angle a), mode 0 the arc of
// chord d, mode < 0 s = d. x = sin(ks)/k u + 2 sin^2(ks/2)/k^2 g (s u for a
// straight line). With w (the previous step, may alias x) the back arc
// length asin(k u.w)/k is written to sigma. Outputs may be null.
void dyn_arc_step(double* x, const double* u, double* g, const double* w, double* s, double* sigma,
                  double d, double a, double* kappa, int n, int mode);

// Internal-coordinate histograms: bins of every coordinate laid out from
// its kind (bond, angle, torsion) and the widths (bonds up to the given
// value); returns the total number of bins. offsets has T + 1 entries.
int dyn_histo_layout(int* offsets, double* widths, const int* list, const double* values,
                     const double* steps, int T);
void dyn_histo_add(int* counts, const int* offsets, const int* list, const double* values,
                   const double* widths, int T);
void dyn_histo_print(const int* counts, const int* offsets, const int* list, const double* widths,
                     int T, long npoints);
// Radial distribution of the N atoms about the centre, bins of width c2.
void dyn_radial_histo_add(int* counts, const double* X, const double* centre, int nbins, int N,
                          double c2);
void dyn_radial_histo_print(const int* counts, int nbins, long npoints, double c2);

} // namespace talvero
