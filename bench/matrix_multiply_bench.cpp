// GFLOP/s of the serial tiled product mat_mult_blocked (dense and packed
// operands) and of the collective mat_mult, with the ratio to the reference
// dgemm when the benchmark is linked against a BLAS. Best of a few timed
// calls; 2*m*k*n flops per product.
// Run: build/bench/matrix_multiply_bench [nmax]
//      build/bench/matrix_multiply_bench 0 shapes   (the table by shape only)
//
// Figures of 2026-12-31 (one core of the 15-core EPYC, load 15 to 19, best of
// three rounds of best of 5, GFLOP/s for the codes of A, B (1,1) (-1,1)
// (1,-1) (-1,-1); before: lanes summed one element at a time, panels always
// packed, row groups of 8; the products are the same to the bit):
//   380 x 380 x 380   30.4 30.8 30.5 30.8  ->  34.2 34.7 34.1 34.6
//   520 x 520 x 520   30.2 30.5 29.9 30.3  ->  33.9 34.3 33.8 34.2
//   260 x 260 x 260   28.7 29.2 28.4 28.8  ->  32.8 33.2 32.2 33.1
//    10 x 380 x 380   18.3 18.3 15.9 16.7  ->  27.9 28.0 17.4 17.1
//   380 x  10 x 380   10.9 11.0 11.0 11.0  ->  16.4 16.4 16.6 16.4
//   380 x 380 x  10   18.1 22.5 18.1 23.0  ->  18.9 28.9 18.8 28.9
//      mpiexec -n 2 build/bench/matrix_multiply_bench [nmax]
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#ifdef TALVERO_HAVE_BLAS
extern "C" void dgemm_(const char* transa, const char* transb, const int* m, const int* n,
                       const int* k, const double* alpha, const double* a, const int* lda,
                       const double* b, const int* ldb, const double* beta, double* c,
                       const int* ldc, std::size_t transa_len, std::size_t transb_len);
#endif

