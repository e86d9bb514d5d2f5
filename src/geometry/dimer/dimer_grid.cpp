// Rigid-dimer start grids and the global minimisation pipeline.
#include "geometry/dimer/dimer_grid.hpp"

#include "dft/grids/grid_counts.hpp"
#include "dft/grids/lebedev.hpp"
#include "dft/grids/polar_rules.hpp"
#include "geometry/dimer/dimer_config.hpp"
#include "molecule/point_sets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace talvero {

namespace {

// Rotation by angle about the unit axis n (column-major), Rodrigues' form:
// the identity at angle 0.
void rotation_about_axis(double* R, const double* n, double angle) {
  // R is filled as R[3 * j + i], row i of column j; the loop sets the symmetric part t n n^T + c
  // I, which is the identity at angle 0 because t = 0 and c = 1.
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) R[3 * j + i] = t * n[i] * n[j] + (i == j ? c : 0.0);
  // The three lines add s times the cross-product matrix of n, and their signs make the turn
  // right-handed: n = z with angle pi/2 gives R[1] = 1 and R[3] = -1, so x goes to y.
  R[5] += s * n[0], R[7] -= s * n[0]; // (2,1) and (1,2)
  R[6] += s * n[1], R[2] -= s * n[1]; // (0,2) and (2,0)
  R[1] += s * n[2], R[3] -= s * n[2]; // (1,0) and (0,1)
}

} // namespace

// Builds the directions and the orientations as two separate lists and then crosses them with the
// shells. With a 14-point rule at order 5 and kA = kB = 3 there are 14 directions and 14 * 6 = 84
// orientations, so 1176 configurations per shell.
int opt_dimer_start_grid(std::vector<double>& U, int order, int kA, int kB, double rm, int Nr) {
  const int Ns = grid_lebedev_count(order);
  if (Ns < 1) return -1;
  std::vector<double> sphere(3 * static_cast<std::size_t>(Ns)), w(Ns);
  grid_lebedev_points(sphere.data(), w.data(), Ns);
  // Directions of B's centroid.
  std::vector<double> dirs;
  if (kA == 3) {
    dirs = sphere;
  } else if (kA == 2) {
    // Integer division throughout: order 5 gives c = 1 and two directions, order 7 gives c = 2 and
    // four.
    const int c = (order / 2 + 1) / 2;
    std::vector<double> z(c), wz(c);
    if (grid_gauss_legendre_half(z.data(), wz.data(), c) != c) return -1; // no such rule
    // The half rule supplies c nodes; this loop takes them with +z in reverse order and the next
    // one with -z in forward order, so the second run mirrors the first. With y = 0 only the polar
    // angle is sampled.
    for (int k = c - 1; k >= 0; --k)
      dirs.insert(dirs.end(), {std::sqrt(1 - z[k] * z[k]), 0, z[k]});
    for (int k = 0; k < c; ++k) dirs.insert(dirs.end(), {std::sqrt(1 - z[k] * z[k]), 0, -z[k]});
  } else {
    dirs = {0, 0, 1};
  }
  // Orientations of B.
  std::vector<double> orients;
  if (kB == 3) {
    // The angles stop one step short of 2 pi, since j = order + 1 would repeat j = 0.
    for (int k = 0; k < Ns; ++k)
      for (int j = 0; j <= order; ++j) {
        double R[9], qt[4];
        rotation_about_axis(R, sphere.data() + 3 * k, 2 * std::numbers::pi * j / (order + 1));
        mol_best_rotation_quaternion(qt, R);
        orients.insert(orients.end(), qt, qt + 4);
      }
  } else if (kB == 2) {
    // The fourth value is padding: every orientation occupies four doubles, whatever kB is, so
    // that M2 and the copy into U need no case distinction.
    for (int k = 0; k < Ns; ++k)
      orients.insert(orients.end(), {sphere[3 * k], sphere[3 * k + 1], sphere[3 * k + 2], 0.0});
  } else {
    // One all-zero entry rather than an empty list, which would make M2 and the whole grid zero.
    orients = {0, 0, 0, 0};
  }
  const int M1 = static_cast<int>(dirs.size() / 3), M2 = static_cast<int>(orients.size() / 4);
  // The product is formed in double so that it cannot overflow before the comparison; past this
  // test the int product Nu fits. U has not been touched yet.
  if (static_cast<double>(Nr) * M1 * M2 > kDimerMaxGrid) return -2;
  U.clear();
  for (int s = 0; s < Nr; ++s)
    for (int k = 0; k < M1; ++k)
      for (int m = 0; m < M2; ++m) {
        // The shells run from rm / Nr to rm itself, so no configuration has its centroid at the
        // origin: rm = 6 with Nr = 24 gives 0.25, 0.5, ..., 6.
        const double r = (s + 1) * rm / Nr;
        for (int i = 0; i < 3; ++i) U.push_back(r * dirs[3 * k + i]);
        U.insert(U.end(), orients.begin() + 4 * m, orients.begin() + 4 * m + 4);
      }
  const int Nu = Nr * M1 * M2;
  opt_dimer_print(" L=%d Ns=%d Nr=%d M=%d,%d Nu=%d\n", order, Ns, Nr, M1, M2, Nu);
  opt_dimer_print(" rm=%13.10lf\n", rm);
  std::fflush(stdout);
  return Nu;
}

