// THERMOSTAT: constant-kinetic-energy trajectory in arc length. Every step
// is one circular arc in the 3N Cartesian space: the start arc is bent by
// the force, each later one passes through the previous point after the
// direction has been kicked by the force. Walls, fixed coordinates, a
// frozen fragment, random forces, the history repulsion and histograms
// come on request. The master does all the work; every process takes part
// in the one gradient evaluation per point.
#include "geometry/dynamics/thermostat.hpp"

#include "geometry/coordinates/fixed_coordinates.hpp"
#include "geometry/coordinates/ic_constraints.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/dynamics/dynamics.hpp"
#include "geometry/dynamics/sphere_wall.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "geometry/record_names.hpp"
#include "molecule/curve_frames.hpp"
#include "molecule/geometry_helpers.hpp"
#include "molecule/molecule_output.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/point_sets.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/gaussian_noise.hpp"
#include "numeric/kernels/special_functions.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/matrix_printers.hpp"
#include "report/record_names.hpp"
#include "report/report_printers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/output_file.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

constexpr double kPiThermostat = 3.14159265358979323846;
constexpr double kFourPiThermostat = 12.566370614359172;
constexpr double kBohrPerAngstrom = 1.8897259885789233;
constexpr double kRadiansPerDegree = 0.017453292519943295;
// Half-width of the correlated-noise ring (2b blocks).
constexpr int kNoiseHalfWidth = 5;

double dot_thermostat(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The Euclidean length of n values, scaled by the largest so that its square
// does not overflow for a long vector (a direction kicked by a large force).
double scaled_length(const double* v, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::abs(v[i]));
  // Returns zero or an infinite largest value as it is, since dividing by it would give NaN. For
  // (3, 4) the scale is 4, the scaled sum 1.5625 and the result 4 * 1.25 = 5.
  if (!(m > 0) || !std::isfinite(m)) return m;
  double s = 0;
  for (int i = 0; i < n; ++i) s += (v[i] / m) * (v[i] / m);
  return m * std::sqrt(s);
}

// Largest length among the consecutive triples of x, that is per atom; an incomplete triple at the
// end is ignored.
double max_block_norm(const double* x, int n) {
  double m = 0;
  for (int i = 0; i + 2 < n; i += 3) m = std::max(m, std::sqrt(dot_thermostat(x + i, x + i, 3)));
  return m;
}

// v -= R R^T v over k vectors of n starting at R.
void project_out(double* v, const double* R, int k, int n) {
  for (int a = 0; a < k; ++a) {
    const double* r = R + static_cast<std::size_t>(a) * n;
    // The coefficient is taken from v as already reduced by the earlier vectors. The rows of R
    // must have unit length, or c would remove the wrong amount.
    const double c = dot_thermostat(r, v, n);
    for (int i = 0; i < n; ++i) v[i] -= c * r[i];
  }
}

// A file-name pattern holds at most one integer conversion (%d, %i, %u,
// with flags and width) and literal %%; anything else would be read as a
// format of other arguments.
bool safe_file_pattern(const char* p) {
  int conversions = 0;
  for (const char* c = p; *c; ++c) {
    if (*c != '%') continue;
    // A literal %% is skipped as a pair, so its second sign is not taken for the start of a
    // conversion.
    if (c[1] == '%') {
      ++c;
      continue;
    }
    ++c;
    while (*c && std::strchr("-+ 0#", *c)) ++c;
    while (*c >= '0' && *c <= '9') ++c;
    // The end of the string is tested first because strchr also finds the terminating zero.
    // "geo%03d" passes; "%s", "%5.2d" and "%d_%d" do not.
    if (!*c || !std::strchr("diu", *c) || ++conversions > 1) return false;
  }
  return true;
}

struct Settings {
  // Last point, first point and binary exponent k; derive scales the first two by 2^k.
  int nrange[3] = {1000, 0, 0};
  int m = 8, lw = 8, kd = 1, seed = 0, frag = 0;
  // The angle is in degrees here; derive stores it in radians as Run::amax.
  double dx = 0.03125, angle = 90, e = 0.00390625;
  double y[2] = {0, 0}, z[2] = {0, 0};
  double pb = 0, v1[2] = {0, 0}, rb[2] = {0, 0}, b = 0, hb = 0;
  double o[3] = {0, 0, 0};
  double t[5] = {0, 0, 0, 0, 0};
  double c[2] = {0, 0};
  char file[128] = {};
  char fprint[16] = "sabwrdegupz";
};

struct Run {
  Settings st;
  molecule_rec* mol = nullptr;
  // N counts atoms and n = 3 N coordinates; the vectors of a point have length n.
  int N = 0, n = 0;
  // First and last point number, both included, after scaling by 2^k.
  i64 j0 = 0, j1 = 0;
  // Ek divides the force when it bends the path, d is the step length asked of dyn_arc_step, and
  // amax is the largest turning angle in radians.
  double Ek = 0, d = 0, amax = 0;
  int ne = 0; // free directions less one: the isokinetic scale is ne e
  // fixed coordinates
  int K = 0;
  std::vector<int> fixlist;
  Vec targets;
  // frozen fragment [f0, f0 + nf)
  int f0 = 0, nf = 0;
  // confinement
  bool confine = false, pressure_wall = false;
  // Volume and radius of the sphere around all atoms, then of the second one around the first N1
  // atoms. A zero V2 means there is no second sphere.
  double V = 0, ra = 0, V2 = 0, rf = 0;
  int N1 = 0;
  // history repulsion
  int M = 0, slot = 0;
  // The ring holds M geometries of n numbers, and stamps their clock values, with -1 marking a
  // slot not yet filled.
  Vec ring, stamps;
  // histograms
  int T = 0;
  // Five integers per coordinate (kind and four zero-based atoms, -1 where unused), followed by a
  // group of zeros that ends the list.
  std::vector<int> hlist, hoff, hcount;
  Vec hwidth, hprev, hvals;
  int nrad = 0;
  double c2 = 0;
  std::vector<int> rcount;
  // blocking
  int L = 1;
  Vec W, Q, A, B;
  // the last points of the walk, for the cycle check (kRecent of them)
  Vec recent;
  // Point number of each stored geometry, -1 while the entry is empty.
  std::vector<i64> recent_j;
  int recent_next = 0;
  // work vectors
  Vec X, P1, P2, G, Gp, F, x, chk, u, rnd, R, wallg;
  // correlated random forces: ring of 2b blocks, phase and ring index
  Vec noise_ring;
  double noise_phase = 1;
  int noise_index = 0;
  // the first part of the current point whose numbers are not finite
  const char* lost = nullptr;
};

// Parts of a point whose numbers can leave the range of doubles, each with
// the setting to lower.
constexpr const char* kLostEnergy = "energy";
constexpr const char* kLostWall = "wall";
constexpr const char* kLostHistory = "history";
constexpr const char* kLostChange = "change";
constexpr const char* kLostRandom = "random";
constexpr const char* kLostStep = "step";

// Keeps the first part at which the point's numbers stopped being finite.
void watch(Run& r, bool finite, const char* part) {
  // A number that is not finite spreads into the later terms, so overwriting the first entry would
  // blame a part that only inherited it.
  if (!finite && !r.lost) r.lost = part;
}

