// SADDLE: approximate transition state between two structures. The energy
// is maximised along the straight line between them in internal coordinates
// (each trial geometry is the Cartesian structure whose weighted internal
// coordinates best match the interpolated ones), then the gradient of the
// highest point is analysed along the path tangent.
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/cubic_step.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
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
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;

constexpr int kListRoomPerCartesianSaddleSearch = 64;

// The coordinate list, weights and the straight path r(s) = ra + s d.
struct SaddlePath {
  int natom = 0, n = 0, count = 0;
  std::vector<int> list;
  Vec W, ra, rb, d;

  Vec at(double s) const {
    Vec r(count);
    for (int k = 0; k < count; ++k) r[k] = ra[k] + s * d[k];
    return r;
  }
};

// Evaluated points of the one-dimensional search, kept in ascending s.
struct SaddlePoint {
  double s = 0, E = 0, gs = 0;
  Vec X, G;
};

Vec values_at(const SaddlePath& p, const double* x) {
  Vec q(p.count);
  ic_evaluate(q.data(), nullptr, nullptr, x, p.list.data());
  return q;
}

Vec wrapped_difference(const SaddlePath& p, const Vec& a, const Vec& b) {
  Vec r(p.count);
  for (int k = 0; k < p.count; ++k) r[k] = a[k] - b[k];
  mol_wrap_torsions(r.data(), p.list.data());
  return r;
}

SaddlePath build_path(const molecule_rec* mol, const double* A, const double* B) {
  SaddlePath p;
  p.natom = mol->natom;
  p.n = 3 * p.natom;
  int nk = 0;
  rec_read_as(rec::Opt_NK, &nk, 1);
  if (nk < 1) {
    const int max_k = kListRoomPerCartesianSaddleSearch * p.n;
    p.list.assign(5 * (static_cast<std::size_t>(max_k) + 2), 0);
    p.count = ic_generate_coordinates_two_structures(p.list.data(), A, B, mol->z, p.natom, max_k);
    p.list.resize(5 * (static_cast<std::size_t>(p.count) + 1));
    rec_write_as(rec::Opt_K, p.list.data(), 5L * p.count);
  } else {
    p.list.assign(5 * (static_cast<std::size_t>(nk) + 1), 0);
    rec_read_as(rec::Opt_K, p.list.data(), 5L * nk);
    p.count = nk;
  }
  p.W.assign(p.count, 0.0);
  ic_set_per_kind_values(p.list.data(), p.W.data(), 1.0, 0.125, 0.0625);
  p.ra = values_at(p, A);
  p.d = wrapped_difference(p, values_at(p, B), p.ra);
  p.rb.resize(p.count);
  for (int k = 0; k < p.count; ++k) p.rb[k] = p.ra[k] + p.d[k];
  return p;
}

// Pseudo-inverse (full n x n, row-major) of the packed penalty Hessian from
// its eigenpairs at or above 1e-7; fewer than n - 6 of them stop the run.
Vec pseudo_inverse(Vec& H, int n) {
  Vec V(static_cast<std::size_t>(n) * n), w(n);
  eig_sym(H.data(), V.data(), w.data(), n);
  const int kept = static_cast<int>(std::count_if(w.begin(), w.end(), [](double x) { return x >= 1e-7; }));
  if (kept < n - 6) {
    std::printf(" Nx-Nv=%d\n", n - kept);
    run_abort();
  }
  Vec P(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = n - kept; k < n; ++k) {
    const double* v = V.data() + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i) {
      const double vi = v[i] / w[k];
      for (int j = 0; j < n; ++j) P[static_cast<std::size_t>(i) * n + j] += vi * v[j];
    }
  }
  return P;
}

