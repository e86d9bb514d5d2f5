// TRANSIT: synchronous transit in internal coordinates. A path coordinate
// s(r) (0 at the first structure, 1 at the last) defines hypersurfaces; the
// points of the path sit at evenly spaced s and each interior point is
// optimised to the lowest energy on its hypersurface by a constrained
// quasi-Newton search in non-redundant internal coordinates (a Lagrange
// multiplier for the constraint, trust radius, BFGS or exact Hessians).
#include "geometry/paths/transit.hpp"

#include "geometry/coordinates/ic_directions.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/hessian_update.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "geometry/record_names.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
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

void path_transit_coordinate(const double* a, const double* b, int nk, double* s, double* t,
                             double* u, double c[3]) {
  double aa = 0.0, bb = 0.0;
  for (int k = 0; k < nk; ++k) {
    aa += a[k] * a[k];
    bb += b[k] * b[k];
  }
  const double na = std::sqrt(aa), nb = std::sqrt(bb);
  *s = na + nb > 0.0 ? na / (na + nb) : 0.0;
  const double w = *s * (1.0 - *s);
  c[0] = c[1] = c[2] = 0.0;
  // At an end one of a and b vanishes and its quotient would divide by zero. The longer difference
  // then gives a direction that still points from the first structure to the last, and c stays
  // zero.
  if (w <= 1e-9) {
    for (int k = 0; k < nk; ++k) {
      t[k] = aa >= bb ? a[k] / aa : -b[k] / bb;
      u[k] = 0.0;
    }
    return;
  }
  for (int k = 0; k < nk; ++k) {
    t[k] = w * (a[k] / aa - b[k] / bb);
    u[k] = w * (a[k] / aa + b[k] / bb);
  }
  c[0] = w * (1.0 / aa - 1.0 / bb);
  c[1] = (1.0 - 2.0 * *s) / w;
  c[2] = -1.0 / w;
}

// Finds the x for which |a + x t| / |b + x t| = s_target / s_rest; squared, this is c0 + 2 c1 x +
// c2 x^2 = 0. The callers pass s_rest = 1 - s_target. A result of 0 also stands for no solution,
// and with a positive tolerance it ends their correction loops.
double path_transit_step(double s_target, double s_rest, const double* a, const double* b,
                         const double* t, int nk) {
  double aa = 0.0, bb = 0.0, at = 0.0, bt = 0.0, tt = 0.0;
  for (int k = 0; k < nk; ++k) {
    aa += a[k] * a[k];
    bb += b[k] * b[k];
    at += a[k] * t[k];
    bt += b[k] * t[k];
    tt += t[k] * t[k];
  }
  const double s2 = s_target * s_target, r2 = s_rest * s_rest;
  const double c0 = aa * r2 - bb * s2;
  const double c1 = at * r2 - bt * s2;
  const double c2 = (r2 - s2) * tt;
  std::printf(" c=%16.10lf,%16.10lf,%16.10lf\n", c0, c1, c2);
  // c2 vanishes at s_target = 0.5, where both squares are equal, and the linear formula takes
  // over. There a = 0.1, b = -0.3 and t = 1 give c0 = -0.02, c1 = 0.1 and x = 0.1, the midpoint.
  if (c2 * c2 > 1e-9) {
    const double D = c1 * c1 - c0 * c2;
    if (D < 0.0) {
      std::printf(" no point along the direction has s=%10.6lf\n", s_target);
      return 0.0;
    }
    // Of the two roots this is the one of smaller magnitude, the nearer solution. For s_target =
    // 0.25, a = 0.2, b = -0.2 and t = 1, c0 = 0.02, c1 = 0.125, c2 = 0.5 and sqrt(D) = 0.075 give
    // x = -0.1 rather than -0.4, which would lie beyond the first structure.
    return c1 <= 0.0 ? -(c1 + std::sqrt(D)) / c2 : -(c1 - std::sqrt(D)) / c2;
  }
  if (c1 == 0.0) {
    std::printf(" no point along the direction has s=%10.6lf\n", s_target);
    return 0.0;
  }
  return -0.5 * c0 / c1;
}

