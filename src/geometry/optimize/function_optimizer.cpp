// OPT_N1: a Cartesian nonlinear conjugate-gradient optimiser that needs
// gradients only. It minimises the energy or, in function mode, the squared
// gradient norm (whose gradient 2 H G comes from central differences of
// gradients), with a secant line search along each direction; optional
// model-Hessian preconditioning, fixed internal coordinates and one frozen
// fragment. The master computes; all processes evaluate in step.
#include "geometry/coordinates/fixed_coordinates.hpp"
#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/model_hessian/model_hessian.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr double kModelShiftFunctionOptimizer = 0.0009765625;  // 2^-10 added to the model Hessian
constexpr int kConstraintSteps = 32;
constexpr int kModelSolveSteps = 256;

// These defaults stand for keys the input leaves out, except steps[0], whose 0 is replaced before
// the group is read because it depends on the molecule.
struct SettingsFunctionOptimizer {
  int function = 0;
  double delta = 0.001;
  double tol = 1e-6;
  double trust = 1.0;
  int steps[2] = {0, 8};
  int fragment = 0;
  int model = 0;
  double h0 = 1.0;
  int print = 1;
};

constexpr InpKeySpec kOptN1Keys[] = {
    inp_int("function")
        .nonzero_on("as 1")
        .def("0")
        .means("0: the energy; nonzero: the squared gradient norm is minimised"),
    inp_real("delta").in(inp_above_to(0, 1)).or_({-1, 0, false, true}, "its size").def("0.001").means(
        "the gradient step of the squared-norm mode"),
    inp_real("tolerance").in(inp_above_to(0, 0.1)).def("1e-6").unit("hartree/bohr").means(
        "convergence on the largest gradient component"),
    inp_real("trust").in(inp_above_to(0, 10)).def("1").unit("bohr").means(
        "the largest atomic displacement of a line step"),
    inp_int("steps", 2).in(inp_span(1, 1000000)).or_(inp_below(1), "1").def("5 (3N - L); 8").means(
        "the number of directions and the points of each line search (a value below 1 is 1)"),
    inp_int("fragment").in(inp_span(0, 100000)).or_(inp_below(0), "none, as 0").def("0").means(
        "the fragment (from 1, one of the molecule's) that is held fixed (0 or less: none)"),
    inp_int("model")
        .nonzero_on("as 1")
        .def("0")
        .means("nonzero: model-Hessian preconditioning"),
    inp_real("h0").in(inp_above_to(0, 1e3)).def("1").unit("hartree/bohr^2").means(
        "the curvature of the first line search"),
    inp_int("print").def("1").means(
        "the geometry in the report: 0 (or less) only at the end, 1 at the start of each line"
        " search and at the end, above 1 before every evaluation"),
};

// n is the number of Cartesian coordinates and L that of fixed internal coordinates, so the
// default number of directions follows the free ones: 10 atoms with 2 constraints give 5 (30 - 2)
// = 140.
SettingsFunctionOptimizer read_settings_function_optimizer(int n, int L) {
  SettingsFunctionOptimizer s;
  s.steps[0] = 5 * (n - L);
  if (inp_read_group(stdin, inp_table_optimize_opt_n1,
                     {{"function", &s.function},
                      {"delta", &s.delta},
                      {"tolerance", &s.tol},
                      {"trust", &s.trust},
                      {"steps", s.steps},
                      {"fragment", &s.fragment},
                      {"model", &s.model},
                      {"h0", &s.h0},
                      {"print", &s.print}}) != 0)
    run_abort();
  s.delta = std::fabs(s.delta);
  s.function = s.function != 0 ? 1 : 0;
  s.model = s.model != 0 ? 1 : 0;
  // Clamped after reading, so that the computed default is covered too: with n = L it would be 0
  // directions, and no gradient would be evaluated at all.
  s.steps[0] = std::max(1, s.steps[0]);
  s.steps[1] = std::max(1, s.steps[1]);
  return s;
}

