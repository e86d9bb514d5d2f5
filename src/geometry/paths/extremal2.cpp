// EXTREMAL2: gradient-extremal path with exact Hessians. Each point is
// placed by a predictor step along the path tangent and corrected on the
// surface of the energy it had at its first iteration: an energy-restoring
// step along g, then a trust-limited Levenberg-Marquardt step that removes
// the part of H g perpendicular to g (the gradient-extremal condition
// H g = lambda g), in the space orthogonal to g and the rigid-body modes.
// The third-derivative term (the change of H along g) comes from central
// differences of Hessians at +-0.002 bohr along the unit gradient.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/surface_paths.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr double kDisplacement = 0.002;  // bohr, of the Hessian differences

std::size_t packed_extremal2(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

void read_doubles(const char* name, double* v, std::size_t count) {
  rec_read(name, 0, v, static_cast<std::int64_t>(8 * count));
}
void write_doubles(const char* name, const double* v, std::size_t count) {
  rec_write(name, 0, v, static_cast<std::int64_t>(8 * count));
}
void write_grid_adapt(int v) { rec_write_as(rec::grid_adapt, &v, 1); }

void store_coordinates(molecule_rec* mol, const double* x, int n) {
  vec_copy(mol->coords, x, n);
  mol_store(rec::Molecule, mol);
}

// Packed C = A B of two packed symmetric matrices whose product is
// symmetric (H H), added to C when beta is 1.
void packed_product(const double* A, const double* B, double* C, int n, double beta) {
  mat_mult_blocked(A, B, C, n, n, n, 1.0, beta, 0, 0, 0);
}

// Master state of the job.
struct Extremal2 {
  molecule_rec* mol = nullptr;
  int n = 0, points = 0, back = 0, follow = -1, max_steps = 0, p0 = 0;
  double radius = 0, tol = 0, trust = 0;
  Vec Xs, T, Es;  // path geometries, unit tangents, point energies
  double* X(int p) { return Xs.data() + static_cast<std::size_t>(p) * n; }
  double* Tp(int p) { return T.data() + static_cast<std::size_t>(p) * n; }
};

// Master: start values and the checks of the input; false stops the run.
bool read_settings_extremal2(Extremal2& J) {
  J.mol = mol_load(0, rec::Molecule);
  J.n = 3 * J.mol->natom;
  double tol[2] = {}, trust[3] = {};
  rec_read_as(rec::Opt_points, &J.points, 1);
  rec_read_as(rec::Opt_back, &J.back, 1);
  rec_read_as(rec::Opt_follow, &J.follow, 1);
  rec_read_as(rec::Opt_radius, &J.radius, 1);
  rec_read_as(rec::Opt_tolerance, tol, 1);
  rec_read_as(rec::Opt_trust, trust, 1);
  rec_read_as(rec::Opt_MaxSteps, &J.max_steps, 1);
  J.tol = tol[0];
  J.trust = trust[0];
  std::printf("\n\n ======================\n Gradient Extremal Path\n ======================");
  std::fflush(stdout);
  if (J.points < 1) {
    std::printf("\n points = %d?\n the path needs at least one point\n", J.points);
    return false;
  }
  if (J.follow >= J.n) {
    std::printf("\n follow = %d?\n the mode number runs from 1 to %d\n", J.follow + 1, J.n);
    return false;
  }
  if (J.follow >= 0) {
    int have[3] = {0, 0, 0};
    if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, have, 3);
    if (have[2] == 0 || !rec_exists(rec::Energy)) {
      std::printf("\n the path starts from a stationary point along a normal mode: give its "
                  "energy and Hessian (an $energy group), or start with follow=0\n");
      return false;
    }
  }
  return true;
}

// Master: the first tangent from the Hessian of the start point.
void start_along_mode(Extremal2& J) {
  const int n = J.n;
  rec_read_as(rec::Energy, &J.Es[0], 1);
  Vec H(packed_extremal2(n)), V(static_cast<std::size_t>(n) * n), e(n);
  rec_read_as(rec::Hessian, H.data(), static_cast<std::int64_t>(H.size()));
  const surface_rigid_modes m = surface_rigid_body_modes(J.X(0), n);
  const Vec shift(m.k, 2.0 * n * surface_max_abs(H.data(), n));
  surface_shift_projected(H.data(), m.V.data(), shift.data(), m.k, n);
  eig_sym(H.data(), V.data(), e.data(), n);
  std::printf("\n eigenvalues of H:\n");
  out_print_matrix(e.data(), 1, -n, 0);
  std::printf("\n eigenvectors of H:\n");
  out_print_matrix(V.data(), n, -n, 0);
  const double sign = J.back ? -1.0 : 1.0;
  for (int i = 0; i < n; ++i) J.Tp(0)[i] = sign * V[static_cast<std::size_t>(J.follow) * n + i];
}