namespace {

using namespace talvero;

std::vector<double> random_vector(std::size_t len, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(len);
  for (double& x : v) x = dist(gen);
  return v;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Best wall seconds of one call over reps calls (at least one; stops after
// about two seconds in total).
double best_seconds(const std::function<void()>& call, int reps) {
  double best = 1e300, spent = 0.0;
  for (int r = 0; r < reps && (r == 0 || spent < 2.0); ++r) {
    const double t0 = now();
    call();
    const double dt = now() - t0;
    best = std::min(best, dt);
    spent += dt;
  }
  return best;
}

int reps_for(int n) { return n <= 512 ? 5 : (n <= 1024 ? 3 : 1); }

void serial_table(int nmax) {
  std::printf("\n mat_mult_blocked, one process (GFLOP/s)\n");
#ifdef TALVERO_HAVE_BLAS
  std::printf(" %6s %12s %12s %12s %12s %14s\n", "n", "dense 1,1,1", "packed 0,1,1", "X*X^T 1,-1,0",
              "ref dgemm", "dgemm/dense");
#else
  std::printf(" %6s %12s %12s %12s   (no BLAS linked: no reference figures)\n", "n", "dense 1,1,1",
              "packed 0,1,1", "X*X^T 1,-1,0");
#endif
  for (int n = 256; n <= nmax; n *= 2) {
    const std::size_t nn = std::size_t(n) * n;
    std::vector<double> A = random_vector(nn, 1), B = random_vector(nn, 2), C(nn, 0.0);
    std::vector<double> S = random_vector(nn / 2 + n, 3); // packed symmetric n x n
    const double flops = 2.0 * double(n) * n * n;
    const int reps = reps_for(n);
    const double dense =
        flops /
        best_seconds(
            [&] { mat_mult_blocked(A.data(), B.data(), C.data(), n, n, n, 1.0, 0.0, 1, 1, 1); },
            reps) *
        1e-9;
    const double packed =
        flops /
        best_seconds(
            [&] { mat_mult_blocked(S.data(), B.data(), C.data(), n, n, n, 1.0, 0.0, 0, 1, 1); },
            reps) *
        1e-9;
    // X*X^T into packed C forms about half of the tiles: rate of the full
    // product's flops per second of the call, i.e. the effective rate.
    const double sym =
        flops /
        best_seconds(
            [&] { mat_mult_blocked(A.data(), A.data(), C.data(), n, n, n, 1.0, 0.0, 1, -1, 0); },
            reps) *
        1e-9;
#ifdef TALVERO_HAVE_BLAS
    const double one = 1.0, zero = 0.0;
    const double ref = flops /
                       best_seconds(
                           [&] {
                             dgemm_("N", "N", &n, &n, &n, &one, A.data(), &n, B.data(), &n, &zero,
                                    C.data(), &n, 1, 1);
                           },
                           reps) *
                       1e-9;
    std::printf(" %6d %12.2f %12.2f %12.2f %12.2f %14.2f\n", n, dense, packed, sym, ref,
                ref / dense);
#else
    std::printf(" %6d %12.2f %12.2f %12.2f\n", n, dense, packed, sym);
#endif
    std::fflush(stdout);
  }
}

// The correlated methods' shapes: squares of (No Nv) and thin products with
// one extent No ~ 10, each with the four transposition codes of A and B.
void shapes_table() {
  struct Shape {
    int m, k, n;
  };
  const Shape shapes[] = {{260, 260, 260}, {380, 380, 380}, {520, 520, 520},
                          {10, 380, 380},  {380, 10, 380},  {380, 380, 10}};
  const int codes[][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  std::printf("\n mat_mult_blocked by shape, one process (GFLOP/s, best of 5)\n");
  std::printf(" %5s %5s %5s %10s %10s %10s %10s\n", "m", "k", "n", "A 1 B 1", "A -1 B 1",
              "A 1 B -1", "A -1 B -1");
  for (const Shape& s : shapes) {
    const std::vector<double> A = random_vector(std::size_t(s.m) * s.k, 1),
                              B = random_vector(std::size_t(s.k) * s.n, 2);
    std::vector<double> C(std::size_t(s.m) * s.n, 0.0);
    const double flops = 2.0 * double(s.m) * s.k * s.n;
    // Enough calls per timing that one lasts about a millisecond or more.
    const int calls = std::max(1, static_cast<int>(2e6 / flops));
    std::printf(" %5d %5d %5d", s.m, s.k, s.n);
    for (const auto& c : codes) {
      const double t = best_seconds(
          [&] {
            for (int r = 0; r < calls; ++r)
              mat_mult_blocked(A.data(), B.data(), C.data(), s.m, s.k, s.n, 1.0, 0.0, c[0], c[1],
                               1);
          },
          5);
      std::printf(" %10.2f", flops * calls / t * 1e-9);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

void parallel_table(int nmax) {
  if (run_state.master)
    std::printf("\n mat_mult on %d process%s, codes 1,1,1 (GFLOP/s)\n %6s %12s\n", run_state.nproc,
                run_state.nproc == 1 ? "" : "es", "n", "GFLOP/s");
  for (int n = 256; n <= nmax; n *= 2) {
    const std::size_t nn = std::size_t(n) * n;
    std::vector<double> A, B, C;
    if (run_state.master) {
      A = random_vector(nn, 1);
      B = random_vector(nn, 2);
      C.assign(nn, 0.0);
    }
    const int reps = reps_for(n);
    double best = 1e300;
    for (int r = 0; r < reps; ++r) {
      run_barrier();
      const double t0 = now();
      mat_mult(A.data(), B.data(), C.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
      run_barrier();
      best = std::min(best, now() - t0);
    }
    if (run_state.master) std::printf(" %6d %12.2f\n", n, 2.0 * double(n) * n * n / best * 1e-9);
    std::fflush(stdout);
  }
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  const int nmax = argc > 1 ? std::max(256, std::atoi(argv[1])) : 2048;
  // Work space of mat_mult's split path: at most 512*(m + n) + 8192 doubles.
  mem_stack(nullptr, std::int64_t{64} << 20, 0);
  if (run_state.master) {
    if (argc > 2 && std::string(argv[2]) == "shapes") {
      shapes_table();
      run_mpi_stop();
      return 0;
    }
    serial_table(nmax);
  }
  parallel_table(nmax);
  run_mpi_stop();
  return 0;
}
