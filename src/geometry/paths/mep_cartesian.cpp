// PATHX: minimum-energy path of N points in mass-weighted Cartesian
// coordinates. Every cycle evaluates all points, then one Gauss-Newton step
// within a trust radius moves all points at once so that, linearised, the
// gradient across the path vanishes at every held point (the full gradient
// at the free ends and at the highest point, which climbs to the saddle),
// neighbouring segments have equal length, every centre of mass stays at the
// origin and no point rotates against its predecessor.
#include "geometry/coordinates/plane_moments.hpp"
#include "geometry/coordinates/structure_superposition.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/model_hessian/empirical_hessian.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/mep_frame.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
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
// Converts the arc cosines printed for the path from radians to degrees.
constexpr double kDegree = 57.29577951308232;

// Master state that persists over the cycles.
struct MepState {
  // Only the master fills this state; the other processes keep the defaults and take N, exact and
  // the step limit from the broadcast. A counts atoms, n = 3A, nN = n*N and p = n(n+1)/2 is the
  // length of one packed Hessian. With 3 atoms and 7 points, n = 9, nN = 63 and p = 45.
  path_mep_settings set;
  molecule_rec* mol = nullptr;
  int A = 0, n = 0, N = 0, nN = 0;
  std::size_t p = 0;
  // Chosen once from the energies of cycle 0 and kept for the whole run.
  int mmax = -1;       // the maximised point (-1: none)
  // R is the current trust radius; s0 is the mean segment length of the starting path, which stays
  // the target length next to a held end.
  double R = 0, s0 = 0;
  // 1 for a point confined to the path: its gradient is projected and it carries a spacing
  // condition. 0 for a free point, whose full gradient is driven to zero.
  std::vector<int> held;
};

