// IRC4: the steepest-descent path (steepest ascent from a minimum) in
// mass-weighted Cartesian coordinates by classical fourth-order
// Runge-Kutta steps of length h = 2 * radius, four evaluations per point,
// starting along a mode of the stored Hessian. The curvature along the path
// is estimated from the first two stage gradients; when it predicts the
// extremum within the next step, that step is shortened to land on it and
// the path ends one point later.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/elements.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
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
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

// State of one path run, filled on the master alone; on the other processes it keeps its defaults,
// with n = 0 and a null mol. Geometries, gradients and directions are held mass-weighted, and
// Cartesian coordinates appear only in mol.
struct Irc4 {
  molecule_rec* mol = nullptr;
  // follow is a zero-based mode index, printed as follow + 1; a nonzero back reverses the start
  // direction.
  int n = 0, points = 0, back = 0, follow = 0;
  // h is the current step length, sigma is -1 for descent and +1 for ascent, and kappa is the
  // curvature along the path.
  double h = 0, sigma = 1, kappa = 0;
  // w holds the square root of the atomic mass per coordinate and wi its inverse. Row i of rows is
  // path point i, and Gs is the unnormalized gradient at the current point.
  Vec w, wi, rows, start, Gs, k;  // k: k1..k4, n each
  int stop = 0;
};

double norm_irc4(const double* v, int n) { return std::sqrt(vec_dot(v, v, n)); }

// Projected, mass-weighted stored Hessian; its eigenpairs ascending with
// the rigid-body modes (|h| < 1e-10) moved to 1000.
void start_direction_irc4(Irc4& J) {
  const int n = J.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  Vec Hp(np), H(static_cast<std::size_t>(n) * n);
  int have[3] = {0, 0, 0};
  if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, have, 3);
  rec_read_as(rec::Hessian, Hp.data(), static_cast<std::int64_t>(np));
  // An all-zero Hessian is refused only when the third haveE flag is unset.
  if (!have[2] && vec_max_abs(Hp.data(), static_cast<std::int64_t>(np)) == 0) {
    std::printf("\n IRC4 needs the Cartesian Hessian of the start geometry: give it in the"
                " `energy` group (h=...)\n");
    std::fflush(stdout);
    run_abort();
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      H[static_cast<std::size_t>(i) * n + j] = H[static_cast<std::size_t>(j) * n + i] =
          Hp[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
  // Q = I - R^T R removes the rigid-body motions: H = Q H Q.
  Vec R(6 * static_cast<std::size_t>(n), 0.0), Q(static_cast<std::size_t>(n) * n, 0.0),
      T(static_cast<std::size_t>(n) * n, 0.0);
  // The k rows of R span the translations and rotations. Projecting before the mass scaling is
  // enough, because scaling rows and columns by nonzero factors keeps the number of zero
  // eigenvalues.
  const int k = mol_rigid_body_modes(R.data(), J.mol->coords, n);
  for (int i = 0; i < n; ++i) {
    Q[static_cast<std::size_t>(i) * n + i] = 1.0;
    for (int j = 0; j < n; ++j)
      for (int a = 0; a < k; ++a)
        Q[static_cast<std::size_t>(i) * n + j] -=
            R[static_cast<std::size_t>(a) * n + i] * R[static_cast<std::size_t>(a) * n + j];
  }
  for (int pass = 0; pass < 2; ++pass) {  // T = H Q, then H = Q T
    // After the first swap T holds the old H, so it must be cleared before the second product
    // accumulates into it.
    std::fill(T.begin(), T.end(), 0.0);
    for (int i = 0; i < n; ++i)
      for (int l = 0; l < n; ++l) {
        const double a = pass == 0 ? H[static_cast<std::size_t>(i) * n + l]
                                   : Q[static_cast<std::size_t>(i) * n + l];
        if (a == 0) continue;
        const double* b = (pass == 0 ? Q : H).data() + static_cast<std::size_t>(l) * n;
        double* t = T.data() + static_cast<std::size_t>(i) * n;
        for (int j = 0; j < n; ++j) t[j] += a * b[j];
      }
    H.swap(T);
  }
  // Averaging both triangles removes the rounding asymmetry left by the two products before
  // packing.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      Hp[static_cast<std::size_t>(i) * (i + 1) / 2 + j] =
          0.5 * (H[static_cast<std::size_t>(i) * n + j] + H[static_cast<std::size_t>(j) * n + i]);
  mat_packed_scale_outer(Hp.data(), J.wi.data(), n);
  Vec V(static_cast<std::size_t>(n) * n), h(n);
  eig_sym(Hp.data(), V.data(), h.data(), n);
  // With h = {-0.02, 3e-12, 0.15} the middle value becomes 1000, so the sorted order is -0.02,
  // 0.15, 1000 and follow = 0 picks the mode at -0.02.
  for (double& x : h)
    if (std::abs(x) < 1e-10) x = 1000;
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return h[a] < h[b]; });
  Vec hs(n), Vs(static_cast<std::size_t>(n) * n);
  for (int a = 0; a < n; ++a) {
    hs[a] = h[order[a]];
    const double* v = V.data() + static_cast<std::size_t>(order[a]) * n;
    double* o = Vs.data() + static_cast<std::size_t>(a) * n;
    // An eigenvector's sign is arbitrary, so its largest component is made positive: (0.1, -0.9,
    // 0.4) becomes (-0.1, 0.9, -0.4). This gives back a fixed meaning.
    int m = 0;
    for (int i = 1; i < n; ++i)
      if (std::abs(v[i]) > std::abs(v[m])) m = i;
    for (int i = 0; i < n; ++i) o[i] = v[m] < 0 ? -v[i] : v[i];
  }
  std::printf("h:\n");
  out_print_matrix(hs.data(), 1, n, 0);
  std::printf("V:\n");
  out_print_matrix(Vs.data(), n, -n, 0);
  const double hf = hs[J.follow];
  std::printf("h=%12.8lf\n", hf);
  J.start.assign(Vs.data() + static_cast<std::size_t>(J.follow) * n,
                 Vs.data() + static_cast<std::size_t>(J.follow + 1) * n);
  if (J.back) vec_scale(J.start.data(), n, -1.0);
  // A negative eigenvalue means the start is a maximum along this mode, so the path descends;
  // otherwise it climbs.
  J.sigma = hf < 0 ? -1.0 : 1.0;
  J.kappa = hf;
}

