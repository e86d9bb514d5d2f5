/*
 * Turns packed three-index integrals into a closed-shell MP2 energy, entirely in memory. X keeps
 * (ia|P) for each occupied orbital and Z the same rows contracted with the inverse metric, so a
 * four-index integral is one dot product over P between a row of Z and a row of X. The pair loop
 * rebuilds K from them for each i >= j and keeps only the energies.
 */
#include "correlation/mp2/rimp2_small.hpp"

#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

using i64 = std::int64_t;

double lri_small_rimp2(const double* B, const double* M, const double* C, const double* e,
                       double* energy, int N, int Na, int naux) {
  timer_op("RI-MP2 Energy", '0');
  timer_op("RI-MP2 Energy", '-');
  const int o = Na, v = N - Na;
  auto pk = [](i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  // X[i](a, P) = (ia|P) and Z[i](a, P) = sum_Q (ia|Q) M(Q, P).
  std::vector<double> X(static_cast<std::size_t>(i64(o) * v * naux), 0.0), Z(X.size(), 0.0);
  std::vector<double> half(static_cast<std::size_t>(i64(N) * naux));
  for (int i = 0; i < o; ++i) {
    const double* ci = C + i64(i) * N;
    // half is reused for each i and accumulated into below, so the previous orbital's values must
    // be cleared first.
    std::fill(half.begin(), half.end(), 0.0);
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n) {
        // pk sends (2, 1) and (1, 2) both to row 4, so n can run over the full range although one
        // triangle is stored.
        const double* b = B + pk(m, n) * naux;
        double* h = half.data() + i64(m) * naux;
        for (int P = 0; P < naux; ++P) h[P] += b[P] * ci[n];
      }
    for (int a = 0; a < v; ++a) {
      const double* ca = C + i64(o + a) * N;
      double* x = X.data() + (i64(i) * v + a) * naux;
      for (int m = 0; m < N; ++m)
        for (int P = 0; P < naux; ++P) x[P] += ca[m] * half[i64(m) * naux + P];
      double* z = Z.data() + (i64(i) * v + a) * naux;
      for (int P = 0; P < naux; ++P)
        for (int Q = 0; Q < naux; ++Q) z[P] += x[Q] * M[pk(P, Q)];
    }
  }
  std::vector<double> K(static_cast<std::size_t>(i64(v) * v));
  double e2 = 0.0;
  std::printf("\n");
  for (int i = 0; i < o; ++i)
    for (int j = 0; j <= i; ++j) {
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const double* z = Z.data() + (i64(i) * v + a) * naux;
          const double* x = X.data() + (i64(j) * v + b) * naux;
          double s = 0.0;
          for (int P = 0; P < naux; ++P) s += z[P] * x[P];
          K[i64(a) * v + b] = s;
        }
      double eij = 0.0;
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const double kab = K[i64(a) * v + b], kba = K[i64(b) * v + a];
          eij += kab * (2.0 * kab - kba) / (e[i] + e[j] - e[o + a] - e[o + b]);
        }
      // The mirror pair (j, i) has the transposed K and the same energy, so an off-diagonal -0.01
      // counts as -0.02.
      if (i != j) eij *= 2.0;
      std::printf(" E(%2d,%2d) = %10.7lf\n", i, j, eij);
      e2 += eij;
    }
  std::printf(" E2 = %10.7lf\n", e2);
  std::fflush(stdout);
  *energy += e2;
  timer_op("RI-MP2 Energy", '+');
  timer_op("RI-MP2 Energy", 'r');
  return e2;
}

} // namespace talvero
