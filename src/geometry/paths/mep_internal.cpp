// PATHR: minimum-energy path of N points, each point measured in its own
// redundant internal coordinates. Every cycle evaluates all points, then one
// trust-radius Gauss-Newton step moves them together: across the path the
// gradient of every held point vanishes and the segments on both sides of
// it become equal; the free ends and the highest point (which climbs to the
// saddle) take their full gradient to zero. Hessian models and the step are
// Cartesian; the step is measured in the points' non-redundant bases.
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/structure_superposition.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/mep_frame.hpp"
#include "geometry/paths/path_image_terms.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "geometry/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "runtime/message.hpp"
#include "runtime/memory_stack.hpp"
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
// Coordinates allowed per Cartesian component. The Path_K slots hold 320 ints per component, which
// is five ints per list entry times these 64, so the two numbers have to change together.
constexpr int kListRoomPerCartesianMepInternal = 64;

// One path point's coordinates and the quantities at its position.
struct PointMepInternal {
  // Five ints per entry. It is generated at cycle 0 and kept for the whole run, so entry i means
  // the same coordinate in every cycle and old and new values can be subtracted.
  std::vector<int> list;
  // count is the number of redundant coordinates. m is the number of independent ones, at least n
  // - 6 once prepare_points_mep_internal has accepted the point.
  int count = 0, m = 0;
  // q, B, V and W belong to the position read at the start of the cycle and are stale as soon as
  // Path_X is rewritten. w depends on the list alone and stays.
  Vec w, q, B, V, W;  // V: m scaled eigenvectors of the metric (n each); W packed
};

// Filled on the master. The other processes keep the defaults, which is why the evaluation takes N
// and exact as arguments instead of reading them here.
struct StateMepInternal {
  path_mep_settings set;
  molecule_rec* mol = nullptr;
  int A = 0, n = 0, N = 0, nN = 0;
  std::size_t p = 0;
  // R is the current trust radius. s0 is the mean segment length of cycle 0, kept as the reference
  // for the end segments.
  double R = 0, s0 = 0;
  // 1 for a point under the path conditions, 0 for one that follows its full gradient: a minimized
  // end or the climbing point.
  std::vector<int> held;
  std::vector<PointMepInternal> pts;
  Vec wx;  // Cartesian weights
};

// Index into a packed lower triangle, symmetric in its arguments: (2, 1) and (1, 2) both give 2 *
// 3 / 2 + 1 = 4.
inline std::size_t pk_mep_internal(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

double dot_mep_internal(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// y = H x for a packed symmetric H. y must not overlap x, because x is read again for every row.
void packed_apply_mep_internal(double* y, const double* H, const double* x, int n) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    for (int j = 0; j < n; ++j) s += H[pk_mep_internal(i, j)] * x[j];
    y[i] = s;
  }
}

void print_structures(StateMepInternal& S, const Vec& X, bool path_groups) {
  path_mep_print_structures(S.mol, X.data(), S.N, path_groups ? 1 : 0);
}

void set_up_mep_internal(StateMepInternal& S, int* shared) {
  path_mep_read_settings(S.set, true);
  S.N = S.set.N;
  const path_mep_opening o = path_mep_open(S.N, S.N, 3);
  S.mol = o.mol, S.A = o.A, S.n = o.n;
  S.nN = S.n * S.N;
  S.p = static_cast<std::size_t>(S.n) * (S.n + 1) / 2;
  // trust[2] is the starting radius. trust[1] and trust[0] are the lower and upper limits that
  // update_hessians_mep_internal clamps to.
  S.R = S.set.trust[2];
  S.held.assign(S.N, 1);
  // An end that is to be minimized is released here. The climbing point is released later, in
  // cycle 0 of the master step, because it depends on the energies.
  if (S.set.minimize[0]) S.held[0] = 0;
  if (S.set.minimize[1]) S.held[S.N - 1] = 0;
  // What the other processes need to follow the cycle loop. path_mep_task reads the three entries
  // in this order.
  shared[0] = S.N, shared[1] = S.set.exact, shared[2] = S.set.max_steps;
}

