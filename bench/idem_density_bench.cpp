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
// steps. The "smallgap" and "gap 1" rows take W = 1 and the multipliers
// that make the occupied projector of F stationary (mu in the middle of
// the gap at N), the conditioning of the analysis near its solution: with
// the pseudo-random F's own spectrum (a HOMO-LUMO gap of order 1/n), and
// with F given a gap of 1 (as a Fock matrix has).
// Measured here (one core): direct density 0.0005, 0.011, 0.080, 0.47, 2.4,
// 7.7, 27, 54 s and its derivative 0.0008, 0.014, 0.11, 0.64, 3.1, 10, 33,
// 78 s at n = 10, 20, ..., 80 (work space 0.1, 1.2, 5.8, 18, 43, 89, 165,
// 280 MiB): growth as c^3 ~ n^6. A Newton iteration on the multiplier
// costs about twice the derivative, so with its 16 iterations n of about
// 40-50 is the practical limit there (n = 100 would take some 0.7 GiB and
// several minutes per derivative, about 1.3 GiB for the iteration).
// Conjugate gradients at n = 50, 100, 200, 400: generic 0.001, 0.006, 0.02,
// 0.12 s (12-13 steps) for the idempotent density, 0.0015-0.23 s for the
// penalised density and 0.0008-0.12 s for its dual energy; with a gap of 1
// 0.0013, 0.006, 0.03, 0.20 s (20 steps), 0.003-0.37 s and 0.002-0.19 s;
// with the small gap the unpreconditioned idempotent solve needs 56, 504
// and more than 1024 steps (10 s at n = 400, about 10 ms a step), the
// preconditioned ones 96-194 steps (2.0 s and 0.94 s at n = 400).
// Run: build/bench/idem_density_bench [max n of the direct route, default 40]
#include "analysis/mbf_density/idem_cg_solver.hpp"
#include "analysis/mbf_density/idem_direct.hpp"
#include "analysis/mbf_density/idem_dual_energy.hpp"
#include "analysis/mbf_density/idem_dual_model.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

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
// seconds and the solver steps read from the lines they printed (every
// step of the idempotent solver; the first and the converged line, with the
// complemented counter, of the preconditioned one).
template <class F>
double quiet_seconds(F&& f, int& steps, bool preconditioned) {
  std::fflush(stdout);
  const int saved = dup(1);
  char path[] = "/tmp/idem_bench_XXXXXX";
  const int fd = mkstemp(path);
  dup2(fd, 1);
  const double t = bench::best_seconds(f, 1);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  steps = 0;
  int lines = 0;
  if (FILE* in = std::fopen(path, "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, in)) {
      const std::string line(buf);
      if (line.rfind("it=", 0) != 0) continue;
      const int v = std::atoi(line.c_str() + 3);
      ++lines;
      if (preconditioned && v < 0) steps += -v - 1;
    }
    std::fclose(in);
  }
  if (!preconditioned) steps = lines - 1;
  close(fd);
  unlink(path);
  return t;
}

// The multiplier that makes the occupied projector of F stationary,
// -(F - mu I)(2P - I) with mu in the middle of the gap at N: positive
// definite, its smallest eigenvalues half the HOMO-LUMO gap. With
// open_gap, F first gets the eigenvalues -2 ... -0.5 (occupied) and
// 0.5 ... 2 (virtual) on its own eigenvectors: a gap of 1.
dvec stationary_multiplier(dvec& F, int n, int N, bool open_gap) {
  dvec Fp = F, U(static_cast<std::size_t>(n) * n), e(n);
  eig_sym(Fp.data(), U.data(), e.data(), n);
  if (open_gap) {
    for (int k = 0; k < n; ++k)
      e[k] = k < N ? -2.0 + 1.5 * k / std::max(N - 1, 1) : 0.5 + 1.5 * (k - N) / std::max(n - N - 1, 1);
    vec_fill(F.data(), static_cast<std::int64_t>(F.size()), 0.0);
  }
  const double mu = 0.5 * (e[N - 1] + e[N]);
  dvec a(n), A(F.size(), 0.0);
  for (int k = 0; k < n; ++k) a[k] = k < N ? mu - e[k] : e[k] - mu;
  for (int k = 0; k < n; ++k) {
    const double* u = U.data() + static_cast<std::size_t>(k) * n;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        A[pk(i, j)] += a[k] * u[i] * u[j];
        if (open_gap) F[pk(i, j)] += e[k] * u[i] * u[j];
      }
  }
  return A;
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
    }, lines, false);
    const double t1 = quiet_seconds([&] {
      oos_idem_density_direct_deriv(Y.data(), dY.data(), in.F.data(), in.A.data(), in.W.data(), n,
                                    n / 3.0, 0.5, 0);
    }, lines, false);
    const double mib = (c * (c + 1) / 2.0 + 3.0 * c * c) * 8 / 1048576.0;
    std::printf("%5d %6zu %10.1f %12.4f %12.4f\n", n, c, mib, t0, t1);
    std::fflush(stdout);
  }
  std::printf("\nmatrix-free conjugate gradients (seconds, solver steps)\n");
  std::printf("%5s %9s %10s %6s %10s %6s %10s %6s\n", "n", "case", "idem dens", "steps",
              "dual dens", "steps", "dual E", "steps");
  for (int n : {50, 100, 200, 400}) {
    Inputs in = inputs(n);
    const std::size_t c = in.F.size();
    for (const int kind : {0, 1, 2}) {
      const bool gapped = kind > 0;
      if (gapped) { // the multipliers at the solution
        in.A = stationary_multiplier(in.F, n, n / 3, kind == 2);
        in.K = in.A;
        in.W.assign(c, 1.0);
      }
      const double N = gapped ? n / 3 : n / 3.0;
      dvec Y(c), G(c);
      double mu = 0, E = 0;
      int l0 = 0, l1 = 0, l2 = 0;
      const double t0 = quiet_seconds([&] {
        oos_idem_density_solve(Y.data(), in.F.data(), in.A.data(), in.W.data(), n, 1024, N, 0.5, kTol);
      }, l0, false);
      const double t1 = quiet_seconds([&] {
        oos_dual_density(Y.data(), &mu, in.F.data(), in.K.data(), in.W.data(), in.V.data(), N,
                         kTol, n, 1024);
      }, l1, true);
      const double t2 = quiet_seconds([&] {
        oos_dual_energy(&E, G.data(), in.F.data(), in.K.data(), in.W.data(), in.V.data(), N, kTol,
                        n, 1024);
      }, l2, true);
      std::printf("%5d %9s %10.4f %6d %10.4f %6d %10.4f %6d\n", n, kind == 0 ? "generic" : kind == 1 ? "smallgap" : "gap 1",
                  t0, l0, t1, l1, t2, l2);
      std::fflush(stdout);
    }
  }
  return 0;
}
