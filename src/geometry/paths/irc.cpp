// IRC: the reaction path in mass-weighted Cartesian coordinates, point by
// point at a fixed step length. From a saddle point it starts down the
// imaginary mode (or up a chosen mode of a minimum), or from any geometry
// down the gradient. Each point is the energy minimum on a hypersphere
// (about the previous point or about a centre one radius ahead), the end of
// a curve segment fitted to the quadratic model, or an explicit curved step.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/model_hessian/model_hessian.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/curve_solvers.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "geometry/paths/surface_paths.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/local/orbital_localization.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
constexpr double kPi = 3.141592653589793;

// The job's settings and state; vectors in mass-weighted coordinates.
struct Irc {
  molecule_rec* mol = nullptr;
  int n = 0, massw = 1, saddle = 1, follow = 0, down = 1, back = 0, circle = 1, points = 0;
  int max_steps = 0, exact = 0, local[2] = {-1, 0}, grid = 0;
  double radius[2] = {0.1, 0.1}, tol[2] = {1e-4, 1e-2}, trust[3] = {0.125, 0.0, 0.0};
  double bend[2] = {0, 0}, de0 = 0;
  Vec w, wi, X, P, G0, G, X0, Gprev, P0, K, S, dG, H, V, h, s, E, g;
  double ratio = 1, r = 0, d = 0, c[3] = {0, 0, 0}, trust_r = 0, bend_scale = 0, ad = 0, E_prev = 0;
  int normal = 0, bend_mode = 0, status = 0, grid_flag = 0, grid_value = 0;
  int evaluations = 0;
};

double norm_irc(const Vec& v) { return std::sqrt(vec_dot(v.data(), v.data(), static_cast<long>(v.size()))); }

std::size_t packed_size_irc(int n) { return static_cast<std::size_t>(n) * (n + 1) / 2; }

// Orthonormal rigid-body motions in mass-weighted coordinates (w o R of the
// Cartesian motions, Gram-Schmidt); returns their number.
int weighted_rigid_modes(Vec& R, const Irc& J, const double* x) {
  const int n = J.n;
  R.assign(6 * static_cast<std::size_t>(n), 0.0);
  const int k = mol_rigid_body_modes(R.data(), x, n);
  int kept = 0;
  for (int a = 0; a < k; ++a) {
    double* v = R.data() + static_cast<std::size_t>(kept) * n;
    if (kept != a) vec_copy(v, R.data() + static_cast<std::size_t>(a) * n, n);
    vec_mul(v, v, J.w.data(), n);
    for (int b = 0; b < kept; ++b) {
      const double* u = R.data() + static_cast<std::size_t>(b) * n;
      vec_axpy(v, u, n, -vec_dot(u, v, n));
    }
    const double len = std::sqrt(vec_dot(v, v, n));
    if (len > 1e-10) {
      vec_scale(v, n, 1.0 / len);
      ++kept;
    }
  }
  return kept;
}

// v - R^T (R v); the overlaps R v into p6 (six values) when given.
void remove_rigid(Vec& v, const Vec& R, int k, int n, double* p6) {
  for (int a = 0; a < 6 && p6; ++a) p6[a] = 0;
  for (int a = 0; a < k; ++a) {
    const double* u = R.data() + static_cast<std::size_t>(a) * n;
    const double o = vec_dot(u, v.data(), n);
    if (p6) p6[a] = o;
    vec_axpy(v.data(), u, n, -o);
  }
}

void set_coordinates(Irc& J, const double* X) {
  for (int i = 0; i < J.n; ++i) J.mol->coords[i] = J.wi[i] * X[i];
}

// Packed mass-weighted Hessian from a Cartesian record, and back.
void read_weighted_hessian(Irc& J, const char* name) {
  J.H.resize(packed_size_irc(J.n));
  rec_read(name, 0, J.H.data(), static_cast<std::int64_t>(J.H.size() * sizeof(double)));
  mat_packed_scale_outer(J.H.data(), J.wi.data(), J.n);
}

void write_cartesian_hessian(const Irc& J, Vec H) {
  mat_packed_scale_outer(H.data(), J.w.data(), J.n);
  rec_write_as(rec::Opt_Hx, H.data(), static_cast<std::int64_t>(H.size()));
}

// ---------------------------------------------------------------- set-up