void create_records_mep_internal(StateMepInternal& S) {
  const std::int64_t nN = S.nN, n = S.n, N = S.N;
  rec_alloc(rec::Path_E, 8 * N);
  rec_alloc(rec::Path_wx, 8 * n);
  rec_alloc(rec::Path_X, 8 * nN);
  rec_alloc(rec::Path_G, 8 * nN);
  rec_alloc(rec::Path_Xo, 8 * nN);
  rec_alloc(rec::Path_Go, 8 * nN);
  rec_alloc(rec::Path_H, 8 * N * static_cast<std::int64_t>(S.p));
  rec_alloc(rec::Path_W, 8 * N * static_cast<std::int64_t>(S.p));
  rec_alloc(rec::Path_V, 8 * N * n * n);
  // One fixed slot per point: 320 n + 1 ints of coordinate list. The count of each list goes into
  // Path_NK.
  rec_alloc(rec::Path_K, 4 * N * (320 * n + 1));
  rec_alloc(rec::Path_NK, 4 * N);
  S.wx.assign(S.n, 1.0);
  // Without mass weighting the weights stay 1, so segment lengths are then plain Cartesian ones.
  for (int a = 0; a < S.A; ++a)
    for (int j = 0; j < 3; ++j) S.wx[3 * a + j] = S.set.massw ? S.mol->mass[a] : 1.0;
  Vec X(static_cast<std::size_t>(S.N) * S.n, 0.0);
  path_mep_read_structures(X.data(), S.wx.data(), S.mol, S.N, S.set.nk);
  rec_write_as(rec::Path_wx, S.wx.data(), n);
  rec_write_as(rec::Path_X, X.data(), nN);
  std::printf("\n Initial Set of Structures:");
  print_structures(S, X, false);
}

// Lists (cycle 0), metric bases and pseudo-inverses; model Hessians (cycle 0).
void prepare_points_mep_internal(StateMepInternal& S, int cycle) {
  const int n = S.n, N = S.N;
  Vec X(S.nN);
  rec_read_as(rec::Path_X, X.data(), S.nN);
  // The points are created once. Later cycles keep list and w and refresh only what depends on the
  // position.
  if (cycle == 0) S.pts.assign(N, PointMepInternal{});
  Vec H0;
  // Left empty except at cycle 0 with model Hessians. The tests on H0.empty() below rely on this:
  // in later cycles Path_H holds updated and transported Hessians that a fresh model would
  // overwrite.
  if (cycle == 0 && !S.set.exact) H0.assign(N * S.p, 0.0);
  Vec Wall(N * S.p, 0.0), Vall(static_cast<std::size_t>(N) * n * n, 0.0);
  for (int k = 0; k < N; ++k) {
    PointMepInternal& P = S.pts[k];
    const double* x = X.data() + static_cast<std::size_t>(k) * n;
    if (cycle == 0) {
      const int max_k = kListRoomPerCartesianMepInternal * n;
      P.list.assign(5 * (static_cast<std::size_t>(max_k) + 2), 0);
      P.count = ic_generate_coordinates(P.list.data(), x, S.mol->z, S.A, max_k);
      // Cuts the list down to the entries found plus one further entry behind them.
      P.list.resize(5 * (static_cast<std::size_t>(P.count) + 1));
      // The unused tail is zero-filled so that every slot has the same length and point k starts
      // at k * (320 n + 1).
      std::vector<int> slot(320 * static_cast<std::size_t>(n) + 1, 0);
      std::copy(P.list.begin(), P.list.end(), slot.begin());
      rec_write_as(rec::Path_K, slot.data(), static_cast<std::int64_t>(slot.size()),
                   static_cast<std::int64_t>(k) * (320LL * n + 1));
      rec_write_as(rec::Path_NK, &P.count, 1, k);
      P.w.assign(P.count, 0.0);
      ic_set_per_kind_values(P.list.data(), P.w.data(), 1.0, 0.25, 0.125);
    }
    P.q.assign(P.count, 0.0);
    P.B.assign(12 * static_cast<std::size_t>(P.count), 0.0);
    ic_evaluate(P.q.data(), P.B.data(), nullptr, x, P.list.data());
    Vec G(S.p, 0.0), U(static_cast<std::size_t>(n) * n), lam(n);
    // The metric G = B^T diag(w) B. Its eigenvectors with non-zero eigenvalue are the Cartesian
    // motions that change internal coordinates; overall translation and rotation fall into the
    // null space.
    ic_cartesian_metric_btwb(G.data(), P.B.data(), P.B.data(), P.w.data(), P.list.data(), n, P.count, 0);
    eig_sym(G.data(), U.data(), lam.data(), n);
    // Eigenvalues up to 1e-7 count as null motions. Dividing by them below would blow up V and W.
    P.m = static_cast<int>(std::count_if(lam.begin(), lam.end(), [](double l) { return l > 1e-7; }));
    std::printf(" %4d internal coordinates, %3d variables for structure %2d\n", P.count, P.m, k);
    // A non-linear molecule has n - 6 internal motions, for example 3 for three atoms (n = 9).
    // With fewer independent variables some distortion could not be described by the list, so the
    // run stops.
    if (P.m < n - 6) {
      std::printf("\n the internal coordinates of structure %d span %d of the %d internal motions\n", k, P.m,
                  n - 6);
      run_abort();
    }
    P.V.assign(static_cast<std::size_t>(n) * n, 0.0);
    P.W.assign(S.p, 0.0);
    for (int i = 0; i < P.m; ++i) {
      // The eigenvalues come in ascending order, so the m kept ones are the last m and the null
      // motions are never reached.
      const int e = n - 1 - i;  // largest first
      // With this factor v^T G v = 1, so the length of a coefficient vector in this basis equals
      // the w-weighted length of the internal step it causes. The same scaling makes the sum of v
      // v^T the pseudo-inverse of G.
      const double f = 1 / std::sqrt(lam[e]);
      for (int j = 0; j < n; ++j) P.V[static_cast<std::size_t>(i) * n + j] = f * U[static_cast<std::size_t>(e) * n + j];
      const double* v = P.V.data() + static_cast<std::size_t>(i) * n;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b <= a; ++b) P.W[pk_mep_internal(a, b)] += v[a] * v[b];
    }
    std::copy(P.W.begin(), P.W.end(), Wall.begin() + k * S.p);
    std::copy(P.V.begin(), P.V.end(), Vall.begin() + static_cast<std::size_t>(k) * n * n);
    if (!H0.empty()) {
      Vec kq(P.count);
      ic_model_force_constants(P.list.data(), x, S.mol->z, kq.data());
      // The metric routine with force constants in place of the weights gives B^T diag(kq) B, the
      // starting Hessian in Cartesian form.
      ic_cartesian_metric_btwb(H0.data() + k * S.p, P.B.data(), P.B.data(), kq.data(), P.list.data(), n, P.count, 0);
    }
  }
  rec_write_as(rec::Path_W, Wall.data(), static_cast<std::int64_t>(Wall.size()));
  rec_write_as(rec::Path_V, Vall.data(), static_cast<std::int64_t>(Vall.size()));
  if (!H0.empty()) rec_write_as(rec::Path_H, H0.data(), static_cast<std::int64_t>(H0.size()));
}

