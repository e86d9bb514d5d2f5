// The pair-coordinate evaluators of the DM model (codes -3/-2 and -9).
#include "models/dm_pair/dm_pair_evaluators.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm/dm_charge_relax.hpp"
#include "models/dm/dm_evaluator.hpp"
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_std_kernels.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"
#include "models/dm_pair/dm_density.hpp"
#include "models/dm_pair/dm_objective.hpp"
#include "models/dm_pair/dm_solvers.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"

#include <cstddef>
#include <vector>

namespace talvero {
namespace {

constexpr double kStartAngle = 1.0471975511965976; // pi/3
constexpr double kTol12 = 0.000244140625;          // 2^-12
constexpr double kTol16 = 1.52587890625e-05;       // 2^-16
constexpr double kTol24 = 5.960464477539063e-08;   // 2^-24
constexpr double kTol32 = 2.3283064365386963e-10;  // 2^-32
constexpr double kMaxStep = 0.015625;              // 2^-6

// The objective's per-atom and per-pair data of one geometry, and the
// variable vector with its start values.
struct pair_stage {
  std::vector<int> tix, flags;
  std::vector<double> targets, w, fit, S, x;
  int n = 0, b = 0, nf = 0, P = 0, layout = 0, e = 0;
  dm_objective_context ctx(const double* R, double a2) const {
    return {S.data(), targets.data(), R, 0.0, a2, w.data(), fit.data(), flags.data(), n, e};
  }
};

// Types, flags, weights and the switch vector; targets left to the caller.
void stage_setup(pair_stage& s, const dm_pair_model_args& a, int layout, int e) {
  const int n = a.n;
  s.n = n;
  s.layout = layout;
  s.e = e;
  s.tix.assign(n, 0);
  s.flags.assign(n, 0);
  std::vector<int> levels(2 * static_cast<std::size_t>(n));
  dm_require_types(s.tix.data(), levels.data(), a.element_numbers, a.params, n);
  dm_require_distinct(a.positions, n);
  dm_atom_set_counts(s.flags.data(), &s.nf, s.tix.data(), a.params, n);
  s.b = dm_count_nonzero(s.flags.data(), n);
  s.P = dm_pair_count(n, s.b, layout);
  s.w.assign(static_cast<std::size_t>(n + s.b), 0.0);
  dm_atom_oa_weights(s.w.data(), s.flags.data(), s.tix.data(), a.params, n);
  s.fit.assign(static_cast<std::size_t>(n) * (n - 1) / 2 + static_cast<std::size_t>(s.b) *
                                                               (s.b > 0 ? s.b - 1 : 0),
               0.0);
  dm_pair_ob_weights(s.fit.data(), s.flags.data(), s.tix.data(), a.params, n);
  s.S.assign(dm_switch_vector_length(s.flags.data(), n), 0.0);
  dm_pair_switch_vector(s.S.data(), a.positions, s.flags.data(), s.tix.data(), a.params, n);
}

// Start values: angles pi/3, pair values sqrt of the switch values, pi
// vectors along the bonds, atom variables 0.
void stage_start(pair_stage& s, const double* R) {
  s.x.assign(dm_variable_count(s.flags.data(), s.n, s.layout, s.e), 0.0);
  if (s.layout == 0) {
    for (int k = 0; k < s.b; ++k) s.x[k] = kStartAngle;
    dm_bond_pair_features(s.x.data() + s.b, s.S.data(), R, s.flags.data(), s.n, 0, kStartAngle);
  } else {
    dm_bond_pair_features(s.x.data(), s.S.data(), R, s.flags.data(), s.n, 1, kStartAngle);
  }
}

void print_coords(const pair_stage& s, const double* R) {
  dm_print_pair_coords(s.x.data(), R, s.flags.data(), s.n, s.layout, 0.0);
}

dm_solver_settings settings(double tol, double step, int layout, int maxit, int print,
                            double block_coefficient = 0) {
  dm_solver_settings st;
  st.tolerance = tol;
  st.step = step;
  st.block_coefficient = block_coefficient;
  st.layout = layout;
  st.max_iterations = maxit;
  st.print = print;
  return st;
}

// Density matrix (atom variables on the diagonal, halved) and pair orders.
void stage_outputs(const pair_stage& s, const dm_pair_model_args& a) {
  const double* R = a.positions;
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
    dm_density_print(s.targets.data(), s.x.data(), R, s.flags.data(), s.nf, s.n, s.layout, s.e);
  }
  if (a.density) {
    dm_density_matrix(a.density, s.x.data(), s.x.data() + s.P, R, s.flags.data(), s.n, s.layout,
                      1);
    const std::size_t m = static_cast<std::size_t>(s.nf) * (s.nf + 1) / 2;
    for (std::size_t k = 0; k < m; ++k) a.density[k] *= 0.5;
    if (a.option == 3) dm_density_cube(a.density, s.flags.data(), s.n);
  }
  if (a.pair_orders) dm_pair_orders(a.pair_orders, s.x.data(), R, s.flags.data(), s.n, s.layout);
}

} // namespace

