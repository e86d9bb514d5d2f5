// Line searches onto an isodensity surface, local frames and curvatures,
// point-set projection over the processes, and the ray surface with its
// area and volume.
#include "analysis/density/isodensity.hpp"

#include "analysis/density/density_points.hpp"
#include "analysis/fragments/fragment_grids.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/angular_shells.hpp"
#include "dft/grids/grid_counts.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/orientation.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/input_keys.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Bohr to angstrom, applied where coordinates are printed; the searches and the output record stay
// in bohr.
constexpr double kAngstromIsodensity = 0.529177249;
constexpr double kFixedStep = 0.1;   // bohr: the step far from the surface
constexpr double kSlopeFloor = 1e-8; // slopes below this take the fixed step

double dot3_isodensity(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm3(const double* a) { return std::sqrt(dot3_isodensity(a, a)); }
// c must not share storage with a or b: c[0] is written before a[0] and b[0] are read for the
// other two components.
void cross3_isodensity(double* c, const double* a, const double* b) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// Search direction t and slope o = t . g for a mode; false when the
// direction is undefined (zero gradient, or u parallel to g in plane mode).
bool search_direction(double* t, double* o, const double* g, const double* u, int mode,
                      bool flip_axis) {
  // Steepest descent: t points down the gradient, so the slope o is negative and a step s > 0
  // lowers the density.
  if (!u || mode == 0) {
    const double gn = norm3(g);
    // Written as a negated comparison so that a NaN norm is refused as well as a zero one.
    if (!(gn > 0.0)) return false;
    for (int c = 0; c < 3; ++c) t[c] = -g[c] / gn;
    *o = -gn;
    return true;
  }
  if (mode < 0) {
    // u x (u x g) is minus the part of g perpendicular to u, for a unit u, so the search goes
    // downhill inside the plane through the start point with normal u. With u = (0, 0, 1) and g =
    // (1, 0, 5), w = (-1, 0, 0) and the slope is -1; the large z component plays no part.
    double ug[3], w[3];
    cross3_isodensity(ug, u, g);
    cross3_isodensity(w, u, ug);
    const double wn = norm3(w);
    if (!(wn > 0.0)) return false;
    for (int c = 0; c < 3; ++c) t[c] = w[c] / wn;
    *o = dot3_isodensity(t, g);
    return true;
  }
  // u is taken as given, without normalising, so it has to be a unit vector for s to be a distance
  // in bohr.
  for (int c = 0; c < 3; ++c) t[c] = u[c];
  *o = dot3_isodensity(u, g);
  // Mode 1 treats u as an axis without a sense and turns it downhill, so that the fixed step of
  // -0.1 climbs towards higher density. Any other positive mode keeps the sense of u, which the
  // ray search relies on: its backward steps always go inwards.
  if (mode == 1 && flip_axis && *o > 0.0) {
    for (int c = 0; c < 3; ++c) t[c] = -t[c];
    *o = -*o;
  }
  return true;
}

// Limits a Newton step to 0.1 bohr and keeps its sign: -0.37 becomes -0.1, while 0.04 passes
// unchanged.
double clipped(double s) {
  return std::fabs(s) > kFixedStep ? std::copysign(kFixedStep, s) : s;
}

// The line-search loop shared by the electron and the model density; the
// evaluator gives rho and g at x.
template <class Eval>
int line_search(double* x, const double* u, double* grad, int mode, double f, double tolerance,
                int maxit, int print, bool model, Eval&& eval) {
  // Latched once the density has passed f/8 (f/2 for the model) and not reset. Until then Newton
  // steps are barred, because in the far tail a linear extrapolation to f says little about where
  // the surface is.
  bool near = false;
  int k = 0, ok = 0;
  double rho = 0.0, g[3] = {0.0, 0.0, 0.0}, s = 0.0;
  for (;;) {
    eval(&rho, g, x);
    if (rho > (model ? 0.5 : 0.125) * f) near = true;
    double t[3], o;
    // Without a direction the search ends as not converged and leaves x at the point just
    // evaluated.
    if (!search_direction(t, &o, g, u, mode, !model)) break;
    if (!model) {
      // Newton step on rho(x + s t) = f, linear in s. With f = 0.001, rho = 0.0011 and o = -0.002,
      // s = 0.05, outwards along a downhill t; rho = 0.0013 would give 0.15 and is cut to 0.1. Far
      // out, or on a flat slope, the step is 0.1 backwards along t.
      s = (near && std::fabs(o) > kSlopeFloor && rho >= 0.01 * f) ? clipped((f - rho) / o)
                                                                   : -kFixedStep;
    } else if (std::fabs(o) <= kSlopeFloor || rho < 0.01 * f) {
      s = -kFixedStep;
    } else if (near) {
      s = clipped((f - rho) / o);
    } else {
      // For the model, mode 1 does not turn the axis, so o can have either sign here; the step
      // takes the sense in which the density rises.
      s = o < 0.0 ? -kFixedStep : kFixedStep;
    }
    // Tested before the move, so on success x is the point where rho and g were evaluated. A fixed
    // step has length 0.1, so the tolerance must be smaller than that or the first far step would
    // count as converged.
    if (std::fabs(s) <= tolerance) {
      ok = 1;
      break;
    }
    for (int c = 0; c < 3; ++c) x[c] += s * t[c];
    // k counts the moves made; the density is evaluated at most maxit times when maxit is
    // positive.
    if (++k >= maxit) break;
  }
  if (print) {
    // A ray that ran out where the density underflows has no g/f.
    std::printf(" it=%3d %c f=%12.10lf d=%13.10lf", k, ok ? '*' : '?', rho, s);
    if (rho > 0.0)
      std::printf(" g/f=%10.8lf\n", norm3(g) / rho);
    else
      std::printf(" g/f=         -\n");
  }
  // The gradient of the last evaluation, handed out whether or not the search converged; callers
  // can pass null.
  if (grad)
    for (int c = 0; c < 3; ++c) grad[c] = g[c];
  return ok;
}

// Frame and curvatures from g and the packed Hessian.
void local_frame(double* frame, double* k, const double* g, const double* H) {
  // The frame is three consecutive vectors: two tangents, then the unit normal pointing towards
  // lower density, that is outwards.
  const double gn = norm3(g);
  double* t1 = frame;
  double* t2 = frame + 3;
  double* n = frame + 6;
  for (int c = 0; c < 3; ++c) n[c] = gn > 0.0 ? -g[c] / gn : 0.0;
  // The axis with the smallest gradient component is the one furthest from the normal, which keeps
  // e x n well away from zero length. For g = (0, 0, -2), n = (0, 0, 1) and x is picked, giving t2
  // = (0, -1, 0) and t1 = (-1, 0, 0), a right-handed set with t1 x t2 = n.
  int small = 0;
  for (int c = 1; c < 3; ++c)
    if (std::fabs(g[c]) < std::fabs(g[small])) small = c;
  double e[3] = {0.0, 0.0, 0.0};
  e[small] = 1.0;
  cross3_isodensity(t2, e, n);
  const double tn = norm3(t2);
  for (int c = 0; c < 3; ++c) t2[c] /= tn;
  cross3_isodensity(t1, t2, n);
  // P_ab = t_a^T H t_b on the tangent plane.
  const double Hf[9] = {H[0], H[1], H[3], H[1], H[2], H[4], H[3], H[4], H[5]};
  // Ht holds H t1 in its first three entries and H t2 in the last three.
  double Ht[6];
  for (int a = 0; a < 2; ++a)
    for (int c = 0; c < 3; ++c) Ht[3 * a + c] = dot3_isodensity(Hf + 3 * c, frame + 3 * a);
  // Packed lower triangle of the 2 x 2 projection: (1,1), (2,1), (2,2).
  double P[3] = {dot3_isodensity(t1, Ht), dot3_isodensity(t2, Ht), dot3_isodensity(t2, Ht + 3)};
  double lambda[2];
  eig_jacobi(P, frame, lambda, 2, 3);
  // Dividing by the slope turns the second derivatives into curvatures of the surface. The sign is
  // negative where the surface bulges outwards: a spherical density falling with r has tangential
  // second derivative rho'/r, so a sphere of radius 4 gives -0.25 twice.
  for (int a = 0; a < 2; ++a) k[a] = gn > 0.0 ? lambda[a] / gn : 0.0;
}

// Adds one atom's term E = exp(-2 (r - R/2)) and its derivatives with respect to the point; d is
// the point minus the nucleus. The caller clears the sums first.
void model_term(double* rho, double* g, double* H, const double* d, double E) {
  const double r = norm3(d);
  *rho += E;
  // At the nucleus the exponential has a cusp and d/r is undefined, so the value alone is added.
  if (!(r > 0.0)) return;
  for (int c = 0; c < 3; ++c) g[c] += -2.0 * E * d[c] / r;
  if (!H) return;
  // From differentiating -2 E d_i / r: the factor E gives 4E/r^2, the 1/r gives 2E/r^3, and d_i
  // itself gives the diagonal -2E/r.
  const double a = 4.0 * E / (r * r) + 2.0 * E / (r * r * r);
  const double b = 2.0 * E / r;
  int h = 0;
  // Packed as xx, xy, yy, xz, yz, zz, the same order as the Hessian of the electron density, so
  // local_frame serves both.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) H[h++] += a * d[i] * d[j] - (i == j ? b : 0.0);
}

// Search mode and direction of a point from its site code.
int site_mode(const int* sites, const double* directions, int i, const double** u) {
  *u = nullptr;
  // Code 1 searches along the point's direction (mode 1), code 2 in the plane perpendicular to it
  // (mode -1); all other codes, and a null sites, follow the gradient and need no direction.
  if (!sites) return 0;
  if (sites[i] == 1 || sites[i] == 2) {
    *u = directions + 3 * static_cast<i64>(i);
    return sites[i] == 1 ? 1 : -1;
  }
  return 0;
}

// Prints the failed points counted from 1 and returns how many there are.
int report_failures(const int* flags, int n) {
  int failed = 0;
  for (int i = 0; i < n; ++i)
    if (!flags[i]) {
      std::printf(" ! point %3d\n", i + 1);
      ++failed;
    }
  return failed;
}

} // namespace

