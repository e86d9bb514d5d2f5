// Plane rotation, graph search, step-length and selection helpers.
#include "integrals/one_electron/rotation_search_helpers.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace talvero {

// Provides independent numerical helpers that keep no state between calls: a closed-form 2 x 2
// rotation, graph traversal and comparison, step-length searches, column selection and a printed
// formula check. The two step searches define a curve through the origin as a function that fills
// x and returns its block norm, and hand it to bracket_search. When the curvature vector is
// negligible they use straight_step instead, which needs no iteration.
double int1e_rotation_2x2(double* cosine, double* sine, double* det, double a, double b, double c,
                          double d) {
  *det = a * b - d * c;
  // The sign of the determinant selects rotation or reflection. For a = 3, b = 1, c = 0, d = 4 it
  // is 3, so x = y = 4 and cosine = sine = 0.707.
  const double x = *det >= 0.0 ? a + b : b - a;
  const double y = *det >= 0.0 ? d - c : -(d + c);
  const double r = std::sqrt(x * x + y * y);
  if (r == 0.0) {
    *cosine = 1.0;
    *sine = 0.0;
    return 1.0;
  }
  const double inv = 1.0 / r;
  *cosine = x * inv;
  *sine = y * inv;
  return *cosine;
}

int int1e_graph_bfs_order(int* order, int* parent, const int* adjacency, const int* offsets,
                          int n) {
  if (n <= 0) return 0;
  auto* seen = static_cast<unsigned char*>(mem(nullptr, n, 1));
  std::fill(seen, seen + n, 0);
  parent[0] = -1;
  // The start is marked at once, so an edge leading back to it cannot add it again.
  seen[order[0]] = 1;
  int count = 1;
  // The array order is also the queue: j reads while count grows, and the loop ends when the
  // reader catches up.
  for (int j = 0; j < count; ++j) {
    const int v = order[j];
    for (int e = offsets[v]; e < offsets[v + 1]; ++e) {
      const int w = adjacency[e];
      if (seen[w]) continue;
      // Marking on entry rather than on reading keeps repeated edges and self-loops from adding a
      // vertex twice, so order never needs more than n slots.
      seen[w] = 1;
      order[count] = w;
      // The parent is a position, not a vertex: starting at 5 with neighbours 2 and 7, order is 5,
      // 2, 7 and parent is -1, 0, 0.
      parent[count] = j;
      ++count;
    }
  }
  mem(seen, 0, -1);
  return count;
}

namespace {

// Straight step s = target / |g| (nothing when g is zero).
void straight_step(double* x, const double* g, double* s, int n, int b, double target) {
  // The block norm scales with the step, so one division hits the target; a zero g gives s = 0 and
  // x = 0.
  const double norm = vec_max_block_norm(g, n, b);
  *s = norm > 0.0 ? target / norm : 0.0;
  for (int i = 0; i < n; ++i) x[i] = *s * g[i];
}

// The bracketing search shared by both paths: point(t) fills x and returns
// its block norm. first_is_high: the first point always closes the bracket
// (parabola); otherwise a first point below the target ends the search.
template <class Point, class Trace>
double bracket_search(double t, double target, bool first_is_high, Point point, Trace trace) {
  // The lower end starts at t = 0 with norm 0, where both curves begin.
  double low = 0.0, flow = 0.0, high = 0.0, fhigh = 0.0;
  for (int step = 0; step < 64; ++step) {
    const double f = point(t);
    if (step == 0 && !first_is_high && f < target) return t;
    if (f < target && !(step == 0 && first_is_high)) {
      low = t;
      flow = f;
    } else {
      high = t;
      fhigh = f;
    }
    trace(step, low, high, flow, fhigh);
    // Linear interpolation between the ends, or the midpoint when equal norms would divide by
    // zero. Low (0, 0), high (2, 4) and target 1 give 0.5.
    double next = fhigh == flow ? 0.5 * (low + high)
                                : low + (target - flow) * (high - low) / (fhigh - flow);
    const double w = high - low;
    // Staying 1% of the width inside the bracket makes it shrink even if interpolation keeps
    // landing near one end.
    next = std::clamp(next, low + 0.01 * w, high - 0.01 * w);
    t = next;
    // There is no tolerance on the norm: the search stops when rounding puts the new point on an
    // end, or after 64 evaluations.
    if (next == low || next == high) break;
  }
  return t;
}

} // namespace