// Entered by every process. N and exact are the broadcast values, since S is filled on the master
// alone.
void evaluate_points_mep_internal(StateMepInternal& S, int N, int exact, int cycle) {
  // Grid adaptation is requested at most in the first cycle, on the master, and when a grid is
  // set.
  const int adapt = run_state.master && cycle == 0 && S.set.grid != 0 ? 1 : 0;
  for (int k = 0; k < N; ++k) {
    path_mep_evaluate_point(S.mol, k, S.n, exact, adapt);
    // In cycle 0 each point is paired with itself. Later each is paired with its successor and the
    // last with point 0; for N = 5 the pairs run 0-1, 1-2, 2-3, 3-4, 4-0.
    if (cycle == 0)
      opt_path_point_records(k, k);
    else
      opt_path_point_records(k, k + 1 < N ? k + 1 : 0);
  }
}

// The master's working copy of the records for one cycle. Xo and Go stay empty in cycle 0, when
// there is no earlier position.
struct CycleMepInternal {
  Vec X, G, E, H, Xo, Go;
  const double* x(int k, int n) const { return X.data() + static_cast<std::size_t>(k) * n; }
  const double* g(int k, int n) const { return G.data() + static_cast<std::size_t>(k) * n; }
};

// Values and internal gradient of point k's coordinates at structure y with
// Cartesian gradient gy.
void internal_at(const StateMepInternal& S, const PointMepInternal& P, const double* y, const double* gy, Vec& q, Vec& gq) {
  // B is built afresh at y, because a gradient has to be converted with the derivatives of its own
  // structure and P.B belongs to the current position of the point. List and weights are those of
  // P, so results for different structures y can be subtracted entry by entry.
  Vec B(12 * static_cast<std::size_t>(P.count));
  q.assign(P.count, 0.0);
  gq.assign(P.count, 0.0);
  ic_evaluate(q.data(), B.data(), nullptr, y, P.list.data());
  ic_internal_gradient(gq.data(), gy, y, B.data(), P.w.data(), P.list.data(), S.n, P.count);
}