// Master: the message of a point whose numbers left the range of doubles.
void print_lost(const Run& r, i64 j) {
  const Settings& s = r.st;
  std::printf("\n THERMOSTAT: at point %ld ", static_cast<long>(j));
  // The parts are compared by address, not by text, so watch has to be given one of the constants
  // above.
  if (r.lost == kLostEnergy)
    std::printf("the energy or the gradient of the evaluation is not a finite number (atoms on"
                " top of one another?); lower the step, dx=%g", s.dx);
  else if (r.lost == kLostWall)
    std::printf("the wall (hb=%g, pb=%g) gives an energy or force that is not a finite number;"
                " lower hb or pb", s.hb, s.pb);
  else if (r.lost == kLostHistory)
    std::printf("the repulsion from the visited geometries (strength t=%g) gives a force that is"
                " not a finite number; lower its strength, the first value of t", s.t[0]);
  else if (r.lost == kLostChange)
    std::printf("the gradient-change term (y=%g) gives a force that is not a finite number;"
                " lower y", s.y[0]);
  else if (r.lost == kLostRandom)
    std::printf("the random force (z=%g) is not a finite number; lower z", s.z[0]);
  else
    std::printf("the step is not a finite number; lower the step, dx=%g", s.dx);
  std::printf("\n");
  std::fflush(stdout);
}

// The correlated random force r.rnd for a time advance dt.
void advance_noise(Run& r, double dt) {
  // Callers pass dt in units of the correlation length z[1], and 0 for the first point, where no
  // time has passed.
  test_correlated_noise(r.rnd.data(), r.noise_ring.data(), &r.noise_phase, &r.noise_index,
                        static_cast<int>(r.rnd.size()), kNoiseHalfWidth, dt);
}

// Each key is bound to its destination by name in read_settings, and the numeric defaults given
// here repeat the initialisers of Settings; a change has to be made in all these places.
constexpr InpKeySpec kThermostatKeys[] = {
    inp_int("n", 3)
        .in(inp_span(0, 1000000000))
        .in(inp_span(-1000000000, 1000000000))
        .in(inp_span(0, 30))
        .def("1000, 0, 0")
        .means("(nlast, nfirst, k): the points run from |nfirst| 2^k to nlast 2^k, both included"),
    inp_int("m").in(inp_span(-1000000, 1000000)).def("8").means(
        "geometry output: m > 0 at every point divisible by m; m < 0 at every |m|-th local energy"
        " minimum along the path; m = 0 never"),
    inp_int("lw")
        .in(inp_span(0, 40))
        .or_(inp_below(0), "every level, as 0")
        .or_(inp_above(40), "no level, as 40")
        .def("8")
        .means("lowest blocking level printed in the per-point pressure lines (the levels are at"
               " most 40)"),
    inp_real("dx").in(inp_above_to(0, 1)).def("0.03125").unit("bohr").means("step size"),
    inp_real("a")
        .in(inp_span(1, 180))
        .or_(inp_below(1), "1 degree")
        .or_(inp_above(180), "180 degrees")
        .def("90")
        .unit("degrees")
        .means("largest turning angle of one step"),
    inp_int("kd").def("1").means(
        "the step-length rule, bit 0: odd the largest atomic displacement, even the chord length"
        " (`dx` times the square root of the atoms)"),
    inp_real("e").in(inp_above_to(0, 10)).def("0.00390625").unit("hartree").means(
        "thermal energy per degree of freedom (1 hartree is 3.2e5 K)"),
    inp_real("y", 2).in(inp_span(0, 1e3)).or_(inp_below(0), "off, as 0").def("0, 0").means(
        "gradient-change term (y1, y2): amplitude (above 0 switches it on) and period (above 0"
        " modulates the amplitude)"),
    inp_real("z", 2).in(inp_span(0, 1e3)).or_(inp_below(0), "off, as 0").def("0, 0").means(
        "random force (z1, z2): amplitude (above 0 switches it on) and correlation length (0 or"
        " less: white noise)"),
    inp_real("pb").in(inp_span(0, 0.1)).or_(inp_below(0), "off, as 0").def("0").unit(
        "hartree/bohr^3").means("wall pressure; above 0 selects the constant-pressure wall"),
    inp_real("v1", 2).in(inp_span(0, 1e6)).or_(inp_below(0), "none, as 0").def("0, 0").unit(
        "bohr^3").means(
        "(va, vf): volume per atom of the confining sphere of all atoms and of the second sphere of"
        " fragment 1 (above 0 sets the sphere)"),
    inp_real("rb", 2).in(inp_span(0, 1e4)).or_(inp_below(0), "none, as 0").def("0, 0").unit(
        "bohr").means("(ra, rf): radius of the same two spheres, when `v1` gives none"),
    inp_real("b").in(inp_span(0, 1e4)).def("0").unit("bohr").means("wall softness length"),
    inp_real("hb").in(inp_span(0, 1e6)).or_(inp_below(0), "off, as 0").def("0").means(
        "wall force constant; above 0 switches the confinement on"),
    inp_real("o", 3).in(inp_span(-1e4, 1e4)).def("0, 0, 0").unit("bohr").means(
        "centre of the sphere and of the radial histogram"),
    inp_int("i").in(inp_from(0)).or_(inp_below(0), "the stored gradient, as 0").def("0").means(
        "random seed; above 0 also a random start direction (0 or less: downhill along the"
        " gradient)"),
    inp_real("t", 5).in(inp_span(0, 1e4)).def("0, 0, 0, 0, 0").means(
        "history repulsion: strength, radius, least age, ramp width, greatest age (arc lengths)"),
    inp_real("c", 2)
        .in(inp_span(0, 1e4))
        .or_(inp_below(0), "none, as 0")
        .in(inp_span(1e-6, 1e4))
        .or_(inp_at_most(0), "`dx`")
        .def("0, 0")
        .unit("bohr")
        .means("radial histogram (c1, c2): range and bin width"),
    inp_int("frag").in(inp_span(0, 100000)).or_(inp_below(0), "none, as 0").def("0").means(
        "number (from 1) of the fragment whose atoms stay fixed (0 or less: none)"),
    inp_text("file", 128).def("-").means(
        "file name or pattern for geometry output; `-` is standard output"),
    inp_text("fprint", 16).def("`sabwrdegupz`").means("print codes of the per-point line"),
};

constexpr InpKeySpec kHistoKeys[] = {
    inp_int("variable").sized("15 N + 15").limits("kinds 1 to 5, atoms 1 to N").def("-").means(
        "the internal coordinates of the histograms `kind,i,j,k,l,...`"),
    inp_real("value").sized("3 N + 3").in(inp_span(-1e4, 1e4)).def("the start geometry's").unit(
        "angstrom, degrees").means("the centre value of each coordinate's histogram"),
    inp_real("step", 3).in(inp_span(0, 1e3)).def("0, 0, 0").unit("angstrom, degrees").means(
        "bin widths of bonds, angles and torsions (above 0 for each kind listed)"),
};

void read_settings(Settings& s) {
  if (inp_read_group(stdin, inp_table_dynamic_thermostat,
                     {{"n", s.nrange},
                      {"m", &s.m},
                      {"lw", &s.lw},
                      {"dx", &s.dx},
                      {"a", &s.angle},
                      {"kd", &s.kd},
                      {"e", &s.e},
                      {"y", s.y},
                      {"z", s.z},
                      {"pb", &s.pb},
                      {"v1", s.v1},
                      {"rb", s.rb},
                      {"b", &s.b},
                      {"hb", &s.hb},
                      {"o", s.o},
                      {"i", &s.seed},
                      {"t", s.t},
                      {"c", s.c},
                      {"frag", &s.frag},
                      {"file", s.file},
                      {"fprint", s.fprint}}) != 0)
    run_abort();
}

// Callers go on as if this does not return: derive, for instance, indexes the fragment list right
// after refusing a fragment number that is too large.
void stop(const char* what) {
  std::printf("\n THERMOSTAT: %s\n", what);
  run_abort();
}

// Points kept for the cycle check, and how close (times dx, largest atomic
// distance) a point must come to one of them to count as the same point.
// Without random forces the walk is deterministic: its next step follows
// from the current point and the one before it (the circle through both,
// bent by the force there), so a walk whose last two points repeat two
// consecutive earlier ones repeats its path from there for ever. One point
// met again alone (the walk turning back along its way) is no cycle.
constexpr int kRecent = 64;
constexpr double kSamePoint = 1e-6;