void read_settings_irc(Irc& J) {
  J.mol = mol_load(0, rec::Molecule);
  std::printf("\n -----------------------------\n Intrinsic Reaction Coordinate\n"
              " -----------------------------\n");
  J.n = 3 * J.mol->natom;
  rec_read_as(rec::Opt_massw, &J.massw, 1);
  rec_read_as(rec::Opt_saddle, &J.saddle, 1);
  rec_read_as(rec::Opt_follow, &J.follow, 1);
  rec_read_as(rec::Opt_down, &J.down, 1);
  rec_read_as(rec::Opt_back, &J.back, 1);
  rec_read_as(rec::Opt_circle, &J.circle, 1);
  rec_read_as(rec::Opt_points, &J.points, 1);
  rec_read_as(rec::Opt_MaxSteps, &J.max_steps, 1);
  rec_read_as(rec::Opt_exact, &J.exact, 1);
  rec_read_as(rec::Opt_radius, J.radius, 2);
  rec_read_as(rec::Opt_tolerance, J.tol, 2);
  rec_read_as(rec::Opt_trust, J.trust, 2);
  rec_read_as(rec::Opt_bend, J.bend, 2);
  rec_read_as(rec::Opt_de0, &J.de0, 1);
  rec_read_as(rec::Opt_localize, J.local, 2);
  if (rec_exists(rec::grid)) rec_read_as(rec::grid, &J.grid, 1);
  if (J.down > 0) J.follow = 0;
  if (J.follow < 0 || J.follow >= J.n) {
    std::printf("\n follow = %d: the molecule has %d modes\n", J.follow + 1, J.n);
    run_abort();
  }
  // Following a mode of a minimum, the translations and rotations are
  // moved above the spectrum (start_hessian): the modes past the 3N-6
  // (3N-5) vibrations are rigid-body motions, which neither the followed
  // mode nor a localised block may take in.
  if (J.saddle && J.down < 1) {
    Vec R(6 * static_cast<std::size_t>(J.n));
    const int k = mol_rigid_body_modes(R.data(), J.mol->coords, J.n);
    const int nvib = J.n - k;
    char accepted[200];
    if (J.follow >= nvib) {
      std::snprintf(accepted, sizeof accepted,
                    "1 to %d when IRC follows a mode of a minimum (down=0): the %d vibration%s of"
                    " this molecule (3N-%d); the modes after them are its translations and"
                    " rotations",
                    nvib, nvib, nvib == 1 ? "" : "s", k);
      inp_refuse_value("optimize", "follow", accepted, J.follow + 1);
      run_abort();
    }
    if (J.local[0] >= 0 && J.local[1] > 0 && J.local[0] + J.local[1] > nvib) {
      std::snprintf(accepted, sizeof accepted,
                    "i, n with the n modes from mode i among the %d vibration%s of this molecule"
                    " (3N-%d: i + n - 1 at most %d) when IRC follows a mode of a minimum (down=0),"
                    " or n = 0",
                    nvib, nvib == 1 ? "" : "s", k, nvib);
      inp_refuse_value("optimize", "local", accepted,
                       std::to_string(J.local[0] + 1) + ", " + std::to_string(J.local[1]));
      run_abort();
    }
  }
  if (!(J.radius[0] > 0) || !(J.radius[1] > 0)) {
    std::printf("\n radius = %lf, %lf: the path step must be positive\n", J.radius[0], J.radius[1]);
    run_abort();
  }
  if (J.max_steps < 1) {
    std::printf("\n steps = %d: every path point needs at least one evaluation\n", J.max_steps);
    run_abort();
  }
  if (J.circle < 0) J.radius[1] = J.radius[0];
  const double r_max = std::min(J.trust[0], J.radius[0] / 2);
  J.trust[0] = std::min(J.radius[0], r_max);
  J.trust_r = 0.25 * r_max;
  J.trust[1] = std::min(J.trust[1], r_max / 32);
  if (J.bend[0] > 0 && J.bend[1] == 0) {
    J.bend_mode = 1;
    J.bend_scale = J.circle == 1 ? J.bend[0] / 2 : J.bend[0];
  } else if (J.bend[0] > 0) {
    if (J.circle != -1) {
      std::printf("\n bend = %lf, %lf: a damping value needs circle = -1 (circle = %d)\n",
                  J.bend[0], J.bend[1], J.circle);
      run_abort();
    }
    J.bend_mode = 2;
    J.bend_scale = J.bend[0];
  } else {
    J.bend[0] = J.bend[1] = 0;
    if (J.circle == -1 || J.circle > 1) {
      std::printf("\n circle = %d needs a positive bend force constant (bend = b)\n", J.circle);
      run_abort();
    }
  }
  std::printf(" n = %d, back = %d, down = %d\n", J.follow + 1, J.back, J.down);
  if (J.bend[0] > 0) std::printf(" bend = %12.10lf, %12.10lf\n", J.bend[0], J.bend[1]);
  std::printf(" r = %12.10lf\n", J.radius[0]);
  if (J.de0 != 0) std::printf(" de0 = %12.10lf\n", J.de0);

  const int n = J.n;
  const std::int64_t rows = static_cast<std::int64_t>(std::max(J.points, 0) + 1) * n * 8;
  rec_alloc(rec::Opt_Xs, rows);
  rec_alloc(rec::Opt_Gs, rows);
  rec_alloc(rec::Opt_Ps, rows);
  J.w.assign(n, 1.0);
  if (J.massw)
    for (int i = 0; i < n; ++i) {
      const double m = J.mol->mass ? J.mol->mass[i / 3] : 0.0;
      J.w[i] = std::sqrt(m > 0 ? m : mol_atomic_mass(std::abs(J.mol->z[i / 3])));
    }
  J.wi.resize(n);
  for (int i = 0; i < n; ++i) J.wi[i] = 1.0 / J.w[i];
  J.X.resize(n);
  vec_mul(J.X.data(), J.mol->coords, J.w.data(), n);
  for (Vec* v : {&J.P, &J.G0, &J.G, &J.X0, &J.Gprev, &J.P0, &J.K, &J.S, &J.dG}) v->assign(n, 0.0);
  const std::size_t np = static_cast<std::size_t>(std::max(J.points, 0) + 1);
  J.s.assign(np, 0.0), J.E.assign(np, 0.0), J.g.assign(np, 0.0);
}