namespace {

// Prints a result and keeps it when it is farther than distinct from every
// kept configuration.
bool keep_distinct(std::vector<double>& kept, const double* q, double distinct) {
  opt_dimer_print("o:");
  for (int k = 0; k < 7; ++k) opt_dimer_print("%15.10lf", q[k]);
  opt_dimer_print("\n");
  // A negative dmin means that nothing has been kept yet. The first result therefore passes,
  // although its distance is printed as 0; later ones are refused at a distance equal to distinct
  // as well.
  double dmin = -1.0;
  for (std::size_t k = 0; k < kept.size() / 7; ++k) {
    const double d = std::sqrt(opt_vec_distance_sq(q, kept.data() + 7 * k, 7));
    if (dmin < 0.0 || d < dmin) dmin = d;
  }
  opt_dimer_print("d=%12.10lf\n", dmin < 0.0 ? 0.0 : dmin);
  if (dmin >= 0.0 && dmin <= distinct) return false;
  kept.insert(kept.end(), q, q + 7);
  return true;
}

} // namespace

// Filters the whole grid with one energy evaluation per configuration before any minimisation
// starts. kept and energies grow only together, so E[k] belongs to the seven values at U[7k].
void opt_dimer_global_min(std::vector<double>& U, std::vector<double>& E, const double* window,
                          double distinct, const DimerPointSettings& set, const DimerSystem& sys,
                          const DimerSurface& surface) {
  const int n0 = static_cast<int>(U.size() / 7);
  std::vector<double> kept, energies;
  int survivors = 0;
  std::vector<double> start;
  for (int u = 0; u < n0; ++u) {
    double q[7], a[6], basis[16], e = 0.0, g[6];
    std::copy_n(U.data() + 7 * u, 7, q);
    // The coordinate outputs are null: only the basis and the parameters a are wanted here,
    // because opt_dimer_evaluate takes a placement in that form.
    opt_rigid_rotation_with_derivatives(nullptr, nullptr, nullptr, nullptr, q, basis, a, sys.kA,
                                        sys.kB, -1);
    if (opt_dimer_evaluate({.E = &e, .gE = g}, a, basis, sys, set.delta, surface) < 0) continue;
    // A zero bound switches its side off: window = {-0.5, 0} rejects energies below -0.5 and sets
    // no upper limit.
    if ((window[0] != 0.0 && e < window[0]) || (window[1] != 0.0 && e > window[1])) continue;
    start.insert(start.end(), q, q + 7);
    ++survivors;
  }
  opt_dimer_print(" Nu=%d\n", survivors);
  for (int u = 0; u < survivors; ++u) {
    // The minimiser updates q in place inside start, which no longer grows in this loop, so the
    // pointer stays valid.
    double* q = start.data() + 7 * u;
    double e = 0.0;
    if (opt_dimer_point_iterate(set, &e, q, sys, surface) != 0) continue;
    if (keep_distinct(kept, q, distinct)) energies.push_back(e);
  }
  opt_dimer_print(" Nu=%zu\n", energies.size());
  std::fflush(stdout);
  U = std::move(kept);
  E = std::move(energies);
}

