/*
 * Adds up the interaction energy of two atoms on the z axis from four kernel calls, with its slope
 * from four more, and solves for the distance at which that energy equals a target. The search
 * asks for both values on each step and turns them into a damped Newton move. Long moves are cut
 * and moves past the origin are halved, which keeps the distance above zero.
 */
#include "models/nddo_fit/contact_distance.hpp"

#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/frozen_core.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

double nddo_atom_pair_energy(double* energy, double* slope, const nddo_atom_type_rec* A,
                             const nddo_atom_type_rec* B, double r) {
  const double posA[3] = {0.0, 0.0, r}, posB[3] = {0.0, 0.0, 0.0};
  double t[3];
  nddo_point_charge_coulomb(t, posA, posB, A, B, 0);
  double e = t[0];
  nddo_atom_in_field_energy(t, posA, posB, A, B, 0);
  e += t[0];
  nddo_atom_in_field_energy(t, posB, posA, B, A, 0);
  e += t[0];
  nddo_atom_pair_density_energy(t, posA, posB, A, B, 0, 1.0);
  e += t[0];
  if (slope) {
    // z-derivatives for A's position; the term with B's density is a
    // function of B - A, so its derivative by A is minus that by B.
    nddo_point_charge_coulomb(t, posA, posB, A, B, 1);
    double g = t[2];
    nddo_atom_in_field_energy(t, posA, posB, A, B, 1);
    g += t[2];
    nddo_atom_in_field_energy(t, posB, posA, B, A, 1);
    g -= t[2];
    nddo_atom_pair_density_energy(t, posA, posB, A, B, 1, 1.0);
    g += t[2];
    *slope = g;
  }
  if (energy) *energy = e;
  return e;
}

void nddo_contact_distance(double* distance, const nddo_atom_type_rec* A,
                           const nddo_atom_type_rec* B, double target) {
  double r = *distance > 0 ? *distance : 0.5;
  auto trace = [](double r, double f, double g, double d) {
    if (!run_state.master) return;
    std::printf(" r=%15.12lf f=%15.12lf g=%15.12lf d=%15.12lf\n", r, f, g, d);
    std::fflush(stdout);
  };
  for (int step = 0; step < 15; ++step) {
    double f, g;
    nddo_atom_pair_energy(&f, &g, A, B, r);
    // Keeps the sign and a size of at least 0.001, so a flat stretch of the curve cannot blow up
    // the division.
    if (std::fabs(g) < 0.001) g = g >= 0 ? 0.001 : -0.001;
    double d = (target - f) / g;
    if (std::fabs(d) > 1) {
      d = std::copysign(1.0, d);
      // A cut move skips the convergence test: r=3 with d=-2.5 goes to 2.
      if (r + d > 0) {
        trace(r, f, g, d);
        r += d;
        continue;
      }
    }
    // With r=0.8, a move cut to -1 lands here and becomes -0.4.
    if (r + d <= 0) d = -r / 2;
    trace(r, f, g, d);
    r += d;
    if (std::fabs(d) <= 1e-10) break;
  }
  *distance = r;
}

} // namespace talvero
