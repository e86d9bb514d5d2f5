// Optimisation of a point set on an isodensity surface: pair energy and its
// tangent-plane derivatives, point moves, symmetric sets, and the driver
// with its Metropolis walk, Newton stage, best-configuration bookkeeping,
// classification and distance table.
#include "analysis/density/isogrid.hpp"

#include "analysis/density/isodensity.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/geometry_classes.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/point_group_detection.hpp"
#include "molecule/point_group_operations.hpp"
#include "molecule/point_sets.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "runtime/record_name.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Spreads points over a density surface by lowering the sum of r^p over all pairs, each point
// moving in its tangent plane. The driver alternates projection onto the surface, evaluation and a
// move; random walks supply arrangements, Newton steps refine them, and the set of lowest energy
// is remembered. With symmetry only the unique points are moved and projected, and the full set is
// rebuilt from them before each evaluation. The master does this arithmetic, so loop exits that
// depend on it are broadcast to keep the processes in step.
constexpr double kAngstromIsogrid = 0.529177249;

double dot3_isogrid(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3_isogrid(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// y = M x for a column-major 3x3 matrix.
void apply3(double* y, const double* M, const double* x) {
  for (int i = 0; i < 3; ++i) y[i] = M[i] * x[0] + M[3 + i] * x[1] + M[6 + i] * x[2];
}
i64 packed_isogrid(int r, int c) {
  return r >= c ? static_cast<i64>(r) * (r + 1) / 2 + c : static_cast<i64>(c) * (c + 1) / 2 + r;
}

// t_a^T M t_b with M = l I + q d d^T.
double form(const double* ta, const double* tb, double l, double q, const double* d) {
  return l * dot3_isogrid(ta, tb) + q * dot3_isogrid(ta, d) * dot3_isogrid(tb, d);
}

} // namespace

// Energy r^p of one pair with derivatives along the tangents of both points. Hb takes 10 numbers:
// the packed 2x2 block of i, that of j, then the cross block with rows for i and columns for j.
// gi, gj and Hb may be null. The points must not coincide, since r^2 is a divisor.
void prop_isogrid_pair_energy(double* u, double* gi, double* gj, double* Hb, double p,
                              const double* xi, const double* Fi, const double* Ki,
                              const double* xj, const double* Fj, const double* Kj) {
  const double d[3] = {xi[0] - xj[0], xi[1] - xj[1], xi[2] - xj[2]};
  const double r2 = dot3_isogrid(d, d);
  *u = std::pow(r2, 0.5 * p);
  // l = p r^(p-2), so G = l d is the gradient for xi and -G that for xj. For p = -1 and r = 2: u =
  // 0.5, l = -0.125, |G| = 0.25.
  const double l = p * *u / r2;
  const double G[3] = {l * d[0], l * d[1], l * d[2]};
  for (int a = 0; a < 2; ++a) {
    if (gi) gi[a] = dot3_isogrid(Fi + 3 * a, G);
    if (gj) gj[a] = -dot3_isogrid(Fj + 3 * a, G);
  }
  if (!Hb) return;
  // The Cartesian second derivative is l I + q d d^T. In the same example q = -3 * -0.125 / 4 =
  // 0.09375, and along d this gives -0.125 + 4 * 0.09375 = 0.25, which is 2 / r^3.
  const double q = (p - 2.0) * l / r2;
  const double nGi = dot3_isogrid(Fi + 6, G), nGj = dot3_isogrid(Fj + 6, G);
  int h = 0;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b <= a; ++b, ++h) {
      // Moving along t_a on a curved surface also shifts the point along n at second order, which
      // adds K_a n.G. The frame is taken as principal, so the term appears only on the diagonal.
      Hb[h] = form(Fi + 3 * a, Fi + 3 * b, l, q, d) + (a == b ? Ki[a] * nGi : 0.0);
      Hb[3 + h] = form(Fj + 3 * a, Fj + 3 * b, l, q, d) - (a == b ? Kj[a] * nGj : 0.0);
    }
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b) Hb[6 + 2 * a + b] = -form(Fi + 3 * a, Fj + 3 * b, l, q, d);
}

