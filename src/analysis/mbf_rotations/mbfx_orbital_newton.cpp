#include "analysis/mbf_rotations/mbfx_orbital_newton.hpp"

#include "analysis/mbf_orbitals/mbfx_pivot_indices.hpp"
#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kRotNewtonFloor = 3.814697265625e-06; // 2^-18
constexpr double kRotNewtonRadius = 0.03125;
constexpr double kNormNewtonFloor = 1e-6;
constexpr double kNormNewtonRadius = 0.0625;

// The master's arrays of p parameters: gradient g, packed Hessian H,
// eigenvectors V (vector k at k p), eigenvalues h, g in the eigenbasis gt,
// the step, the step in the eigenbasis q, the unit vector u and the
// Hessian-vector product Hu (p values for the rotation solver, `full`
// values for the coefficient solver), then `extra` doubles and `ints` ints.
struct newton_work {
  double *area = nullptr, *g = nullptr, *H = nullptr, *V = nullptr, *h = nullptr, *gt = nullptr,
         *step = nullptr, *q = nullptr, *u = nullptr, *Hu = nullptr, *extra = nullptr;
  int* ints = nullptr;
};

i64 newton_doubles(i64 p, i64 full, i64 extra, i64 ints) {
  return p * (p + 1) / 2 + p * p + 6 * p + 2 * full + extra + (ints + 1) / 2 + 1;
}

// Every process: stops the run (before anything is taken) when the work
// space does not fit in what the memory stack has left on the master.
void newton_check_size(const char* solver, i64 p, i64 doubles) {
  int fits = 1;
  i64 left = 0;
  if (run_state.master) {
    mem(&left, 0, 'm');
    fits = doubles * 8 <= left ? 1 : 0;
  }
  message(&fits, 1, MSG_INT, 0, 'b');
  if (fits) return;
  if (run_state.master) {
    std::printf("\n %s: the explicit Hessian of %lld parameters needs %.1lf MB of work space,"
                " %.1lf MB are left; give more memory or use fewer functions\n",
                solver, static_cast<long long>(p), static_cast<double>(doubles) * 8.0 / 1048576.0,
                static_cast<double>(left) / 1048576.0);
    std::fflush(stdout);
  }
  run_stop_all();
}

newton_work newton_take(i64 p, i64 full, i64 extra, i64 ints) {
  newton_work w;
  if (!run_state.master) return w;
  w.area = mem_take_doubles(newton_doubles(p, full, extra, ints));
  w.g = w.area;
  w.H = w.g + p;
  w.V = w.H + p * (p + 1) / 2;
  w.h = w.V + p * p;
  w.gt = w.h + p;
  w.step = w.gt + p;
  w.q = w.step + p;
  w.u = w.q + p;
  w.Hu = w.u + full;
  w.extra = w.Hu + full;
  w.ints = reinterpret_cast<int*>(w.extra + extra);
  return w;
}

// Master: raises |lambda| < floor to +floor and forms gt_k = V_k . g.
void newton_floor_and_project(newton_work& w, i64 p, double floor) {
  for (i64 k = 0; k < p; ++k) {
    if (std::fabs(w.h[k]) < floor) w.h[k] = floor;
    double s = 0.0;
    const double* v = w.V + k * p;
    for (i64 j = 0; j < p; ++j) s += v[j] * w.g[j];
    w.gt[k] = s;
  }
}

// Master: stores column j of the Hessian (its entries i >= j) into the
// packed lower triangle; the other triangle is never formed.
void newton_store_column(double* H, const double* col, i64 j, i64 p) {
  for (i64 i = j; i < p; ++i) H[i * (i + 1) / 2 + j] = col[i];
}

} // namespace

std::int64_t mbfx_orbital_newton_bytes(std::int64_t p) { return 8 * newton_doubles(p, p, 0, 0); }