void write_group(Extremal2& J, const char* tag) {
  out_write_molecule_group(stdout, J.mol, tag, 0);
  out_print_molecule(J.mol->z, J.mol->coords, J.mol->natom, 0);
}

// One corrector iteration after its evaluation (master); returns 1 when the
// point has converged.
int corrector_iteration(Extremal2& J, int p, int it) {
  const int n = J.n;
  std::printf("\n --- Iteration %2d ---\n", it + 1);
  double E = 0, F = 0;
  Vec g(n), hg(n), H(packed_extremal2(n)), K(packed_extremal2(n));
  rec_read_as(rec::OPT_E, &E, 1);
  rec_read_as(rec::OPT_F, &F, 1);
  rec_read_as(rec::OPT_G, g.data(), n);
  rec_read_as(rec::OPT_HG, hg.data(), n);
  rec_read_as(rec::OPT_H, H.data(), static_cast<std::int64_t>(H.size()));
  rec_read_as(rec::OPT_HH, K.data(), static_cast<std::int64_t>(K.size()));
  if (it == 0) J.Es[p] = E;
  const double dE = E - J.Es[p];
  std::printf(" dE=%13.10lf\n", dE);

  // Energy-restoring step along g.
  const double gg = vec_dot(g.data(), g.data(), n);
  double s = 0.0;
  if (gg > 0.0) {
    if (J.trust * J.trust >= dE * dE / gg)
      s = -dE / gg;
    else
      s = (dE > 0.0 ? -J.trust : J.trust) / std::sqrt(gg);
  }
  Vec S0(n);
  for (int i = 0; i < n; ++i) S0[i] = s * g[i];

  // Gradient and H g linearised at the restored point; the unit gradient t.
  Vec g1 = g, hg1 = hg;
  mat_vec_mult(H.data(), S0.data(), g1.data(), n, n, 0, 1.0, 1.0);
  mat_vec_mult(K.data(), S0.data(), hg1.data(), n, n, 0, 1.0, 1.0);
  const surface_rigid_modes m = surface_rigid_body_modes(J.mol->coords, n);
  const int nf = n - m.k;
  surface_project_rigid(m, g1.data(), n);
  Vec t = g1;
  const double g1n = std::sqrt(vec_dot(g1.data(), g1.data(), n));
  if (g1n > 0.0) vec_scale(t.data(), n, 1.0 / g1n);
  if (p > 0 ? vec_dot(t.data(), J.Tp(p - 1), n) < 0.0 : J.back != 0) vec_scale(t.data(), n, -1.0);
  vec_copy(J.Tp(p), t.data(), n);
  const double a = vec_dot(g1.data(), t.data(), n);
  const double b = vec_dot(hg1.data(), t.data(), n);
  const double lambda = a != 0.0 ? b / a : 0.0;

  // Eigenvectors of H in the space orthogonal to t and the rigid-body
  // modes: the rigid-body modes and t are shifted above the rest.
  Vec Vt(static_cast<std::size_t>(m.k + 1) * n);
  vec_copy(Vt.data(), m.V.data(), static_cast<i64>(m.k) * n);
  vec_copy(Vt.data() + static_cast<std::size_t>(m.k) * n, t.data(), n);
  const double c = surface_max_abs(H.data(), n);
  Vec shift(m.k + 1, 4.0 * n * c);
  shift[m.k] = 2.0 * n * c;
  Vec Hs = H, U(static_cast<std::size_t>(n) * n), e(n);
  surface_shift_projected(Hs.data(), Vt.data(), shift.data(), m.k + 1, n);
  eig_sym(Hs.data(), U.data(), e.data(), n);
  double* ut = U.data() + static_cast<std::size_t>(nf - 1) * n;
  if (vec_dot(ut, t.data(), n) < 0.0) vec_scale(ut, n, -1.0);

  // Jacobian of the perpendicular residual, U^T (K - lambda H) U over the
  // space orthogonal to t, diagonalised: B = U W2 with eigenvalues mu.
  const int nq = nf - 1;
  Vec KU(static_cast<std::size_t>(n) * nf), M2(packed_extremal2(nf));
  mat_mult_blocked(K.data(), U.data(), KU.data(), n, n, nf, 1.0, 0.0, 0, 1, 1);
  mat_mult_blocked(U.data(), KU.data(), M2.data(), nf, n, nf, 1.0, 0.0, -1, 1, 0);
  mat_add_diag_vec(M2.data(), e.data(), 0, nq, 0, -lambda);
  Vec W2(static_cast<std::size_t>(nq) * nq), mu(nq);
  eig_sym(M2.data(), W2.data(), mu.data(), nq);  // the leading nq block of M2
  Vec B(static_cast<std::size_t>(n) * nq, 0.0);
  for (int j = 0; j < nq; ++j)
    for (int i = 0; i < nq; ++i)
      vec_axpy(B.data() + static_cast<std::size_t>(j) * n, U.data() + static_cast<std::size_t>(i) * n,
               n, W2[static_cast<std::size_t>(j) * nq + i]);

  // Levenberg-Marquardt step on r = B^T hg1: delta = -mu r / (mu^2 + nu).
  Vec r(nq), mr(nq), mm(nq), delta(nq);
  for (int j = 0; j < nq; ++j) {
    r[j] = vec_dot(B.data() + static_cast<std::size_t>(j) * n, hg1.data(), n);
    mr[j] = mu[j] * r[j];
    mm[j] = mu[j] * mu[j];
  }
  vec_trust_step_diag(delta.data(), mr.data(), mm.data(), nullptr, nullptr, nq, J.trust);
  Vec S1(n, 0.0), HS(n);
  for (int j = 0; j < nq; ++j)
    vec_axpy(S1.data(), B.data() + static_cast<std::size_t>(j) * n, n, delta[j]);
  // Second-order energy correction along t, then the restoring step.
  mat_vec_mult(H.data(), S1.data(), HS.data(), n, n, 0, 1.0, 0.0);
  const double e1 = vec_dot(S1.data(), HS.data(), n);
  const double e2 = vec_dot(t.data(), HS.data(), n);
  if (e2 + a != 0.0) vec_axpy(S1.data(), t.data(), n, -0.5 * e1 / (e2 + a));
  vec_axpy(S1.data(), S0.data(), n, 1.0);

  opt_require_finite(r.data(), nq, "the residual of the gradient-extremal condition");
  opt_require_finite(S1.data(), n, "the step of the gradient-extremal path");
  const double rn = std::sqrt(vec_dot(r.data(), r.data(), nq));
  const double sn = std::sqrt(vec_dot(S1.data(), S1.data(), n));
  const int converged = sn <= J.tol ? 1 : 0;
  std::printf(" function=%12.10lf, gradient=%12.10lf, step=%12.10lf\n", F, rn, sn);
  if (converged) {
    std::printf("\n Converged in %d cycles!\n\n", it);
    write_group(J, "path>");
  } else {
    vec_axpy(J.mol->coords, S1.data(), n, 1.0);
    vec_copy(J.X(p), J.mol->coords, n);
    mol_store(rec::Molecule, J.mol);
    write_group(J, "mol>");
  }
  return converged;
}