// The largest atomic distance of two geometries, stopping above limit.
double largest_distance(const double* x, const double* y, int natom, double limit) {
  double far = 0.0;
  // Once one atom lies beyond the limit the rest are skipped, so a result above the limit is only
  // a lower bound and serves no other use than the comparison with it.
  for (int a = 0; a < natom && far <= limit; ++a) {
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += (x[3 * a + c] - y[3 * a + c]) * (x[3 * a + c] - y[3 * a + c]);
    far = std::max(far, std::sqrt(d2));
  }
  return far;
}

// Master: the point j (X, the one before it P1) against the last points;
// true (with the message) when the two repeat two consecutive ones.
bool walk_cycles(Run& r, i64 j) {
  const int n = r.n;
  // The buffers are set up on the first call, when n is known; a walk that is not checked for
  // cycles never takes the memory.
  if (r.recent.empty()) {
    r.recent.assign(static_cast<std::size_t>(kRecent) * n, 0.0);
    r.recent_j.assign(kRecent, -1);
  }
  // For dx = 0.03125 the tolerance is 3.1e-8 bohr for the atom that moved farthest.
  const double tol = kSamePoint * r.st.dx;
  auto point = [&](int k) { return r.recent.data() + static_cast<std::size_t>(k) * n; };
  // The first point has no predecessor and cannot complete a repeated pair, so it is only stored.
  for (int k = 0; k < kRecent && j > r.j0; ++k) {
    if (r.recent_j[k] < 0 || largest_distance(r.X.data(), point(k), r.N, tol) > tol) continue;
    for (int b = 0; b < kRecent; ++b) {
      // The predecessor must match as well, and still be in the ring. If points 10 and 11 repeat 4
      // and 5, entry k holds 5, entry b holds 4 and the cycle has 11 - 5 = 6 points; 64 entries
      // thus reveal cycles of up to 63 points.
      if (r.recent_j[b] != r.recent_j[k] - 1 ||
          largest_distance(r.P1.data(), point(b), r.N, tol) > tol)
        continue;
      std::printf("\n THERMOSTAT: points %ld and %ld repeat points %ld and %ld: the walk is caught"
                  " in a cycle of\n %ld points, and its averages would describe the cycle, not"
                  " the surface; use a smaller\n step, dx=%g (a quarter of %g), or a random"
                  " force (z)\n",
                  static_cast<long>(j - 1), static_cast<long>(j), static_cast<long>(r.recent_j[b]),
                  static_cast<long>(r.recent_j[k]), static_cast<long>(j - r.recent_j[k]),
                  r.st.dx / 4, r.st.dx);
      std::fflush(stdout);
      return true;
    }
  }
  // Stored only after the search, so that a point is not compared with itself; the oldest entry is
  // overwritten.
  std::copy(r.X.begin(), r.X.end(), r.recent.begin() + static_cast<std::ptrdiff_t>(r.recent_next) * n);
  r.recent_j[r.recent_next] = j;
  r.recent_next = (r.recent_next + 1) % kRecent;
  return false;
}

// Group `histo`: coordinates (variable), ranges (value) and bin widths.
void read_histograms(Run& r) {
  const int cap = 3 * r.N + 3;
  // The five extra zeros keep a terminating group behind a list that fills the whole capacity.
  std::vector<int> var(5 * static_cast<std::size_t>(cap) + 5, 0);
  Vec value(static_cast<std::size_t>(cap), -1000.0);
  double step[3] = {0, 0, 0};
  if (inp_read_group(stdin, inp_table_histo,
                     {{"variable", var.data(), 5 * cap},
                      {"value", value.data(), cap},
                      {"step", step}}) != 0)
    run_abort();
  int T = 0;
  // The list ends at the first kind 0, so coordinates after a gap are not read.
  for (; T < cap && var[5 * T] != 0; ++T) {
    int* e = &var[5 * T];
    bool ok = e[0] >= 1 && e[0] <= 5;
    const int atoms = e[0] == 1 ? 2 : e[0] == 2 ? 3 : 4;
    for (int a = 0; ok && a < atoms; ++a) ok = e[1 + a] >= 1 && e[1 + a] <= r.N;
    if (!ok) {
      std::printf("\n histogram coordinate %d: %d %d %d %d %d?\n", T + 1, e[0], e[1], e[2], e[3],
                  e[4]);
      std::printf(" `$histo variable=` lists kind,i,j,k,l per coordinate: kinds 1 bond, 2 angle, 3"
                  " torsion, 4 and 5 linear bend, and the atoms 1 to %d it joins\n", r.N);
      run_abort();
    }
    // Turns the atom numbers from 1-based to 0-based. It has to follow the check, whose message
    // quotes them as typed.
    for (int a = 1; a < 5; ++a) e[a] = a <= atoms ? e[a] - 1 : -1;
    const double w = e[0] <= 1 ? step[0] : e[0] == 2 ? step[1] : step[2];
    if (!(w > 0)) stop("the histogram needs positive bin widths: $histo step=bond,angle,torsion");
  }
  r.T = T;
  if (T == 0) return;
  r.hlist.assign(var.begin(), var.begin() + 5 * T);
  // ic_evaluate and mol_wrap_torsions receive the list without a count, so this group of zeros
  // marks its end.
  r.hlist.insert(r.hlist.end(), 5, 0);
  Vec current(T);
  ic_evaluate(current.data(), nullptr, nullptr, r.mol->coords, r.hlist.data());
  for (int v = 0; v < T; ++v) {
    const double f = r.hlist[5 * v] == 1 ? kBohrPerAngstrom : kRadiansPerDegree;
    // Only values from the input are converted; a bond of 1.5 angstrom becomes 2.8346 bohr. The
    // evaluated ones are used as they come.
    value[v] = value[v] == -1000.0 ? current[v] : value[v] * f;
  }
  r.hoff.assign(T + 1, 0);
  r.hwidth.assign(T, 0.0);
  // The bins each coordinate takes, before they are laid out: a bond's
  // range over its width, pi (2 pi for torsions) over an angle's.
  double bins_wanted = 0.0;
  for (int v = 0; v < T; ++v) {
    const int kind = r.hlist[5 * v];
    const double w = kind <= 1 ? step[0] : kind == 2 ? step[1] : step[2];
    bins_wanted += kind <= 1 ? std::ceil(std::fabs(value[v]) / w)
                             : (kind == 2 ? 1.0 : 2.0) * std::ceil(kPiThermostat / w);
  }
  if (!inp_request_fits("histo", "step", std::min({step[0], step[1], step[2]}), 4.0 * bins_wanted,
                        "the bins of the histograms, ranges over the widths"))
    run_abort();
  const int bins = dyn_histo_layout(r.hoff.data(), r.hwidth.data(), r.hlist.data(), value.data(),
                                    step, T);
  r.hcount.assign(bins, 0);
  r.hprev.assign(T, 0.0);
  r.hvals.assign(T, 0.0);
  std::printf("df=%8.6lf,%8.6lf,%8.6lf\n", step[0], step[1], step[2]);
  const ic_table_column col{"f", value.data(), 1};
  out_print_internal_coords(r.hlist.data(), T, 1, &col);
}

// Directions the walk can take: the Cartesian ones less the rigid-body modes
// projected out (only the rotations inside a wall), the fixed coordinates and
// the atoms of a frozen fragment (unless a random force moves them after all).
// Isokinetic motion over f free directions at the scale (f - 1) e samples
// exp(-E / e); counting all n directions would run hotter by (n - 1)/(f - 1).
int free_directions(const Run& r) {
  int removed = 0;
  if (r.nf == 0) {
    Vec R(6 * static_cast<std::size_t>(r.n));
    const int k = mol_rigid_body_modes(R.data(), r.mol->coords, r.n);
    // The first three modes are the translations. A wall fixed in space makes position matter, so
    // these stay free and only the rotations are removed. For three atoms off a line, n = 9: 3
    // directions are free without a wall and 6 with one.
    removed = r.confine ? std::max(0, k - 3) : k;
  } else if (!(r.st.z[0] > 0)) {
    // Frozen atoms take the place of the rigid-body projection, so the modes are not subtracted on
    // top of them.
    removed = 3 * r.nf;
  }
  return r.n - removed - r.K;
}

