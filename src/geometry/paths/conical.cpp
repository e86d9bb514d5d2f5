// Two-state jobs. CONICAL: the lowest point where two electronic states
// are degenerate. Each step drives the gap to zero by a Newton step along
// the gradient difference and minimises the mean energy of the two states
// with a BFGS model Hessian and a trust radius in the space orthogonal to
// the rigid-body modes, the gradient difference and the state-pair vector.
// LOOP: energies of state 1 on a circle around the start geometry in the
// plane of the gradient difference and the state-pair vector.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/surface_paths.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

std::size_t packed_conical(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

// The states the next evaluation gives: (a, a) one state, (a, b) the pair.
void select_states(int a, int b) {
  const int s[2] = {a, b};
  rec_write(rec::state.text, 0, s, sizeof s);
}

// Master: energy and gradient of the last evaluation.
double read_state(Vec& g, int n) {
  double E = 0.0;
  rec_read_as(rec::Energy, &E, 1);
  g.assign(n, 0.0);
  rec_read_as(rec::Gradient, g.data(), n);
  return E;
}

// Removes from v its components along the count unit rows of U; returns
// them.
Vec remove_components(double* v, const double* U, int count, int n) {
  Vec w(count);
  for (int c = 0; c < count; ++c) {
    const double* u = U + static_cast<std::size_t>(c) * n;
    w[c] = vec_dot(u, v, n);
    vec_axpy(v, u, n, -w[c]);
  }
  return w;
}

void print_row(const char* title, const double* v, int count) {
  std::printf("%s\n", title);
  out_print_matrix(v, 1, -count, 0);
}

// Master state of CONICAL.
struct Conical {
  molecule_rec* mol = nullptr;
  int n = 0, a = 0, b = 1, max_steps = 0;
  double tol[2] = {1e-4, 1e-2}, rho = 0.125;
  Vec H;          // model Hessian of the mean energy
  Vec dx, y;      // last step; -g_m of the last step, then the change of g_m
  Vec ga, gb, q;  // gradients of a and b, the pair vector
  double Ea = 0, Eb = 0;
};

// Master: one step after its three evaluations; returns 1 when converged.
int conical_step(Conical& C, int s) {
  const int n = C.n;
  std::printf("\n Optimization step %d\n", s + 1);
  const surface_rigid_modes m = surface_rigid_body_modes(C.mol->coords, n);
  const int k = m.k;
  const double Em = 0.5 * (C.Ea + C.Eb), dE = C.Eb - C.Ea;
  Vec gm(n), p(n);
  for (int i = 0; i < n; ++i) {
    gm[i] = 0.5 * (C.ga[i] + C.gb[i]);
    p[i] = C.gb[i] - C.ga[i];
  }
  const double pq = vec_dot(p.data(), C.q.data(), n);
  const double pp0 = vec_dot(p.data(), p.data(), n), qq0 = vec_dot(C.q.data(), C.q.data(), n);
  std::printf("p*q = %11.8lf\n", pp0 * qq0 > 0.0 ? pq / std::sqrt(pp0 * qq0) : 0.0);

  // Constraint vectors: rigid-body modes, p^, q^.
  Vec Vc(static_cast<std::size_t>(k + 2) * n, 0.0);
  vec_copy(Vc.data(), m.V.data(), static_cast<i64>(k) * n);
  print_row("pp:", remove_components(p.data(), Vc.data(), k, n).data(), k);
  const double pn = std::sqrt(vec_dot(p.data(), p.data(), n));
  double* ph = Vc.data() + static_cast<std::size_t>(k) * n;
  if (pn > 0.0) vec_axpy(ph, p.data(), n, 1.0 / pn);
  Vec q = C.q;
  print_row("pp:", remove_components(q.data(), Vc.data(), k + 1, n).data(), k + 1);
  const double qn = std::sqrt(vec_dot(q.data(), q.data(), n));
  std::printf("a=%12.8lf\n", qn > 0.0 ? 1.0 / qn : 0.0);
  if (qn > 0.0) vec_axpy(Vc.data() + static_cast<std::size_t>(k + 1) * n, q.data(), n, 1.0 / qn);
  const int nc = k + 2, nd = n - nc;

  // BFGS update of the model with the last step.
  if (s > 0) {
    vec_axpy(C.y.data(), gm.data(), n, 1.0);
    Vec Hdx(n), cols(2 * static_cast<std::size_t>(n));
    mat_vec_mult(C.H.data(), C.dx.data(), Hdx.data(), n, n, 0, 1.0, 0.0);
    path_hessian_update(C.H.data(), C.dx.data(), C.y.data(), n, 0);
    vec_copy(cols.data(), Hdx.data(), n);
    vec_copy(cols.data() + n, C.y.data(), n);
    std::printf("ux,vx:\n");
    out_print_matrix(cols.data(), n, 2, 0);
  }
  C.y = gm;
  vec_scale(C.y.data(), n, -1.0);

  // The constraint directions shifted above the search space: 1000 for the
  // rigid-body modes, 500 for p^ and 600 for q^.
  Vec Z(packed_conical(nc));
  {
    Vec HV(static_cast<std::size_t>(n) * nc);
    for (int c = 0; c < nc; ++c)
      mat_vec_mult(C.H.data(), Vc.data() + static_cast<std::size_t>(c) * n,
                   HV.data() + static_cast<std::size_t>(c) * n, n, n, 0, 1.0, 0.0);
    for (int i = 0; i < nc; ++i)
      for (int j = 0; j <= i; ++j)
        Z[packed_conical(i) + j] = vec_dot(Vc.data() + static_cast<std::size_t>(i) * n,
                                   HV.data() + static_cast<std::size_t>(j) * n, n);
  }
  std::printf("hp:\n");
  out_print_matrix(Z.data(), nc, 0, 0);
  Vec shift(nc, 1000.0);
  shift[k] = 500.0;
  shift[k + 1] = 600.0;
  Vec H2 = C.H, U(static_cast<std::size_t>(n) * n), h(n);
  surface_shift_projected(H2.data(), Vc.data(), shift.data(), nc, n);
  eig_jacobi(H2.data(), U.data(), h.data(), n, 0);
  const double* up = U.data() + static_cast<std::size_t>(nd) * n;

  // Gap step along the p^ eigenvector, capped at the trust radius.
  Vec g1(n, 0.0), yp(n, 0.0), HU(n), d(n, 0.0);
  for (int i = 0; i < n; ++i) g1[i] = vec_dot(U.data() + static_cast<std::size_t>(i) * n, gm.data(), n);
  const Vec gprime = g1;
  const double gnorm = std::sqrt(vec_dot(g1.data(), g1.data(), nd));
  const double x = vec_dot(up, p.data(), n);
  double delta = x != 0.0 ? -dE / x : 0.0;
  if (std::fabs(delta) > C.rho) delta = std::copysign(C.rho, delta);
  mat_vec_mult(C.H.data(), up, HU.data(), n, n, 0, 1.0, 0.0);
  for (int i = 0; i < n; ++i) yp[i] = vec_dot(U.data() + static_cast<std::size_t>(i) * n, HU.data(), n);
  std::printf(" fp=%11.8lf gp=%11.8lf dp=%11.8lf\n", dE, x, delta);

  // Level-shifted Newton step in the search space, coupled to the gap step.
  vec_axpy(g1.data(), yp.data(), nd, delta);
  vec_trust_step_diag(d.data(), g1.data(), h.data(), nullptr, nullptr, nd, C.rho);
  d[nd] = delta;
  const double disp = std::sqrt(vec_dot(d.data(), d.data(), nd + 1));
  C.dx.assign(n, 0.0);
  for (int i = 0; i <= nd; ++i) vec_axpy(C.dx.data(), U.data() + static_cast<std::size_t>(i) * n, n, d[i]);
  opt_require_finite(g1.data(), n, "the gradient of the crossing-seam search");
  opt_require_finite(C.dx.data(), n, "the step of the crossing-seam search");

  print_row(" g:", gprime.data(), n);
  print_row(" y:", yp.data(), n);
  print_row(" g1:", g1.data(), n);
  print_row(" d:", d.data(), n);
  print_row(" h:", h.data(), n);
  std::printf(" C:\n");
  out_print_matrix(U.data(), n, -n, 0);
  std::printf("\n E=%13.10lf gradient=%10.8lf displacement=%10.8lf\n", Em, gnorm, disp);

  const int converged = gnorm <= C.tol[0] && disp <= C.tol[1] ? 1 : 0;
  if (converged) {
    std::printf(" CONVERGED in %d steps\n", s);
    out_write_molecule_group(stdout, C.mol, "MOL>", 0);
  } else {
    vec_axpy(C.mol->coords, C.dx.data(), n, 1.0);
    mol_store(rec::Molecule, C.mol);
    out_write_molecule_group(stdout, C.mol, "mol>", 0);
  }
  out_print_molecule(C.mol->z, C.mol->coords, C.mol->natom, 0);
  return converged;
}

} // namespace