// Master, before the collective diagonalisation: the stored Hessian,
// mass-weighted, with the rigid-body motions shifted above its spectrum.
void start_hessian(Irc& J) {
  int have[3] = {0, 0, 0};
  if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, have, 3);
  Vec H(packed_size_irc(J.n));
  rec_read_as(rec::Hessian, H.data(), static_cast<std::int64_t>(H.size()));
  if (!have[2] && vec_max_abs(H.data(), static_cast<std::int64_t>(H.size())) == 0) {
    std::printf("\n IRC from a stationary point needs its Cartesian Hessian: give it in the"
                " `energy` group (h=...) or set saddle=0 to start down the gradient\n");
    std::fflush(stdout);
    run_abort();
  }
  rec_write_as(rec::Opt_Hx, H.data(), static_cast<std::int64_t>(H.size()));
  // In the mass-weighted coordinates of the path: a shift of the Cartesian
  // motions would mix them into the modes (water's bend at 1201 in place of
  // 2170 cm^-1 at HF/STO-3G). From a saddle it keeps a rotation of a Hessian
  // taken off the stationary point from being the lowest mode.
  mat_packed_scale_outer(H.data(), J.wi.data(), J.n);
  path_shift_rigid_modes(H.data(), J.mol->coords, J.w.data(), J.n, path_above_spectrum(H.data(), J.n));
  J.H = std::move(H);
}

// Master: localised combinations of the chosen range of Hessian modes,
// their eigenvalues replaced by the expectation values.
void localize_modes(Irc& J) {
  const int n = J.n, first = J.local[0], count = J.local[1];
  if (first + count > n) {
    std::printf("\n localize: modes %d to %d asked for, but there are %d\n", first + 1,
                first + count, n);
    run_abort();
  }
  std::printf(" localize modes: %d, %d\n", first + 1, count);
  std::printf(" h:\n");
  out_print_matrix(J.h.data() + first, 1, count, 0);
  lri_localize_cartesian_modes(J.V.data() + static_cast<std::size_t>(first) * n, J.mol->coords,
                               J.h.data() + first, J.mol->natom, count);
  std::printf(" h:\n");
  out_print_matrix(J.h.data() + first, 1, count, 0);
}

// Master, after the diagonalisation: the followed mode.
void start_mode(Irc& J) {
  const int n = J.n;
  if (J.local[0] >= 0 && J.local[1] > 0) localize_modes(J);
  if (J.down > 0 && J.h[0] >= -1e-6) {
    std::printf(" lowest eigenvalue = %8.1e: is it a saddle point?\n", J.h[0]);
    std::fflush(stdout);
    run_abort();
  }
  const double* v = J.V.data() + static_cast<std::size_t>(J.follow) * n;
  J.P.assign(v, v + n);
  int m = 0;
  for (int i = 1; i < n; ++i)
    if (std::abs(J.P[i]) > std::abs(J.P[m])) m = i;
  if (J.P[m] < 0) vec_scale(J.P.data(), n, -1.0);
  if (J.back) vec_scale(J.P.data(), n, -1.0);
  const double hf = J.h[J.follow];
  if (J.massw)
    std::printf(" frequency = %7.2lfi cm^-1:\n",
                std::sqrt(std::abs(hf / MOL_ELECTRON_MASSES_PER_AMU)) * 219474.6);
  else
    std::printf(" eigenvalue = %10.8lf\n", hf);
}

// Master: the start direction, P = -P/|P| free of rigid-body motion.
void start_direction_irc(Irc& J) {
  const int n = J.n;
  if (!J.saddle) {
    Vec g(n);
    rec_read_as(rec::Gradient, g.data(), n);
    vec_mul(J.P.data(), g.data(), J.wi.data(), n);
    Vec H(packed_size_irc(n));
    path_model_hessian(H.data(), J.mol->coords, J.mol->z, J.mol->natom);
    rec_write_as(rec::Opt_Hx, H.data(), static_cast<std::int64_t>(H.size()));
  }
  vec_fill(J.dG.data(), n, 0.0);
  J.s[0] = 0;
  J.H.clear();
  J.V.clear();
  Vec R;
  const int k = weighted_rigid_modes(R, J, J.mol->coords);
  remove_rigid(J.P, R, k, n, nullptr);
  const double len = norm_irc(J.P);
  if (!(len > 0)) {
    if (J.saddle)
      std::printf("\n the start direction vanishes: no path to follow\n");
    else
      std::printf("\n the gradient at the start vanishes: no path down it; from a stationary"
                  " point IRC follows a mode of its Hessian (saddle=1)\n");
    std::fflush(stdout);
    run_abort();
  }
  vec_scale(J.P.data(), n, -1.0 / len);
  std::printf(" mode components:\n");
  for (int a = 0; a + 2 < n; a += 3)
    std::printf(" %10.6lf %10.6lf %10.6lf\n", J.P[a], J.P[a + 1], J.P[a + 2]);
}