// Sum over atoms of exp(-2 (r - R/2)), with R the tabulated radius of the element, so one atom
// alone gives 1 at half its radius. For R = 3 the term is 1 at r = 1.5 and about 0.135 at r = 2.5.
void prop_model_density_at_point(double* rho, double* g, double* H, const double* x,
                                 const double* coords, const int* z, const double* radii,
                                 int natom) {
  *rho = 0.0;
  for (int c = 0; c < 3; ++c) g[c] = 0.0;
  if (H)
    for (int c = 0; c < 6; ++c) H[c] = 0.0;
  for (int k = 0; k < natom; ++k) {
    const double* R = coords + 3 * static_cast<i64>(k);
    const double d[3] = {x[0] - R[0], x[1] - R[1], x[2] - R[2]};
    // The clamp keeps the index in 0 to 102, so radii must have 103 entries; a charge of -1 reads
    // entry 0.
    const int Z = z[k] < 0 ? 0 : (z[k] > 102 ? 102 : z[k]);
    model_term(rho, g, H, d, std::exp(-2.0 * (norm3(d) - 0.5 * radii[Z])));
  }
}

// Runs the shared loop on the electron density. x is overwritten with the end point, and the
// return value is 1 on convergence, 0 otherwise.
int prop_isodensity_line_search(double* x, const double* u, double* grad, const basis_rec* basis,
                                const basis_rec* small, const double* D, int mode, double f,
                                double a, double tolerance, int maxit, int print) {
  return line_search(x, u, grad, mode, f, tolerance, maxit, print, false,
                     [&](double* rho, double* g, const double* p) {
                       // This call sets rho and g, while the small-component call adds to them, so
                       // it has to come first.
                       prop_density_at_point(rho, g, nullptr, p, basis, D, a);
                       if (small) prop_small_density_at_point(rho, g, p, small, D, a);
                     });
}

