// Sphere-confined orbital fit: set-up of the confined unit orbitals, the
// preconditioned descent with its secant line search, the report of the
// masked orbitals and the derivative checks of the objective.
#include "analysis/mbf_orbitals/mbfx_sphere_fit.hpp"

#include "analysis/mbf_orbitals/mbfx_sphere_masks.hpp"
#include "analysis/mbf_orbitals/mbfx_sphere_objective.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kSfitOuter = 16;
constexpr int kSfitTrials = 5;
constexpr double kSfitRadius = 0.0625;
constexpr double kSfitShift = 1e-10;
constexpr double kSfitStepTol = 1e-8;

// The problem as every process sees it; arrays on the master only.
struct SfitRun {
  const double* F;
  const double* xyz;
  const int* offs;
  int nblk, n;
  double r0, w, p;
};

// The master's work space, one block.
struct SfitWork {
  double *base = nullptr, *Z = nullptr, *centres = nullptr, *mask = nullptr, *flags = nullptr,
         *G = nullptr, *h = nullptr, *step = nullptr, *q = nullptr, *Gprev = nullptr, *Zt = nullptr,
         *Gt = nullptr, *U = nullptr, *FU = nullptr, *S = nullptr, *FS = nullptr;
  int* k = nullptr;
  explicit SfitWork(int n) {
    const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
    base = mem_take_doubles_master(11 * nn + 2 * np + 5 * i64{n} + (n + 1) / 2 + 1);
    if (!base) return;
    Z = base;
    G = Z + nn;
    h = G + nn;
    step = h + nn;
    q = step + nn;
    Gprev = q + nn;
    Zt = Gprev + nn;
    Gt = Zt + nn;
    U = Gt + nn;
    FU = U + nn;
    S = FU + nn;
    FS = S + np;
    centres = FS + np;
    mask = centres + 3 * i64{n};
    flags = mask + n;
    k = reinterpret_cast<int*>(flags + n);
  }
  ~SfitWork() { mem_give_master(base); }
  SfitWork(const SfitWork&) = delete;
  SfitWork& operator=(const SfitWork&) = delete;
};

int sfit_broadcast(int v) {
  message(&v, 1, MSG_INT, 0, 'b');
  return v;
}

// Every process: stops the run when the master found orbitals without a
// part inside their spheres (the objective has no direction for them).
void sfit_stop_on_empty(const SfitRun& r, int empty) {
  if (sfit_broadcast(empty) == 0) return;
  if (run_state.master) {
    std::printf("\n sphere-confined orbital fit: %d orbitals have no part inside their spheres"
                " (radius %g, width %g)\n",
                empty, r.r0, r.w);
    std::fflush(stdout);
  }
  run_stop_all();
}

double sfit_norm2(const double* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * x[i];
  return s;
}

// The mask of orbital j at its current centre (start: from the heaviest
// atom); returns the centre solver's result.
int sfit_mask(const SfitRun& r, SfitWork& w, int j, int start, double* flags) {
  return mbfx_orbital_sphere_mask(w.mask, nullptr, nullptr, nullptr, nullptr, nullptr, r.r0, r.w,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, flags,
                                  w.Z + i64{j} * r.n, w.centres + 3 * j, r.xyz, r.offs, r.nblk,
                                  start);
}

// Set-up: unit orbitals confined to their spheres; "+" or "?" for each
// centre.
void sfit_setup(const SfitRun& r, SfitWork& w) {
  const int n = r.n;
  const i64 nn = i64{n} * n, np = i64{n} * (n + 1) / 2;
  if (run_state.master) {
    std::printf("\n r=%6.3lf,%5.3lf p=%5.3lf\n", r.r0, r.w, r.p);
    std::fflush(stdout);
  }
  double* Fc = mem_take_doubles_master(np + nn + n);
  if (Fc) std::memcpy(Fc, r.F, sizeof(double) * np);
  eig_sym_mpi(Fc, Fc ? Fc + np : nullptr, Fc ? Fc + np + nn : nullptr, n);
  mem_give_master(Fc);
  int empty = 0;
  if (run_state.master) {
    for (i64 e = 0; e < nn; ++e) w.Z[e] = w.Gprev[e] = 0.0;
    for (int j = 0; j < n; ++j) w.Z[i64{j} * n + j] = 1.0;
    for (int j = 0; j < n; ++j) {
      sfit_mask(r, w, j, 1, nullptr);
      double* z = w.Z + i64{j} * n;
      for (int u = 0; u < n; ++u) z[u] *= w.mask[u];
      if (!(sfit_norm2(z, n) > 0.0)) ++empty;
    }
    for (int j = 0; j < n; ++j) {
      const int rc = sfit_mask(r, w, j, 0, nullptr);
      std::printf("%3d: %c\n", j + 1, rc == 0 ? '+' : '?');
    }
    std::fflush(stdout);
  }
  sfit_stop_on_empty(r, empty);
}

