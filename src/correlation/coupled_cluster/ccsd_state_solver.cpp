// One excited state on top of CCSD: the right vector by a normalised DIIS
// iteration on the CCSD Jacobian (its Rayleigh quotient the state's
// energy), then, when a density follows, the left vector of the same
// eigenvalue, with <V | U> = 1.
#include <cmath>
#include <cstdio>

#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/cc_kernels/record_products.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/doubles_residuals.hpp"
#include "correlation/coupled_cluster/response_residuals.hpp"
#include "correlation/coupled_cluster/solver_support.hpp"
#include "correlation/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

constexpr const char* kLine = " it.%3d: E = %15.10lf, G = %12.10lf\n";

const char* const kTermTimers[] = {"vvoo   terms", "voooo  terms", "vvooo  terms", "vvvoo  terms",
                                   "vvoooo terms", "vvvooo terms", "vvvvoo terms"};

// The residual and work records of the solver, created in their order and
// freed in reverse order.
struct work_records {
  explicit work_records(const dcc_ccsd_state_request& r) {
    const int N = r.N, V = r.V;
    scope.create_replicated(r.G1, V, N);
    scope.create_doubles(r.G2, N, V);
    scope.create_doubles(r.A, N, V);
    scope.create_replicated(r.Qoo, N, N);
    scope.create_replicated(r.Qvv, V, V);
    scope.create_replicated(r.Qvo, V, N);
    scope.create(r.Qoooo, N, N, N, N);
    scope.create(r.Qvooo, V, N, N, N);
    scope.create_doubles(r.Qvvoo, N, V);
  }
  ccs::record_scope scope;
};

// The state's records and settings, bound once.
class state_solver {
public:
  explicit state_solver(const dcc_ccsd_state_request& r)
      : r_(r), N_(r.N), V_(r.V), work_(r), history_(r.N, r.V, r.K, true, true) {}
  void start();
  dcc_solver_result right();
  void summary() const;
  dcc_solver_result left();
  double overlap() const { return ccs::broadcast(product(r_.V1, r_.V2, r_.U1, r_.U2)); }

private:
  // 2 <X1 | Y1> + <X2 | Y2~> on the master.
  double product(const char* X1, const char* X2, const char* Y1, const char* Y2) const {
    return ccs::dot_singles(X1, Y1, N_, V_) + ccs::dot_doubles(X2, Y2, N_, V_);
  }
  // X = w X over both parts (w counts on the master).
  void scale(const char* X1, const char* X2, double w) const {
    ccs::set_singles(X1, X1, w, N_, V_);
    ccs::set_doubles(X2, X2, w, N_, V_);
  }
  // U scaled to unit norm; the singles and doubles fractions kept.
  void normalise_right();
  void step(const ccs::vector_parts& v) const;
  dcc_state_records records(bool left) const;
  void energy_slope_terms(bool left) const;
  template <class F>
  dcc_solver_result iterate(const ccs::vector_parts& v, bool right, F&& pass);

  const dcc_ccsd_state_request& r_;
  int N_, V_;
  work_records work_;
  // A history of both iterations that spans the residuals from the start's
  // to the threshold's: weighted over residuals scaled to unit length,
  // which keeps the short ones the unscaled weights drop with the scale of
  // the longest.
  ccs::diis_history history_;
  double E_ = 0.0, f1_ = 0.0, f2_ = 0.0;
  // The ground state's correlation energy: the state's eigenvalue less it
  // is the excitation energy that shifts the step.
  double ec_ = 0.0;
};

dcc_state_records state_solver::records(bool left) const {
  dcc_state_records s;
  dcc_residual_records& b = s.base;
  b.eo = r_.eo;
  b.ev = r_.ev;
  b.Fvo = r_.Fvo;
  b.oooo = r_.oooo;
  b.vooo = r_.vooo;
  b.vvoo = r_.vvoo;
  b.vovo = r_.vovo;
  b.vvvo = r_.vvvo;
  b.vvvv = r_.ao_ladder ? nullptr : r_.vvvv;
  b.T1 = r_.T1;
  b.T2 = r_.T2;
  b.G1 = r_.G1;
  b.G2 = r_.G2;
  b.Qoo = r_.Qoo;
  b.Qvv = r_.Qvv;
  b.Qvo = r_.Qvo;
  b.Qoooo = r_.Qoooo;
  b.Qvooo = r_.Qvooo;
  b.Qvvoo = r_.Qvvoo;
  b.A = r_.A;
  b.No = N_;
  b.Nv = V_;
  if (left) {
    s.V1 = r_.V1;
    s.V2 = r_.V2;
  } else {
    s.U1 = r_.U1;
    s.U2 = r_.U2;
  }
  return s;
}

