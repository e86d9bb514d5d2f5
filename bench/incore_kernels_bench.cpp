// Time of the closed-shell doubles terms of one coupled-cluster iteration,
// the loop kernels (flag 0) against their matrix-product forms (flag 1), for
// random pair-symmetric amplitudes and integrals: the terms linear in the
// doubles (Fock action, ladders, rings) and the terms quadratic in the
// doubles; also the triples energy per occupied triple. Best of a few calls.
// Run: build/bench/incore_kernels_bench [repeats]
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include "bench_support.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace talvero;
using Vec = std::vector<double>;

// Draws from a fixed seed, so each run of the benchmark and both kernel forms work on the same
// numbers, uniform in -0.1 to 0.1.
Vec random(std::size_t n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  Vec x(n);
  for (double& y : x) y = u(gen);
  return x;
}

// X[i][j][a][b] = X[j][i][b][a].
void pair_symmetrize(Vec& X, int o, int v) { ick_t2_symmetrize(X.data(), o, v); }

// An array with the eightfold symmetry of Rvvvv[a][b][c][d] = (ac|bd) (and
// the same for Roooo), from a random symmetric matrix of pairs.
Vec four_index(int n, unsigned seed) {
  // The products are formed in std::size_t because the arrays hold n^4 elements. For n = 100 that
  // is 1e8 doubles, 0.8 GB, and M and R are both alive until the return.
  const std::size_t n2 = std::size_t(n) * n;
  Vec M = random(n2 * n2, seed), R(n2 * n2);
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) {
          // (ac|bd) symmetric under a<->c, b<->d and (ac)<->(bd)
          auto at = [&](int p, int q, int r, int s) { return M[((std::size_t(p) * n + q) * n + r) * n + s]; };
          // Summing one random element over its eight equivalent index orders makes the result
          // symmetric, since a swap only permutes the terms. Exchanging a and c, for example,
          // turns the first term into the second and the fifth into the seventh.
          R[((std::size_t(a) * n + b) * n + c) * n + d] =
              at(a, c, b, d) + at(c, a, b, d) + at(a, c, d, b) + at(c, a, d, b) + at(b, d, a, c) +
              at(d, b, a, c) + at(b, d, c, a) + at(d, b, c, a);
        }
  return R;
}

// Prepares all inputs once, outside the timed lambdas, then times each kernel on them. Only times
// are reported; the values left in R and R1 are not compared between the two forms.
void doubles_terms(int o, int v, int repeats) {
  const std::size_t ov = std::size_t(o) * v, n = ov * ov;
  Vec T = random(n, 1), K = random(n, 2), J = random(n, 3), R(n);
  pair_symmetrize(T, o, v);
  pair_symmetrize(K, o, v);
  pair_symmetrize(J, o, v);
  Vec Foo = random(std::size_t(o) * o, 4), Fvv = random(std::size_t(v) * v, 5);
  // Copies the upper triangle onto the lower. Working in place is fine because the elements read,
  // with j < i as row, are never written by this loop.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < i; ++j) Foo[std::size_t(i) * o + j] = Foo[std::size_t(j) * o + i];
  for (int a = 0; a < v; ++a)
    for (int b = 0; b < a; ++b) Fvv[std::size_t(a) * v + b] = Fvv[std::size_t(b) * v + a];
  const Vec Roooo = four_index(o, 6), Rvvvv = four_index(v, 7);
  // Both kernels must keep the same parameter list, because the conditional picks one of two
  // function pointers and a single argument list serves either.
  auto linear = [&](bool gemm) {
    return bench::best_seconds(
        [&] {
          (gemm ? ick_t2_residual_rings_gemm : ick_t2_residual_t2_linear)(R.data(), T.data(), Foo.data(), Fvv.data(),
                                                                          Roooo.data(), J.data(), K.data(),
                                                                          Rvvvv.data(), o, v);
        },
        repeats);
  };
  // T is passed for both amplitude arguments, which makes the timed term quadratic in the same
  // doubles.
  auto quadratic = [&](bool gemm) {
    return bench::best_seconds(
        [&] {
          (gemm ? ick_t2_residual_quadratic_ccd_gemm : ick_t2_residual_quadratic_ccd)(R.data(), T.data(), T.data(),
                                                                                      K.data(), o, v, 1.0);
        },
        repeats);
  };
  // The remaining kernels of one closed-shell CCSD iteration (singles and
  // the terms with singles), the same in both forms.
  const Vec T1 = random(ov, 8), Fvo = random(ov, 9), Rvooo = random(ov * o * o, 10), Rvvvo = random(ov * v * v, 11);
  Vec R1(ov);
  const auto time = [&](auto&& run) { return bench::best_seconds(run, repeats); };
  // A braced list is evaluated from left to right, so the kernels run in the order written. The
  // second printf labels these entries by position, so a kernel added or moved here needs the same
  // change there.
  const double singles[] = {
      time([&] { ick_t1_residual_t1_linear(R1.data(), T1.data(), Foo.data(), Fvv.data(), J.data(), K.data(), o, v); }),
      time([&] { ick_t1_residual_from_t2(R1.data(), T.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), o, v); }),
      time([&] { ick_t2_residual_from_t1(R.data(), T1.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), o, v); }),
      time([&] { ick_t2_oo_vv_intermediates(R1.data(), T1.data(), T.data(), K.data(), o, v, 1.0); }),
      time([&] {
        ick_t2_residual_nonlinear(R.data(), T1.data(), T.data(), Fvo.data(), Rvooo.data(), Rvvvo.data(), o, v, 1.0);
      }),
      time([&] { ick_t2_terms_from_two_singles(R.data(), T1.data(), T1.data(), K.data(), o, v, -1.0 / 12.0); })};
  // The sum covers the six kernels above. The response kernel timed next is printed separately and
  // does not enter the iteration totals.
  double rest = 0.0;
  for (double t : singles) rest += t;
  // The bilinear kernel of the coupled-cluster response (once per Z iteration).
  const double general = time([&] {
    ick_t2_residual_quadratic_general(R1.data(), R.data(), T1.data(), T.data(), T.data(), Fvo.data(),
                                      Rvooo.data(), Rvvvo.data(), o, v, 1.0);
  });
  // A printed ratio is loop time over product time, so 0.8 s against 0.2 s shows as 4.0x. Since
  // rest is added to both iteration totals, the gain for the whole iteration is smaller than the
  // ratios of the separate terms suggest.
  const double l0 = linear(false), l1 = linear(true), q0 = quadratic(false), q1 = quadratic(true);
  std::printf(" o=%3d v=%4d  linear: loops %8.4f s  products %8.4f s (%5.1fx)   quadratic: loops %8.4f s"
              "  products %8.4f s (%5.1fx)   singles terms %8.4f s   CCSD iteration %8.4f s / %8.4f s\n",
              o, v, l0, l1, l0 / l1, q0, q1, q0 / q1, rest, l0 + q0 + rest, l1 + q1 + rest);
  std::printf("        singles terms: t1_linear %.4f  t1_from_t2 %.4f  t2_from_t1 %.4f  oo_vv %.4f  t2_nonlinear %.4f"
              "  two_singles %.4f s   response bilinear %.4f s\n",
              singles[0], singles[1], singles[2], singles[3], singles[4], singles[5], general);
  // Flushing shows the finished size before the next one starts.
  std::fflush(stdout);
}

