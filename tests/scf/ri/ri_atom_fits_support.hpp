// Two molecules for the per-atom fit tests: water (O, H, H) and H2 with
// element fit bases O: 3 s, 2 p, 1 d (14) and H: 2 s, 1 p (5), and random
// positive-definite metrics with positive charges.
#pragma once

#include "scf/ri/ri_atom_fits.hpp"

#include <cstdint>
#include <random>
#include <vector>

namespace talvero::test::atomfit {

struct Set {
  std::vector<int> zw{8, 1, 1}, zh{1, 1};
  const int* z_lists[2] = {zw.data(), zh.data()};
  int natoms[2] = {3, 2};
  int countsO[3] = {3, 2, 1}, countsH[2] = {2, 1};
  std::vector<const int*> counts = std::vector<const int*>(9, nullptr);
  std::vector<int> Ls = std::vector<int>(9, 0);
  std::vector<ri_atom_fit_rec> recs = std::vector<ri_atom_fit_rec>(5);
  std::vector<double> block;
  std::int64_t nc = 0, np = 0;
  Set() {
    counts[8] = countsO, counts[1] = countsH;
    Ls[8] = 2, Ls[1] = 1;
    ri_atom_fit_records(nullptr, &nc, &np, z_lists, natoms, counts.data(), Ls.data(), 2);
    block.assign(nc + np, -7.0);
    recs[0].coef = block.data();
    ri_atom_fit_records(recs.data(), nullptr, nullptr, z_lists, natoms, counts.data(), Ls.data(),
                        2);
  }
};

// Packed SPD n x n matrix: B^T B / n + I, entries of B uniform.
inline std::vector<double> spd(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> B(std::size_t(n) * n), A(std::size_t(n) * (n + 1) / 2);
  for (double& x : B) x = u(g);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < n; ++k) s += B[std::size_t(k) * n + i] * B[std::size_t(k) * n + j] / n;
      A[std::size_t(i) * (i + 1) / 2 + j] = s;
    }
  return A;
}

inline std::vector<double> random_vector(int n, unsigned seed, double lo, double hi) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(g);
  return v;
}

} // namespace talvero::test::atomfit
