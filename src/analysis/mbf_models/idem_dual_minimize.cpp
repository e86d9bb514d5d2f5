// Line-search conjugate-direction minimiser of the dual energy.
#include "analysis/mbf_models/idem_dual_minimize.hpp"

#include "analysis/mbf_models/idem_dual_energy.hpp"
#include "analysis/mbf_models/idem_support.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

using idem::i64;
using idem::packed_size;

namespace {

// Minimises the dual energy over S by successive line searches along conjugated gradient
// directions. The master holds the vectors and decides each step, while the energy is evaluated by
// every process and the master's flag is broadcast so that all leave the loops together. Within a
// line, new_direction sets the first move and secant_step the later ones, and line_flag cuts the
// move and tests for the end. A line ends before X moves again, so the next one starts from the
// energy and gradient already held.
constexpr double kIdemDualMinimizeFirstStep = 0.0009765625; // 2^-10: first move along a direction
constexpr double kLaterStep = 0.0625;       // 1/16: later moves
constexpr double kIdemDualMinimizeFlatCurvature = 9.5367431640625e-07; // 2^-20

enum : int { kIdemDualMinimizeGoOn = 0, kLineDone = 1, kIdemDualMinimizeConverged = 2, kBroken = 3 };

// Position t, step delta and slope gs are measured along D; they are maintained on the master.
struct MinWork {
  double *G, *Gold, *X, *Xold, *D, *s, *y;
  double E = 0.0, gs = 0.0, gs_prev = 0.0, t = 0.0, t_prev = 0.0, delta = 0.0, hs = 1.0;
  double gtol = 0.0, limit = kIdemDualMinimizeFirstStep;
};

// Master: the evaluation line; the flag 2 at convergence, 3 for a value
// that is not finite.
int evaluation_flag(const MinWork& w, int it, int ls, i64 c, double tol) {
  const double g = vec_max_abs(w.G, c);
  const int flag = g <= tol ? kIdemDualMinimizeConverged : kIdemDualMinimizeGoOn;
  std::printf("IT=%4d,%d: E=%15.10lf g=%13.10lf%s\n", it, ls, w.E, g, flag == kIdemDualMinimizeConverged ? " *" : "");
  std::fflush(stdout);
  // Tested after the convergence flag is set, so a non-finite energy overrides it.
  if (!std::isfinite(w.E) || !std::isfinite(g)) {
    std::printf(" dual minimiser: the energy or its gradient is not finite at direction %d, "
                "step %d; minimisation stopped\n",
                it, ls);
    std::fflush(stdout);
    return kBroken;
  }
  return flag;
}

// Master: a new direction from the gradient, conjugated to the last one.
void new_direction(MinWork& w, int it, i64 c, double tol) {
  vec_copy(w.D, w.G, c);
  if (it > 0) {
    for (i64 k = 0; k < c; ++k) {
      w.s[k] = w.X[k] - w.Xold[k];
      w.y[k] = w.G[k] - w.Gold[k];
    }
    // With b as divisor the new direction satisfies D.y = 0; when b is not positive, the squared
    // old gradient replaces it.
    const double a = vec_dot(w.D, w.y, c), b = vec_dot(w.s, w.y, c);
    const double q = vec_dot(w.Gold, w.Gold, c);
    std::printf("dy=%20.15lf %20.15lf\n", b, q);
    const double div = b > 0.0 ? b : q;
    if (div != 0.0) vec_axpy(w.D, w.s, c, -a / div);
  }
  const double dm = vec_max_abs(w.D, c);
  // With the largest element of D equal to 1, delta is the largest change of an element of X, and
  // limit bounds exactly that.
  if (dm > 0.0) vec_scale(w.D, c, 1.0 / dm);
  vec_copy(w.Xold, w.X, c);
  vec_copy(w.Gold, w.G, c);
  w.gs = vec_dot(w.D, w.G, c);
  w.t = 0.0;
  // The line must reach both tol and an eighth of its starting slope.
  w.gtol = std::min(tol, 0.125 * w.gs);
  w.delta = -w.gs;
  w.hs = 1.0;
  w.limit = kIdemDualMinimizeFirstStep;
}

// Master: the secant step from the last two directional derivatives.
void secant_step(MinWork& w, i64 c) {
  w.gs = vec_dot(w.D, w.G, c);
  const double dt = w.t - w.t_prev;
  // The magnitude keeps the step against the slope under negative curvature too. Slopes 0.5 then
  // 0.3 over dt = -1/1024 give hs = 204.8 and delta = -0.00146.
  w.hs = dt != 0.0 ? std::fabs((w.gs - w.gs_prev) / dt) : 0.0;
  if (w.hs > kIdemDualMinimizeFlatCurvature) {
    w.delta = -w.gs / w.hs;
  } else {
    // Equals division by the curvature 2^-20; line_flag then cuts the step to 1/16 if it is
    // larger.
    w.delta = -1048576.0 * w.gs;
    w.hs = kIdemDualMinimizeFlatCurvature;
  }
  w.limit = kLaterStep;
}

// Master: the step cut to its limit, the line flag and its line.
int line_flag(MinWork& w) {
  if (std::fabs(w.delta) > w.limit) w.delta = w.limit * w.delta / std::fabs(w.delta);
  const int flag = std::fabs(w.gs) <= w.gtol ? kLineDone : kIdemDualMinimizeGoOn;
  std::printf("gs=%11.8lf hs=%12.8lf ds=%11.8lf%s\n", w.gs, w.hs, w.delta,
              flag == kLineDone ? " *" : "");
  return flag;
}

} // namespace

