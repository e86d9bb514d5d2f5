/*
 * Minimises the masked orbital objective over the coefficient rows in B and, when flag is set, the
 * centroids in b, using nonlinear conjugate directions. Each outer iteration rescales the rows to
 * unit length, evaluates value and gradient, makes the downhill direction conjugate to the
 * previous one through a Hessian product, and follows it with a secant search on the directional
 * derivative. The vectors live on the master, but every process runs the same loops because the
 * objective and product are called by all, so the master's stop decisions are broadcast before a
 * loop is left.
 */
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace mbfx_masked_conjugate_impl {

using i64 = std::int64_t;

constexpr double kStepLimit = 0.125;
constexpr double kCurvatureFloor = 1e-6;
constexpr int kLineTrials = 12;

// One point of the secant search: position, directional derivative, value.
struct SecantPoint {
  double t, g, f;
};

// Master: the next trial of the secant through the bracket, moved at most
// 1/8 from its midpoint. False when the two points coincide (no secant).
bool secant_next(double* t, const SecantPoint& p, const SecantPoint& q) {
  // Solves for the zero of the line through both derivatives, measured from the midpoint. For p at
  // t = 0 with g = -1 and q at t = 0.1 with g = -0.5 the slope is 5 and the shift 0.15, cut to
  // 0.125, which gives t = 0.175. A negative slope is raised to the floor, so the step still goes
  // downhill.
  if (q.t == p.t) return false;
  const double slope = std::max((q.g - p.g) / (q.t - p.t), kCurvatureFloor);
  const double shift = std::clamp(-0.5 * (p.g + q.g) / slope, -kStepLimit, kStepLimit);
  *t = 0.5 * (p.t + q.t) + shift;
  return true;
}

// Largest row norm of the coefficient part and triple norm of the
// centroid part (0 without centroids).
void part_norms(double* gB, double* gb, const double* x, i64 nm, int n, int m, int flag) {
  *gB = vec_max_block_norm(x, nm, n);
  *gb = flag ? vec_max_block_norm(x + nm, 3 * i64{m}, 3) : 0.0;
}

} // namespace mbfx_masked_conjugate_impl

