// The exchange-correlation expansion of the Gaussian NDDO model about the
// atomic densities: grid points and seconds of the angular table, of the
// first-order terms (E, F), of the second-order terms (E, F, K) and of the
// gradient for given P and G, for zigzag hydrogen chains of growing length
// (the test hydrogen: a 1s o function and a diffuse s v function, angular
// accuracy 1e-8 as the NDDO1 driver takes it), and the pair expansion of
// the exchange-correlation terms (all subsets of one and two atoms).
// Run: build/bench/nddo_xc_bench [largest chain length]
//
// Figures of 2026-12-31 (shared machine, load average 10 on 15 cores, core
// 6), atoms / points / E,F s / E,F,K s / grad s / pairs s:
//    2   33840  0.050   0.074   0.162  0.113
//    4  101040  0.296   0.458   0.878  0.505
//    8  213144  1.333   3.596   5.641  2.097
//   16  435816  6.877  60.152  68.232  8.098
// The points grow linearly (27,000 an atom), but every point visits all
// functions, so the first-order terms fall from 6.8e5 to 6.3e4 points/s
// (time about N^2.3); the second-order kernel over all function-pair pairs
// falls from 5.9e5 to 7.8e3 points/s (time about N^4 at 16 atoms). The
// pair expansion grows with the pair count (N^2).
#include "bench_support.hpp"
#include "dft/functionals/functional_names.hpp"
#include "models/nddo_gaussian/many_body.hpp"
#include "models/nddo_gaussian/xc_expansion.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  using namespace talvero;
  const int largest = argc > 1 ? std::atoi(argv[1]) : 8;
  test::init_runtime(512, 16);
  const test::NddoGaussElements el = test::nddo_gauss_elements();
  functional_rec f;
  nddo_xc_pbe_functional(&f);
  std::printf("%5s %9s %9s %9s %9s %9s %11s %9s\n", "atoms", "points", "table s", "E,F s",
              "E,F,K s", "grad s", "K pts/s", "pairs s");
  for (int n = 2; n <= largest; n *= 2) {
    std::vector<const nddo_atom_type_rec*> atoms(static_cast<std::size_t>(n), el.H.get());
    std::vector<double> xyz;
    for (int i = 0; i < n; ++i) {
      xyz.push_back(1.2 * i);
      xyz.push_back(i % 2 ? 0.9 : 0.0);
      xyz.push_back(0.1 * i);
    }
    const int N = 2 * n;
    const std::size_t nh = static_cast<std::size_t>(N) * (N + 1) / 2;
    std::vector<double> F(nh), K(nh * (nh + 1) / 2), P(nh, 0.0), G(K.size(), 0.0),
        grad(3 * static_cast<std::size_t>(n));
    for (int p = 0; p < n; ++p) P[static_cast<std::size_t>(p) * (p + 3) / 2] = 1.0;
    for (std::size_t A = 0; A < nh; ++A)
      for (std::size_t B = 0; B <= A; ++B) G[A * (A + 1) / 2 + B] = 0.5 * P[A] * P[B];
    std::vector<int> counts(static_cast<std::size_t>(n) * kNddoXcShells);
    const double t_table = bench::best_seconds(
        [&] {
          nddo_grid_angular_counts(counts.data(), xyz.data(), atoms.data(), kNddoXcShells, n, 1e-8,
                                   kNddoXcRadialScale);
        },
        1);
    const long long npts = nddo_xc_grid_size(counts.data(), kNddoXcShells, n);
    double E = 0.0;
    const double t1 = bench::best_seconds(
        [&] { nddo_xc_grid_integrate(&E, F.data(), nullptr, xyz.data(), atoms.data(), &f, 1e-8, n); },
        1);
    const double t2 = bench::best_seconds(
        [&] { nddo_xc_grid_integrate(&E, F.data(), K.data(), xyz.data(), atoms.data(), &f, 1e-8, n); },
        1);
    const double tg = bench::best_seconds(
        [&] {
          nddo_xc_grid_gradient(P.data(), G.data(), grad.data(), xyz.data(), atoms.data(), &f, 1e-8,
                                n);
        },
        1);
    nddo_mbe_args mb;
    mb.coords = xyz.data();
    mb.atoms = atoms.data();
    mb.functional = &f;
    mb.n = n;
    mb.k = 2;
    mb.mode = -1;
    const double tp = bench::best_seconds(
        [&] { nddo_mbe_hamiltonian(&E, F.data(), K.data(), mb); }, 1);
    std::printf("%5d %9lld %9.3f %9.3f %9.3f %9.3f %11.3e %9.3f\n", n, npts, t_table, t1, t2, tg,
                static_cast<double>(npts) / (t2 - t_table), tp);
    std::fflush(stdout);
  }
  return 0;
}
