#include "analysis/mbf_rotations/mbfx_orbital_fd_checks.hpp"

#include "analysis/mbf_rotations/mbfx_norm_objective.hpp"
#include "analysis/mbf_rotations/mbfx_rotation_objective.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kFdStep = 1.52587890625e-05;      // 2^-16
constexpr double kFdHalfInverse = 32768.0;         // 1/(2h)
constexpr double kFdInverseSquare = 4294967296.0;  // 1/h^2

// The weighted (a1 >= 0) or projector (a1 < 0) objective and its gradient.
struct fdck_norm_objective {
  const double* F;
  const int* offs;
  int nb, n;
  double a0, a1, a2, a, b, c;
  void value_grad(double* f, double* G, const double* X) const {
    if (a1 >= 0.0)
      mbfx_norm_objective_value_grad(f, G, F, X, offs, nb, a0, a1, a2, a, b, c, n);
    else
      mbfx_norm_projector_value_grad(f, G, F, X, offs, nb, a2, a, b, c, n);
  }
  void hessvec(double* H, const double* X, const double* V) const {
    if (a1 >= 0.0)
      mbfx_norm_objective_hessvec(H, F, X, V, offs, nb, a0, a1, a2, a, b, c, n);
    else
      mbfx_norm_projector_hessvec(H, F, X, V, offs, nb, a2, a, b, c, n);
  }
};

// Master: the lines of one parameter p (from 0) of a check; returns the
// largest magnitude of its differences, those of the row Hv - D included
// when rows_count. D holds the central difference of the gradient on entry
// and Hv - D afterwards.
double fdck_report(int p, double g0, double fp, double fm, double f0, const double* Hv, double* D,
                   i64 len, bool rows_count) {
  const double dg = g0 - (fp - fm) * kFdHalfInverse;
  const double dh = Hv[p] - (fp + fm - 2.0 * f0) * kFdInverseSquare;
  std::printf("g(%4d) = %11.8lf (%11.8lf)\n", p + 1, g0, dg);
  std::fflush(stdout);
  std::printf("h(%4d) = %11.8lf (%11.8lf)\n", p + 1, Hv[p], dh);
  double worst = std::fmax(std::fabs(dg), std::fabs(dh));
  for (i64 q = 0; q < len; ++q) {
    D[q] = Hv[q] - D[q];
    if (rows_count) worst = std::fmax(worst, std::fabs(D[q]));
  }
  out_print_matrix(Hv, 1, static_cast<int>(len), 0);
  out_print_matrix(D, 1, static_cast<int>(len), 0);
  return worst;
}

void fdck_print_max(double worst) {
  std::printf("max=%14.6e\n", worst);
  std::fflush(stdout);
}

} // namespace

void mbfx_rot_objective_fd_check(const double* F, const double* X, const int* offs, int nb, int n,
                                 int e, double w, double a, double b, double c) {
  const int N = offs[nb];
  const i64 m = i64{n} * (n - 1) / 2, nx = i64{N} * n;
  // g0, g+, g-, Hv, the angle vector and the rotated copy of X.
  double* area = mem_take_doubles_master(5 * (m > 0 ? m : 1) + nx);
  double *g0 = nullptr, *gp = nullptr, *gm = nullptr, *Hv = nullptr, *t = nullptr, *Xw = nullptr;
  if (area) {
    const i64 s = m > 0 ? m : 1;
    g0 = area;
    gp = g0 + s;
    gm = gp + s;
    Hv = gm + s;
    t = Hv + s;
    Xw = t + s;
  }
  double f0 = 0.0, fp = 0.0, fm = 0.0, worst = 0.0;
  mbfx_rot_objective_value_grad(&f0, g0, F, X, offs, nb, w, a, b, c, n, e);
  for (i64 p = 0; p < m; ++p) {
    for (const int sign : {1, -1}) {
      if (run_state.master) {
        for (i64 q = 0; q < nx; ++q) Xw[q] = X[q];
        for (i64 q = 0; q < m; ++q) t[q] = 0.0;
        t[p] = sign * kFdStep;
      }
      mat_rotate_by_angles(Xw, Xw, t, N, n, n);
      mbfx_rot_objective_value_grad(sign > 0 ? &fp : &fm, sign > 0 ? gp : gm, F, Xw, offs, nb, w,
                                    a, b, c, n, e);
    }
    if (run_state.master) {
      for (i64 q = 0; q < m; ++q) t[q] = q == p ? 1.0 : 0.0;
    }
    mbfx_rot_objective_hessvec(Hv, F, X, t, offs, nb, w, a, b, c, n, e);
    if (run_state.master) {
      for (i64 q = 0; q < m; ++q) gp[q] = (gp[q] - gm[q]) * kFdHalfInverse;
      // The gradient after a finite rotation is taken in the rotated frame:
      // its difference differs from the Hessian column by half the gradient
      // along the commutator of the two generators, so the row Hv - D
      // vanishes only at stationary points and is not part of "max=".
      worst = std::fmax(worst,
                        fdck_report(static_cast<int>(p), g0[p], fp, fm, f0, Hv, gp, m, false));
    }
  }
  if (run_state.master && m > 0) fdck_print_max(worst);
  mem_give_master(area);
}