void derive(Run& r) {
  Settings& s = r.st;
  r.N = r.mol->natom;
  r.n = 3 * r.N;
  // Points are counted in units of 2^k: n=1000,0,3 runs to point 8000. The cast to 64 bits comes
  // before the products, which can exceed an int.
  const i64 scale = i64{1} << std::clamp(s.nrange[2], 0, 30);
  r.j0 = static_cast<i64>(std::abs(static_cast<i64>(s.nrange[1]))) * scale;
  r.j1 = static_cast<i64>(s.nrange[0]) * scale;
  char text[160];
  if (!(s.e > 0)) {
    std::snprintf(text, sizeof text, "$dynamic e=%g: the thermal energy must be positive", s.e);
    stop(text);
  }
  if (!(s.dx > 0)) {
    std::snprintf(text, sizeof text, "$dynamic dx=%g: the step must be positive", s.dx);
    stop(text);
  }
  // An odd kd bounds the largest atomic displacement by dx itself; an even one sets the chord in
  // 3N dimensions, so 4 atoms at dx = 0.03125 give 0.0625.
  r.d = s.kd & 1 ? s.dx : s.dx * std::sqrt(static_cast<double>(r.N));
  r.amax = s.angle * kPiThermostat / 180;
  // Keeps the angle between 1 and 180 degrees, whatever the input holds.
  if (r.amax <= kPiThermostat / 180) r.amax = kPiThermostat / 180;
  if (r.amax >= kPiThermostat) r.amax = kPiThermostat;
  if (s.frag > 0) {
    // The input relations refuse it first when the job is known.
    if (s.frag > r.mol->nfrag) stop("frag names a fragment the molecule does not have");
    // Fragments are stored one after the other, so the atoms of the earlier ones add up to the
    // first frozen index.
    for (int f = 0; f < s.frag - 1; ++f) r.f0 += r.mol->frag_natom[f];
    r.nf = r.mol->frag_natom[s.frag - 1];
  }
  r.N1 = r.mol->nfrag > 0 ? r.mol->frag_natom[0] : r.N;
  // A positive hb alone confines nothing: a size is needed too, taken from pb, else v1, else rb.
  // When several are given, the first in this order wins.
  if (s.hb > 0) {
    const char* key = "pb";  // the setting that sizes the wall, for its refusal
    double given[2] = {0, 0};
    if (s.pb > 0) {
      r.confine = r.pressure_wall = true;
    } else if (s.v1[0] > 0) {
      key = "v1";
      given[0] = s.v1[0], given[1] = s.v1[1];
      r.V = s.v1[0] * r.N;
      r.ra = std::cbrt(3 * r.V / kFourPiThermostat);
      r.V2 = r.N1 * s.v1[1];
      r.rf = std::cbrt(3 * r.V2 / kFourPiThermostat);
      r.confine = true;
    } else if (s.rb[0] > 0) {
      key = "rb";
      given[0] = s.rb[0], given[1] = s.rb[1];
      r.ra = s.rb[0], r.rf = s.rb[1];
      r.V = kFourPiThermostat * r.ra * r.ra * r.ra / 3;
      // The volumes per atom are filled in from the radii because print_header and the finite
      // check below read v1 whichever key was given.
      s.v1[0] = r.V / r.N;
      r.V2 = kFourPiThermostat * r.rf * r.rf * r.rf / 3;
      s.v1[1] = r.N1 > 0 ? r.V2 / r.N1 : 0.0;
      r.confine = true;
    }
    // The pressure wall is left out, because its radius is found anew at each point and V and V2
    // stay 0.
    if (r.confine && !r.pressure_wall &&
        !(std::isfinite(r.V) && std::isfinite(r.V2) && std::isfinite(s.v1[0]) &&
          std::isfinite(s.v1[1]))) {
      std::printf("\n THERMOSTAT: $dynamic %s=%g,%g: the spheres of the wall have volumes of %g"
                  " and %g bohr^3; give values whose spheres are finite numbers\n",
                  key, given[0], given[1], r.V, r.V2);
      run_abort();
    }
  }
  // The history ring and the radial bins live in memory: a request beyond
  // the memory of the job is refused before it is taken.
  if (s.t[4] > 0) {
    // One geometry per step of length dx: t(5) = 1 at dx = 0.03125 keeps 32. The same rounding
    // gives r.M further down, so the amount checked is the amount taken.
    const double kept = std::ceil(s.t[4] / s.dx);
    char what[160];
    std::snprintf(what, sizeof what, "the %.0f geometries of the last t(5) bohr of the path at every"
                  " dx = %g, 3N doubles each", kept, s.dx);
    if (!inp_request_fits("dynamic", "t", s.t[4], 8.0 * kept * r.n, what)) run_abort();
  }
  if (s.c[0] > 0) {
    const double width = s.c[1] > 0 ? s.c[1] : s.dx;
    char what[160];
    std::snprintf(what, sizeof what, "%.0f bins of width %g of the radial histogram",
                  std::floor(s.c[0] / width + 1), width);
    if (!inp_request_fits("dynamic", "c", s.c[0], 8.0 * std::floor(s.c[0] / width + 1), what))
      run_abort();
  }
  // Has to come after the wall and the fragment are settled, since free_directions reads confine,
  // nf and K.
  r.ne = free_directions(r) - 1;
  if (r.ne < 1) r.ne = 1; // an atom or a diatomic: no thermal spread, any scale
  r.Ek = r.ne * s.e;
  if (s.t[4] > 0) r.M = static_cast<int>(std::ceil(s.t[4] / s.dx));
  if (s.c[0] > 0) {
    r.c2 = s.c[1] > 0 ? s.c[1] : s.dx;
    // Range 5 and width 0.5 give floor(10 + 1) = 11 bins, the last one starting at the range
    // itself.
    r.nrad = static_cast<int>(std::floor(s.c[0] / r.c2 + 1));
  }
  r.L = 1;
  // Counts the binary digits of the last point number, as each blocking level doubles the block
  // length: j1 = 1000 gives 10 levels. A last point of 1 or less leaves one.
  for (i64 v = r.j1; v > 1; v >>= 1) ++r.L;
  r.L = std::min(r.L, 40);
  // The name is used as a printf format in write_geometry, so a pattern with other conversions is
  // refused before the walk begins.
  if (s.file[0] && std::strcmp(s.file, "-") != 0 && !safe_file_pattern(s.file))
    stop("file takes at most one integer conversion (%d) and %%");
}

void print_header(const Run& r) {
  const Settings& s = r.st;
  std::printf("\n THERMOSTAT\n N = %d K = %d ne = %d\n e = %10.8lf\n dx = %10.8lf L = %ld,%ld;%d\n",
              r.n, r.K, r.ne, s.e, s.dx, static_cast<long>(r.j1), static_cast<long>(r.j0), s.m);
  if (r.nf > 0) std::printf(" i0=%d,%d\n", r.f0 + 1, r.f0 + r.nf);
  if (s.z[0] > 0) std::printf(" z = %10.8lf dz = %10.8lf\n", s.z[0], s.z[1]);
  if (s.y[0] > 0) std::printf(" ys=%10.8lf,%10.8lf\n", s.y[0], s.y[1]);
  if (r.confine) {
    if (r.pressure_wall) {
      std::printf(" P = %12.8lf\n", s.pb);
    } else {
      std::printf(" V/N = %12.8lf V = %15.8lf r = %14.8lf\n", s.v1[0], r.V, r.ra);
      if (s.v1[1] > 0) std::printf(" V/N = %12.8lf V = %15.8lf r = %14.8lf\n", s.v1[1], r.V2, r.rf);
    }
    std::printf(" b = %10.8lf h = %10.8lf\n", s.b, s.hb);
  }
  std::printf(" %s\n", s.fprint);
  if (s.file[0]) std::printf(" file = \"%s\"\n", s.file);
}