void set_up_irc4(Irc4& J) {
  J.mol = mol_load(0, rec::Molecule);
  const int n = J.n = 3 * J.mol->natom;
  double radius[2] = {0.1, 0.1};
  rec_read_as(rec::Opt_points, &J.points, 1);
  rec_read_as(rec::Opt_back, &J.back, 1);
  rec_read_as(rec::Opt_follow, &J.follow, 1);
  rec_read_as(rec::Opt_radius, radius, 2);
  if (J.follow < 0 || J.follow >= n) {
    std::printf("\n follow = %d: the molecule has %d modes\n", J.follow + 1, n);
    run_abort();
  }
  // The translations and rotations are projected out of the Hessian and
  // sorted after the 3N-6 (3N-5) vibrations: none of them is a path.
  {
    Vec R(6 * static_cast<std::size_t>(n));
    const int k = mol_rigid_body_modes(R.data(), J.mol->coords, n);
    const int nvib = n - k;
    // For a bent triatomic n = 9 and k = 6, so nvib = 3: follow 0 to 2 passes, and 3 is refused
    // and reported as 4.
    if (J.follow >= nvib) {
      char accepted[160];
      std::snprintf(accepted, sizeof accepted,
                    "1 to %d for IRC4: the %d vibration%s of this molecule (3N-%d); the modes after"
                    " them are its translations and rotations",
                    nvib, nvib, nvib == 1 ? "" : "s", k);
      inp_refuse_value("optimize", "follow", accepted, J.follow + 1);
      run_abort();
    }
  }
  // Written as a negation so that a NaN radius is refused too.
  if (!(radius[0] > 0)) {
    std::printf("\n radius = %lf: the path step must be positive\n", radius[0]);
    run_abort();
  }
  J.h = 2 * radius[0];
  J.w.resize(n), J.wi.resize(n);
  for (int i = 0; i < n; ++i) {
    // Three consecutive coordinates share one atom. A missing or nonpositive stored mass falls
    // back to the tabulated one for |z|.
    const double m = J.mol->mass ? J.mol->mass[i / 3] : 0.0;
    J.w[i] = std::sqrt(m > 0 ? m : mol_atomic_mass(std::abs(J.mol->z[i / 3])));
    J.wi[i] = 1.0 / J.w[i];
  }
  // The loop runs over points 0 to points and each full step writes the following row, so points =
  // 3 needs rows 0 to 4. The max keeps a negative count from giving a bad size.
  J.rows.assign(static_cast<std::size_t>(std::max(J.points, 0) + 2) * n, 0.0);
  vec_mul(J.rows.data(), J.mol->coords, J.w.data(), n);
  J.Gs.assign(n, 0.0);
  J.k.assign(4 * static_cast<std::size_t>(n), 0.0);
  // Must come last: it needs the inverse mass roots in wi and the checked follow.
  start_direction_irc4(J);
}

// Master: the geometry X into "Molecule" and the grid word.
void place_irc4(Irc4& J, const double* X, int adapt, bool print) {
  // Undoes the mass weighting, overwriting the coordinates in mol before they are stored for the
  // evaluation.
  vec_mul(J.mol->coords, X, J.wi.data(), J.n);
  mol_store(rec::Molecule, J.mol);
  if (print) {
    out_write_molecule_group(stdout, J.mol, "mol>", 0);
    out_print_molecule(J.mol->z, J.mol->coords, J.mol->natom, 0);
  }
  rec_write_as(rec::grid_adapt, &adapt, 1);
  std::fflush(stdout);
}