// Index into a packed lower triangle, symmetric in i and j: (2,1) and (1,2) both give 2*3/2 + 1 =
// 4.
inline std::size_t pk_mep_cartesian(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

double dot_mep_cartesian(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Structures of the path: the aligned input structures, or the
// interpolation between the first and the last.
void initial_path(MepState& S, Vec& X, const Vec& w) {
  // The weights passed on here are the plain masses (or 1), not their square roots, so this has to
  // run before the caller takes the roots.
  X.assign(static_cast<std::size_t>(S.N) * S.n, 0.0);
  path_mep_read_structures(X.data(), w.data(), S.mol, S.N, S.set.nk);
}

// Runs on the master. The three shared values are what the other processes need to go through the
// same collective loop; the 3 passed to path_mep_open counts dense matrices over all nN variables
// for its size limit.
void set_up_mep_cartesian(MepState& S, int* shared) {
  path_mep_read_settings(S.set, true);
  S.N = S.set.N;
  const path_mep_opening o = path_mep_open(S.N, S.N, 3);
  S.mol = o.mol, S.A = o.A, S.n = o.n;
  S.nN = S.n * S.N;
  S.p = static_cast<std::size_t>(S.n) * (S.n + 1) / 2;
  S.R = S.set.trust[2];
  shared[0] = S.N, shared[1] = S.set.exact, shared[2] = S.set.max_steps;
}

// Path_Xo and Path_Go are only allocated here; cycle 0 writes them and cycle 1 is the first to
// read them.
void create_records_mep_cartesian(MepState& S) {
  const std::int64_t nN = S.nN;
  rec_alloc(rec::Path_E, 8LL * S.N);
  const Vec zero(S.N, 0.0);  // the report of a run without cycles shows 0
  rec_write_as(rec::Path_E, zero.data(), S.N);
  rec_alloc(rec::Path_wx, 8LL * S.n);
  rec_alloc(rec::Path_X, 8 * nN);
  rec_alloc(rec::Path_G, 8 * nN);
  rec_alloc(rec::Path_H, 8LL * S.N * static_cast<std::int64_t>(S.p));
  rec_alloc(rec::Path_Xo, 8 * nN);
  rec_alloc(rec::Path_Go, 8 * nN);
  Vec w(S.n);
  for (int a = 0; a < S.A; ++a)
    for (int j = 0; j < 3; ++j) w[3 * a + j] = S.set.massw ? S.mol->mass[a] : 1.0;
  std::printf(S.set.massw ? " mass-weighted\n" : " no mass-weighting\n");
  Vec X;
  initial_path(S, X, w);
  // From here on w holds square roots of masses, the factors that turn Cartesian into
  // mass-weighted coordinates. Path_wx keeps this form, and without mass weighting it is all ones.
  for (double& v : w) v = std::sqrt(v);
  rec_write_as(rec::Path_wx, w.data(), S.n);
  rec_write_as(rec::Path_X, X.data(), nN);
  std::printf("\n Initial Set of Structures:");
  path_mep_print_structures(S.mol, X.data(), S.N, 0);
  // With exact Hessians the evaluation of each point writes Path_H before it is read, so a model
  // is needed only otherwise. Models are stored unweighted, one packed triangle of p values per
  // point.
  if (!S.set.exact) {
    Vec H(S.N * S.p);
    for (int k = 0; k < S.N; ++k)
      opt_model_hessian(H.data() + k * S.p, X.data() + static_cast<std::size_t>(k) * S.n, S.mol->z, S.A);
    rec_write_as(rec::Path_H, H.data(), static_cast<std::int64_t>(H.size()));
  }
  // Every point starts as held; the ends are released by their switches and the climbing point
  // later, in cycle 0 of the master step.
  S.held.assign(S.N, 1);
  if (S.set.minimize[0]) S.held[0] = 0;
  if (S.set.minimize[1]) S.held[S.N - 1] = 0;
}

// Collective: energy, gradient (and Hessian) of every point.
void evaluate_points_mep_cartesian(MepState& S, int N, int exact, int cycle) {
  // Called by every process. Outside the master S.mol is null and S.n is 0, which works because
  // path_mep_evaluate_point uses them on the master alone.
  for (int k = 0; k < N; ++k) {
    path_mep_evaluate_point(S.mol, k, S.n, exact, S.set.grid);
    // In cycle 0 both arguments name the point just evaluated. Later the second names the point
    // evaluated next, and the last point wraps to 0, which opens the following cycle: with 7
    // points, k = 6 passes 0.
    if (cycle == 0)
      opt_path_point_records(k, k);
    else
      opt_path_point_records(k, k + 1 < N ? k + 1 : 0);
  }
}

// Everything the step works on, mass-weighted.
struct MepCycle {
  // mu holds the square roots of the masses; x, g, xo and go are Cartesian, y, gp, yo and gpo
  // their weighted forms. H is weighted in place after loading. The old quantities stay empty in
  // cycle 0.
  Vec mu, x, E, g, H, xo, go, y, gp, yo, gpo;
};

// The BFGS update with the share of its pair, as every optimiser takes it: a
// gradient change almost perpendicular to the step (or no move, or no
// change) is damped smoothly, down to no update.
void bfgs(double* H, const double* dy, const double* dg, const double* h, int n) {
  // h must be the product of the present H with dy, formed before H changes.
  opt_require_finite(dy, n, "the step of the Hessian update");
  opt_require_finite(dg, n, "the gradient change of the Hessian update");
  opt_require_finite(h, n, "the Hessian's image of the step in the Hessian update");
  const path_update_dots d = path_update_dots_of(dy, dg, h, n);
  const double share = path_update_share(d);
  // A positive share has s.y and s.z != 0 (or z = 0).
  if (!(share > 0.0)) return;
  // With share 1 the new matrix maps dy exactly onto dg: the first term adds dg, the second
  // removes h, and the old matrix supplied h. A smaller share moves only part of the way. Where
  // the curvature of the old model along dy is zero, the second term is left out instead of
  // dividing by zero.
  const double a = share / d.sy, b = d.sz != 0.0 ? share / d.sz : 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) H[pk_mep_cartesian(i, j)] += a * dg[i] * dg[j] - b * h[i] * h[j];
  opt_require_finite(H, static_cast<std::int64_t>(n) * (n + 1) / 2, "the updated Hessian");
}

// y must not overlap x, because y[i] is written while later rows still read all of x.
void packed_apply_mep_cartesian(double* y, const double* H, const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += H[pk_mep_cartesian(i, j)] * x[j];
    y[i] = s;
  }
}