Vec multiply(const Vec& P, const double* x, int n) {
  Vec y(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[i] += P[static_cast<std::size_t>(i) * n + j] * x[j];
  return y;
}

// gq = W * (B y) for a Cartesian vector y.
Vec internal_of(const SaddlePath& p, const Vec& Bd, const Vec& y) {
  Vec q(p.count, 0.0), yy = y;
  ic_bmatrix_multiply(Bd.data(), yy.data(), q.data(), p.list.data(), 0);
  for (int k = 0; k < p.count; ++k) q[k] *= p.W[k];
  return q;
}

// Slope dE/ds at the point: the geometry moves with dx/ds = H+ B^T W d, H
// the Hessian of the matching penalty (metric and curvature terms).
double path_slope(const SaddlePath& p, const SaddlePoint& pt, Vec& gq, Vec& q) {
  const int n = p.n;
  q.assign(p.count, 0.0);
  Vec Bd(12 * static_cast<std::size_t>(p.count)), D2(78 * static_cast<std::size_t>(p.count));
  ic_evaluate(q.data(), Bd.data(), D2.data(), pt.X.data(), p.list.data());
  Vec e = wrapped_difference(p, q, p.at(pt.s));
  for (int k = 0; k < p.count; ++k) e[k] *= p.W[k];
  Vec H(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  ic_cartesian_metric_btwb(H.data(), Bd.data(), Bd.data(), p.W.data(), p.list.data(), n, p.count, 0);
  ic_curvature_term(H.data(), D2.data(), e.data(), p.list.data(), n, p.count, 0);
  const Vec P = pseudo_inverse(H, n);
  gq = internal_of(p, Bd, multiply(P, pt.G.data(), n));
  double gs = 0;
  for (int k = 0; k < p.count; ++k) gs += gq[k] * p.d[k];
  return gs;
}


void print_table_saddle_search(const SaddlePath& p, std::initializer_list<ic_table_column> cols) {
  std::vector<ic_table_column> c(cols);
  out_print_internal_coords(p.list.data(), p.count, static_cast<int>(c.size()), c.data());
}

// A linear start stays linear in the back-transformation (the penalty has
// no first-order bend force there), while the interpolated distances of two
// linear end points (HCN and HNC) describe a bent structure: the start is
// bent a little, atoms moved alternately to either side of the axis.
Vec bent_if_linear(const Vec& x, int n) {
  Vec modes(6 * static_cast<std::size_t>(n));
  if (n < 9 || mol_rigid_body_modes(modes.data(), x.data(), n) != 5) return x;
  double axis[3] = {0, 0, 0}, len = 0;
  for (int i = 3; i < n; i += 3)
    for (int k = 0; k < 3; ++k) axis[k] += std::abs(x[i + k] - x[k]);
  // A direction across the axis: the unit axis with its largest component
  // moved to the next place.
  for (double a : axis) len = std::max(len, a);
  const int big = axis[0] == len ? 0 : axis[1] == len ? 1 : 2;
  double across[3] = {0, 0, 0};
  across[(big + 1) % 3] = 1.0;
  Vec bent = x;
  for (int a = 0; 3 * a < n; ++a)
    for (int k = 0; k < 3; ++k) bent[3 * a + k] += (a % 2 == 0 ? 0.02 : -0.02) * across[k];
  return bent;
}

Vec backtransform(const SaddlePath& p, const Vec& start, double s) {
  Vec x = bent_if_linear(start, p.n);
  const Vec r = p.at(s);
  ic_backtransform_to_cartesian(x.data(), r.data(), p.W.data(), p.list.data(), p.n, p.count, 1);
  return x;
}

// Master state of the search.
struct SaddleSearch {
  SaddlePath path;
  std::vector<SaddlePoint> pts;
  Vec next_X;
  double next_s = 0.5, tol = 1e-4;
  SaddlePoint best;
  bool have_best = false;
  int grid = 0, max_steps = 0;
  molecule_rec* mol = nullptr;
};

void set_up_saddle_search(SaddleSearch& S, int& M) {
  double tol[2] = {1e-4, 0};
  rec_read_as(rec::Opt_tolerance, tol, 2);
  std::printf("\n\n Approximate Saddle Point Search");
  S.tol = tol[0];
  rec_read_as(rec::Opt_MaxSteps, &M, 1);
  S.max_steps = std::max(M, 0);
  if (rec_exists(rec::grid)) rec_read_as(rec::grid, &S.grid, 1);
  S.mol = mol_load(0, rec::Molecule);
  int n0 = 0;
  rec_read_as(rec::Path_N0, &n0, 1);
  const int n = 3 * S.mol->natom;
  if (n0 < 2) {
    std::printf("\n SADDLE needs two structures (two $molecule groups)\n");
    run_abort();
  }
  Vec AB(2 * static_cast<std::size_t>(n));
  rec_read_as(rec::Path_X0, AB.data(), 2L * n);
  S.path = build_path(S.mol, AB.data(), AB.data() + n);
  const SaddlePath& p = S.path;
  S.next_X = backtransform(p, Vec(AB.begin(), AB.begin() + n), 0.5);
  const Vec r0 = values_at(p, S.next_X.data());
  const Vec dev = wrapped_difference(p, r0, p.at(0.5));
  print_table_saddle_search(p, {{"ra", p.ra.data(), 1}, {"r", r0.data(), 1}, {"rb", p.rb.data(), 1},
                  {"rb-ra", p.d.data(), 1}, {"r-rs", dev.data(), 1}});
  rec_write_as(rec::Opt_Ra, p.ra.data(), p.count);
  rec_write_as(rec::Opt_Rb, p.rb.data(), p.count);
  std::printf("\n\n Stage 1: One-Dimensional Maximization:\n");
}

void show_geometry(SaddleSearch& S, int c) {
  std::copy(S.next_X.begin(), S.next_X.end(), S.mol->coords);
  out_write_molecule_group(stdout, S.mol, "mol>", 0);
  out_print_molecule(S.mol->z, S.mol->coords, S.mol->natom, 0);
  mol_store(rec::Molecule, S.mol);
  const int adapt = c == 0 && S.grid != 0 ? 1 : 0;
  rec_write_as(rec::grid_adapt, &adapt, 1);
}

// One cycle after its evaluation; returns 1 when the search has converged.
int stage1_cycle(SaddleSearch& S, int c) {
  const SaddlePath& p = S.path;
  const int n = p.n;
  std::printf("\n Cycle %d:\n", c);
  SaddlePoint pt;
  pt.s = S.next_s;
  pt.X = S.next_X;
  pt.G.assign(n, 0.0);
  rec_read_as(rec::Energy, &pt.E, 1);
  rec_read_as(rec::Gradient, pt.G.data(), n);
  Vec gq, q;
  pt.gs = path_slope(p, pt, gq, q);
  if (!S.have_best || pt.E > S.best.E) {
    S.best = pt;
    S.have_best = true;
    rec_write_as(rec::Opt_Xc, pt.X.data(), n);
    rec_write_as(rec::Opt_Ec, &pt.E, 1);
    rec_write_as(rec::Opt_Gc, pt.G.data(), n);
  }
  S.pts.push_back(pt);
  std::stable_sort(S.pts.begin(), S.pts.end(),
                   [](const SaddlePoint& a, const SaddlePoint& b) { return a.s < b.s; });
  const int np = static_cast<int>(S.pts.size());
  int m = 0;
  for (int i = 1; i < np; ++i)
    if (S.pts[i].E > S.pts[m].E) m = i;
  for (int i = 0; i < np; ++i)
    std::printf(" %2s s = %11.8lf: E = %11.8lf, g = %11.8lf\n", i == m ? "->" : "", S.pts[i].s,
                S.pts[i].E - S.pts[m].E, S.pts[i].gs);
  std::printf("  p*g = %11.8lf\n", pt.gs);

  double ds = 0;
  if (c == 0) {
    ds = pt.gs > 0 ? 0.05 : -0.05;
    S.next_s = pt.s + ds;
  } else {
    const SaddlePoint& pm = S.pts[m];
    const int j = m == 0 ? 1 : m == np - 1 ? m - 1 : pm.gs > 0 ? m + 1 : m - 1;
    const SaddlePoint& pj = S.pts[j];
    double fstar = 0;
    opt_cubic_step(&ds, &fstar, pj.s - pm.s, pm.E - pj.E, -pm.gs, -pj.gs);
    if (fstar == 0) {
      std::printf("\n The cubic fit along the path has no maximum: no saddle estimate\n");
      run_abort();
    }
    std::printf(" cubic fit: ds = %10.8lf, E = %11.8lf\n", ds, -fstar);
    S.next_s = pm.s + ds;
  }
  opt_require_finite(&pt.gs, 1, "the gradient along the saddle path");
  opt_require_finite(&ds, 1, "the step along the saddle path");
  print_table_saddle_search(p, {{"r", q.data(), 1}, {"rb-ra", p.d.data(), 1}, {"g(r)", gq.data(), 0}});
  const int converged = c > 0 && S.tol > std::abs(S.pts[m].gs) && S.tol > std::abs(ds);
  if (converged) {
    std::printf("\n CONVERGED!");
  } else {
    S.next_X = backtransform(p, c == 0 ? pt.X : S.pts[m].X, S.next_s);
  }
  // "Opt.s": the evaluated parameters in ascending order, then the next trial.
  Vec s(2 * static_cast<std::size_t>(S.max_steps) + 1, 0.0);
  for (int i = 0; i < np; ++i) s[i] = S.pts[i].s;
  s[np] = S.next_s;
  rec_write_as(rec::Opt_s, s.data(), static_cast<std::int64_t>(s.size()));
  return converged;
}

// Gradient of the highest point along the path tangent.
void stage2(const SaddleSearch& S) {
  std::printf("\n\n Stage 2: Two-Dimensional Saddle Point Search:\n");
  if (!S.have_best) return;
  const SaddlePath& p = S.path;
  const int n = p.n;
  Vec q(p.count), Bd(12 * static_cast<std::size_t>(p.count));
  ic_evaluate(q.data(), Bd.data(), nullptr, S.best.X.data(), p.list.data());
  Vec H(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  ic_cartesian_metric_btwb(H.data(), Bd.data(), Bd.data(), p.W.data(), p.list.data(), n, p.count, 0);
  const Vec P = pseudo_inverse(H, n);
  const Vec gq = internal_of(p, Bd, multiply(P, S.best.G.data(), n));
  Vec wd(p.count), bt(n, 0.0);
  for (int k = 0; k < p.count; ++k) wd[k] = p.W[k] * p.d[k];
  ic_bmatrix_multiply(Bd.data(), bt.data(), wd.data(), p.list.data(), 1);
  Vec t = multiply(P, bt.data(), n);
  double tn = 0, tg = 0;
  for (double x : t) tn += x * x;
  tn = std::sqrt(tn);
  for (int i = 0; i < n; ++i) t[i] /= tn, tg += t[i] * S.best.G[i];
  std::printf(" g*p = %11.8lf\n", tg);
  Vec pr(p.count, 0.0);
  ic_bmatrix_multiply(Bd.data(), t.data(), pr.data(), p.list.data(), 0);
  double pg = 0;
  for (int k = 0; k < p.count; ++k) pg += pr[k] * gq[k];
  std::printf(" g*p = %11.8lf\n", pg);
  print_table_saddle_search(p, {{"r", q.data(), 1}, {"p(r)", pr.data(), 1}, {"g(r)", gq.data(), 0}});
}

} // namespace

void path_saddle_task() {
  SaddleSearch S;
  int M = 0;
  run_master_only([&] { set_up_saddle_search(S, M); });
  message(&M, 1, MSG_INT, 0, 'b');
  int evaluations = 0, converged = 0;
  for (int c = 0; c < M; ++c) {
    if (run_state.master) show_geometry(S, c);
    opt_job_evaluate(1);
    ++evaluations;
    run_master_only([&] { converged = stage1_cycle(S, c); });
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  // The master's report while the others wait: a stop in it ends every
  // process.
  run_master_only([&] {
    std::printf("\n Gradient evaluations: %d\n", evaluations);
    stage2(S);
    // The highest point is the estimate; unconverged it is a geometry of the
    // search ("mol>"), not a result.
    const char* tag = converged ? "MOL>" : "mol>";
    if (S.have_best) {
      std::copy(S.best.X.begin(), S.best.X.end(), S.mol->coords);
      mol_store(rec::Molecule, S.mol);
      out_write_molecule_group(stdout, S.mol, tag, 0);
      std::printf("%s Energy = %17.10lf\n", tag, S.best.E);
    }
    if (!converged && M > 0) {
      std::printf("\n the saddle search is not converged in its %d cycles: the highest point"
                  " above is no\n estimate of the saddle; raise `$optimize steps=` or start"
                  " from there\n", M);
      opt_note_unconverged_search();
    }
    mem(S.mol, 0, -1);
    std::fflush(stdout);
  });
}

} // namespace talvero