// Adds to U, grad and hess, so the caller must zero them. Images of one unique point share an
// offset, and their contributions sum to the derivative for the shared parameters. Null offsets
// and counts give each point two parameters of its own.
void prop_isogrid_energy(double* U, double* grad, double* hess, const double* x, const double* F,
                         const double* K, double p, const int* offsets, const int* counts, int n) {
  for (int j = 1; j < n; ++j)
    for (int i = 0; i < j; ++i) {
      double u, gi[2], gj[2], Hb[10];
      prop_isogrid_pair_energy(&u, gi, gj, hess ? Hb : nullptr, p, x + 3 * static_cast<i64>(i),
                               F + 9 * static_cast<i64>(i), K + 2 * static_cast<i64>(i),
                               x + 3 * static_cast<i64>(j), F + 9 * static_cast<i64>(j),
                               K + 2 * static_cast<i64>(j));
      *U += u;
      const int oi = offsets ? offsets[i] : 2 * i, oj = offsets ? offsets[j] : 2 * j;
      const int ci = counts ? counts[i] : 2, cj = counts ? counts[j] : 2;
      if (grad) {
        for (int a = 0; a < ci; ++a) grad[oi + a] += gi[a];
        for (int b = 0; b < cj; ++b) grad[oj + b] += gj[b];
      }
      if (!hess) continue;
      for (int a = 0; a < ci; ++a)
        for (int b = 0; b <= a; ++b) {
          hess[packed_isogrid(oi + a, oi + b)] += Hb[a * (a + 1) / 2 + b];
        }
      for (int a = 0; a < cj; ++a)
        for (int b = 0; b <= a; ++b) hess[packed_isogrid(oj + a, oj + b)] += Hb[3 + a * (a + 1) / 2 + b];
      for (int a = 0; a < ci; ++a)
        for (int b = 0; b < cj; ++b) {
          const double v = Hb[6 + 2 * a + b];
          // Two images of one unique point put their cross block on the block diagonal, where the
          // full matrix receives the block and its transpose. For a != b the loop visits both
          // orders, but a diagonal entry comes up once, so it is doubled.
          hess[packed_isogrid(oi + a, oj + b)] += oi + a == oj + b ? 2.0 * v : v;
        }
    }
}

void prop_isogrid_move_points(double* x, const double* F, const double* K, const double* s,
                              const int* sites, int count) {
  int at = 0;
  for (int i = 0; i < count; ++i) {
    // Steps per site: 2 for a free point, 1 in a mirror plane (along t1), 0 on an axis; without
    // sites all points are free. s is read without gaps, in the order of the offsets from
    // prop_isogrid_expand_set.
    const int ns = sites ? (sites[i] == 3 ? 2 : sites[i] == 2 ? 1 : 0) : 2;
    if (ns == 0) continue;
    const double s1 = s[at], s2 = ns == 2 ? s[at + 1] : 0.0;
    at += ns;
    double* xi = x + 3 * static_cast<i64>(i);
    const double* Fi = F + 9 * static_cast<i64>(i);
    const double* Ki = K + 2 * static_cast<i64>(i);
    const double bend = Ki[0] * s1 * s1 + Ki[1] * s2 * s2;
    for (int c = 0; c < 3; ++c) xi[c] += s1 * Fi[c] + s2 * Fi[3 + c] + bend * Fi[6 + c];
  }
}

void prop_isogrid_print_points(const molecule_rec* mol, const double* x, int n) {
  std::printf("\n Atomic Coordinates:\n");
  for (int a = 0; a < mol->natom; ++a) {
    const double* R = mol->coords + 3 * static_cast<i64>(a);
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", mol->z[a], R[0] * kAngstromIsogrid,
                R[1] * kAngstromIsogrid, R[2] * kAngstromIsogrid);
  }
  for (int i = 0; i < n; ++i) {
    const double* y = x + 3 * static_cast<i64>(i);
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", 0, y[0] * kAngstromIsogrid, y[1] * kAngstromIsogrid,
                y[2] * kAngstromIsogrid);
  }
  std::printf(" #\n");
  std::fflush(stdout);
}

