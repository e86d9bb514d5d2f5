// Helpers shared by the reaction-path, scan and dynamics tasks: the arc
// step-length limiter of the trajectory steps, the repulsion from earlier
// geometries of a trajectory, and the printed energy profile of a path.
#pragma once

namespace talvero {

// Largest arc length s (bohr) of a step along the circle with unit tangent u
// and bending vector g (|g| = kappa, perpendicular to u), n = 3N components,
// such that no atom moves farther than d from its start and the tangent turns
// by at most the angle a (radians). Written to *s_out; 0 when d <= 0.
void dyn_arc_step_limit(double* s_out, const double* u, const double* g, int n, double kappa,
                        double d, double a);
// Smallest theta in (0, pi] with
//   alpha sin^2 t + 2 beta sin t (1 - cos t) + gamma (1 - cos t)^2 = 1,
// pi when there is none below pi.
double dyn_arc_angle_bound(double alpha, double beta, double gamma);
// Smallest positive s with alpha s^2 + beta s^3 + gamma s^4 = 1; 0 when none.
double dyn_series_step_bound(double alpha, double beta, double gamma);

// Inputs of the repulsion from the remembered geometries of a trajectory.
struct dyn_history_bias_args {
  const double* X = nullptr;               // current geometry, n doubles
  const double* ring_geometries = nullptr; // M geometries of n doubles
  const double* ring_stamps = nullptr;     // M arc-length stamps (< 0: empty slot)
  int n = 0;                               // 3N
  double S = 0;                            // arc-length clock of the current point
  double t5 = 0;                           // greatest age
  double t3 = 0;                           // least age
  double t4 = 0;                           // width of the switching ramps
  double t1 = 0;                           // strength, hartree/bohr^2
  double t2 = 0;                           // radius, bohr
  int M = 0;                               // number of slots
  int next_slot = 0;                       // next slot to fill (the oldest one)
};
// Energy (et_out) and gradient (grad_out, n doubles, zeroed first) of the
// repulsion; prints one line per counted slot. Master only.
void dyn_history_bias(double* et_out, double* grad_out, const dyn_history_bias_args& args);

// Table of path parameter s, energy E and E - E(first point) with an
// optional column g (null leaves it out), and a text plot of the energies.
// Prints nothing for n < 2.
void path_print_energy_profile(const double* s, const double* E, const double* g, int n);

} // namespace talvero