// Tests each Hessian against the observed gradient change, updates it by that change unless it was
// evaluated exactly, and then sets the trust radius from the worst test. It has to run before the
// system is built, since both Hessian and radius enter the step.
void update_hessians_mep_internal(StateMepInternal& S, CycleMepInternal& C, int cycle) {
  const int n = S.n, N = S.N;
  const double tau2 = S.set.tol * S.set.tol;
  // Largest deviation of a trust ratio from 1 over the points. It stays 0, which enlarges the
  // radius, if no point predicted a gradient change above the tolerance.
  double delta = 0;
  Vec q0, g0, q1, g1, dq, dgq, dx(n), h(n), hq, y(n);
  for (int k = 0; k < N; ++k) {
    const PointMepInternal& P = S.pts[k];
    double* Hk = C.H.data() + k * S.p;
    if (cycle == 0) {
      // With no previous position yet, the two neighbours supply the difference: points k - 1 and
      // k + 1 inside the path, 0 and 1 for the first point, N - 2 and N - 1 for the last.
      const int a = k == 0 ? 0 : k - 1, b = k == N - 1 ? N - 1 : k + 1;
      internal_at(S, P, C.x(a, n), C.g(a, n), q0, g0);
      internal_at(S, P, C.x(b, n), C.g(b, n), q1, g1);
    } else {
      internal_at(S, P, C.Xo.data() + static_cast<std::size_t>(k) * n, C.Go.data() + static_cast<std::size_t>(k) * n,
                  q0, g0);
      internal_at(S, P, C.x(k, n), C.g(k, n), q1, g1);
    }
    dq.resize(P.count), dgq.resize(P.count);
    for (int i = 0; i < P.count; ++i) dq[i] = q1[i] - q0[i], dgq[i] = g1[i] - g0[i];
    // Torsions are periodic: going from 3.1 to -3.1 is a turn of about 0.083, not of -6.2.
    // Unwrapped, such a jump would spoil dx and the update.
    mol_wrap_torsions(dq.data(), P.list.data());
    ic_internal_to_cartesian_step(dx.data(), dq.data(), C.x(k, n), P.B.data(), P.w.data(), P.list.data(), n, P.count);
    // h is the gradient change the present Hessian predicts for dx; hq is the same in internal
    // coordinates, to be compared with the observed dgq.
    packed_apply_mep_internal(h.data(), Hk, dx.data(), n);
    hq.assign(P.count, 0.0);
    ic_internal_gradient(hq.data(), h.data(), C.x(k, n), P.B.data(), P.w.data(), P.list.data(), n, P.count);
    std::fill(y.begin(), y.end(), 0.0);
    // Last argument 1 applies the transpose and takes the internal gradient change to Cartesian
    // form. The master step uses 0 for the opposite direction.
    ic_bmatrix_multiply(P.B.data(), y.data(), dgq.data(), P.list.data(), 1);
    const double hh = dot_mep_internal(hq.data(), hq.data(), P.count);
    // Projection of the observed change on the predicted one: 1 for a perfect model, 0.5 if the
    // gradient changed half as much as predicted. A zero prediction counts as perfect, which
    // avoids a division by zero.
    const double rho = hh > 0 ? dot_mep_internal(dgq.data(), hq.data(), P.count) / hh : 1.0;
    if (cycle == 0) {
      if (hh >= tau2) std::printf(" pt. %2d:     ratio    = %9.6lf\n", k, rho);
    } else if (hh > tau2) {
      std::printf(" pt. %2d: trust test   = %9.6lf\n", k, rho);
      delta = std::max(delta, std::abs(rho - 1));
    }
    // An evaluated Hessian needs no update, but its trust test above still steers the radius.
    if (S.set.exact) continue;
    if (cycle > 0) {
      std::printf("dx:\n");
      out_print_matrix(dx.data(), 3, S.A, 0);
      std::printf("yx:\n");
      out_print_matrix(y.data(), 3, S.A, 0);
      std::printf("zx:\n");
      out_print_matrix(h.data(), 3, S.A, 0);
    }
    // A displacement below the tolerance carries no usable curvature, and both denominators would
    // be close to zero.
    if (dot_mep_internal(dx.data(), dx.data(), n) >= tau2) {
      if (cycle > 0) std::printf(" update H\n");
      const double a = dot_mep_internal(y.data(), dx.data(), n), b = dot_mep_internal(dx.data(), h.data(), n);
      // BFGS update, after which H dx = y holds exactly. A negative a is accepted, so the Hessian
      // may become indefinite, as it must near a saddle.
      if (a != 0 && b != 0 && std::isfinite(a) && std::isfinite(b))
        for (int i = 0; i < n; ++i)
          for (int j = 0; j <= i; ++j) Hk[pk_mep_internal(i, j)] += y[i] * y[j] / a - h[i] * h[j] / b;
    }
  }
  if (cycle > 0) {
    // For example, a worst ratio of 0.85 (delta 0.15) doubles the radius, 0.7 leaves it, and 0.5
    // halves it. Cycle 0 skips this because its ratios come from neighbours and not from a step
    // taken.
    if (delta < 0.2) S.R *= 2;
    if (delta > 0.4) S.R /= 2;
    S.R = std::clamp(S.R, S.set.trust[1], S.set.trust[0]);
  }
  std::printf(" trust radius = %9.6lf\n", S.R);
}