// Finds the symmetry group of the nuclei, classes each unique point by the element it lies on and
// collects the operations that give distinct images. Returns the size of the full set, or -1 when
// the group analysis fails or a point has an unexpected number of images. ops and unique_of need
// room for m * sym_max_operations images.
int prop_isogrid_symmetric_set(double* ops, double* directions, int* unique_of, int* sites,
                               double* centre, const double* unique, const double* coords,
                               double tolerance, const int* z, int natom, int m) {
  // The group of the nuclei about their centroid.
  std::vector<double> centred(coords, coords + 3 * static_cast<i64>(natom));
  mol_centroid(centre, centred.data(), natom);
  for (int a = 0; a < natom; ++a)
    for (int c = 0; c < 3; ++c) centred[3 * static_cast<std::size_t>(a) + c] -= centre[c];
  int letter = 0, order = 0, suffix = 0;
  double frames[54];
  if (sym_find_point_group(tolerance, letter, order, suffix, frames, z, centred.data(), natom, 20) <
      0)
    return -1;
  double gens[27];
  int origin_only = 0;
  const int ng = sym_group_generators(gens, origin_only, letter, order < 0 ? 2 : order, suffix);
  if (ng < 0) return -1;
  // Generators in the molecule's frame: G = E g E^T, E the frame's axes as columns.
  const double* E = frames;
  for (int k = 0; k < ng; ++k) {
    double* g = gens + 9 * k;
    double tmp[9], out[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int l = 0; l < 3; ++l) s += g[3 * l + i] * E[3 * j + l]; // (g E^T)_ij
        tmp[3 * j + i] = s;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0.0;
        for (int l = 0; l < 3; ++l) s += E[3 * l + i] * tmp[3 * j + l];
        out[3 * j + i] = s;
      }
    std::memcpy(g, out, sizeof out);
  }
  std::vector<double> group(9 * sym_max_operations);
  const int g = sym_group_closure(group.data(), gens, ng);
  if (g < 1) return -1;
  std::printf(" %s %d\n", sym_point_group_name(letter, order, suffix), g);
  std::vector<double> elements(3 * static_cast<std::size_t>(g) + 3);
  std::vector<int> kinds(g + 1), class_of(g + 1), class_kind(g + 2), class_size(g + 2),
      class_nu(g + 2);
  const int ne = sym_group_elements(elements.data(), group.data(), kinds.data(), class_of.data(),
                                    class_kind.data(), class_size.data(), class_nu.data(), g);
  if (ne < 0) return -1;
  // One past the highest class of the symmetry elements: the class of points that lie on no
  // element.
  int general = 1;
  for (int e = 0; e < ne; ++e) general = std::max(general, class_of[e] + 1);

  int total = 0;
  for (int u = 0; u < m; ++u) {
    const double* xu = unique + 3 * static_cast<i64>(u);
    double p[3] = {xu[0] - centre[0], xu[1] - centre[1], xu[2] - centre[2]};
    const int site = sym_site_element(tolerance, p, elements.data(), kinds.data(), ne, origin_only);
    double* dir = directions + 3 * static_cast<i64>(u);
    int cls;
    if (site >= 0 && site < ne) {
      // Codes 1 (axis) and 2 (mirror plane) come with the element's vector as direction. Below, 3
      // is a free point and 0 a point that prop_isogrid_expand_set refuses.
      sites[u] = kinds[site] >= 0 ? 1 : 2;
      for (int c = 0; c < 3; ++c) dir[c] = elements[3 * static_cast<std::size_t>(site) + c];
      cls = class_of[site];
    } else if (site == -1 || site >= ne) {
      sites[u] = 3;
      dir[0] = dir[1] = dir[2] = 0.0;
      cls = general;
    } else {
      sites[u] = 0;
      dir[0] = dir[1] = dir[2] = 0.0;
      cls = 0;
    }
    const int first = total;
    const double q[3] = {xu[0] - centre[0], xu[1] - centre[1], xu[2] - centre[2]};
    for (int o = 0; o < g; ++o) {
      const double* R = group.data() + 9 * static_cast<std::size_t>(o);
      double y[3];
      apply3(y, R, q);
      bool seen = false;
      // An operation is kept only if its image differs from the earlier images of the same unique
      // point. In C2v, with four operations, a point in one mirror plane keeps two and a point on
      // the axis one.
      for (int k = first; k < total && !seen; ++k) {
        double z2[3];
        apply3(z2, ops + 9 * static_cast<i64>(k), q);
        seen = (y[0] - z2[0]) * (y[0] - z2[0]) + (y[1] - z2[1]) * (y[1] - z2[1]) +
                   (y[2] - z2[2]) * (y[2] - z2[2]) <=
               tolerance * tolerance;
      }
      if (seen) continue;
      unique_of[total] = u;
      std::memcpy(ops + 9 * static_cast<i64>(total), R, 72);
      ++total;
    }
    if (total - first != class_nu[cls]) return -1;
  }
  return total;
}

