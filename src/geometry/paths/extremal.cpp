// EXTREMAL: gradient-extremal path from a stationary point along a normal
// mode, point by point at a fixed chord length. Each cycle evaluates the
// gradient at the point and at +-0.001 bohr along it (H g by central
// differences); the Hessian and the Jacobian of H g are models updated by
// Powell-symmetric-Broyden steps, or rebuilt from exact Hessians. A cycle's
// step is the Newton step when the end of the path is within reach, else
// the Newton step moved by the hypersphere corrector onto the extremal
// curve at the chord length from the previous point.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/extremal_solvers.hpp"
#include "geometry/paths/surface_paths.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecule/superposition.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/record_names.hpp"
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

constexpr double kFiniteStep = 0.001;  // bohr, of the H g differences

std::size_t packed_extremal(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

enum Status : int { kFailed = -1, kOpen = 0, kPointDone = 1, kStationary = 2 };

// Master state of the job.
struct Extremal {
  molecule_rec* mol = nullptr;
  int n = 0, natom = 0, points = 0, back = 0, follow = 0, max_steps = 0, exact = 0;
  double radius = 0, tol0 = 0, tol1 = 0;
  Vec X, Xp, M, Mp, G, Y, S, Gold, Yold;
  double E = 0, gg = 0, rmax = 0, rr = 0;
  int has_zmatrix = 0;
};

void store_geometry(Extremal& J, const double* x) {
  vec_copy(J.mol->coords, x, J.n);
  mol_store(rec::Molecule, J.mol);
}

Vec read_packed(const char* name, int n) {
  Vec H(packed_extremal(n));
  rec_read(name, 0, H.data(), static_cast<std::int64_t>(8 * H.size()));
  return H;
}
void write_packed(const char* name, const Vec& H) {
  rec_write(name, 0, H.data(), static_cast<std::int64_t>(8 * H.size()));
}

Vec read_gradient(int n) {
  Vec g(n);
  rec_read_as(rec::Gradient, g.data(), n);
  return g;
}

// Master: settings and their checks; false stops the run.
bool read_settings_extremal(Extremal& J) {
  J.mol = mol_load(0, rec::Molecule);
  J.natom = J.mol->natom;
  J.n = 3 * J.natom;
  J.has_zmatrix = J.mol->zmatrix[0] != 0;
  double tol[2] = {};
  rec_read_as(rec::Opt_follow, &J.follow, 1);
  rec_read_as(rec::Opt_points, &J.points, 1);
  rec_read_as(rec::Opt_back, &J.back, 1);
  rec_read_as(rec::Opt_radius, &J.radius, 1);
  rec_read_as(rec::Opt_tolerance, tol, 2);
  rec_read_as(rec::Opt_MaxSteps, &J.max_steps, 1);
  rec_read_as(rec::Opt_exact, &J.exact, 1);
  J.tol0 = tol[0];
  J.tol1 = tol[1];
  const surface_rigid_modes m = surface_rigid_body_modes(J.mol->coords, J.n);
  if (J.follow < 0 || J.follow >= J.n - m.k) {
    std::printf("\n follow = %d?\n the mode number runs from 1 to %d\n", J.follow + 1, J.n - m.k);
    return false;
  }
  int have[3] = {0, 0, 0};
  if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, have, 3);
  if (have[2] == 0) {
    std::printf("\n the path starts from a stationary point along a normal mode: give its "
                "Hessian (an $energy group)\n");
    return false;
  }
  return true;
}

// Master: the followed normal mode of the start Hessian H (the rigid-body
// modes moved above the spectrum), its sign fixed by its largest component.
void choose_mode(Extremal& J, const Vec& vectors, const Vec& w) {
  const int n = J.n;
  J.M.assign(vectors.begin() + static_cast<std::ptrdiff_t>(J.follow) * n,
             vectors.begin() + static_cast<std::ptrdiff_t>(J.follow + 1) * n);
  int big = 0;
  for (int i = 1; i < n; ++i)
    if (std::fabs(J.M[i]) > std::fabs(J.M[big])) big = i;
  double sign = J.back ? -1.0 : 1.0;
  if (J.M[big] < 0.0) sign = -sign;
  vec_scale(J.M.data(), n, sign);
  std::printf(" eigenvalue = %11.8lf\n", w[J.follow]);
  std::printf(" mode:\n");
  for (int i = 0; i + 2 < n; i += 3)
    std::printf(" %9.6lf %9.6lf %9.6lf\n", J.M[i], J.M[i + 1], J.M[i + 2]);
}