int prop_isodensity_line_search_model(double* x, const double* u, const double* coords,
                                      const int* z, const double* radii, int natom, double f,
                                      double tolerance, int mode, int maxit, int print) {
  return line_search(x, u, nullptr, mode, f, tolerance, maxit, print, true,
                     [&](double* rho, double* g, const double* p) {
                       prop_model_density_at_point(rho, g, nullptr, p, coords, z, radii, natom);
                     });
}

// Frame and curvatures at x as it stands, without checking that x lies on the surface. The small
// components do not enter here.
void prop_isodensity_local_frame(double* frame, double* k, const double* x, const basis_rec* basis,
                                 const double* D, double a) {
  double rho, g[3], H[6];
  prop_density_at_point(&rho, g, H, x, basis, D, a);
  local_frame(frame, k, g, H);
}

void prop_isodensity_local_frame_model(double* frame, double* k, const double* x,
                                       const double* coords, const int* z, const double* radii,
                                       int natom) {
  double rho, g[3], H[6];
  prop_model_density_at_point(&rho, g, H, x, coords, z, radii, natom);
  local_frame(frame, k, g, H);
}

// Collective. The starting points are taken from the master, but directions, sites, D, fa and the
// basis are read by each process for its own share and must be present everywhere. Points, frames
// and curvatures are returned on the master, the failure count on all processes.
int prop_isodensity_project_points(double* points, double* frames, double* curvatures,
                                   const double* directions, const int* sites, const double* D,
                                   double tolerance, const basis_rec* basis, const double* fa,
                                   int n, int maxit) {
  const bool master = run_state.master != 0;
  // Points, frames, curvatures and the flags (as doubles) in one block on
  // the other processes.
  double* work = master ? nullptr : mem_take_doubles(15 * static_cast<i64>(n) + 1);
  // The master works directly in the caller's arrays; elsewhere the block holds points from 0,
  // frames from 3n and curvatures from 12n.
  double* x = master ? points : work;
  double* F = master ? frames : work + 3 * static_cast<i64>(n);
  double* K = master ? curvatures : work + 12 * static_cast<i64>(n);
  int* flags = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(n) + 4, 1));
  message(x, 3 * n, MSG_DOUBLE, 0, 'b');
  for (int i = 0; i < n; ++i) {
    double* xi = x + 3 * static_cast<i64>(i);
    double* Fi = F + 9 * static_cast<i64>(i);
    double* Ki = K + 2 * static_cast<i64>(i);
    // Points are dealt out in turn: with 4 processes, rank 1 takes points 1, 5, 9 and so on.
    // Entries of the others are cleared so that the sums below act as a gather; a point left at
    // its start value would be added in several times.
    if (i % run_state.nproc != run_state.rank) {
      flags[i] = 0;
      for (int c = 0; c < 3; ++c) xi[c] = 0.0;
      for (int c = 0; c < 9; ++c) Fi[c] = 0.0;
      Ki[0] = Ki[1] = 0.0;
      continue;
    }
    const double* u;
    const int mode = site_mode(sites, directions, i, &u);
    flags[i] = prop_isodensity_line_search(xi, u, nullptr, basis, nullptr, D, mode, fa[0], fa[1],
                                           tolerance, maxit, 0);
    // Also done for a point whose search failed, at the place where it stopped, so the frames and
    // curvatures have no gaps.
    prop_isodensity_local_frame(Fi, Ki, xi, basis, D, fa[1]);
  }
  message(flags, n, MSG_INT, 0, '+');
  message(x, 3 * n, MSG_DOUBLE, 0, '+');
  message(F, 9 * n, MSG_DOUBLE, 0, '+');
  message(K, 2 * n, MSG_DOUBLE, 0, '+');
  int failed = master ? report_failures(flags, n) : 0;
  // The master alone has the summed flags, so its count is sent out to give all processes the same
  // return value.
  message(&failed, 1, MSG_INT, 0, 'b');
  mem(flags, 0, -1);
  if (work) mem(work, 0, -1);
  return failed;
}

