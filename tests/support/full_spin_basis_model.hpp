// Spin-blocked arrays of the full-spin-basis family from spatial model
// integrals in an orthonormal basis: the core Hamiltonian (n x n, n = 2N)
// and the two-electron integrals (ab|cd) (n^4, first index fastest), zero
// unless a, b share a spin and c, d share a spin.
#pragma once

#include "ci_reference.hpp"

#include <cstddef>
#include <vector>

namespace talvero::test {

struct SpinBlocked {
  int n = 0;
  std::vector<double> H, V;
};

inline SpinBlocked spin_blocked(const ActiveIntegrals& I) {
  const int N = I.n, n = 2 * N;
  SpinBlocked s;
  s.n = n;
  const std::size_t un = std::size_t(n);
  s.H.assign(un * un, 0.0);
  s.V.assign(un * un * un * un, 0.0);
  for (int sp = 0; sp < 2; ++sp)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q)
        s.H[std::size_t(sp * N + p) + un * std::size_t(sp * N + q)] = I.h1[std::size_t(p * N + q)];
  for (int s1 = 0; s1 < 2; ++s1)
    for (int s2 = 0; s2 < 2; ++s2)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
          for (int r = 0; r < N; ++r)
            for (int t = 0; t < N; ++t)
              s.V[std::size_t(s1 * N + p) +
                  un * (std::size_t(s1 * N + q) +
                        un * (std::size_t(s2 * N + r) + un * std::size_t(s2 * N + t)))] =
                  I.full[std::size_t(((p * N + q) * N + r) * N + t)];
  return s;
}

} // namespace talvero::test