// Improves each point's Hessian from a pair of steps and gradient changes, and judges the last
// step to set the trust radius. It must follow load_cycle, since it needs the weighted quantities
// and a weighted H.
void update_hessians_mep_cartesian(MepState& S, MepCycle& C, int cycle) {
  const int n = S.n, N = S.N;
  Vec dy(n), dg(n), h(n);
  double delta = 0;
  for (int k = 0; k < N; ++k) {
    double* Hk = C.H.data() + k * S.p;
    // There is no earlier step yet, so the pair comes from the neighbouring points: of 7 points,
    // point 0 uses 0 and 1, point 3 uses 2 and 4, point 6 uses 5 and 6. The order of the two does
    // not matter, as swapping them flips dy and dg together and the update is quadratic in them.
    if (cycle == 0) {
      if (S.set.exact) continue;
      const int a = k == 0 ? k : k - 1, b = k == N - 1 ? k : k + 1;
      for (int i = 0; i < n; ++i) {
        dy[i] = C.y[static_cast<std::size_t>(a) * n + i] - C.y[static_cast<std::size_t>(b) * n + i];
        dg[i] = C.gp[static_cast<std::size_t>(a) * n + i] - C.gp[static_cast<std::size_t>(b) * n + i];
      }
      packed_apply_mep_cartesian(h.data(), Hk, dy.data(), n);
      const double hh = dot_mep_cartesian(h.data(), h.data(), n);
      std::printf(" ratio = %9.6lf\n", hh > 0 ? dot_mep_cartesian(dg.data(), h.data(), n) / hh : 0.0);
      bfgs(Hk, dy.data(), dg.data(), h.data(), n);
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const std::size_t o = static_cast<std::size_t>(k) * n + i;
      dy[i] = C.y[o] - C.yo[o];
      dg[i] = C.gp[o] - C.gpo[o];
    }
    packed_apply_mep_cartesian(h.data(), Hk, dy.data(), n);
    const double hh = dot_mep_cartesian(h.data(), h.data(), n);
    // Compares the true gradient change with the one the Hessian predicts: 1 is perfect, and dg =
    // 1.3 h gives 1.3. A point with no predicted change counts as perfect, so it cannot shrink the
    // radius.
    const double rho = hh > 0 ? dot_mep_cartesian(dg.data(), h.data(), n) / hh : 1.0;
    // The worst point decides for the whole path, because all points share one trust radius.
    delta = std::max(delta, std::abs(rho - 1));
    if (std::abs(rho - 1) > 0.3) {
      const double d = std::sqrt(dot_mep_cartesian(dy.data(), dy.data(), n));
      std::printf(" dx=%12.8lf, dxdg/dx=%12.8lf, dxdy/dx=%12.8lf\n", d,
                  d > 0 ? dot_mep_cartesian(dy.data(), dg.data(), n) / d : 0.0, d > 0 ? dot_mep_cartesian(dy.data(), h.data(), n) / d : 0.0);
      std::printf("dx:\n");
      out_print_matrix(dy.data(), 3, S.A, 0);
      std::printf("dg:\n");
      out_print_matrix(dg.data(), 3, S.A, 0);
      std::printf("Hdx:\n");
      out_print_matrix(h.data(), 3, S.A, 0);
    }
    std::printf(" trust test   = %9.6lf\n", rho);
    // Exact Hessians are evaluated afresh and need no update. A point that moved no further than
    // the tolerance is skipped too, since its gradient change is mostly noise; squares are
    // compared to save the root.
    if (!S.set.exact && dot_mep_cartesian(dy.data(), dy.data(), n) > S.set.tol * S.set.tol)
      bfgs(Hk, dy.data(), dg.data(), h.data(), n);
  }
  // Cycle 0 has no step to judge and keeps the first radius. Afterwards a deviation below 0.2
  // doubles it, one above 0.4 halves it and one between leaves it. With the default settings
  // 0.03125 grows to 0.0625, then 0.125, where the upper limit holds it.
  if (cycle > 0) {
    if (delta < 0.2) S.R *= 2;
    if (delta > 0.4) S.R /= 2;
    S.R = std::clamp(S.R, S.set.trust[1], S.set.trust[0]);
  }
  std::printf(" trust radius = %9.6lf\n", S.R);
}