// Master: the mass-weighted gradient and the stage direction sigma G/|G|.
void stage_direction(Irc4& J, double* G, double* kq) {
  // Valid only after opt_job_evaluate has run for the geometry just placed.
  rec_read_as(rec::Gradient, G, J.n);
  vec_mul(G, G, J.wi.data(), J.n);
  const double len = norm_irc4(G, J.n);
  // Directions have unit length, so h alone sets the step size. A zero gradient gives a zero
  // direction instead of a division by zero.
  for (int a = 0; a < J.n; ++a) kq[a] = len > 0 ? J.sigma * G[a] / len : 0.0;
}

} // namespace

void opt_irc4_job() {
  const bool master = run_state.master != 0;
  Irc4 J;
  // The others wait for the master's set-up, so that its stops end every
  // process.
  run_master_only([&] { set_up_irc4(J); });
  int points = J.points;
  // All processes take part in opt_job_evaluate, so they need the same loop bound.
  message(&points, 1, MSG_INT, 0, 'b');
  const int n = J.n;
  Vec X, G;
  if (master) X.resize(n), G.resize(n);
  int stop = 0, evaluations = 0;
  for (int i = 0; i <= points; ++i) {
    double* Xi = master ? J.rows.data() + static_cast<std::size_t>(i) * n : nullptr;
    if (master) place_irc4(J, Xi, 1, true);
    opt_job_evaluate(1);
    ++evaluations;
    // The shortened step's end point is evaluated but not stepped from. A stop set at point 3 thus
    // gives 4 * 4 + 1 = 17 evaluations.
    if (stop) break;
    if (master) {
      double* k1 = J.k.data();
      stage_direction(J, J.Gs.data(), k1);
      // At a stationary start the gradient gives no usable direction, so the mode replaces k1. Gs
      // keeps the true gradient for the curvature estimate.
      if (i == 0) vec_copy(k1, J.start.data(), n);
      if (i > 0) {
        // Distance at which a linearly changing gradient would vanish, using the curvature
        // measured at the previous point.
        const double d0 = norm_irc4(J.Gs.data(), n) / J.kappa;
        std::printf("d0=%12.8lf\n", d0);
        // The sign test holds only when the gradient is shrinking along the path. For descent with
        // |G| = 0.01, kappa = 0.1 and h = 0.2, d0 = 0.1, so h becomes 0.1. The strict comparison
        // keeps h from becoming zero.
        if (J.sigma * d0 < 0 && std::abs(d0) < J.h) {
          J.stop = 1;
          J.h = std::abs(d0);
        }
      }
    }
    const double frac[3] = {0.5, 0.5, 1.0};
    for (int q = 1; q < 4; ++q) {
      if (master) {
        // Every stage is displaced from the path point itself, along the direction of the stage
        // before it.
        X.assign(Xi, Xi + n);
        vec_axpy(X.data(), J.k.data() + static_cast<std::size_t>(q - 1) * n, n, frac[q - 1] * J.h);
        place_irc4(J, X.data(), 0, false);
      }
      opt_job_evaluate(1);
      ++evaluations;
      if (!master) continue;
      double* kq = J.k.data() + static_cast<std::size_t>(q) * n;
      stage_direction(J, G.data(), kq);
      if (q == 1) {
        Vec v(n);
        // The second stage lies h/2 from the point, hence the factor 2/h: a change of 0.01 at h =
        // 0.2 gives 0.1. Projecting on k1 then yields the curvature along the path.
        for (int a = 0; a < n; ++a) v[a] = (G[a] - J.Gs[a]) * 2 / J.h;
        J.kappa = vec_dot(v.data(), J.k.data(), n);
        std::printf("h=%12.8lf\n", J.kappa);
        out_print_matrix(v.data(), n, 1, 0);
      }
    }
    if (master) {
      std::printf("g:\n");
      out_print_matrix(J.k.data(), n, 4, 0);
      double* next = Xi + n;
      vec_copy(next, Xi, n);
      // The weights add up to h, so four equal directions would move the point by exactly h.
      const double wgt[4] = {J.h / 6, J.h / 3, J.h / 3, J.h / 6};
      for (int q = 0; q < 4; ++q)
        vec_axpy(next, J.k.data() + static_cast<std::size_t>(q) * n, n, wgt[q]);
      // Copied only now, so that the shortened step is completed first.
      stop = J.stop;
    }
    // Shared on every pass so that all processes leave the loop at the same point and make the
    // same number of evaluation calls.
    message(&stop, 1, MSG_INT, 0, 'b');
  }
  if (!master) return;
  std::printf("\n gradient evaluations: %d\n", evaluations);
  std::fflush(stdout);
  mem(J.mol, 0, -1);
}

} // namespace talvero