// Rebuilds all n points with frames and curvatures from the m unique ones. It also rewrites uF and
// uK of mirror-plane points so that t1 is the one direction they may move in, which
// prop_isogrid_move_points relies on. Returns the number of free parameters, or -1 when a normal
// does not fit its site.
int prop_isogrid_expand_set(double* x, double* F, double* K, int* offsets, int* counts,
                            const double* unique, double tolerance, double* uF, double* uK,
                            const double* directions, const double* ops, const double* centre,
                            const int* sites, const int* unique_of, int m, int n) {
  for (int u = 0; u < m; ++u) {
    double* Fu = uF + 9 * static_cast<i64>(u);
    double* Ku = uK + 2 * static_cast<i64>(u);
    const double* dir = directions + 3 * static_cast<i64>(u);
    if (sites[u] == 2) {
      const double Kn = dot3_isogrid(Fu + 6, dir);
      // By symmetry the surface normal at a mirror-plane point lies in the plane, so its component
      // along the plane's normal dir must vanish.
      if (std::fabs(Kn) > tolerance) return -1;
      double t1[3];
      cross3_isogrid(t1, Fu + 6, dir);
      const double norm = std::sqrt(dot3_isogrid(t1, t1));
      for (int c = 0; c < 3; ++c) t1[c] /= norm;
      const double a1 = dot3_isogrid(t1, Fu), a2 = dot3_isogrid(t1, Fu + 3);
      const double b1 = dot3_isogrid(dir, Fu), b2 = dot3_isogrid(dir, Fu + 3);
      // Euler's formula for the curvature along a tangent: at 60 degrees to the old t1 it is 0.25
      // Ku[0] + 0.75 Ku[1]. Mirror symmetry makes the new tangents principal directions too, so no
      // mixed term is lost.
      const double k1 = Ku[0] * a1 * a1 + Ku[1] * a2 * a2;
      const double k2 = Ku[0] * b1 * b1 + Ku[1] * b2 * b2;
      for (int c = 0; c < 3; ++c) {
        Fu[c] = t1[c];
        Fu[3 + c] = dir[c];
      }
      Ku[0] = k1;
      Ku[1] = k2;
    } else if (sites[u] == 1) {
      // On an axis the normal must run along it, in either sense.
      if (std::fabs(std::fabs(dot3_isogrid(Fu + 6, dir)) - 1.0) > tolerance * tolerance) return -1;
    } else if (sites[u] == 0) {
      return -1;
    }
  }
  std::vector<int> first(m + 1, 0);
  // sites - 1 is the parameter count of a point. Sites 1, 3, 2 give the offsets 0, 0, 2 and a
  // total of 3.
  for (int u = 0; u < m; ++u) first[u + 1] = first[u] + (sites[u] - 1);
  for (int i = 0; i < n; ++i) {
    const int u = unique_of[i];
    const double* R = ops + 9 * static_cast<i64>(i);
    const double* xu = unique + 3 * static_cast<i64>(u);
    const double q[3] = {xu[0] - centre[0], xu[1] - centre[1], xu[2] - centre[2]};
    double* xi = x + 3 * static_cast<i64>(i);
    apply3(xi, R, q);
    for (int c = 0; c < 3; ++c) xi[c] += centre[c];
    // Turning the frame with the point lets an image share the parameters of its unique point: a
    // step s along t there is a step s along R t here. Curvatures do not change under a rotation
    // or reflection.
    for (int row = 0; row < 3; ++row)
      apply3(F + 9 * static_cast<i64>(i) + 3 * row, R, uF + 9 * static_cast<i64>(u) + 3 * row);
    K[2 * static_cast<i64>(i)] = uK[2 * static_cast<i64>(u)];
    K[2 * static_cast<i64>(i) + 1] = uK[2 * static_cast<i64>(u) + 1];
    offsets[i] = first[u];
    counts[i] = sites[u] - 1;
  }
  return first[m];
}