// Reads the records, projects the rigid-body motion out of the gradients
// and forms the mass-weighted quantities.
void load_cycle(MepState& S, MepCycle& C, int cycle) {
  const int n = S.n, N = S.N;
  const std::size_t nN = S.nN;
  C.mu.resize(n), C.x.resize(nN), C.E.resize(N), C.g.resize(nN), C.H.resize(N * S.p);
  rec_read_as(rec::Path_wx, C.mu.data(), n);
  rec_read_as(rec::Path_X, C.x.data(), static_cast<std::int64_t>(nN));
  rec_read_as(rec::Path_E, C.E.data(), N);
  rec_read_as(rec::Path_G, C.g.data(), static_cast<std::int64_t>(nN));
  rec_read_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  // The previous structures and gradients have to be read before the writes below replace them
  // with the current ones.
  if (cycle > 0) {
    C.xo.resize(nN), C.go.resize(nN);
    rec_read_as(rec::Path_Xo, C.xo.data(), static_cast<std::int64_t>(nN));
    rec_read_as(rec::Path_Go, C.go.data(), static_cast<std::int64_t>(nN));
  }
  Vec modes(6 * static_cast<std::size_t>(n));
  for (int k = 0; k < N; ++k) {
    double* gk = C.g.data() + static_cast<std::size_t>(k) * n;
    // Subtracting c*v removes a mode completely only if the modes are orthonormal, which this loop
    // relies on. The returned count, at most the six the buffer can hold, sets how many are
    // removed.
    const int count = mol_rigid_body_modes(modes.data(), C.x.data() + static_cast<std::size_t>(k) * n, n);
    for (int r = 0; r < count; ++r) {
      const double* v = modes.data() + static_cast<std::size_t>(r) * n;
      const double c = dot_mep_cartesian(v, gk, n);
      for (int i = 0; i < n; ++i) gk[i] -= c * v[i];
    }
  }
  rec_write_as(rec::Path_Xo, C.x.data(), static_cast<std::int64_t>(nN));
  // The projected gradient is saved, so the next cycle takes the difference of two gradients that
  // were projected alike.
  rec_write_as(rec::Path_Go, C.g.data(), static_cast<std::int64_t>(nN));
  C.y.resize(nN), C.gp.resize(nN);
  if (cycle > 0) C.yo.resize(nN), C.gpo.resize(nN);
  for (std::size_t i = 0; i < nN; ++i) {
    // i % n is the coordinate within its point, as all points share one set of weights.
    // Coordinates are multiplied and gradients divided by the root of the mass, by the chain rule:
    // for mass 16 the factor is 4, x = 0.5 becomes y = 2 and g = 0.2 becomes 0.05.
    const double m = C.mu[i % n];
    C.y[i] = m * C.x[i], C.gp[i] = C.g[i] / m;
    if (cycle > 0) C.yo[i] = m * C.xo[i], C.gpo[i] = C.go[i] / m;
  }
  // Second derivatives take one factor for each index. The master step multiplies these factors
  // back before it stores the matrix.
  for (int k = 0; k < N; ++k)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) C.H[k * S.p + pk_mep_cartesian(i, j)] /= C.mu[i] * C.mu[j];
}

// Residuals r (E rows) and Jacobian J (E x nN, row-major) of the step.
struct StepSystem {
  // s[k] is the length of the segment from point k-1 to k, so s[0] stays 0. gam is the gradient
  // along the tangent and gval the norm of a point's gradient residual; both serve the printed
  // table.
  int rows = 0;
  Vec r, J, s, gval, gam;
};