// ---------------------------------------------------------------- steps

// Explicit curved step of scheme -1 after the evaluation of point i.
void explicit_step(Irc& J, int i) {
  const int n = J.n;
  Vec R;
  const int k = weighted_rigid_modes(R, J, J.mol->coords);
  double p6[6];
  if (i == 0) {
    J.K = J.G0;
    vec_axpy(J.K.data(), J.P.data(), n, -vec_dot(J.P.data(), J.G0.data(), n));
    J.S = J.P;
    vec_axpy(J.S.data(), J.K.data(), n, -0.5 * J.r / J.bend[0]);
    remove_rigid(J.S, R, k, n, p6);
    vec_scale(J.S.data(), n, J.r / norm_irc(J.S));
  } else {
    J.K = J.G0;
    if (J.bend_mode == 2)
      for (int a = 0; a < n; ++a) J.K[a] += (J.bend[1] / J.r) * (J.G0[a] - J.Gprev[a]);
    const Vec D = J.P;
    J.P = J.S;
    vec_axpy(J.P.data(), J.K.data(), n, -0.5 * J.r * J.r / J.bend[0]);
    remove_rigid(J.P, R, k, n, p6);
    vec_scale(J.P.data(), n, 1.0 / norm_irc(J.P));
    const double ps = vec_dot(J.P.data(), J.S.data(), n);
    for (int a = 0; a < n; ++a) J.S[a] = 2 * ps * J.P[a] - J.S[a];
    std::printf(" angle = %10.6lf\n",
                std::acos(std::min(1.0, vec_dot(D.data(), J.P.data(), n))) * 180 / kPi);
  }
  J.Gprev = J.G0;
  std::printf(" p6=");
  out_print_matrix(p6, 1, 6, 0);
}

void print_curvature(const Irc& J) {
  if (J.circle == 2)
    std::printf(" curvature = %10.8lf\n", J.c[1]);
  else
    std::printf(" curvature = %10.8lf, %11.8lf torsion = %11.8lf\n", J.c[0], J.c[0] + J.c[1] * J.d,
                J.c[2]);
}

// Curve segment from X0 along P0 with the gradient Gx at X0; S from X0.
void curve_segment(Irc& J, const double* Gx, const double* H) {
  const double tol = 0.001 * J.tol[1];
  if (J.circle == 2)
    opt_curve_arc_solve(J.S.data(), J.P.data(), J.P0.data(), J.K.data(), &J.c[1], Gx, H, J.n,
                        J.c[0], J.d, J.bend[0], tol);
  else if (J.normal)
    opt_curve_general_solve(J.S.data(), J.P.data(), J.P0.data(), J.K.data(), J.c, Gx, H, J.n, J.d,
                            J.bend[0], tol);
  else
    opt_curve_spiral_solve(J.S.data(), J.P.data(), J.P0.data(), J.c, Gx, H, J.n, J.d, J.bend[0],
                           tol);
}

double signed_step(const Irc& J, double a) { return J.back ? -a : a; }

// Master: from point i - 1 to the start geometry of point i.
void start_of_point(Irc& J, int i) {
  const int n = J.n;
  if (i == 0) {
    J.r = J.radius[1];
    std::printf("\n Single Point Calculation:\n");
    return;
  }
  J.r = i == 1 ? J.radius[1] : J.radius[0];
  std::printf(J.circle < 0 ? "\n Path Point %2d:\n  radius=%10.8lf\n\n"
                           : "\n Constrained Optimization for Path Point %2d:\n  radius=%10.8lf\n\n",
              i, J.r);
  J.X0 = J.X;
  J.P0 = J.P;
  if (J.bend_mode == 1) {
    J.K = J.G0;
    vec_axpy(J.K.data(), J.P0.data(), n, -vec_dot(J.P0.data(), J.G0.data(), n));
    const double kappa = norm_irc(J.K);
    if (kappa > J.tol[0]) {
      std::printf(" curvature = %10.8lf (%c)\n", kappa / J.bend[0], '+');
      vec_scale(J.K.data(), n, -1.0 / kappa);
      J.c[0] = kappa / J.bend[0];
      J.normal = 1;
    } else {
      std::printf(" curvature = %10.8lf (%c)\n", kappa / J.bend[0], '-');
      vec_fill(J.K.data(), n, 0.0);
      J.c[0] = 0;
      J.normal = 0;
    }
  }
  if (J.circle == -1) {
    J.s[i] = J.s[i - 1] + signed_step(J, J.r);
    J.d = J.r;
  } else if (J.circle <= 1) {
    J.S = J.P0;
    if (J.bend_mode == 1) {
      vec_axpy(J.S.data(), J.G0.data(), n, -J.r / J.bend_scale);
      vec_scale(J.S.data(), n, 1.0 / norm_irc(J.S));
    }
    vec_scale(J.S.data(), n, J.r);
    if (J.circle != 0) {
      vec_axpy(J.X0.data(), J.P0.data(), n, J.r);
      vec_axpy(J.S.data(), J.P0.data(), n, J.r);
    }
  } else {
    J.d = 2 * J.r;
    J.s[i] = J.s[i - 1] + signed_step(J, 2 * J.r);
    if (J.exact) read_weighted_hessian(J, rec::Opt_Hx);
    curve_segment(J, J.G0.data(), J.exact ? J.H.data() : nullptr);
    print_curvature(J);
  }
  std::printf(" displacement = %10.8lf\n", norm_irc(J.S));
  vec_axpy(J.X.data(), J.S.data(), n, 1.0);
}

