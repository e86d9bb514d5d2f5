// DM pair-coordinate solvers: for zig-zag chains of 4 to 24 atoms (every
// second atom flagged, atom variables on) the time of one objective
// evaluation, of the full Hessian from L Hessian-vector products and of
// its eigen-decomposition, and the Newton minimiser's iterations and time
// from a common start. Made-up switch targets and weights (no physical DM
// parameter set ships). One process. Measured here (24 atoms, L = 618):
// 1.3e-4 s per objective, 0.23 s per full Hessian, 0.14 s per
// eigen-decomposition, 12 Newton iterations in 5.2 s; from 8 to 24 atoms
// the Hessian grows as about n^3.8 and the eigen-decomposition as about
// n^4.7, so the eigen-solve overtakes the Hessian near 40 atoms.
// Run: build/bench/dm_pair_solvers_bench
#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_solvers.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace talvero;

struct Chain {
  int n;
  std::vector<int> flags;
  std::vector<double> R, S, z, w, fit, x;
  dm_objective_context ctx;
};

Chain chain(int n, int e) {
  Chain c;
  c.n = n;
  for (int a = 0; a < n; ++a) {
    c.flags.push_back(a % 2 == 0);
    c.R.insert(c.R.end(), {1.4 * a, 0.9 * (a % 2), 0.1 * std::sin(a)});
  }
  const int b = dm_count_nonzero(c.flags.data(), n);
  // Switch targets that fall off with the distance.
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const double dx = c.R[3 * i] - c.R[3 * j], dy = c.R[3 * i + 1] - c.R[3 * j + 1];
      const double s = 1.0 / (1.0 + std::exp(2.0 * (std::sqrt(dx * dx + dy * dy) - 2.0)));
      c.S.push_back(s);
      if (c.flags[i] && c.flags[j]) c.S.push_back(0.5 * s);
    }
  for (int a = 0; a < n; ++a) c.z.push_back(c.flags[a] ? 4.0 : 1.0);
  c.w.assign(n + b, 0.6);
  c.fit.assign(n * (n - 1) / 2 + b * (b - 1), 1.0);
  const int P = dm_pair_count(n, b, 0), L = dm_variable_count(c.flags.data(), n, 0, e);
  c.x.assign(L, 0.0);
  for (int k = 0; k < P; ++k) c.x[k] = k < b ? 1.0 : 0.3 + 0.01 * (k % 7);
  for (int a = 0, o = P; a < n && e; o += c.flags[a] ? 10 : 1, ++a) {
    if (!c.flags[a]) {
      c.x[o] = 1.0;
      continue;
    }
    for (int k : {0, 2, 5, 9}) c.x[o + k] = 1.0;
  }
  c.ctx = {c.S.data(), c.z.data(), c.R.data(), 0.3, 0.8, c.w.data(), c.fit.data(),
           c.flags.data(), n, e};
  return c;
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  std::printf("%4s %5s %12s %12s %12s %6s %10s\n", "n", "L", "objective/s", "hessian/s", "eigen/s",
              "iters", "newton/s");
  for (int n : {4, 8, 12, 16, 20, 24}) {
    Chain c = chain(n, 3);
    const int L = static_cast<int>(c.x.size());
    std::vector<double> g(L), col(L), unit(L, 0.0), H(static_cast<std::size_t>(L) * (L + 1) / 2),
        V(static_cast<std::size_t>(L) * L), lambda(L);
    double F = 0;
    const double t_obj =
        bench::best_seconds([&] { dm_objective_ah(&F, g.data(), c.x.data(), c.ctx); }, 3);
    const double t_hess = bench::best_seconds(
        [&] {
          for (int k = 0; k < L; ++k) {
            unit[k] = 1;
            dm_hessvec_ah(col.data(), c.x.data(), unit.data(), c.ctx);
            unit[k] = 0;
            for (int q = 0; q <= k; ++q) H[static_cast<std::size_t>(k) * (k + 1) / 2 + q] = col[q];
          }
        },
        1);
    const double t_eig = bench::best_seconds(
        [&] {
          std::vector<double> A = H;
          eig_sym(A.data(), V.data(), lambda.data(), L);
        },
        1);
    // Newton keeps no state between iterations: one iteration per call
    // counts them.
    dm_solver_settings s;
    s.tolerance = 1e-10;
    s.step = 0.25;
    s.max_iterations = 1;
    int iters = 0;
    const double t_newton = bench::best_seconds(
        [&] {
          std::vector<double> x = c.x;
          for (iters = 1; iters < 64 && dm_opt_newton(x.data(), c.ctx, s) != 0; ++iters) {
          }
        },
        1);
    std::printf("%4d %5d %12.2e %12.2e %12.2e %6d %10.3f\n", n, L, t_obj, t_hess, t_eig, iters,
                t_newton);
  }
  return 0;
}