// Fills r and its derivative J by rows: nN gradient rows, N spacing rows, then 6 rigid-body rows
// per point. For 7 points with n = 9 that is 63 + 7 + 42 = 112 rows, with spacing row k at 63 + k
// and the rigid-body block of point k at 70 + 6k. Conditions that do not apply leave zero rows,
// which add nothing to the least-squares problem.
void build_system_mep_cartesian(MepState& S, const MepCycle& C, StepSystem& Y, int cycle) {
  const int n = S.n, N = S.N, nN = S.nN;
  Y.rows = nN + 7 * N;
  Y.r.assign(Y.rows, 0.0);
  Y.J.assign(static_cast<std::size_t>(Y.rows) * nN, 0.0);
  auto J = [&](int row, int blk, int i) -> double& {
    return Y.J[static_cast<std::size_t>(row) * nN + static_cast<std::size_t>(blk) * n + i];
  };
  auto y = [&](int k) { return C.y.data() + static_cast<std::size_t>(k) * n; };
  // Segments.
  Y.s.assign(N, 0.0);
  Vec t(static_cast<std::size_t>(N) * n, 0.0);
  double sum = 0;
  for (int k = 1; k < N; ++k) {
    double* tk = t.data() + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i) tk[i] = y(k)[i] - y(k - 1)[i];
    Y.s[k] = std::sqrt(dot_mep_cartesian(tk, tk, n));
    // Coinciding neighbours keep a zero direction instead of a division by zero.
    if (Y.s[k] > 0)
      for (int i = 0; i < n; ++i) tk[i] /= Y.s[k];
    sum += Y.s[k];
  }
  // The target length is fixed by the starting path; 7 points have 6 segments.
  if (cycle == 0) {
    S.s0 = sum / (N - 1);
    std::printf(" s0 = %12.8lf\n", S.s0);
  }
  auto tv = [&](int k) { return t.data() + static_cast<std::size_t>(k) * n; };
  for (int k = 2; k < N; ++k) {
    // Rounding can push the cosine of parallel directions just past 1, where acos gives NaN. A
    // straight path prints an angle of 0.
    const double c1 = std::clamp(dot_mep_cartesian(tv(k - 1), tv(k), n), -1.0, 1.0);
    std::printf(" angle = %10.5lf\n", std::acos(c1) * kDegree);
    if (k < N - 1) {
      const double c2 = dot_mep_cartesian(tv(k), tv(k + 1), n), c3 = dot_mep_cartesian(tv(k - 1), tv(k + 1), n);
      // The torsion has no meaning when two successive segments are parallel; the zero denominator
      // then prints 0. Segments turning by 30 and again 30 degrees in one plane give (0.75 -
      // 0.5)/0.25 = 1, hence 0; a zigzag back to the first direction gives -1, hence 180.
      const double den = std::sqrt(std::max(1 - c1 * c1, 0.0)) * std::sqrt(std::max(1 - c2 * c2, 0.0));
      const double ct = den > 0 ? std::clamp((c1 * c2 - c3) / den, -1.0, 1.0) : 1.0;
      std::printf("                          torsion = %10.5lf\n", std::acos(ct) * kDegree);
    }
  }
  // Tangents, gradient rows.
  Vec tau(n), Hk(n), Z(static_cast<std::size_t>(n) * n);
  Y.gval.assign(N, 0.0);
  Y.gam.assign(N, 0.0);
  for (int k = 0; k < N; ++k) {
    // The tangent joins both neighbours of an interior point; an end uses its single segment.
    const int a = k == 0 ? 0 : k - 1, b = k == N - 1 ? N - 1 : k + 1;
    for (int i = 0; i < n; ++i) tau[i] = y(b)[i] - y(a)[i];
    const double L = std::sqrt(dot_mep_cartesian(tau.data(), tau.data(), n));
    // When the two points coincide tau stays zero, so nothing is projected out of the gradient.
    if (L > 0)
      for (double& v : tau) v /= L;
    const double* g = C.gp.data() + static_cast<std::size_t>(k) * n;
    const double* H = C.H.data() + k * S.p;
    const double gam = dot_mep_cartesian(g, tau.data(), n);
    Y.gam[k] = gam;
    const bool held = S.held[k] != 0;
    for (int i = 0; i < n; ++i) Y.r[k * n + i] = held ? g[i] - gam * tau[i] : g[i];
    Y.gval[k] = std::sqrt(dot_mep_cartesian(Y.r.data() + k * n, Y.r.data() + k * n, n));
    // A free point gets a plain Newton row. Solved as least squares, it seeks a zero gradient
    // whatever the sign of the curvature, so the climbing point can go uphill: taken alone, H =
    // -0.5 and g = 0.1 give a normal matrix of 0.25, a right side of -0.05 and a step of +0.2 =
    // -g/H.
    if (!held) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) J(k * n + i, k, j) = H[pk_mep_cartesian(i, j)];
      continue;
    }
    // (I - tau tau^T) H.
    for (int j = 0; j < n; ++j) {
      double th = 0;
      for (int i = 0; i < n; ++i) th += tau[i] * H[pk_mep_cartesian(i, j)];
      for (int i = 0; i < n; ++i) J(k * n + i, k, j) = H[pk_mep_cartesian(i, j)] - tau[i] * th;
    }
    // The terms below divide by L and describe how the tangent turns, so they are skipped when
    // there is no tangent.
    if (!(L > 0)) continue;
    // Moving a neighbour turns the tangent and so changes the projected gradient. Z is (gam I +
    // tau g^T)(I - tau tau^T)/L multiplied out, using g.tau = gam. The tangent runs from the
    // previous to the next point, hence plus for the former and minus for the latter.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        Z[static_cast<std::size_t>(i) * n + j] =
            ((i == j ? gam : 0.0) + tau[i] * g[j] - 2 * gam * tau[i] * tau[j]) / L;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const double z = Z[static_cast<std::size_t>(i) * n + j];
        if (k > 0) J(k * n + i, k - 1, j) += z;
        if (k < N - 1) J(k * n + i, k + 1, j) -= z;
      }
  }
  // Path conditions of the held points.
  for (int k = 0; k < N; ++k) {
    // A free point has no spacing condition, so the segments on its two sides may differ in
    // length. With 7 points, free ends and point 3 climbing, the conditions ask for s1 = s2 = s3
    // and s4 = s5 = s6 separately.
    if (!S.held[k]) continue;
    const int row = nN + k;
    if (k == 0) {
      Y.r[row] = Y.s[1] - S.s0;
      for (int i = 0; i < n; ++i) J(row, 0, i) = -tv(1)[i], J(row, 1, i) = tv(1)[i];
    } else if (k == N - 1) {
      Y.r[row] = S.s0 - Y.s[N - 1];
      for (int i = 0; i < n; ++i) J(row, N - 2, i) = tv(N - 1)[i], J(row, N - 1, i) = -tv(N - 1)[i];
    } else {
      // Segments of 0.10 before and 0.14 after the point leave 0.04. Moving the point along the
      // path lengthens one and shortens the other, so its own block holds both directions.
      Y.r[row] = Y.s[k + 1] - Y.s[k];
      for (int i = 0; i < n; ++i) {
        J(row, k - 1, i) = tv(k)[i];
        J(row, k, i) = -tv(k)[i] - tv(k + 1)[i];
        J(row, k + 1, i) = tv(k + 1)[i];
      }
    }
  }
  // Rigid-body conditions: centre of mass at the origin, no rotation
  // against the predecessor.
  Vec rot(3 * static_cast<std::size_t>(n)), rotp(3 * static_cast<std::size_t>(n));
  for (int k = 0; k < N; ++k) {
    const int base = nN + N + 6 * k;
    for (int j = 0; j < 3; ++j)
      for (int a = 0; a < S.A; ++a) {
        const int i = 3 * a + j;
        // y already contains one root of the mass, so the second factor makes this the sum of mass
        // times coordinate, which is zero when the centre of mass is at the origin.
        Y.r[base + j] += C.mu[i] * y(k)[i];
        J(base + j, k, i) = C.mu[i];
      }
    // The first point has no predecessor; its three rotation rows stay zero, and these conditions
    // leave a common rotation of the whole path open.
    if (k == 0) continue;
    path_rotation_rows(rot.data(), y(k), n);
    path_rotation_rows(rotp.data(), y(k - 1), n);
    for (int j = 0; j < 3; ++j) {
      Y.r[base + 3 + j] = dot_mep_cartesian(rot.data() + static_cast<std::size_t>(j) * n, y(k - 1), n);
      for (int i = 0; i < n; ++i) {
        J(base + 3 + j, k - 1, i) = rot[static_cast<std::size_t>(j) * n + i];
        // Exchanging the two structures reverses the sign of the rotation residual, so the
        // derivative for the current point is minus the rows built from its predecessor.
        J(base + 3 + j, k, i) = -rotp[static_cast<std::size_t>(j) * n + i];
      }
    }
  }
  for (int k = 0; k < N; ++k)
    std::printf(" pt. %2d: s = %12.8lf, E = %14.9lf, g(t) = %9.6lf, g = %12.9lf\n", k, Y.s[k], C.E[k],
                Y.gam[k], Y.gval[k]);
}

