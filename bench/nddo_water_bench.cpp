// NDDO1 over fitted terms (the SCF over all functions) for water clusters:
// wall seconds of the overlap, one-electron (H) and supermatrix (V) builds,
// of the energy and of the energy with the gradient, over the synthetic
// fitted record of the tests (no physical parameter set: the figures are
// costs, not chemistry). 12 functions per water; the supermatrix of n
// functions takes n^4/8 doubles, so the serial job stops near 160 functions.
// Run: build/bench/nddo_water_bench [largest number of waters]
#include "bench_support.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
#include "models/nddo_integrals/eri_supermatrix.hpp"
#include "models/nddo_integrals/overlap_matrix.hpp"
#include "models/nddo_scf/fitted_hamiltonian.hpp"
#include "models/nddo_scf/serial_driver.hpp"
#include "nddo_records.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  using namespace talvero;
  const int largest = argc > 1 ? std::atoi(argv[1]) : 8;
  test::init_runtime(256, 16);
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  std::printf("%6s %6s %6s %9s %9s %9s %9s %9s\n", "waters", "atoms", "n", "S s", "H s", "V s",
              "E s", "E+G s");
  for (int w = 1; w <= largest; w *= 2) {
    // Waters on a cubic lattice 5.5 bohr apart.
    std::vector<int> Z;
    std::vector<double> x;
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(w))));
    for (int k = 0; k < w; ++k) {
      const double c[3] = {5.5 * (k % side), 5.5 * ((k / side) % side), 5.5 * (k / (side * side))};
      const double atoms[3][3] = {{0.0, 0.0, 0.1}, {1.45, 0.0, -0.9}, {-1.5, 0.2, -0.8}};
      for (int a = 0; a < 3; ++a) {
        Z.push_back(a == 0 ? 8 : 1);
        for (int q = 0; q < 3; ++q) x.push_back(c[q] + atoms[a][q] + 0.01 * std::sin(k + q));
      }
    }
    const int natom = static_cast<int>(Z.size());
    const int n = nddo_layout(data.get(), Z.data(), natom).n();
    const long long nh = 1LL * n * (n + 1) / 2;
    std::vector<double> S(static_cast<std::size_t>(nh)), H(S.size()), V(static_cast<std::size_t>(nh * (nh + 1) / 2));
    const double ts = bench::best_seconds(
        [&] { nddo_overlap_matrix(S.data(), x.data(), Z.data(), data.get(), natom); }, 1);
    const double th = bench::best_seconds(
        [&] { nddo_one_electron_matrix(H.data(), x.data(), Z.data(), data.get(), natom); }, 1);
    const double tv = bench::best_seconds(
        [&] { nddo_eri_supermatrix(V.data(), x.data(), Z.data(), data.get(), natom); }, 1);
    V = {};
    nddo_serial_input in;
    in.natom = natom;
    in.coords = x.data();
    in.Z = Z.data();
    in.data = data.get();
    in.print = 0;
    in.level = 1;
    const double te = bench::best_seconds([&] { nddo_serial_driver(in); }, 1);
    in.level = 2;
    const double tg = bench::best_seconds([&] { nddo_serial_driver(in); }, 1);
    std::printf("%6d %6d %6d %9.3f %9.3f %9.3f %9.3f %9.3f\n", w, natom, n, ts, th, tv, te, tg);
    std::fflush(stdout);
  }
  return 0;
}