// Master: the geometry into "Molecule" and the grid word before an
// evaluation.
void prepare_evaluation(Irc& J, int i, int j) {
  set_coordinates(J, J.X.data());
  mol_store(rec::Molecule, J.mol);
  out_write_molecule_group(stdout, J.mol, "mol>", 0);
  out_print_molecule(J.mol->z, J.mol->coords, J.mol->natom, 0);
  if (j == 0) {
    J.grid_flag = J.grid == 0;
    J.grid_value = i == 0 ? J.grid : 0;
  } else {
    J.grid_value = 0;
    if (!J.grid_flag && J.ad < 10 * J.tol[1]) {
      std::printf("\n resetting the grid\n");
      J.grid_flag = 1;
      J.grid_value = J.grid;
    }
  }
  rec_write_as(rec::grid_adapt, &J.grid_value, 1);
  std::fflush(stdout);
}

// Master: BFGS update of the mass-weighted Hessian and the trust radius.
void update_hessian(Irc& J, int j) {
  const int n = J.n;
  std::printf("\n Optimization Cycle %2d:\n", j);
  read_weighted_hessian(J, J.exact ? rec::Hessian.text : rec::Opt_Hx.text);
  vec_axpy(J.dG.data(), J.G.data(), n, 1.0);
  Vec HS(n);
  mat_vec_mult(J.H.data(), J.S.data(), HS.data(), n, 0, 0, 1.0, 0.0);
  // The BFGS update with the share of its pair, as every optimiser takes it:
  // a gradient change almost perpendicular to the step is damped smoothly.
  const path_update_dots dots = path_update_dots_of(J.S.data(), J.dG.data(), HS.data(), n);
  if (!J.exact && (J.grid_value == 0 || j == 0) && path_update_share(dots) > 0.0) {
    std::printf(" update H\n");
    path_hessian_update(J.H.data(), J.S.data(), J.dG.data(), n, 0);
  }
  const double hh = dots.zz;
  const double ratio = hh > 0 ? vec_dot(J.dG.data(), HS.data(), n) / hh : 1.0;
  for (int a2 = 0; a2 < n; ++a2) J.dG[a2] = -J.G[a2];
  if (std::abs(ratio - 1) < 0.15) J.trust_r *= 2;
  if (std::abs(ratio - 1) > 0.3) J.trust_r /= 2;
  J.trust_r = std::clamp(J.trust_r, J.trust[1], J.trust[0]);
  write_cartesian_hessian(J, J.H);
  J.ratio = ratio;
}

// Hypersphere step state between the two master halves.
struct Sphere {
  Vec D;
  double rho = 0, theta = 0;
};

// Master: the rigid-body motions of the current geometry made eigenvectors
// of J.H with an eigenvalue above its whole spectrum: once the Lagrange
// shift of the sphere step turns negative (past the lowest point of the
// path) they would be the lowest modes, and the level-shifted step would
// move the molecule along them, in a sense set by the sign of rounding.
void shift_rigid_motions(Irc& J) {
  path_shift_rigid_modes(J.H.data(), J.mol->coords, J.w.data(), J.n,
                         path_above_spectrum(J.H.data(), J.n));
}