// The residual G of the amplitude equations holds the doubles as the
// coefficients of exp(T) Phi0 and vanishes only with the energy shift:
// the equations are F(T) = G(T) - E(T) T with E(T) = 2 <T1 | Fvo> +
// <T2 | R~>. The states are the eigenvectors of dF/dT + E: the Jacobian of
// G (the assemblers) less the rank-one term of dE/dT, T (dE/dT . U) on the
// right and its transpose in the closed-shell metric, (Fvo, R) <T | V> on
// the left. Without it the states of the reference's symmetry, which
// couple to the reference through dE/dT, miss the exact excited states.
void state_solver::energy_slope_terms(bool left) const {
  double p = 0.0;
  if (left) {
    p = product(r_.T1, r_.T2, r_.V1, r_.V2);
    ccs::add_singles(r_.G1, r_.Fvo, -p, N_, V_);
    ccs::add_doubles(r_.G2, r_.vvoo, -p, N_, V_);
  } else {
    p = product(r_.Fvo, r_.vvoo, r_.U1, r_.U2);
    ccs::add_singles(r_.G1, r_.T1, -p, N_, V_);
    ccs::add_doubles(r_.G2, r_.T2, -p, N_, V_);
  }
}

void state_solver::normalise_right() {
  const double q1 = ccs::dot_singles(r_.U1, r_.U1, N_, V_);
  const double q2 = ccs::dot_doubles(r_.U2, r_.U2, N_, V_);
  if (run_state.master) {
    f1_ = q1 / (q1 + q2);
    f2_ = q2 / (q1 + q2);
  }
  scale(r_.U1, r_.U2, run_state.master ? 1.0 / std::sqrt(q1 + q2) : 0.0);
}

// The start: U1 normalised, the doubles its first-order response, both
// scaled to a unit vector.
void state_solver::start() {
  const double u = ccs::broadcast(ccs::dot_singles(r_.U1, r_.U1, N_, V_));
  if (!(u > 0.0)) {
    if (run_state.master)
      std::printf("\n CCSD excited state: the singles vector of the CIS state is zero\n");
    run_stop_all();
  }
  ccs::set_singles(r_.U1, r_.U1, run_state.master ? 1.0 / std::sqrt(u) : 0.0, N_, V_);
  dcc_residual_ccsd_state_extra(r_.Fvo, r_.vooo, r_.vvvo, r_.U1, r_.G2, N_, V_);
  drec_doubles_denominator_combine(r_.U2, r_.G2, r_.eo, r_.ev, N_, V_, 0.0, -1.0, -1);
  const double q1 = ccs::dot_singles(r_.U1, r_.U1, N_, V_);
  const double q2 = ccs::dot_doubles(r_.U2, r_.U2, N_, V_);
  const double e2 = ccs::dot_doubles(r_.U2, r_.G2, N_, V_);
  if (run_state.master) {
    std::printf("\n T1=%10.8lf, T2=%10.8lf, E2=%10.8lf\n\n", std::sqrt(q1), std::sqrt(q2), e2);
    std::fflush(stdout);
  }
  normalise_right();
  ec_ = ccs::broadcast(product(r_.T1, r_.T2, r_.Fvo, r_.vvoo));
}

// The step X = X - G / (D - w) from the extrapolated X and G: D the
// orbital-energy differences and w the excitation energy, so that D - w
// is the diagonal of the Jacobian less the state's eigenvalue. The ground
// state's step X - G / D overstates every denominator by w: its steps
// fall short, and those along the states below grow the iterate away from
// the state faster than a short history removes them. An element whose
// difference lies at or below w keeps half its unshifted denominator.
void state_solver::step(const ccs::vector_parts& v) const {
  const double w = E_ - ec_;
  drec_singles_shifted_divide(v.G1, v.G1, r_.eo, r_.ev, N_, V_, w);
  drec_doubles_shifted_divide(v.G2, v.G2, r_.eo, r_.ev, N_, V_, w);
  ccs::add_singles(v.T1, v.G1, -1.0, N_, V_);
  ccs::add_doubles(v.T2, v.G2, -1.0, N_, V_);
}

