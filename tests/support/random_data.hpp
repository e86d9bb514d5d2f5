// Reproducible pseudo-random test data from the standard generators with
// fixed seeds (the same numbers in every run and on every platform), and
// the packed storage of symmetric matrices they are often put in.
#pragma once

#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace talvero::test {

// n deviates uniform in [-1, 1) from a fresh mt19937 seeded with seed.
inline std::vector<double> random_vec(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) x = u(gen);
  return v;
}

// n deviates uniform in [-1, 1) drawn from rng.
inline std::vector<double> random_vec(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// n deviates uniform in [lo, hi) from a fresh mt19937_64 seeded with seed.
inline std::vector<double> random_values(std::size_t n, unsigned seed, double lo = -1.0,
                                         double hi = 1.0) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> a(n);
  for (auto& x : a) x = u(rng);
  return a;
}

// A symmetric matrix of order n in packed storage:
// random_values(n (n + 1) / 2, seed).
inline std::vector<double> random_symmetric(int n, unsigned seed) {
  return random_values(static_cast<std::size_t>(n) * (n + 1) / 2, seed);
}

// n complex numbers, the real and then the imaginary part uniform in
// [-1, 1), drawn from rng.
inline std::vector<std::complex<double>> random_cvec(std::mt19937_64& rng, std::size_t n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<std::complex<double>> v(n);
  for (auto& z : v) z = {u(rng), u(rng)};
  return v;
}

// Position of element (i, j), or (j, i), of a symmetric matrix stored as
// its packed lower triangle.
inline std::size_t pk(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

} // namespace talvero::test
