// PATH: a chain of structures with fixed ends whose interior images minimise
// the sum of their energies plus spring and tension terms, by conjugate
// gradients (Hestenes-Stiefel) with a secant line search. Every image keeps
// its own wave function in a path-point slot between evaluations.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/optimize/optimizer_output.hpp"
#include "geometry/paths/path_tasks.hpp"
#include "geometry/paths/path_terms.hpp"
#include "geometry/record_names.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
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
#include <vector>

namespace talvero {

// Must be entered by all processes, since opt_job_evaluate and the slot calls run outside the
// master branches. Coordinates travel to the evaluation through the molecule record, and the
// results come back through the energy and gradient records, so the molecule record is left
// holding the last image.
void path_evaluate_points(const char* energy, const char* gradient, const char* coords, int m,
                          int restore) {
  molecule_rec* mol = run_state.master ? mol_load(0, rec::Molecule) : nullptr;
  const int M = run_state.master ? 3 * mol->natom : 0;
  std::vector<double> g(M);
  for (int b = 0; b < m; ++b) {
    if (run_state.master) {
      // Images lie one after another, M doubles each, and the offset is in bytes: with M = 9,
      // image 2 starts at 8 * 2 * 9 = 144.
      rec_read(coords, 8LL * b * M, mol->coords, 8LL * M);
      mol_store(rec::Molecule, mol);
    }
    // The slot of image b is brought back before its evaluation and saved after it, so an image
    // continues from its own previous records and not from those of image b - 1.
    if (restore != 0) opt_path_point_records(-1, b);
    opt_job_evaluate(1);
    if (run_state.master) {
      double e = 0;
      rec_read_as(rec::Energy, &e, 1);
      rec_read_as(rec::Gradient, g.data(), M);
      rec_write(energy, 8LL * b, &e, 8);
      rec_write(gradient, 8LL * b * M, g.data(), 8LL * M);
    }
    opt_path_point_records(b, -1);
  }
  if (run_state.master) mem(mol, 0, -1);
}

namespace {

using Vec = std::vector<double>;

double dot_path_optimize(const Vec& a, const Vec& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Largest Euclidean norm of one atom's three components.
double max_atom_norm(const Vec& v) {
  double m = 0;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    m = std::max(m, std::sqrt(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2]));
  return m;
}

struct PathSettings {
  double ks = 0.25, kt = 0.25, tol = 1e-4, trust[2] = {0.25, 0.25};
  int steps = 10;
};

// Master state of the minimisation between steps.
struct PathState {
  // A line is x = xo + a * d. Here a is the current position, (a1, f1, g1) and (a2, f2, g2) are
  // two sampled points with value and slope, and f0 is the value at the origin of the line. dmax
  // is the largest atomic displacement per unit of a, habs the latest curvature magnitude, and k
  // the evaluations made on this line. n counts all structures and P the interior ones.
  PathSettings set;
  molecule_rec* mol = nullptr;
  int N = 0, M = 0, n = 0, P = 0;
  Vec X0;  // all input structures
  double a = 0, a1 = 0, f1 = 0, g1 = 0, a2 = 0, f2 = 0, g2 = 0, f0 = 0, dmax = 0, habs = 0;
  int k = 0;
};

constexpr InpKeySpec kPathKeys[] = {
    inp_real("spring").in(inp_span(0, 1e3)).def("0.25").unit("hartree/bohr^2").means(
        "spring constant k_s that evens out the distances between neighbouring images"),
    inp_real("tension").in(inp_span(0, 1e3)).def("0.25").unit("hartree/bohr").means(
        "tension constant k_t that shortens the path"),
    inp_real("tolerance").in(inp_above_to(0, 1)).def("1e-4").unit("bohr").means(
        "line-search end: largest atomic displacement of the next line step"),
    inp_real("trust", 2).in(inp_above_to(0, 10)).def("0.25, 0.25").unit("bohr").means(
        "largest atomic displacement of a line step, and of the first one"),
    inp_int("steps").in(inp_span(1, 100000)).def("10").means("conjugate-gradient steps"),
};

void read_settings_path_optimize(PathSettings& s) {
  if (inp_read_group(stdin, inp_table_path,
                     {{"spring", &s.ks},
                      {"tension", &s.kt},
                      {"tolerance", &s.tol},
                      {"trust", s.trust},
                      {"steps", &s.steps}}) != 0)
    run_abort();
}

void set_up_path_optimize(PathState& S) {
  S.mol = mol_load(0, rec::Molecule);
  S.N = S.mol->natom;
  S.M = 3 * S.N;
  rec_read_as(rec::Path_N0, &S.n, 1);
  read_settings_path_optimize(S.set);
  std::printf("\n\n Path Optimization:\n");
  std::printf(" wr=%11.8lf ws=%11.8lf\n", S.set.ks, S.set.kt);
  // The check comes before P = n - 2 is used for sizes, so at least one movable image exists from
  // here on.
  if (S.n < 3) {
    std::printf("\n PATH needs at least three structures (two fixed ends and one image)\n");
    run_abort();
  }
  if (!(S.set.trust[0] > 0) || !(S.set.tol >= 0)) {
    std::printf("\n PATH needs a positive trust radius and a tolerance >= 0\n");
    run_abort();
  }
  S.P = S.n - 2;
  // The fixed ends are taken from this copy at every step, while Path_x holds the interior images
  // only.
  S.X0.assign(static_cast<std::size_t>(S.n) * S.M, 0.0);
  rec_read_as(rec::Path_X0, S.X0.data(), static_cast<std::int64_t>(S.X0.size()));
  const std::int64_t PM = 8LL * S.P * S.M;
  rec_alloc(rec::Path_x, PM);
  rec_alloc(rec::Path_E, 8LL * S.P);
  rec_alloc(rec::Path_G, PM);
  rec_alloc(rec::Path_xo, PM);
  rec_alloc(rec::Path_go, PM);
  rec_alloc(rec::Path_d, PM);
  // Skipping the first M values starts the copy at structure 1, and P * M values stop it before
  // the last structure.
  rec_write_as(rec::Path_x, S.X0.data() + S.M, static_cast<std::int64_t>(S.P) * S.M);
}

void write_x(const Vec& x) { rec_write_as(rec::Path_x, x.data(), static_cast<std::int64_t>(x.size())); }

Vec read_vec(record_name<double> name, std::size_t n) {
  Vec v(n);
  rec_read_as(name, v.data(), static_cast<std::int64_t>(n));
  return v;
}

// The step from the current images x with objective f and total gradient g.
void take_step(PathState& S, int step, Vec& x, double f, const Vec& g) {
  // Called once per evaluation of the whole chain. It either moves to another point on the current
  // line or, once the line is finished, starts a new one; in both cases it leaves the next images
  // to evaluate in Path_x. The origin, its gradient and the direction stay in records between
  // calls.
  const std::size_t L = g.size();
  const double trust = S.set.trust[0];
  if (step == 0) {
    rec_write_as(rec::Path_xo, x.data(), static_cast<std::int64_t>(L));
    rec_write_as(rec::Path_go, g.data(), static_cast<std::int64_t>(L));
    const Vec xo = x;
    const double gn = std::sqrt(dot_path_optimize(g, g));
    Vec d(L, 0.0);
    // With a zero gradient d stays zero, and so do dmax and the step, so the images remain where
    // they are.
    if (gn > 0)
      for (std::size_t i = 0; i < L; ++i) d[i] = -g[i] / gn;
    S.dmax = max_atom_norm(d);
    const double g0 = dot_path_optimize(d, g);
    S.a = -g0;
    // As d has unit length, g0 is minus the gradient norm and an unlimited step is -g. With norm
    // 2, dmax 0.5 and trust 0.25 the product 1 exceeds the limit, so a = 0.25 / 1 * 2 = 0.5, which
    // moves the farthest atom by 0.5 * 0.5 = 0.25.
    if (S.dmax * std::abs(g0) > trust) S.a = trust / (S.dmax * std::abs(g0)) * (-g0);
    std::printf(" dmax=%11.8lf\n", std::min(S.dmax * std::abs(g0), trust));
    for (std::size_t i = 0; i < L; ++i) x[i] = xo[i] + S.a * d[i];
    rec_write_as(rec::Path_d, d.data(), static_cast<std::int64_t>(L));
    write_x(x);
    S.k = 0;
    S.a1 = 0, S.f1 = f, S.g1 = g0, S.f0 = f;
    return;
  }
  ++S.k;
  const Vec xo = read_vec(rec::Path_xo, L);
  Vec d = read_vec(rec::Path_d, L);
  // The slope of the objective along the line at the current point; the line search looks for its
  // zero.
  const double ga = dot_path_optimize(d, g);
  // The origin is point 1, so the first evaluation fills point 2. Later ones replace whichever
  // stored point lies farther from a: with a1 = 0, a2 = 0.5 and a = 0.6 the origin is dropped, and
  // the secant spans 0.5 to 0.6.
  if (S.k == 1 || std::abs(S.a - S.a2) > std::abs(S.a - S.a1))
    S.a2 = S.a, S.f2 = f, S.g2 = ga;
  else
    S.a1 = S.a, S.f1 = f, S.g1 = ga;
  // A secant over a span too short for the quotient (a trust radius of a
  // few ulps) gives no curvature, as a flat one.
  const double secant = S.a2 != S.a1 ? (S.g2 - S.g1) / (S.a2 - S.a1) : 0.0;
  const double h = std::isfinite(secant) ? secant : 0.0;
  // Dividing by the magnitude keeps the step downhill where the curvature is negative. For a slope
  // of -0.2 and h = -0.4 the step is +0.5, while the signed quotient would lead uphill by -0.5.
  S.habs = std::abs(h);
  // A flat secant gives no length: go the trust distance downhill.
  double dx = S.habs > 0 && std::isfinite(S.habs) ? -ga / S.habs
                                                  : (ga > 0 ? -1.0 : 1.0) * trust / std::max(S.dmax, 1e-300);
  double D = std::abs(dx) * S.dmax;
  // For dx = 2 and dmax = 0.3 the displacement 0.6 exceeds a trust of 0.25, so dx becomes 2 * 0.25
  // / 0.6 = 0.833 and D the limit itself.
  if (D > trust) dx = dx * trust / D, D = trust;
  std::printf(" x= %11.8lf f=%12.8lf g=%12.8lf\n", S.a1, S.f1 - S.f0, S.g1);
  std::printf(" x= %11.8lf f=%12.8lf g=%12.8lf\n", S.a2, S.f2 - S.f0, S.g2);
  std::printf(" dx=%11.8lf h=%12.8lf\n", dx, h);
  std::printf(" dmax=%11.8lf\n", D);
  // The length of the step still wanted decides whether the line goes on. At or below the
  // tolerance dx is discarded and the current images become the origin of the next line.
  if (D > S.set.tol) {
    S.a += dx;
    // Built from the stored origin and the total a, not by adding dx to x, so rounding does not
    // pile up along a line.
    for (std::size_t i = 0; i < L; ++i) x[i] = xo[i] + S.a * d[i];
    write_x(x);
    return;
  }
  // New conjugate direction from the current images.
  const Vec go = read_vec(rec::Path_go, L);
  Vec y(L), s(L);
  // y is the change of gradient over the finished line and s the displacement along it. Both need
  // the old direction and gradient, so they are formed before d is replaced and the records are
  // rewritten.
  for (std::size_t i = 0; i < L; ++i) y[i] = g[i] - go[i], s[i] = S.a * d[i];
  for (std::size_t i = 0; i < L; ++i) d[i] = -g[i];
  const double dy = dot_path_optimize(d, y), sy = dot_path_optimize(s, y);
  // With d = -g at this point, -dy / sy is (g.y) / (s.y), the Hestenes-Stiefel factor for the
  // displacement s. A zero factor makes the new direction plain steepest descent.
  const double quotient = sy != 0 ? -dy / sy : 0.0;
  const double c = std::isfinite(quotient) ? quotient : 0.0;  // a step too short to conjugate
  std::printf(" d*y=%12.8lf\n", dy);
  std::printf(" x*y=%12.8lf\n", sy);
  std::printf("   c=%12.8lf\n", c);
  for (std::size_t i = 0; i < L; ++i) d[i] += c * s[i];
  // Unit length makes a a distance in the space of all images, so the curvature found on one line
  // has the same scale as on the next.
  const double dn = std::sqrt(dot_path_optimize(d, d));
  if (dn > 0)
    for (double& v : d) v /= dn;
  rec_write_as(rec::Path_xo, x.data(), static_cast<std::int64_t>(L));
  rec_write_as(rec::Path_go, g.data(), static_cast<std::int64_t>(L));
  rec_write_as(rec::Path_d, d.data(), static_cast<std::int64_t>(L));
  S.dmax = max_atom_norm(d);
  // The slope at the new origin, together with the curvature magnitude of the finished line,
  // predicts where the slope on the new line reaches zero.
  const double g0 = dot_path_optimize(d, g);
  // Without a curvature estimate the first step is limited by the trust radius.
  S.a = S.habs > 0 ? -g0 / S.habs : (g0 > 0 ? -1.0 : 1.0) * trust / std::max(S.dmax, 1e-300);
  const Vec x0 = x;
  for (std::size_t i = 0; i < L; ++i) x[i] = x0[i] + S.a * d[i];
  write_x(x);
  S.k = 0;
  // The new origin becomes sampled point 1. Point 2 still belongs to the old line, but k = 0 makes
  // the next evaluation overwrite it before it is used.
  S.a1 = 0, S.f1 = f, S.g1 = g0, S.f0 = f;
}

void master_step_path_optimize(PathState& S, int step) {
  const int M = S.M, n = S.n, P = S.P;
  const std::size_t L = static_cast<std::size_t>(P) * M;
  Vec X(S.X0.size());
  Vec x = read_vec(rec::Path_x, L), G = read_vec(rec::Path_G, L), E = read_vec(rec::Path_E, P);
  // The full chain is assembled as first end, interior images, last end, because the spring and
  // tension terms also involve the segments to the fixed ends.
  std::copy(S.X0.begin(), S.X0.begin() + M, X.begin());
  std::copy(x.begin(), x.end(), X.begin() + M);
  std::copy(S.X0.end() - M, S.X0.end(), X.end() - M);
  const Vec w(S.N, 1.0);
  Vec gs(X.size());
  double Ssum = 0, T = 0;
  path_spring_energy(&Ssum, &T, gs.data(), X.data(), w.data(), S.N, n, S.set.ks, S.set.kt);
  double fe = 0;
  for (double e : E) fe += e;
  const double f = fe + Ssum;
  Vec g(L);
  // gs covers all n structures. Starting at offset M takes the interior images and leaves out the
  // force on the two ends, which is how they stay fixed.
  for (std::size_t i = 0; i < L; ++i) g[i] = gs[M + i] + G[i];
  std::printf("\n\n Path Optimization:\n");
  // Ssum already includes the tension part T, so the spring part alone is printed as the
  // difference.
  std::printf(" fe=%17.8lf\n fr=%17.8lf\n fs=%17.8lf\n f =%17.8lf\n", fe, Ssum - T, T, f);
  std::printf(" gm=%11.8lf\n", max_atom_norm(g));
  for (int i = 0; i < P; ++i) {
    double s = 0;
    for (int j = 0; j < M; ++j) s += g[static_cast<std::size_t>(i) * M + j] * g[static_cast<std::size_t>(i) * M + j];
    std::printf(" %3d %14.8lf %10.8lf\n", i + 1, E[i], std::sqrt(s));
  }
  // Checked before the step, which would otherwise carry a NaN or infinity into the direction and
  // origin records.
  opt_require_finite(g.data(), static_cast<std::int64_t>(L), "the gradient of the path");
  take_step(S, step, x, f, g);
  opt_require_finite(x.data(), static_cast<std::int64_t>(L), "the images the path step reaches");
  // X was filled before the step was taken, so the printed structures are the ones the energies
  // above belong to, not the new images.
  for (int k = 0; k < n; ++k) out_print_molecule(S.mol->z, X.data() + static_cast<std::size_t>(k) * M, S.N, 0);
  for (int k = 0; k < n; ++k) {
    std::copy(X.begin() + static_cast<std::ptrdiff_t>(k) * M, X.begin() + static_cast<std::ptrdiff_t>(k + 1) * M,
              S.mol->coords);
    out_write_molecule_group(stdout, S.mol, "mol>", 0);
  }
}

} // namespace

void path_optimize() {
  PathState S;
  // S is filled on the master only. The two numbers every process needs for the loop are
  // broadcast, so all make the same number of collective evaluations.
  int sizes[2] = {0, 0};
  // The master's steps run while the others wait: a stop in them ends
  // every process.
  run_master_only([&] {
    set_up_path_optimize(S);
    sizes[0] = S.n, sizes[1] = S.set.steps;
  });
  message(sizes, 2, MSG_INT, 0, 'b');
  // One pass evaluates all images once and makes one move, so a line search can use up several of
  // the requested steps. The move of the last pass leaves images in Path_x that Path_E and Path_G
  // do not describe.
  for (int step = 0; step < sizes[1]; ++step) {
    // Every image's slot exists once the first pass has saved it.
    path_evaluate_points(rec::Path_E, rec::Path_G, rec::Path_x, sizes[0] - 2, step > 0 ? 1 : 0);
    run_master_only([&] { master_step_path_optimize(S, step); });
  }
  if (run_state.master) mem(S.mol, 0, -1);
}

const InpGroupTable inp_table_path = inp_group_table("path", "path", "PATH", kPathKeys);

} // namespace talvero
