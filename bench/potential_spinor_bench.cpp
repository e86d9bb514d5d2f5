// Two-spinor potential matrices and pair densities of one atom pair against
// the real five-operator potential kernel over the same primitive pairs:
// microseconds per primitive pair for shells of angular momentum L on both
// atoms (three primitives each, four coefficient sets), best of several runs.
// Run: build/bench/potential_spinor_bench
#include "bench_support.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/potential_spinor.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using namespace talvero::bench;

// One shell of angular momentum L with three primitives and distinct
// coefficients in all four sets.
shell_set_rec* shell_set(int L, double scale) {
  shell_input_rec in{};
  in.L = L;
  in.n = 3;
  const double e[3] = {4.0 * scale, 1.1 * scale, 0.3 * scale};
  for (int p = 0; p < 3; ++p) {
    in.exponent[p] = e[p];
    for (int m = 0; m < 4; ++m) in.coef[m][p] = 0.3 + 0.1 * p + 0.05 * m;
  }
  return bas_shell_set_build(&in, 1, 2);
}

} // namespace

int main() {
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const double A[3] = {0.0, 0.0, 0.0}, B[3] = {0.4, -0.9, 1.3};
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::printf("\n  L   pairs  real 5-op (us/pair)  spinor matrix (us/pair)"
              "  spinor density (us/pair)\n");
  for (int L = 0; L <= 4; ++L) {
    void* mark = mem(nullptr, 8, 1);
    shell_set_rec* sa = shell_set(L, 1.0);
    shell_set_rec* sb = shell_set(L, 0.8);
    prim_pair_rec* list = nullptr;
    int n = 0;
    gint_pairs_by_exponent(&list, &n, A, B, sa, sb, 0.0, 2, 1, 0, 0);
    for (int k = 0; k < n; ++k)
      for (int e = 0; e < gint_ncomp(list[k].Lsum); ++e) list[k].buf2[e] = u(rng);
    const std::size_t nf2 = static_cast<std::size_t>(sa->nf) * sb->nf;
    std::vector<double> real(5 * nf2), spin(16 * nf2), dens(16 * nf2);
    for (double& x : dens) x = u(rng);
    const int reps = 5, inner = 200;
    const double t_real = best_seconds(
        [&] {
          for (int i = 0; i < inner; ++i)
            gint_prim_2c_multi(list, nullptr, A, B, sa, sb, real.data(), n, 5, 1, 1);
        },
        reps);
    const double t_spin = best_seconds(
        [&] {
          for (int i = 0; i < inner; ++i)
            gint_prim_2c_spinor(list, n, A, B, sa, sb, spin.data(), 1);
        },
        reps);
    const double t_dens = best_seconds(
        [&] {
          for (int i = 0; i < inner; ++i)
            gint_prim_1e_stl_spinor(list, n, A, B, sa, sb, dens.data(), 1);
        },
        reps);
    const double per = 1e6 / (static_cast<double>(inner) * n);
    std::printf("%3d %7d %20.3f %24.3f %25.3f\n", L, n, t_real * per, t_spin * per,
                t_dens * per);
    mem(mark, 0, -1);
  }
  return 0;
}
