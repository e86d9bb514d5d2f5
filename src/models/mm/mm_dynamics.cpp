// Quench dynamics: the model energy call, the Newton quench and the
// trajectory.
#include "models/mm/mm_dynamics.hpp"

#include "models/mm0/mm0_model.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_output.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Integrates a trajectory in mm_dynamics and at intervals hands a copy of the geometry to
// mm_minimize; both get energies from mm_quench_energy, which picks the surface by model.theory.
// The confining sphere acts on the trajectory alone, so a quench works on the bare surface. Both
// routines remove rigid-body motion with project_out. max_abs passes over entries that are not
// numbers, so finiteness is tested separately with vec_all_finite.
double max_abs(const double* x, i64 n) {
  double m = 0.0;
  for (i64 i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i]));
  return m;
}

// Removes the components along the six rigid-body vectors T (zero vectors
// for the rotations a linear molecule lacks): x -= T^T (T x).
void project_out(double* x, const double* T, i64 m) {
  // Subtracting one vector at a time equals the full projection as long as the nonzero vectors are
  // orthonormal.
  for (int k = 0; k < 6; ++k) {
    const double* t = T + k * m;
    double s = 0.0;
    for (i64 i = 0; i < m; ++i) s += t[i] * x[i];
    if (s == 0.0) continue;
    for (i64 i = 0; i < m; ++i) x[i] -= s * t[i];
  }
}

} // namespace

void mm_quench_energy(double* E, double* G, double* H, const double* X,
                      const mm_quench_model& model, int n) {
  if (model.theory == 1) {
    qm_energy_args a;
    a.energy = E;
    a.gradient = G;
    a.hessian = H;
    a.coords = X;
    a.z = model.z;
    a.q = model.qm;
    a.ctrl = model.qmctrl;
    a.natoms = n;
    a.charge = model.charge;
    a.multiplicity = model.multiplicity;
    a.closed = qm_restricted(*model.qmctrl, model.multiplicity) ? 1 : 0;
    qm_energy(a);
    return;
  }
  double dipole[3] = {0.0, 0.0, 0.0};
  const double field[3] = {0.0, 0.0, 0.0};
  mm0_model_call c;
  c.energy = E;
  c.dipole = dipole;
  c.gradient = G;
  c.hessian = H;
  c.field = field;
  c.coords = X;
  c.z = model.z;
  c.type_names = model.type_names;
  c.klist = model.klist;
  c.kmult = model.kmult;
  c.params = model.mm0;
  c.charge = model.charge;
  c.K = model.K;
  c.n = n;
  mm0_model_dispatch(c);
}