void restore_fixed(Run& r, double* X) {
  // Callers need no test of their own: without fixed coordinates both this and project_fixed leave
  // the vector alone.
  if (r.K > 0)
    opt_constraint_solve(X, nullptr, r.targets.data(), r.fixlist.data(), r.n, r.K, 1e-8, 0, 8);
}

void project_fixed(Run& r, double* v, const double* X) {
  if (r.K > 0) opt_constraint_project(v, X, r.fixlist.data(), r.n, r.K, 1e-8);
}

void zero_fragment(Run& r, double* v) {
  // The range is empty for nf = 0, so nothing changes without a frozen fragment.
  std::fill(v + 3 * r.f0, v + 3 * (r.f0 + r.nf), 0.0);
}

void setup(Run& r) {
  r.mol = mol_load(0, rec::Molecule);
  r.N = r.mol->natom;
  r.n = 3 * r.N;
  // Read before derive, because the count K lowers the number of free directions and with it the
  // kinetic scale.
  r.K = opt_read_fixed_coordinates(r.fixlist, r.targets, r.mol);
  read_settings(r.st);
  derive(r);
  // The histogram header is printed after the run header.
  print_header(r);
  read_histograms(r);
  const int n = r.n;
  for (Vec* v : {&r.P1, &r.P2, &r.G, &r.Gp, &r.F, &r.x, &r.chk, &r.u, &r.rnd, &r.wallg})
    v->assign(n, 0.0);
  r.R.assign(6 * static_cast<std::size_t>(n), 0.0);
  r.X.assign(r.mol->coords, r.mol->coords + n);
  if (r.confine && !r.pressure_wall && r.ra > 0) {
    double centre[3], rmax = 0;
    // mol_centroid takes a non-const pointer, so it is given a copy and the start geometry cannot
    // change.
    Vec tmp = r.X;
    mol_centroid(centre, tmp.data(), r.N);
    mol_farthest_point(&rmax, centre, r.X.data(), r.N);
    if (r.ra < rmax) {
      std::printf("  rmax = %10.5lf / %10.5lf\n", rmax, r.ra);
      // Scales all coordinates by one factor, so distances from the centroid shrink alike: rmax =
      // 10 and ra = 8 give 0.8 and put the farthest atom at 8.
      for (double& v : r.X) v *= r.ra / rmax;
    }
  }
  // The scaling above also moves the fixed coordinates, so they are set back to their targets
  // afterwards.
  restore_fixed(r, r.X.data());
  if (r.st.seed > 0) {
    spf_random_uniform48(r.st.seed);
    test_gaussian_fill(r.u.data(), n);
  } else {
    // Only a gradient given with the input (an `energy` group) is there
    // before the first evaluation; the record may exist without one.
    int given[3] = {0, 0, 0};
    if (rec_exists(rec::haveE)) rec_read_as(rec::haveE, given, 3);
    // The flag is checked as well as the record, since the record by itself does not show that a
    // gradient was given.
    if (!given[1] || !rec_exists(rec::Gradient))
      stop("no stored gradient for the start direction: give a seed i > 0 in the group dynamic\n"
           " (a random start direction, `$dynamic i=1 $end`), or the gradient in an energy group");
    rec_read_as(rec::Gradient, r.u.data(), n);
  }
  if (r.nf == 0) {
    // All rigid-body modes leave the start direction, inside a wall too; at the later points
    // rigid_basis keeps the translations there.
    const int k = mol_rigid_body_modes(r.R.data(), r.X.data(), n);
    project_out(r.u.data(), r.R.data(), k, n);
    project_fixed(r, r.u.data(), r.X.data());
  } else {
    project_fixed(r, r.u.data(), r.X.data());
    // Zeroed last, because the projection before it can put components back on the frozen atoms.
    zero_fragment(r, r.u.data());
  }
  const double norm = scaled_length(r.u.data(), n);
  // The negated test also stops on a NaN length, which would otherwise spread to the whole
  // direction.
  if (!(norm > 0)) stop("the start direction is zero (no free motion, or a zero gradient)");
  // The minus turns a stored gradient downhill; for a random direction the sign makes no
  // difference.
  for (double& v : r.u) v = -v / norm;
  if (r.st.z[1] > 0) {
    r.noise_ring.assign(2 * kNoiseHalfWidth * static_cast<std::size_t>(n), 0.0);
    // Prepares the ring, phase and index of the noise; the null output means that no force is
    // drawn yet.
    test_correlated_noise(nullptr, r.noise_ring.data(), &r.noise_phase, &r.noise_index, n,
                          kNoiseHalfWidth, 0);
  }
  if (r.M > 0) {
    r.ring.assign(static_cast<std::size_t>(r.M) * n, 0.0);
    r.stamps.assign(r.M, -1.0);
  }
  r.rcount.assign(std::max(r.nrad, 0), 0);
  r.W.assign(r.L, 0.0), r.Q.assign(r.L, 0.0), r.A.assign(r.L, 0.0), r.B.assign(r.L, 0.0);
  std::fflush(stdout);
}

struct Stat {
  double lo = 0, hi = 0, sum = 0, sq = 0;
  long count = 0;
  void add(double v) {
    // The first value replaces the zeros, which would otherwise count as an extreme of the series.
    if (count == 0) lo = hi = v;
    lo = std::min(lo, v), hi = std::max(hi, v);
    sum += v, sq += v * v, ++count;
  }
  void print(const char* format) const {
    const double mean = count > 0 ? sum / count : 0.0;
    // Rounding can make the difference slightly negative for nearly equal values, and its square
    // root would be NaN. The values 1 and 3 give 5 - 4 = 1. An empty series prints zeros.
    const double var = count > 0 ? std::max(0.0, sq / count - mean * mean) : 0.0;
    std::printf(format, lo, hi, mean, std::sqrt(var));
  }
};

// Per-point state of the loop beyond the work vectors.
struct Point {
  double S = 0, S1 = 0, S2 = 0; // clock now, one and two points back
  // s is the arc to the next point, sigma the arc back to the previous one on the same circle,
  // kappa the curvature. dS is the clock increment of the last step and sprev the forward arc it
  // was taken with.
  double s = 0, sigma = 0, kappa = 0, dS = 0, sprev = 0;
  // E0 is the lowest energy so far; Eh keeps the last three energies and gh the last two largest
  // gradients, oldest first, so that a minimum is recognised one point later.
  double E = 0, E0 = 0, Eh[3] = {0, 0, 0}, gmax = 0, gh[2] = {0, 0};
  // p is the wall pressure for a sphere of given volume, but the volume itself for the
  // constant-pressure wall.
  double U = 0, U2 = 0, p = 0, zt = 0, zr = 0;
  // Sum of the arc weights, then the weighted sums of E, U and p, from which finish_thermostat
  // forms its averages.
  double sw = 0, swE = 0, swU = 0, swP = 0;
  int grid = 0, outputs = 0, minima = 0;
  Stat ka, bs, ds;
};

