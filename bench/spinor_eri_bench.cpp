// Stored spinor (Dirac-Coulomb) four-index integrals and their gradient on
// one process: water in an uncontracted even-tempered four-component basis
// (O: 8 s, 5 p, 2 d; H: 4 s, 1 p; kinetic-balance coefficients 1/c), at
// the threshold 1e-10. Printed: wall seconds of the four-index stage and of
// the gradient stage over a density record in the integrals' layout, and
// the stored complex values per second.
// Run: build/bench/spinor_eri_bench [d exponents of O (0 ... 2)]
#include "bench_support.hpp"
#include "input/basis_input.hpp"
#include "integrals/integral_stages.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace talvero;
using i64 = std::int64_t;

// Even-tempered uncontracted shells of one element as a library entry.
std::string element(int z, const std::vector<std::vector<double>>& shells) {
  std::string s;
  int n = 0;
  for (const auto& l : shells) n += static_cast<int>(l.size());
  s += " " + std::to_string(z) + " " + std::to_string(n) + "\n";
  for (std::size_t L = 0; L < shells.size(); ++L)
    for (double e : shells[L]) {
      s += " " + std::to_string(L) + " 1\n " + std::to_string(e);
      s += L == 0 ? " 1.0 1.0\n" : " 1.0 1.0 1.0 1.0\n";
    }
  return s;
}

std::vector<double> tempered(double first, double ratio, int n) {
  std::vector<double> e;
  for (int k = 0; k < n; ++k) e.push_back(first * std::pow(ratio, n - 1 - k));
  return e;
}

double seconds_of(void (*f)()) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv) {
  const int nd = argc > 1 ? std::atoi(argv[1]) : 2;
  mem_stack(nullptr, std::int64_t{2048} << 20, 0);
  rec_open("", -2048);
  bench::store_molecule({{8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867},
                         {1, 0.0, -1.4309, -0.8867}});
  const std::string path = "/tmp/spinor_eri_bench_library.inp";
  {
    std::ofstream out(path);
    out << "$basis\n default = T\n\n"
        << element(8, {tempered(0.15, 3.0, 8), tempered(0.2, 3.0, 5), tempered(0.8, 3.0, nd)})
        << element(1, {tempered(0.1, 3.5, 4), {0.8}}) << "$end\n";
  }
  inp_read_basis(path.c_str(), "basis", "Basis", "Molecule", "Nbasis", nullptr, 137.035999173,
                 nullptr, 2, 0, 0, -1);
  const double t_eri =
      seconds_of([] { gint_stage_eri_spinor("Molecule", "Basis", "Qnn", "Vnnnn", 1e-10); });
  i64 counts[2];
  rec_read("Vnnnn", 0, counts, 16);
  std::vector<double> g(9, 0.0);
  rec_alloc("Gradient", 8 * 9);
  rec_write("Gradient", 0, g.data(), 8 * 9);
  // The integral values stand in for the density elements.
  const double t_grad = seconds_of(
      [] { gint_stage_eri_spinor_grad("Molecule", "Basis", "Vnnnn", "Gradient", 1e-10); });
  std::printf("\n four-index stage: %.2f s, %lld items, %.3g complex values/s\n", t_eri,
              static_cast<long long>(counts[0]), static_cast<double>(counts[1]) / t_eri);
  std::printf(" gradient stage:   %.2f s (%.2f x the integral stage)\n", t_grad, t_grad / t_eri);
  return 0;
}
