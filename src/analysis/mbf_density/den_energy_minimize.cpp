// Conjugate-gradient minimiser of the denominator energy with a secant line
// search. The master holds the search state and decides; every process
// takes part in each evaluation and follows the status words broadcast
// after the gradient test and after the line-minimum test, so that all
// leave the loops together.
#include "analysis/mbf_density/den_energy_minimize.hpp"

#include "analysis/mbf_density/den_energy_model.hpp"
#include "analysis/mbf_density/den_energy_work.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Directions are scaled so that their largest element is 1, so a step length is also the largest
// change it makes to one stored element of F.
constexpr double kFirstStep = 0.0009765625;            // 2^-10
constexpr double kMaxStep = 0.125;                     // 2^-3
constexpr double kFlatCurvature = 9.5367431640625e-07; // 2^-20
// This is the reciprocal of kFlatCurvature, so the step formula does not jump where the secant
// rule switches to its flat branch.
constexpr double kFlatStepFactor = 1048576.0;          // 2^20

// Status words of one step.
constexpr int kGoOn = 0;
constexpr int kLineMinimum = 1;
constexpr int kConverged = 2;
constexpr int kUnusable = 3;

// The value passed in by the other processes is a placeholder; they act on the returned word,
// which is the master's.
int broadcast(int status) {
  message(&status, 1, MSG_INT, 0, 'b');
  return status;
}