void opt_conical_job() {
  Conical C;
  int ints[3] = {0, 1, 0};  // a, b, steps
  if (run_state.master) {
    C.mol = mol_load(0, rec::Molecule);
    C.n = 3 * C.mol->natom;
    rec_read_as(rec::Opt_state, ints, 2);
    rec_read_as(rec::Opt_tolerance, C.tol, 2);
    rec_read_as(rec::Opt_trust, &C.rho, 1);
    rec_read_as(rec::Opt_MaxSteps, &ints[2], 1);
    C.a = ints[0];
    C.b = ints[1];
    std::printf("\n Conical intersection (%d,%d)\n", C.a, C.b);
    std::fflush(stdout);
    C.H.assign(packed_conical(C.n), 0.0);
    for (int i = 0; i < C.n; ++i) C.H[packed_conical(i + 1) - 1] = 1.0;
  }
  message(ints, 3, MSG_INT, 0, 'b');
  surface_require_states(ints[0], ints[1]);
  const int a = ints[0], b = ints[1];

  int converged = 0;
  for (int s = 0; s < ints[2]; ++s) {
    if (run_state.master) select_states(a, a);
    opt_job_evaluate(1);
    if (run_state.master) {
      C.Ea = read_state(C.ga, C.n);
      select_states(b, b);
    }
    opt_job_evaluate(1);
    if (run_state.master) {
      C.Eb = read_state(C.gb, C.n);
      select_states(a, b);
    }
    opt_job_evaluate(1);
    // The master's step while the others wait: its stops end every process.
    run_master_only([&] {
      read_state(C.q, C.n);
      converged = conical_step(C, s);
    });
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (run_state.master && !converged && ints[2] > 0) {
    std::printf("\n the search for the crossing seam is not converged in %d steps: the last"
                " geometry\n (mol>) is not on the seam; raise `$optimize steps=` or start"
                " again from there\n", ints[2]);
    opt_note_unconverged_search();
  }
  if (run_state.master) mem(C.mol, 0, -1);
}

void opt_loop_job() {
  molecule_rec* mol = nullptr;
  int n = 0, K = 0;
  double R = 0.0;
  Vec X0, g0, g1, u, v;
  if (run_state.master) {
    mol = mol_load(0, rec::Molecule);
    n = 3 * mol->natom;
    rec_read_as(rec::Opt_radius, &R, 1);
    rec_read_as(rec::Opt_points, &K, 1);
    std::printf("\n\n radius = %10.8lf\n points = %d\n\n", R, K);
    X0.assign(mol->coords, mol->coords + n);
  }
  surface_require_states(0, 1);
  if (run_state.master) select_states(0, 0);
  opt_job_evaluate(1);
  if (run_state.master) {
    read_state(g0, n);
    select_states(1, 1);
  }
  opt_job_evaluate(1);
  if (run_state.master) {
    read_state(g1, n);
    select_states(0, 1);
  }
  opt_job_evaluate(1);
  if (run_state.master) {
    read_state(v, n);
    // The plane: u along the gradient difference, v the pair vector made
    // orthogonal to it, both free of rigid-body motion.
    u.assign(n, 0.0);
    for (int i = 0; i < n; ++i) u[i] = g1[i] - g0[i];
    const surface_rigid_modes m = surface_rigid_body_modes(X0.data(), n);
    surface_project_rigid(m, u.data(), n);
    surface_project_rigid(m, v.data(), n);
    const double un = std::sqrt(vec_dot(u.data(), u.data(), n));
    const double vn = std::sqrt(vec_dot(v.data(), v.data(), n));
    if (un > 0.0) vec_scale(u.data(), n, 1.0 / un);
    if (vn > 0.0) vec_scale(v.data(), n, 1.0 / vn);
    double c = vec_dot(u.data(), v.data(), n);
    if (c < 0.0) {
      vec_scale(v.data(), n, -1.0);
      c = -c;
    }
    std::printf("\n p*q = %10.8lf\n", c);
    vec_axpy(v.data(), u.data(), n, -c);
    const double wn = std::sqrt(vec_dot(v.data(), v.data(), n));
    if (wn > 0.0) vec_scale(v.data(), n, 1.0 / wn);
  }
  message(&K, 1, MSG_INT, 0, 'b');
  for (int i = 0; i < K; ++i) {
    if (run_state.master) {
      const double theta = 2.0 * std::numbers::pi * i / K;
      const double cu = R * std::cos(theta), sv = R * std::sin(theta);
      for (int j = 0; j < n; ++j) mol->coords[j] = X0[j] + cu * u[j] + sv * v[j];
      out_print_molecule(mol->z, mol->coords, mol->natom, 0);
      mol_store(rec::Molecule, mol);
      select_states(1, 1);
    }
    opt_job_evaluate(0);
  }
  if (run_state.master) mem(mol, 0, -1);
}

} // namespace talvero