void mbfx_norm_objective_fd_check(const double* F, double* X, const int* offs, int nb, int n,
                                  double a0, double a1, double a2, double a, double b, double c) {
  const int N = offs[nb];
  const i64 nx = i64{N} * n;
  const fdck_norm_objective obj{F, offs, nb, n, a0, a1, a2, a, b, c};
  // G0, G+, G-, Hv and the unit coefficient vector.
  double* area = mem_take_doubles_master(5 * (nx > 0 ? nx : 1));
  double *G0 = nullptr, *Gp = nullptr, *Gm = nullptr, *Hv = nullptr, *u = nullptr;
  if (area) {
    const i64 s = nx > 0 ? nx : 1;
    G0 = area;
    Gp = G0 + s;
    Gm = Gp + s;
    Hv = Gm + s;
    u = Hv + s;
    for (i64 q = 0; q < nx; ++q) u[q] = 0.0;
  }
  double f0 = 0.0, fp = 0.0, fm = 0.0, worst = 0.0;
  obj.value_grad(&f0, G0, X);
  for (i64 i = 0; i < nx; ++i) {
    double saved = 0.0;
    if (run_state.master) {
      saved = X[i];
      X[i] = saved + kFdStep;
    }
    obj.value_grad(&fp, Gp, X);
    if (run_state.master) X[i] = saved - kFdStep;
    obj.value_grad(&fm, Gm, X);
    if (run_state.master) {
      X[i] = saved;
      u[i] = 1.0;
    }
    obj.hessvec(Hv, X, u);
    if (run_state.master) {
      u[i] = 0.0;
      for (i64 q = 0; q < nx; ++q) Gp[q] = (Gp[q] - Gm[q]) * kFdHalfInverse;
      worst = std::fmax(worst,
                        fdck_report(static_cast<int>(i), G0[i], fp, fm, f0, Hv, Gp, nx, true));
    }
  }
  if (run_state.master && nx > 0) fdck_print_max(worst);
  mem_give_master(area);
}

void mbfx_norm_block_deletion_scan(const double* F, const double* X, const int* offs, int nb,
                                   int n, double a0, double a1, double a2, double a, double b,
                                   double c, double thr) {
  const int N = offs[nb];
  const i64 nx = i64{N} * n;
  const fdck_norm_objective obj{F, offs, nb, n, a0, a1, a2, a, b, c};
  // dE, the working copy and the unused gradient.
  double* area = mem_take_doubles_master(i64{nb} * n + 2 * nx + 1);
  double *dE = nullptr, *Xw = nullptr, *G = nullptr;
  if (area) {
    dE = area;
    Xw = dE + i64{nb} * n;
    G = Xw + nx;
  }
  double f0 = 0.0, f = 0.0;
  obj.value_grad(&f0, G, X);
  for (int k = 0; k < n; ++k)
    for (int A = 0; A < nb; ++A) {
      int take = 0;
      if (run_state.master) {
        for (i64 q = 0; q < nx; ++q) Xw[q] = X[q];
        double* seg = Xw + i64{k} * N + offs[A];
        const int len = offs[A + 1] - offs[A];
        double s = 0.0;
        for (int q = 0; q < len; ++q) s += seg[q] * seg[q];
        take = s < thr ? 1 : 0;
        if (take) {
          for (int q = 0; q < len; ++q) seg[q] = 0.0;
          // Deleting the column's last nonzero segment leaves no direction
          // to normalise: no finite change, reported as 0.
          double rest = 0.0;
          for (int q = 0; q < N; ++q) rest += Xw[i64{k} * N + q] * Xw[i64{k} * N + q];
          if (rest == 0.0) take = 0;
        }
        dE[i64{k} * nb + A] = 0.0;
      }
      message(&take, 1, MSG_INT, 0, 'b');
      if (!take) continue;
      obj.value_grad(&f, G, Xw);
      if (run_state.master) dE[i64{k} * nb + A] = f - f0;
    }
  if (run_state.master) {
    std::printf("\ndE:\n");
    if (nb > 0 && n > 0) out_print_matrix(dE, nb, n, 0);
    std::fflush(stdout);
  }
  mem_give_master(area);
}

} // namespace talvero
