// NDDO1 over fitted terms (the SCF over all functions) for water clusters:
// wall seconds of the overlap and one-electron (H) builds, of the energy and
// of the energy with the gradient, the growth exponent of the latter between
// neighbouring sizes, and the energy and two gradient sums (to compare
// builds: a change of speed must leave them as they were). The fitted
// record is the synthetic one of the tests (no physical parameter set: the
// figures are costs, not chemistry); 12 functions per water. The
// two-electron integrals are kept by atom pairs, so the sizes go well past
// the 160 functions the full supermatrix allowed.
//
// Figures of 2027-01-01 (shared machine, load average 7 to 10 on 15 cores,
// wall seconds, best of 1): waters 1 2 4 8 16 32 64 (3 to 192 atoms): energy
// and gradient 0.009 0.072 0.35 1.75 6.9 30.2 148 s (exponent 2.0 to 2.3
// from 12 atoms on), the energy alone 83 s of the last. Of the 32-water run
// the J/K walk over the pair blocks takes 34 % (an O-O pair holds 20
// functions, 22,155 elements, nearly all of them non-zero in this model), the
// pair integrals and their derivatives 30 %, the SCF's dense steps 12 %.
// Run: build/bench/nddo_water_bench [largest number of waters] [repeats]
#include "bench_support.hpp"
#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo/nddo_functions.hpp"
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
  const int largest = argc > 1 ? std::atoi(argv[1]) : 64;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
  test::init_runtime(256, 16);
  auto data = test::nddo_test_record();
  test::nddo_add_test_hamiltonian(*data);
  std::printf("%6s %6s %6s %8s %8s %9s %9s %6s %20s %20s %20s\n", "waters", "atoms", "n", "S s",
              "H s", "E s", "E+G s", "exp", "E", "sum |G|", "sum k G_k");
  double t_prev = 0.0;
  int n_prev = 0;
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
    std::vector<double> S(static_cast<std::size_t>(nh)), H(S.size());
    const double ts = bench::best_seconds(
        [&] { nddo_overlap_matrix(S.data(), x.data(), Z.data(), data.get(), natom); }, repeats);
    const double th = bench::best_seconds(
        [&] { nddo_one_electron_matrix(H.data(), x.data(), Z.data(), data.get(), natom); }, repeats);
    nddo_serial_input in;
    in.natom = natom;
    in.coords = x.data();
    in.Z = Z.data();
    in.data = data.get();
    in.print = 0;
    in.level = 1;
    const double te = bench::best_seconds([&] { nddo_serial_driver(in); }, repeats);
    in.level = 2;
    nddo_serial_result r;
    const double tg = bench::best_seconds([&] { r = nddo_serial_driver(in); }, repeats);
    double gsum = 0.0, gweighted = 0.0;
    for (std::size_t k = 0; k < r.gradient.size(); ++k) {
      gsum += std::fabs(r.gradient[k]);
      gweighted += static_cast<double>(k + 1) * r.gradient[k];
    }
    char exponent[16] = "";
    if (n_prev > 0 && t_prev > 0.0 && tg > 0.0)
      std::snprintf(exponent, sizeof exponent, "%.2f", std::log(tg / t_prev) / std::log(1.0 * natom / n_prev));
    std::printf("%6d %6d %6d %8.3f %8.3f %9.3f %9.3f %6s %20.12f %20.13e %20.13e\n", w, natom, n, ts,
                th, te, tg, exponent, r.energy, gsum, gweighted);
    std::fflush(stdout);
    t_prev = tg;
    n_prev = natom;
  }
  return 0;
}