// Collective: the start models and the first path direction.
void start_path(Extremal& J, int n) {
  Vec H, HH;
  if (run_state.master) {
    rec_alloc(rec::Opt_Xs.text, 8 * static_cast<std::int64_t>(std::max(J.points + 1, 1)) * n);
    // The path is traced about the origin (each new point is centred there
    // by the superposition onto its predecessor), so the start is centred.
    double c[3] = {0, 0, 0};
    for (int a = 0; a < J.natom; ++a)
      for (int k = 0; k < 3; ++k) c[k] += J.mol->coords[3 * a + k] / J.natom;
    J.X.assign(J.mol->coords, J.mol->coords + n);
    for (int a = 0; a < J.natom; ++a)
      for (int k = 0; k < 3; ++k) J.X[3 * a + k] -= c[k];
    H.assign(packed_extremal(n), 0.0);
    rec_read_as(rec::Hessian, H.data(), static_cast<std::int64_t>(H.size()));
    write_packed(rec::Opt_Hx.text, H);
    HH.assign(packed_extremal(n), 0.0);
  }
  // At a stationary point H H is the Jacobian of H g.
  mat_mult(H.data(), H.data(), HH.data(), n, n, n, 1.0, 0.0, 0, 0, 0);
  Vec vectors, w;
  if (run_state.master) {
    write_packed(rec::Opt_Sx.text, HH);
    path_shift_rigid_modes(H.data(), J.X.data(), nullptr, n, mat_packed_gershgorin_max(H.data(), n) + 1.0);
    vectors.assign(static_cast<std::size_t>(n) * n, 0.0);
    w.assign(n, 0.0);
  }
  eig_sym_mpi(H.data(), vectors.data(), w.data(), n);
  if (run_state.master) choose_mode(J, vectors, w);
}

// Master: the first evaluation of a cycle has been made; its status.
int first_evaluation(Extremal& J, int p) {
  const int n = J.n;
  rec_read_as(rec::Energy, &J.E, 1);
  J.G = read_gradient(n);
  if (J.exact) write_packed(rec::Opt_Hx.text, read_packed(rec::Hessian.text, n));
  J.gg = vec_dot(J.G.data(), J.G.data(), n);
  const double gmax = vec_max_block_norm(J.G.data(), n, 3);
  if (p == 0) {
    J.Gold = J.G;
    J.Yold.assign(n, 0.0);
    return gmax <= J.tol0 ? kPointDone : kFailed;
  }
  return gmax <= J.tol0 ? kStationary : kOpen;
}

// Master: the residual of H g = lambda g and the printed diagnostics.
void diagnostics(Extremal& J, int p, int s) {
  const int n = J.n;
  const double gy = vec_dot(J.G.data(), J.Y.data(), n);
  const double yy = vec_dot(J.Y.data(), J.Y.data(), n);
  const double lambda = gy / J.gg;
  Vec r = J.Y;
  vec_axpy(r.data(), J.G.data(), n, -lambda);
  opt_require_finite(r.data(), n, "the residual of the gradient-extremal condition");
  J.rr = vec_dot(r.data(), r.data(), n);
  J.rmax = vec_max_block_norm(r.data(), n, 3);
  std::printf("\n Point %3d, optimization cycle %2d:\n", p, s);
  std::printf(" Energy = %16.10lf\n", J.E);
  std::printf(" eigenvalue = %11.8lf\n", lambda);
  std::printf(" g*g = %12.10lf\n", J.gg);
  std::printf(" g*y = %12.10lf\n", gy);
  std::printf(" y*y = %12.10lf\n", yy);
  std::printf(" (y*y - g*y g*y / g*g) / g*g = %14.12lf\n", (yy - gy * gy / J.gg) / J.gg);
  std::printf(" g*y / (|g| |y|) = %13.10lf\n", gy / std::sqrt(yy * J.gg));
}