// Master: the tangent for the next point, the solution of the linearised
// gradient-extremal condition (gy H - gg K) tau = u, u the unit gradient,
// outside the rigid-body modes.
void next_tangent(Extremal2& J, int p) {
  const int n = J.n;
  Vec g(n), hg(n), H(packed_extremal2(n)), K(packed_extremal2(n));
  rec_read_as(rec::OPT_G, g.data(), n);
  rec_read_as(rec::OPT_HG, hg.data(), n);
  rec_read_as(rec::OPT_H, H.data(), static_cast<std::int64_t>(H.size()));
  rec_read_as(rec::OPT_HH, K.data(), static_cast<std::int64_t>(K.size()));
  const surface_rigid_modes m = surface_rigid_body_modes(J.mol->coords, n);
  const double gg = vec_dot(g.data(), g.data(), n);
  const double gy = vec_dot(g.data(), hg.data(), n);
  const double yy = vec_dot(hg.data(), hg.data(), n);
  std::printf(" gg = %13.10lf\n", gg);
  std::printf(" |g*y| - |g||y| = %13.10lf\n", std::fabs(gy) - std::sqrt(yy * gg));
  Vec u = g;
  if (gg > 0.0) vec_scale(u.data(), n, 1.0 / std::sqrt(gg));
  Vec M(packed_extremal2(n));
  for (std::size_t i = 0; i < M.size(); ++i) M[i] = gy * H[i] - gg * K[i];
  const Vec shift(m.k, 2.0 * n * surface_max_abs(M.data(), n));
  surface_shift_projected(M.data(), m.V.data(), shift.data(), m.k, n);
  Vec V(static_cast<std::size_t>(n) * n), w(n), tau(n, 0.0);
  eig_sym(M.data(), V.data(), w.data(), n);
  Vec c(n - m.k), proj(n - m.k);
  for (int i = 0; i < n - m.k; ++i) proj[i] = vec_dot(V.data() + static_cast<std::size_t>(i) * n, u.data(), n);
  vec_div_shifted(c.data(), proj.data(), w.data(), n - m.k, 0.0);
  for (int i = 0; i < n - m.k; ++i) vec_axpy(tau.data(), V.data() + static_cast<std::size_t>(i) * n, n, c[i]);
  const double tn = std::sqrt(vec_dot(tau.data(), tau.data(), n));
  if (tn > 0.0 && std::isfinite(tn)) {
    vec_scale(tau.data(), n, 1.0 / tn);
  } else {
    // No finite solution (a singular system): keep the present direction.
    tau = p > 0 ? Vec(J.Tp(p - 1), J.Tp(p - 1) + n) : u;
  }
  if (p > 0) {
    if (vec_dot(tau.data(), J.Tp(p - 1), n) < 0.0) vec_scale(tau.data(), n, -1.0);
  } else {
    if (vec_dot(tau.data(), g.data(), n) < 0.0) vec_scale(tau.data(), n, -1.0);
    if (J.back) vec_scale(tau.data(), n, -1.0);
  }
  vec_copy(J.Tp(p), tau.data(), n);
}