// Master, first half: energy report, path direction and the Hessian
// constrained to the sphere (into J.H), free of rigid-body motion.
void sphere_before(Irc& J, Sphere& sp, int i, int j) {
  const int n = J.n;
  std::printf(" trust test = %8.5lf, trust radius = %7.5lf\n", J.ratio, J.trust_r);
  sp.D = J.X;
  vec_axpy(sp.D.data(), J.X0.data(), n, -1.0);
  sp.rho = norm_irc(sp.D);
  vec_scale(sp.D.data(), n, 1.0 / sp.rho);
  const double c = vec_dot(sp.D.data(), J.P0.data(), n);
  const double Eb = (1 - c) * J.bend_scale;
  const double Ep = J.E[i] + Eb;
  double arc = 0;
  if (c < 1) {
    sp.theta = std::acos(c);
    arc = J.r;
    if (J.circle != 0)
      arc = sp.theta > 1e-8 ? J.r * sp.theta * std::cos(sp.theta / 2) / std::sin(sp.theta / 2)
                            : 2 * J.r;
  } else {
    sp.theta = 0;
    arc = J.circle == 0 ? J.r : 2 * J.r;
  }
  J.s[i] = J.s[i - 1] + signed_step(J, arc);
  if (j == 0) J.E_prev = J.E[i - 1];
  std::printf(" Energy = %14.8lf, change = %11.8lf\n", Ep, Ep - J.E_prev);
  J.E_prev = Ep;
  if (J.bend_mode != 0) std::printf(" E(bend) = %13.8lf\n", Eb);
  if (J.circle == 0)
    std::printf(" angle = %9.4lf (deg)\n", sp.theta * 180 / kPi);
  else
    std::printf(" angle = %9.4lf (deg), arc length = %8.6lf, curvature = %8.6lf\n",
                sp.theta * 180 / kPi, arc, std::sin(sp.theta / 2) / (J.r * std::cos(sp.theta / 2)));
  if (J.bend_scale != 0) vec_axpy(J.G.data(), J.P0.data(), n, -J.bend_scale / sp.rho);
  if (J.down < 1) {
    J.P = sp.D;
  } else {
    J.P = J.G;
    vec_scale(J.P.data(), n, -1.0 / norm_irc(J.G));
  }
  Vec HD(n);
  mat_vec_mult(J.H.data(), sp.D.data(), HD.data(), n, 0, 0, 1.0, 0.0);
  const double q = vec_dot(sp.D.data(), HD.data(), n);
  mat_rank_update(J.H.data(), HD.data(), sp.D.data(), n, n, 0, -2.0, 1.0);
  mat_rank_update(J.H.data(), sp.D.data(), sp.D.data(), n, n, 0, 2 * q + 100, 1.0);
  shift_rigid_motions(J);
  J.V.assign(static_cast<std::size_t>(n) * n, 0.0);
  J.h.assign(n, 0.0);
}

// Master, second half: the constrained step in the eigenbasis, the
// convergence test and the status.
void sphere_after(Irc& J, Sphere& sp, int j) {
  const int n = J.n;
  double* V = J.V.data();
  Vec t(n);
  mat_vec_mult(V, sp.D.data(), t.data(), n, n, -1, 1.0, 0.0);
  int m = 0;
  for (int k = 1; k < n; ++k)
    if (std::abs(t[k]) > std::abs(t[m])) m = k;
  if (m != n - 1) {
    std::swap_ranges(V + static_cast<std::size_t>(m) * n, V + static_cast<std::size_t>(m + 1) * n,
                     V + static_cast<std::size_t>(n - 1) * n);
    std::swap(J.h[m], J.h[n - 1]);
  }
  J.h[n - 1] -= 100;
  if (t[m] < 0) vec_scale(V + static_cast<std::size_t>(n - 1) * n, n, -1.0);
  Vec gt(n), st(n, 0.0);
  mat_vec_mult(V, J.G.data(), gt.data(), n, n, -1, 1.0, 0.0);
  const double gl = gt[n - 1];
  gt[n - 1] = 0;
  mat_vec_mult(V, gt.data(), J.G.data(), n, n, 1, 1.0, 0.0);
  gt[n - 1] = gl;
  const double lambda = -gl / sp.rho;
  for (int k = 0; k < n - 1; ++k) J.h[k] += lambda;
  vec_trust_step_diag(st.data(), gt.data(), J.h.data(), nullptr, nullptr, n - 1, J.trust_r);
  const double tangent = vec_dot(st.data(), st.data(), n - 1);
  st[n - 1] = std::sqrt(std::max(0.0, sp.rho * sp.rho - tangent)) - sp.rho;
  mat_vec_mult(V, st.data(), J.S.data(), n, n, 1, 1.0, 0.0);
  opt_require_finite(J.S.data(), n, "the step of the reaction path");
  opt_require_finite(J.G.data(), n, "the gradient on the sphere of the reaction path");
  for (int k = 0; k < n; ++k)
    std::printf(" %3d g=%10.7lf h=%10.7lf d=%10.7lf\n", k, gt[k], J.h[k], st[k]);
  const double gg = vec_dot(J.G.data(), J.G.data(), n), ss = vec_dot(J.S.data(), J.S.data(), n);
  J.ad = vec_max_block_norm(J.S.data(), n, 3);
  const bool gconv = gg < J.tol[0] * J.tol[0], sconv = ss < J.tol[1] * J.tol[1];
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", std::sqrt(gg),
              gconv ? " (converged)" : "            ", std::sqrt(ss),
              sconv ? " (converged)" : "            ");
  J.status = 0;
  if (gconv && sconv && J.grid_flag) {
    std::printf("\n OPTIMIZATION CONVERGED!\n");
    J.status = 1;
  } else if (j == J.max_steps - 1) {
    std::printf("\n NO CONVERGENCE!\n");
    J.status = -1;
  }
  if (sp.theta >= kPi / 2 || (J.down > 0 && gl > 0 && sp.theta > kPi / 4)) {
    std::printf("\n Vicinity of a Stationary Point(?) --- STOP.\n");
    J.status = -2;
  }
  if (J.status == 0) vec_axpy(J.X.data(), J.S.data(), n, 1.0);
}