// The job's state on the master.
struct State {
  // Filled by set_up on the master only. Elsewhere mol stays null, n stays 0 and the vectors stay
  // empty, so every use outside a collective call needs a master guard.
  SettingsFunctionOptimizer set;
  molecule_rec* mol = nullptr;
  int n = 0, L = 0;
  std::vector<int> list;
  Vec targets;
  double tol_c = 0.0;
  int first = 0, count = 0;  // frozen atoms
  // G is the energy gradient and g that of the objective; they are equal in energy mode. x_prev
  // and g_prev belong to the start of the current line search, and d is its direction.
  Vec x, x_prev, g, g_prev, G, d;
  double energy = 0.0, ge = 0.0, F = 0.0;
};

// With no frozen fragment count is 0, the range is empty and v is left as it is.
void zero_fragment(Vec& v, const State& st) {
  std::fill(v.begin() + 3L * st.first, v.begin() + 3L * (st.first + st.count), 0.0);
}

// The projection is taken at st.x, so x must be the geometry at which v was evaluated.
void project(Vec& v, State& st) {
  if (st.L > 0)
    opt_constraint_project(v.data(), st.x.data(), st.list.data(), st.n, st.L, st.tol_c);
}

void store_geometry(State& st) {
  std::copy(st.x.begin(), st.x.end(), st.mol->coords);
  mol_store(rec::Molecule, st.mol);
}

// Collective: one gradient evaluation at the master's x; the master reads
// the energy gradient into out.
void evaluate_gradient(State& st, bool master, Vec& out) {
  // The geometry has to be in the record before the evaluation starts. The evaluation itself
  // stands outside the master branches because all processes take part in it.
  if (master) {
    if (st.set.print > 1) out_print_molecule(st.mol->z, st.x.data(), st.mol->natom, 0);
    store_geometry(st);
  }
  opt_job_evaluate(1);
  if (master) {
    rec_read_as(rec::Energy, &st.energy, 1);
    rec_read_as(rec::Gradient, out.data(), st.n);
  }
}

// Collective: the objective gradient g at x (energy mode: the projected
// energy gradient; function mode: the gradient 2 H G of F = G.G).
void objective_gradient(State& st, bool master, int function) {
  evaluate_gradient(st, master, st.G);
  if (master) {
    // Constraint and frozen components are removed before the norm is taken, so ge, F and the
    // difference step below measure only what the optimiser is able to reduce.
    project(st.G, st);
    zero_fragment(st.G, st);
    st.ge = vec_max_block_norm(st.G.data(), st.n, 3);
    if (!function) st.g = st.G;
  }
  if (!function) return;
  double c = 0.0;
  Vec saved, plus, minus;
  if (master) {
    st.F = vec_dot(st.G.data(), st.G.data(), st.n);
    // Scales the displacement so that the atom with the largest gradient moves by delta: ge = 0.01
    // and delta = 0.001 give c = 0.1. The cap of 100 limits c near a stationary point and also
    // serves ge = 0, where the quotient has no value.
    c = st.ge > 0.0 ? std::min(st.set.delta / st.ge, 100.0) : 100.0;
    std::printf(" cg=%10.6lf dg=%8.6lf\n", c, c * st.ge);
    saved = st.x;
    plus.assign(st.n, 0.0);
    minus.assign(st.n, 0.0);
    for (int i = 0; i < st.n; ++i) st.x[i] = saved[i] + c * st.G[i];
  }
  // Both displaced evaluations overwrite st.energy, so the value at the centre is kept here and
  // put back afterwards.
  const double energy = st.energy;
  evaluate_gradient(st, master, plus);
  if (master)
    for (int i = 0; i < st.n; ++i) st.x[i] = saved[i] - c * st.G[i];
  evaluate_gradient(st, master, minus);
  if (master) {
    st.energy = energy;
    // Dividing by c rather than 2c supplies the factor 2 of 2 H G: the difference of the two
    // gradients is about 2c H G.
    for (int i = 0; i < st.n; ++i) st.g[i] = (plus[i] - minus[i]) / c;
    // x goes back to the centre before the projection, which reads it, and the record is rewritten
    // so that it does not keep the last displaced geometry.
    st.x = saved;
    store_geometry(st);
    project(st.g, st);
    zero_fragment(st.g, st);
  }
}

