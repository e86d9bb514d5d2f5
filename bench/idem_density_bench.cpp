// Cost of the density models of the minimal-basis Fock analysis against
// the basis order n: the explicit-Hessian route (direct density, its
// derivative in the multiplier; c = n(n+1)/2, one eigen-decomposition of
// order c and dense c x c arrays) and the matrix-free conjugate-gradient
// routes (trace-projected density of the idempotent model; the two
// preconditioned solves of the penalised density and the traceless solve of
// its dual energy). One process; seconds per call and the solver steps.
// The inputs: F pseudo-random symmetric / sqrt(n), the multipliers 0.8 I
// (resp. 0.9 I) plus a pseudo-random part of norm about 0.2, a sparsity mask with a unit diagonal,
// s = 0.5, V = 0.2 off the diagonal, N = n/3, tolerance 2^-32, at most 1024
// steps.
// Run: build/bench/idem_density_bench [max n of the direct route, default 40]
#include "analysis/mbf_density/idem_cg_solver.hpp"
#include "analysis/mbf_density/idem_direct.hpp"
#include "analysis/mbf_density/idem_dual_energy.hpp"
#include "analysis/mbf_density/idem_dual_model.hpp"

#include "bench_support.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using dvec = std::vector<double>;

std::size_t pk(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

struct Inputs {
  int n;
  dvec F, A, K, W, V;
};

Inputs inputs(int n) {
  const std::size_t c = static_cast<std::size_t>(n) * (n + 1) / 2;
  Inputs in{n, dvec(c), dvec(c), dvec(c), dvec(c), dvec(c)};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const std::size_t p = pk(i, j);
      in.F[p] = std::sin(1.3 * i + 0.7 * j + 0.1) / std::sqrt(static_cast<double>(n));
      const double r = 0.1 * std::sin(1.7 * i * j + 0.3 * i + 0.2) / std::sqrt(static_cast<double>(n));
      in.A[p] = (i == j ? 0.8 : 0.0) + r;
      in.K[p] = (i == j ? 0.9 : 0.0) + r;
      in.W[p] = i == j ? 1.0 : ((i + 2 * j) % 5 == 0 ? 0.0 : ((i + j) % 3 == 0 ? 0.6 : 1.0));
      in.V[p] = i == j ? 0.0 : 0.2;
    }
  return in;
}

// Runs f with the routines' standard output sent to /dev/null; returns the
// seconds and the number of solver lines they printed.
template <class F>
double quiet_seconds(F&& f, int& lines) {
  std::fflush(stdout);
  const int saved = dup(1);
  char path[] = "/tmp/idem_bench_XXXXXX";
  const int fd = mkstemp(path);
  dup2(fd, 1);
  const double t = bench::best_seconds(f, 1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  lines = 0;
  if (FILE* in = std::fopen(path, "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, in))
      if (std::string(buf).find("it=") != std::string::npos) ++lines;
    std::fclose(in);
  }
  close(fd);
  unlink(path);
  return t;
}

constexpr double kTol = 2.3283064365386963e-10; // 2^-32

} // namespace

int main(int argc, char** argv) {
  const int direct_max = argc > 1 ? std::atoi(argv[1]) : 40;
  mem_stack(nullptr, std::int64_t{3} << 30, 0);
  std::printf("explicit Hessian route (c = n(n+1)/2)\n");
  std::printf("%5s %6s %10s %12s %12s\n", "n", "c", "MiB", "density s", "derivative s");
  for (int n = 10; n <= direct_max; n += 10) {
    const Inputs in = inputs(n);
    const std::size_t c = in.F.size();
    dvec Y(c), dY(c * c);
    double mu = 0;
    int lines = 0;
    const double t0 = quiet_seconds([&] {
      oos_idem_density_direct(Y.data(), &mu, in.F.data(), in.A.data(), in.W.data(), n, n / 3.0, 0.5, 0);
    }, lines);
    const double t1 = quiet_seconds([&] {
      oos_idem_density_direct_deriv(Y.data(), dY.data(), in.F.data(), in.A.data(), in.W.data(), n,
                                    n / 3.0, 0.5, 0);
    }, lines);
    const double mib = (c * (c + 1) / 2.0 + 3.0 * c * c) * 8 / 1048576.0;
    std::printf("%5d %6zu %10.1f %12.4f %12.4f\n", n, c, mib, t0, t1);
    std::fflush(stdout);
  }
  std::printf("\nmatrix-free conjugate gradients (seconds, solver steps)\n");
  std::printf("%5s %12s %6s %12s %6s %12s %6s\n", "n", "idem dens", "steps", "dual dens",
              "steps", "dual energy", "steps");
  for (int n : {50, 100, 200, 400}) {
    const Inputs in = inputs(n);
    const std::size_t c = in.F.size();
    dvec Y(c), G(c);
    double mu = 0, E = 0;
    int l0 = 0, l1 = 0, l2 = 0;
    const double t0 = quiet_seconds([&] {
      oos_idem_density_solve(Y.data(), in.F.data(), in.A.data(), in.W.data(), n, 1024, n / 3.0, 0.5, kTol);
    }, l0);
    const double t1 = quiet_seconds([&] {
      oos_dual_density(Y.data(), &mu, in.F.data(), in.K.data(), in.W.data(), in.V.data(), n / 3.0,
                       kTol, n, 1024);
    }, l1);
    const double t2 = quiet_seconds([&] {
      oos_dual_energy(&E, G.data(), in.F.data(), in.K.data(), in.W.data(), in.V.data(), n / 3.0,
                      kTol, n, 1024);
    }, l2);
    // The idempotent solver prints a line per step; the preconditioned one
    // only its first and last: report its steps as printed lines there.
    std::printf("%5d %12.4f %6d %12.4f %6d %12.4f %6d\n", n, t0, l0 - 1, t1, l1, t2, l2);
    std::fflush(stdout);
  }
  return 0;
}