// Master: one cycle of the curve schemes.
void curve_cycle(Irc& J, int i, int j) {
  const int n = J.n;
  if (j == 0) J.E_prev = J.E[i - 1];
  std::printf(" Energy = %14.8lf, change = %11.8lf\n", J.E[i], J.E[i] - J.E_prev);
  J.E_prev = J.E[i];
  read_weighted_hessian(J, rec::Opt_Hx);
  Vec D = J.X, Gc = J.G, HD(n);
  vec_axpy(D.data(), J.X0.data(), n, -1.0);
  mat_vec_mult(J.H.data(), D.data(), HD.data(), n, 0, 0, 1.0, 0.0);
  vec_axpy(Gc.data(), HD.data(), n, -1.0);
  curve_segment(J, Gc.data(), J.H.data());
  vec_axpy(J.S.data(), D.data(), n, -1.0);
  opt_require_finite(J.S.data(), n, "the step of the reaction path");
  const double ss = vec_dot(J.S.data(), J.S.data(), n);
  J.ad = vec_max_block_norm(J.S.data(), n, 3);
  J.status = 0;
  if (ss < J.tol[1] * J.tol[1] && J.grid_flag) J.status = 1;
  else if (j == J.max_steps - 1) J.status = -1;
  else vec_axpy(J.X.data(), J.S.data(), n, 1.0);
  print_curvature(J);
  std::printf(" displacement = %10.8lf\n", std::sqrt(ss));
  if (J.status > 0) std::printf("\n OPTIMIZATION CONVERGED!\n");
  if (J.status < 0) std::printf("\n NO CONVERGENCE!\n");
}

// Master: energy and mass-weighted gradient of the last evaluation.
void read_evaluation(Irc& J, int i) {
  rec_read_as(rec::Energy, &J.E[i], 1);
  rec_read_as(rec::Gradient, J.G.data(), J.n);
  vec_mul(J.G.data(), J.G.data(), J.wi.data(), J.n);
  J.G0 = J.G;
}

// One path point: the step to its start geometry, then evaluations and
// optimisation cycles until the step scheme's condition holds.
void opt_irc_point(Irc& J, int i, int n, int circle, int max_steps, int exact) {
  const bool master = run_state.master != 0;
  if (master) start_of_point(J, i);
  for (int j = 0; j < max_steps; ++j) {
    if (master) prepare_evaluation(J, i, j);
    opt_job_evaluate(exact ? 2 : 1);
    if (master) {
      ++J.evaluations;
      read_evaluation(J, i);
    }
    if (circle == -1) {
      if (master) {
        explicit_step(J, i);
        J.status = 1;
      }
      return;
    }
    if (i == 0) {
      // The first update pairs the gradient change from the start point.
      if (master) J.dG = J.G0, vec_scale(J.dG.data(), n, -1.0);
      return;
    }
    Sphere sp;
    // The master's parts while the others wait: their stops end every process.
    run_master_only([&] {
      update_hessian(J, j);
      if (circle <= 1) sphere_before(J, sp, i, j);
    });
    int status = 0;
    if (circle <= 1) {
      Vec A;
      if (master) A = J.H;
      eig_sym_mpi(master ? A.data() : nullptr, master ? J.V.data() : nullptr,
                  master ? J.h.data() : nullptr, n);
      run_master_only([&] { sphere_after(J, sp, j); });
    } else {
      run_master_only([&] { curve_cycle(J, i, j); });
    }
    if (master) status = J.status;
    message(&status, 1, MSG_INT, 0, 'b');
    if (!master) J.status = status;
    if (status != 0) break;
    std::fflush(stdout);
  }
}

void print_point(Irc& J, int k) {
  std::printf("IRC> point %3d: distance = %12.8lf E = %14.8lf g = %10.8lf\n", k, J.s[k], J.E[k],
              J.g[k]);
  out_write_molecule_group(stdout, J.mol, "IRC>", 1);
  if (J.mol->zmatrix && J.mol->zmatrix[0] != 0) out_write_molecule_group(stdout, J.mol, "irc>", 0);
}

// Master, after point i: records, report line and the energy-minimum test.
void end_of_point(Irc& J, int i) {
  const int n = J.n;
  const std::int64_t off = static_cast<std::int64_t>(i) * n;
  rec_write_as(rec::Opt_Xs, J.X.data(), n, off);
  rec_write_as(rec::Opt_Gs, J.G0.data(), n, off);
  rec_write_as(rec::Opt_Ps, J.P.data(), n, off);
  set_coordinates(J, J.X.data());
  J.g[i] = norm_irc(J.G0);
  print_point(J, i);
  const auto& E = J.E;
  if (J.down != 0 && i > 3 && E[i - 3] > E[i - 2] + J.de0 && E[i - 2] > E[i - 1] + J.de0 &&
      E[i] > E[i - 1] + J.de0) {
    J.status = 2;
    std::printf("\n Energy Minimum Passed --- STOP.\n");
  }
  std::fflush(stdout);
}

