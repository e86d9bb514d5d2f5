// Iteration phase of the parametrisation: objective with derivatives,
// eigen-decomposition of the Gauss-Newton Hessian, level-shifted trust
// steps with a golden-ratio search along the radius, parameter listings.
#include "models/model_fit/fit_iterations.hpp"

#include "models/model_fit/fit_helpers.hpp"
#include "models/model_fit/fit_report.hpp"
#include "molecule/molecule_record.hpp"
#include "models/bond_model/bm_params.hpp"
#include "models/dm/dm_params.hpp"
#include "models/im_model/im_record.hpp"
#include "models/mm/mm_params.hpp"
#include "models/mm0/mm0_writers.hpp"
#include "models/model_fit/fit_objective.hpp"
#include "models/model_parameters.hpp"
#include "models/mm0/mm0_params.hpp"
#include "models/qm_params/qm_record.hpp"
#include "models/qm_params/qm_text.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {

namespace {

// Positive root of x*x + x = 1, about 0.618. The line search multiplies a radius by it to shrink
// and divides by it to grow, which is a factor of about 1.618.
constexpr double fit_iter_phi = 0.6180339887498949;
// Relative width below which a golden-section bracket holds one radius.
constexpr double fit_iter_bracket = 1e-12;

// The master's value of one control int, on every process.
int fit_iter_bcast(int value) {
  // Every process has to reach this call. What the others pass in is overwritten, so they may hand
  // over anything.
  message(&value, 1, MSG_INT, 0, 'b');
  return value;
}

double fit_iter_norm(const std::vector<double>& v) {
  double s = 0.0;
  for (double a : v) s += a * a;
  return std::sqrt(s);
}

// The master's work space of the iterations.
struct fit_iter_space {
  // residuals and weighted hold the molecules' blocks one after another; half the sum of their
  // products is a molecule's share of the objective.
  std::vector<double> residuals, weighted, reaction_errors;
  // H is the packed lower triangle, V holds the eigenvectors by rows and w the eigenvalues. g, dx
  // and x0 are in parameters, while gq and d are the gradient and step in the eigenvector basis.
  // gp and gm serve the difference Hessian.
  std::vector<double> H, Hwork, V, w, g, gp, gm, gq, d, dx, dx_prev, x0;
  // Square sums per molecule at the start of the iteration and at the latest trial; their
  // difference shows which molecule moved most.
  std::vector<double> terms_start, terms_now;
  std::vector<double> seconds;
  std::vector<int> status;
  // F belongs to the latest derivative evaluation; F0 is its copy that the trials of the line
  // search are measured against.
  double F = 0.0, F0 = 0.0;
};

// Sizes the master's arrays once before the first iteration. The extra element in H and V, and the
// minimum of one reaction, keep the arrays non-empty when there are no free parameters or no
// reactions.
void fit_iter_reserve(fit_iter_space& s, const fit_run& run) {
  const auto nf = static_cast<std::size_t>(run.nf);
  const auto n = static_cast<std::size_t>(run.n);
  s.residuals.assign(static_cast<std::size_t>(run.nres), 0.0);
  s.weighted.assign(static_cast<std::size_t>(run.nres), 0.0);
  s.reaction_errors.assign(static_cast<std::size_t>(std::max(run.nreact, 1)), 0.0);
  s.H.assign(nf * (nf + 1) / 2 + 1, 0.0);
  s.Hwork.assign(s.H.size(), 0.0);
  s.V.assign(nf * nf + 1, 0.0);
  for (auto* v : {&s.w, &s.g, &s.gp, &s.gm, &s.gq, &s.d, &s.dx, &s.dx_prev, &s.x0}) v->assign(nf, 0.0);
  s.terms_start.assign(n, 0.0);
  s.terms_now.assign(n, 0.0);
  s.seconds.assign(n, 0.0);
  s.status.assign(n, 0);
}

// Each molecule's weighted square sum (and its 17 category sums, added to
// sums when given); with print >= 0 and lines set, one line per molecule.
void fit_iter_molecule_terms(const fit_run& run, fit_iter_space& s, std::vector<double>& totals,
                             double* sums, bool lines) {
  // The blocks have different lengths, so the start of each is known only by adding up the lengths
  // returned for the molecules before it. The order of run.refs must therefore match the residual
  // layout.
  std::size_t at = 0;
  for (int k = 0; k < run.n; ++k) {
    const fit_ref_rec& ref = run.refs[static_cast<std::size_t>(k)];
    double total = 0.0;
    double terms[fit_weight_count] = {};
    const int len = qm_fit_molecule_terms(&total, terms, s.residuals.data() + at,
                                          s.weighted.data() + at, ref, ref.N, run.flag_c, run.level);
    totals[static_cast<std::size_t>(k)] = total;
    // The category sums are added to, not set, so the caller must start them at zero.
    if (sums)
      for (int c = 0; c < fit_weight_count; ++c) sums[c] += terms[c];
    if (lines && run.opt.print >= 0)
      std::printf(" %-24s %10.6lf e %9.6lf g %9.6lf r %9.6lf h %9.6lf q %9.6lf a %9.6lf c6 %9.6lf"
                  " v %9.6lf u %9.6lf p %9.6lf c %9.6lf cc %9.4lf b %9.6lf f %9.6lf d %9.6lf"
                  " ff %9.6lf zz %9.6lf\n",
                  run.names[static_cast<std::size_t>(k)], total, terms[0], terms[1], terms[2],
                  terms[3], terms[4], terms[5], std::fabs(terms[6]), terms[7], terms[8], terms[9],
                  terms[10], terms[11], terms[12], terms[13], terms[14], terms[15], terms[16]);
    at += static_cast<std::size_t>(len);
  }
}

void fit_iter_print_results(const fit_run& run, const fit_iter_space& s) {
  std::vector<const molecule_rec*> mols(run.molecules.begin(), run.molecules.end());
  qm_fit_print_results(s.residuals.data(), run.reference.data(), run.reaction_coefs.data(),
                       run.x.data(), run.function_coefs.data(), run.function_targets.data(),
                       s.seconds.data(), mols.data(), run.refs.data(), run.names.data(),
                       s.status.data(), run.descriptors.data(), run.lists.data(), run.n, run.nreact,
                       run.nf, run.nfunc, run.flag_c, run.level, run.opt.print > 1);
}

const char* fit_iter_param_name(const fit_run& run, int k) {
  return run.descriptors[static_cast<std::size_t>(run.lists[static_cast<std::size_t>(k)])].name;
}

// With timer set: new cost estimates from the times of the last iteration
// and a new distribution of the molecules.
void fit_iter_rebalance(fit_run& run, const std::vector<double>& measured) {
  if (run_state.master) {
    double sum_measured = 0.0, sum_estimated = 0.0;
    for (int k = 0; k < run.n; ++k) {
      sum_measured += measured[static_cast<std::size_t>(k)];
      sum_estimated += run.t2[static_cast<std::size_t>(k)];
    }
    // The ratio brings old estimates to the scale of the new times. If 30 s were measured against
    // an estimated 10, tt is 3, and a molecule without a time and with estimate 2 is now counted
    // as 6.
    const double tt = sum_estimated > 0.0 ? sum_measured / sum_estimated : 1.0;
    std::printf(" tt=%10.4e\n", tt);
    for (int k = 0; k < run.n; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      run.t2[kk] = measured[kk] > 0.0 ? measured[kk] : run.t2[kk] * tt;
      // t1 is the cost without derivatives, used for the line-search trials, and t2 the cost with
      // them. For t2 = 70 and np = 3 this gives t1 = 10.
      run.t1[kk] = run.t2[kk] / (2.0 * run.np[kk] + 1.0);
    }
    const int P = run_state.nproc;
    std::vector<double> l1(static_cast<std::size_t>(P)), l2(static_cast<std::size_t>(P));
    // Two distributions are made because the two kinds of evaluation cost differently: owner1 goes
    // to the trials, owner2 to the evaluations with a gradient.
    qm_fit_balance(l1.data(), run.t1.data(), run.owner1.data(), run.n, P);
    qm_fit_balance(l2.data(), run.t2.data(), run.owner2.data(), run.n, P);
    for (int p = 0; p < P; ++p)
      std::printf(" n=%2d t=%10.1lf,%10.1lf\n", p, l1[static_cast<std::size_t>(p)],
                  l2[static_cast<std::size_t>(p)]);
  }
  // All processes must agree on who owns which molecule, so the master's owners are sent out
  // before the next evaluation.
  message(run.owner1.data(), run.n, MSG_INT, 0, 'b');
  message(run.owner2.data(), run.n, MSG_INT, 0, 'b');
}

// The objective value, the per-molecule and per-category sums and the
// result report after the derivative evaluation of an iteration.
void fit_iter_report_start(const fit_run& run, fit_iter_space& s) {
  std::printf("\n   F=%12.10lf\n", s.F);
  double sums[fit_weight_count] = {};
  // This fills terms_start, which fit_iter_report_trial later subtracts, so it has to run before
  // the trials overwrite the residuals.
  fit_iter_molecule_terms(run, s, s.terms_start, sums, true);
  double R = 0.0;
  for (int r = 0; r < run.nreact; ++r) {
    const double e = s.reaction_errors[static_cast<std::size_t>(r)];
    // A reaction counts half its weight times the squared error: weight 2 and error 0.1 add 0.01.
    const double term = 0.5 * run.reaction_weights[static_cast<std::size_t>(r)] * e * e;
    R += term;
    if (run.opt.print >= 0) std::printf(" react. %4d %12s  e=%9.6lf\n", r + 1, "", term);
  }
  std::printf(" fwf: e=%9.6lf,%9.6lf g=%9.6lf r=%9.6lf h=%9.6lf q=%9.6lf a=%9.6lf c6=%9.6lf"
              " v=%9.6lf u=%9.6lf p=%9.6lf c=%9.6lf cc=%9.4lf b=%9.6lf f=%9.6lf d=%9.6lf"
              " ff=%9.6lf zz=%9.6lf\n",
              sums[0], R, sums[1], sums[2], sums[3], sums[4], sums[5], sums[6], sums[7], sums[8],
              sums[9], sums[10], sums[11], sums[12], sums[13], sums[14], sums[15], sums[16]);
  if (run.opt.print >= -1) fit_iter_print_results(run, s);
  if (run.n > 0)
    qm_fit_write_esp_files(run.opt.fesp, s.residuals.data(), run.reference.data(),
                           const_cast<const molecule_rec* const*>(run.molecules.data()),
                           run.refs.data(), run.name_text.data(), run.n, run.flag_c, run.level);
  // With nd set the Hessian is formed only after this report, so H would not yet belong to this
  // point.
  if (run.opt.print > 0 && !run.opt.nd)
    for (int k = 0; k < run.nf; ++k) {
      std::printf(" %-32s g= %10.6lf  H=", fit_iter_param_name(run, k), s.g[static_cast<std::size_t>(k)]);
      for (int j = 0; j <= k; ++j) std::printf(" %10.6lf", s.H[static_cast<std::size_t>(k * (k + 1) / 2 + j)]);
      std::printf("\n");
    }
  std::fflush(stdout);
}

// An objective that is not a finite number (a model value of a reference
// that is not: the molecule lines above show which) ends the fit on every
// process before a step is taken from it.
void fit_iter_stop_unless_finite(double F) {
  // Only the master's F is judged, and the verdict is broadcast so that all processes stop
  // together.
  int bad = run_state.master && !std::isfinite(F) ? 1 : 0;
  message(&bad, 1, MSG_INT, 0, 'b');
  if (!bad) return;
  if (run_state.master)
    std::printf("\n the objective is not a finite number (F=%g): a model value of a reference"
                " molecule above is not finite; the fit stops\n",
                F);
  run_stop_all();
}

// Every process: stops the run when the master's x moves name `refused`
// (the master's value; -1 none) outside what its reader takes, for the
// difference step of free parameter k.
void fit_iter_stop_if_refused(const fit_run& run, int refused, int k) {
  // The broadcast comes before the test, so every process takes the same branch. On a refusal the
  // master prints the reason before the common stop.
  message(&refused, 1, MSG_INT, 0, 'b');
  if (refused < 0) return;
  if (run_state.master) {
    const auto i = static_cast<std::size_t>(refused);
    std::printf("\n the difference Hessian (nd) moves parameter %d by d1=%g, which puts '%s' at"
                " %g; its data reader takes %s: give a smaller d1, or nd=0 for the Hessian of the"
                " objective\n",
                k + 1, run.opt.d1, run.descriptors[i].name, qm_fit_name_value(run, run.x, refused),
                qm_fit_name_expected(run, refused).c_str());
    std::fflush(stdout);
  }
  run_stop_all();
}

// The Hessian from central differences of the gradient (nd set).
void fit_iter_difference_hessian(fit_run& run, const fit_hooks& hooks, fit_iter_space& s) {
  const int nf = run.nf;
  const double d1 = run.opt.d1;
  std::vector<double> full(static_cast<std::size_t>(nf) * nf, 0.0);
  // The shifted evaluations write to arrays of their own, which leaves the residuals of the start
  // point in s as they were.
  std::vector<double> rw(s.residuals.size()), ww(s.weighted.size()), ew(s.reaction_errors.size());
  s.x0 = run.x;
  for (int k = 0; k < nf; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    double Fp = 0.0, Fm = 0.0;
    // The parameters are shifted on the master alone, here and below; the other processes still
    // take part in both evaluations.
    if (run_state.master) run.x[kk] = s.x0[kk] + d1;
    fit_iter_stop_if_refused(run, run_state.master ? qm_fit_refused_name(run, run.x) : -1, k);
    hooks.objective(run, &Fp, s.gp.data(), nullptr, rw.data(), ww.data(), ew.data(),
                    run.owner2.data(), s.seconds.data(), s.status.data());
    // Everything is reset before the shift down, so that only parameter k differs from the start
    // point.
    if (run_state.master) run.x = s.x0, run.x[kk] = s.x0[kk] - d1;
    fit_iter_stop_if_refused(run, run_state.master ? qm_fit_refused_name(run, run.x) : -1, k);
    hooks.objective(run, &Fm, s.gm.data(), nullptr, rw.data(), ww.data(), ew.data(),
                    run.owner2.data(), s.seconds.data(), s.status.data());
    if (!run_state.master) continue;
    // Row k is the change of the gradient over a distance of 2 d1: gradients 0.5 and 0.3 with d1 =
    // 0.01 give 10.
    for (int j = 0; j < nf; ++j)
      full[kk * nf + static_cast<std::size_t>(j)] =
          (s.gp[static_cast<std::size_t>(j)] - s.gm[static_cast<std::size_t>(j)]) / (2.0 * d1);
    // The number in brackets is the analytic gradient minus the central difference of F, so it
    // should be near zero. The value after h= is the second difference of F, to be compared with
    // the diagonal element.
    std::printf(" %5d %-32s x=%12.6lf g=%14.8lf (%11.8lf) h=%18.8lf H=", k + 1,
                fit_iter_param_name(run, k), run.x[kk], s.g[kk], s.g[kk] - (Fp - Fm) / (2.0 * d1),
                (Fp + Fm - 2.0 * s.F) / (d1 * d1));
    for (int j = 0; j < nf; ++j) std::printf(" %10.6lf", full[kk * nf + static_cast<std::size_t>(j)]);
    std::printf("\n");
    run.x = s.x0;
  }
  if (!run_state.master) return;
  run.x = s.x0;
  // Differences leave small asymmetries, so the two mirrored elements are averaged into the packed
  // triangle: 1.0 and 1.2 are stored as 1.1.
  for (int k = 0; k < nf; ++k)
    for (int j = 0; j <= k; ++j)
      s.H[static_cast<std::size_t>(k * (k + 1) / 2 + j)] =
          0.5 * (full[static_cast<std::size_t>(k) * nf + j] + full[static_cast<std::size_t>(j) * nf + k]);
}

// Eigenpairs of H, ascending (vector k at V[k nf]).
void fit_iter_eigen(const fit_run& run, fit_iter_space& s) {
  const int nf = run.nf;
  if (nf < 1) return;
  // The solver is given a copy, so H itself stays as the objective or the differences left it.
  if (run_state.master) s.Hwork = s.H;
  // The parallel solver needs every process, which is why the others also hold Hwork, V and w. The
  // Jacobi solver runs on the master alone, the only one to use the eigenpairs afterwards.
  if (run.opt.diag)
    eig_sym_mpi(s.Hwork.data(), s.V.data(), s.w.data(), nf);
  else if (run_state.master)
    eig_jacobi(s.Hwork.data(), s.V.data(), s.w.data(), nf, 0);
}

// dx = sum_k d_k V_k for the level-shifted step of radius R.
void fit_iter_step(const fit_run& run, fit_iter_space& s, double R) {
  const int nf = run.nf;
  std::fill(s.dx.begin(), s.dx.end(), 0.0);
  if (nf < 1) return;
  // A radius of zero means standing still. The line search relies on this to return to the start
  // point after no trial has helped.
  if (R <= 0.0) {
    std::fill(s.d.begin(), s.d.end(), 0.0);
    return;
  }
  vec_trust_step_diag(s.d.data(), s.gq.data(), s.w.data(), nullptr, nullptr, nf, R);
  // Each eigenvector contributes its component of the step: d = (0.1, 0) with first vector (0.6,
  // 0.8) gives dx = (0.06, 0.08).
  for (int k = 0; k < nf; ++k)
    for (int j = 0; j < nf; ++j)
      s.dx[static_cast<std::size_t>(j)] += s.d[static_cast<std::size_t>(k)] * s.V[static_cast<std::size_t>(k) * nf + j];
}

// The full step of the iteration and its report; returns |dx|.
double fit_iter_full_step(const fit_run& run, fit_iter_space& s, int i) {
  const int nf = run.nf;
  // The gradient is projected on the eigenvectors, in which the Hessian is diagonal. The later
  // trials of the iteration reuse gq, so this must run after fit_iter_eigen and before any of
  // them.
  for (int k = 0; k < nf; ++k) {
    double t = 0.0;
    for (int j = 0; j < nf; ++j) t += s.V[static_cast<std::size_t>(k) * nf + j] * s.g[static_cast<std::size_t>(j)];
    s.gq[static_cast<std::size_t>(k)] = t;
  }
  fit_iter_step(run, s, run.opt.max);
  if (run.opt.print >= 0) {
    const std::vector<double>* rows[3] = {&s.gq, &s.d, &s.w};
    const char* labels[3] = {"g=", "d=", "h="};
    for (int b = 0; b < 3; ++b) {
      std::printf("\n %32s %s", "", labels[b]);
      for (double v : *rows[b]) std::printf(" %10.6lf", v);
    }
    std::printf("\n\n");
    for (int j = 0; j < nf; ++j) {
      std::printf(" %-32s c=", fit_iter_param_name(run, j));
      for (int k = 0; k < nf; ++k) {
        const double c = s.V[static_cast<std::size_t>(k) * nf + j];
        // From 32 parameters on, coefficients up to 1e-4 are left blank to keep the wide table
        // readable.
        if (nf >= 32 && std::fabs(c) <= 1e-4)
          std::printf(" %10s", "");
        else
          std::printf(" %10.6lf", c);
      }
      std::printf("\n");
    }
  }
  // This length decides convergence and is also the first radius of the line search.
  const double dxn = fit_iter_norm(s.dx);
  std::printf("\n iteration %3d: f=%12.10lf g=%12.10lf h=%5.0e,%5.0e d=%12.10lf\n", i, s.F,
              fit_iter_norm(s.gq), nf > 0 ? s.w[0] : 0.0, nf > 0 ? s.w[static_cast<std::size_t>(nf - 1)] : 0.0,
              dxn);
  std::fflush(stdout);
  return dxn;
}

// The molecules whose contribution changed most since the start of the
// iteration, and the step's length and change of F.
void fit_iter_report_trial(const fit_run& run, fit_iter_space& s, double F) {
  // The residuals are those of the trial just evaluated, so this must be called before the next
  // evaluation replaces them.
  fit_iter_molecule_terms(run, s, s.terms_now, nullptr, false);
  const int n = run.n;
  std::vector<double> change(static_cast<std::size_t>(n));
  double largest = 0.0;
  for (int k = 0; k < n; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    change[kk] = s.terms_now[kk] - s.terms_start[kk];
    largest = std::max(largest, std::fabs(change[kk]));
  }
  if (n > 0 && largest > 0.0) {
    std::vector<int> order(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
    vec_sort_index_double(change.data(), order.data(), work.data(), n);
    for (int j = n - 1; j >= 0; --j) {
      const auto k = static_cast<std::size_t>(order[static_cast<std::size_t>(j)]);
      if (std::fabs(change[k]) < largest) break;
      std::printf(" %-24s %d de =%11.8lf\n", run.names[k], s.status[k], change[k]);
    }
  }
  // dx is still the step of this trial; a negative df means that F fell below its value at the
  // start of the iteration.
  std::printf(" dx=%12.10lf df=%13.10lf\n", fit_iter_norm(s.dx), F - s.F0);
  if (run.opt.print > 0) fit_iter_print_results(run, s);
  std::fflush(stdout);
}

void fit_iter_new_parameters(const fit_run& run, const fit_iter_space& s, int i) {
  if (i > 0) {
    // The cosine between this step and the previous one: near 1 the fit keeps its direction, near
    // -1 it turns back. It is printed as 0 when either step has no length, and the first iteration
    // has no earlier step.
    const double a = fit_iter_norm(s.dx), b = fit_iter_norm(s.dx_prev);
    double c = 0.0;
    if (a > 0.0 && b > 0.0)
      for (int k = 0; k < run.nf; ++k) c += s.dx[static_cast<std::size_t>(k)] * s.dx_prev[static_cast<std::size_t>(k)];
    std::printf("\n c=%10.7lf\n", a > 0.0 && b > 0.0 ? c / (a * b) : 0.0);
  }
  std::printf("\n new parameters:");
  std::printf("\n");
  for (int i2 = 0; i2 < run.nnames; ++i2) {
    // The list goes by name, not by free parameter, so tied names appear with their own signs:
    // number -2 with x[1] = 0.3 prints p = -0.3, and d is turned likewise.
    const int number = run.numbers[static_cast<std::size_t>(i2)];
    const auto k = static_cast<std::size_t>(std::abs(number) - 1);
    std::printf(" %5d  %-32s   p=%13.8lf  d=%12.8lf\n", number, run.descriptors[static_cast<std::size_t>(i2)].name,
                number < 0 ? -run.x[k] : run.x[k], number < 0 ? -s.dx[k] : s.dx[k]);
  }
}

// "*mm0data", "$qmdata" ... by model code into buf (16 characters).
const char* fit_iter_group_header(int model, char prefix, char* buf) {
  const char* word = "";
  switch (model) {
    case 1: word = "mm0data"; break;
    case 2: word = "mmdata"; break;
    case 3: word = "imdata"; break;
    case 5: word = "bmdata"; break;
    case 6: word = "dmdata"; break;
    case 8: word = "qmdata"; break;
    default: word = "data"; break;
  }
  // Sixteen characters hold the prefix, the longest word of seven letters and the terminator.
  std::snprintf(buf, 16, "%c%s", prefix, word);
  return buf;
}

} // namespace

// The value a name takes under x: the sign of its number is the sign of the tie. With number -2
// and x[1] = 0.3 the result is -0.3. Numbers start at 1, so zero must not occur.
double qm_fit_name_value(const fit_run& run, const std::vector<double>& x, int i) {
  const int number = run.numbers[static_cast<std::size_t>(i)];
  const double v = x[static_cast<std::size_t>(std::abs(number) - 1)];
  return number < 0 ? -v : v;
}

namespace {
const DataFieldSpec* fit_iter_name_field(const fit_run& run, int i) {
  // Null stands for a name without a field description; both callers then fall back on the rule
  // for any real number.
  return run.ranges.empty() ? nullptr : run.ranges[static_cast<std::size_t>(i)];
}
} // namespace

std::string qm_fit_name_expected(const fit_run& run, int i) {
  // The same choice as in qm_fit_refused_name, so a message describes the very test that refused
  // the value.
  const DataFieldSpec* f = fit_iter_name_field(run, i);
  return f ? data_field_expected(*f) : data_real_expected(DataReal::any);
}

int qm_fit_refused_name(const fit_run& run, const std::vector<double>& x) {
  // The test goes over names and not free parameters, because a value accepted under one name can
  // be refused with its sign turned under another.
  for (int i = 0; i < run.nnames; ++i) {
    const DataFieldSpec* f = fit_iter_name_field(run, i);
    const double v = qm_fit_name_value(run, x, i);
    if (!(f ? f->accepts(v) : data_real_fits(v, DataReal::any))) return i;
  }
  return -1;
}

// Finds a radius that lowers F below F0, with at most extra trials before a last one at the chosen
// radius. Every process runs the same number of trials, but only the master judges them; when none
// helps, a further trial at radius 0 restores the start point.
fit_search_result qm_fit_line_search(double F0, double r_full, int extra,
                                     const std::function<double(double r)>& trial) {
  if (extra < 0) extra = 0;
  // 0: nothing tried yet. -1: no radius has helped so far. 1: the best radius rb has no failed one
  // above it. 2: rb lies between lo and a failed or worse hi.
  int state = 0;
  double r = r_full, rb = r_full, lo = 0.0, hi = 0.0, Fb = F0, F = F0;
  fit_search_result out;
  // long: the last pass is j = extra, which may be the largest int.
  for (long long j = 0; j <= extra; ++j) {
    if (j < extra) {
      if (state == 0) {
        r = r_full;
        lo = 0.0;
        rb = r;
      } else if (state == -1) {
        // Each failure shortens the step: from a full radius of 1 the trials go to 0.618, then
        // 0.382.
        r = hi * fit_iter_phi;
        rb = r;
      } else if (state == 1) {
        // While F keeps falling the radius grows: from 1 to 1.618, then 2.618. The search may thus
        // go beyond the full step.
        r = rb / fit_iter_phi;
      } else {
        // The new radius goes into the wider side of the bracket. With lo = 0, rb = 1 and hi =
        // 1.618 it is 0.618; if that is worse, lo becomes 0.618 and the next one is 1.236.
        r = rb - lo > hi - rb ? lo + fit_iter_phi * (rb - lo) : hi - fit_iter_phi * (hi - rb);
      }
      // A bracket shrunk to the rounding of its radii, or a step shrunk to
      // nothing, repeats the same trial: the remaining ones change nothing,
      // so the search goes on to its last trial.
      const int spent = run_state.master && ((state == 2 && hi - lo <= fit_iter_bracket * hi) ||
                                              (state == -1 && r <= fit_iter_bracket * r_full));
      // The decision is broadcast because the loop count must agree on all processes; otherwise
      // one would wait in an evaluation that the others skip. Setting j to extra turns this pass
      // into the last one.
      if (fit_iter_bcast(spent)) j = extra;
    }
    if (j == extra) r = rb;  // the best radius; the full step when no trial came before
    F = trial(r);
    ++out.trials;
    // The others have taken part in the evaluation and are done with this pass. Their state stays
    // 0 and their radius is of no use to the trial.
    if (!run_state.master) continue;
    if (state == 0) {
      // Comparisons with an infinite or NaN F are false, so a refused or failed trial is treated
      // like one that did not lower F and becomes the upper limit.
      if (F < F0) state = 1, rb = r, Fb = F;
      else state = -1, hi = r;
    } else if (state == -1) {
      // The first success after failures already has a failed radius above it, so the search goes
      // straight to the bracket.
      if (F < F0) state = 2, rb = r, Fb = F;
      else hi = r;
    } else if (state == 1) {
      // lo stays 0 during the growth, so the bracket opened here reaches from the start point to
      // the first radius that did worse.
      if (F < Fb) rb = r, Fb = F;
      else state = 2, hi = r;
    } else {
      if (F < Fb) {
        (rb > r ? hi : lo) = rb;
        // The old best radius has just become the end of the bracket on its side, so the new one
        // lies strictly inside.
        rb = r, Fb = F;
      } else {
        (r < rb ? lo : hi) = r;
      }
    }
  }
  // States 1 and 2 are reached only through a trial below F0, so they alone mean success.
  out.improved = fit_iter_bcast(run_state.master && (state == 1 || state == 2) ? 1 : 0);
  if (out.improved) {
    // The last trial was at the best radius: the parameters stay there.
    out.r = r;
    out.F = F;
    return out;
  }
  // No trial beat the start point: go back to it.
  out.r = 0.0;
  // This evaluation brings back not only the parameters but also the residuals and whatever else
  // the trial fills in for the start point.
  out.F = trial(0.0);
  ++out.trials;
  return out;
}

// One iteration evaluates F with its derivatives, diagonalises the Hessian, takes the full step
// and searches along the radius. Decisions are made on the master and broadcast, so that all
// processes make the same calls in the same order and leave the loop together.
fit_outcome qm_fit_iterate(fit_run& run, const fit_hooks& hooks) {
  fit_iter_space s;
  if (run_state.master) fit_iter_reserve(s, run);
  else {
    // The other processes need arrays of the same sizes, because the objective and the parallel
    // solver are given them on every process.
    s.seconds.assign(static_cast<std::size_t>(run.n), 0.0);
    s.status.assign(static_cast<std::size_t>(run.n), 0);
    s.V.assign(static_cast<std::size_t>(run.nf) * run.nf + 1, 0.0);
    s.Hwork.assign(static_cast<std::size_t>(run.nf) * (run.nf + 1) / 2 + 1, 0.0);
    s.w.assign(static_cast<std::size_t>(run.nf) + 1, 0.0);
    s.residuals.assign(static_cast<std::size_t>(run.nres), 0.0);
    s.weighted.assign(static_cast<std::size_t>(run.nres), 0.0);
    s.reaction_errors.assign(static_cast<std::size_t>(std::max(run.nreact, 1)), 0.0);
    s.g.assign(static_cast<std::size_t>(run.nf), 0.0);
    s.gp = s.gm = s.H = s.g;
    s.H.assign(s.Hwork.size(), 0.0);
  }
  fit_outcome out;
  std::vector<double> measured(static_cast<std::size_t>(run.n), 0.0);
  for (int i = 0; i < run.opt.iter[0]; ++i) {
    out.iterations = i + 1;
    // The first iteration has no times yet and uses the distribution it was given.
    if (run.opt.timer && i > 0) fit_iter_rebalance(run, measured);
    // A null H tells the objective to leave out the Hessian, which then comes from differences of
    // the gradient below.
    hooks.objective(run, &s.F, s.g.data(), run.opt.nd ? nullptr : s.H.data(), s.residuals.data(),
                    s.weighted.data(), s.reaction_errors.data(), run.owner2.data(), s.seconds.data(),
                    s.status.data());
    // Kept apart because the difference Hessian and the trials overwrite seconds, while the new
    // distribution needs the times of this evaluation with derivatives.
    measured = s.seconds;
    // The master's report while the others wait: its stops end every process.
    run_master_only([&] { fit_iter_report_start(run, s); });
    fit_iter_stop_unless_finite(s.F);
    if (run.opt.nd) fit_iter_difference_hessian(run, hooks, s);
    fit_iter_eigen(run, s);
    double full = 0.0;
    int done = 0;
    if (run_state.master) {
      full = fit_iter_full_step(run, s, i);
      // When the full step is no longer than tol the fit ends before any trial, so the parameters
      // and F stay those of this evaluation.
      done = run.opt.tol >= full;
    }
    out.F = s.F;
    if (fit_iter_bcast(done)) {
      out.converged = 1;
      break;
    }
    // Line search along the trust radius from x0.
    if (run_state.master) {
      // Each trial sets x to x0 + dx(r) and not to the previous trial plus a change, so the trials
      // do not build on each other.
      s.x0 = run.x;
      s.F0 = s.F;
    }
    auto trial = [&](double r) {
      double F = 0.0;
      int refused = -1;
      if (run_state.master) {
        // The trial turns r into a step on the master; the others ignore r and only join the
        // evaluation.
        fit_iter_step(run, s, r);
        for (int k = 0; k < run.nf; ++k)
          run.x[static_cast<std::size_t>(k)] = s.x0[static_cast<std::size_t>(k)] + s.dx[static_cast<std::size_t>(k)];
        refused = qm_fit_refused_name(run, run.x);
        if (refused >= 0) {
          const auto n = static_cast<std::size_t>(refused);
          std::printf(" trial radius %.6g: '%s' would be %g, which its data reader refuses (it takes"
                      " %s): not evaluated\n",
                      r, run.descriptors[n].name, qm_fit_name_value(run, run.x, refused),
                      qm_fit_name_expected(run, refused).c_str());
          std::fflush(stdout);
        }
      }
      // A set the reader would refuse is no improvement.
      if (fit_iter_bcast(refused) >= 0) return std::numeric_limits<double>::infinity();
      // No derivatives are asked for, so the owners for the cheaper evaluation apply. The arrays
      // in s now describe this trial and no longer the start point.
      hooks.objective(run, &F, nullptr, nullptr, s.residuals.data(), s.weighted.data(),
                      s.reaction_errors.data(), run.owner1.data(), s.seconds.data(), s.status.data());
      run_master_only([&] { fit_iter_report_trial(run, s, F); });
      return F;
    };
    const fit_search_result found = qm_fit_line_search(s.F0, full, run.opt.iter[1], trial);
    out.F = found.F;
    int stop = 0;
    if (run_state.master) {
      // The last trial was at the accepted radius or at 0, so dx and x already belong together and
      // need no further step.
      fit_iter_new_parameters(run, s, i);
      char header[16];
      // The parameters are written after each iteration with a '*' header, so an interrupted run
      // still leaves its latest set. The '$' header is kept for the final one.
      hooks.write(run, fit_iter_group_header(run.model, '*', header));
      const double dxn = fit_iter_norm(s.dx);
      // This is tested before tol: after a failed search dx is zero and would otherwise pass as
      // convergence.
      if (!found.improved) {
        std::printf("\n no trial step lowered F=%12.10lf: the parameters stay at the start of"
                    " iteration %d\n", s.F0, i);
        stop = 2;
      } else if (run.opt.tol >= dxn) {
        stop = 1;
      }
      // Saved for the cosine that the next iteration prints.
      s.dx_prev = s.dx;
      std::fflush(stdout);
    }
    // All processes take the master's decision, so none starts an iteration that the others do not
    // join.
    stop = fit_iter_bcast(stop);
    if (stop == 1) out.converged = 1;
    if (stop == 2) out.stalled = 1;
    if (stop) break;
  }
  if (run_state.master) {
    // With no iterations allowed nothing has been evaluated, yet the parameters are still written
    // below.
    if (run.opt.iter[0] <= 0)
      std::printf("\n no iterations: the parameters as loaded\n");
    else if (out.converged)
      std::printf("\n fit converged: step no longer than tol=%.3e, F=%.10e\n", run.opt.tol, out.F);
    else if (out.stalled)
      std::printf("\n fit not converged: no step lowered F; the best parameters are kept, F=%.10e\n",
                  out.F);
    else
      std::printf("\n fit not converged after %d iterations, F=%.10e\n", out.iterations, out.F);
    char header[16];
    hooks.write(run, fit_iter_group_header(run.model, '$', header));
    std::fflush(stdout);
  }
  return out;
}

fit_hooks qm_fit_default_hooks() {
  fit_hooks h;
  // The lambda captures nothing: whatever it needs comes from run and the arguments, so one set of
  // hooks can serve several fits.
  h.objective = [](fit_run& run, double* F, double* g, double* H, double* residuals,
                   double* weighted, double* reaction_errors, const int* owner, double* seconds,
                   int* status) {
    // Scratch for this single evaluation, with at least one element so that its address is usable
    // without reactions. It and mols must live until qm_fit_objective returns.
    std::vector<double> reaction_scratch(static_cast<std::size_t>(std::max(run.nreact, 1)));
    std::vector<const molecule_rec*> mols(run.molecules.begin(), run.molecules.end());
    fit_objective_args a;
    a.F = F;
    // g and H may be null, which is how the trials ask for the value alone.
    a.g = g;
    a.H = H;
    a.x = run.x.data();
    a.residuals = residuals;
    a.reaction_errors = reaction_errors;
    a.d1 = run.opt.d1;
    // The caller's weighted array is handed over as scratch, and the molecule terms are later
    // formed from what the objective leaves in it.
    a.scratch = weighted;
    a.reaction_scratch = reaction_scratch.data();
    a.reference = run.reference.data();
    a.reaction_coefs = run.reaction_coefs.data();
    a.reaction_weights = run.reaction_weights.data();
    a.function_coefs = run.function_coefs.data();
    a.functions = run.function_targets.data();
    a.seconds = seconds;
    a.status = status;
    a.molecules = mols.data();
    a.refs = run.refs.data();
    a.weights = run.weights.data();
    a.names = run.names.data();
    // Null stands for having no place texts.
    a.places = run.place_text.empty() ? nullptr : run.place_text.data();
    a.model = run.model_record;
    a.model_control = run.model_control;
    a.params = run.descriptors.data();
    a.index = run.numbers.data();
    a.lists = run.lists.data();
    // The caller picks the distribution: owner1 for values only, owner2 when derivatives are
    // wanted.
    a.owners = owner;
    a.n = run.n;
    a.nres = run.nres;
    a.nreact = run.nreact;
    a.nf = run.nf;
    a.nnames = run.nnames;
    a.nfunc = run.nfunc;
    a.model_code = run.model;
    a.flag_c = run.flag_c;
    a.level = run.level;
    a.print = run.opt.print;
    qm_fit_objective(a);
  };
  h.write = [](fit_run& run, const char* header) {
    // The record is untyped, so run.model must name its real type; the casts below do not check
    // it.
    void* rec = run.model_record;
    switch (run.model) {
      case 1: {
        const auto* mm0 = static_cast<const mm0data_rec*>(rec);
        mm0_write_params(mm0, header);
        // The element tables go out only with the final '$' set, not with the '*' set of each
        // iteration.
        if (header[0] == '$' && mm0->model == -2) mm0_write_element_tables(mm0);
        break;
      }
      case 2: mm_write_params(stdout, header, static_cast<mmdata_rec*>(rec)); break;
      case 3: qm_im_write(stdout, header, static_cast<const imdata_rec*>(rec)); break;
      case 5: bm_write_params(static_cast<const bmdata_rec*>(rec), header); break;
      case 6: dm_write_dmdata(static_cast<const dmdata_rec*>(rec), header); break;
      case 8: qm_write_params(static_cast<const qmdata_rec*>(rec), header); break;
      // A model code without a writer prints no parameters.
      default: break;
    }
    std::fflush(stdout);
  };
  return h;
}

} // namespace talvero