// Master: the cycle's step and status after the models are up to date.
int cycle_step(Extremal& J, int p, int s) {
  const int n = J.n;
  Vec H = read_packed(rec::Opt_Hx.text, n), K = read_packed(rec::Opt_Sx.text, n);
  if (!J.exact) {
    Vec dG = J.G, dY = J.Y;
    vec_axpy(dG.data(), J.Gold.data(), n, -1.0);
    vec_axpy(dY.data(), J.Yold.data(), n, -1.0);
    path_hessian_update(K.data(), J.S.data(), dY.data(), n, 1);
    path_hessian_update(H.data(), J.S.data(), dG.data(), n, 1);
    path_hessian_update(H.data(), J.G.data(), J.Y.data(), n, 1);
    write_packed(rec::Opt_Hx.text, H);
    write_packed(rec::Opt_Sx.text, K);
  }
  J.Gold = J.G;
  J.Yold = J.Y;

  // Newton step; accepted when the end of the path lies ahead within the
  // chord length, else moved onto the curve at the chord length.
  // The models carry no curvature along the rigid-body modes, and those of
  // the start point differ from those of X: a plain solve would run away
  // along the near-null directions. They are moved above the spectrum.
  J.S.assign(n, 0.0);
  {
    Vec Hn = H;
    path_shift_rigid_modes(Hn.data(), J.X.data(), nullptr, n,
                           mat_packed_gershgorin_max(Hn.data(), n) + 1.0);
    opt_conjugate_residual_solve(J.S.data(), J.G.data(), Hn.data(), n, 0.001 * J.tol1);
  }
  Vec T = J.X;
  vec_axpy(T.data(), J.Xp.data(), n, -1.0);
  vec_axpy(T.data(), J.S.data(), n, 1.0);
  const double ds0 = std::sqrt(vec_dot(T.data(), T.data(), n));
  const double ps0 = vec_dot(J.M.data(), T.data(), n);
  std::printf(" ds0 = %12.8lf ps0 = %12.8lf\n", ds0, ps0);
  const bool newton = p > 1 && ps0 > 0.5 * ds0 && J.radius > ds0;
  // Otherwise the point is corrected from where it is: it lies near the
  // curve, at about the chord length ahead of the previous point, whereas
  // the Newton step leads to the stationary point the model sees, which on
  // the first points is the start of the path behind it (where the sphere
  // condition degenerates, or the corrector finds the crossing behind).
  if (!newton) {
    J.S.assign(n, 0.0);
    opt_extremal_sphere_corrector(J.S.data(), J.X.data(), J.Xp.data(), J.G.data(), J.Y.data(),
                                  H.data(), K.data(), n, J.radius, 0.001 * J.tol1, 0.001);
  }
  opt_require_finite(J.S.data(), n, "the step of the gradient-extremal path");
  const double ss = vec_dot(J.S.data(), J.S.data(), n);
  const double smax = vec_max_block_norm(J.S.data(), n, 3);
  const bool grad_ok = J.rmax <= J.tol0, disp_ok = smax <= J.tol1;
  int status = kOpen;
  if (grad_ok && disp_ok)
    status = newton ? kStationary : kPointDone;
  else if (s + 1 >= J.max_steps)
    status = kFailed;
  std::printf(" gradient = %10.8lf (%10.8lf max) %c , displacement = %10.8lf (%10.8lf max) %c\n",
              std::sqrt(J.rr), J.rmax, grad_ok ? '+' : ' ', std::sqrt(ss), smax,
              disp_ok ? '+' : ' ');
  if (status > 0) std::printf(" CONVERGED in %2d steps!\n", s);
  if (status == kOpen) {
    vec_axpy(J.X.data(), J.S.data(), n, 1.0);
    double f = 0.0;
    mol_superpose(&f, nullptr, nullptr, J.X.data(), J.Xp.data(), nullptr, J.natom, 1);
  }
  return status;
}

void write_point_groups(Extremal& J) {
  out_write_molecule_group(stdout, J.mol, "RC>", 1);
  if (J.has_zmatrix) out_write_molecule_group(stdout, J.mol, "rc>", 0);
}

// Master: the point joins the record of the path; the new path direction.
void record_point_extremal(Extremal& J, int p) {
  const int n = J.n;
  rec_write(rec::Opt_Xs.text, 8 * static_cast<std::int64_t>(p) * n, J.X.data(), 8LL * n);
  std::printf("RC> point %3d: E = %14.8lf g = %10.8lf\n", p, J.E, std::sqrt(J.gg));
  vec_copy(J.mol->coords, J.X.data(), n);
  write_point_groups(J);
  J.Mp = J.M;
  if (p > 0) {
    double f = 0.0;
    Vec x = J.X;
    mol_superpose(&f, nullptr, nullptr, x.data(), J.Xp.data(), nullptr, J.natom, 0);
    std::printf(" dist = %10.8lf\n", std::sqrt(f));
    J.M = J.X;
    vec_axpy(J.M.data(), J.Xp.data(), n, -1.0);
    const double len = std::sqrt(vec_dot(J.M.data(), J.M.data(), n));
    if (len > 0.0) vec_scale(J.M.data(), n, 1.0 / len);
    std::printf(" overlap = %11.8lf\n", vec_dot(J.M.data(), J.Mp.data(), n));
  }
}

void print_listing(Extremal& J, int last) {
  const int n = J.n;
  std::vector<Vec> xs(static_cast<std::size_t>(last + 1), Vec(n));
  for (int i = 0; i <= last; ++i)
    rec_read(rec::Opt_Xs.text, 8 * static_cast<std::int64_t>(i) * n, xs[i].data(), 8LL * n);
  std::printf("\n\n REACTION PATH:");
  for (int i = 0; i <= last; ++i) {
    vec_copy(J.mol->coords, xs[i].data(), n);
    std::printf("RC> point %3d:\n", i);
    write_point_groups(J);
  }
  for (int i = 0; i <= last; ++i) {
    std::printf(" path point %3d:\n", i);
    out_print_molecule(J.mol->z, xs[i].data(), J.natom, 0);
  }
}