void apply_walls(Run& r, Point& pt) {
  pt.U = pt.U2 = pt.p = 0;
  if (!r.confine) return;
  const Settings& s = r.st;
  double* G = r.G.data();
  if (r.pressure_wall) {
    double pair[2];
    opt_wall_at_pressure(pair, r.wallg.data(), r.X.data(), s.o, r.N, s.pb, s.b, s.hb);
    // Here pair[1] is a volume, so the averages made of p are volumes in this mode;
    // finish_thermostat prints them as V.
    pt.U = pair[0], pt.p = pair[1];
  } else {
    double t[3];
    opt_wall_at_volume(t, r.wallg.data(), r.X.data(), s.o, r.N, r.V, s.b, s.hb);
    pt.U = t[0], pt.p = t[1];
  }
  // The wall joins the gradient but not pt.E, so the reported energy stays that of the molecule,
  // with U listed apart.
  for (int i = 0; i < r.n; ++i) G[i] += r.wallg[i];
  if (!r.pressure_wall && r.V2 > 0 && r.N1 > 0) {
    double t[3];
    opt_wall_at_volume(t, r.wallg.data(), r.X.data(), s.o, r.N1, r.V2, s.b, s.hb);
    pt.U2 = t[0];
    // Only the first 3 N1 entries were rewritten; the rest of wallg still holds the first sphere's
    // forces, which must not be added twice.
    for (int i = 0; i < 3 * r.N1; ++i) G[i] += r.wallg[i];
  }
}

void history_repulsion(Run& r, Point& pt) {
  if (r.M == 0) return;
  const Settings& s = r.st;
  dyn_history_bias_args args;
  args.X = r.X.data(), args.ring_geometries = r.ring.data(), args.ring_stamps = r.stamps.data();
  args.n = r.n, args.S = pt.S, args.t5 = s.t[4], args.t3 = s.t[2], args.t4 = s.t[3];
  args.t1 = s.t[0], args.t2 = s.t[1], args.M = r.M, args.next_slot = r.slot;
  double et = 0;
  dyn_history_bias(&et, r.wallg.data(), args);
  for (int i = 0; i < r.n; ++i) r.G[i] += r.wallg[i];
  watch(r, std::isfinite(et) && vec_all_finite(r.G.data(), r.n), kLostHistory);
  // Leaves before the geometry enters the ring, as the run is about to stop at this point.
  if (r.lost) return;
  std::printf(" et=%12.8lf\n", et);
  // Stored after the bias is computed, so that the current point does not repel itself.
  std::copy(r.X.begin(), r.X.end(), r.ring.begin() + static_cast<std::ptrdiff_t>(r.slot) * r.n);
  r.stamps[r.slot] = pt.S;
  r.slot = (r.slot + 1) % r.M;
}

// Rigid-body vectors R at X; returns how many of them (from the start of R)
// are projected, and sets *first to the first projected one.
int rigid_basis(Run& r, int* first) {
  // The modes are rebuilt at each point because the rotations depend on the geometry.
  const int k = mol_rigid_body_modes(r.R.data(), r.X.data(), r.n);
  *first = r.confine && r.nf == 0 ? 3 : 0;
  return k - *first;
}

void clean_gradient(Run& r, int first, int count) {
  double* G = r.G.data();
  if (r.nf == 0) {
    // The walls and the history have been added by now, so their rigid-body parts are removed
    // along with those of the energy.
    project_out(G, r.R.data() + static_cast<std::size_t>(first) * r.n, count, r.n);
    project_fixed(r, G, r.X.data());
  } else {
    project_fixed(r, G, r.X.data());
    zero_fragment(r, G);
  }
}

// The step at a later point: kick the direction, bend through the last point.
void later_step(Run& r, Point& pt, int first, int count) {
  const Settings& s = r.st;
  const int n = r.n;
  double* F = r.F.data();
  double* u = r.u.data();
  double* x = r.x.data();
  // The first later point has no increment yet: the first arc stands in.
  const double dS = pt.dS > 0 ? pt.dS : pt.sprev;
  std::copy(r.G.begin(), r.G.end(), F);
  if (s.y[0] > 0) {
    double yk = s.y[0];
    if (s.y[1] > 0) {
      // The amplitude follows one cosine wave per period: 0 at S = 0, y1 at half the period and 0
      // again after a full one.
      yk = s.y[0] * 0.5 * (1 - std::cos(2 * kPiThermostat * pt.S / s.y[1]));
      std::printf(" y=%12.10lf\n", yk);
    }
    if (dS > 0)
      for (int i = 0; i < n; ++i) F[i] += yk / dS * (r.G[i] - r.Gp[i]);
    watch(r, vec_all_finite(F, n), kLostChange);
  }
  if (s.z[0] > 0) {
    if (s.z[1] > 0)
      advance_noise(r, dS / s.z[1]);
    else
      test_gaussian_fill(r.rnd.data(), n);
    for (int i = 0; i < n; ++i) F[i] += s.z[0] * r.rnd[i];
    watch(r, vec_all_finite(F, n), kLostRandom);
  }
  const double xx = dot_thermostat(x, x, n);
  // x is still the step that led here. The force turns it by an amount that grows with the squared
  // chord and falls with Ek: |x| = 0.1 gives xx = 0.01, and Ek = 0.02 gives the factor 0.25.
  for (int i = 0; i < n; ++i) u[i] = x[i] - xx / (2 * r.Ek) * F[i];
  project_fixed(r, u, r.X.data());
  // Rigid-body content of the new direction (over the first `count`).
  double c[6] = {};
  for (int a = 0; a < count; ++a) c[a] = dot_thermostat(r.R.data() + static_cast<std::size_t>(a) * n, u, n);
  // The first three modes are the translations and the others the rotations, so zt and zr measure
  // the two kinds of drift before they are projected out.
  pt.zt = scaled_length(c, std::min(count, 3));
  pt.zr = count > 3 ? scaled_length(c + 3, count - 3) : 0.0;
  if (r.nf == 0) project_out(u, r.R.data() + static_cast<std::size_t>(first) * n, count, n);
  const double norm = scaled_length(u, n);
  for (int i = 0; i < n; ++i) u[i] /= norm;
  watch(r, vec_all_finite(u, n), kLostStep);
  // The part of this vector across u is the curvature of the circle that touches u here and passes
  // through the previous point at -x. It needs the old x, which the call below overwrites.
  for (int i = 0; i < n; ++i) F[i] = -2 * x[i] / xx;
  // The forward arc of the last step has to be saved before the call replaces it by the new one.
  const double sprev = pt.s;
  dyn_arc_step(x, u, F, x, &pt.s, &pt.sigma, r.d, r.amax, &pt.kappa, n, s.kd & 1);
  // The step from the previous point has two lengths, one on the old circle and one on the new;
  // the clock advances by their mean.
  pt.dS = 0.5 * (sprev + pt.sigma);
  pt.sprev = sprev;
  pt.S2 = pt.S1, pt.S1 = pt.S;
  pt.S += pt.dS;
}

void print_point(const Run& r, const Point& pt, i64 j, double w, double rr, double b, double dchk) {
  // An empty code string switches the line off. Otherwise the codes set which numbers appear and
  // in what order, and unknown letters are passed over.
  if (!r.st.fprint[0]) return;
  std::printf("point %8ld:", static_cast<long>(j));
  for (const char* c = r.st.fprint; *c; ++c) {
    switch (*c) {
      case 'a': std::printf(" a %7.5lf", pt.kappa); break;
      case 'b': std::printf(" b %7.3lf", b); break;
      case 'd': std::printf(" d %8.6lf", dchk); break;
      case 'e': std::printf(" E %15.7lf", pt.E); break;
      case 'g': std::printf(" g %8.6lf", pt.gmax); break;
      case 'p': std::printf(" P %10.7lf", pt.p); break;
      case 'r': std::printf(" r %8.6lf", rr); break;
      case 's': std::printf(" s %12.6lf", pt.S); break;
      case 'u':
        std::printf(" U %10.7lf", pt.U);
        if (r.V2 > 0) std::printf(" %10.7lf", pt.U2);
        break;
      case 'w': std::printf(" w %8.6lf", w); break;
      case 'z': std::printf(" z %10.8lf %10.8lf", pt.zt, pt.zr); break;
      default: break;
    }
  }
  std::printf("\n");
  std::fflush(stdout);
}