// Linearized conditions r + J dx = 0. J is stored row by row with nN columns; s[k] is the length
// of the segment from k - 1 to k, so s[0] stays 0, and gam[k] is the norm of the gradient part of
// point k.
struct System {
  int rows = 0;
  Vec r, J, s, gam;
};

void build_system_mep_internal(StateMepInternal& S, const CycleMepInternal& C, System& Y, int cycle) {
  const int n = S.n, N = S.N, nN = S.nN;
  // nN gradient rows followed by one length row per point: 45 + 5 = 50 rows for five points with n
  // = 9. Length rows of free points stay zero and add nothing to the least-squares sums.
  Y.rows = nN + N;
  Y.r.assign(Y.rows, 0.0);
  Y.J.assign(static_cast<std::size_t>(Y.rows) * nN, 0.0);
  Y.s.assign(N, 0.0);
  Y.gam.assign(N, 0.0);
  Vec Ys(static_cast<std::size_t>(N) * nN, 0.0);  // gradients of the s_k
  auto J = [&](int row, int col) -> double& { return Y.J[static_cast<std::size_t>(row) * nN + col]; };
  const std::size_t vv = static_cast<std::size_t>(n) * n;
  Vec gp(n), D0(vv), Dm(vv), Dp(vv), a1(n), a2(n), a3(n), a4(n);
  for (int k = 0; k < N; ++k) {
    const PointMepInternal& P = S.pts[k];
    path_image_input in;
    in.x = C.x(k, n), in.g = C.g(k, n), in.H = C.H.data() + k * S.p;
    in.has_prev = k > 0, in.has_next = k < N - 1;
    in.xm = k > 0 ? C.x(k - 1, n) : nullptr;
    in.xp = k < N - 1 ? C.x(k + 1, n) : nullptr;
    in.m = S.wx.data(), in.W = P.w.data(), in.list = P.list.data();
    // The mode passes the held flag on, which selects between the path condition and the full
    // gradient for this point.
    in.v = n, in.w = P.count, in.mode = S.held[k];
    path_image_output out;
    out.gperp = gp.data(), out.D0 = D0.data(), out.Dm = Dm.data(), out.Dp = Dp.data();
    out.dLm_x = a1.data(), out.dLp_x = a2.data(), out.dLm_xm = a3.data(), out.dLp_xp = a4.data();
    path_ic_image_terms(out, in);
    Y.gam[k] = std::sqrt(dot_mep_internal(gp.data(), gp.data(), n));
    for (int b = 0; b < n; ++b) {
      Y.r[k * n + b] = gp[b];
      for (int a = 0; a < n; ++a) {
        // The derivative blocks are stored with the displaced component first and the gradient
        // component second, while a row of J belongs to a gradient component. The indices are
        // therefore exchanged in the copy.
        J(k * n + b, k * n + a) = D0[static_cast<std::size_t>(a) * n + b];
        if (k > 0) J(k * n + b, (k - 1) * n + a) = Dm[static_cast<std::size_t>(a) * n + b];
        if (k < N - 1) J(k * n + b, (k + 1) * n + a) = Dp[static_cast<std::size_t>(a) * n + b];
      }
    }
    if (k > 0) {
      // Each segment is measured twice, in the coordinates of either of its end points, and s is
      // the mean of both. Point k gives half of segment k here and half of segment k + 1 below,
      // and the gradients in Ys are halved likewise.
      Y.s[k] += out.Lm / 2;
      for (int a = 0; a < n; ++a) {
        Ys[static_cast<std::size_t>(k) * nN + k * n + a] += a1[a] / 2;
        Ys[static_cast<std::size_t>(k) * nN + (k - 1) * n + a] += a3[a] / 2;
      }
    }
    if (k < N - 1) {
      Y.s[k + 1] += out.Lp / 2;
      for (int a = 0; a < n; ++a) {
        Ys[static_cast<std::size_t>(k + 1) * nN + k * n + a] += a2[a] / 2;
        Ys[static_cast<std::size_t>(k + 1) * nN + (k + 1) * n + a] += a4[a] / 2;
      }
    }
  }
  // Fixed in the first cycle, so that the end segments are not held against a target that drifts
  // with the path.
  if (cycle == 0) {
    double sum = 0;
    for (int k = 1; k < N; ++k) sum += Y.s[k];
    S.s0 = sum / (N - 1);
    std::printf(" s0=%12.8lf\n", S.s0);
  }
  auto ys = [&](int k) { return Ys.data() + static_cast<std::size_t>(k) * nN; };
  for (int k = 0; k < N; ++k) {
    if (!S.held[k]) continue;
    const int row = nN + k;
    if (k == 0) {
      // With every point held the rows read s1 - s0, s2 - s1, ..., s0 - s(N-1). They sum to zero,
      // so they do not contradict each other, and together they pull every segment to s0.
      Y.r[row] = Y.s[1] - S.s0;
      for (int c = 0; c < nN; ++c) J(row, c) = ys(1)[c];
    } else if (k == N - 1) {
      Y.r[row] = S.s0 - Y.s[N - 1];
      for (int c = 0; c < nN; ++c) J(row, c) = -ys(N - 1)[c];
    } else {
      Y.r[row] = Y.s[k + 1] - Y.s[k];
      for (int c = 0; c < nN; ++c) J(row, c) = ys(k + 1)[c] - ys(k)[c];
    }
  }
  // A free end is decoupled from the other points and the path conditions.
  for (int end : {0, N - 1}) {
    if (S.held[end]) continue;
    for (int row = 0; row < Y.rows; ++row) {
      // The rows of the end's own gradient keep their dependence on the end. Everywhere else its
      // columns are cleared, so the other points treat it as standing still in this step.
      if (row < nN && row / n == end) continue;
      for (int a = 0; a < n; ++a) J(row, end * n + a) = 0;
    }
  }
  for (int k = 0; k < N; ++k)
    std::printf(" pt. %2d: s = %12.8lf, E = %14.9lf, g = %12.9lf\n", k, Y.s[k], C.E[k], Y.gam[k]);
}

