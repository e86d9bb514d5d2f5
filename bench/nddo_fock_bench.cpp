// Supermatrix Fock builds of the NDDO SCF: seconds per Coulomb-and-exchange
// build (two spins, and one spin as the closed-shell SCF takes it) and per
// Coulomb-only build, and the supermatrix memory,
// for n = 50, 100, 150 (and 200 when asked: about 1.6 GB) functions over
// synthetic eight-fold symmetric integrals.
// Run: build/bench/nddo_fock_bench [largest n]
#include "bench_support.hpp"
#include "models/nddo_scf/fock_builds.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  using namespace talvero;
  const int largest = argc > 1 ? std::atoi(argv[1]) : 150;
  std::printf("%6s %12s %10s %10s %10s %12s\n", "n", "NR", "GiB", "JK s", "JK1 s", "J s");
  for (int n = 50; n <= largest; n += 50) {
    const long long np = 1LL * n * (n + 1) / 2, nr = np * (np + 1) / 2;
    std::vector<double> V(static_cast<std::size_t>(nr)), Pa(static_cast<std::size_t>(np)),
        Pb(static_cast<std::size_t>(np)), J(static_cast<std::size_t>(np)),
        Ka(static_cast<std::size_t>(np)), Kb(static_cast<std::size_t>(np));
    for (long long k = 0; k < nr; ++k) V[static_cast<std::size_t>(k)] = std::sin(0.37 * static_cast<double>(k % 9973));
    for (long long k = 0; k < np; ++k) {
      Pa[static_cast<std::size_t>(k)] = std::cos(0.11 * static_cast<double>(k));
      Pb[static_cast<std::size_t>(k)] = 0.5 * Pa[static_cast<std::size_t>(k)];
    }
    const double jk = bench::best_seconds(
        [&] { nddo_fock_jk_supermatrix(J.data(), Ka.data(), Kb.data(), Pa.data(), Pb.data(), V.data(), n); },
        3);
    const double jk1 = bench::best_seconds(
        [&] { nddo_fock_jk_supermatrix(J.data(), Ka.data(), Ka.data(), Pa.data(), Pa.data(), V.data(), n); },
        3);
    const double j = bench::best_seconds([&] { nddo_fock_j_supermatrix(J.data(), Pa.data(), V.data(), n); }, 3);
    std::printf("%6d %12lld %10.3f %10.4f %10.4f %12.4f\n", n, nr, 8.0 * static_cast<double>(nr) / (1 << 30), jk,
                jk1, j);
    std::fflush(stdout);
  }
  return 0;
}