void print_path(Extremal2& J) {
  std::printf("\n GRADIENT EXTREMAL PATH:\n");
  for (int p = 0; p < J.points; ++p) {
    vec_copy(J.mol->coords, J.X(p), J.n);
    std::printf("PATH> n=%2d, E=%15.8lf\n", p, J.Es[p]);
    write_group(J, "PATH>");
  }
}

} // namespace

void opt_extremal2_evaluate(record_name<double> nameE, record_name<double> nameG, record_name<double> nameH,
                            record_name<double> nameF, record_name<double> nameHG, record_name<double> nameHH) {
  molecule_rec* mol = nullptr;
  int n = 0;
  Vec X0, u, g, H;
  double gnorm = 0.0;
  if (run_state.master) {
    mol = mol_load(0, rec::Molecule);
    n = 3 * mol->natom;
    X0.assign(mol->coords, mol->coords + n);
    write_grid_adapt(1);
  }
  opt_job_evaluate(2);
  int missing = 0;
  if (run_state.master) {
    H.assign(packed_extremal2(n), 0.0);
    rec_read_as(rec::Hessian, H.data(), static_cast<std::int64_t>(H.size()));
    missing = surface_hessian_missing(H.data(), n);
  }
  surface_require_hessian(missing);
  if (run_state.master) {
    double E = 0.0;
    g.assign(n, 0.0);
    rec_read_as(rec::Energy, &E, 1);
    rec_read_as(rec::Gradient, g.data(), n);
    const surface_rigid_modes m = surface_rigid_body_modes(X0.data(), n);
    surface_project_rigid(m, g.data(), n);
    const double F = 0.5 * vec_dot(g.data(), g.data(), n);
    Vec hg(n);
    mat_vec_mult(H.data(), g.data(), hg.data(), n, n, 0, 1.0, 0.0);
    surface_project_rigid(m, hg.data(), n);
    write_doubles(nameE, &E, 1);
    write_doubles(nameF, &F, 1);
    write_doubles(nameG, g.data(), n);
    write_doubles(nameHG, hg.data(), n);
    write_doubles(nameH, H.data(), H.size());
    // At a stationary point there is no gradient direction: the displaced
    // points coincide with X0 and the derivative term vanishes.
    gnorm = std::sqrt(2.0 * F);
    u = g;
    vec_scale(u.data(), n, gnorm > 0.0 ? 1.0 / gnorm : 0.0);
    Vec x = X0;
    vec_axpy(x.data(), u.data(), n, kDisplacement);
    store_coordinates(mol, x.data(), n);
    write_grid_adapt(0);
  }
  opt_job_evaluate(2);
  if (run_state.master) {
    Vec Hp(packed_extremal2(n));
    rec_read_as(rec::Hessian, Hp.data(), static_cast<std::int64_t>(Hp.size()));
    write_doubles(nameHH, Hp.data(), Hp.size());
    Vec x = X0;
    vec_axpy(x.data(), u.data(), n, -kDisplacement);
    store_coordinates(mol, x.data(), n);
    write_grid_adapt(0);
  }
  opt_job_evaluate(2);
  if (run_state.master) {
    store_coordinates(mol, X0.data(), n);
    Vec D(packed_extremal2(n)), Hm(packed_extremal2(n));
    read_doubles(nameHH, D.data(), D.size());
    rec_read_as(rec::Hessian, Hm.data(), static_cast<std::int64_t>(Hm.size()));
    const double f = gnorm * 0.5 / kDisplacement;
    for (std::size_t i = 0; i < D.size(); ++i) D[i] = (D[i] - Hm[i]) * f;
    packed_product(H.data(), H.data(), D.data(), n, 1.0);
    write_doubles(nameHH, D.data(), D.size());
    mem(mol, 0, -1);
  }
}