// Times a single call of the triples energy; the repeat count from the command line does not reach
// this function.
void triples(int o, int v) {
  const std::size_t ov = std::size_t(o) * v;
  const Vec t1 = random(ov, 1), t2 = random(ov * ov, 2), K = random(ov * ov, 3), O = random(ov * o * o, 4),
            V = random(ov * v * v, 5);
  Vec Foo(std::size_t(o) * o, 0.0), Fvv(std::size_t(v) * v, 0.0);
  // The Fock matrices are diagonal, with occupied energies from -1.0 downwards and virtual ones
  // from 0.5 upwards. Three occupied minus three virtual energies is therefore at most -3.0 - 1.5
  // = -4.5, which keeps such a denominator away from zero.
  for (int i = 0; i < o; ++i) Foo[std::size_t(i) * o + i] = -1.0 - 0.1 * i;
  for (int a = 0; a < v; ++a) Fvv[std::size_t(a) * v + a] = 0.5 + 0.05 * a;
  double e32 = 0.0, e31 = 0.0;
  const double t = bench::best_seconds(
      [&] {
        ick_energy_t3_doubles_singles(t1.data(), t2.data(), Foo.data(), Fvv.data(), K.data(), O.data(), V.data(),
                                      &e32, &e31, o, v);
      },
      1);
  // Counts o choices of one index times o(o + 1)/2 unordered pairs of the other two, which gives
  // 75 for o = 5 and 550 for o = 10. The leading double keeps the whole product in floating point.
  const double triples = double(o) * o * (o + 1) / 2;
  std::printf(" (T) o=%3d v=%4d  %8.3f s, %8.3f ms per occupied triple\n", o, v, t, 1e3 * t / triples);
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  // Read after run_mpi_start, which receives argc and argv by address. Text that is not a number
  // becomes 0 through atoi and is passed on as it is.
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 2;
  // Sets up the memory stack before the first kernel call. The benchmark's own arrays are
  // std::vectors and come from the heap in addition to it.
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  std::printf(" closed-shell doubles terms of one iteration, best of %d\n", repeats);
  // The first entry names std::pair so that the type of the list can be deduced; the bare braces
  // after it convert to that type.
  for (auto [o, v] : {std::pair{5, 20}, {5, 53}, {10, 50}, {20, 40}, {10, 80}, {5, 100}})
    doubles_terms(o, v, repeats);
  for (auto [o, v] : {std::pair{5, 53}, {10, 50}}) triples(o, v);
  run_mpi_stop();
  return 0;
}