int mm_minimize(double trust, double threshold, double* X, double* E,
                const mm_quench_model& model, int n, int maxit, int print) {
  const i64 m = 3 * static_cast<i64>(n), np = m * (m + 1) / 2;
  double* G = mem_take_doubles(m);
  double* H = mem_take_doubles(np);
  double* A = mem_take_doubles(np);
  double* V = mem_take_doubles(m * m);
  double* w = mem_take_doubles(m);
  double* T = mem_take_doubles(6 * m);
  double* P = mem_take_doubles(m * m);
  double* Hf = mem_take_doubles(m * m);
  double* gq = mem_take_doubles(m);
  double* q = mem_take_doubles(m);
  double* d = mem_take_doubles(m);
  double* X0 = mem_take_doubles(m);
  double* Gs = mem_take_doubles(m);
  // previous is set once a converged step has been taken: the next iteration, if maxit allows one,
  // evaluates the final geometry for *E and stops.
  int converged = 0, previous = 0;
  for (int it = 0; it < maxit; ++it) {
    double Eit = 0.0;
    mm_quench_energy(&Eit, G, H, X, model, n);
    *E = Eit;
    // A geometry whose energy is no number (a trajectory flung beyond the
    // range of the surface) is no minimum: the quench ends unconverged.
    if (!std::isfinite(Eit)) {
      converged = 0;
      break;
    }
    // Rigid-body modes projected out of H and pushed above its spectrum:
    // H = (1 - P) H (1 - P) + 2c P, c = 3N max|H_ij|.
    std::fill(T, T + 6 * m, 0.0);
    const int k = mol_rigid_body_modes(T, X, static_cast<int>(m));
    for (i64 r = 0; r < m; ++r)
      for (i64 s = 0; s <= r; ++s) Hf[r * m + s] = Hf[s * m + r] = H[r * (r + 1) / 2 + s];
    // No eigenvalue of H exceeds c in size, as a row sum is at most m times the largest element.
    // The rigid modes at 2c thus lie above the rest: with m = 9 and a largest element of 0.5, c is
    // 4.5 and they sit at 9.
    const double c = static_cast<double>(m) * max_abs(H, np);
    std::fill(P, P + m * m, 0.0);
    for (int v = 0; v < 6; ++v)
      for (i64 r = 0; r < m; ++r)
        for (i64 s = 0; s < m; ++s) P[r * m + s] += T[v * m + r] * T[v * m + s];
    // Hf <- (1 - P) Hf (1 - P): rows then columns.
    for (i64 r = 0; r < m; ++r) project_out(Hf + r * m, T, m);
    for (i64 s = 0; s < m; ++s) {
      for (i64 r = 0; r < m; ++r) gq[r] = Hf[r * m + s];
      project_out(gq, T, m);
      for (i64 r = 0; r < m; ++r) Hf[r * m + s] = gq[r];
    }
    // The average takes out the asymmetry that rounding leaves; A is the packed lower triangle.
    for (i64 r = 0; r < m; ++r)
      for (i64 s = 0; s <= r; ++s)
        A[r * (r + 1) / 2 + s] = 0.5 * (Hf[r * m + s] + Hf[s * m + r]) + 2.0 * c * P[r * m + s];
    eig_sym(A, V, w, static_cast<int>(m));
    for (i64 v = 0; v < m; ++v) {
      double s = 0.0;
      for (i64 r = 0; r < m; ++r) s += V[v * m + r] * G[r];
      gq[v] = s;
    }
    // m - k is the number of internal modes, k being the count returned for the rigid-body modes.
    vec_trust_step_eigbasis(d, q, gq, w, V, nullptr, trust, static_cast<int>(m),
                            static_cast<int>(m) - k, 1);
    if (!vec_all_finite(d, m)) {
      converged = 0;
      break;
    }
    const double dmax = max_abs(d, m);
    if (print) {
      std::printf(" it=%2d: E=%15.8lf g=%10.8lf d=%10.8lf\n", it, Eit, max_abs(G, m), dmax);
      std::fflush(stdout);
    }
    if (previous) break;
    // The test uses the full step, before any halving.
    converged = dmax <= threshold ? 1 : 0;
    std::memcpy(X0, X, 8 * m);
    if (converged) {
      for (i64 i = 0; i < m; ++i) X[i] = X0[i] + d[i];
    } else {
      // Backtracking: the first of the steps d, d/2, d/4, d/8 that lowers E.
      double lambda = 1.0;
      // When none of the four lowers E, X stays at the d/8 step and the next iteration starts from
      // there. An energy that is not a number fails the comparison and so halves the step too.
      for (int tries = 0; tries < 4; ++tries, lambda *= 0.5) {
        for (i64 i = 0; i < m; ++i) X[i] = X0[i] + lambda * d[i];
        double Et = 0.0;
        mm_quench_energy(&Et, Gs, nullptr, X, model, n);
        *E = Et;
        if (Et < Eit) break;
        if (print) std::printf("       dE=%15.8lf\n", Et - Eit);
      }
    }
    previous = converged;
  }
  mem(G, 0, -1);
  return converged;
}