// Least-squares step within the trust radius: dy (nN).
Vec solve_step_mep_cartesian(const MepState& S, const StepSystem& Y) {
  // Forms the normal equations A = J^T J and b = J^T r row by row, then solves them in the
  // eigenvectors of A.
  const int nN = S.nN;
  Vec A(static_cast<std::size_t>(nN) * (nN + 1) / 2, 0.0), b(nN, 0.0);
  for (int row = 0; row < Y.rows; ++row) {
    const double* Jr = Y.J.data() + static_cast<std::size_t>(row) * nN;
    const double rr = Y.r[row];
    for (int i = 0; i < nN; ++i) {
      const double ji = Jr[i];
      // A row touches the blocks of at most three neighbouring points, so skipping zeros saves
      // most of the work on a long path.
      if (ji == 0) continue;
      b[i] += ji * rr;
      double* Ai = A.data() + static_cast<std::size_t>(i) * (i + 1) / 2;
      for (int j = 0; j <= i; ++j) Ai[j] += ji * Jr[j];
    }
  }
  Vec U(static_cast<std::size_t>(nN) * nN), h(nN);
  eig_sym(A.data(), U.data(), h.data(), nN);
  // Directions that the conditions barely determine would give huge steps and are left out.
  // Counting from the front relies on ascending eigenvalues. These are squares of the singular
  // values of J, so 1e-9 corresponds to about 3e-5 there.
  int drop = 0;
  while (drop < nN && h[drop] <= 1e-9) ++drop;
  std::printf(" hmin=%8.1e\n", h[0]);
  std::printf(" N-Nv=%3d\n", drop);
  const int kept = nN - drop;
  Vec bq(kept), d(kept, 0.0), hk(h.begin() + drop, h.end());
  for (int k = 0; k < kept; ++k)
    bq[k] = dot_mep_cartesian(U.data() + static_cast<std::size_t>(k + drop) * nN, b.data(), nN);
  // In this basis the problem is diagonal, and the orthonormal vectors preserve length. R
  // therefore bounds the length of the step of all points together, not that of each one.
  vec_trust_step_diag(d.data(), bq.data(), hk.data(), nullptr, nullptr, kept, S.R);
  for (int k = 0; k < kept; ++k)
    std::printf(" %3d: h=%13.8lf, g=%11.8lf, d=%11.8lf\n", k, hk[k], bq[k], d[k]);
  Vec dy(nN, 0.0);
  for (int k = 0; k < kept; ++k) {
    const double* u = U.data() + static_cast<std::size_t>(k + drop) * nN;
    for (int i = 0; i < nN; ++i) dy[i] += d[k] * u[i];
  }
  return dy;
}