// Counterpart on the model density: no messages, points updated in place, and the failure list
// printed by whichever process calls it.
int prop_isodensity_project_points_model(double* points, double* frames, double* curvatures,
                                         const double* directions, const int* sites,
                                         const double* coords, double f, double tolerance,
                                         const int* z, const double* radii, int natom, int n,
                                         int maxit) {
  int* flags = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(n) + 4, 1));
  for (int i = 0; i < n; ++i) {
    double* xi = points + 3 * static_cast<i64>(i);
    const double* u;
    const int mode = site_mode(sites, directions, i, &u);
    flags[i] = prop_isodensity_line_search_model(xi, u, coords, z, radii, natom, f, tolerance, mode,
                                                 maxit, 0);
    prop_isodensity_local_frame_model(frames + 9 * static_cast<i64>(i),
                                      curvatures + 2 * static_cast<i64>(i), xi, coords, z, radii,
                                      natom);
  }
  const int failed = report_failures(flags, n);
  mem(flags, 0, -1);
  return failed;
}

// Each ray from o stands for a cone of solid angle w: volume w r^3/3 and area w r^2 / cos, the
// angle being that between ray and normal. Normals must be unit and outward. With all r = 1,
// radial normals and weights summing to 4 pi, the results are 4 pi and 4 pi/3.
double prop_isodensity_area_volume(double* areas, double* volume, const double* points,
                                   const double* normals, const double* w, const double* o, int n) {
  double A = 0.0, V = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* x = points + 3 * static_cast<i64>(i);
    const double d[3] = {x[0] - o[0], x[1] - o[1], x[2] - o[2]};
    const double r = norm3(d);
    // c is r times the cosine, hence r^3 / c below. For r = 2 and a normal tilted by 60 degrees, c
    // = 1 and the element is 8w, twice the 4w of the untilted sphere.
    const double c = dot3_isodensity(d, normals + 3 * static_cast<i64>(i));
    V += w[i] * r * r * r / 3.0;
    // A normal perpendicular to its ray (or turned inwards) leaves the
    // element undefined: the ray's sphere element stands in.
    areas[i] = c > 1e-10 * r ? w[i] * r * r * r / c : w[i] * r * r;
    A += areas[i];
  }
  *volume = V;
  return A;
}