void write_geometry(Run& r, Point& pt, i64 j) {
  const int m = r.st.m;
  double S = pt.S, E = pt.E, g = pt.gmax;
  if (m > 0) {
    if (j % m != 0) return;
  } else if (m < 0) {
    // A minimum is judged from the points on both sides, so nothing can be decided at the first
    // one.
    if (j == r.j0) return;
    // The candidate is the previous point, whose energy sits in the middle; it is a minimum if
    // neither neighbour lies lower.
    const bool minimum = pt.Eh[1] <= pt.Eh[0] && pt.Eh[1] <= pt.Eh[2];
    if (!minimum) return;
    // Counting after the test writes the first minimum and then each |m|-th one: m = -3 writes
    // numbers 0, 3, 6.
    if (pt.minima++ % -static_cast<i64>(m) != 0) return;
    // The minimum lies one point back, so its geometry, clock, energy and gradient replace the
    // current ones. The task copies X into the record again before the next evaluation.
    std::copy(r.P1.begin(), r.P1.end(), r.mol->coords);
    S = pt.S - pt.dS, E = pt.Eh[1], g = pt.gh[0];
  } else {
    return;
  }
  // Counted before use, so the numbers in the file names start at 1.
  ++pt.outputs;
  const char* file = r.st.file;
  if (std::strcmp(file, "-") == 0) {
    out_write_molecule_group(stdout, r.mol, "mol>", 0);
  } else if (file[0]) {
    char name[512];
    std::snprintf(name, sizeof name, file, pt.outputs);
    // A pattern yields a new name for each output and replaces an old file, while a plain name
    // gathers all geometries by appending.
    OutputFile out(name, " geometry file '%s'?",
                   std::strchr(file, '%') ? OutputFile::Mode::replace : OutputFile::Mode::append);
    out_write_molecule_group(out.stream(), r.mol, "", 0);
    std::fprintf(out.stream(), "s=%8.6lf E=%11.8lf g=%10.8lf\n", S, E, g);
    out.close();
  }
  out_print_molecule(r.mol->z, r.mol->coords, r.N, 0);
}

void blocking_thermostat(Run& r, i64 j, double w, double p) {
  // Finds the highest level with a block ending here: at j = 7, j + 1 = 8 closes the blocks of 1,
  // 2, 4 and 8 points, so top is 3.
  int top = 0;
  while (top + 1 < r.L && (j + 1) % (i64{1} << (top + 1)) == 0) ++top;
  // The point counts in the open block of every level. Weights of 1 with p = 2 and 4 give the
  // means 2 and 4 at level 0 and 3 at level 1.
  for (int k = 0; k < r.L; ++k) r.W[k] += w, r.Q[k] += w * p;
  for (int k = 0; k <= top; ++k) {
    const double mean = r.W[k] > 0 ? r.Q[k] / r.W[k] : 0.0;
    r.A[k] += mean, r.B[k] += mean * mean;
    if (k >= r.st.lw) {
      // Number of blocks finished at this level. The spread of their means is printed only at even
      // counts, so a single block never shows one.
      const i64 nb = (j + 1) >> k;
      if (nb % 2 == 1)
        std::printf("P%02d> %8ld %14.8e\n", k, static_cast<long>(j + 1), mean);
      else
        std::printf("P%02d> %8ld %14.8e %11.5e\n", k, static_cast<long>(j + 1), mean,
                    std::sqrt(std::max(0.0, r.B[k] / nb - (r.A[k] / nb) * (r.A[k] / nb))));
    }
  }
  std::fflush(stdout);
  // Only the finished levels start again; the longer blocks go on collecting.
  for (int k = 0; k <= top; ++k) r.W[k] = r.Q[k] = 0;
}

void histograms_thermostat(Run& r, const Point& pt, i64 j) {
  if (r.nrad > 0)
    dyn_radial_histo_add(r.rcount.data(), r.X.data(), r.st.o, r.nrad, r.N, r.c2);
  if (r.T == 0) return;
  ic_evaluate(r.hvals.data(), nullptr, nullptr, r.X.data(), r.hlist.data());
  // The bins take the values as evaluated, so this has to come before they are made continuous
  // below.
  dyn_histo_add(r.hcount.data(), r.hoff.data(), r.hlist.data(), r.hvals.data(), r.hwidth.data(),
                r.T);
  // Later points print the previous printed value plus the wrapped change, so the series is a
  // running sum; the first point has nothing to be joined to.
  if (j != r.j0) {
    Vec diff(r.T);
    for (int v = 0; v < r.T; ++v) diff[v] = r.hvals[v] - r.hprev[v];
    mol_wrap_torsions(diff.data(), r.hlist.data());
    for (int v = 0; v < r.T; ++v) r.hvals[v] = r.hprev[v] + diff[v];
  }
  std::printf("var>%12.6lf ", pt.S);
  out_print_matrix(r.hvals.data(), 1, r.T, 0);
  r.hprev = r.hvals;
}

// Everything of point j after the evaluation; false (with the message) when
// the point's numbers left the range of doubles, before anything of it is
// printed or counted.
bool point_after(Run& r, Point& pt, i64 j) {
  const int n = r.n;
  rec_read_as(rec::Energy, &pt.E, 1);
  rec_read_as(rec::Gradient, r.G.data(), n);
  watch(r, std::isfinite(pt.E) && vec_all_finite(r.G.data(), n), kLostEnergy);
  if (j == r.j0 || pt.E < pt.E0) pt.E0 = pt.E;
  // Shifted at each point, even when no geometry output is asked, so the three entries are
  // consecutive energies.
  pt.Eh[0] = pt.Eh[1], pt.Eh[1] = pt.Eh[2], pt.Eh[2] = pt.E;
  pt.gh[0] = pt.gh[1];
  // Taken before walls and repulsion are added, so the printed g belongs to the energy alone.
  pt.gmax = max_block_norm(r.G.data(), n);
  pt.gh[1] = pt.gmax;
  apply_walls(r, pt);
  watch(r, std::isfinite(pt.U) && std::isfinite(pt.U2) && std::isfinite(pt.p) &&
               vec_all_finite(r.G.data(), n),
        kLostWall);
  history_repulsion(r, pt);
  int first = 0;
  const int count = rigid_basis(r, &first);
  // later_step and the copy kept in Gp rely on this cleaned gradient, so it comes after the last
  // term is added and before either use.
  clean_gradient(r, first, count);
  if (j == r.j0) {
    if (r.st.z[1] > 0) advance_noise(r, 0.0);
    // At the first point there is no earlier one to bend through; the curvature comes straight
    // from the force over Ek, with a null previous step.
    for (int i = 0; i < n; ++i) r.F[i] = -r.G[i] / r.Ek;
    dyn_arc_step(r.x.data(), r.u.data(), r.F.data(), nullptr, &pt.s, nullptr, r.d, r.amax,
                 &pt.kappa, n, r.st.kd & 1);
    pt.sigma = 0;
  } else {
    later_step(r, pt, first, count);
  }
  // Half the arc on each side of the point, as in a trapezoidal rule. The first point has sigma =
  // 0 and so counts only its forward half.
  const double w = 0.5 * (pt.sigma + pt.s);
  const double rr = max_block_norm(r.x.data(), n);
  // Curvature times arc is the turning angle: kappa = 2 and s = 0.03125 give 0.0625 radians, or
  // 3.58 degrees.
  const double b = pt.kappa * pt.s * 180 / kPiThermostat;
  double dchk = 0;
  // Goes back along the new circle by the clock distance of two steps and measures how far that
  // ends from the point really visited. It needs two earlier points, hence the bound.
  if (j > r.j0 + 1) {
    // A copy, because dyn_arc_step takes this vector through a non-const pointer and r.F is to
    // stay as it was.
    Vec F = r.F;
    dyn_arc_step(r.chk.data(), r.u.data(), F.data(), nullptr, nullptr, nullptr, pt.S2 - pt.S,
                 r.amax, nullptr, n, -1);
    for (int i = 0; i < n; ++i) r.chk[i] += r.X[i] - r.P2[i];
    dchk = max_block_norm(r.chk.data(), n);
  }
  bool finite_step = vec_all_finite(r.x.data(), n);
  // Two finite numbers can have an infinite sum, so the next position is tested as well as the
  // step.
  for (int i = 0; i < n && finite_step; ++i) finite_step = std::isfinite(r.X[i] + r.x[i]);
  for (double v : {pt.kappa, pt.s, pt.sigma, pt.S, w, rr, b, dchk, pt.zt, pt.zr})
    finite_step = finite_step && std::isfinite(v);
  watch(r, finite_step, kLostStep);
  // Every part has been watched by now, and the output, sums and histograms follow only for a
  // point that passed.
  if (r.lost) {
    print_lost(r, j);
    return false;
  }
  if (j > r.j0 + 1) pt.ds.add(dchk);
  const double dx = r.st.dx;
  // With an odd kd the largest atomic displacement should equal dx. A deviation is printed unless
  // the turning angle reached 255/256 of its limit, where the angle and not dx sets the step.
  if ((r.st.kd & 1) && std::abs(rr - dx) > dx * 0x1p-25 && pt.kappa * pt.s < 0.99609375 * r.amax)
    std::printf("dm=%14.12lf a=%10.8lf b=%12.8lf\n", rr, pt.kappa, b);
  print_point(r, pt, j, w, rr, b, dchk);
  write_geometry(r, pt, j);
  // Kept for the gradient-change term of the next point, which compares two cleaned gradients with
  // the walls included.
  r.Gp = r.G;
  pt.sw += w, pt.swE += w * pt.E;
  if (r.confine) pt.swU += w * pt.U, pt.swP += w * pt.p;
  blocking_thermostat(r, j, w, r.confine ? pt.p : 0.0);
  pt.ka.add(pt.kappa);
  pt.bs.add(b);
  histograms_thermostat(r, pt, j);
  return true;
}

