// Throughput of the denominator operator of the minimal-basis Fock analysis
// (value, forward derivative, reverse-mode gradient and the gradient of the
// derivative form, for one block pair) and of the elementwise division
// kernels it is built on, for the block sizes of a minimal basis: 1 (H), 4
// (C-F), 9 (Na-Ar with d) and 16 (with f), square pairs n_b x n_b. One
// process; microseconds per call, best of five runs.
// Measured here (one core): divide 0.004, 0.012, 0.067, 0.20 us; operator
// 0.21, 0.47, 1.6, 3.9 us; derivative and adjoint 0.51-0.55, 1.2, 4.0,
// 9.5 us; adjoint of the derivative 1.2, 2.6, 8.8, 21 us for n_b = 1, 4, 9,
// 16. The elementwise kernels take 0.005-0.02 us at n_b = 1 and 0.19-0.9 us
// at n_b = 16 (the second derivative and the derivative adjoint the most).
// The small blocks are dominated by the fixed cost of the tiled product
// (panel packing), not by the arithmetic.
// Run: build/bench/mbfx_denominators_bench
#include "analysis/mbf_fock/mbfx_denominators.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace talvero;
using dvec = std::vector<double>;

dvec values(int n, double phase, double shift) {
  dvec v(n);
  for (int k = 0; k < n; ++k) v[k] = shift + 0.5 * std::sin(phase + 1.3 * k);
  return v;
}

// Microseconds per call of f, best of five runs of calls calls.
template <class F>
double per_call(int calls, F&& f) {
  return 1e6 * bench::best_seconds([&] {
    for (int c = 0; c < calls; ++c) f();
  }, 5) / calls;
}

// The eigenbasis denominator operator: value, derivative, adjoint and
// adjoint of the derivative.
void operator_table() {
  std::printf("%6s %12s %12s %12s %12s %12s\n", "n_b", "divide", "operator", "derivative", "adjoint",
              "deriv-adj");
  for (int n : {1, 4, 9, 16}) {
    const int nn = n * n;
    const dvec Q = values(nn, 0.1, 0.0), G = values(nn, 0.7, 0.0), R = values(nn, 0.3, 0.0);
    const dvec dR = values(nn, 0.9, 0.0), e = values(n, 0.2, 1.5), de = values(n, 0.4, 0.0);
    dvec X(nn), gR(nn), ge(n);
    const int calls = 200000 / (n * n) + 100;
    const double t0 =
        per_call(calls, [&] { mbfx_divide_energy_sums(X.data(), Q.data(), e.data(), e.data(), n, n); });
    const double t1 = per_call(calls, [&] {
      mbfx_apply_denominator(X.data(), Q.data(), R.data(), R.data(), e.data(), e.data(), n, n, 1,
                             1);
    });
    const double t2 = per_call(calls, [&] {
      mbfx_apply_denominator_deriv(X.data(), Q.data(), R.data(), R.data(), e.data(), e.data(),
                                   dR.data(), dR.data(), de.data(), de.data(), n, n, 1);
    });
    const double t3 = per_call(calls, [&] {
      mbfx_apply_denominator_adjoint(gR.data(), gR.data(), ge.data(), ge.data(), Q.data(), G.data(),
                                     R.data(), R.data(), e.data(), e.data(), n, n, 1);
    });
    const double t4 = per_call(calls, [&] {
      mbfx_apply_denominator_deriv_adjoint(gR.data(), gR.data(), ge.data(), ge.data(), G.data(),
                                           Q.data(), R.data(), R.data(), e.data(), e.data(),
                                           dR.data(), dR.data(), de.data(), de.data(), n, n, 1);
    });
    std::printf("%6d %12.3f %12.3f %12.3f %12.3f %12.3f\n", n, t0, t1, t2, t3, t4);
  }
}

// The elementwise kernels on one n x n block pair. The in-place adjoints get
// fresh inputs on every call (the copy is part of their figure), so that
// repeated scaling does not run into subnormal numbers.
void elementwise_table() {
  std::printf("\n%6s %10s %10s %10s %10s %10s %10s %10s %10s\n", "n_b", "scaled", "with-d",
              "second-d", "sums-d", "sums-adj", "sd-adj", "e-grad", "e-grad-d");
  for (int n : {1, 4, 9, 16}) {
    const int nn = n * n;
    const dvec Q = values(nn, 0.1, 0.0), dQ = values(nn, 0.6, 0.0), v = values(n, 0.2, 1.5);
    const dvec q = values(n, 0.8, 1.2), dv = values(n, 0.4, 0.0), dq = values(n, 1.0, 0.0);
    const dvec dv2 = values(n, 1.4, 0.0), dq2 = values(n, 1.7, 0.0), B = values(nn, 0.5, 0.0);
    dvec X(nn), dX(nn), dX2(nn), dXX(nn), M(nn), dM(nn), E(nn), dE(nn), gv(n), gq(n);
    const int calls = 200000 / (n * n) + 100;
    const auto fresh = [&] {
      std::memcpy(M.data(), Q.data(), sizeof(double) * nn);
      std::memcpy(E.data(), B.data(), sizeof(double) * nn);
      std::memcpy(dM.data(), dQ.data(), sizeof(double) * nn);
      std::memcpy(dE.data(), Q.data(), sizeof(double) * nn);
    };
    const double t0 = per_call(calls, [&] {
      mbfx_divide_scaled_denominator(X.data(), Q.data(), v.data(), q.data(), n, n, 0.5, 0.25);
    });
    const double t1 = per_call(calls, [&] {
      mbfx_divide_denominator_with_deriv(X.data(), dX.data(), Q.data(), v.data(), q.data(),
                                         dv.data(), 0.5, 0.25, dq.data(), n, n);
    });
    const double t2 = per_call(calls, [&] {
      mbfx_divide_denominator_second_deriv(X.data(), dX.data(), dX2.data(), dXX.data(), Q.data(),
                                           v.data(), 0.5, 0.25, q.data(), dv.data(), dq.data(),
                                           dv2.data(), dq2.data(), n, n);
    });
    const double t3 = per_call(calls, [&] {
      mbfx_divide_energy_sums_deriv(X.data(), dX.data(), Q.data(), dQ.data(), v.data(), q.data(),
                                    dv.data(), dq.data(), n, n);
    });
    const double t4 = per_call(calls, [&] {
      fresh();
      mbfx_divide_energy_sums_adjoint(M.data(), E.data(), gv.data(), gq.data(), v.data(), q.data(),
                                      n, n);
    });
    const double t5 = per_call(calls, [&] {
      fresh();
      mbfx_divide_energy_sums_deriv_adjoint(E.data(), dE.data(), M.data(), dM.data(), gv.data(),
                                            gq.data(), v.data(), q.data(), dv.data(), dq.data(), n,
                                            n);
    });
    const double t6 = per_call(calls, [&] {
      mbfx_denominator_energy_grad(Q.data(), B.data(), gv.data(), gq.data(), v.data(), q.data(),
                                   0.5, 0.25, n, n);
    });
    const double t7 = per_call(calls, [&] {
      mbfx_denominator_energy_grad_deriv(Q.data(), B.data(), gv.data(), gq.data(), v.data(),
                                         q.data(), 0.5, 0.25, dv.data(), dq.data(), n, n);
    });
    std::printf("%6d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", n, t0, t1, t2, t3,
                t4, t5, t6, t7);
  }
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  operator_table();
  elementwise_table();
  return 0;
}