// Masks at the current centres, orbitals cut to their spheres, objective,
// gradient and the constant diagonal model Hessian.
double sfit_evaluate(const SfitRun& r, SfitWork& w) {
  const int n = r.n;
  if (run_state.master) {
    for (int j = 0; j < n; ++j) {
      const int rc = sfit_mask(r, w, j, 0, w.flags);
      double* z = w.Z + i64{j} * n;
      for (int u = 0; u < n; ++u) z[u] *= w.flags[u];
      if (rc != 0) std::printf("%3d:?\n", j + 1);
    }
    std::fflush(stdout);
  }
  double f = 0.0;
  const int empty = mbfx_sphere_objective_hdiag(&f, w.G, w.h, r.F, w.Z, w.centres, r.xyz, r.offs,
                                                nullptr, n, n, r.nblk, r.r0, r.w, 0.0, 1.0, r.p,
                                                0.5);
  sfit_stop_on_empty(r, empty);
  return f;
}

// Line search along the step from Z: at most 5 trials from t = 1, secant
// updates of t from the directional derivatives. Returns the final t
// (master).
double sfit_line_search(const SfitRun& r, SfitWork& w, double xg, double xmax) {
  const int n = r.n;
  const i64 nn = i64{n} * n;
  double t = 1.0, tprev = 0.0, hprev = xg;
  for (int trial = 0; trial < kSfitTrials; ++trial) {
    if (run_state.master)
      for (i64 e = 0; e < nn; ++e) w.Zt[e] = w.Z[e] + t * w.step[e];
    double f = 0.0;
    const int empty = mbfx_sphere_objective(&f, w.Gt, r.F, w.Zt, w.centres, r.xyz, r.offs,
                                            nullptr, n, n, r.nblk, r.r0, r.w, 0.0, 1.0, r.p, 0.5);
    int stop = 0;
    if (run_state.master) {
      if (empty > 0) {
        // A trial point that empties a sphere is no place to go: back to the
        // last point that was evaluated.
        std::printf("it=%3d: %d empty masked orbitals at t=%10.8lf\n", trial, empty, t);
        t = tprev;
        stop = 1;
      } else {
        double hcur = 0.0;
        for (i64 e = 0; e < nn; ++e) hcur += w.step[e] * w.Gt[e];
        // Secant slope of h(t); equal points or equal slopes give no
        // update, which ends the search.
        const double slope = t != tprev ? (hcur - hprev) / (t - tprev) : 0.0;
        const double dt = slope != 0.0 && std::isfinite(slope) ? -hcur / std::fabs(slope) : 0.0;
        const bool done = std::fabs(xmax * dt) <= kSfitStepTol;
        std::printf("it=%3d: F=%12.8lf xg=%11.8lf h=%11.8lf t=%10.8lf dt=%11.8lf%c\n", trial, f,
                    xg, hcur, t, dt, done ? '!' : ' ');
        tprev = t;
        hprev = hcur;
        t += dt;
        stop = done ? 1 : 0;
      }
      std::fflush(stdout);
    }
    if (sfit_broadcast(stop)) break;
  }
  return t;
}

