// Contact of two rigid molecules along a common axis: the exponential
// repulsion between them with its derivatives along z, the separation search,
// the placement of a molecule in an orientation frame, and the displays.
#pragma once

#include <cstdio>

namespace talvero {

// E = sum over atoms j of B and i of A of exp(-2 (|x_i - x_j| - c_ij)),
// c_ij = (R[Z_i] + R[Z_j]) / 2; g and h[0] are dE/dz and d2E/dz2 for
// molecule A moved along +z as a whole (h holds three doubles; h[1], h[2]
// are zero). A pair of coincident atoms adds its value and no derivatives.
void path_orient_contact_energy(double* E, double* g, double* h, const double* a, const double* b,
                                const int* za, const int* zb, const double* R, int na, int nb);

// Settings of the separation search.
struct OrientSearch {
  double target = 0.015625;   // repulsion energy of the contact
  double tolerance = 1e-6;    // step below which the search has converged
  double max_step = 0.5;      // steps are clipped to +-max_step
  double min_slope = 1e-8;    // slope used at least in the Newton step
  int limit = 128;            // evaluations
  int print = 1;              // 0 silent, 1 last line, above 1 every line
};

// Slides A (+step/2) and B (-step/2) along z until the repulsion reaches the
// target; z receives minus the total shift of A relative to B. 0 when the
// last step was within the tolerance, -1 otherwise.
int path_orient_separate(double* z, double* a, double* b, const int* za, const int* zb,
                         const double* R, int na, int nb, const OrientSearch& s);

// out (3n) = coordinates of the atoms along the rows of the frame (e1, e2,
// axis) about the centre, after the frame's rows 2 and 3 are negated (flip
// nonzero) and rows 1 and 2 turned by the angle about the axis.
void path_orient_place(double* out, const double* atoms, const double* centre,
                       const double* frame, int n, int flip, double angle);

// Prints the atoms (Angstrom) and for each of the m orientations its centre,
// the axis tip centre + 2s row3 and order[o] points on a circle of radius s.
void path_orient_show_axes(const int* Z, const double* x, const double* centres,
                           const double* frames, const int* orders, int n, double s, int m);

// Writes the dimer as a "molecule" group, the second molecule after "/".
void path_orient_write_dimer(std::FILE* f, const int* Z, const double* x, const char* set,
                             int n1, int n2);

} // namespace talvero
