// Start grids of rigid-dimer configurations and the minimisation pipeline
// over them.
#pragma once

#include "geometry/dimer/dimer_search.hpp"

#include <vector>

namespace talvero {

// Configurations (7 doubles each) for Nr radial shells at (s + 1) rm / Nr
// (outer loop), directions of B's centroid (kA = 3: the Lebedev points of the
// order; kA = 2: 2c directions in the xz half-plane x >= 0 from the 2c-point
// Gauss-Legendre nodes, c = (order/2 + 1)/2; kA = 1: the z axis) and
// orientations of B (kB = 3: rotations by 2 pi j/(order + 1), j = 0..order,
// about each Lebedev point; kB = 2: the axis along each point; kB = 0: none)
// in the inner loop. Returns the count, -1 when the order has no Lebedev
// rule, -2 when the grid would exceed kDimerMaxGrid configurations (nothing
// written).
constexpr int kDimerMaxGrid = 1000000;
int opt_dimer_start_grid(std::vector<double>& U, int order, int kA, int kB, double rm, int Nr);

// Energy window and minimisation of every grid configuration: a
// configuration survives when it is accepted by the contact test and its
// energy is not below window[0] (when nonzero) and not above window[1] (when
// nonzero); each survivor is minimised (set.max_iterations steps, plain
// Newton steps on E), and converged results farther than distinct (in the 7
// configuration values) from every result kept so far are kept. U is
// replaced by the kept configurations and E by their energies.
void opt_dimer_global_min(std::vector<double>& U, std::vector<double>& E, const double* window,
                          double distinct, const DimerPointSettings& set, const DimerSystem& sys,
                          const DimerSurface& surface);

// Contact pipeline: the contact search (pressure Fp) from every
// configuration, the iso-energy search of the survivors to E0 (E0 = 0: the
// highest contact energy), and the extremal iteration of the survivors on
// their own iso-energy surfaces; converged results farther than distinct
// from every kept one are kept. The step of the radial searches and the
// trust radius are set.trust, their tolerance set.tolerance. U is replaced by
// the kept configurations, E by their energies and F by their rigid-force
// measures.
struct DimerContactSettings {
  DimerPointSettings point;
  double pressure = 0.01, target = 0.0, distinct = 1e-5;
};
void opt_dimer_contact_pipeline(std::vector<double>& U, std::vector<double>& E,
                                std::vector<double>& F, const DimerContactSettings& set,
                                const DimerSystem& sys, const DimerSurface& surface);

// Extremal-path tracing: every configuration is converged to an extremal
// point (trust 0.25, at most 20 iterations) and the distinct ones are kept;
// from each point not yet on a path the curve of extremal points is followed
// both ways with predictor steps of length step along its tangent and the
// extremal iteration as corrector. A direction ends at a stationary point of
// F (Newton step shorter than step; the point is converged and stored once as
// an end point), outside the energy window, beyond the separation rm, at a
// failed corrector or after 1000 steps. Extremal points met within step with
// a parallel tangent join the path. U becomes the extremal points followed by
// the end points (nend of them); each path lists its members, i >= 0 an
// extremal point and -m-1 end point m.
struct DimerPathSettings {
  DimerPointSettings point; // trust, tolerance, delta of the searches
  double step = 0.25, distinct = 1e-5, rm = 0.0;
  double window[2] = {0.0, 0.0};
};
void opt_dimer_trace_paths(std::vector<double>& U, int* nend,
                           std::vector<std::vector<int>>& paths, const DimerPathSettings& set,
                           const DimerSystem& sys, const DimerSurface& surface);

} // namespace talvero
