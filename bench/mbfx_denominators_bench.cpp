// Throughput of the denominator operator of the minimal-basis Fock analysis
// (value, forward derivative and reverse-mode gradient of one block pair)
// and of the elementwise division it is built on, for the block sizes of a
// minimal basis: 1 (H), 4 (C-F), 9 (Na-Ar with d) and 16 (with f). One
// process; microseconds per call, best of five runs.
// Measured here (one core): divide 0.003, 0.011, 0.064, 0.18 us; operator
// 0.23, 0.45, 1.6, 3.3 us; derivative and adjoint 0.56, 1.1, 4.0, 8.0 us for
// n_b = 1, 4, 9, 16. The small blocks are dominated by the fixed cost of the
// tiled product (panel packing), not by the arithmetic.
// Run: build/bench/mbfx_denominators_bench
#include "analysis/mbf_fock/mbfx_denominators.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;
using dvec = std::vector<double>;

dvec values(int n, double phase, double shift) {
  dvec v(n);
  for (int k = 0; k < n; ++k) v[k] = shift + 0.5 * std::sin(phase + 1.3 * k);
  return v;
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  std::printf("%6s %12s %12s %12s %12s\n", "n_b", "divide", "operator", "derivative", "adjoint");
  for (int n : {1, 4, 9, 16}) {
    const int nn = n * n;
    const dvec Q = values(nn, 0.1, 0.0), G = values(nn, 0.7, 0.0), R = values(nn, 0.3, 0.0);
    const dvec dR = values(nn, 0.9, 0.0), e = values(n, 0.2, 1.5), de = values(n, 0.4, 0.0);
    dvec X(nn), gR(nn), ge(n);
    const int calls = 200000 / (n * n) + 100;
    auto per_call = [&](auto&& f) {
      return 1e6 * bench::best_seconds([&] {
        for (int c = 0; c < calls; ++c) f();
      }, 5) / calls;
    };
    const double t0 =
        per_call([&] { mbfx_divide_energy_sums(X.data(), Q.data(), e.data(), e.data(), n, n); });
    const double t1 = per_call([&] {
      mbfx_apply_denominator(X.data(), Q.data(), R.data(), R.data(), e.data(), e.data(), n, n, 1,
                             1);
    });
    const double t2 = per_call([&] {
      mbfx_apply_denominator_deriv(X.data(), Q.data(), R.data(), R.data(), e.data(), e.data(),
                                   dR.data(), dR.data(), de.data(), de.data(), n, n, 1);
    });
    const double t3 = per_call([&] {
      mbfx_apply_denominator_adjoint(gR.data(), gR.data(), ge.data(), ge.data(), Q.data(), G.data(),
                                     R.data(), R.data(), e.data(), e.data(), n, n, 1);
    });
    std::printf("%6d %12.3f %12.3f %12.3f %12.3f\n", n, t0, t1, t2, t3);
  }
  return 0;
}