// Runs three stages, each starting from the configurations the previous one left in its list. The
// contact energies serve only to choose the common level E0; the returned E and F come from the
// extremal iteration.
void opt_dimer_contact_pipeline(std::vector<double>& U, std::vector<double>& E,
                                std::vector<double>& F, const DimerContactSettings& set,
                                const DimerSystem& sys, const DimerSurface& surface) {
  const DimerPointSettings& p = set.point;
  std::vector<double> live, energies;
  for (std::size_t u = 0; u < U.size() / 7; ++u) {
    double q[7], e = 0.0;
    std::copy_n(U.data() + 7 * u, 7, q);
    if (opt_dimer_press_search(set.pressure, p.trust, p.tolerance, &e, q, sys, surface) != 0)
      continue;
    live.insert(live.end(), q, q + 7);
    energies.push_back(e);
  }
  double Emin = 0.0, Emax = 0.0;
  if (!energies.empty()) {
    Emin = *std::min_element(energies.begin(), energies.end());
    Emax = *std::max_element(energies.begin(), energies.end());
  }
  // A target of exactly zero counts as not given. Contact energies of -0.010 and 0.002 then give
  // E0 = 0.002.
  const double E0 = set.target != 0.0 ? set.target : Emax;
  opt_dimer_print(" Nu=%zu\n Emin=%15.10lf\n Emax=%15.10lf\n", energies.size(), Emin, Emax);
  std::vector<double> level;
  for (std::size_t u = 0; u < live.size() / 7; ++u) {
    double* q = live.data() + 7 * u;
    double e = 0.0;
    if (opt_dimer_energy_search(E0, p.trust, p.tolerance, &e, q, sys, surface) == 0)
      level.insert(level.end(), q, q + 7);
  }
  opt_dimer_print(" Nu=%zu\n", level.size() / 7);
  std::vector<double> kept, ek, fk;
  for (std::size_t u = 0; u < level.size() / 7; ++u) {
    double* q = level.data() + 7 * u;
    double e = 0.0, f = 0.0; // the surface through the start
    if (opt_dimer_extremal_iterate(p, &e, &f, q, sys, surface) < 0) continue;
    if (keep_distinct(kept, q, set.distinct)) ek.push_back(e), fk.push_back(f);
  }
  opt_dimer_print(" Nu=%zu\n", ek.size());
  std::fflush(stdout);
  U = std::move(kept), E = std::move(ek), F = std::move(fk);
}

namespace {

double config_distance(const double* x, const double* y) {
  return std::sqrt(opt_vec_distance_sq(x, y, 7));
}

double dot7(const double* x, const double* y) {
  double s = 0.0;
  for (int k = 0; k < 7; ++k) s += x[k] * y[k];
  return s;
}

// U and D are parallel, seven values per extremal point for the configuration and its tangent;
// ends has the same stride for end points. label[j] is the path that owns point j, or -1 while it
// is free. The first three members are references, so their targets must outlive the tracer.
struct Tracer {
  const DimerPathSettings& set;
  const DimerSystem& sys;
  const DimerSurface& surface;
  std::vector<double> U, D, ends;
  std::vector<int> label;
};

// One pass from extremal point i along sign * its tangent; appends joined
// points and the end point to list.
void trace_pass(Tracer& T, int i, int p, double sign, std::vector<int>& list) {
  // Follows the curve by predictor and corrector until status becomes nonzero. Only status -1, a
  // nearby stationary point, goes on to the end-point code; the other exits leave list with just
  // the points joined on the way.
  const DimerPathSettings& set = T.set;
  const int nu = static_cast<int>(T.label.size());
  double cur[7], Dc[7], Dprev[7];
  std::copy_n(T.U.data() + 7 * i, 7, cur);
  int status = 0;
  for (int k = 0; k < 1000 && status == 0; ++k) {
    double r0 = 0.0;
    if (opt_dimer_path_tangent(&r0, Dc, cur, set.point.delta, T.sys, T.surface) <= 0) return;
    opt_dimer_print(" r0=%11.8lf\n", r0);
    int m = -1;
    double smin = 0.0;
    for (int j = 0; j < nu; ++j) {
      if (j == i) continue;
      const double dj = config_distance(T.U.data() + 7 * j, cur);
      const double c = dot7(T.D.data() + 7 * j, Dc);
      // The sign of a tangent is arbitrary, hence the absolute value. For unit tangents 0.75
      // allows about 41 degrees between the two directions.
      if (dj < set.step && std::fabs(c) > 0.75) {
        opt_dimer_print(" %3d,%3d : r=%8.6lf c=%8.5lf\n", i, j, dj, c);
        // Labelling a point here keeps opt_dimer_trace_paths from starting another path at it. A
        // point that belongs to a different path is only reported, so it stays in one list.
        if (T.label[j] < 0) T.label[j] = p, list.push_back(j);
        else if (T.label[j] != p) opt_dimer_print(" k(%d)=%d,%d\n", j, T.label[j], p);
      }
      if (m < 0 || dj < smin) m = j, smin = dj;
    }
    opt_dimer_print(" m=%3d s=%8.6lf\n", m, smin);
    // Tested before the predictor moves cur, so the end-point search below starts within about one
    // step of the stationary point.
    if (r0 < set.step) {
      opt_dimer_print(" ooo\n");
      status = -1;
      break;
    }
    // Keeps the direction continuous: a tangent that comes back reversed would send the trace back
    // where it came from. At k = 0 there is no Dprev, and sign alone separates the two passes.
    if (k > 0 && dot7(Dc, Dprev) < 0.0) {
      opt_dimer_print("-\n");
      for (double& v : Dc) v = -v;
    }
    for (int q = 0; q < 7; ++q) cur[q] += sign * set.step * Dc[q];
    double E = 0.0, F = 0.0;
    // A copy, so the limit of 20 corrector iterations does not reach the caller's settings.
    DimerPointSettings corr = set.point;
    corr.max_iterations = 20;
    if (opt_dimer_extremal_iterate(corr, &E, &F, cur, T.sys, T.surface) != 0) return;
    if ((set.window[0] != 0.0 && E < set.window[0]) || (set.window[1] != 0.0 && E > set.window[1]))
      opt_dimer_print(" emax\n"), status = -2;
    if (std::sqrt(cur[0] * cur[0] + cur[1] * cur[1] + cur[2] * cur[2]) > set.rm)
      opt_dimer_print(" rmax\n"), status = -3;
    std::copy_n(Dc, 7, Dprev);
  }
  if (status != -1) return;
  DimerPointSettings end = set.point;
  end.objective_F = true, end.squared = true, end.max_iterations = 20;
  double E = 0.0;
  if (opt_dimer_point_iterate(end, &E, cur, T.sys, T.surface) != 0) return;
  int m = -1;
  double dmin = 0.0;
  for (std::size_t e = 0; e < T.ends.size() / 7; ++e) {
    const double d = config_distance(cur, T.ends.data() + 7 * e);
    if (m < 0 || d < dmin) m = static_cast<int>(e), dmin = d;
  }
  opt_dimer_print("d=%12.10lf\n", dmin);
  if (m < 0 || dmin > set.distinct) {
    m = static_cast<int>(T.ends.size() / 7);
    T.ends.insert(T.ends.end(), cur, cur + 7);
  }
  // The code -m-1 keeps end points apart from extremal point 0: end 0 is stored as -1 and end 2 as
  // -3. An end point reached by several traces is stored once and shared by their lists.
  list.push_back(-m - 1);
}

} // namespace