// Per pass: `pass` forms the residual and returns the energy to print; the
// shift by the state energy (the left residual then taken off U), the
// residual norm, the iteration line, the convergence test, DIIS on (X, G),
// the step and the normalisation (right: unit norm; left: <V | U> = 1).
template <class F>
dcc_solver_result state_solver::iterate(const ccs::vector_parts& v, bool right, F&& pass) {
  dcc_solver_result out;
  double nG = 0.0;
  history_.restart();
  for (int it = 0;;) {
    const double shown = pass();
    ccs::shift_residual(v, E_, N_, V_);
    if (!right) {
      // Off U: the share <U | (J^T - E) V> = <(J - E) U | V> is the right
      // vector's own residual seen by V, of the size of the threshold,
      // which no left vector removes.
      const double a = -product(r_.U1, r_.U2, v.G1, v.G2);
      ccs::add_singles(v.G1, r_.U1, a, N_, V_);
      ccs::add_doubles(v.G2, r_.U2, a, N_, V_);
    }
    nG = ccs::residual_norm2(v, N_, V_);
    int converged = 0;
    if (run_state.master) {
      std::printf(kLine, it, shown, std::sqrt(nG));
      std::fflush(stdout);
      converged = r_.threshold >= std::sqrt(nG) ? 1 : 0;
    }
    converged = ccs::broadcast(converged);
    out.passes = it + 1;
    if (converged) {
      out.converged = 1;
      break;
    }
    if (++it == r_.iterations) break;
    history_.extrapolate(v);
    step(v);
    if (right) {
      normalise_right();
    } else {
      const double b = product(r_.V1, r_.V2, r_.U1, r_.U2);
      scale(r_.V1, r_.V2, run_state.master ? 1.0 / b : 0.0);
    }
  }
  out.residual = ccs::broadcast(std::sqrt(nG));
  return out;
}

dcc_solver_result state_solver::right() {
  const dcc_state_records s = records(false);
  const ccs::vector_parts v{r_.U2, r_.G2, r_.U1, r_.G1};
  dcc_solver_result out = iterate(v, true, [&] {
    dcc_residual_ccsd_state(s);
    if (r_.ao_ladder)
      dcc_ladder_ao(r_.eri, r_.coef, r_.Tao, r_.Gao, r_.U2, r_.G2, r_.n, r_.c0, N_, V_);
    energy_slope_terms(false);
    // U has unit norm: the Rayleigh quotient.
    E_ = ccs::broadcast(ccs::residual_product(v, N_, V_));
    if (run_state.master) *r_.total_energy = E_ + *r_.reference_energy;
    return E_;
  });
  out.energy = E_;
  if (!out.converged)
    ccs::report_not_converged("CCSD excited state (right vector)", out.passes, out.residual,
                              r_.threshold);
  return out;
}

void state_solver::summary() const {
  if (run_state.master) {
    std::printf(" Total Energy = %15.8lf\n", *r_.total_energy);
    std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(f1_), std::sqrt(f2_));
    std::fflush(stdout);
  }
  dcc_list_largest_singles(r_.U1, 0, N_, V_, 16, 0.1);
  dcc_list_largest_doubles(r_.U2, 0, N_, V_, 32, 0.1);
}

dcc_solver_result state_solver::left() {
  ccs::set_singles(r_.V1, r_.U1, 1.0, N_, V_);
  ccs::set_doubles(r_.V2, r_.U2, 1.0, N_, V_);
  const dcc_state_records s = records(true);
  const ccs::vector_parts v{r_.V2, r_.G2, r_.V1, r_.G1};
  dcc_solver_result out = iterate(v, false, [&] {
    dcc_ccsdsd_residual(s);
    if (r_.ao_ladder)
      dcc_ladder_ao(r_.eri, r_.coef, r_.Zao, r_.Yao, r_.V2, r_.G2, r_.n, r_.c0, N_, V_);
    energy_slope_terms(true);
    // The transition value with the right vector; the shift uses E.
    return product(r_.U1, r_.U2, r_.G1, r_.G2);
  });
  out.energy = E_;
  if (!out.converged)
    ccs::report_not_converged("CCSD excited state (left vector)", out.passes, out.residual,
                              r_.threshold);
  return out;
}

} // namespace

dcc_ccsd_state_result dcc_solve_ccsd_state(const dcc_ccsd_state_request& r) {
  ccs::check_settings(r.K, r.iterations, dcc_max_diis_states);
  for (const char* t : kTermTimers) timer_op(t, '0');
  dcc_ccsd_state_result out;
  {
    state_solver s(r);
    s.start();
    out.right = s.right();
    s.summary();
    if (out.right.converged && r.left != 0) {
      out.left = s.left();
      out.overlap = s.overlap();
    }
  }
  for (const char* t : kTermTimers) timer_op(t, 'r');
  return out;
}

} // namespace talvero