// Least-squares step in the points' bases within the trust radius.
Vec solve_step_mep_internal(StateMepInternal& S, const System& Y) {
  const int n = S.n, N = S.N, nN = S.nN;
  // Normal equations of the least-squares problem: A = J^T J and b = J^T r.
  Vec A(static_cast<std::size_t>(nN) * nN, 0.0), b(nN, 0.0);
  for (int row = 0; row < Y.rows; ++row) {
    const double* Jr = Y.J.data() + static_cast<std::size_t>(row) * nN;
    const double rr = Y.r[row];
    for (int i = 0; i < nN; ++i) {
      const double ji = Jr[i];
      // Worth testing, since a row of J touches at most three neighbouring points.
      if (ji == 0) continue;
      b[i] += ji * rr;
      double* Ai = A.data() + static_cast<std::size_t>(i) * nN;
      for (int j = 0; j < nN; ++j) Ai[j] += ji * Jr[j];
    }
  }
  // Block (j, k) <- V_j^T A_jk V_k, b_j <- V_j^T b_j.
  Vec T(static_cast<std::size_t>(nN) * nN, 0.0), bt(nN, 0.0), tmp(static_cast<std::size_t>(n) * n);
  int Mv = 0;
  for (int j = 0; j < N; ++j) {
    const PointMepInternal& Pj = S.pts[j];
    Mv += Pj.m;
    for (int i = 0; i < Pj.m; ++i)
      bt[j * n + i] = dot_mep_internal(Pj.V.data() + static_cast<std::size_t>(i) * n, b.data() + j * n, n);
    for (int k = 0; k < N; ++k) {
      const PointMepInternal& Pk = S.pts[k];
      // tmp(a, l) = sum_c A(j a, k c) V_k[l][c]
      for (int a = 0; a < n; ++a)
        for (int l = 0; l < Pk.m; ++l)
          tmp[static_cast<std::size_t>(a) * n + l] =
              dot_mep_internal(A.data() + static_cast<std::size_t>(j * n + a) * nN + k * n, Pk.V.data() + static_cast<std::size_t>(l) * n, n);
      for (int i = 0; i < Pj.m; ++i)
        for (int l = 0; l < Pk.m; ++l) {
          double s = 0;
          for (int a = 0; a < n; ++a) s += Pj.V[static_cast<std::size_t>(i) * n + a] * tmp[static_cast<std::size_t>(a) * n + l];
          // Rows and columns beyond m in each block stay zero, which gives T one exact zero
          // eigenvalue for each of the nN - Mv unused slots.
          T[static_cast<std::size_t>(j * n + i) * nN + k * n + l] = s;
        }
    }
  }
  Vec Tp(static_cast<std::size_t>(nN) * (nN + 1) / 2), U(static_cast<std::size_t>(nN) * nN), h(nN);
  for (int i = 0; i < nN; ++i)
    for (int l = 0; l <= i; ++l) Tp[pk_mep_internal(i, l)] = T[static_cast<std::size_t>(i) * nN + l];
  eig_sym(Tp.data(), U.data(), h.data(), nN);
  // T is positive semidefinite and its eigenvalues ascend, so the empty slots come first and are
  // skipped by count. Five points with n = 9 and m = 3 give 45 - 15 = 30.
  const int drop = nN - Mv;
  // Printed six to a column, so the number is rounded down to a multiple of six.
  const int shown = 6 * (drop / 6);
  if (shown > 0) {
    std::printf("h0:\n");
    out_print_matrix(h.data(), 6, shown / 6, 0);
  }
  Vec bq(Mv), d(Mv, 0.0), hk(h.begin() + drop, h.end());
  for (int k = 0; k < Mv; ++k) bq[k] = dot_mep_internal(U.data() + static_cast<std::size_t>(k + drop) * nN, bt.data(), nN);
  // The eigenvectors are orthonormal and the V_j have unit metric length, so the radius limits the
  // weighted internal step of all points together and not of each one separately.
  vec_trust_step_diag(d.data(), bq.data(), hk.data(), nullptr, nullptr, Mv, S.R);
  std::printf("h:\n");
  out_print_matrix(hk.data(), Mv, 1, 0);
  std::printf("g:\n");
  out_print_matrix(bq.data(), Mv, 1, 0);
  std::printf("d:\n");
  out_print_matrix(d.data(), Mv, 1, 0);
  // Back to Cartesian: z = sum d_k u_k, then block j multiplied by V_j.
  Vec z(nN, 0.0), dx(nN, 0.0);
  for (int k = 0; k < Mv; ++k) {
    const double* u = U.data() + static_cast<std::size_t>(k + drop) * nN;
    for (int i = 0; i < nN; ++i) z[i] += d[k] * u[i];
  }
  for (int j = 0; j < N; ++j) {
    const PointMepInternal& Pj = S.pts[j];
    for (int i = 0; i < Pj.m; ++i)
      for (int a = 0; a < n; ++a) dx[j * n + a] += z[j * n + i] * Pj.V[static_cast<std::size_t>(i) * n + a];
  }
  std::printf("dx:\n");
  out_print_matrix(dx.data(), 3, nN / 3, 0);
  return dx;
}