void opt_extremal2_job() {
  Extremal2 J;
  int start[3] = {0, 0, 0};  // points, first point, iterations; points < 0: stop
  if (run_state.master) {
    if (read_settings_extremal2(J)) {
      const int n = J.n;
      J.Xs.assign(static_cast<std::size_t>(J.points) * n, 0.0);
      J.T.assign(J.Xs.size(), 0.0);
      J.Es.assign(J.points, 0.0);
      vec_copy(J.X(0), J.mol->coords, n);
      if (J.follow >= 0) start_along_mode(J);
      write_grid_adapt(1);
      J.p0 = J.follow >= 0 ? 1 : 0;
      start[0] = J.points;
      start[1] = J.p0;
      start[2] = J.max_steps;
    } else {
      start[0] = -1;
    }
  }
  message(start, 3, MSG_INT, 0, 'b');
  if (start[0] < 0) run_stop_all();

  std::vector<int> unconverged;  // points that used all their iterations
  for (int p = start[1]; p < start[0]; ++p) {
    if (run_state.master) {
      if (p > 0) {
        for (int i = 0; i < J.n; ++i) J.X(p)[i] = J.X(p - 1)[i] + J.radius * J.Tp(p - 1)[i];
        vec_copy(J.mol->coords, J.X(p), J.n);
      }
      std::printf("\n --------------------------------\n Optimization of Path Point #%3d:\n"
                  " --------------------------------\n", p);
      mol_store(rec::Molecule, J.mol);
      write_group(J, "mol>");
    }
    for (int it = 0; it < start[2]; ++it) {
      opt_extremal2_evaluate(rec::OPT_E, rec::OPT_G, rec::OPT_H, rec::OPT_F,
                             rec::OPT_HG, rec::OPT_HH);
      int converged = 0;
      // The master's step while the others wait: its stops end every process.
      run_master_only([&] { converged = corrector_iteration(J, p, it); });
      message(&converged, 1, MSG_INT, 0, 'b');
      if (converged) break;
      if (it == start[2] - 1) unconverged.push_back(p);
    }
    if (run_state.master && start[2] > 0) next_tangent(J, p);
  }

  if (run_state.master) {
    print_path(J);
    if (!unconverged.empty()) {
      std::printf("\n %zu point%s of the gradient-extremal path did not converge in %d"
                  " iterations:", unconverged.size(), unconverged.size() == 1 ? "" : "s", start[2]);
      for (const int p : unconverged) std::printf(" %d", p);
      // Each point of this path is held to its energy and corrected for its
      // steps: one that has not converged stays in the path with the
      // geometry of its last step, and the path is the job's result.
      std::printf("\n each stays in the path with the geometry of its last step (`$optimize"
                  " steps=` gives more iterations)\n");
    }
    // The OPT.* records stay: later records of the evaluations (orbitals,
    // guesses) sit above them in the store, which frees only its newest.
    mem(J.mol, 0, -1);
  }
}

} // namespace talvero
