// Searches of a rigid dimer over B's placement: the radial contact
// ("press") and iso-energy searches along the ray from A's centroid through
// B's centroid, and the trust-radius Newton iteration toward a minimum of the
// energy. q is the seven-number configuration (in/out); each returns 0 when
// converged, -1 when not converged within its iteration cap, -2 when a
// configuration was rejected (two atoms at most 1.0 bohr apart; q then holds
// it).
#pragma once

#include "geometry/dimer_eval.hpp"

namespace talvero {

// Separation at which the radial derivative of the energy is -Fp: walks in
// steps s to bracket it, then interpolates and takes secant steps until a
// step is at most tol.
int opt_dimer_press_search(double Fp, double s, double tol, double* E, double* q,
                           const DimerSystem& sys, const DimerSurface& surface);

// Separation at which the energy equals E0: Newton steps along the ray,
// each limited to s, at most 16.
int opt_dimer_energy_search(double E0, double s, double tol, double* E, double* q,
                            const DimerSystem& sys, const DimerSurface& surface);

// Minimum of the energy: level-shifted Newton steps in parameter space inside
// the fixed trust radius R (parameter Hessian by central differences with
// step delta), until a step is at most tol, at most maxit iterations.
int opt_dimer_minimize(double R, double tol, double delta, double* E, double* q,
                       const DimerSystem& sys, const DimerSurface& surface, int maxit);

} // namespace talvero