// Carries every Hessian model from the old to the new positions.
void transport_hessians(StateMepInternal& S, Vec& H, const Vec& Xnew) {
  // P.W and P.B must still describe the old positions, so this has to run before the next
  // prepare_points_mep_internal replaces them.
  for (int k = 0; k < S.N; ++k) {
    const PointMepInternal& P = S.pts[k];
    path_mep_transport_hessian(H.data() + k * S.p, P.W.data(), P.B.data(), Xnew.data() + static_cast<std::size_t>(k) * S.n,
                               P.w.data(), P.list.data(), S.n, P.count, k);
  }
}

// One optimization step from the evaluated energies, gradients and Hessians. Returns 1 on
// convergence, and 0 after writing new structures and transported Hessians.
int master_step_mep_internal(StateMepInternal& S, int cycle) {
  const int n = S.n, N = S.N, nN = S.nN;
  std::printf("\n\n Optimization Cycle %2d:\n", cycle);
  CycleMepInternal C;
  C.X.resize(nN), C.G.resize(nN), C.E.resize(N), C.H.resize(N * S.p);
  rec_read_as(rec::Path_X, C.X.data(), nN);
  rec_read_as(rec::Path_G, C.G.data(), nN);
  rec_read_as(rec::Path_E, C.E.data(), N);
  rec_read_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  if (cycle > 0) {
    C.Xo.resize(nN), C.Go.resize(nN);
    rec_read_as(rec::Path_Xo, C.Xo.data(), nN);
    rec_read_as(rec::Path_Go, C.Go.data(), nN);
  }
  // The previous position and gradient were read just above. Storing the current ones any earlier
  // would destroy them.
  rec_write_as(rec::Path_Xo, C.X.data(), nN);
  rec_write_as(rec::Path_Go, C.G.data(), nN);
  if (cycle == 0 && S.set.maximize) {
    // The choice is made once, from the first energies, and stays for the run; among equal
    // energies the first point wins. With energies -1.00, -0.98, -0.99 point 1 climbs. An end
    // point cannot, as it has a neighbour on one side only.
    const int m = static_cast<int>(std::max_element(C.E.begin(), C.E.end()) - C.E.begin());
    std::printf(" point %2d is chosen for maximization\n", m);
    if (m == 0 || m == N - 1) {
      std::printf("\n nmax=%d!\n", m);
      std::printf(" the highest point is an end point: the path does not cross a barrier\n");
      run_abort();
    }
    S.held[m] = 0;
  }
  if (S.set.exact) {
    // The evaluated Hessians without their curvature term.
    for (int k = 0; k < N; ++k) {
      const PointMepInternal& P = S.pts[k];
      Vec q(P.count), B(12 * static_cast<std::size_t>(P.count)), D2(78 * static_cast<std::size_t>(P.count)), gq(P.count);
      ic_evaluate(q.data(), B.data(), D2.data(), C.x(k, n), P.list.data());
      ic_internal_gradient(gq.data(), C.g(k, n), C.x(k, n), B.data(), P.w.data(), P.list.data(), n, P.count);
      // The negated gradient makes the curvature routine take the term away, leaving the B^T Hq B
      // part of the Hessian, the same form the model Hessians have.
      for (double& v : gq) v = -v;
      ic_curvature_term(C.H.data() + k * S.p, D2.data(), gq.data(), P.list.data(), n, P.count, 0);
    }
  }
  update_hessians_mep_internal(S, C, cycle);
  System Y;
  build_system_mep_internal(S, C, Y, cycle);
  const Vec dx = solve_step_mep_internal(S, Y);
  // Move every point by back-transformation of its internal step.
  Vec Xn = C.X;
  double dnorm = 0;
  for (int k = 0; k < N; ++k) {
    const PointMepInternal& P = S.pts[k];
    Vec dq(P.count, 0.0), target(P.count), dxk(dx.begin() + static_cast<std::ptrdiff_t>(k) * n,
                                                dx.begin() + static_cast<std::ptrdiff_t>(k + 1) * n);
    ic_bmatrix_multiply(P.B.data(), dxk.data(), dq.data(), P.list.data(), 0);
    // The Cartesian step is only a linear estimate. Its image dq = B dx sets target values, and
    // the back-transformation looks for the structure that has them, starting from the current
    // one.
    for (int i = 0; i < P.count; ++i) target[i] = P.q[i] + dq[i];
    ic_backtransform_to_cartesian(Xn.data() + static_cast<std::size_t>(k) * n, target.data(), P.w.data(),
                                  P.list.data(), n, P.count, 1);
  }
  // Tested before anything is stored, so that a non-finite number does not reach Path_X and the
  // next evaluation.
  opt_require_finite(Y.r.data(), nN, "the residual of the minimum-energy path");
  opt_require_finite(Xn.data(), nN, "the structures the minimum-energy path step reaches");
  Vec act(nN);
  // Displacement really made, after the back-transformation; it can differ from the linear step
  // printed before.
  for (int i = 0; i < nN; ++i) act[i] = Xn[i] - C.X[i], dnorm += act[i] * act[i];
  std::printf("dx:\n");
  out_print_matrix(act.data(), 3, nN / 3, 0);
  dnorm = std::sqrt(dnorm);
  // Norm over the gradient rows of all points. The length rows behind them are left out.
  const double gnorm = std::sqrt(dot_mep_internal(Y.r.data(), Y.r.data(), nN));
  const bool gc = gnorm <= S.set.tol, dc = dnorm <= S.set.tol;
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", gnorm, gc ? " (converged)" : "            ",
              dnorm, dc ? " (converged)" : "            ");
  // Returns before Path_X is written, so the record keeps the structures at which the converged
  // gradients were evaluated.
  if (gc && dc) {
    std::printf("\n OPTIMIZATION CONVERGED!\n");
    return 1;
  }
  transport_hessians(S, C.H, Xn);
  rec_write_as(rec::Path_X, Xn.data(), nN);
  rec_write_as(rec::Path_H, C.H.data(), static_cast<std::int64_t>(C.H.size()));
  std::printf("\nmol> New Set of Structures:\n");
  print_structures(S, Xn, true);
  return 0;
}

} // namespace

// Runs in every process: the master prepares and steps, all evaluate. Each cycle needs this order,
// since the evaluation works at the positions the previous step stored and the step uses the bases
// prepared for those same positions.
void path_mep_task() {
  StateMepInternal S;
  int shared[3] = {0, 0, 0};
  // The master's set-up runs while the others wait: a stop in it ends every
  // process.
  run_master_only([&] {
    set_up_mep_internal(S, shared);
    create_records_mep_internal(S);
  });
  message(shared, 3, MSG_INT, 0, 'b');
  const int N = shared[0], exact = shared[1], max_steps = shared[2];
  int converged = 0;
  for (int c = 0; c < max_steps; ++c) {
    run_master_only([&] { prepare_points_mep_internal(S, c); });
    evaluate_points_mep_internal(S, N, exact, c);
    run_master_only([&] { converged = master_step_mep_internal(S, c); });
    // All processes have to leave the loop in the same cycle; otherwise some would enter the next
    // evaluation alone.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  run_master_only([&] {
    // With max_steps = 0 no cycle ran, so there is no missing convergence to report.
    if (!converged && max_steps > 0) path_mep_report_unconverged(max_steps);
    mem(S.mol, 0, -1);
  });
}

} // namespace talvero