void print_header(const State& st) {
  const SettingsFunctionOptimizer& s = st.set;
  std::printf("\n\n Optimize: f=%s tol=%12.10lf Nit=%d,%d h=%d\n", s.function ? "|g|" : "E", s.tol,
              s.steps[0], s.steps[1], s.model);
  if (s.function) std::printf(" dg=%8.6lf\n", s.delta);
  if (st.count > 0) std::printf(" i0=%d,%d\n", st.first + 1, st.first + st.count);
  std::fflush(stdout);
}

// Master set-up: molecule, constraints, settings, frozen fragment, start on
// the constraint surface.
void set_up(State& st) {
  // The order matters: the molecule gives n, the constraint list gives L, and both are needed for
  // the default step count. The tolerance for the constraints then follows from the one just read,
  // a thousandth of it.
  st.mol = mol_load(0, rec::Molecule);
  st.n = 3 * st.mol->natom;
  st.L = opt_read_fixed_coordinates(st.list, st.targets, st.mol);
  st.set = read_settings_function_optimizer(st.n, st.L);
  st.tol_c = 0.001 * st.set.tol;
  if (st.set.fragment > st.mol->nfrag) {
    std::printf("\n fragment %d? the molecule has %d\n", st.set.fragment, st.mol->nfrag);
    run_abort();
  }
  if (st.set.fragment >= 1) {
    // Atoms are numbered through the fragments in order, so the sizes before the chosen one add up
    // to its first atom: sizes 3, 5, 4 and fragment 3 give first = 8 and count = 4.
    for (int f = 0; f < st.set.fragment - 1; ++f) st.first += st.mol->frag_natom[f];
    st.count = st.mol->frag_natom[st.set.fragment - 1];
  }
  print_header(st);
  st.x.assign(st.mol->coords, st.mol->coords + st.n);
  for (Vec* v : {&st.x_prev, &st.g, &st.g_prev, &st.G, &st.d}) v->assign(st.n, 0.0);
  if (st.L > 0)
    opt_constraint_solve(st.x.data(), nullptr, st.targets.data(), st.list.data(), st.n, st.L,
                         st.tol_c, 1, kConstraintSteps);
}

} // namespace

