// Energy-controlled dynamics (DYNAMIC, DYNAMICN2): velocity Verlet with unit
// masses on the surface of the current theory, rigid-body motion projected
// out, velocities rescaled after every step so that the energy above the
// lowest one met follows a piecewise-linear programme. The step pieces are
// declared here so that the integrator can be checked on its own.
#pragma once

#include <vector>

namespace talvero {

struct molecule_rec;

// Harmonic wall box = (cx, cy, cz, r, a): for every atom of X (N atoms)
// farther than r from the centre adds a (d - r)^2 / 2 to U and its
// gradient to G; Ur receives the sum of -a (d - r). Nothing when N < 1 or
// a <= 0.
void opt_dynamic_sphere_wall(double* U, double* G, double* Ur, const double* X, const double* box,
                             int N);

// Target energy per degree of freedom at time t: the ramp e0 -> e1 over
// t0 = t[0], then e1 -> e2 over t1 = t[1] (extrapolated beyond).
double opt_dynamic_energy_target(const double* t, const double* e, double time);

// Factor s of the kinetic energy T that makes (U - U0) + s T = Nf e; 1 when
// T <= 0 or the factor would not be positive.
double opt_dynamic_scale_factor(double Nf, double e, double U0, double T, double U);

// v -= B^T (B v) over the k orthonormal rows of B (n doubles each); c gets
// the k coefficients.
void opt_dynamic_project(double* v, double* c, const double* B, int k, int n);

// Half kick V -= dt/2 G.
void opt_dynamic_half_kick(double* V, const double* G, double dt, int n);

// Drift and second half kick: X += dt V - dt^2/2 G, then V -= dt/2 G.
void opt_dynamic_drift(double* X, double* V, const double* G, double dt, int n);

// Number of steps of a run of length t0 + t1 at step dt (dt > 0): steps at
// t = 0, dt, ..., the last at t0 + t1 when that is a whole number of steps
// (within rounding), else the last one before it. INT_MIN when dt is not
// positive or the count is not finite or too large.
int opt_dynamic_step_count(double t0, double t1, double dt);

} // namespace talvero
