// Throughput of the hot vector kernels against plain loops, in GB/s of
// memory traffic (bytes read plus bytes written per call), best of several
// timed batches. Run: build/bench/vector_kernels_bench
#include "numeric/kernels/vector_kernels.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using talvero::i64;

// noinline keeps the loop a real function call instead of letting it merge into the lambda that is
// being timed.
[[gnu::noinline]] void plain_axpy(double* y, const double* x, i64 n, double a) {
  for (i64 i = 0; i < n; ++i) y[i] += a * x[i];
}

[[gnu::noinline]] double plain_dot(const double* x, const double* y, i64 n) {
  double s = 0.0;
  for (i64 i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

[[gnu::noinline]] void plain_copy(double* dst, const double* src, i64 n) {
  for (i64 i = 0; i < n; ++i) dst[i] = src[i];
}

[[gnu::noinline]] void plain_fill(double* x, i64 n, double v) {
  for (i64 i = 0; i < n; ++i) x[i] = v;
}

// Volatile accesses cannot be dropped, so adding each dot product to it keeps the otherwise unused
// results, and the work behind them, alive.
volatile double sink = 0.0;

// Best GB/s over five batches of reps calls each.
double rate(const std::function<void()>& call, double bytes_per_call, long reps) {
  double best = 0.0;
  for (int batch = 0; batch < 5; ++batch) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long r = 0; r < reps; ++r) call();
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    // The guard skips a batch too short for the clock to resolve, which would otherwise divide by
    // zero; if that happens in every batch the rate is 0.
    if (dt.count() > 0) best = std::max(best, bytes_per_call * double(reps) / dt.count() * 1e-9);
  }
  return best;
}

} // namespace

int main() {
  std::printf("%10s  %-8s %10s %10s\n", "n", "kernel", "GB/s", "plain GB/s");
  for (i64 n = 1000; n <= 10000000; n *= 10) {
    std::vector<double> x(n, 1.0), y(n, 0.5);
    // Calls shrink as vectors grow, so each batch touches about 5e7 elements: n = 1000 gives 50000
    // calls, n = 10000000 gives 5.
    const long reps = std::max<long>(3, long(50000000 / n));
    // Bytes in one pass over a vector. axpy reads x and y and writes y, so it counts 3 * w, or
    // 24000 bytes at n = 1000; fill only writes and counts w.
    const double w = 8.0 * double(n);
    struct Row {
      const char* name;
      double bytes;
      std::function<void()> kernel, plain;
    };
    const Row rows[] = {
        {"axpy", 3 * w, [&] { talvero::vec_axpy(y.data(), x.data(), n, 1e-9); },
         [&] { plain_axpy(y.data(), x.data(), n, 1e-9); }},
        {"dot", 2 * w, [&] { sink = sink + talvero::vec_dot(x.data(), y.data(), n); },
         [&] { sink = sink + plain_dot(x.data(), y.data(), n); }},
        {"copy", 2 * w, [&] { talvero::vec_copy(y.data(), x.data(), n); },
         [&] { plain_copy(y.data(), x.data(), n); }},
        {"fill", w, [&] { talvero::vec_fill(y.data(), n, 0.25); }, [&] { plain_fill(y.data(), n, 0.25); }},
    };
    for (const auto& row : rows)
      std::printf("%10lld  %-8s %10.2f %10.2f\n", static_cast<long long>(n), row.name,
                  rate(row.kernel, row.bytes, reps), rate(row.plain, row.bytes, reps));
  }
  return 0;
}