void mm_dynamics(const mm_dynamics_args& a) {
  const int n = a.n;
  const i64 m = 3 * static_cast<i64>(n);
  double* G = mem_take_doubles(m);
  double* T = mem_take_doubles(6 * m);
  double* X = a.X;
  double* V = a.V;
  const double dt = a.dt;
  const int interval = std::max(a.interval, 1);
  int count = 0;
  if (a.lost) *a.lost = -1;
  for (int i = 0; i < a.nsteps; ++i) {
    double E = 0.0;
    mm_quench_energy(&E, G, nullptr, X, *a.model, n);
    // Tested before Emin is updated, as a value that is not finite there would spoil the later
    // targets.
    if (!std::isfinite(E) || !vec_all_finite(G, m) || !vec_all_finite(X, m)) {
      if (a.lost) *a.lost = i;
      break;
    }
    // Confining sphere about the origin (R <= 0: none).
    if (a.R > 0.0)
      for (int at = 0; at < n; ++at) {
        const double* x = X + 3 * at;
        const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
        // Atoms inside feel nothing, and r is at least R > 0 in the division below. For R = 10 and
        // r = 12 the energy rises by 2 and the added gradient has length 2, pointing outwards.
        if (r < a.R) continue;
        E += 0.5 * (r - a.R) * (r - a.R);
        for (int c = 0; c < 3; ++c) G[3 * at + c] += (r - a.R) / r * x[c];
      }
    if (*a.Emin == 0.0 || E <= *a.Emin) *a.Emin = E;
    std::fill(T, T + 6 * m, 0.0);
    mol_rigid_body_modes(T, X, static_cast<int>(m));
    project_out(G, T, m);
    // Second half of the velocity step begun at the end of the previous pass, now with the
    // gradient at the new positions.
    for (i64 k = 0; k < m; ++k) V[k] -= 0.5 * dt * G[k];
    project_out(V, T, m);
    // Rescale towards the target total energy of the ramp; a run of one
    // step has no ramp and is not rescaled.
    double K = 0.0;
    for (i64 k = 0; k < m; ++k) K += V[k] * V[k];
    K *= 0.5;
    double s2 = 1.0;
    if (K > 0.0 && a.nsteps > 1) {
      // The target runs from Emin + E0 at step 0 to Emin + E1 at the last. With target - E = 0.02
      // and K = 0.005, s2 is 4 and the velocities double. Where E lies above the target, s2 would
      // be negative and the velocities are left as they are.
      const double target = *a.Emin + a.E0 + (a.E1 - a.E0) * i / (a.nsteps - 1);
      s2 = (target - E) / K;
      if (!(s2 > 0.0) || !std::isfinite(s2)) s2 = 1.0;
    }
    const double s = std::sqrt(s2);
    for (i64 k = 0; k < m; ++k) V[k] *= s;
    if (!vec_all_finite(V, m) || !std::isfinite(K * s2)) {
      if (a.lost) *a.lost = i;
      break;
    }
    if (a.print)
      std::printf(" E=%13.10lf U=%13.10lf T=%13.10lf s=%10.8lf\n", E + K * s2, E, K * s2, s2);
    if (i % interval == 0) {
      // count moves on only after a converged quench, so the geometry of a failed one is
      // overwritten by the next snapshot.
      double* slot = a.minima + count * m;
      std::memcpy(slot, X, 8 * m);
      if (a.print > 1) out_print_molecule(a.model->z, slot, n, 0);
      if (mm_minimize(0.25, a.threshold, slot, a.minima_energy + count, *a.model, n, a.maxit,
                      a.print)) {
        if (a.print) out_print_molecule(a.model->z, slot, n, 0);
        ++count;
      }
    }
    for (i64 k = 0; k < m; ++k) {
      // Positions use the velocity of this step and must be moved before the half step below
      // changes V.
      X[k] += dt * V[k] - 0.5 * dt * dt * G[k];
      V[k] -= 0.5 * dt * G[k];
    }
  }
  *a.count = count;
  mem(G, 0, -1);
}

} // namespace talvero
