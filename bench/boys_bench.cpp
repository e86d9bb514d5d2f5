// Boys function evaluations per second (gint_boys, one call per primitive
// combination) for several highest orders over spreads of T, best of several
// timed batches; then the Hermite auxiliary table built from such a sequence,
// per order. Run: build/bench/boys_bench
#include "integrals/hermite/boys.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Timed loops add their results here; a volatile write is observable, so the optimizer cannot drop
// the calls that produced them.
volatile double sink = 0.0;

// Runs batch five times and returns the shortest wall time in seconds, since interference from
// other work only lengthens a run. The start value 1e30 gives way to the first measurement.
template <class F>
double best_seconds(F&& batch) {
  double best = 1e30;
  for (int b = 0; b < 5; ++b) {
    const auto t0 = std::chrono::steady_clock::now();
    batch();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  return best;
}

} // namespace

int main() {
  using namespace talvero;
  // Must stay a multiple of BOYS_LANES: the lane loop advances by that many points and hands over
  // bare pointers, so a remainder would run past the end of T.
  constexpr int kPoints = 4096;
  struct Spread {
    const char* name;
    double lo, hi;
  };
  const Spread spreads[] = {{"T in [0,1)", 0.0, 1.0},
                            {"T in [0,30)", 0.0, 30.0},
                            {"T in [0,120)", 0.0, 120.0},
                            {"T in [60,200)", 60.0, 200.0}};
  std::mt19937_64 rng(1);
  double out[BOYS_MAX_ORDER + 1];
  gint_boys(out, 0, 1.0, 1.0, 1.0);   // builds the table outside the timing

  // Best seconds of reps sweeps of the scalar gint_boys over the points T.
  const auto scalar_seconds = [&](const std::vector<double>& T, int m, int reps) {
    return best_seconds([&] {
      double acc = 0.0;
      for (int r = 0; r < reps; ++r)
        for (int i = 0; i < kPoints; ++i) {
          gint_boys(out, m, T[i], 1.0, 1.0);
          acc += out[m];
        }
      // One volatile update per batch, outside both loops, keeps its cost out of the per-call
      // figure.
      sink = sink + acc;
    });
  };

  std::printf("gint_boys: million evaluations per second (ns per call)\n");
  std::printf("%-15s", "spread");
  for (int m : {0, 4, 8, 16}) std::printf("      mmax=%-2d      ", m);
  std::printf("\n");
  for (const Spread& s : spreads) {
    std::uniform_real_distribution<double> U(s.lo, s.hi);
    std::vector<double> T(kPoints);
    for (double& t : T) t = U(rng);
    std::printf("%-15s", s.name);
    for (int m : {0, 4, 8, 16}) {
      const int reps = 200;
      const double sec = scalar_seconds(T, m, reps);
      // For example, 200 * 4096 = 819200 calls in 0.008192 s print as 100.00 million per second
      // and 10.0 ns.
      const double calls = double(reps) * kPoints;
      std::printf("  %8.2f (%6.1f ns)", calls / sec * 1e-6, sec / calls * 1e9);
    }
    std::printf("\n");
  }

  // The lane form over the same points, BOYS_LANES couples a call.
  std::printf("\ngint_boys_lanes: ns per couple (scalar gint_boys in brackets)\n");
  std::printf("%-15s", "spread");
  for (int m : {0, 2, 4, 8}) std::printf("      mmax=%-2d      ", m);
  std::printf("\n");
  for (const Spread& s : spreads) {
    std::uniform_real_distribution<double> U(s.lo, s.hi);
    std::vector<double> T(kPoints), one(kPoints, 1.0);
    for (double& t : T) t = U(rng);
    std::printf("%-15s", s.name);
    for (int m : {0, 2, 4, 8}) {
      const int reps = 200;
      double lanes[(BOYS_MAX_ORDER + 1) * BOYS_LANES];
      const double sec = best_seconds([&] {
        double acc = 0.0;
        for (int r = 0; r < reps; ++r)
          for (int i = 0; i < kPoints; i += BOYS_LANES) {
            gint_boys_lanes(lanes, m, T.data() + i, one.data() + i, one.data() + i);
            // Results are grouped by order with BOYS_LANES values each, so this reads the first
            // lane of order m.
            acc += lanes[m * BOYS_LANES];
          }
        sink = sink + acc;
      });
      // The generator has moved on since the first table, so the scalar call is timed again on
      // this T and both figures in a cell cover the same points.
      const double scalar = scalar_seconds(T, m, reps);
      const double calls = double(reps) * kPoints;
      std::printf("  %6.1f (%6.1f) ns  ", sec / calls * 1e9, scalar / calls * 1e9);
    }
    std::printf("\n");
  }

  std::printf("\nirec_hermite_r: microseconds per table\n");
  std::vector<double> table(HERMITE_TABLE_DOUBLES, 0.0);
  const double P[3] = {0.3, -0.7, 0.9};
  for (int n : {2, 4, 6, 8, 10, 12, 16, 20, 24}) {
    double seq[BOYS_MAX_ORDER + 1];
    gint_boys(seq, n, 1.39, 0.8, 1.0);
    // Repeats shrink as the table grows: n = 2 gives a divisor of 15 and 26666 repeats, n = 12
    // gives 1820 and 219, and from n = 16 on the floor of 200 applies.
    const int reps = std::max(200, 400000 / ((n + 1) * (n + 2) * (n + 3) * (n + 4) / 24));
    const double sec = best_seconds([&] {
      for (int r = 0; r < reps; ++r) {
        irec_hermite_r(table.data(), seq, P, n);
        sink = sink + table[n];
      }
    });
    std::printf("  n=%2d  %9.3f us\n", n, sec / reps * 1e6);
  }
  return 0;
}
