// Basis-function values per second on the points of a synthetic 30-atom
// molecule (a 3 x 2 x 5 lattice of heavy atoms, 2.6 bohr apart, each with a
// double-zeta-plus-polarisation-like shell set of 12 exponents and s, p, d
// shells), for derivative orders 0 to 3. Points: 2000 per atom, spread
// around the atoms; per point the atoms in reach are listed as the grid
// loops do. Run: build/bench/basis_on_grid_bench
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace talvero;

int main() {
  mem_stack(nullptr, 64ll << 20, 0);
  // Shell set: 4 s (one contracted over 8 exponents), 3 p, 2 d, 1 f.
  const double ex[12] = {8000.0, 1200.0, 270.0, 76.0, 24.0, 8.5, 3.2, 1.3, 0.55, 0.22, 0.09, 0.035};
  std::vector<shell_input_rec> in(10);
  auto shell = [&](int k, int L, std::vector<int> which) {
    in[k] = shell_input_rec{};
    in[k].L = L;
    in[k].n = static_cast<int>(which.size());
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = ex[which[p]];
      in[k].coef[0][p] = 0.3 + 0.05 * p;
    }
  };
  shell(0, 0, {0, 1, 2, 3, 4, 5, 6, 7});
  shell(1, 0, {8});
  shell(2, 0, {9});
  shell(3, 0, {10});
  shell(4, 1, {4, 5, 6, 7});
  shell(5, 1, {8});
  shell(6, 1, {10});
  shell(7, 2, {8});
  shell(8, 2, {11});
  shell(9, 3, {9});
  shell_set_rec* set = bas_shell_set_build(in.data(), 10, 0);
  const int natom = 30;
  std::vector<double> coords;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 5; ++k) {
        coords.push_back(2.6 * i);
        coords.push_back(2.6 * j);
        coords.push_back(2.6 * k);
      }
  std::vector<int> index(natom, 0);
  const shell_set_rec* const sets[1] = {set};
  basis_rec* basis = bas_build(natom, index.data(), sets, coords.data());
  bfg_shell_cutoff_radii(basis, 1e-15);

  std::mt19937 gen(11);
  std::normal_distribution<double> g(0.0, 1.5);
  const int npoint = 2000 * natom;
  std::vector<double> pts(3 * npoint);
  for (int p = 0; p < npoint; ++p)
    for (int c = 0; c < 3; ++c) pts[3 * p + c] = coords[3 * (p % natom) + c] + g(gen);
  // Atom lists, ended by -1.
  std::vector<int> lists, start;
  for (int p = 0; p < npoint; ++p) {
    start.push_back(static_cast<int>(lists.size()));
    for (int a = 0; a < natom; ++a) {
      double r2 = 0.0;
      for (int c = 0; c < 3; ++c) r2 += std::pow(pts[3 * p + c] - coords[3 * a + c], 2);
      if (r2 < basis->atom_radius2[a]) lists.push_back(a);
    }
    lists.push_back(-1);
  }
  std::vector<double> values(20ll * basis->nf);
  std::vector<int> numbers(basis->nf), offsets(natom + 1);
  using routine = int (*)(const basis_rec*, const double*, const int*, double*, int*, int*);
  const routine r[4] = {bfg_basis_values, bfg_basis_values_d1, bfg_basis_values_d2,
                        bfg_basis_values_d3};
  std::printf("30 atoms, %d functions, %d points, %.1f atoms in reach per point\n", basis->nf,
              npoint, static_cast<double>(lists.size() - npoint) / npoint);
  for (int d = 0; d < 4; ++d) {
    double best = 1e30;
    long long functions = 0;
    for (int rep = 0; rep < 3; ++rep) {
      functions = 0;
      const auto t0 = std::chrono::steady_clock::now();
      for (int p = 0; p < npoint; ++p)
        functions += r[d](basis, &pts[3 * p], &lists[start[p]], values.data(), numbers.data(),
                          offsets.data());
      const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      best = std::min(best, dt.count());
    }
    std::printf("order %d: %8.1f ns/point, %6.1f functions/point, %.3e functions/s\n", d,
                1e9 * best / npoint, static_cast<double>(functions) / npoint, functions / best);
  }
  return 0;
}