void finish_thermostat(Run& r, Point& pt) {
  std::copy(r.X.begin(), r.X.end(), r.mol->coords);
  out_write_molecule_group(stdout, r.mol, "MOL>", 0);
  std::printf("\n");
  // At least 1, so that an empty range does not lead to a division by zero below.
  const long npoints = static_cast<long>(std::max<i64>(r.j1 - r.j0 + 1, 1));
  if (r.T > 0)
    dyn_histo_print(r.hcount.data(), r.hoff.data(), r.hlist.data(), r.hwidth.data(), r.T,
                    npoints);
  if (r.nrad > 0) dyn_radial_histo_print(r.rcount.data(), r.nrad, npoints, r.c2);
  // An empty range has no weight: the averages stay 0.
  const double inv = pt.sw > 0 ? 1 / pt.sw : 0.0;
  // Pm is a mean pressure for a given volume and a mean volume for the constant-pressure wall; the
  // two branches below print it accordingly.
  const double Em = pt.swE * inv, Um = pt.swU * inv, Pm = pt.swP * inv;
  std::printf(" E0  = %15.8lf\n <E> = %15.8lf\n <E> - E0 = %10.8lf\n", pt.E0, Em, Em - pt.E0);
  std::printf(" EP  = %15.8lf\n", Um);
  if (r.confine && !r.pressure_wall) {
    std::printf(" P         = %15.12lf = %13.5lf Pa\n", Pm,
                Pm * 4.3597482e-18 / 1.4818474347690475e-31);
    std::printf("\n");
    const double total = static_cast<double>(npoints);
    for (int k = 0; k + 1 < r.L; ++k) {
      const i64 nb = static_cast<i64>(npoints) >> k;
      if (nb < 1) break;
      const double var = std::max(0.0, r.B[k] / nb - (r.A[k] / nb) * (r.A[k] / nb));
      // Means over 2^k uncorrelated points scatter less by sqrt(2^k), and this factor undoes that,
      // so sd levels off once blocks outlast the correlation. Level 2 with var = 0.01 gives 0.1 *
      // 2 = 0.2, and 10000 points give err = 0.002.
      const double sd = std::sqrt(var * static_cast<double>(i64{1} << k));
      const double err = sd * std::sqrt(1 / total);
      std::printf("dp: %2d %11.8lf %14.12lf %12.10lf\n", k, sd, err, Pm != 0 ? err / Pm : 0.0);
    }
  } else if (r.pressure_wall) {
    std::printf(" V = %14.8lf\n V/N = %12.8lf = %12.5lf l/mol\n", Pm, Pm / r.N,
                Pm / r.N * 1.4818474347690475e-28 * 6.0221367e23);
  }
  pt.ka.print("\nar: %10.8lf %10.8lf %10.8lf %10.8lf\n");
  pt.bs.print("br: %10.6lf %10.6lf %10.6lf %10.6lf\n");
  pt.ds.print("d2: %10.8lf %10.8lf %10.8lf %10.8lf\n");
  std::fflush(stdout);
}

} // namespace

void dyn_thermostat_task() {
  Run r;
  // An empty range until the master has filled it in, so that no loop could start from unset
  // numbers.
  i64 range[2] = {0, -1};
  // A refused setting stops every process, not through an abort.
  run_master_only([&] {
    setup(r);
    range[0] = r.j0, range[1] = r.j1;
  });
  // All processes need the same bounds, because each pass of the loop contains calls that every
  // one of them has to join.
  message(range, 2, MSG_LONG, 0, 'b');
  Point pt;
  for (i64 j = range[0]; j <= range[1]; ++j) {
    int cycles = 0;
    if (run_state.master) {
      // The order matters: P2 must take the old P1 before P1 takes X, and both come before X
      // moves. Afterwards P2, P1 and X are three consecutive points.
      if (j > r.j0) r.P2 = r.P1;
      r.P1 = r.X;
      if (j > r.j0) {
        // Applies the step that point_after worked out at the previous point, and then brings the
        // fixed coordinates back to their targets.
        for (int i = 0; i < r.n; ++i) r.X[i] += r.x[i];
        restore_fixed(r, r.X.data());
      }
      // Random forces and the history repulsion keep a walk from repeating.
      cycles = r.st.z[0] > 0 || r.M > 0 ? 0 : walk_cycles(r, j) ? 1 : 0;
    }
    // Only the master knows the answer. It is sent to all so that they stop together and none is
    // left waiting in the evaluation.
    message(&cycles, 1, MSG_INT, 0, 'b');
    if (cycles) run_stop_all();
    if (run_state.master) {
      std::copy(r.X.begin(), r.X.end(), r.mol->coords);
      // Stored before the evaluation, which is given no geometry of its own and has to find the
      // new one in the record.
      mol_store(rec::Molecule, r.mol);
      // Set to 1 at the first point and then at each eighth one, as the counter runs from 0 to 7.
      const int adapt = pt.grid == 0 ? 1 : 0;
      pt.grid = (pt.grid + 1) % 8;
      rec_write_as(rec::grid_adapt, &adapt, 1);
    }
    opt_job_evaluate(1);
    int lost = 0;
    // The bookkeeping is done by the master alone; the outcome is broadcast for the same reason as
    // the cycle flag.
    run_master_only([&] { lost = point_after(r, pt, j) ? 0 : 1; });
    message(&lost, 1, MSG_INT, 0, 'b');
    if (lost) run_stop_all();
  }
  if (run_state.master) {
    finish_thermostat(r, pt);
    mem(r.mol, 0, -1);
  }
}

const InpGroupTable inp_table_dynamic_thermostat =
    inp_group_table("dynamic", "dynamic-thermostat", "THERMOSTAT", kThermostatKeys);
const InpGroupTable inp_table_histo =
    inp_group_table("histo", "histo", "THERMOSTAT histograms", kHistoKeys);

} // namespace talvero
