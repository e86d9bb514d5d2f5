// Pieces of the THERMOSTAT trajectory: the arc step, the random forces and
// the histograms collected along the path.
#include "geometry/dynamics/thermostat.hpp"
#include "geometry/paths/path_helpers.hpp"
#include "numeric/kernels/special_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Curvature at or below which the path counts as a straight line; it keeps the divisions by k and
// k * k in dyn_arc_step away from zero.
constexpr double kStraight = 0x1p-40;
constexpr double kPiTrajectoryTools = 3.14159265358979323846;

double dot_trajectory_tools(const double* a, const double* b, int n) {
  double s = 0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Rounding can carry an argument just past 1, where asin gives NaN; the clamp turns that into a
// quarter turn.
double clamped_asin(double x) { return std::asin(std::clamp(x, -1.0, 1.0)); }

} // namespace

// Overwrites x with the displacement along a circular arc that leaves in direction u and bends
// towards g. u must have unit length, or the projection does not leave g perpendicular to it. g is
// changed for the caller too. kappa, sigma and s may be null, and w is read only for sigma.
void dyn_arc_step(double* x, const double* u, double* g, const double* w, double* s, double* sigma,
                  double d, double a, double* kappa, int n, int mode) {
  const double ug = dot_trajectory_tools(u, g, n);
  for (int i = 0; i < n; ++i) g[i] -= ug * u[i];
  const double k = std::sqrt(dot_trajectory_tools(g, g, n));
  if (kappa) *kappa = k;
  if (sigma) {
    const double uw = dot_trajectory_tools(u, w, n);
    *sigma = k > kStraight ? clamped_asin(k * uw) / k : uw;
  }
  // A negative mode takes d as the arc length itself. Mode 0 takes d as the chord 2 sin(k len / 2)
  // / k and inverts it: k = 1 and d = 1 give len = 1.047. A chord longer than the diameter 2 / k
  // ends at the half circle.
  double len = d;
  if (mode > 0)
    dyn_arc_step_limit(&len, u, g, n, k, d, a);
  else if (mode == 0 && k > kStraight)
    len = 2 / k * clamped_asin(0.5 * k * d);
  if (k > kStraight) {
    const double a1 = std::sin(k * len) / k, h = std::sin(0.5 * k * len);
    // 2 h^2 equals 1 - cos(k len) but keeps its digits when the angle is small.
    const double a2 = 2 * h * h / (k * k);
    for (int i = 0; i < n; ++i) x[i] = a1 * u[i] + a2 * g[i];
  } else {
    for (int i = 0; i < n; ++i) x[i] = len * u[i];
  }
  if (s) *s = len;
}

// offsets needs T + 1 entries; the bins of coordinate v are offsets[v] up to offsets[v + 1], and
// the return value is the size counts must have.
int dyn_histo_layout(int* offsets, double* widths, const int* list, const double* values,
                     const double* steps, int T) {
  offsets[0] = 0;
  for (int v = 0; v < T; ++v) {
    const int kind = list[5 * v];
    const double w = kind <= 1 ? steps[0] : kind == 2 ? steps[1] : steps[2];
    int nbins = 1;
    if (kind > 1) {
      // The step is shrunk so that whole bins fill pi exactly: a step of 0.5 gives q = 7 and a
      // width of 0.449, hence 7 bins for an angle and 14 for a torsion over 2 pi.
      const int q = std::max(1, static_cast<int>(std::ceil(kPiTrajectoryTools / w)));
      nbins = kind == 2 ? q : 2 * q;
      widths[v] = kPiTrajectoryTools / q;
    } else {
      // At least one bin, also for a bond range of 0.
      nbins = std::max(1, static_cast<int>(std::ceil(values[v] / w)));
      widths[v] = w;
    }
    offsets[v + 1] = offsets[v] + nbins;
  }
  return offsets[T];
}

void dyn_histo_add(int* counts, const int* offsets, const int* list, const double* values,
                   const double* widths, int T) {
  for (int v = 0; v < T; ++v) {
    double x = values[v];
    // Torsion bins run from 0 to 2 pi, so a value of -0.5 is counted at 5.783.
    if (list[5 * v] > 2 && x < 0) x += 2 * kPiTrajectoryTools;
    const int nbins = offsets[v + 1] - offsets[v];
    const double b = std::floor(x / widths[v]);
    // Values outside the range go to the end bins. The comparison is made in double, before the
    // cast, so a huge value cannot overflow the int.
    const int bin = b < 0 ? 0 : b >= nbins ? nbins - 1 : static_cast<int>(b);
    ++counts[offsets[v] + bin];
  }
}