void mbfx_rot_objective_newton(const double* F, double* X, const int* offs, int nb, int n, int e,
                               int maxit, double w, double a, double b, double c, double tol) {
  if (maxit < 1) return;
  const int N = offs[nb];
  const i64 p = i64{n} * (n - 1) / 2;
  newton_check_size("rotation Newton solver", p, newton_doubles(p, p, 0, 0));
  newton_work ws = newton_take(p, p, 0, 0);
  for (int It = 0; It < maxit; ++It) {
    double f = 0.0;
    mbfx_rot_objective_value_grad(&f, ws.g, F, X, offs, nb, w, a, b, c, n, e);
    double gm = 0.0;
    if (run_state.master) {
      gm = vec_max_abs(ws.g, p);
      std::printf("It=%3d: E=%16.12lf g=%13.10lf\n", It, f, gm);
      std::fflush(stdout);
    }
    if (It < 0) break;
    for (i64 j = 0; j < p; ++j) {
      if (run_state.master)
        for (i64 k = 0; k < p; ++k) ws.u[k] = k == j ? 1.0 : 0.0;
      mbfx_rot_objective_hessvec(ws.Hu, F, X, ws.u, offs, nb, w, a, b, c, n, e);
      if (run_state.master) newton_store_column(ws.H, ws.Hu, j, p);
    }
    eig_sym_mpi(ws.H, ws.V, ws.h, static_cast<int>(p));
    if (run_state.master) {
      newton_floor_and_project(ws, p, kRotNewtonFloor);
      vec_trust_step_eigbasis(ws.step, ws.q, ws.gt, ws.h, ws.V, nullptr, kRotNewtonRadius,
                              static_cast<int>(p), static_cast<int>(p), 1);
      if (gm <= tol) It = -2;
    }
    mat_rotate_by_angles(X, X, ws.step, N, n, n);
    message(&It, 1, MSG_INT, 0, 'b');
  }
  mem_give_master(ws.area);
}

void mbfx_norm_objective_newton(const double* F, double* X, const int* offs, int nb, int n,
                                int maxit, double a0, double a1, double a2, double a, double b,
                                double c, double tol) {
  if (maxit < 1) return;
  const int N = offs[nb];
  const i64 full = i64{N} * n;
  const i64 p = i64{N - 1} * n;
  newton_check_size("coefficient Newton solver", p, newton_doubles(p, full, full, p));
  // extra: the full gradient G; ints: the pivot-free positions idx.
  newton_work ws = newton_take(p, full, full, p);
  double* G = ws.extra;
  int* idx = ws.ints;
  const auto value_grad = [&](double* f) {
    if (a1 >= 0.0)
      mbfx_norm_objective_value_grad(f, G, F, X, offs, nb, a0, a1, a2, a, b, c, n);
    else
      mbfx_norm_projector_value_grad(f, G, F, X, offs, nb, a2, a, b, c, n);
  };
  const auto hessvec = [&]() {
    if (a1 >= 0.0)
      mbfx_norm_objective_hessvec(ws.Hu, F, X, ws.u, offs, nb, a0, a1, a2, a, b, c, n);
    else
      mbfx_norm_projector_hessvec(ws.Hu, F, X, ws.u, offs, nb, a2, a, b, c, n);
  };
  for (int It = 0; It < maxit; ++It) {
    if (run_state.master) {
      for (int k = 0; k < n; ++k) {
        double* x = X + i64{k} * N;
        double s = 0.0;
        for (int i = 0; i < N; ++i) s += x[i] * x[i];
        // A zero column has no direction; it is left as it is.
        if (s > 0.0) {
          const double r = 1.0 / std::sqrt(s);
          for (int i = 0; i < N; ++i) x[i] *= r;
        }
      }
      mbfx_pivot_free_indices(idx, X, N, n);
    }
    double f = 0.0;
    value_grad(&f);
    double gm = 0.0;
    if (run_state.master) {
      for (i64 j = 0; j < p; ++j) ws.g[j] = G[idx[j]];
      gm = vec_max_abs(ws.g, p);
      std::printf("It=%3d: f=%16.12lf g=%13.10lf\n", It, f, gm);
      std::fflush(stdout);
      for (i64 k = 0; k < full; ++k) ws.u[k] = 0.0;
    }
    if (It < 0) break;
    for (i64 j = 0; j < p; ++j) {
      if (run_state.master) ws.u[idx[j]] = 1.0;
      hessvec();
      if (run_state.master) {
        ws.u[idx[j]] = 0.0;
        for (i64 i = j; i < p; ++i) ws.H[i * (i + 1) / 2 + j] = ws.Hu[idx[i]];
      }
    }
    eig_sym_mpi(ws.H, ws.V, ws.h, static_cast<int>(p));
    if (run_state.master) {
      newton_floor_and_project(ws, p, kNormNewtonFloor);
      vec_trust_step_diag(ws.q, ws.gt, ws.h, nullptr, nullptr, static_cast<int>(p),
                          kNormNewtonRadius);
      for (i64 j = 0; j < p; ++j) ws.step[j] = 0.0;
      for (i64 k = 0; k < p; ++k) {
        const double* v = ws.V + k * p;
        for (i64 j = 0; j < p; ++j) ws.step[j] += ws.q[k] * v[j];
      }
      for (i64 j = 0; j < p; ++j) X[idx[j]] += ws.step[j];
      if (gm <= tol) It = -2;
    }
    message(&It, 1, MSG_INT, 0, 'b');
  }
  mem_give_master(ws.area);
}

} // namespace talvero