bool all_finite(const double* x, i64 n) {
  for (i64 k = 0; k < n; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

// The search state of the master.
struct CgState {
  // Slices of the work array in den_energy_cg_minimize, which must outlive this struct. Fw is the
  // trial point and G its gradient, Fp and Gp belong to the start of the current line, and Fl and
  // Gl to the last accepted point.
  double *G, *Gp, *Fw, *Fp, *s, *dF, *dG, *Fl, *Gl;
  i64 P;
  double E = 0.0, El = 0.0, g = 0.0;
  bool tested = false; // a gradient test was made
  // alpha is the position along s measured from the start of the line; ds is the step that advance
  // will take next.
  double alpha = 0.0, alpha_prev = 0.0, gs = 0.0, gs_prev = 0.0, thr = 0.0, ds = 0.0, hs = 1.0;

  // A new direction at the current point (step i = 0 of outer iteration k).
  void new_direction(const DenEnergyObjective& obj, int k, double gthr) {
    if (k == 0) {
      // s points uphill, along G; the descent comes from the negative sign of the steps.
      vec_copy(s, G, P);
    } else {
      for (i64 q = 0; q < P; ++q) {
        // Fp and Gp still hold the start of the previous line here, so dF is the whole
        // displacement made along it.
        dF[q] = Fw[q] - Fp[q];
        dG[q] = G[q] - Gp[q];
      }
      const double dFdG = obj.dot(dF, dG, P), GpGp = obj.dot(Gp, Gp, P);
      std::printf("dy=%20.15lf %20.15lf\n", dFdG, GpGp);
      // With dF.dG as divisor this beta makes s.dG zero: for dF.dG = 2 and G.dG = 1, beta = -0.5
      // and s.dG = 1 - 0.5 * 2 = 0.
      const double beta = den_energy_cg_beta(dFdG, GpGp, obj.dot(G, dG, P));
      for (i64 q = 0; q < P; ++q) s[q] = G[q] + beta * dF[q];
    }
    const double smax = vec_max_abs(s, P);
    if (smax > 0.0 && std::isfinite(smax)) vec_scale(s, P, 1.0 / smax);
    vec_copy(Fp, Fw, P);
    vec_copy(Gp, G, P);
    alpha = alpha_prev = 0.0;
    hs = 1.0;
    gs = obj.dot(s, G, P);
    thr = den_energy_slope_threshold(gthr, gs);
    ds = den_energy_first_step(gs);
  }
  // The next secant step along s.
  void secant(const DenEnergyObjective& obj) {
    gs = obj.dot(s, G, P);
    ds = den_energy_secant_step(gs, gs_prev, alpha, alpha_prev, &hs);
  }
  // Accept the current point and move to the next trial point.
  void advance(DenEnergyObjective& obj) {
    // Saving must come before Fw moves, while Fw, G, E and the objective's state all belong to the
    // same evaluated point.
    vec_copy(Fl, Fw, P);
    vec_copy(Gl, G, P);
    El = E;
    obj.keep();
    // The old position and slope are stored as a pair; the next secant step divides their
    // differences.
    alpha_prev = alpha;
    gs_prev = gs;
    alpha += ds;
    vec_axpy(Fw, s, P, ds);
  }
  // Back to the last accepted point with half the step.
  void retreat(DenEnergyObjective& obj) {
    // advance follows and saves this same point again, so repeated failures keep halving from it:
    // a step of -2^-10 is followed by -2^-11, then -2^-12.
    vec_copy(Fw, Fl, P);
    vec_copy(G, Gl, P);
    E = El;
    obj.restore();
    alpha = alpha_prev;
    gs = gs_prev;
    ds *= 0.5;
  }
};

// Master: the status of the evaluation just made (or reused) at Fw.
int gradient_status(CgState& st, int k, int i, bool fresh, int rc, double gthr) {
  // A reused evaluation passed this test when it was made, so kUnusable can arise for fresh ones
  // alone.
  if (fresh && (rc != 0 || !std::isfinite(st.E) || !all_finite(st.G, st.P))) {
    if (k > 0 || i > 0)
      std::printf("IT=%4d,%d: no usable energy at the trial point; back, step halved\n", k, i);
    return kUnusable;
  }
  // An unusable trial returns before this line, so g keeps the value of the accepted point that
  // retreat goes back to.
  st.g = vec_max_abs(st.G, st.P);
  st.tested = true;
  const int status = st.g <= gthr ? kConverged : kGoOn;
  std::printf("IT=%4d,%d: E=%15.10lf g=%13.10lf%s\n", k, i, st.E, st.g,
              status == kConverged ? " *" : "");
  std::fflush(stdout);
  return status;
}

// The evaluations of the energy model for the loop: warm starts from the
// denominators of the last accepted point.
class EnergyObjective : public DenEnergyObjective {
public:
  // kept_ starts as a copy of the incoming e, so restore works before any keep. It is empty off
  // the master, where keep and restore must not be called.
  EnergyObjective(const double* H, double* e, const double* V, const double* U, double N,
                  double wQ, double wq, double wa, double tol, const int* offs, int count,
                  int ctype, int level)
      : H_(H), e_(e), V_(V), U_(U), N_(N), wQ_(wQ), wq_(wq), wa_(wa), tol_(tol), offs_(offs),
        count_(count), ctype_(ctype), level_(level), n_(offs[count]),
        kept_(e, e + (run_state.master ? offs[count] : 0)) {}
  // The fit overwrites e_ in place, which is why a rejected trial point needs restore as well as
  // the old Fw.
  int evaluate(const double* Fw, double* E, double* G) override {
    return oos_denominator_energy(nullptr, E, G, Fw, H_, e_, N_, wQ_, wq_, wa_, tol_, V_, U_,
                                  offs_, count_, ctype_, level_, 1024, 0);
  }
  void keep() override { vec_copy(kept_.data(), e_, n_); }
  // For a 2 x 2 matrix with diagonal 1, 3 and off-diagonal 2, the product with itself is 1 + 9 + 2
  // * 4 = 18, where a plain packed dot gives 14.
  double dot(const double* x, const double* y, i64 /*P*/) const override {
    return mat_trace_product(x, y, n_, 0, 0);
  }
  void restore() override { vec_copy(e_, kept_.data(), n_); }
  // The loop evaluates without a density or printing, so both are produced here.
  int final_evaluation(double* Dout, const double* F, double* E, double* G) {
    return oos_denominator_energy(Dout, E, G, F, H_, e_, N_, wQ_, wq_, wa_, tol_, V_, U_, offs_,
                                  count_, ctype_, level_, 1024, 2);
  }

private:
  const double* H_;
  double* e_;
  const double *V_, *U_;
  double N_, wQ_, wq_, wa_, tol_;
  const int* offs_;
  int count_, ctype_, level_, n_;
  std::vector<double> kept_;
};

} // namespace

double DenEnergyObjective::dot(const double* x, const double* y, std::int64_t P) const {
  return vec_dot(x, y, P);
}

double den_energy_slope_threshold(double gthr, double gs0) {
  // With gthr = 1e-3, a starting slope of 4e-3 gives 5e-4, while 0.1 gives 1e-3.
  return std::fmin(std::fmax(gthr, 0.0), std::fabs(gs0) / 8.0);
}

double den_energy_first_step(double gs0) {
  const double ds = -gs0;
  return std::fabs(ds) > kFirstStep ? std::copysign(kFirstStep, ds) : ds;
}

double den_energy_secant_step(double gs, double gs_prev, double alpha, double alpha_prev,
                              double* hs) {
  double h = 0.0;
  if (alpha != alpha_prev) h = (gs - gs_prev) / (alpha - alpha_prev);
  if (!std::isfinite(h)) h = 0.0;
  double ds;
  // Dividing by |h| keeps the step downhill under negative curvature too. Slopes 0.5 at 0 and
  // 0.498 at -0.001 give h = 2 and a step of -0.249, cut to -0.125 below.
  if (std::fabs(h) > kFlatCurvature) {
    ds = -gs / std::fabs(h);
    *hs = std::fabs(h);
  } else {
    // A slope of 1e-8 gives a step of about -0.0105; slopes beyond 2^-23 reach the cap.
    ds = -gs * kFlatStepFactor;
    *hs = kFlatCurvature;
  }
  return std::fabs(ds) > kMaxStep ? std::copysign(kMaxStep, ds) : ds;
}

double den_energy_cg_beta(double dFdG, double GpGp, double GdG) {
  const double d = dFdG > 0.0 ? dFdG : GpGp;
  // Written as a negation so that a NaN divisor also gives 0.
  if (!(d > 0.0)) return 0.0;
  const double beta = -GdG / d;
  return std::isfinite(beta) ? beta : 0.0;
}

int den_energy_cg_minimize(double* F, std::int64_t P, DenEnergyObjective& objective, double gthr,
                           int maxouter, int maxls) {
  const bool master = run_state.master != 0;
  DenEnergyWork w(9 * P);
  // The slices are matched to the members by position, so their order must follow the declarations
  // in CgState.
  CgState st{w.at(0, P), w.at(1, P), w.at(2, P), w.at(3, P), w.at(4, P),
             w.at(5, P), w.at(6, P), w.at(7, P), w.at(8, P), P};
  if (master) vec_copy(st.Fw, F, P);
  int result = 1;
  for (int k = 0; k < maxouter && result == 1; ++k) {
    for (int i = 0; i < maxls; ++i) {
      // The evaluation at Fw; step 0 of a later direction reuses the last.
      const bool fresh = i > 0 || k == 0;
      // k, i and fresh evolve alike on every process, so all of them enter this collective call
      // together.
      const int rc = fresh ? objective.evaluate(st.Fw, &st.E, st.G) : 0;
      int status = master ? gradient_status(st, k, i, fresh, rc, gthr) : kGoOn;
      status = broadcast(status);
      if (status == kConverged) {
        result = 0;
        break;
      }
      if (status == kUnusable) {
        // There is no accepted point to go back to yet.
        if (k == 0 && i == 0) {
          result = 2;
          break;
        }
        if (master) st.retreat(objective);
      } else {
        int line = kGoOn;
        if (master) {
          if (i == 0)
            st.new_direction(objective, k, gthr);
          else
            st.secant(objective);
          line = std::fabs(st.gs) <= st.thr ? kLineMinimum : kGoOn;
          std::printf("gs=%11.8lf hs=%12.8lf ds=%11.8lf%s\n", st.gs, st.hs, st.ds,
                      line == kLineMinimum ? " *" : "");
          std::fflush(stdout);
        }
        // Reached on all processes or none, because the branch was chosen by the status already
        // shared.
        line = broadcast(line);
        // At i = 0 the slope is the line's own starting value, so the test says nothing about a
        // minimum yet.
        if (i > 0 && line == kLineMinimum) break;
      }
      // No step after the last one: the last evaluation stays that of Fw.
      if (i + 1 == maxls) break;
      if (master) st.advance(objective);
    }
  }
  if (master) {
    if (result == 2) {
      // The failed fit has changed e; F was never written, since the search works on the copy Fw.
      objective.restore();
      std::printf("\n denominator energy minimiser: no usable energy at the starting matrix "
                  "(denominators not solved, or values not finite)\n");
    } else {
      // Fw holds a usable point here even after a failed last trial, because retreat has already
      // run.
      vec_copy(F, st.Fw, P);
      if (result == 1 && st.tested)
        std::printf(" denominator energy minimiser: not converged in %d outer iterations "
                    "(max|G| = %.3e)\n",
                    maxouter, st.g);
      else if (result == 1)
        std::printf(" denominator energy minimiser: not converged (no iteration made)\n");
    }
    std::fflush(stdout);
  }
  return result;
}

int oos_denominator_energy_minimize(double* Dout, double* F, const double* H, double* e,
                                    const double* V, const double* U, double N, double wQ,
                                    double wq, double wa, double tol, double gthr,
                                    const int* offsets, int count, int ctype, int level,
                                    int maxouter, int maxls) {
  const int n = count > 0 ? offsets[count] : 0;
  if (n < 1) {
    if (run_state.master) {
      std::printf("\n denominator energy minimiser: no atom blocks or no basis functions "
                  "(%d blocks)\n",
                  count);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  // Widened before multiplying: n * (n + 1) exceeds a 32-bit int from n = 46341.
  const i64 P = i64{n} * (n + 1) / 2;
  EnergyObjective objective(H, e, V, U, N, wQ, wq, wa, tol, offsets, count, ctype, level);
  const int result = den_energy_cg_minimize(F, P, objective, gthr, maxouter, maxls);
  // Leaving before the final evaluation keeps e as restored and Dout unwritten.
  if (result == 2) return result;
  double E = 0.0;
  DenEnergyWork G(P);
  objective.final_evaluation(Dout, F, &E, G.data());
  return result;
}

} // namespace talvero