void final_report_irc(Irc& J, int L) {
  const int n = J.n;
  Vec Xs(static_cast<std::size_t>(L + 1) * n);
  if (L >= 0) rec_read_as(rec::Opt_Xs, Xs.data(), static_cast<std::int64_t>(Xs.size()));
  std::printf("\n\n REACTION PATH:\n");
  std::vector<int> order;
  for (int k = 0; k <= L; ++k) order.push_back(J.back ? L - k : k);
  for (int k : order) {
    set_coordinates(J, Xs.data() + static_cast<std::size_t>(k) * n);
    print_point(J, k);
  }
  const auto& s = J.s;
  const auto& E = J.E;
  if (L > 2)
    for (int k = 2; k <= L - 1; ++k) {
      if ((E[k] - E[k + 1]) * (E[k - 1] - E[k]) > 0) continue;
      const double hs = 2 *
                        ((E[k + 1] - E[k]) / (s[k + 1] - s[k]) - (E[k - 1] - E[k]) / (s[k - 1] - s[k])) /
                        (s[k + 1] - s[k - 1]);
      const double gs = ((s[k] - s[k - 1]) * (E[k + 1] - E[k]) / (s[k + 1] - s[k]) -
                         (E[k - 1] - E[k]) * (s[k] - s[k + 1]) / (s[k - 1] - s[k])) /
                        (s[k + 1] - s[k - 1]);
      set_coordinates(J, Xs.data() + static_cast<std::size_t>(k) * n);
      const char* tag = hs < 0 ? "R_MAX>" : "R_MIN>";
      std::printf("%s %2d: s= %12.8lf E= %14.8lf g= %10.8lf gs= %11.8lf hs= %11.8lf -gs/hs= %11.8lf\n",
                  tag, k, s[k], E[k], J.g[k], gs, hs, -gs / hs);
      out_write_molecule_group(stdout, J.mol, tag, 1);
      if (J.mol->zmatrix && J.mol->zmatrix[0] != 0)
        out_write_molecule_group(stdout, J.mol, hs < 0 ? "r_max>" : "r_min>", 0);
    }
  for (int k : order) {
    set_coordinates(J, Xs.data() + static_cast<std::size_t>(k) * n);
    std::printf(" path point %3d: distance = %12.8lf E = %14.8lf\n", k, s[k], E[k]);
    out_print_molecule(J.mol->z, J.mol->coords, J.mol->natom, 0);
  }
  path_print_energy_profile(s.data(), E.data(), J.g.data(), L + 1);
  const int points = L + 1;
  if (points > 1)
    std::printf("\n gradient evaluations: %d (%.2lf per path point)\n", J.evaluations,
                static_cast<double>(J.evaluations - 1) / (points - 1));
  std::fflush(stdout);
}

} // namespace

void opt_irc_job() {
  const bool master = run_state.master != 0;
  Irc J;
  // The master's reading, checks and start step are its own: the others
  // wait for them, so that a stop there ends every process.
  run_master_only([&] { read_settings_irc(J); });
  int head[6] = {J.n, J.points, J.circle, J.max_steps, J.exact, J.saddle};
  message(head, 6, MSG_INT, 0, 'b');
  const int n = head[0], points = head[1], circle = head[2], max_steps = head[3], exact = head[4];
  if (head[5]) {
    run_master_only([&] {
      start_hessian(J);
      J.V.assign(static_cast<std::size_t>(n) * n, 0.0);
      J.h.assign(n, 0.0);
    });
    eig_sym_mpi(master ? J.H.data() : nullptr, master ? J.V.data() : nullptr,
                master ? J.h.data() : nullptr, n);
    run_master_only([&] { start_mode(J); });
  }
  if (!head[5]) {
    // Down the gradient: the gradient of an `energy` group serves, else
    // the start geometry is evaluated for it.
    int given = 0;
    if (master && rec_exists(rec::haveE)) rec_read_as(rec::haveE, &given, 1, 1);
    message(&given, 1, MSG_INT, 0, 'b');
    if (!given) opt_job_evaluate(1);
  }
  run_master_only([&] { start_direction_irc(J); });
  int L = -1;
  if (points >= 0) {
    for (int i = 0; i <= points; ++i) {
      opt_irc_point(J, i, n, circle, max_steps, exact);
      int status = 0;
      if (master) {
        end_of_point(J, i);
        status = J.status;
      }
      message(&status, 1, MSG_INT, 0, 'b');
      L = i;
      if (status == 2) break;
      if (status < 0) {
        L = i - 1;
        break;
      }
    }
  }
  if (!master) return;
  final_report_irc(J, L);
  if (J.status == -1) {
    // A point that did not converge in its cycles ends the path short.
    std::printf("\n the reaction path is not converged: point %d did not converge in %d cycles;"
                " the path up to\n point %d stands above; raise `$optimize steps=` or start"
                " again from there\n", L + 1, max_steps, L);
    opt_note_unconverged_search();
  }
  mem(J.mol, 0, -1);
}

} // namespace talvero