namespace {

// The density the points move on, loaded on every process.
struct SurfaceSource {
  molecule_rec* mol = nullptr;
  basis_rec* bas = nullptr;
  double* D = nullptr;
  double radii[103] = {};
};

// The moving arrays (all points, or the unique ones) with their symmetry
// data, and the full set generated from them.
struct PointSets {
  // n points in all, m unique ones (0 without symmetry), moving = those moved and projected, S =
  // free parameters. With symmetry S is only an upper bound until regenerate sets it.
  int n = 0, m = 0, moving = 0, S = 0;
  std::vector<double> x, F, K;        // all points: 3n, 9n, 2n
  std::vector<double> ux, uF, uK;     // moving points (m > 0: the unique ones)
  std::vector<double> dirs, ops;      // 3 per moving point; 9 per image
  std::vector<int> sites, unique_of, offsets, counts;
  double centre[3] = {0.0, 0.0, 0.0};
  double* mx() { return m > 0 ? ux.data() : x.data(); }
  double* mF() { return m > 0 ? uF.data() : F.data(); }
  double* mK() { return m > 0 ? uK.data() : K.data(); }
};

// Saved copy of the moving arrays.
struct Snapshot {
  std::vector<double> x, F, K;
  void save(PointSets& s) {
    const int k = s.moving;
    x.assign(s.mx(), s.mx() + 3 * k);
    F.assign(s.mF(), s.mF() + 9 * k);
    K.assign(s.mK(), s.mK() + 2 * k);
  }
  // Brings back the moving arrays only, so with symmetry the full set is stale until regenerate
  // runs.
  void restore(PointSets& s) const {
    std::copy(x.begin(), x.end(), s.mx());
    std::copy(F.begin(), F.end(), s.mF());
    std::copy(K.begin(), K.end(), s.mK());
  }
};

// Projects the moving points; the failure count on every process.
int project(PointSets& s, const SurfaceSource& src, const isogrid_settings& set) {
  const int* sites = s.m > 0 ? s.sites.data() : nullptr;
  const double* dirs = s.m > 0 ? s.dirs.data() : nullptr;
  // The electron-density projection is collective and must be entered by every process; the model
  // one runs on the master alone, so its failure count is broadcast.
  if (set.electron)
    return prop_isodensity_project_points(s.mx(), s.mF(), s.mK(), dirs, sites, src.D, set.tolerance,
                                          src.bas, set.fa, s.moving, 1024);
  int failed = 0;
  if (run_state.master)
    failed = prop_isodensity_project_points_model(s.mx(), s.mF(), s.mK(), dirs, sites,
                                                  src.mol->coords, set.fa[0], set.tolerance,
                                                  src.mol->z, src.radii, src.mol->natom, s.moving,
                                                  1024);
  message(&failed, 1, MSG_INT, 0, 'b');
  return failed;
}

// Master: the full set from the unique points (symmetric mode).
void regenerate(PointSets& s) {
  if (s.m == 0) return;
  const int S = prop_isogrid_expand_set(s.x.data(), s.F.data(), s.K.data(), s.offsets.data(),
                                        s.counts.data(), s.ux.data(), 1e-5, s.uF.data(),
                                        s.uK.data(), s.dirs.data(), s.ops.data(), s.centre,
                                        s.sites.data(), s.unique_of.data(), s.m, s.n);
  if (S < 0) run_abort();
  s.S = S;
}

double energy_only(PointSets& s, double p) {
  double U = 0.0;
  prop_isogrid_energy(&U, nullptr, nullptr, s.x.data(), s.F.data(), s.K.data(), p,
                      s.m > 0 ? s.offsets.data() : nullptr, s.m > 0 ? s.counts.data() : nullptr,
                      s.n);
  return U;
}

// Master: one Newton step; returns the step length and fills step.
double newton_step(PointSets& s, double p, double* U, double* gnorm, double* hh,
                   std::vector<double>& step) {
  const int S = s.S;
  std::vector<double> g(S + 1, 0.0), H(static_cast<std::size_t>(S) * (S + 1) / 2 + 1, 0.0),
      V(static_cast<std::size_t>(S) * S + 1), l(S + 1), gq(S + 1), xq(S + 1);
  *U = 0.0;
  prop_isogrid_energy(U, g.data(), H.data(), s.x.data(), s.F.data(), s.K.data(), p,
                      s.m > 0 ? s.offsets.data() : nullptr, s.m > 0 ? s.counts.data() : nullptr,
                      s.n);
  double gg = 0.0;
  for (int k = 0; k < S; ++k) gg += g[k] * g[k];
  *gnorm = std::sqrt(gg);
  step.assign(S + 1, 0.0);
  // Every unique point sits on an axis and nothing can move; the zero length then counts as
  // converged.
  if (S == 0) {
    *hh = 0.0;
    return 0.0;
  }
  eig_jacobi(H.data(), V.data(), l.data(), S, 0);
  const double top = std::fabs(l[S - 1]);
  *hh = l[S - 1] != 0.0 ? l[0] / l[S - 1] : 0.0;
  for (int k = 0; k < S; ++k) {
    // Eigenvalues near zero belong to soft directions, such as turning the whole set on a sphere.
    // With top = 50, values within 0.005 of zero become 0.005, which keeps the division harmless;
    // clearly negative ones go to the trust step unchanged.
    if (std::fabs(l[k]) < 1e-4 * top) l[k] = 1e-4 * top;
    double q = 0.0;
    for (int c = 0; c < S; ++c) q += V[static_cast<std::size_t>(k) * S + c] * g[c];
    gq[k] = q;
  }
  vec_trust_step_diag(xq.data(), gq.data(), l.data(), nullptr, nullptr, S, 0.1);
  double len = 0.0;
  for (int c = 0; c < S; ++c) {
    double v = 0.0;
    for (int k = 0; k < S; ++k) v += xq[k] * V[static_cast<std::size_t>(k) * S + c];
    step[c] = v;
    len += v * v;
  }
  return std::sqrt(len);
}

// The Metropolis walk of one cycle (left at once when its first projection
// fails); `saved` keeps the state before its last random move.
void anneal(PointSets& s, const SurfaceSource& src, const isogrid_settings& set, Snapshot& saved,
            double* last_U) {
  const int block = s.m > 0 ? 2 * s.m : 2 * s.n;
  double U_acc = 0.0;
  std::vector<double> r(block + 1);
  for (int k = 0; k < set.iter[1]; ++k) {
    const int failed = project(s, src, set);
    if (failed && k == 0) return;
    run_master_only([&] {
      bool accept = false;
      double U = U_acc;
      if (!failed) {
        regenerate(s);
        U = energy_only(s, set.p);
        *last_U = U;
        // The first state is always accepted. Later a rise dU is accepted with probability exp(-dU
        // / T), about 0.37 for dU = 0.5 and T = 0.5. A failed projection counts as a rejection.
        accept = k == 0 || U < U_acc ||
                 std::exp((U_acc - U) / set.T) > spf_random_uniform48(0);
      }
      std::printf(" step=%4d U=%16.10lf %c\n", k, U, accept ? '+' : '-');
      if (accept)
        U_acc = U;
      else
        saved.restore(s);
      // Saved before the move, so it is a projected state with matching frames that the next pass
      // can fall back on. The walk's last move stays unjudged; the Newton stage projects it.
      saved.save(s);
      for (int c = 0; c < block; ++c) r[c] = 0.1 * (2.0 * spf_random_uniform48(0) - 1.0);
      prop_isogrid_move_points(s.mx(), s.mF(), s.mK(), r.data(),
                               s.m > 0 ? s.sites.data() : nullptr, s.moving);
    });
  }
}

// Each pass projects, evaluates and then moves, so the printed energies and points belong to
// projected positions. The stage ends on convergence, on a failed projection or after iter[0]
// passes.
void newton_stage(PointSets& s, const SurfaceSource& src, const isogrid_settings& set,
                  double* last_U) {
  const bool master = run_state.master != 0;
  // Set by the step that meets the tolerance; that step is still applied,
  // and the stage ends after one more projection and evaluation.
  int converged = 0;
  std::vector<double> step;
  for (int i = 0; i < set.iter[0]; ++i) {
    if (project(s, src, set)) break;
    double len = 0.0;
    run_master_only([&] {
      regenerate(s);
      if (converged || set.iter[1] < 1) prop_isogrid_print_points(src.mol, s.x.data(), s.n);
      double U, gn, hh;
      len = newton_step(s, set.p, &U, &gn, &hh, step);
      *last_U = U;
      std::printf(" It=%3d %c U=%16.10lf g=%14.10lf x=%12.10lf hh=%9.6lf\n", i,
                  converged ? '*' : ' ', U, gn, len, hh);
      std::fflush(stdout);
    });
    // Only the master knows the step length. Without this broadcast the other processes would stay
    // in the loop and wait in the next collective call.
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
    if (master) {
      converged = len <= set.tolerance ? 1 : 0;
      prop_isogrid_move_points(s.mx(), s.mF(), s.mK(), step.data(),
                               s.m > 0 ? s.sites.data() : nullptr, s.moving);
    }
  }
}

// Master: class numbers, sorting by class, the " k:" list and the distance table.
void classify_and_report(PointSets& s, const molecule_rec* mol, double tolerance) {
  const int n = s.n;
  std::vector<int> cls(n + 1, 0);
  mol_classify_placements(cls.data(), mol->z, mol->coords, s.x.data(), mol->natom, n,
                          100.0 * tolerance);
  // Selection sort by class that moves position, frame and curvatures together. The offsets and
  // unique_of keep their old order and no longer match, so this must follow the last energy
  // evaluation.
  for (int i = 0; i < n; ++i) {
    int j = i;
    for (int k = i + 1; k < n; ++k)
      if (cls[k] < cls[j]) j = k;
    if (j == i) continue;
    for (int c = 0; c < 3; ++c) std::swap(s.x[3 * i + c], s.x[3 * j + c]);
    for (int c = 0; c < 9; ++c) std::swap(s.F[9 * i + c], s.F[9 * j + c]);
    for (int c = 0; c < 2; ++c) std::swap(s.K[2 * i + c], s.K[2 * j + c]);
    std::swap(cls[i], cls[j]);
  }
  std::printf(" k:\n");
  out_print_int_matrix(cls.data(), n, 1, 0);
  std::vector<std::vector<double>> rows(n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      if (j != i) {
        const double* a = &s.x[3 * i];
        const double* b = &s.x[3 * j];
        rows[i].push_back(std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                    (a[2] - b[2]) * (a[2] - b[2])));
      }
    std::sort(rows[i].begin(), rows[i].end());
  }
  std::vector<int> order(n);
  for (int i = 0; i < n; ++i) order[i] = i;
  auto nearest = [&](int i) { return rows[i].empty() ? 0.0 : rows[i][0]; };
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return nearest(a) < nearest(b); });
  for (int i : order) {
    for (double d : rows[i]) std::printf(" %9.6lf", d);
    std::printf("\n");
  }
  const double rmin = n > 0 ? nearest(order[0]) : 0.0;
  // Largest nearest-neighbour distance, not the largest distance: points at 0, 1 and 3 on a line
  // have nearest distances 1, 1 and 2, so rmax = 2 and the ratio is 2.
  const double rmax = n > 0 ? nearest(order[n - 1]) : 0.0;
  // One point has no neighbour: the ratio of the empty distances is 1.
  std::printf("ig>rmin=%10.8lf rmax=%10.8lf ratio=%10.8lf\n", rmin, rmax,
              rmin > 0.0 ? rmax / rmin : 1.0);
}

} // namespace