// Outer iterations: preconditioned trust step and line search.
void sfit_iterate(const SfitRun& r, SfitWork& w) {
  const int n = r.n;
  const i64 nn = i64{n} * n;
  for (int it = 0; it < kSfitOuter; ++it) {
    const double f = sfit_evaluate(r, w);
    int go = 0;
    double xg = 0.0, xmax = 0.0;
    if (run_state.master) {
      double h0 = w.h[0];
      for (i64 e = 0; e < nn; ++e) {
        h0 = std::fmin(h0, w.h[e]);
        w.h[e] += kSfitShift;
      }
      vec_trust_step_eigbasis(w.step, w.q, w.G, w.h, nullptr, nullptr, kSfitRadius,
                              static_cast<int>(nn), static_cast<int>(nn), 1);
      double gmax = 0.0, gg = 0.0, g2 = 0.0, gp2 = 0.0;
      for (i64 e = 0; e < nn; ++e) {
        xg += w.step[e] * w.G[e];
        gmax = std::fmax(gmax, std::fabs(w.G[e]));
        xmax = std::fmax(xmax, std::fabs(w.step[e]));
        gg += w.G[e] * w.Gprev[e];
        g2 += w.G[e] * w.G[e];
        gp2 += w.Gprev[e] * w.Gprev[e];
      }
      std::printf("It=%3d: F=%12.8lf xg=%11.8lf g=%10.8lf x=%10.8lf h0=%5.0e\n", it, f, xg, gmax,
                  xmax, h0);
      if (it > 0) std::printf("gg=%11.8lf\n", g2 > 0.0 && gp2 > 0.0 ? gg / std::sqrt(g2 * gp2) : 0.0);
      std::fflush(stdout);
      std::memcpy(w.Gprev, w.G, sizeof(double) * nn);
      go = xmax > kSfitStepTol && it + 1 < kSfitOuter ? 1 : 0;
    }
    if (!sfit_broadcast(go)) break;
    const double t = sfit_line_search(r, w, xg, xmax);
    if (run_state.master)
      for (i64 e = 0; e < nn; ++e) w.Z[e] += t * w.step[e];
  }
}

// The masked orbitals with their overlap and Fock matrices, then the unit
// orbitals with their pivots, and the derivative checks.
void sfit_report(const SfitRun& r, SfitWork& w) {
  const int n = r.n;
  if (run_state.master)
    for (int j = 0; j < n; ++j) {
      sfit_mask(r, w, j, 0, nullptr);
      const i64 o = i64{j} * n;
      for (int u = 0; u < n; ++u) w.U[o + u] = w.Z[o + u] * w.mask[u];
    }
  mat_mult(r.F, w.U, w.FU, n, n, n, 1.0, 0.0, 0, 1, 1);
  mat_mult(w.U, w.FU, w.FS, n, n, n, 1.0, 0.0, -1, 1, 0);
  mat_mult(w.U, w.U, w.S, n, n, n, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    std::printf("o:\n");
    out_print_matrix(w.centres, n, -3, 0);
    std::printf("C:\n");
    out_print_matrix(w.U, n, n, 0);
    std::printf("S:\n");
    out_print_matrix(w.S, n, 0, 0);
    std::printf("F:\n");
    out_print_matrix(w.FS, n, 0, 0);
    for (int j = 0; j < n; ++j) {
      double* z = w.Z + i64{j} * n;
      int k = 0;
      for (int u = 1; u < n; ++u)
        if (std::fabs(z[u]) > std::fabs(z[k])) k = u;
      w.k[j] = k;
      const double norm = std::sqrt(sfit_norm2(z, n));
      const double scale = (z[k] < 0.0 ? -1.0 : 1.0) / norm;
      for (int u = 0; u < n; ++u) z[u] *= scale;
    }
    std::printf("k:\n");
    out_print_int_matrix(w.k, 1, n, 0);
    std::fflush(stdout);
  }
  mbfx_check_sphere_derivs(r.F, w.Z, w.centres, r.xyz, r.offs, w.k, n, n, r.nblk, r.r0, r.w, 0.0,
                           1.0, r.p, 0.5);
  mbfx_check_sphere_hessvec(r.F, w.Z, w.centres, r.xyz, r.offs, w.k, n, n, r.nblk, r.r0, r.w, 0.0,
                            1.0, r.p, 0.5);
}

} // namespace

void mbfx_sphere_orbital_fit(const double* F, const double* xyz, const int* offs, int nblk,
                             double r0, double w, double p) {
  const int n = nblk >= 1 ? offs[nblk] : 0;
  if (n < 1) return;
  const SfitRun run{F, xyz, offs, nblk, n, r0, w, p};
  SfitWork work(n);
  sfit_setup(run, work);
  sfit_iterate(run, work);
  sfit_report(run, work);
}

} // namespace talvero