void opt_function_optimizer() {
  const bool master = run_state.master != 0;
  State st;
  int shared[5] = {0, 0, 0, 0, 0};  // function, atoms, directions, points, model
  // The master's set-up runs while the others wait: its stops end every process.
  run_master_only([&] {
    set_up(st);
    shared[0] = st.set.function;
    shared[1] = st.mol->natom;
    shared[2] = st.set.steps[0];
    shared[3] = st.set.steps[1];
    shared[4] = st.set.model;
  });
  // Every process needs these values, because they decide how many collective evaluations and
  // model-Hessian calls it joins; differing counts would leave processes waiting for each other.
  message(shared, 5, MSG_INT, 0, 'b');
  const int function = shared[0];
  const int natom = shared[1];
  const int directions = shared[2];
  const int points = shared[3];
  const int model = shared[4];

  // alpha[i] is the position along d of point i of the current line search and gs[i] the slope d.g
  // there; both are refilled from index 0 for each direction.
  Vec alpha(points, 0.0), gs(points, 0.0);
  double hs = 0.0, line_tol = 0.0, dmax = 0.0;
  // 0 means go on, 1 that the slope along the current line is small enough, and 2 that the whole
  // optimisation has converged.
  int flag = 0;
  int it = 0;
  for (; it < directions && flag != 2; ++it) {
    for (int i = 0; i < points; ++i) {
      // The first point of a later line search is the last of the previous.
      if (i > 0 || it == 0) objective_gradient(st, master, function);
      flag = 0;
      // The master's verdict while the others wait: its stop ends every process.
      run_master_only([&] {
        if (st.set.print == 1 && i == 0) out_print_molecule(st.mol->z, st.x.data(), natom, 0);
        opt_require_finite(st.g.data(), st.n, "the gradient of the conjugate-gradient optimiser");
        const double gmax = vec_max_block_norm(st.g.data(), st.n, 3);
        // Convergence is tested on the objective's gradient, which in function mode is 2 H G, not
        // the energy gradient printed as ge.
        flag = gmax <= st.set.tol ? 2 : 0;
        const char* mark = flag == 2 ? " *" : "";
        if (function)
          std::printf("It=%4d,%d: E=%18.10lf ge=%12.10lf F=%14.12lf g=%12.10lf%s\n", it, i,
                      st.energy, st.ge, st.F, gmax, mark);
        else
          std::printf("It=%4d,%d: E=%18.10lf g=%12.10lf%s\n", it, i, st.energy, gmax, mark);
        std::fflush(stdout);
      });
      // The verdict is shared before anyone branches on it, so that all processes leave the loops
      // at the same point.
      message(&flag, 1, MSG_INT, 0, 'b');
      if (flag == 2) break;

      if (i == 0) {
        // New search direction, preconditioned and conjugated.
        if (master) st.d = st.g;
        // All processes enter the solver, and those other than the master pass null pointers and
        // an empty vector.
        if (model) {
          Vec step(master ? st.n : 0);
          path_model_hessian_solve(master ? step.data() : nullptr, master ? st.g.data() : nullptr,
                                   master ? st.x.data() : nullptr, master ? st.mol->z : nullptr,
                                   natom, kModelSolveSteps, kModelShiftFunctionOptimizer, 0.01 * st.set.tol);
          if (master)
            for (int k = 0; k < st.n; ++k) st.d[k] = -step[k];
        }
        if (master) {
          // s and y span the whole previous line search, from its saved start to the present
          // point. Subtracting beta s with beta = d.y / s.y makes the new d orthogonal to y: d.y =
          // 0.06 and s.y = 0.2 give beta = 0.3 and 0.06 - 0.3 * 0.2 = 0.
          if (it > 0) {
            Vec s(st.n), y(st.n);
            for (int k = 0; k < st.n; ++k) {
              s[k] = st.x[k] - st.x_prev[k];
              y[k] = st.g[k] - st.g_prev[k];
            }
            const double sy = vec_dot(s.data(), y.data(), st.n);
            const double gg = vec_dot(st.g_prev.data(), st.g_prev.data(), st.n);
            std::printf("dy=%20.15lf %20.15lf\n", sy, gg);
            // A pair without positive curvature falls back to the old squared gradient as
            // denominator; if that is zero as well, beta is 0 and d stays unconjugated.
            const double D = sy > 0.0 ? sy : gg;
            const double beta = D != 0.0 ? vec_dot(st.d.data(), y.data(), st.n) / D : 0.0;
            for (int k = 0; k < st.n; ++k) st.d[k] -= beta * s[k];
          }
          // Preconditioning can put components back on the frozen atoms, so they are cleared
          // again, and before the normalisation, so that the unit length counts moving atoms only.
          zero_fragment(st.d, st);
          const double norm = std::sqrt(vec_dot(st.d.data(), st.d.data(), st.n));
          if (norm > 0.0)
            for (double& v : st.d) v /= norm;
          // The largest atomic displacement per unit of ds, used below to turn the trust length
          // into a limit on ds.
          dmax = vec_max_block_norm(st.d.data(), st.n, 3);
        }
        // First curvature guess for the line: the model's d.Hd for the unit vector d, or h0 on the
        // very first line. Without a model, later lines start from the last curvature of the line
        // before.
        if (model) {
          Vec hd(master ? st.n : 0);
          path_model_hessian_apply(master ? hd.data() : nullptr, master ? st.d.data() : nullptr,
                                   master ? st.x.data() : nullptr, master ? st.mol->z : nullptr,
                                   natom, 1, kModelShiftFunctionOptimizer);
          if (master) hs = vec_dot(st.d.data(), hd.data(), st.n);
        } else if (it == 0) {
          hs = st.set.h0;
        }
        if (master) {
          // Saved before the first move, as the next direction is conjugated with the change from
          // here.
          st.x_prev = st.x;
          st.g_prev = st.g;
          alpha[0] = 0.0;
          gs[0] = vec_dot(st.d.data(), st.g.data(), st.n);
        }
      } else if (master) {
        gs[i] = vec_dot(st.d.data(), st.g.data(), st.n);
        // Secant estimate of the curvature from the last two slopes. Slopes 0.05 at 0 and 0.01 at
        // -0.05 give hs = 0.8, and the next step is -0.01 / 0.8 = -0.0125.
        hs = (gs[i] - gs[i - 1]) / (alpha[i] - alpha[i - 1]);
      }

      // Secant step along d, limited to the trust length.
      double ds = 0.0;
      // The master's step while the others wait: its stop ends every process.
      run_master_only([&] {
        opt_require_finite(st.d.data(), st.n, "the search direction of the conjugate-gradient"
                                               " optimiser");
        opt_require_finite(&gs[i], 1, "the slope along the search direction");
        // The absolute value keeps the step downhill where the curvature is negative, and the
        // floor keeps the quotient finite where it vanishes. As ds takes its sign from the slope
        // alone, d itself may point uphill.
        hs = std::max(std::fabs(hs), 1e-5);
        ds = -gs[i] / hs;
        // Shortens the step but keeps its sign: ds = -4 with dmax = 0.5 would move an atom by 2,
        // so a trust length of 1 gives ds = -2.
        if (std::fabs(ds) * dmax > st.set.trust) ds = ds * st.set.trust / (std::fabs(ds) * dmax);
        // Fixed at the first point for the whole line: the slope has to fall to an eighth of its
        // starting size, or to the overall tolerance if that is smaller.
        if (i == 0) line_tol = std::min(st.set.tol, 0.125 * std::fabs(gs[0]));
        flag = std::fabs(gs[i]) <= line_tol ? 1 : 0;
        std::printf("gs=%11.8lf hs=%11.8lf ds=%11.8lf%s\n", gs[i], hs, ds, flag == 1 ? " *" : "");
      });
      message(&flag, 1, MSG_INT, 0, 'b');
      // A small slope at point 0 does not end the line, as the direction has not been tried yet.
      // Leaving before the move keeps x at the evaluated point, so the next line can reuse its
      // gradient and energy.
      if ((flag == 1 && i > 0) || i + 1 == points) break;
      if (master) {
        alpha[i + 1] = alpha[i] + ds;
        for (int k = 0; k < st.n; ++k) st.x[k] += ds * st.d[k];
        // A straight move leaves the constraint surface, so x is brought back onto it before the
        // next evaluation.
        if (st.L > 0)
          opt_constraint_solve(st.x.data(), st.d.data(), st.targets.data(), st.list.data(), st.n,
                               st.L, st.tol_c, 1, kConstraintSteps);
      }
    }
    // Leaves without the loop's increment, so the reported step count is the number of line
    // searches finished before this one.
    if (flag == 2) break;
  }

  if (!master) return;
  std::copy(st.x.begin(), st.x.end(), st.mol->coords);
  if (flag == 2) {
    std::printf("\n CONVERGED in %d steps\n\n", it);
    if (st.set.print > 0) out_print_molecule(st.mol->z, st.x.data(), natom, 0);
    out_write_molecule_group(stdout, st.mol, "MOL>", 0);
    std::printf("MOL> Energy = %17.10lf\n", st.energy);
  } else {
    // The last evaluated geometry, tagged as not converged.
    std::printf("\n NOT CONVERGED after %d search directions\n\n", directions);
    out_write_molecule_group(stdout, st.mol, "mol>", 0);
    std::printf("mol> Energy = %17.10lf\n", st.energy);
    opt_note_unconverged_search();
  }
  std::fflush(stdout);
  mem(st.mol, 0, -1);
}

const InpGroupTable inp_table_optimize_opt_n1 =
    inp_group_table("optimize", "optimize-opt-n1", "OPT_N1", kOptN1Keys);

} // namespace talvero