// Loads the density, sets up the symmetry, runs the cycles and writes the sorted set back to the
// points record. Without the electron density, `basis` names the record of atomic radii instead of
// a basis.
void prop_isogrid_optimise(record_name<molecule_rec> molecule, const char* basis, record_name<double> density,
                           record_name<double> points, record_name<double> unique, const isogrid_settings& set) {
  const bool master = run_state.master != 0;
  timer_op("isodensity", '0');
  timer_op("isodensity", '-');
  if (master) {
    std::printf("\n Isodensity Grid: f=%10.8lf,%10.8lf N=%d,%d\n", set.fa[0], set.fa[1], set.n,
                set.m);
    std::fflush(stdout);
  }
  SurfaceSource src;
  src.mol = mol_load(1, molecule);
  if (set.electron) {
    src.bas = bas_load(1, basis, src.mol);
    bfg_shell_cutoff_radii(src.bas, set.threshold);
    const i64 np = static_cast<i64>(src.bas->nf) * (src.bas->nf + 1) / 2;
    src.D = mem_take_doubles(np);
    if (master) rec_read(density, 0, src.D, 8 * np);
    message(src.D, static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  } else if (master) {
    rec_read(basis, 0, src.radii, 824);
  }

  PointSets s;
  s.n = set.n;
  s.m = set.m;
  s.moving = s.m > 0 ? s.m : s.n;
  s.S = s.m > 0 ? 2 * s.m : 2 * s.n;
  s.x.assign(3 * static_cast<std::size_t>(s.n), 0.0);
  s.F.assign(9 * static_cast<std::size_t>(s.n), 0.0);
  s.K.assign(2 * static_cast<std::size_t>(s.n), 0.0);
  if (s.m > 0) {
    s.ux.assign(3 * static_cast<std::size_t>(s.m), 0.0);
    s.uF.assign(9 * static_cast<std::size_t>(s.m), 0.0);
    s.uK.assign(2 * static_cast<std::size_t>(s.m), 0.0);
    s.dirs.assign(3 * static_cast<std::size_t>(s.m), 0.0);
    s.sites.assign(s.m, 0);
  }
  run_master_only([&] {
    rec_read(points, 0, s.x.data(), 24 * static_cast<i64>(s.n));
    if (s.m > 0) {
      rec_read(unique, 0, s.ux.data(), 24 * static_cast<i64>(s.m));
      const std::size_t room = static_cast<std::size_t>(s.m) * sym_max_operations;
      s.ops.assign(9 * room, 0.0);
      s.unique_of.assign(room, 0);
      const int count = prop_isogrid_symmetric_set(
          s.ops.data(), s.dirs.data(), s.unique_of.data(), s.sites.data(), s.centre, s.ux.data(),
          src.mol->coords, 1e-6, src.mol->z, src.mol->natom, s.m);
      // The arrays were sized by the caller's n, so the symmetry expansion must give exactly that
      // many points.
      if (count != s.n) {
        std::printf("N=%d\n", count);
        run_abort();
      }
      s.offsets.assign(s.n, 0);
      s.counts.assign(s.n, 0);
    }
  });
  // project passes directions and sites to the collective projection on every process, but only
  // the master has computed them.
  if (s.m > 0) {
    message(s.dirs.data(), 3 * s.m, MSG_DOUBLE, 0, 'b');
    message(s.sites.data(), s.m, MSG_INT, 0, 'b');
  }

  Snapshot saved, best;
  double best_U = 0.0, last_U = 0.0;
  const int cycles = set.iter[2];
  // One pass more than there are cycles: with iter[2] = 3 and walks enabled, passes 0 to 2 walk
  // and refine, and pass 3 refines the best set once more. With iter[2] = 0 the given points are
  // only refined.
  for (int c = 0; c <= cycles; ++c) {
    // A new walk goes on from where the previous walk stood, not from the refined points.
    if (c > 0 && master && !saved.x.empty()) saved.restore(s);
    if (c < cycles && set.iter[1] >= 1)
      anneal(s, src, set, saved, &last_U);
    else if (master && c == cycles && cycles > 0 && !best.x.empty())
      best.restore(s);
    newton_stage(s, src, set, &last_U);
    if (master && (c == 0 || last_U <= best_U)) {
      best.save(s);
      best_U = last_U;
    }
  }

  if (master) {
    classify_and_report(s, src.mol, set.tolerance);
    // Byte layout of the record: 24n of positions, 72n of frames, 16n of curvatures. For n = 10
    // they start at 0, 240 and 960 and end at 1120. A later run reads only the positions.
    rec_write(points, 0, s.x.data(), 24 * static_cast<i64>(s.n));
    rec_write(points, 24 * static_cast<i64>(s.n), s.F.data(), 72 * static_cast<i64>(s.n));
    rec_write(points, 96 * static_cast<i64>(s.n), s.K.data(), 16 * static_cast<i64>(s.n));
    if (s.m > 0) rec_write(unique, 0, s.ux.data(), 24 * static_cast<i64>(s.m));
    std::fflush(stdout);
  }
  mem(src.mol, 0, -1);
  timer_op("isodensity", '+');
  timer_op("isodensity", 'r');
}

} // namespace talvero
