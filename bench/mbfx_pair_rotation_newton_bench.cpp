// Cost of one iteration of the explicit-Hessian rotation Newton solver of
// the pair-distance penalty (np = m(m-1)/2 Hessian products and an
// eigen-decomposition of order np), for m = n = 12, 20, 32, 40, 48 orbitals over
// atoms of four functions along a line 2 bohr apart, with the off-diagonal
// Fock term (k = -1) and the occupied energy (k = m/2).
//
//   mbfx_pair_rotation_newton_bench > /dev/null              one process
//   mpiexec -n P mbfx_pair_rotation_newton_bench > /dev/null the collective
//                                                            products
//
// Two iterations per run (gconv < 0: never converged), best of two runs;
// the table goes to standard error, the solvers' own lines to standard
// output.
//
// Measured here (shared machine, s per iteration for m = 12 / 20 / 32 / 40 /
// 48, k = -1): one process 0.011 / 0.024 / 0.23 / 0.66 / 1.6; two processes
// 0.015 / 0.045 / 0.27 / 0.76 / 1.8 (the products are too short to split
// over the processes, and the distributed eigen-decomposition gains nothing
// at these orders); k = m/2
// costs about the same. The time grows as about m^5 (np Hessian products)
// to m^6 (the eigen-decomposition of order np), so some 40 to 50 orbitals
// (780 to 1225 angles, 5 to 12 MB, a second or two per iteration and up to
// 128 iterations per run) are the practical limit of these solvers; 100
// orbitals would need 4950 angles, 0.2 GB and minutes per iteration.
#include "analysis/mbf_rotations/mbfx_pair_rotation_newton.hpp"

#include "bench_support.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace talvero;

struct PairBenchCase {
  std::vector<int> offs;
  std::vector<double> F, z, Y;
};

PairBenchCase pair_bench_case(int n) {
  PairBenchCase c;
  const int nblk = n / 4;
  for (int b = 0; b <= nblk; ++b) c.offs.push_back(4 * b);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  c.F.resize(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (double& x : c.F) x = u(rng);
  c.z.resize(static_cast<std::size_t>(nblk) * (nblk + 1) / 2);
  for (int a = 0; a < nblk; ++a)
    for (int b = 0; b <= a; ++b) c.z[a * (a + 1) / 2 + b] = std::abs(a - b) * 2.0 < 5.0 ? 1.0 : 0.0;
  // Orthonormal start: the eigenvectors of F.
  std::vector<double> P = c.F, e(n);
  c.Y.resize(static_cast<std::size_t>(n) * n);
  eig_sym(P.data(), c.Y.data(), e.data(), n);
  return c;
}

} // namespace

int main(int argc, char** argv) {
  run_mpi_start(&argc, &argv);
  mem_stack(nullptr, std::int64_t{512} << 20, 0);
  const bool master = run_state.master != 0;
  if (master) std::fprintf(stderr, "%6s %6s %14s %14s\n", "m", "angles", "s/it (k=-1)", "s/it (k=m/2)");
  for (int n : {12, 20, 32, 40, 48}) {
    const PairBenchCase c0 = pair_bench_case(n);
    const int nblk = n / 4;
    double t[2];
    for (int v = 0; v < 2; ++v) {
      const int k = v == 0 ? -1 : n / 2;
      t[v] = bench::collective_seconds(
                 [&] {
                   PairBenchCase c = c0;
                   mbfx_rotation_newton(c.Y.data(), c.F.data(), c.z.data(), c.offs.data(), n, k,
                                        1.0, -1.0, nblk, 2);
                 },
                 2) /
             2.0;
    }
    if (master) std::fprintf(stderr, "%6d %6d %14.4f %14.4f\n", n, n * (n - 1) / 2, t[0], t[1]);
  }
  run_mpi_stop();
  return 0;
}