void opt_dimer_trace_paths(std::vector<double>& U, int* nend,
                           std::vector<std::vector<int>>& paths, const DimerPathSettings& set,
                           const DimerSystem& sys, const DimerSurface& surface) {
  Tracer T{set, sys, surface, {}, {}, {}, {}};
  DimerPointSettings first = set.point;
  first.trust = 0.25, first.max_iterations = 20;
  for (std::size_t u = 0; u < U.size() / 7; ++u) {
    double q[7], E = 0.0, F = 0.0, r0 = 0.0, D[7];
    std::copy_n(U.data() + 7 * u, 7, q);
    if (opt_dimer_extremal_iterate(first, &E, &F, q, sys, surface) != 0) continue;
    if (opt_dimer_path_tangent(&r0, D, q, set.point.delta, sys, surface) <= 0) continue;
    opt_dimer_print("o:");
    for (int k = 0; k < 7; ++k) opt_dimer_print("%15.10lf", q[k]);
    opt_dimer_print("\nr=%10.8lf\n", r0);
    double dmin = -1.0;
    for (std::size_t k = 0; k < T.U.size() / 7; ++k) {
      const double d = config_distance(q, T.U.data() + 7 * k);
      if (dmin < 0.0 || d < dmin) dmin = d;
    }
    opt_dimer_print("d=%12.10lf\n", dmin < 0.0 ? 0.0 : dmin);
    if (dmin >= 0.0 && dmin <= set.distinct) continue;
    // U and D must grow together, since trace_pass indexes both with the same j.
    T.U.insert(T.U.end(), q, q + 7);
    T.D.insert(T.D.end(), D, D + 7);
  }
  const int nu = static_cast<int>(T.U.size() / 7);
  opt_dimer_print(" Nu=%d\n", nu);
  T.label.assign(nu, -1);
  paths.clear();
  for (int i = 0; i < nu; ++i) {
    if (T.label[i] >= 0) continue;
    const int p = static_cast<int>(paths.size());
    std::vector<int> list = {i};
    T.label[i] = p;
    opt_dimer_print("point=%d-\n", i);
    trace_pass(T, i, p, 1.0, list);
    // The first pass appends outward from i; reversing puts i last, so that the second pass
    // continues on its other side. For example {4, 7, -1} becomes {-1, 7, 4}, and the second pass
    // extends it to {-1, 7, 4, 2, -2}.
    std::reverse(list.begin(), list.end());
    opt_dimer_print("point=%d+\n", i);
    trace_pass(T, i, p, -1.0, list);
    paths.push_back(std::move(list));
  }
  for (std::size_t p = 0; p < paths.size(); ++p) {
    opt_dimer_print(" %4zu:", p);
    for (int m : paths[p]) opt_dimer_print(" %4d", m);
    opt_dimer_print("\n");
  }
  std::fflush(stdout);
  *nend = static_cast<int>(T.ends.size() / 7);
  // The extremal points keep their indices at the front of U, and end point m lands at nu + m.
  U = std::move(T.U);
  U.insert(U.end(), T.ends.begin(), T.ends.end());
}

} // namespace talvero