namespace {

// Shared state of the ray surface.
struct RaySurface {
  int n;
  double* dirs;    // 3n unit ray directions
  double* w;       // n solid-angle weights
  double* x;       // 3n points
  double* g;       // 3n gradients, then normals
  double* areas;   // n
  int* flags;      // n
};

// Steps of one ray's search: the walk of 0.1 bohr steps over its start
// radius R0 (12 bohr beyond the outermost nucleus, so the molecule's
// extent), and 512 for the search near the surface. A fixed 512 stops the
// walk at 51.2 bohr: the rays across a chain of 34 helium atoms 3 bohr
// apart (R0 61.5 bohr) never reached it.
int ray_step_budget(double R0) { return 512 + static_cast<int>(std::ceil(R0 / 0.1)); }

// A ray that finds no point of the density value keeps the point where its
// search stopped (" ?? i", shown with number 2, and it enters the area,
// volume and centre); when no ray finds one the molecule has no such
// surface and the job stops naming the value (every process; the master
// holds the flags).
void stop_without_surface(const RaySurface& s, const double* fa) {
  // The count is broadcast so that all processes take the same branch and stop together.
  int failed = 0;
  if (run_state.master)
    for (int i = 0; i < s.n; ++i) failed += s.flags[i] == 0 ? 1 : 0;
  message(&failed, 1, MSG_INT, 0, 'b');
  if (failed < s.n) return;
  if (run_state.master)
    std::printf("\n the isodensity surface of %s: %d of the %d rays from the centre find no point"
                " where the density is %s (`$espmap d`, electrons per bohr^3): the molecule has no"
                " such surface (no electrons, ghost atoms alone, or a value above its density);"
                " give a smaller value\n",
                inp_number_text(fa[0]).c_str(), failed, s.n, inp_number_text(fa[0]).c_str());
  run_stop_all();
}

// One pass of the rays from o; returns the shift of the centre (master).
double surface_pass(RaySurface& s, double* o, const basis_rec* basis, const basis_rec* small,
                    const double* D, const double* fa, double tolerance, double R0) {
  const int n = s.n;
  // The centre is moved on the master at the end of a pass, so the others need the new one before
  // starting their rays.
  message(o, 3, MSG_DOUBLE, 0, 'b');
  // Cleared for all rays, since each process fills its own and the sums below combine them.
  for (int i = 0; i < 3 * n; ++i) s.x[i] = s.g[i] = 0.0;
  for (int i = 0; i < n; ++i) s.flags[i] = 0;
  for (int i = run_state.rank; i < n; i += run_state.nproc) {
    double* xi = s.x + 3 * static_cast<i64>(i);
    const double* d = s.dirs + 3 * static_cast<i64>(i);
    // Start outside the molecule. Mode 2 keeps the outward sense of d, so the fixed steps walk
    // inwards until the density is large enough for Newton steps.
    for (int c = 0; c < 3; ++c) xi[c] = o[c] + R0 * d[c];
    s.flags[i] = prop_isodensity_line_search(xi, d, s.g + 3 * static_cast<i64>(i), basis, small, D,
                                             2, fa[0], fa[1], tolerance, ray_step_budget(R0),
                                             run_state.nproc == 1);
  }
  message(s.flags, n, MSG_INT, 0, '+');
  message(s.x, 3 * n, MSG_DOUBLE, 0, '+');
  message(s.g, 3 * n, MSG_DOUBLE, 0, '+');
  // Contains a broadcast, so it must run before the other processes leave on the next line.
  stop_without_surface(s, fa);
  if (!run_state.master) return 0.0;
  int failed = 0;
  for (int i = 0; i < n; ++i)
    if (!s.flags[i]) {
      std::printf(" ?? %d\n", i + 1);
      ++failed;
    }
  if (failed > 0)
    std::printf(" %d of the %d rays found no point of the surface: each keeps the point where its"
                " search stopped (number 2 in the list)\n", failed, n);
  // Gradients become outward unit normals, on the master alone. A zero gradient stays a zero
  // vector, which the area routine then replaces by the ray's sphere element.
  for (int i = 0; i < n; ++i) {
    double* gi = s.g + 3 * static_cast<i64>(i);
    const double gn = norm3(gi);
    for (int c = 0; c < 3; ++c) gi[c] = gn > 0.0 ? -gi[c] / gn : 0.0;
  }
  double V = 0.0;
  const double A = prop_isodensity_area_volume(s.areas, &V, s.x, s.g, s.w, o, n);
  std::printf(" surface area = %8.6lf, volume = %8.6lf\n", A, V);
  std::printf(" o=%12.8lf %12.8lf %12.8lf\n", o[0], o[1], o[2]);
  // The next centre is the mean of the points weighted by their area elements; with no area the
  // old centre is kept and the shift is zero.
  double o2[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) o2[c] += s.areas[i] * s.x[3 * static_cast<i64>(i) + c];
  for (int c = 0; c < 3; ++c) o2[c] = A > 0.0 ? o2[c] / A : o[c];
  const double dshift = std::sqrt((o2[0] - o[0]) * (o2[0] - o[0]) + (o2[1] - o[1]) * (o2[1] - o[1]) +
                                  (o2[2] - o[2]) * (o2[2] - o[2]));
  // The areas and points in s still belong to the old centre; a further pass recomputes them from
  // this one.
  for (int c = 0; c < 3; ++c) o[c] = o2[c];
  std::printf(" o=%12.8lf %12.8lf %12.8lf\n", o[0], o[1], o[2]);
  std::printf(" oo=%13.10lf%s\n", dshift, dshift < 1e-6 ? " *" : "");
  return dshift;
}

// Nuclei first, with their atomic numbers, then the surface points with 0 where the ray converged
// and 2 where it did not.
void print_surface_points(const molecule_rec* mol, const RaySurface& s) {
  std::printf("\n Atomic Coordinates:\n");
  for (int a = 0; a < mol->natom; ++a) {
    const double* x = mol->coords + 3 * static_cast<i64>(a);
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", mol->z[a], x[0] * kAngstromIsodensity,
                x[1] * kAngstromIsodensity, x[2] * kAngstromIsodensity);
  }
  for (int i = 0; i < s.n; ++i) {
    const double* x = s.x + 3 * static_cast<i64>(i);
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", s.flags[i] ? 0 : 2, x[0] * kAngstromIsodensity,
                x[1] * kAngstromIsodensity, x[2] * kAngstromIsodensity);
  }
  std::printf(" #\n");
}

} // namespace

