// Cost of the Sylvester solve of the packed-block model of the minimal-basis
// Fock analysis (A X + X B = -Q through the LDL^T factor of the Kronecker
// sum, order m n) against the block size of a minimal basis: 1 (H), 4
// (C-F), 9 (with d) and 16 (with f), for a square block pair m = n; with
// its forward derivative and its adjoint, which factor the same matrix. One
// process; microseconds per call, best of five runs.
// Measured here (one core): solve 0.026, 1.0, 34, 880 us; derivative and
// adjoint 0.046, 1.5-1.6, 40, 920-940 us for n_b = 1, 4, 9, 16 (order 1,
// 16, 81, 256): the factorisation of the order-n_b^2 Kronecker sum
// dominates and grows as n_b^6, against n_b^3 for the eigenbasis
// denominator operator (mbfx_denominators_bench: 3.9 us at n_b = 16).
// Run: build/bench/mbfx_sylvester_bench
#include "analysis/mbf_fock/mbfx_packed_model.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;
using dvec = std::vector<double>;

dvec values(int n, double phase) {
  dvec v(n);
  for (int k = 0; k < n; ++k) v[k] = 0.5 * std::sin(phase + 1.3 * k);
  return v;
}

// A packed positive matrix of order n: small off-diagonal entries and a
// diagonal from 1.5 up.
dvec positive_packed(int n, double phase) {
  dvec a = values(n * (n + 1) / 2, phase);
  for (auto& x : a) x *= 0.2 / n;
  for (int p = 0; p < n; ++p) a[p * (p + 3) / 2] = 1.5 + 0.1 * p;
  return a;
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  std::printf("%6s %8s %12s %12s %12s\n", "n_b", "order", "solve", "derivative", "adjoint");
  for (int n : {1, 4, 9, 16}) {
    const int nn = n * n, np = n * (n + 1) / 2;
    const dvec A = positive_packed(n, 0.1), B = positive_packed(n, 0.5);
    const dvec dA = values(np, 0.7), dB = values(np, 0.9);
    const dvec Q = values(nn, 0.3), Y = values(nn, 1.1);
    dvec X(nn), gA(np), gB(np);
    const int calls = 2000000 / (nn * nn * nn / 6 + 50) + 10;
    auto per_call = [&](auto&& f) {
      return 1e6 * bench::best_seconds([&] {
        for (int c = 0; c < calls; ++c) f();
      }, 5) / calls;
    };
    const double t0 =
        per_call([&] { oos_sylvester_solve(X.data(), Q.data(), A.data(), B.data(), n, n); });
    const double t1 = per_call([&] {
      oos_sylvester_solve_deriv(X.data(), Q.data(), A.data(), B.data(), dA.data(), dB.data(), n, n);
    });
    const double t2 = per_call([&] {
      oos_sylvester_solve_adjoint(gA.data(), gB.data(), Q.data(), Y.data(), A.data(), B.data(), n,
                                  n);
    });
    std::printf("%6d %8d %12.3f %12.3f %12.3f\n", n, nn, t0, t1, t2);
  }
  return 0;
}