void dyn_histo_print(const int* counts, const int* offsets, const int* list, const double* widths,
                     int T, long npoints) {
  static const char* const titles[3] = {"\nh1># Bond", "\nh2># Angle", "\nh3># Torsion"};
  for (int kind = 1; kind <= 3; ++kind) {
    int first = -1, last = -1;
    double width = -1;
    bool bad = false;
    for (int v = 0; v < T; ++v) {
      if (list[5 * v] != kind) continue;
      for (int b = 0; b < offsets[v + 1] - offsets[v]; ++b) {
        if (counts[offsets[v] + b] == 0) continue;
        if (width < 0) width = widths[v];
        // Coordinates of one kind share the printed rows, so those with counts must agree on the
        // bin width; otherwise the whole kind is skipped with an error line.
        if (widths[v] != width || widths[v] < 0) bad = true;
        first = first < 0 ? b : std::min(first, b);
        last = std::max(last, b);
      }
    }
    if (bad) {
      std::printf("error!\n");
      continue;
    }
    if (first < 0) continue;
    std::printf("%s\n", titles[kind - 1]);
    // A kind has kind + 1 atoms, each on its own header line, printed 1-based.
    for (int m = 1; m <= kind + 1; ++m) {
      std::printf("h%d>#%9s", kind, "");
      for (int v = 0; v < T; ++v)
        if (list[5 * v] == kind) std::printf(" %8d", list[5 * v + m] + 1);
      std::printf("\n");
    }
    for (int b = first; b <= last; ++b) {
      const double centre = (b + 0.5) * width;
      if (kind == 1)
        std::printf("h%d>%10.6lf", kind, centre * 0.529177249);
      else
        std::printf("h%d>%10.4lf", kind, centre * 57.29577951308232);
      for (int v = 0; v < T; ++v) {
        if (list[5 * v] != kind) continue;
        // Bonds can differ in their number of bins; a column that ends before row b shows zero.
        const int c = b < offsets[v + 1] - offsets[v] ? counts[offsets[v] + b] : 0;
        std::printf(" %8.6lf", static_cast<double>(c) / npoints);
      }
      std::printf("\n");
    }
  }
}

void dyn_radial_histo_add(int* counts, const double* X, const double* centre, int nbins, int N,
                          double c2) {
  for (int i = 0; i < N; ++i) {
    const double* p = X + 3 * i;
    const double r = std::sqrt((p[0] - centre[0]) * (p[0] - centre[0]) +
                               (p[1] - centre[1]) * (p[1] - centre[1]) +
                               (p[2] - centre[2]) * (p[2] - centre[2]));
    const double b = std::floor(r / c2);
    // The last bin also collects everything farther out.
    ++counts[b >= nbins - 1 ? nbins - 1 : static_cast<int>(b)];
  }
}

void dyn_radial_histo_print(const int* counts, int nbins, long npoints, double c2) {
  // Stays 0 when no bin beyond the first is filled, so at least one row is printed.
  int last = 0;
  for (int i = nbins - 1; i >= 1; --i)
    if (counts[i] != 0) {
      last = i;
      break;
    }
  std::printf("\n    r              n\n");
  long cumulative = 0;
  constexpr double kFourPiThirds = 4.1887902047863905;
  for (int i = 1; i <= last + 1; ++i) {
    const double rin = (i - 1) * c2, rout = i * c2;
    cumulative += counts[i - 1];
    // The shell is shown by its volume-mean radius.
    const double r = std::cbrt(0.5 * (rin * rin * rin + rout * rout * rout));
    // The last two columns are number densities per path point: first within this shell, then
    // averaged over the full sphere out to rout.
    std::printf(" %10.6lf %8d %11.8lf %11.8lf\n", r, counts[i - 1],
                counts[i - 1] / (kFourPiThirds * (rout * rout * rout - rin * rin * rin) * npoints),
                cumulative / (kFourPiThirds * rout * rout * rout * npoints));
  }
}

} // namespace talvero