void int1e_step_length_search(double* x, const double* g, const double* d, double* s, int n,
                              int b, double target) {
  const double dd = vec_dot(d, d, n);
  // Written as a negation so that a NaN also takes the straight path.
  if (!(dd > 0.0)) {
    straight_step(x, g, s, n, b, target);
    return;
  }
  // Whole blocks in n; the first trial t then satisfies t^2 |d| = q target.
  const double q = b > 0 ? static_cast<double>(n / b) : 0.0;
  const auto point = [&](double t) {
    for (int i = 0; i < n; ++i) x[i] = t * g[i] + t * t * d[i];
    return vec_max_block_norm(x, n, b);
  };
  *s = bracket_search(std::sqrt(q * target / std::sqrt(dd)), target, true, point,
                      [](int, double, double, double, double) {});
}

void int1e_arc_step_search(double* x, const double* g, const double* d, double* s, int n, int b,
                           double k, double target, double t0) {
  const double dd = vec_dot(d, d, n);
  // The curve divides by k and k^2, so a tiny k must not reach it; this branch ignores t0 and
  // prints no trace.
  if (dd <= 1e-16 || k <= 1e-8) {
    straight_step(x, g, s, n, b, target);
    return;
  }
  const auto point = [&](double t) {
    // 2 sin^2(t/2) equals 1 - cos t but keeps its digits for small t: at t = 1e-9 it gives 5e-19,
    // where the subtraction gives 0.
    const double sh = std::sin(0.5 * t);
    const double wg = std::sin(t) / k, wd = 2.0 * sh * sh / (k * k);
    for (int i = 0; i < n; ++i) x[i] = wg * g[i] + wd * d[i];
    return vec_max_block_norm(x, n, b);
  };
  const auto trace = [](int step, double lo, double hi, double flo, double fhi) {
    if (run_state.master)
      std::printf("%2d: s=%14.12lf,%14.12lf r=%14.12lf,%14.12lf\n", step, lo, hi, flo, fhi);
  };
  *s = bracket_search(t0, target, false, point, trace) / k;
}

void int1e_select_large_per_column(const double* values, int* selected, int* counts, int m,
                                   int ncol, double fraction) {
  for (int col = 0; col < ncol; ++col) {
    const double* v = values + static_cast<long>(col) * m;
    int* out = selected + static_cast<long>(col) * m;
    std::fill(out, out + m, 0);
    // Starting at 0 means a column without positive values keeps its zeros and drops its
    // negatives, for a positive fraction.
    double top = 0.0;
    for (int k = 0; k < m; ++k) top = std::max(top, v[k]);
    int count = 0;
    // Values 0.9, 0.1, 0.5 with fraction 0.5 keep rows 0 and 2. The padding is also 0, so readers
    // must rely on counts.
    for (int k = 0; k < m; ++k)
      if (v[k] >= fraction * top) out[count++] = k;
    counts[col] = count;
  }
}

int int1e_graph_map_mismatches(const int* target_adjacency, const int* target_offsets,
                               const int* pattern_adjacency, const int* pattern_offsets,
                               const int* map, int n) {
  int missing = 0;
  for (int i = 0; i < n; ++i)
    for (int e = pattern_offsets[i]; e < pattern_offsets[i + 1]; ++e) {
      // Entries of map must be valid target vertices, as they index target_offsets directly. Extra
      // target edges are not counted.
      const int u = map[i], w = map[pattern_adjacency[e]];
      const int* begin = target_adjacency + target_offsets[u];
      const int* end = target_adjacency + target_offsets[u + 1];
      if (std::find(begin, end, w) == end) ++missing;
    }
  return missing;
}

void int1e_halfangle_selftest(int count) {
  if (count <= 0) return; // theta = i pi / count needs count > 0
  for (int i = -count; i <= count; ++i) {
    const double theta = i * std::numbers::pi / count;
    const double s = std::sin(theta), c = std::cos(theta);
    std::printf("s=%18.15lf c=%18.15lf\n", s, c);
    const double h = s * s + c * c;
    double p = 0.0, q = 1.0;
    if (h != 0.0) {
      const double a = std::sqrt(0.25 / h);
      // b is at least sqrt(1/2), so the division by it below is well defined.
      const double b = std::sqrt(std::fabs(c) * a + 0.5);
      const double t = a * s / b;
      p = t;
      q = b;
      // For negative cosine the two values trade places: theta = 2 pi/3 gives b = 0.866 and t =
      // 0.5, hence p = 0.866 and q = 0.5.
      if (c < 0.0 && s >= 0.0) {
        p = b;
        q = t;
      } else if (c < 0.0) {
        p = -b;
        q = -t;
      }
    }
    std::printf("  %18.15lf   %18.15lf\n", std::sin(0.5 * theta), std::cos(0.5 * theta));
    std::printf("  %18.15lf   %18.15lf\n\n", p, q);
  }
}

} // namespace talvero