void oos_dual_minimize(const double* F, double* S, const double* W, const double* V, int n,
                       int maxit_cg, double N, double f, double tol_cg, double tol, int maxit,
                       int maxls) {
  const bool master = run_state.master != 0;
  // The inner loop counts ls + 1 up to maxls from 1, so a smaller maxls would not be met.
  if (maxls < 1) {
    if (master)
      std::printf("\n dual minimiser: a line search needs at least one evaluation (maxls = %d)\n",
                  maxls);
    std::fflush(stdout);
    run_stop_all();
  }
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(7 * c);
  MinWork w{};
  if (master) {
    w.G = base, w.Gold = w.G + c, w.X = w.Gold + c, w.Xold = w.X + c;
    w.D = w.Xold + c, w.s = w.D + c, w.y = w.s + c;
    vec_copy(w.X, S, c);
  }
  bool done = false;
  for (int it = 0; it < maxit && !done; ++it) {
    for (int ls = 0;; ++ls) {
      // Later lines skip the evaluation at ls = 0 because w.E and w.G still belong to w.X.
      if (ls > 0 || it == 0) oos_dual_energy_sq(&w.E, w.G, F, w.X, W, V, N, f, tol_cg, n, maxit_cg);
      int flag = master ? evaluation_flag(w, it, ls, c, tol) : kIdemDualMinimizeGoOn;
      message(&flag, 1, MSG_INT, 0, 'b');
      if (flag == kIdemDualMinimizeConverged || flag == kBroken) {
        done = true;
        break;
      }
      if (master) {
        if (ls == 0)
          new_direction(w, it, c, tol);
        else
          secant_step(w, c);
        flag = line_flag(w);
      }
      message(&flag, 1, MSG_INT, 0, 'b');
      if (flag == kLineDone && ls > 0) break;
      // Leaves before the move: maxls = 3 allows two moves in a line.
      if (ls + 1 == maxls) break;
      if (master) {
        vec_axpy(w.X, w.D, c, w.delta);
        // Slope and position are saved before t advances, for the next secant.
        w.gs_prev = w.gs;
        w.t_prev = w.t;
        w.t += w.delta;
      }
    }
  }
  if (master) {
    // S receives the last point evaluated or reached, also after a non-finite stop.
    vec_copy(S, w.X, c);
    std::fflush(stdout);
  }
  mem_give_master(base);
}

} // namespace talvero