// One step on the master; returns 1 when converged.
int master_step_mep_cartesian(MepState& S, int cycle) {
  // The order matters: the climbing point must be released before the system is built, and the
  // Hessians updated before they enter it.
  const int n = S.n, N = S.N, nN = S.nN;
  std::printf("\n\n Optimization Cycle %2d:\n", cycle);
  MepCycle C;
  load_cycle(S, C, cycle);
  if (cycle == 0 && S.set.maximize) {
    // Among equal energies the lowest index wins. The choice is made in cycle 0 only, even if
    // another point becomes higher later.
    S.mmax = static_cast<int>(std::max_element(C.E.begin(), C.E.end()) - C.E.begin());
    std::printf(" point %2d is chosen for maximization\n", S.mmax);
    if (S.mmax == 0 || S.mmax == N - 1) {
      std::printf("\n nmax=%d!\n", S.mmax);
      std::printf(" the highest point is an end point: the path does not cross a barrier\n");
      run_abort();
    }
    S.held[S.mmax] = 0;
  }
  update_hessians_mep_cartesian(S, C, cycle);
  StepSystem Y;
  build_system_mep_cartesian(S, C, Y, cycle);
  const Vec dy = solve_step_mep_cartesian(S, Y);
  for (int k = 0; k < N; ++k)
    std::printf(" pt. %2d: dx = %10.8lf\n", k, std::sqrt(dot_mep_cartesian(dy.data() + static_cast<std::size_t>(k) * n,
                                                         dy.data() + static_cast<std::size_t>(k) * n, n)));
  // Checked before the tests and the write below: a NaN norm would compare as not converged and
  // the bad structures would be stored.
  opt_require_finite(Y.r.data(), Y.rows, "the residual of the minimum-energy path");
  opt_require_finite(dy.data(), nN, "the step of the minimum-energy path");
  // The norm covers every row, so convergence also requires equal spacing and the rigid-body
  // conditions, not just a small gradient.
  const double gnorm = std::sqrt(dot_mep_cartesian(Y.r.data(), Y.r.data(), Y.rows));
  const double dnorm = std::sqrt(dot_mep_cartesian(dy.data(), dy.data(), nN));
  const bool gc = gnorm <= S.set.tol, dc = dnorm <= S.set.tol;
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", gnorm, gc ? " (converged)" : "            ",
              dnorm, dc ? " (converged)" : "            ");
  // Returning before the write leaves Path_X at the structures just evaluated, so the final report
  // pairs them with their own energies.
  if (gc && dc) {
    std::printf("\n OPTIMIZATION CONVERGED!\n");
    return 1;
  }
  Vec X(nN);
  for (int i = 0; i < nN; ++i) X[i] = (C.y[i] + dy[i]) / C.mu[i % n];
  rec_write_as(rec::Path_X, X.data(), nN);
  // Removes the weighting so that Path_H is Cartesian again; otherwise the next load_cycle would
  // divide by the masses twice. Exact Hessians are replaced by the next evaluation and need no
  // write.
  if (!S.set.exact) {
    for (int k = 0; k < N; ++k)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) C.H[k * S.p + pk_mep_cartesian(i, j)] *= C.mu[i] * C.mu[j];
    rec_write_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  }
  std::printf("\nmol> New Set of Structures:\n");
  path_mep_print_structures(S.mol, X.data(), S.N, 1);
  return 0;
}