void prop_isodensity_surface(const char* molecule, const char* basis, const char* density,
                             const char* output, const double* fa, int n, double tolerance,
                             double threshold, int four) {
  timer_op("isodensity", '0');
  timer_op("isodensity", '-');
  if (run_state.master) {
    std::printf("\n Isodensity Surface: f=%10.8lf a=%10.8lf N=%d\n", fa[0], fa[1], n);
    std::fflush(stdout);
  }
  if (grid_lebedev_order(n) < 0) {
    if (run_state.master) std::printf(" N=%d is not a Lebedev point count\n", n);
    run_stop_all();
  }
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  // The density routines need these radii, so they are set before the first ray.
  bfg_shell_cutoff_radii(bas, threshold);
  const basis_rec* small = prop_small_component_basis(basis, mol, four, threshold);
  const i64 np = static_cast<i64>(bas->nf) * (bas->nf + 1) / 2;
  double* D = mem_take_doubles(np);
  if (run_state.master) rec_read(density, 0, D, 8 * np);
  message(D, static_cast<int>(np), MSG_DOUBLE, 0, 'b');

  // Centre, axes and start radius from the nuclei.
  double frame[13] = {};
  // Positions 0 to 2 hold the centre, 3 to 11 the axes and 12 the start radius, so a single
  // broadcast carries all three.
  double* o = frame;
  double* axes = frame + 3;
  if (run_state.master) {
    double R = 0.0;
    mol_standard_orientation(mol->coords, nullptr, o, axes, nullptr, &R, mol->natom);
    frame[12] = R + 12.0;
  }
  message(frame, 13, MSG_DOUBLE, 0, 'b');
  const double R0 = frame[12];

  RaySurface s;
  s.n = n;
  // One block for the five arrays: directions from 0, weights from 3n, points from 4n, gradients
  // from 7n and areas from 10n.
  s.dirs = mem_take_doubles(12 * static_cast<i64>(n));
  s.w = s.dirs + 3 * static_cast<i64>(n);
  s.x = s.w + n;
  s.g = s.x + 3 * static_cast<i64>(n);
  s.areas = s.g + 3 * static_cast<i64>(n);
  s.flags = static_cast<int*>(mem(nullptr, 4 * static_cast<i64>(n) + 4, 1));
  bfg_angular_shell(s.dirs, s.w, nullptr, axes, n, 1.0, 1.0);

  // At most three passes, since the centre depends on the surface and the surface points on the
  // centre.
  for (int pass = 0;; ++pass) {
    const double dshift = surface_pass(s, o, bas, small, D, fa, tolerance, R0);
    // The shift is meaningful on the master alone; the others get 0.0 back, which would pass for
    // convergence, hence the rank test and the broadcast.
    int stop = (run_state.master && dshift < 1e-6) || pass >= 2 ? 1 : 0;
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) break;
  }
  if (run_state.master) {
    // Layout in bytes: points, then areas from 24n, then normals from 32n. For n = 302 the areas
    // start at 7248, the normals at 9664, and the record has 16912 bytes.
    rec_alloc(output, 56 * static_cast<i64>(n));
    rec_write(output, 0, s.x, 24 * static_cast<i64>(n));
    rec_write(output, 24 * static_cast<i64>(n), s.areas, 8 * static_cast<i64>(n));
    rec_write(output, 32 * static_cast<i64>(n), s.g, 24 * static_cast<i64>(n));
    print_surface_points(mol, s);
    std::fflush(stdout);
  }
  // mol was the first block taken, so this one release also covers the basis, the density and the
  // ray arrays stacked after it.
  mem(mol, 0, -1);
  timer_op("isodensity", '+');
  timer_op("isodensity", 'r');
}

} // namespace talvero
