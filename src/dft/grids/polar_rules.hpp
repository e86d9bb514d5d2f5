// Gauss-Legendre half rules and grids over the configurations of three
// points P1, P2, P3 for integrands that depend only on the three pairwise
// distances. The weighted sum over the configurations approximates 1/(8
// pi^2) times the integral over the position of P2 relative to P1 and over
// the position of P3. Every configuration lies in the xz plane; it is stored
// as nine doubles (P1, P2, P3), configuration p = (j ns + k) nt + i for
// outer radial index j, inner radial index k and polar index i.
#pragma once

namespace talvero {

// Copies the n positive nodes of the 2n-point Gauss-Legendre rule
// (ascending) and their weights (summing to 1) into x and w and returns n;
// n outside 1 .. 30 returns 0 and writes nothing.
int grid_gauss_legendre_half(double* x, double* w, int n);

// Prolate spheroidal grid: P1 and P2 at (0, 0, +-R/2) for the nr
// separations R, P3 at distance-like g (ns points) and cosine t (nt polar
// points, even, at most 60). Both radial variables come from the map
// r = -alpha ln(1 - q^m). Fills configurations (9 nt ns nr), weights
// (nt ns nr), t and wt (nt), g and wg (ns), R and wR (nr). An odd nt stops
// the run without a message; nt outside 0 .. 60 stops it with one.
void grid_triple_spheroidal(double* conf, double* weights, double* t, double* wt, double* g,
                            double* wg, double alpha, double* R, double* wR, int m, int nt, int ns,
                            int nr);

// Spherical grid about P1 with one radial rule (nr points) for |P1P2| and
// |P1P3|: configurations (9 nt nr^2), weights (nt nr^2), t and wt (nt), r
// and wr (nr). Same stops as the spheroidal grid.
void grid_triple_spherical(double* conf, double* weights, double* t, double* wt, double* r,
                           double* wr, double alpha, int m, int nt, int nr);

// The n radii and factors dr/di of the map with exponent 5 and scale 25 bohr.
void grid_radial_logm_table(double* radii, double* factors, int n);

} // namespace talvero
