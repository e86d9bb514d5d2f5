// Searches of a rigid dimer over B's placement: the radial contact
// ("press") and iso-energy searches along the ray from A's centroid through
// B's centroid, and the trust-radius Newton iteration toward a minimum or a
// stationary point. q is the seven-number configuration (in/out); each
// returns 0 when converged, -1 when not converged within its iteration cap,
// -2 when a configuration was rejected (two atoms at most 1.0 bohr apart; q
// then holds it).
#pragma once

#include "geometry/dimer/dimer_eval.hpp"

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

// Newton iteration in parameter space inside the fixed trust radius trust,
// until a step is at most tolerance (at most max_iterations iterations). The
// objective is the energy (plain level-shifted Newton steps: a minimum) or
// the rigid-force measure F; the squared model takes Gauss-Newton steps
// toward a zero of the objective's gradient (stationary points of any index,
// among them those of the rigid dimer, F = 0). Parameter Hessians by central
// differences with the steps delta (see opt_dimer_evaluate).
struct DimerPointSettings {
  double trust = 0.25, tolerance = 1e-6;
  const double* delta = nullptr;
  bool objective_F = false, squared = false;
  int max_iterations = 64;
};
int opt_dimer_point_iterate(const DimerPointSettings& set, double* E, double* q,
                            const DimerSystem& sys, const DimerSurface& surface);

// Extremal point on the iso-energy surface E = E_ref (E_ref = *E at entry;
// 0: the first energy met): a point where the rigid-force measure F is
// stationary among the configurations of that surface. Each iteration
// combines a step back to the surface along the energy gradient with a
// Gauss-Newton step for the tangential part of the gradient of F, inside a
// trust radius between trust/10 and trust. Returns 0 when a step is at most
// tolerance, -1 when not converged, a configuration was rejected or the
// surface has no normal, -3 when the derivatives of the surface give a
// step that is not finite; *E receives the last energy, *F the last F.
int opt_dimer_extremal_iterate(const DimerPointSettings& set, double* E, double* F, double* q,
                               const DimerSystem& sys, const DimerSurface& surface);

// Tangent of the curve that an extremal point follows as the energy level
// changes, at configuration q: s = M^-1 gE/|gE| with M = (gE.gF) HE -
// |gE|^2 HF, normalised and mapped to configuration space (7 values into
// D). r0 (optional) receives |HF^-1 gF|, the length of the Newton step
// toward the nearest stationary point of F. Returns -1 when the
// configuration is rejected, 0 when the energy gradient vanishes (nothing
// written), else 1.
int opt_dimer_path_tangent(double* r0, double* D, const double* q, const double* delta,
                           const DimerSystem& sys, const DimerSurface& surface);

// Self-check of the tangent: converges q to an extremal point (trust 0.1,
// tolerance 1e-8, at most 20 iterations), takes the tangent D there,
// converges q + 0.001 D and q - 0.001 D the same way (each on its own
// iso-energy surface) and prints "a=" with the cosine between D and the chord
// of the two results, and "g=" with the central-difference rates of their
// energies and F values; the same three numbers go to result (optional).
// Returns 0, or -1 when a convergence or the tangent failed.
int opt_dimer_check_tangent(double* result, double* q, const double* delta,
                            const DimerSystem& sys, const DimerSurface& surface);

} // namespace talvero