// Collective: gradients at X +- h G; Y = H G by central differences and,
// with exact Hessians, the Jacobian model H H + (dH/dx) G.
void finite_differences(Extremal& J, int n, int mode) {
  double h = 0.0;
  if (run_state.master) {
    h = kFiniteStep / std::sqrt(J.gg);
    Vec x = J.X;
    vec_axpy(x.data(), J.G.data(), n, h);
    store_geometry(J, x.data());
  }
  opt_job_evaluate(mode);
  Vec Gp;
  if (run_state.master) {
    Gp = read_gradient(n);
    if (J.exact) write_packed(rec::Opt_Sx.text, read_packed(rec::Hessian.text, n));
    Vec x = J.X;
    vec_axpy(x.data(), J.G.data(), n, -h);
    store_geometry(J, x.data());
  }
  opt_job_evaluate(mode);
  Vec H, D;
  if (run_state.master) {
    const Vec Gm = read_gradient(n);
    J.Y.assign(n, 0.0);
    for (int i = 0; i < n; ++i) J.Y[i] = (Gp[i] - Gm[i]) * 0.5 / h;
    if (J.exact) {
      const Vec Hm = read_packed(rec::Hessian.text, n);
      D = read_packed(rec::Opt_Sx.text, n);
      for (std::size_t i = 0; i < D.size(); ++i) D[i] = (D[i] - Hm[i]) * 0.5 / h;
      H = read_packed(rec::Opt_Hx.text, n);
    }
  }
  if (J.exact) {
    mat_mult(H.data(), H.data(), D.data(), n, n, n, 1.0, 1.0, 0, 0, 0);
    if (run_state.master) write_packed(rec::Opt_Sx.text, D);
  }
}

} // namespace

void opt_extremal_job() {
  Extremal J;
  int start[4] = {0, 0, 0, 0};  // n (0: stop), points, exact, cycles per point
  if (run_state.master && read_settings_extremal(J)) {
    start[0] = J.n;
    start[1] = J.points;
    start[2] = J.exact;
    start[3] = J.max_steps;
  }
  message(start, 4, MSG_INT, 0, 'b');
  if (start[0] == 0) run_stop_all();
  const int n = start[0], points = start[1], mode = start[2] ? 2 : 1, cycles = start[3];
  J.exact = start[2];
  start_path(J, n);

  int last = -1, p = 0;
  for (; p <= points; ++p) {
    if (run_state.master) {
      std::printf("\n Path point %3d:\n", p);
      if (p > 0) {
        J.Xp = J.X;
        J.S = J.M;
        vec_scale(J.S.data(), n, J.radius);
        vec_axpy(J.X.data(), J.S.data(), n, 1.0);
        double f = 0.0;
        mol_superpose(&f, nullptr, nullptr, J.X.data(), J.Xp.data(), nullptr, J.natom, 1);
      }
    }
    int status = kFailed;  // no cycle allowed: the point fails
    for (int s = 0; s < cycles; ++s) {
      if (run_state.master) {
        store_geometry(J, J.X.data());
        out_write_molecule_group(stdout, J.mol, "mol>", 0);
        out_print_molecule(J.mol->z, J.mol->coords, J.natom, 0);
      }
      opt_job_evaluate(mode);
      if (J.exact) {
        int missing = 0;
        if (run_state.master) missing = surface_hessian_missing(read_packed(rec::Hessian.text, n).data(), n);
        surface_require_hessian(missing);
      }
      if (run_state.master) status = first_evaluation(J, p);
      message(&status, 1, MSG_INT, 0, 'b');
      if (status != kOpen) break;
      finite_differences(J, n, mode);
      // The master's step while the others wait: its stops end every process.
      run_master_only([&] {
        diagnostics(J, p, s);
        status = cycle_step(J, p, s);
      });
      message(&status, 1, MSG_INT, 0, 'b');
      if (status != kOpen) break;
    }
    if (run_state.master && cycles > 0) record_point_extremal(J, p);
    if (status == kFailed) break;
    last = p;
    if (status == kStationary) break;
  }
  if (run_state.master) {
    print_listing(J, last);
    if (p <= points && cycles > 0 && last < p) {
      // The loop left at a point that used its cycles.
      std::printf("\n the gradient-extremal path is not converged: point %d did not converge in"
                  " %d cycles;\n the path up to point %d stands above; raise `$optimize steps=`\n",
                  p, cycles, last);
      opt_note_unconverged_search();
    }
    mem(J.mol, 0, -1);
  }
}

} // namespace talvero
