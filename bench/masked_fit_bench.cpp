// Seconds per iteration of the two masked orbital fit solvers against the
// basis size n (atoms of 4 functions 2.5 bohr apart on a line, sphere radius
// 5 and width 2, m = n rows as in the first run of the Newton mode, all
// weights 1, centroids fixed for Newton and optimised for the conjugate
// directions). The Newton solver forms the Hessian of order n(n - 1) from
// n(n - 1) products and diagonalises it: its memory grows as 12 n^4 bytes
// and its time as n^6. Measured here (one process): Newton n = 8, 16, 24,
// 32: 0.003, 0.05, 0.37, 2.1 s per iteration (n = 32: 0.012 GB), so the
// practical limit is n of about 40 (n = 48: about 25 s per iteration; n =
// 200 would need 19 GB and is refused by the memory check); conjugate
// directions n = 50, 100, 200: 0.0025, 0.008, 0.05 s per iteration (6 to
// 11 objective evaluations and two Hessian products each), so a run of
// 1024 iterations at n = 200 takes under a minute.
// Run: build/bench/masked_fit_bench [largest Newton n] [largest conjugate n]
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using namespace talvero;

struct Problem {
  int n, nblk;
  std::vector<int> offs;
  std::vector<double> R, F, B, b;
};

Problem problem(int n) {
  Problem p;
  p.n = n;
  p.nblk = n / 4;
  for (int A = 0; A <= p.nblk; ++A) p.offs.push_back(4 * A);
  for (int A = 0; A < p.nblk; ++A) p.R.insert(p.R.end(), {2.5 * A, 0.0, 0.0});
  p.F.resize(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      p.F[i * (i + 1) / 2 + j] = i == j ? -1.0 + 0.02 * i : 0.1 * std::sin(1.3 * i + 0.7 * j);
  p.B.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int mu = 0; mu < n; ++mu) p.B[i * n + mu] = (i == mu ? 1.0 : 0.01 * std::cos(i + 2.0 * mu));
  for (int i = 0; i < n; ++i) p.b.insert(p.b.end(), {p.R[3 * (i / 4)], 0.0, 0.0});
  return p;
}

// Runs fn with standard output sent to a temporary file; the seconds, and
// the number of objective evaluations printed ("It=" and " d =" lines).
template <class Fn>
double quiet_seconds(Fn fn, int* evaluations) {
  std::fflush(stdout);
  const int saved = dup(1);
  std::FILE* out = std::tmpfile();
  dup2(fileno(out), 1);
  const double s = bench::best_seconds(fn, 1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::rewind(out);
  char line[4096];
  *evaluations = 0;
  while (std::fgets(line, sizeof line, out))
    if (std::strncmp(line, "It=", 3) == 0 || std::strncmp(line, " d =", 4) == 0) ++*evaluations;
  std::fclose(out);
  return s;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int newton_max = argc > 1 ? std::atoi(argv[1]) : 32;
  const int cg_max = argc > 2 ? std::atoi(argv[2]) : 200;
  mem_stack(nullptr, std::int64_t{1} << 30, 0);
  std::fprintf(stderr, "%-10s %6s %8s %10s %8s %10s\n", "solver", "n", "params", "work GB",
               "evals", "s/iter");
  for (int n = 8; n <= newton_max; n += 8) {
    Problem p = problem(n);
    const long long np = static_cast<long long>(n) * (n - 1);
    const int its = 2;
    int evaluations = 0;
    const double s = quiet_seconds([&] {
      mbfx_masked_fit_newton(p.F.data(), p.B.data(), p.b.data(), p.R.data(), p.offs.data(),
                             p.nblk, 5.0, 2.0, 0.0, 1.0, 1.0, 1.0, 0.0, 0.0, n, 0, its);
    }, &evaluations);
    std::fprintf(stderr, "%-10s %6d %8lld %10.3f %8d %10.4f\n", "newton", n, np,
                 mbfx_masked_newton_bytes(np, n, n) / 1e9, evaluations, s / its);
  }
  for (int n = 50; n <= cg_max; n *= 2) {
    Problem p = problem(n);
    const int its = 3;
    int evaluations = 0;
    const double s = quiet_seconds([&] {
      mbfx_masked_fit_conjugate(p.F.data(), p.B.data(), p.b.data(), p.R.data(), p.offs.data(),
                                p.nblk, 5.0, 2.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1e-3, n, 1,
                                its);
    }, &evaluations);
    std::fprintf(stderr, "%-10s %6d %8d %10s %8d %10.4f\n", "conjugate", n, n * n + 3 * n, "-",
                 evaluations, s / its);
  }
  run_mpi_stop();
  return 0;
}