namespace {

using Vec = std::vector<double>;

constexpr int kListRoomPerCartesianTransit = 64;
constexpr int kSurfaceIterations = 16;
constexpr int kHistoryPoints = 4;

// Also the offset of row n in a packed lower triangle: row 3 begins at element 6.
long packed_size_transit(long n) { return n * (n + 1) / 2; }

double max_abs(const Vec& x) { return vec_max_abs(x.data(), static_cast<std::int64_t>(x.size())); }

// Master state of the task.
struct Transit {
  molecule_rec* mol = nullptr;
  int natom = 0, n = 0, P = 0, M = 0, exact = 0, grid = 0, count = 0;
  // trust holds the upper limit, the lower limit and the current radius. The current one is not
  // reset between points, so a point begins with the radius its predecessor ended on.
  double tol = 1e-4, trust[3] = {0.125, 0.015625, 0.03125};
  std::vector<int> list;
  // W weights the coordinates, R0 and R1 are their values at the two ends, and S holds the target
  // s of each point.
  Vec W, R0, R1, S;
};

// Values, first derivatives and the path-coordinate differences at x.
struct Frame {
  Vec q, B, a, b;
};

Frame frame_at(const Transit& T, const double* x) {
  Frame f;
  f.q.assign(T.count, 0.0);
  f.B.assign(12 * static_cast<std::size_t>(T.count), 0.0);
  ic_evaluate(f.q.data(), f.B.data(), nullptr, x, T.list.data());
  f.a.resize(T.count);
  f.b.resize(T.count);
  // The wrapping below touches only the differences; q keeps the torsion values as evaluated, so
  // that a step can be added to it directly.
  for (int k = 0; k < T.count; ++k) {
    f.a[k] = f.q[k] - T.R0[k];
    f.b[k] = f.q[k] - T.R1[k];
  }
  mol_wrap_torsions(f.a.data(), T.list.data());
  mol_wrap_torsions(f.b.data(), T.list.data());
  return f;
}

void print_table_transit(const Transit& T, std::initializer_list<ic_table_column> cols) {
  std::vector<ic_table_column> c(cols);
  out_print_internal_coords(T.list.data(), T.count, static_cast<int>(c.size()), c.data());
}

// x = sum_i d_i V_i (Cartesian) and its internal image B x.
void directions_step(const Transit& T, const Frame& f, const Vec& V, const Vec& d, Vec& dx,
                     Vec& dq) {
  const int n = T.n;
  dx.assign(n, 0.0);
  for (std::size_t i = 0; i < d.size(); ++i)
    for (int j = 0; j < n; ++j)
      dx[j] += d[i] * V[i * n + j];
  dq.assign(T.count, 0.0);
  ic_bmatrix_multiply(f.B.data(), dx.data(), dq.data(), T.list.data(), 0);
}

// ---- set-up ----

void set_up_transit(Transit& T) {
  rec_read_as(rec::Opt_points, &T.P, 1);
  double tol[2] = {1e-4, 0.0};
  rec_read_as(rec::Opt_tolerance, tol, 2);
  T.tol = tol[0];
  rec_read_as(rec::Opt_trust, T.trust, 3);
  rec_read_as(rec::Opt_exact, &T.exact, 1);
  rec_read_as(rec::Opt_MaxSteps, &T.M, 1);
  if (rec_exists(rec::grid))
    rec_read_as(rec::grid, &T.grid, 1);
  std::printf("\n -------------------------------------------\n Synchronous Transit in Internal "
              "Coordinates\n -------------------------------------------");
  T.mol = mol_load(0, rec::Molecule);
  T.natom = T.mol->natom;
  T.n = 3 * T.natom;
  const int n = T.n;
  int n0 = 0;
  rec_read_as(rec::Path_N0, &n0, 1);
  if (n0 < 2) {
    std::printf("\n TRANSIT needs two structures (two $molecule groups)\n");
    run_abort();
  }
  if (T.P < 2) {
    std::printf("\n TRANSIT needs at least 2 points (points=%d)\n", T.P);
    run_abort();
  }
  Vec XA(n), XB(n);
  rec_read_as(rec::Path_X0, XA.data(), n);
  // Only the first and the last stored structure are used; with n0 = 3 and n = 9 the last begins
  // at element 18.
  rec_read_as(rec::Path_X0, XB.data(), n, static_cast<long long>(n0 - 1) * n);
  rec_alloc(rec::Path_X.text, 8LL * T.P * n);
  rec_alloc(rec::Path_E.text, 8LL * T.P);
  rec_alloc(rec::Path_G.text, 8LL * T.P * n);
  rec_write_as(rec::Path_X, XA.data(), n);
  rec_write_as(rec::Path_X, XB.data(), n, static_cast<long long>(T.P - 1) * n);

  int nk = 0;
  rec_read_as(rec::Opt_NK, &nk, 1);
  if (nk < 1) {
    const int max_k = kListRoomPerCartesianTransit * n;
    T.list.assign(5 * (static_cast<std::size_t>(max_k) + 2), 0);
    T.count = ic_generate_coordinates_two_structures(T.list.data(), XA.data(), XB.data(),
                                                     T.mol->z, T.natom, max_k);
  } else {
    T.list.assign(5 * (static_cast<std::size_t>(nk) + 1), 0);
    rec_read_as(rec::Opt_K, T.list.data(), 5L * nk);
    T.count = nk;
  }
  // The list is cut to the coordinates in use and closed by a record of zeros, since the
  // evaluating and printing routines receive it without a count.
  T.list.resize(5 * (static_cast<std::size_t>(T.count) + 1));
  std::fill(T.list.end() - 5, T.list.end(), 0);
  rec_write_as(rec::Opt_K, T.list.data(), 5L * T.count + 5);
  std::printf("\n");
  ic_print_coordinate_list(T.list.data());

  T.W.assign(T.count, 0.0);
  ic_set_per_kind_values(T.list.data(), T.W.data(), 1.0, 0.25, 0.125);
  Vec B(12 * static_cast<std::size_t>(T.count));
  T.R0.assign(T.count, 0.0);
  T.R1.assign(T.count, 0.0);
  ic_evaluate(T.R0.data(), B.data(), nullptr, XA.data(), T.list.data());
  ic_evaluate(T.R1.data(), nullptr, nullptr, XB.data(), T.list.data());
  Vec delta(T.count);
  for (int k = 0; k < T.count; ++k)
    delta[k] = T.R1[k] - T.R0[k];
  mol_wrap_torsions(delta.data(), T.list.data());
  // R1 is rebuilt from R0 and the wrapped difference so that both ends lie on one continuous
  // branch: a torsion of 170 degrees whose wrapped change is 20 ends at 190, not at -170.
  for (int k = 0; k < T.count; ++k)
    T.R1[k] = T.R0[k] + delta[k];
  print_table_transit(T, {{"Mol. 1", T.R0.data(), 1}, {"Mol. 2", T.R1.data(), 1},
                  {"delta", delta.data(), 1}});
  T.S.resize(T.P);
  for (int p = 0; p < T.P; ++p)
    T.S[p] = static_cast<double>(p) / (T.P - 1);
  rec_write_as(rec::Path_R0, T.R0.data(), T.count);
  rec_write_as(rec::Path_R1, T.R1.data(), T.count);
  rec_write_as(rec::Path_S, T.S.data(), T.P);

  // Model Hessian B^T diag(f) B at the first structure.
  Vec f(T.count), H(static_cast<std::size_t>(packed_size_transit(n)), 0.0);
  ic_model_force_constants(T.list.data(), XA.data(), T.mol->z, f.data());
  ic_cartesian_metric_btwb(H.data(), B.data(), B.data(), f.data(), T.list.data(), n, T.count, 0);
  // The first optimisation pass starts from this matrix; updates then carry it on from cycle to
  // cycle and point to point, unless exact Hessians replace it.
  rec_write_as(rec::Opt_Hx, H.data(), packed_size_transit(n));
}

// ---- pass -1: the start geometry of a point ----

Vec start_geometry(const Transit& T, int p) {
  const int n = T.n;
  Vec X(n);
  if (p == 0 || p == T.P - 1) {
    rec_read_as(rec::Path_X, X.data(), n, static_cast<long long>(p) * n);
    return X;
  }
  // An interior point starts from the latest geometry of its predecessor and follows the gradient
  // of s to its own hypersurface. For p = 1 that predecessor is the first structure, where the end
  // branch of path_transit_coordinate supplies the direction.
  rec_read_as(rec::Path_X, X.data(), n, static_cast<long long>(p - 1) * n);
  Vec t(T.count), u(T.count), target(T.count);
  // s is not linear in the coordinates, so direction and step are renewed at each geometry
  // reached. After kSurfaceIterations rounds the last geometry is taken, even if the step is still
  // above the tolerance.
  for (int it = 0; it < kSurfaceIterations; ++it) {
    const Frame f = frame_at(T, X.data());
    double s = 0.0, c[3];
    path_transit_coordinate(f.a.data(), f.b.data(), T.count, &s, t.data(), u.data(), c);
    print_table_transit(T, {{"R0", T.R0.data(), 1},
                    {"R", f.q.data(), 1},
                    {"R1", T.R1.data(), 1},
                    {"P0", f.a.data(), 1},
                    {"P1", f.b.data(), 1},
                    {"Pr", t.data(), 1}});
    const double x =
        path_transit_step(T.S[p], 1.0 - T.S[p], f.a.data(), f.b.data(), t.data(), T.count);
    std::printf(" s=%10.6lf, ds=%10.6lf\n", T.S[p], x);
    if (std::fabs(x) < T.tol)
      break;
    for (int k = 0; k < T.count; ++k)
      target[k] = f.q[k] + x * t[k];
    ic_backtransform_to_cartesian(X.data(), target.data(), T.W.data(), T.list.data(), n, T.count,
                                  1);
  }
  rec_write_as(rec::Path_X, X.data(), n, static_cast<long long>(p) * n);
  return X;
}

// ---- optimisation pass of an interior point ----

// State of one point across its passes (master).
struct PointState {
  int p = 0;
  double E_prev = 0.0, pred = 0.0;
  int L_best = 0;
  int flag = 0; // grid flag of the latest evaluation
  std::vector<int> kgrid;
};

// Trust radius from the last prediction, the header line and the update of
// the Hessian from the evaluations on the current grid.
void trust_and_update(Transit& T, PointState& ps, int cycle, double E, Vec& H) {
  if (cycle == 0) {
    std::printf("\n\n Optimization Cycle %2d for Point %2d:\n Energy = %16.8lf, Change = "
                "%12.8lf/%12.8lf\n Trust Radius = %10.8lf\n",
                0, ps.p, E, 0.0, 0.0, T.trust[2]);
    ps.kgrid.assign(1, 0);
  } else {
    const double dE = E - ps.E_prev;
    // After a change of grid the energy difference does not measure the quality of the prediction,
    // so the radius stays. With pred = -0.010, a change of -0.002 halves the radius, -0.005 leaves
    // it and -0.0097 enlarges it by half.
    if (ps.flag == 0) {
      if (dE > 0.25 * ps.pred)
        T.trust[2] *= 0.5;
      if (0.95 * ps.pred > dE)
        T.trust[2] *= 1.5;
    }
    T.trust[2] = std::clamp(T.trust[2], T.trust[1], T.trust[0]);
    std::printf("\n\n Optimization Cycle %2d for Point %2d:\n Energy = %16.8lf, Change = "
                "%12.8lf/%12.8lf\n Trust Radius = %10.8lf\n",
                cycle, ps.p, E, dE, ps.pred, T.trust[2]);
    ps.kgrid.push_back(ps.kgrid.back() + (ps.flag != 0 ? 1 : 0));
  }
  ps.E_prev = E;
  rec_write_as(rec::Opt_kgrid, ps.kgrid.data(), cycle + 1);
  int k = 0;
  // Counts the directly preceding cycles on the same grid, since gradient differences between
  // grids would enter the update as false curvature. Grid numbers 0, 0, 1, 1, 1 at cycle 4 give k
  // = 2, so three rows from row 2 on are used.
  while (k < cycle && ps.kgrid[cycle - k - 1] == ps.kgrid[cycle])
    ++k;
  const int m = std::min(k, kHistoryPoints);
  // In its first cycle a point has no history of its own and keeps the Hessian its predecessor
  // left.
  if (T.exact || k == 0)
    return;
  const int n = T.n;
  Vec X(static_cast<std::size_t>(m + 1) * n), G(static_cast<std::size_t>(m + 1) * n);
  rec_read_as(rec::Opt_X, X.data(), static_cast<long long>(m + 1) * n,
              static_cast<long long>(cycle - m) * n);
  rec_read_as(rec::Opt_G, G.data(), static_cast<long long>(m + 1) * n,
              static_cast<long long>(cycle - m) * n);
  path_hessian_update_internal(H.data(), X.data(), G.data(), T.W.data(), T.list.data(), n, T.count,
                               m + 1, 0);
  rec_write_as(rec::Opt_Hx, H.data(), packed_size_transit(n));
}

// The directions of one pass: V (nI rows, the constraint last, the free rows
// rotated onto the eigenvectors of the projected Lagrangian Hessian), the
// eigenvalues h, the gradient g in the directions and the multiplier.
struct Directions {
  int nI = 0;
  Vec V, h, g;
};

Directions lagrangian_directions(const Transit& T, const Frame& f, const Vec& H, const Vec& G,
                                 const Vec& t, const Vec& u, const double c[3]) {
  const int n = T.n, count = T.count;
  Directions D;
  D.V.assign(static_cast<std::size_t>(n) * n, 0.0);
  ic_independent_coordinates(D.V.data(), f.B.data(), T.W.data(), t.data(), T.list.data(), &D.nI, n,
                             count, 1);
  const int nI = D.nI;
  std::printf("  %3d independent variables\n", nI);
  rec_write_as(rec::Opt_Vx, D.V.data(), static_cast<long long>(nI) * n);
  D.V.resize(static_cast<std::size_t>(nI) * n);
  Vec ga(n, 0.0), gb(n, 0.0), tt = t, uu = u;
  ic_bmatrix_multiply(f.B.data(), ga.data(), tt.data(), T.list.data(), 1);
  ic_bmatrix_multiply(f.B.data(), gb.data(), uu.data(), T.list.data(), 1);
  auto dot = [n](const double* x, const double* y) {
    double s = 0.0;
    for (int i = 0; i < n; ++i)
      s += x[i] * y[i];
    return s;
  };
  const double* vl = D.V.data() + static_cast<std::size_t>(nI - 1) * n;
  const double vga = dot(vl, ga.data());
  // Makes G + lambda ga vanish along the constraint row: v.G = 0.06 and v.ga = 2 give lambda =
  // -0.03. If v.ga is zero, the energy Hessian is used without a constraint term.
  const double lambda = vga != 0.0 ? -dot(vl, G.data()) / vga : 0.0;
  // Lagrangian Hessian: H plus lambda times the Hessian of s through B.
  Vec HL = H;
  // c[0] multiplies the unit matrix in internal coordinates, which becomes B^T B here; the terms
  // in c[1] and c[2] are outer products of ga and gb and go straight into the packed triangle.
  const Vec c0(count, lambda * c[0]);
  ic_cartesian_metric_btwb(HL.data(), f.B.data(), f.B.data(), c0.data(), T.list.data(), n, count,
                           0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      HL[packed_size_transit(i) + j] += lambda * (c[1] * ga[i] * ga[j] +
                                          c[2] * (ga[i] * gb[j] + gb[i] * ga[j]));
  // Hv = V HL V^T.
  Vec HV(static_cast<std::size_t>(nI) * n, 0.0); // rows: HL v_a
  for (int a = 0; a < nI; ++a) {
    const double* v = D.V.data() + static_cast<std::size_t>(a) * n;
    double* r = HV.data() + static_cast<std::size_t>(a) * n;
    for (int i = 0; i < n; ++i) {
      const double* row = HL.data() + packed_size_transit(i);
      double ri = 0.0;
      // A stored off-diagonal element serves both (i, j) and (j, i), so one sweep over the
      // triangle gives the full product; the diagonal is added once.
      for (int j = 0; j < i; ++j) {
        ri += row[j] * v[j];
        r[j] += row[j] * v[i];
      }
      r[i] += ri + row[i] * v[i];
    }
  }
  // The constraint row stays out of the diagonalisation, because mixing it with the free rows
  // would let a free step move along the constraint. Its curvature h_last enters only the energy
  // prediction and the printed table.
  const int nf = nI - 1;
  Vec Hf(static_cast<std::size_t>(packed_size_transit(nf)), 0.0);
  for (int a = 0; a < nf; ++a)
    for (int b = 0; b <= a; ++b)
      Hf[packed_size_transit(a) + b] = dot(D.V.data() + static_cast<std::size_t>(b) * n,
                                   HV.data() + static_cast<std::size_t>(a) * n);
  const double h_last = dot(vl, HV.data() + static_cast<std::size_t>(nI - 1) * n);
  Vec Uf(static_cast<std::size_t>(nf) * nf), hf(nf);
  if (nf > 0)
    eig_sym(Hf.data(), Uf.data(), hf.data(), nf);
  Vec R(static_cast<std::size_t>(nf) * n, 0.0);
  for (int k = 0; k < nf; ++k)
    for (int j = 0; j < nf; ++j) {
      const double w = Uf[static_cast<std::size_t>(k) * nf + j];
      const double* v = D.V.data() + static_cast<std::size_t>(j) * n;
      double* r = R.data() + static_cast<std::size_t>(k) * n;
      for (int i = 0; i < n; ++i)
        r[i] += w * v[i];
    }
  std::copy(R.begin(), R.end(), D.V.begin());
  D.h = hf;
  D.h.push_back(h_last);
  // Formed after the rotation, so that g and h refer to the same rows.
  D.g.assign(nI, 0.0);
  for (int a = 0; a < nI; ++a)
    D.g[a] = dot(D.V.data() + static_cast<std::size_t>(a) * n, G.data());
  return D;
}

// Level-shifted Newton step in the free directions (last component 0),
// limited so that no internal coordinate changes by more than the radius.
Vec free_step_transit(const Transit& T, const Frame& f, const Directions& D) {
  const int nI = D.nI, nf = nI - 1;
  Vec d(nI, 0.0), dx, dq;
  // Each call overwrites d, dx and dq, so the d returned belongs to the last mu tried. The length
  // compared with the radius is the largest internal change, not the Cartesian one.
  auto fill = [&](double mu) {
    for (int i = 0; i < nf; ++i)
      d[i] = -D.g[i] / (D.h[i] + mu);
    d[nf] = 0.0;
    directions_step(T, f, D.V, d, dx, dq);
    return max_abs(dq);
  };
  const double L = fill(0.0);
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", L, max_abs(dx));
  if (nf == 0)
    return d;
  const double hmin = *std::min_element(D.h.begin(), D.h.begin() + nf);
  double lo = 0.0, hi = 0.0;
  // Negative curvature needs a shift even if the unshifted step is short, as that step goes
  // uphill: h = -0.2 and g = 0.01 give +0.05, while mu = 0.5 turns it into -0.033. The factor puts
  // lo just past -hmin, so that the shifted curvatures are positive.
  if (hmin < 0.0) {
    lo = -1.0000001 * hmin;
    hi = lo + 1e7;
  } else if (L > T.trust[2]) {
    hi = 1e7;
  } else {
    return d;
  }
  double mu = 0.5 * (lo + hi);
  // Bisects for a shift whose step just fits the radius: too long a step raises lo, any other
  // lowers hi. It stops once the bracket is narrow relative to the shift.
  for (int it = 0; it < 256; ++it) {
    mu = 0.5 * (lo + hi);
    if (fill(mu) > T.trust[2]) {
      if (hi - mu <= 1e-7 * hi)
        break;
      lo = mu;
    } else {
      if (mu - lo <= 1e-7 * mu)
        break;
      hi = mu;
    }
  }
  std::printf(" Lagrangian = %10.6lf\n", mu);
  return d;
}

// One optimisation pass of an interior point; X (the evaluated geometry)
// becomes the next one. Returns 1 when the point has converged.
int optimisation_pass(Transit& T, PointState& ps, int cycle, Vec& X, const Vec& G, double E) {
  const int n = T.n, count = T.count, p = ps.p;
  const double Sp = T.S[p];
  Vec H(static_cast<std::size_t>(packed_size_transit(n)));
  rec_read_as(rec::Opt_Hx, H.data(), packed_size_transit(n));
  // evaluate_point must have filed this cycle's geometry and gradient already, as they are the
  // newest history row read here.
  trust_and_update(T, ps, cycle, E, H);

  const Frame f = frame_at(T, X.data());
  double s = 0.0, c[3];
  Vec t(count), u(count);
  path_transit_coordinate(f.a.data(), f.b.data(), count, &s, t.data(), u.data(), c);
  Directions D = lagrangian_directions(T, f, H, G, t, u, c);
  const int nI = D.nI, nf = nI - 1;

  // Projected gradient over the free directions.
  Vec Gp(n, 0.0);
  // Leaves out the constraint row, so the gradient tested for convergence holds only what could
  // still lower the energy on the hypersurface; the slope along the path does not count.
  for (int a = 0; a < nf; ++a)
    for (int i = 0; i < n; ++i)
      Gp[i] += D.g[a] * D.V[static_cast<std::size_t>(a) * n + i];
  Vec gq(count, 0.0), gc(n, 0.0);
  ic_bmatrix_multiply(f.B.data(), Gp.data(), gq.data(), T.list.data(), 0);
  for (int k = 0; k < count; ++k)
    gq[k] *= T.W[k];
  ic_bmatrix_multiply(f.B.data(), gc.data(), gq.data(), T.list.data(), 1);
  opt_require_finite(gq.data(), static_cast<std::int64_t>(gq.size()),
                     "the internal gradient of the transit point");
  const double gmax = max_abs(gq);
  std::printf(" Gradient     = %9.7lf, %9.7lf (cart)\n", gmax, max_abs(gc));

  Vec d = free_step_transit(T, f, D);

  // Back onto the hypersurface along the constraint direction.
  Vec pc(count, 0.0), dx, dq;
  ic_bmatrix_multiply(f.B.data(), D.V.data() + static_cast<std::size_t>(nf) * n, pc.data(),
                      T.list.data(), 0);
  const Vec X_old = X;
  const Vec& r_old = f.q;
  Vec target(count);
  // Iteration 0 measures s at the evaluated geometry, later ones where the whole step led.
  // Corrections add up in d[nf], and the whole step is transformed afresh from X_old each time, so
  // errors of the back-transformation do not pile up.
  for (int it = 0; it < kSurfaceIterations; ++it) {
    const Frame g = it == 0 ? f : frame_at(T, X.data());
    const double x = path_transit_step(Sp, 1.0 - Sp, g.a.data(), g.b.data(), pc.data(), count);
    std::printf(" s=%10.6lf, ds=%10.6lf\n", Sp, x);
    if (std::fabs(x) < T.tol)
      break;
    d[nf] += x;
    directions_step(T, f, D.V, d, dx, dq);
    for (int k = 0; k < count; ++k)
      target[k] = r_old[k] + dq[k];
    X = X_old;
    ic_backtransform_to_cartesian(X.data(), target.data(), T.W.data(), T.list.data(), n, count, 1);
  }
  // Second-order energy change of the step, which trust_and_update compares with the real one in
  // the next cycle: g = -0.02, h = 0.5 and d = 0.04 contribute -0.0004.
  ps.pred = 0.0;
  for (int i = 0; i < nI; ++i)
    ps.pred += D.g[i] * d[i] + 0.5 * D.h[i] * d[i] * d[i];
  std::printf("    i     g(i)       h(i)       d(i)   \n");
  for (int i = 0; i < nI; ++i)
    std::printf("%5d %10.6lf %10.6lf %10.6lf \n", i + 1, D.g[i], D.h[i], d[i]);

  directions_step(T, f, D.V, d, dx, dq);
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", max_abs(dq), max_abs(dx));
  Vec r_new(count);
  for (int k = 0; k < count; ++k)
    r_new[k] = r_old[k] + dq[k];
  X = X_old;
  ic_backtransform_to_cartesian(X.data(), r_new.data(), T.W.data(), T.list.data(), n, count, 1);
  opt_require_finite(X.data(), n, "the geometry the transit step reaches");
  Vec q_new(count), change(count);
  ic_evaluate(q_new.data(), nullptr, nullptr, X.data(), T.list.data());
  for (int k = 0; k < count; ++k)
    change[k] = q_new[k] - r_old[k];
  mol_wrap_torsions(change.data(), T.list.data());
  double xmax = 0.0;
  for (int i = 0; i < n; ++i)
    xmax = std::max(xmax, std::fabs(X[i] - X_old[i]));
  std::printf(" Displacement = %9.7lf, %9.7lf (cart)\n", max_abs(change), xmax);
  print_table_transit(T, {{"Old value", r_old.data(), 1},
                  {"Gradient", gq.data(), 0},
                  {"Change", change.data(), 1},
                  {"New value", q_new.data(), 1}});

  // gmax belongs to the evaluated geometry, so a converged point goes back to it and drops the
  // step just made. Row p of the path record holds that geometry already, from start_geometry or
  // from the pass before.
  const int converged = gmax < T.tol ? 1 : 0;
  if (converged) {
    std::printf(" CONVERGED in %d steps!\n", cycle);
    X = X_old;
  } else {
    rec_write_as(rec::Path_X, X.data(), n, static_cast<long long>(p) * n);
  }
  // Grid re-adaption when the gradient has dropped by another decade.
  const int L = static_cast<int>(std::trunc(std::log10(gmax + 1e-10)));
  if (cycle == 0) {
    ps.flag = 0;
    ps.L_best = L;
  } else {
    // The flag is meant for the next evaluation. The best decade is raised again after a setback
    // of two or more, for example from -3 to -1, so that a renewed drop can set the flag once
    // more.
    ps.flag = L < ps.L_best && T.grid != 0 ? 1 : 0;
    ps.L_best = L >= ps.L_best + 2 ? L : std::min(L, ps.L_best);
  }
  return converged;
}

// The geometry after a pass: "mol>" while the point moves, "MOL>" with the
// energy once it has converged.
void report_geometry(Transit& T, const Vec& X, bool converged, double E) {
  if (!converged) {
    std::copy(X.begin(), X.end(), T.mol->coords);
    // More than output: the next evaluate_point works on this stored record, so the new geometry
    // has to be filed before it.
    mol_store(rec::Molecule, T.mol);
    out_write_molecule_group(stdout, T.mol, "mol>", 0);
  } else {
    std::copy(X.begin(), X.end(), T.mol->coords);
    mol_store(rec::Molecule, T.mol);
    out_write_molecule_group(stdout, T.mol, "MOL>", 0);
    std::printf("MOL> Energy = %17.10lf\n", E);
  }
  out_print_molecule(T.mol->z, T.mol->coords, T.natom, 0);
}

// Evaluation of the stored "Molecule" on every process; the master files
// the results of point p, evaluation cycle.
void evaluate_point(Transit& T, const PointState& ps, int cycle, double* E, Vec& G) {
  int exact = 0;
  if (run_state.master) {
    rec_write_as(rec::grid_adapt, &ps.flag, 1);
    exact = T.exact;
  }
  // T is filled on the master alone, so the other processes learn here which kind of evaluation
  // they join.
  message(&exact, 1, MSG_INT, 0, 'b');
  opt_job_evaluate(exact ? 2 : 1);
  if (!run_state.master)
    return;
  const int n = T.n;
  G.assign(n, 0.0);
  rec_read_as(rec::Energy, E, 1);
  rec_read_as(rec::Gradient, G.data(), n);
  // Rows of the path records go by point and are overwritten in each cycle; rows of the
  // optimiser's history go by cycle and are reused by the next point.
  rec_write_as(rec::Path_E, E, 1, ps.p);
  rec_write_as(rec::Path_G, G.data(), n, static_cast<long long>(ps.p) * n);
  rec_write_as(rec::Opt_X, T.mol->coords, n, static_cast<long long>(cycle) * n);
  rec_write_as(rec::Opt_G, G.data(), n, static_cast<long long>(cycle) * n);
  if (exact) {
    Vec H(static_cast<std::size_t>(packed_size_transit(n)));
    rec_read_as(rec::Hessian, H.data(), packed_size_transit(n));
    rec_write_as(rec::Opt_Hx, H.data(), packed_size_transit(n));
  }
}

void finish(Transit& T) {
  const int n = T.n;
  Vec X(n);
  for (int p = 0; p < T.P; ++p) {
    rec_read_as(rec::Path_X, X.data(), n, static_cast<long long>(p) * n);
    std::copy(X.begin(), X.end(), T.mol->coords);
    out_write_molecule_group(stdout, T.mol, "PATH>", 0);
  }
  for (int p = 0; p < T.P; ++p) {
    rec_read_as(rec::Path_X, X.data(), n, static_cast<long long>(p) * n);
    std::printf("\n Point %2d:\n", p);
    out_print_molecule(T.mol->z, X.data(), T.natom, 0);
  }
  // With a step limit of 0 nothing was evaluated, and there are no energies to show.
  if (T.M > 0) {
    Vec E(T.P);
    rec_read_as(rec::Path_E, E.data(), T.P);
    path_print_energy_profile(T.S.data(), E.data(), nullptr, T.P);
  }
}

} // namespace

void path_transit_task() {
  Transit T;
  int sizes[2] = {0, 0}; // points, step limit
  // The master's steps run while the others wait: a stop in them ends
  // every process.
  run_master_only([&] {
    set_up_transit(T);
    sizes[0] = T.P;
    sizes[1] = T.M;
  });
  message(sizes, 2, MSG_INT, 0, 'b');
  const int P = sizes[0], M = sizes[1];
  std::vector<int> unconverged;  // interior points that used every cycle
  // The points must run in ascending order, since start_geometry reads the row of p - 1. A
  // negative limit skips them altogether; 0 builds the start geometries without evaluating them.
  for (int p = 0; M >= 0 && p < P; ++p) {
    const bool end_point = p == 0 || p == P - 1;
    PointState ps;
    ps.p = p;
    Vec X;
    run_master_only([&] {
      X = start_geometry(T, p);
      ps.flag = T.grid;
      report_geometry(T, X, false, 0.0);
    });
    for (int cycle = 0; cycle < M; ++cycle) {
      double E = 0.0;
      Vec G;
      evaluate_point(T, ps, cycle, &E, G);
      if (end_point) {
        if (run_state.master)
          std::printf("\n\n Point %2d:\n Energy = %16.8lf, no optimization\n\n", p, E);
        break;
      }
      int converged = 0;
      run_master_only([&] {
        converged = optimisation_pass(T, ps, cycle, X, G, E);
        report_geometry(T, X, converged != 0, E);
      });
      // Without this broadcast the other processes would go on to another collective evaluation
      // after the master had left the loop.
      message(&converged, 1, MSG_INT, 0, 'b');
      if (converged)
        break;
      // A point that converges in cycle M - 1 has left the loop before this test, so only those
      // still moving after the last cycle are listed.
      if (cycle == M - 1)
        unconverged.push_back(p);
    }
  }
  run_master_only([&] {
    if (M >= 0)
      finish(T);
    if (!unconverged.empty()) {
      std::printf("\n %zu point%s of the transit path did not converge in %d cycles:", unconverged.size(),
                  unconverged.size() == 1 ? "" : "s", M);
      for (const int p : unconverged)
        std::printf(" %d", p);
      std::printf("\n their geometries are not on the path; raise `$optimize steps=`\n");
      opt_note_unconverged_search();
    }
    mem(T.mol, 0, -1);
    std::fflush(stdout);
  });
}

} // namespace talvero