int mbfx_masked_fit_conjugate(const double* F, double* B, double* b, const double* R,
                              const int* offs, int nblk, double a, double d, double wE,
                              double wf, double ws, double wc, double wr, double wq,
                              double gconv, int m, int flag, int maxit) {
  using namespace mbfx_masked_conjugate_impl;
  // Status 1 means not converged; 0 is returned only when the gradient test below is met.
  if (maxit <= 0 || m < 1) return 1;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const i64 N = nm + (flag ? 3 * i64{m} : 0);
  const bool master = run_state.master;
  // Gradient, direction, its product, the previous direction, the start of
  // the line search (B0 then b0) and the row norms.
  double* base = mem_take_doubles_master(5 * N + n);
  double *G = nullptr, *P = nullptr, *HP = nullptr, *Q = nullptr, *X0 = nullptr;
  if (master) {
    G = base;
    P = G + N;
    HP = P + N;
    Q = HP + N;
    X0 = Q + N;
  }
  double* Gb = flag && master ? G + nm : nullptr;
  double* Pb = flag && master ? P + nm : nullptr;
  double* HPb = flag && master ? HP + nm : nullptr;
  double* Qb = flag && master ? Q + nm : nullptr;
  int status = 1;
  for (int it = 0; it < maxit; ++it) {
    double f = 0.0, gB = 0.0, gb = 0.0, gmax = 0.0;
    int counter = it;
    // Unit rows give the step limit of 1/8 the same meaning for each orbital. A zero row is left
    // as it is, since it has no direction to restore.
    if (master)
      for (int i = 0; i < m; ++i) {
        double* r = B + i64{i} * n;
        const double c = vec_dot(r, r, n);
        if (c > 0.0) vec_scale(r, n, 1.0 / std::sqrt(c));
      }
    const int masked_out = mbfx_masked_objective(&f, G, Gb, F, B, b, a, d, wE, wf, ws, wc, wr,
                                                 wq, R, offs, nblk, m);
    if (master) {
      part_norms(&gB, &gb, G, nm, n, m, flag);
      std::printf("\nIt=%5d: f=%16.12lf g=%13.10lf,%13.10lf\n", it, f, gB, gb);
      std::fflush(stdout);
      gmax = std::max(gB, gb);
      if (masked_out > 0) {
        std::printf(" masked orbital fit: %d orbitals have every coefficient masked out;"
                    " the conjugate-direction solver stops\n",
                    masked_out);
        std::fflush(stdout);
        counter = -2;
      } else if (gmax <= gconv || gmax == 0.0) {
        counter = -1;
      }
    }
    message(&counter, 1, MSG_INT, 0, 'b');
    if (counter < 0) {
      status = counter == -1 ? 0 : 1;
      break;
    }
    // Dividing by gmax makes the longest row or centroid triple of P exactly 1; gmax = 0 has
    // already ended the loop above. Norms of 0.03 and 0.04 become 0.75 and 1.
    if (master)
      for (i64 k = 0; k < N; ++k) P[k] = -G[k] / gmax;
    if (it > 0) {
      mbfx_masked_objective_hvp(HP, HPb, F, B, Q, b, a, d, wE, wf, ws, wc, wr, wq, Qb, R, offs,
                                nblk, m);
      if (master) {
        const double qhq = vec_dot(Q, HP, N);
        // Removes the part of P that is not conjugate to Q under the Hessian at the current point.
        // With qhq = 0 no such part is defined and P stays the steepest descent direction.
        if (qhq != 0.0) vec_axpy(P, Q, N, -vec_dot(P, HP, N) / qhq);
        double pB = 0.0, pb = 0.0;
        part_norms(&pB, &pb, P, nm, n, m, flag);
        const double scale = std::max(pB, pb);
        if (scale > 0.0) vec_scale(P, N, 1.0 / scale);
      }
    }
    mbfx_masked_objective_hvp(HP, HPb, F, B, P, b, a, d, wE, wf, ws, wc, wr, wq, Pb, R, offs,
                              nblk, m);
    double t = 0.0, f0 = f;
    SecantPoint lo{}, hi{};
    if (master) {
      const double xg = vec_dot(P, G, N), xy = vec_dot(P, HP, N);
      // Newton step along P, with the curvature floored so that it stays downhill. xg = -0.02 and
      // xy = 0.4 give t = 0.05, while xy = -0.4 would give 20000 and is cut to 0.125.
      t = std::clamp(-xg / std::max(xy, kCurvatureFloor), -kStepLimit, kStepLimit);
      std::printf("xg = %12.8lf\nxy = %12.8lf\n", xg, xy);
      std::copy_n(B, nm, X0);
      if (flag) std::copy_n(b, 3 * m, X0 + nm);
      std::printf(" d = %10.8lf f = %13.10lf g = %11.8lf\n", 0.0, 0.0, xg);
      lo = {0.0, xg, f0};
    }
    for (int j = 0; j < kLineTrials; ++j) {
      if (master) {
        // Each trial is rebuilt from the saved start, so t is the total distance along P and not
        // an increment. If all trials are used up, B and b stay at the last point evaluated.
        for (i64 k = 0; k < nm; ++k) B[k] = X0[k] + t * P[k];
        if (flag)
          for (int k = 0; k < 3 * m; ++k) b[k] = X0[nm + k] + t * Pb[k];
      }
      mbfx_masked_objective(&f, G, Gb, F, B, b, a, d, wE, wf, ws, wc, wr, wq, R, offs, nblk, m);
      int search = j;
      if (master) {
        const double gd = vec_dot(P, G, N);
        std::printf(" d = %10.8lf f = %13.10lf g = %11.8lf\n", t, f - f0, gd);
        std::fflush(stdout);
        const SecantPoint trial{t, gd, f};
        if (std::fabs(gd) <= 0.125 * gconv) {
          search = -1;
        } else {
          // The first trial fills hi; after that a trial replaces whichever kept point has the
          // higher value, so the lower one survives. With lo.f = -1.0 and hi.f = -1.2 it is lo
          // that goes.
          if (j == 0)
            hi = trial;
          else if (lo.f > hi.f)
            lo = trial;
          else
            hi = trial;
          if (!secant_next(&t, lo, hi)) {
            std::printf(" masked orbital fit: the secant points coincide at d = %10.8lf;"
                        " the line search ends\n",
                        t);
            search = -1;
          }
        }
      }
      message(&search, 1, MSG_INT, 0, 'b');
      if (search < 0) break;
    }
    if (master) std::copy_n(P, N, Q);
  }
  mem_give_master(base);
  return status;
}

} // namespace talvero
