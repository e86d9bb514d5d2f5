// MM0 model timings on one process: throughput of the Coulomb interaction
// tensors per order 0..8 (tensors per second), and the energy plus gradient
// of water clusters of 30 to 300 atoms with the bond-order variant (model
// 3) and the charge equilibration (model 8), with synthetic parameter sets
// that switch every term of the two models on, and the growth exponent
// between the smallest and the largest cluster. The charge equilibration
// diagonalises an N x N matrix, so its time grows as N^3.
// Run: build/bench/mm0_models_bench
#include "models/mm0/mm0_model.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/mm0/mm0_tensors.hpp"

#include "bench_support.hpp"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace talvero;

std::unique_ptr<mm0data_rec> params(const char* body) {
  auto r = std::make_unique<mm0data_rec>();
  mm0_params_init(r.get());
  std::FILE* f = std::tmpfile();
  std::fprintf(f, "$mm0data\n%s$end\n", body);
  std::rewind(f);
  mm0_read_params(f, "mm0data", r.get());
  std::fclose(f);
  return r;
}

const char* const kBondOrderSet = "model eq 3\ntype\n O = @8\n H = @1\n"
                                  "atom { r0 } O 3.6  H 2.4\n"
                                  "bo { rbo0 abo0 rbo1 abo1 } O 0 H 1.8 1.5 2.2 0.7  H 0 H 1.4 "
                                  "2.0 0 0  O 0 O 2.6 1.0 0 0\n";
const char* const kQeqSet = "model eq 8 nv 3\ntype\n O = @8\n H = @1\n"
                            "atom { e uq vq a0 r0 } O -0.2 0.30 1.1 1.8 3.0  H -0.05 -0.10 0.9 "
                            "1.2 2.0\n";

// Water molecules on a cubic grid of 5.6 bohr, each turned a little.
void water_cluster(std::vector<int>& z, std::vector<double>& x, int molecules) {
  z.clear();
  x.clear();
  const int side = static_cast<int>(std::ceil(std::cbrt(molecules)));
  for (int m = 0; m < molecules; ++m) {
    const double o[3] = {5.6 * (m % side), 5.6 * ((m / side) % side), 5.6 * (m / (side * side))};
    const double t = 0.37 * m;
    const double c = std::cos(t), s = std::sin(t);
    z.insert(z.end(), {8, 1, 1});
    x.insert(x.end(), {o[0], o[1], o[2]});
    x.insert(x.end(), {o[0] + 1.43 * c, o[1] + 1.43 * s, o[2] + 1.11});
    x.insert(x.end(), {o[0] - 1.43 * c, o[1] - 1.43 * s, o[2] + 1.11});
  }
}

} // namespace

int main() {
  // Tensors of every order at a spread of separations.
  std::printf("Coulomb tensors (standard layout)\n order   tensors/s\n");
  std::vector<double> T(729);
  double series[9], sink = 0.0;
  for (int L = 0; L <= 8; ++L) {
    const int count = 200000;
    const double sec = bench::best_seconds(
        [&] {
          for (int k = 0; k < count; ++k) {
            const double R[3] = {1.1 + 1e-6 * k, -0.7, 0.4 + 1e-6 * k};
            mm0_coulomb_radial_series(series, L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
            mm0_coulomb_tensor(T.data(), series, R, L);
            sink += T[0];
          }
        },
        3);
    std::printf(" %5d  %10.3e\n", L, count / sec);
  }
  const auto bo = params(kBondOrderSet);
  const auto qeq = params(kQeqSet);
  std::printf("\nwater clusters: energy plus gradient (s)\n  atoms    model 3    model 8\n");
  double first[2] = {0.0, 0.0}, last[2] = {0.0, 0.0};
  int n_first = 0, n_last = 0;
  for (int molecules : {10, 25, 50, 100}) {
    std::vector<int> z;
    std::vector<double> x;
    water_cluster(z, x, molecules);
    const int n = static_cast<int>(z.size());
    std::vector<double> g(3 * n);
    double E = 0.0, dipole[3];
    double times[2];
    for (int which = 0; which < 2; ++which) {
      mm0_model_call c;
      c.energy = &E;
      c.dipole = dipole;
      c.gradient = g.data();
      c.coords = x.data();
      c.z = z.data();
      c.params = which == 0 ? bo.get() : qeq.get();
      c.n = n;
      times[which] = bench::best_seconds([&] { mm0_model_dispatch(c); }, 3);
      sink += E;
    }
    std::printf(" %6d  %9.2e  %9.2e\n", n, times[0], times[1]);
    if (n_first == 0) {
      n_first = n;
      first[0] = times[0];
      first[1] = times[1];
    }
    n_last = n;
    last[0] = times[0];
    last[1] = times[1];
  }
  const double span = std::log(static_cast<double>(n_last) / n_first);
  std::printf("growth exponents: model 3 %.2f, model 8 %.2f\n", std::log(last[0] / first[0]) / span,
              std::log(last[1] / first[1]) / span);
  std::printf("(checksum %.6e)\n", sink);
  return 0;
}