void dm_eval_m3(const dm_pair_model_args& a) {
  if (a.n <= 0) return;
  constexpr int kBits = 3;
  constexpr double kPop = 2.0;
  pair_stage s;
  stage_setup(s, a, a.layout ? 1 : 0, kBits);
  s.targets.assign(a.n, 0.0);
  dm_atom_valence(s.targets.data(), s.tix.data(), a.params, a.n);
  const double* R = a.positions;
  const dm_objective_context c = s.ctx(R, kPop);
  if (a.print) dm_print_pair_switch_vector(nullptr, s.S.data(), s.flags.data(), s.n);
  stage_start(s, R);
  if (a.print) print_coords(s, R);
  if (s.layout == 0) {
    dm_opt_quartic(s.x.data(), c, settings(kTol32, 0, 0, 512, a.print, kPop));
    if (a.print) print_coords(s, R);
    dm_density_blocks(s.x.data() + s.P, s.x.data(), s.targets.data(), R, s.w.data(),
                      s.flags.data(), 0.5, s.n);
  } else {
    // One refinement of the start values from their own atom blocks.
    std::vector<double> B(dm_block_length(s.flags.data(), s.n)), y(s.x.begin(),
                                                                   s.x.begin() + s.P);
    dm_blocks_ph(B.data(), s.x.data(), R, s.flags.data(), s.n);
    dm_coord_refine_ph(B.data(), y.data(), s.x.data(), s.S.data(), R, s.flags.data(), s.n);
    for (int k = 0; k < s.P; ++k) s.x[k] = y[k];
    if (a.print) print_coords(s, R);
  }
  dm_opt_cg(s.x.data(), c, settings(kTol24, kMaxStep, s.layout, 512, a.print));
  if (a.print) print_coords(s, R);
  const int rc = dm_opt_newton(s.x.data(), c, settings(kTol24, kMaxStep, s.layout, 256, a.print));
  if (rc == -1 && a.status) *a.status = 1;
  stage_outputs(s, a);
}

void dm_eval_m9(const dm_pair_model_args& a) {
  if (a.n <= 0) {
    if (a.status) *a.status = 0;
    return;
  }
  constexpr int kBits = 11;
  constexpr double kPop = 1.0;
  pair_stage s;
  // Charge stage: the populations are the targets of the pair stage.
  s.targets.assign(a.n, 0.0);
  dm_eval_charge_relax(s.targets.data(), a.positions, a.element_numbers, a.status, a.params,
                       a.total_charge, a.n, a.print);
  if (a.populations)
    for (int i = 0; i < a.n; ++i) a.populations[i] = s.targets[i];
  stage_setup(s, a, 0, kBits);
  const double* R = a.positions;
  const dm_objective_context c = s.ctx(R, kPop);
  stage_start(s, R);
  if (a.print) print_coords(s, R);
  dm_opt_quartic(s.x.data(), c, settings(kTol12, 0, 0, 128, a.print, kPop));
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
  }
  dm_opt_cg(s.x.data(), c, settings(kTol16, kMaxStep, 0, 512, a.print));
  if (a.print) {
    print_coords(s, R);
    dm_print_atom_blocks(s.x.data() + s.P, s.flags.data(), s.n);
  }
  const int rc = dm_opt_newton(s.x.data(), c, settings(kTol24, kMaxStep, 0, 256, a.print));
  if (rc == -1 && a.status) *a.status = 1;
  stage_outputs(s, a);
}

} // namespace talvero