void final_report_mep_cartesian(MepState& S) {
  Vec X(S.nN), E(S.N);
  rec_read_as(rec::Path_X, X.data(), S.nN);
  rec_read_as(rec::Path_E, E.data(), S.N);
  const bool zmat = S.mol->zmatrix != nullptr && S.mol->zmatrix[0] != 0;
  for (int k = 0; k < S.N; ++k) {
    std::printf("PATH> Path Point %2d: E = %14.8lf\n", k, E[k]);
    const double* x = X.data() + static_cast<std::size_t>(k) * S.n;
    // The group writer takes its coordinates from the molecule, so each point is copied there
    // before it is printed.
    std::copy(x, x + S.n, S.mol->coords);
    out_write_molecule_group(stdout, S.mol, "PATH>", 1);
    if (zmat) out_write_molecule_group(stdout, S.mol, "MOL>", 0);
    out_print_molecule(S.mol->z, x, S.A, 0);
  }
}

} // namespace

void path_mep_cartesian_task() {
  MepState S;
  int shared[3] = {0, 0, 0};
  // The master's set-up runs while the others wait: a stop in it ends every
  // process.
  run_master_only([&] {
    set_up_mep_cartesian(S, shared);
    create_records_mep_cartesian(S);
  });
  // Gives every process the same loop bounds and evaluation mode; it must come before the first
  // collective evaluation.
  message(shared, 3, MSG_INT, 0, 'b');
  const int N = shared[0], exact = shared[1], max_steps = shared[2];
  int converged = 0;
  for (int c = 0; c < max_steps; ++c) {
    // Stays outside the master-only sections because all processes take part in the evaluation.
    evaluate_points_mep_cartesian(S, N, exact, c);
    run_master_only([&] { converged = master_step_mep_cartesian(S, c); });
    // All processes must leave the loop in the same cycle, or some would enter the next collective
    // evaluation without the master.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  run_master_only([&] {
    final_report_mep_cartesian(S);
    if (!converged && max_steps > 0) path_mep_report_unconverged(max_steps);
    mem(S.mol, 0, -1);
  });
}

} // namespace talvero
